#pragma once
// The print library's panel widgets. TKORMonitor shows one monitor frame (a
// cell of a film page's grid, or a frame of its own): it paints the frame's
// border and surface and hands it Qt's mouse, wheel and double clicks.
// TKORPanel is a plain panel whose painting an event may take over.
// TfrFilms shows one film page: the page rectangle for its view and one
// TKORMonitor per panel, where the headless page lays them out; a page
// larger than the view scrolls.
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/canvas.h"
#include "print/core/FilmPage.h"
#include "print/core/Monitor.h"

namespace korva {

// Where an event handler, a slot or an export sends an error it caught (no
// exception leaves them); standard error when empty.
using TPanelErrorEvent = std::function<void(const std::string&)>;
// Runs fn; the message of an error it raises goes to onError.
void RunGuarded(const TPanelErrorEvent& onError, const std::function<void()>& fn) noexcept;

class TKORMonitor : public QWidget {
public:
    // With a frame of its own.
    explicit TKORMonitor(QWidget* parent = nullptr);
    // Showing frame, which must outlive the widget.
    explicit TKORMonitor(TMonitorFrame& frame, QWidget* parent = nullptr);
    ~TKORMonitor() override;

    TMonitorFrame& Frame() { return *FFrame; }
    TCoreMonitor& Core() { return FFrame->Core(); }
    // The popup shown on a right click the core lets through (not owned).
    void SetPopupMenu(QMenu* menu) { FPopup = menu; }
    QMenu* PopupMenu() const { return FPopup; }
    // Errors of the frame's drawing and mouse handling.
    TPanelErrorEvent OnError;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void Wire();
    // The frame still exists (a page may free it before the view lays out again).
    bool Alive() const { return !FAlive.expired(); }

    std::unique_ptr<TMonitorFrame> FOwn;
    TMonitorFrame* FFrame;
    std::weak_ptr<const int> FAlive;
    QMenu* FPopup = nullptr;
    TQtCanvas FScreen;
};

class TKORPanel : public QWidget {
public:
    explicit TKORPanel(QWidget* parent = nullptr) : QWidget(parent) {}
    // Paint the plain face (the background) first.
    bool DefaultDraw = true;
    // Called after the face on every paint, with a painter on the panel.
    std::function<void(TKORPanel&, QPainter&)> OnDraw;

protected:
    void paintEvent(QPaintEvent*) override;
};

class TfrFilms : public QScrollArea {
public:
    // page must outlive the widget.
    explicit TfrFilms(TFilmPage& page, QWidget* parent = nullptr);
    TFilmPage& Page() { return *FPage; }
    // Lays the page out again (after a change of grid, size, view or panels).
    void Relayout();
    // Drops the panel widgets whose place now holds another frame (panels
    // exchanged with another page go from this view before that page's view
    // shows them).
    void DropMoved();
    TKORMonitor* MonitorWidget(int32_t idx) const {
        return idx >= 0 && idx < static_cast<int32_t>(FMonitors.size()) ? FMonitors[static_cast<size_t>(idx)] : nullptr;
    }
    // The page, inside the scrolled content.
    QWidget* FilmPanel() const { return FFilm; }
    // The popup every panel shows on a right click its core lets through (not owned).
    QMenu* PanelPopup = nullptr;
    // Errors of the panels' drawing and mouse handling (given to every panel widget).
    TPanelErrorEvent PanelError;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    TFilmPage* FPage;
    QWidget* FContent;  // the scrolled area, holding the page
    QWidget* FFilm;
    std::vector<TKORMonitor*> FMonitors;  // children of FFilm
    std::vector<uint64_t> FSerials;       // the frame each shows
    std::vector<QLabel*> FInfoLabels;     // the band's cells, children of FFilm
};

} // namespace korva

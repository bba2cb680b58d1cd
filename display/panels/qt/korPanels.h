#pragma once
// TkorPanel: the image panel as a widget. It paints the frame's border and its
// off-screen surface (never a background of its own, so the picture does not
// flicker), hands mouse and wheel events to the frame in control coordinates,
// and shows the renderer's popup menu with each item named as the renderer
// names it.
#include <QWidget>

#include "display/canvas.h"
#include "display/panels/CorePanel.h"

class QMenu;

namespace korva {

class TkorPanel : public QWidget, public TPanelFrame {
public:
    explicit TkorPanel(QWidget* parent = nullptr);
    ~TkorPanel() override;

    void Repaint() override { update(); }
    // Brings the popup menu up to date with the renderer's items and returns
    // it, ready to open at a surface point. The menu is made once and kept:
    // its entries change only where the renderer's items did.
    QMenu* ShowPopup(TPoint at);
    QMenu* PopupMenu() const { return FMenu; }
    // The popup opens at the pointer; cine runs on a Qt timer.
    void ShowPopupAt(TPoint at) override;
    std::unique_ptr<TCineTimer> NewCineTimer() override;

protected:
    void CursorChanged() override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;

private:
    QMenu* FMenu = nullptr;
};

} // namespace korva

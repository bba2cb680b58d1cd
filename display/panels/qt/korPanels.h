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
    // Builds the popup menu from the renderer's items and shows it at a
    // surface point (the menu is returned open, for inspection).
    QMenu* ShowPopup(TPoint at);
    QMenu* PopupMenu() const { return FMenu; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;

private:
    TQtCanvas FScreen;
    QMenu* FMenu = nullptr;
};

} // namespace korva

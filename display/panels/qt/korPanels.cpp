/*
 * Adapts the Qt widget to the panel frame. Qt mouse and wheel events are turned into the frame's
 * button and shift-state types and passed to MousePress, MouseMoveTo, MouseRelease and MouseWheel;
 * painting hands a QPainter to PaintTo, and a resize goes through SetSize. The popup is one QMenu,
 * made at the first ShowPopup and brought in line with PopMenu.Items by SyncMenu each time it is
 * shown. Each action reaches whatever renderer the frame holds at click time.
 */
#include "display/panels/qt/korPanels.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include "platform/qt/qtext.h"

namespace korva {

namespace {

// Any button other than right or middle, including none, maps to left.
TMouseButton ToButton(Qt::MouseButton b) {
    return b == Qt::RightButton ? TMouseButton::mbRight
           : b == Qt::MiddleButton ? TMouseButton::mbMiddle
                                   : TMouseButton::mbLeft;
}

TShiftState ToShift(Qt::KeyboardModifiers k, Qt::MouseButtons b) {
    TShiftState s = 0;
    if (k & Qt::ShiftModifier) s |= ssShift;
    if (k & Qt::AltModifier) s |= ssAlt;
    if (k & Qt::ControlModifier) s |= ssCtrl;
    if (b & Qt::LeftButton) s |= ssLeft;
    if (b & Qt::RightButton) s |= ssRight;
    if (b & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

// "wl" and "cine" count as submenus even when empty, so their kind stays the same as presets come
// and go and the menu is not rebuilt for that.
bool IsSubmenu(const TMenuItem& i) { return !i.Items.empty() || i.Name == "wl" || i.Name == "cine"; }

// Makes menu show items: where its entries already are those items (same
// names, same kinds, in order) only captions and visibility change; otherwise
// the menu is built again. A click runs the panel's current renderer.
void SyncMenu(QMenu& menu, const std::vector<TMenuItem>& items, TPanelFrame& panel) {
    const QList<QAction*> actions = menu.actions();
    bool same = actions.size() == static_cast<qsizetype>(items.size());
    for (qsizetype k = 0; same && k < actions.size(); ++k) {
        const TMenuItem& i = items[static_cast<size_t>(k)];
        same = actions[k]->objectName() == ToQString(i.Name) && (actions[k]->menu() != nullptr) == IsSubmenu(i);
    }
    if (!same) {
        // clear deletes only the actions; a submenu made by addMenu is a child widget of this
        // menu, so it is deleted here to keep rebuilds from piling submenus up.
        for (QAction* a : actions)
            if (QMenu* sub = a->menu()) delete sub;
        menu.clear();
        for (const TMenuItem& i : items) {
            if (IsSubmenu(i)) {
                QMenu* sub = menu.addMenu(ToQString(i.Caption));
                sub->setObjectName(ToQString(i.Name));
                // Both the submenu and its action carry the name: the match above compares action
                // names, and findChild can find either one.
                sub->menuAction()->setObjectName(ToQString(i.Name));
                continue;
            }
            QAction* a = menu.addAction(ToQString(i.Caption));
            a->setObjectName(ToQString(i.Name));
            const std::string name = i.Name;
            // The renderer is looked up at click time, not at build time, so a menu kept across a
            // change of renderer reaches the new one.
            QObject::connect(a, &QAction::triggered, &menu, [&panel, name] { panel.CorePanel().PopupClick(name); });
        }
    }
    const QList<QAction*> now = menu.actions();
    // Indexing items by k holds because both branches leave exactly one action per item. Captions
    // and visibility are set again on every showing, with submenus synced against the item's
    // children.
    for (qsizetype k = 0; k < now.size(); ++k) {
        const TMenuItem& i = items[static_cast<size_t>(k)];
        now[k]->setText(ToQString(i.Caption));
        now[k]->setVisible(i.Visible);
        if (QMenu* sub = now[k]->menu()) SyncMenu(*sub, i.Items, panel);
    }
}

// Cine on the GUI thread.
class TQtCineTimer : public TCineTimer {
public:
    TQtCineTimer() {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (OnTimer) OnTimer();
        });
    }
    void Start(int32_t intervalMs) override {
        TCineTimer::Start(intervalMs);
        FTimer.start(intervalMs);
    }
    void Stop() override {
        TCineTimer::Stop();
        FTimer.stop();
    }

private:
    QTimer FTimer;
};

} // namespace

TkorPanel::TkorPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("korPanel");
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button pressed must reach the frame so the cursor can follow the tool.
    setMouseTracking(true);
    setMinimumSize(MinSize, MinSize);
    resize(Width(), Height());
    // Font sizes in points become pixels at the screen's resolution.
    Display().SetPixelsPerInch(logicalDpiY());
}

// Surface points are widget points less Border, the same shift that wheelEvent takes off.
void TkorPanel::ShowPopupAt(TPoint at) { ShowPopup(at)->popup(mapToGlobal(QPoint(at.X + Border, at.Y + Border))); }

std::unique_ptr<TCineTimer> TkorPanel::NewCineTimer() { return std::make_unique<TQtCineTimer>(); }

TkorPanel::~TkorPanel() { delete FMenu; }

QMenu* TkorPanel::ShowPopup(TPoint) {
    if (!FMenu) {
        FMenu = new QMenu(this);
        FMenu->setObjectName("PopMenu");
    }
    SyncMenu(*FMenu, PopMenu.Items, *this);
    return FMenu;
}

void TkorPanel::CursorChanged() {
    switch (Cursor()) {
    case TCursor::SizeVertical: setCursor(Qt::SizeVerCursor); break;
    case TCursor::SizeAll: setCursor(Qt::SizeAllCursor); break;
    case TCursor::Cross: setCursor(Qt::CrossCursor); break;
    case TCursor::MultiDrag: setCursor(Qt::DragCopyCursor); break;
    // Any other cursor falls back to the widget default, the arrow.
    default: unsetCursor(); break;
    }
}

void TkorPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintTo(p);
}

void TkorPanel::resizeEvent(QResizeEvent*) {
    Display().SetPixelsPerInch(logicalDpiY());  // the panel may be on another screen now
    // If the frame refuses a size, for example 20 by 200, it keeps its old one and the widget is
    // resized back to it.
    if (!SetSize(width(), height())) resize(Width(), Height());
}

void TkorPanel::mousePressEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    // The pressed button comes from button(); buttons() gives the ones held, which on release no
    // longer include the released one.
    MousePress(ToButton(e->button()), ToShift(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TkorPanel::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    MouseMoveTo(ToShift(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TkorPanel::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    MouseRelease(ToButton(e->button()), ToShift(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TkorPanel::wheelEvent(QWheelEvent* e) {
    const QPoint p = e->position().toPoint();
    // Only the vertical delta is used. An ignored event goes on to the parent widget, so the
    // viewer can handle the wheel itself.
    if (MouseWheel(ToShift(e->modifiers(), e->buttons()), e->angleDelta().y(), {p.x() - Border, p.y() - Border}))
        e->accept();
    else
        e->ignore();
}

} // namespace korva

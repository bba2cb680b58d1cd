#include "display/panels/qt/korPanels.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include "platform/qt/qtext.h"

namespace korva {

namespace {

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

void AddItems(QMenu& menu, const std::vector<TMenuItem>& items, TCorePanel& core) {
    for (const TMenuItem& i : items) {
        if (!i.Items.empty() || i.Name == "wl" || i.Name == "cine") {
            QMenu* sub = menu.addMenu(ToQString(i.Caption));
            sub->setObjectName(ToQString(i.Name));
            sub->menuAction()->setObjectName(ToQString(i.Name));
            sub->menuAction()->setVisible(i.Visible);
            AddItems(*sub, i.Items, core);
            continue;
        }
        QAction* a = menu.addAction(ToQString(i.Caption));
        a->setObjectName(ToQString(i.Name));
        a->setVisible(i.Visible);
        const std::string name = i.Name;
        QObject::connect(a, &QAction::triggered, [&core, name] { core.PopupClick(name); });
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
    setMouseTracking(true);
    setMinimumSize(MinSize, MinSize);
    resize(Width(), Height());
    OnNewTimer = [] { return std::make_unique<TQtCineTimer>(); };
    OnPopup = [this](TPanelFrame&, TPoint at) { ShowPopup(at)->popup(mapToGlobal(QPoint(at.X + Border, at.Y + Border))); };
}

TkorPanel::~TkorPanel() { delete FMenu; }

QMenu* TkorPanel::ShowPopup(TPoint) {
    delete FMenu;
    FMenu = new QMenu(this);
    FMenu->setObjectName("PopMenu");
    AddItems(*FMenu, PopMenu.Items, CorePanel());
    return FMenu;
}

void TkorPanel::paintEvent(QPaintEvent*) {
    if (FScreen.Image().width() != Width() || FScreen.Image().height() != Height()) FScreen.Resize(Width(), Height());
    PaintTo(FScreen);
    QPainter p(this);
    p.drawImage(0, 0, FScreen.Image());
}

void TkorPanel::resizeEvent(QResizeEvent*) {
    if (!SetSize(width(), height())) resize(Width(), Height());
}

void TkorPanel::mousePressEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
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
    if (MouseWheel(ToShift(e->modifiers(), e->buttons()), e->angleDelta().y(), {p.x() - Border, p.y() - Border}))
        e->accept();
    else
        e->ignore();
}

} // namespace korva

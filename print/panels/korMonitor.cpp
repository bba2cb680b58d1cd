/*
 * Bridges Qt widgets to headless monitor frames and a film page. TKORMonitor works on a frame it
 * owns or borrows: it points the frame's invalidate, cursor and popup callbacks at itself, turns
 * Qt mouse, wheel and double-click events into monitor buttons and shift bits, and paints the
 * frame into an offscreen canvas that it then blits. Every call into a frame goes through
 * RunGuarded, so an exception becomes a message for OnError or standard error and never leaves a
 * Qt handler. Each handler first checks the alive token, because a page can free a frame while its
 * widget still exists. TfrFilms asks the page for the film and panel rectangles, keeps one widget
 * per panel matched by frame serial, and rebuilds the information band labels on each Relayout.
 */
#include "print/panels/korMonitor.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdio>

#include "platform/qt/qtext.h"
#include "print/panels/PrintPanelsMessages.h"

namespace korva {

// Returns at once when fn succeeds; otherwise it keeps the message. The handler call is guarded as
// well, so an empty onError, or one that throws, sends the text to standard error.
void RunGuarded(const TPanelErrorEvent& onError, const std::function<void()>& fn) noexcept {
    std::string text;
    try {
        fn();
        return;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = msg::PanelsUnknownError;
    }
    try {
        if (onError) {
            onError(text);
            return;
        }
    } catch (...) {
    }
    std::fprintf(stderr, "Sheetwork: %s\n", text.c_str());
}

namespace {

// Any button other than right or middle, extra buttons included, counts as Left.
TMonitorButton ToButton(Qt::MouseButton b) {
    return b == Qt::RightButton ? TMonitorButton::Right : b == Qt::MiddleButton ? TMonitorButton::Middle
                                                                                : TMonitorButton::Left;
}

// Merges keys and held buttons into one bit set; e.g. Ctrl with the left button held gives
// msCtrl|msLeft. On a release the released button is no longer in b.
TMonitorShift ToShift(Qt::KeyboardModifiers k, Qt::MouseButtons b) {
    TMonitorShift s = 0;
    if (k & Qt::ShiftModifier) s |= msShift;
    if (k & Qt::AltModifier) s |= msAlt;
    if (k & Qt::ControlModifier) s |= msCtrl;
    if (b & Qt::LeftButton) s |= msLeft;
    if (b & Qt::RightButton) s |= msRight;
    if (b & Qt::MiddleButton) s |= msMiddle;
    return s;
}

// Cursor kinds with no case here show the arrow.
Qt::CursorShape ToShape(TMonitorCursor c) {
    switch (c) {
    case TMonitorCursor::Drag: return Qt::SizeAllCursor;
    case TMonitorCursor::Cross: return Qt::CrossCursor;
    case TMonitorCursor::HSplit: return Qt::SplitHCursor;
    case TMonitorCursor::VSplit: return Qt::SplitVCursor;
    default: return Qt::ArrowCursor;
    }
}

} // namespace

// FOwn keeps the frame alive and FFrame points into it. Sizing the widget to the frame means the
// first resizeEvent finds equal sizes and returns.
TKORMonitor::TKORMonitor(QWidget* parent)
    : QWidget(parent), FOwn(std::make_unique<TMonitorFrame>()), FFrame(FOwn.get()) {
    Wire();
    resize(FFrame->Width(), FFrame->Height());
}

TKORMonitor::TKORMonitor(TMonitorFrame& frame, QWidget* parent) : QWidget(parent), FFrame(&frame) {
    Wire();
    resize(FFrame->Width(), FFrame->Height());
}

// Clears the callbacks that capture this, because the frame may outlive the widget. When the frame
// is already gone there is nothing to clear.
TKORMonitor::~TKORMonitor() {
    if (!Alive()) return;
    FFrame->OnInvalidate = nullptr;
    FFrame->OnCursor = nullptr;
    FFrame->OnPopup = nullptr;
}

// The token is taken first so that Alive holds for the callbacks set below. The opaque attribute
// fits because the canvas image covers the whole widget, and mouse tracking delivers moves with no
// button held.
void TKORMonitor::Wire() {
    FAlive = FFrame->AliveToken();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    FFrame->OnInvalidate = [this] { update(); };
    FFrame->OnCursor = [this](TMonitorCursor c) { setCursor(ToShape(c)); };
    FFrame->OnPopup = [this] {
        if (FPopup) FPopup->popup(QCursor::pos());
    };
}

void TKORMonitor::paintEvent(QPaintEvent*) {
    if (!Alive()) return;
    // The canvas is rebuilt only when the frame's size has changed.
    if (FScreen.Image().width() != FFrame->Width() || FScreen.Image().height() != FFrame->Height())
        FScreen.Resize(FFrame->Width(), FFrame->Height());
    RunGuarded(OnError, [&] { FFrame->Paint(FScreen); });
    QPainter p(this);
    // The image is drawn even if Paint threw, showing whatever the canvas holds.
    p.drawImage(0, 0, FScreen.Image());
}

void TKORMonitor::resizeEvent(QResizeEvent*) {
    if (!Alive()) return;
    // Equal sizes return early, so snapping the widget back below does not loop.
    if (width() == FFrame->Width() && height() == FFrame->Height()) return;
    bool set = true;
    RunGuarded(OnError, [&] { set = FFrame->SetBounds(width(), height()); });
    // The frame refused the size, as for 3 x 3 under its border, so the widget returns to the
    // frame's size.
    if (!set) resize(FFrame->Width(), FFrame->Height());
}

void TKORMonitor::mousePressEvent(QMouseEvent* e) {
    if (!Alive()) return;
    // Fractional positions are cut to whole pixels before they reach the frame.
    const QPoint p = e->position().toPoint();
    RunGuarded(OnError, [&] {
        FFrame->MouseDown(ToButton(e->button()), ToShift(e->modifiers(), e->buttons()), p.x(), p.y());
    });
}

void TKORMonitor::mouseMoveEvent(QMouseEvent* e) {
    if (!Alive()) return;
    const QPoint p = e->position().toPoint();
    RunGuarded(OnError, [&] { FFrame->MouseMove(ToShift(e->modifiers(), e->buttons()), p.x(), p.y()); });
}

void TKORMonitor::mouseReleaseEvent(QMouseEvent* e) {
    if (!Alive()) return;
    const QPoint p = e->position().toPoint();
    RunGuarded(OnError, [&] {
        FFrame->MouseUp(ToButton(e->button()), ToShift(e->modifiers(), e->buttons()), p.x(), p.y());
    });
}

void TKORMonitor::mouseDoubleClickEvent(QMouseEvent*) {
    // A double click carries no position or buttons to the frame.
    if (Alive()) RunGuarded(OnError, [&] { FFrame->DblClick(); });
}

void TKORMonitor::wheelEvent(QWheelEvent* e) {
    if (!Alive()) return;
    const QPoint p = e->position().toPoint();
    RunGuarded(OnError, [&] {
        // Only the vertical wheel delta is passed on.
        FFrame->MouseWheel(ToShift(e->modifiers(), e->buttons()), e->angleDelta().y(), {p.x(), p.y()});
    });
    // Accepting stops the wheel from reaching the parent scroll area.
    e->accept();
}

void TKORPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (DefaultDraw) p.fillRect(rect(), palette().window());
    // No handler is given, so drawing errors go to standard error.
    if (OnDraw) RunGuarded({}, [&] { OnDraw(*this, p); });
}

// ---- TfrFilms

TfrFilms::TfrFilms(TFilmPage& page, QWidget* parent)
    : QScrollArea(parent), FPage(&page), FContent(new QWidget), FFilm(new QWidget(FContent)) {
    setObjectName("frFilms");
    setFrameShape(QFrame::NoFrame);
    // The content is sized by Relayout, which knows the page's extent.
    setWidgetResizable(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    viewport()->setAutoFillBackground(true);
    viewport()->setPalette(pal);
    FContent->setAutoFillBackground(true);
    FContent->setPalette(pal);
    setWidget(FContent);
    FFilm->setObjectName("pnlFilm");
    FFilm->setAutoFillBackground(true);
    // The page shows dark grey on the black surround.
    pal.setColor(QPalette::Window, QColor(0x40, 0x40, 0x40));
    FFilm->setPalette(pal);
}

void TfrFilms::DropMoved() {
    // Panels may have been added, removed or exchanged: each widget shows
    // the frame the page now holds at its place.
    const int32_t n = FPage->CountPanels();
    // Serials are compared from the first place. At the first mismatch, that widget and every
    // later one go, because Relayout adds widgets only at the end; e.g. with four widgets and a
    // page of two panels, widgets 2 and 3 are deleted.
    for (size_t i = 0; i < FMonitors.size(); ++i)
        if (static_cast<int32_t>(i) >= n || FSerials[i] != FPage->Monitor(static_cast<int32_t>(i)).Serial()) {
            for (size_t k = i; k < FMonitors.size(); ++k) delete FMonitors[k];
            FMonitors.resize(i);
            FSerials.resize(i);
            break;
        }
}

void TfrFilms::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    RunGuarded(PanelError, [this] { Relayout(); });
}

void TfrFilms::Relayout() {
    // Lay out in the area the view has without scroll bars; a page that does
    // not fit is laid out again in the area left beside the bars it brings,
    // so that it stays centred there. The first size alone decides, so the
    // bars appearing do not change the layout again.
    const QSize full = maximumViewportSize();
    int32_t cw = full.width(), ch = full.height();
    TRect r = FPage->LayoutFilm(cw, ch);
    const bool tall = r.Bottom > ch, wide = r.Right > cw;
    if (tall || wide) {
        // Only the side that overflows gives up room to its bar, with at least 1 pixel left.
        if (tall) cw = std::max(cw - verticalScrollBar()->sizeHint().width(), 1);
        if (wide) ch = std::max(ch - horizontalScrollBar()->sizeHint().height(), 1);
        r = FPage->LayoutFilm(cw, ch);
    }
    // The content is at least the view's size so the film can be centred in it, and larger when
    // the page overflows.
    FContent->resize(std::max<int32_t>(r.Right, cw), std::max<int32_t>(r.Bottom, ch));
    FFilm->setGeometry(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    const int32_t n = FPage->CountPanels();
    DropMoved();
    while (static_cast<int32_t>(FMonitors.size()) < n) {
        TMonitorFrame& frame = FPage->Monitor(static_cast<int32_t>(FMonitors.size()));
        // The widgets borrow frames the page owns. The popup and error handler are copied only
        // here, so later changes reach only widgets made after them.
        auto* m = new TKORMonitor(frame, FFilm);
        m->SetPopupMenu(PanelPopup);
        m->OnError = PanelError;
        m->show();
        FMonitors.push_back(m);
        FSerials.push_back(frame.Serial());
    }
    // The information band: one label per cell, rows from the bottom.
    for (QLabel* l : FInfoLabels) delete l;
    // Band labels are made anew on each layout.
    FInfoLabels.clear();
    if (FPage->InfoTextVisible())
        for (int32_t r = 0; r < FPage->InfoRows(); ++r)
            for (int32_t c = 0; c < FPage->InfoCols(r); ++c) {
                const TRect cr = FPage->InfoCellRect(r, c);
                auto* l = new QLabel(ToQString(FPage->GetInfoText(r, c)), FFilm);
                l->setTextFormat(Qt::PlainText);
                l->setAlignment(Qt::AlignCenter);
                const TFilmSettings& s = FPage->Settings();
                // Swaps the lowest and highest bytes for the style sheet's hex; e.g. 0x0000FF
                // becomes "ff0000".
                l->setStyleSheet(QString("background:#%1;color:#%2")
                                     .arg(((s.InfoBackColor & 0xFF) << 16) | (s.InfoBackColor & 0xFF00) | ((s.InfoBackColor >> 16) & 0xFF), 6, 16, QChar('0'))
                                     .arg(((s.InfoTextColor & 0xFF) << 16) | (s.InfoTextColor & 0xFF00) | ((s.InfoTextColor >> 16) & 0xFF), 6, 16, QChar('0')));
                QFont f(ToQString(s.InfoFont));
                // The text fills the cell less 2 pixels, with at least 1; a 20-pixel cell gives
                // 18.
                f.setPixelSize(std::max(cr.Bottom - cr.Top - 2, 1));
                l->setFont(f);
                l->setGeometry(cr.Left, cr.Top, cr.Right - cr.Left, cr.Bottom - cr.Top);
                l->show();
                FInfoLabels.push_back(l);
            }
    for (int32_t i = 0; i < n; ++i) {
        const TRect p = FPage->PanelRect(i);
        FMonitors[static_cast<size_t>(i)]->setGeometry(p.Left, p.Top, p.Right - p.Left, p.Bottom - p.Top);
        // Each core refreshes after its widget takes the panel's rectangle.
        FPage->Core(i).UpdateDisplay();
    }
}

} // namespace korva

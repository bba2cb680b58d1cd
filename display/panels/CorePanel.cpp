/*
 * Frames a drawing panel. TPanelFrame owns the display surface, a border of four one-pixel rings
 * and a replaceable TCorePanel that draws into that surface and receives mouse and wheel events
 * shifted by Border into surface coordinates. Size and core-panel changes both go through
 * ResizeSurface, which resizes the surface under the display lock and then lets the core panel
 * redraw. Painting takes the same lock, so the surface is never copied while Draw is writing it. A
 * press outside the drawing area that is released outside it, or with a button other than the
 * left, toggles selection instead of reaching the core panel.
 */
#include "display/panels/CorePanel.h"

#include <QPainter>

#include <atomic>

namespace korva {

// One function-local host, built on first use and returned to every caller.
IPanelHost& NullPanelHost() {
    static IPanelHost host;
    return host;
}

// Depth-first search: this item first, then each sub-item's subtree in order. The first match
// wins, and the result is nullptr when nothing matches.
TMenuItem* TMenuItem::Find(const std::string& name) {
    if (Name == name) return this;
    for (TMenuItem& i : Items)
        if (TMenuItem* f = i.Find(name)) return f;
    return nullptr;
}

// ---- TCorePanel

void TCorePanel::Draw(TDisplay& display) { display.Clear(0); }

void TCorePanel::Resize(int32_t, int32_t) { UpdateDisplay(); }

// Draw runs in the inner scope so the lock is released before Repaint is asked for; PaintTo takes
// the same lock.
void TCorePanel::UpdateDisplay() {
    {
        std::lock_guard lock(FPanel->LockDisplay());
        Draw(FPanel->Display());
    }
    FPanel->Repaint();
}

int32_t TCorePanel::GetInfoInteger(int32_t codeInfo) const {
    return FPanel->Host().GetInfoInteger(codeInfo);
}

// ---- TPanelFrame

namespace {

// Panel keys are never reused, so no panel takes over another's views.
std::atomic<int64_t> LastPanelKey{0};

} // namespace

// ResizeSurface needs FCorePanel, so it runs in the body after the default core panel exists. Keys
// start at 1.
TPanelFrame::TPanelFrame() : FKey(++LastPanelKey), FCorePanel(std::make_unique<TCorePanel>(*this)) { ResizeSurface(); }

TPanelFrame::~TPanelFrame() {
    // The renderer may still reach the panel while it goes.
    FCorePanel.reset();
}

bool TPanelFrame::SetSize(int32_t w, int32_t h) {
    // A size below MinSize is refused and the previous size and surface are kept.
    if (w < MinSize || h < MinSize) return false;
    FWidth = w;
    FHeight = h;
    ResizeSurface();
    return true;
}

void TPanelFrame::ResizeSurface() {
    {
        std::lock_guard lock(FLockDisplay);
        FDisplay.SetDims(FWidth - 2 * Border, FHeight - 2 * Border);
    }
    FCorePanel->Resize(FWidth - 2 * Border, FHeight - 2 * Border);
}

void TPanelFrame::setCorePanel(const ClassCorePanel& tipoCore) {
    // The old core panel and its menu items go before the new one is built. An empty tipoCore
    // gives a plain TCorePanel.
    FCorePanel.reset();
    PopMenu.Items.clear();
    FCorePanel = tipoCore ? tipoCore(*this) : std::make_unique<TCorePanel>(*this);
    SetCursor(TCursor::Default);
    ResizeSurface();
}

void TPanelFrame::EseguiComando(int32_t cmd, std::span<const uint32_t> values) {
    FCorePanel->EseguiComando(cmd, values);
}

bool TPanelFrame::Selected() { return SelectInCore ? FCorePanel->GetSelected() : FSelected; }

void TPanelFrame::SetSelected(bool value) {
    if (SelectInCore)
        FCorePanel->SetSelected(value);
    else
        FSelected = value;
    Repaint();
}

void TPanelFrame::SetColorNoSelected(uint32_t c) {
    FColorNoSelected = c;
    Repaint();
}

void TPanelFrame::SetColorSelected(uint32_t c) {
    FColorSelected = c;
    Repaint();
}

bool TPanelFrame::InDrawingArea(int32_t X, int32_t Y) const {
    // Inside means Border <= X < FWidth - Border, and the same for Y.
    return X > Border - 1 && X < FWidth - Border && Y > Border - 1 && Y < FHeight - Border;
}

void TPanelFrame::MousePress(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    FCaptured = true;
    Host().PanelPressed(*this);
    Click_Internal = InDrawingArea(X, Y);
    if (Click_Internal) FCorePanel->MouseDown(Button, Shift, X - Border, Y - Border);
    X_Old = X;
    Y_Old = Y;
    Button_Old = Button;
}

void TPanelFrame::SetCursor(TCursor c) {
    if (c == FCursor) return;
    FCursor = c;
    CursorChanged();
}

void TPanelFrame::MouseMoveTo(TShiftState Shift, int32_t X, int32_t Y) {
    if (InDrawingArea(X, Y) || Click_Internal)
        FCorePanel->MouseMove(Button_Old, Shift, X - Border, Y - Border, X_Old - Border, Y_Old - Border);
    else
        SetCursor(TCursor::Default);
    X_Old = X;
    Y_Old = Y;
}

void TPanelFrame::MouseRelease(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    // Capture stays while the left or right button is still down, and Click_Internal survives only
    // in that case.
    const bool held = (Shift & (ssLeft | ssRight)) != 0;
    FCaptured = held;
    if (Click_Internal) {
        FCorePanel->MouseUp(Button, Shift, X - Border, Y - Border, X_Old - Border, Y_Old - Border);
    } else if (!InDrawingArea(X, Y) || Button != TMouseButton::mbLeft) {
        SetSelected(!Selected());
        Host().BorderClicked(*this);
    }
    Click_Internal = Click_Internal && held;
}

bool TPanelFrame::MouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
    // Touchpads send small steps: they count once they make a notch.
    FWheelRest += WheelDelta;
    // Division truncates toward zero: 0.4 notch plus 0.7 notch gives one notch with 0.1 kept, and
    // negative steps mirror this. Returning true with no notch yet marks the event as consumed.
    const int32_t notches = FWheelRest / WheelNotch;
    if (notches == 0) return true;
    FWheelRest -= notches * WheelNotch;
    bool handled = false;
    FCorePanel->MouseWheel(Shift, notches * WheelNotch, MousePos, handled);
    return handled;
}

template <class FillRect>
void TPanelFrame::PaintBorder(FillRect fill) {
    // Rings 0, 1 and 3 take the selection colour and ring 2 takes colour 0. Each ring is inset by
    // its index and built from four half-open one-pixel rectangles.
    const uint32_t c = Selected() ? FColorSelected : FColorNoSelected;
    const auto frame = [&](int32_t in, uint32_t color) {
        const int32_t l = in, t = in, r = FWidth - in, b = FHeight - in;
        fill(TRect{l, t, r, t + 1}, color);
        fill(TRect{l, b - 1, r, b}, color);
        fill(TRect{l, t, l + 1, b}, color);
        fill(TRect{r - 1, t, r, b}, color);
    };
    frame(0, c);
    frame(1, c);
    frame(2, 0);
    frame(3, c);
}

void TPanelFrame::PaintTo(TCanvas& dc) {
    std::lock_guard lock(FLockDisplay);
    PaintBorder([&dc](const TRect& r, uint32_t color) { dc.FillRect(r, color); });
    dc.BitBlt(Border, Border, FWidth - 2 * Border, FHeight - 2 * Border, FDisplay.Dc(), 0, 0);
}

void TPanelFrame::PaintTo(QPainter& p) {
    std::lock_guard lock(FLockDisplay);
    PaintBorder([&p](const TRect& r, uint32_t color) {
        p.fillRect(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top), QColor::fromRgb(ColorToRgb32(color)));
    });
    const QRect inner(Border, Border, FWidth - 2 * Border, FHeight - 2 * Border);
    const QImage* s = FDisplay.Dc().Surface();
    // Black covers the inner area when the surface is missing or differs in size; drawImage then
    // draws only the part that fits.
    if (!s || s->size() != inner.size()) p.fillRect(inner, Qt::black);
    if (s && !s->isNull()) p.drawImage(inner.topLeft(), *s, QRect(QPoint(0, 0), inner.size()));
}

} // namespace korva

/*
 * Runs one panel cell: the frame keeps size, border and state, holds the off-screen surface under
 * its lock, and forwards events to a replaceable core. Resizing resets the surface's dimensions
 * under the lock, then calls the core's Resize, which for the base core redraws the surface. A
 * press inside the inner area that OnMouseInternal accepts starts a drag: moves then reach the
 * core even outside, and the release goes to the core. Other releases may count as border clicks.
 */
#include "print/core/Monitor.h"

#include <atomic>

#include "platform/error.h"

namespace korva {

TPoint TCoreMonitor::Size() const { return FMonitor->InnerSize(); }

void TCoreMonitor::Draw(TCanvas& canvas, const TPoint& size) { canvas.FillRect({0, 0, size.X, size.Y}, 0); }

void TCoreMonitor::DrawBorder(TCanvas& canvas, const TPoint& size, uint32_t color) {
    const int32_t b = FMonitor->Border();
    // Each pass draws a one-pixel ring inset by i, so border 2 on 101x101 leaves a 97x97 inner
    // area.
    for (int32_t i = 0; i < b; ++i) {
        canvas.FillRect({i, i, size.X - i, i + 1}, color);
        canvas.FillRect({i, size.Y - i - 1, size.X - i, size.Y - i}, color);
        canvas.FillRect({i, i, i + 1, size.Y - i}, color);
        canvas.FillRect({size.X - i - 1, i, size.X - i, size.Y - i}, color);
    }
}

// Toggles the stored state, ignoring any core adjustment: nonzero becomes 0, zero becomes 1.
void TCoreMonitor::ClickBorder() { FMonitor->SetState(FMonitor->RawState() != 0 ? 0 : 1); }

void TCoreMonitor::UpdateDisplay() {
    {
        // Paint takes the same lock, so it never blits a half-drawn surface.
        std::lock_guard lock(FMonitor->Lock());
        TDisplay& s = FMonitor->Surface();
        Draw(s.Dc(), {s.Width(), s.Height()});
    }
    FMonitor->Invalidate();
}

namespace {
std::atomic<uint64_t> gNextSerial{1};
} // namespace

TMonitorFrame::TMonitorFrame() : FSerial(gNextSerial++), FCore(std::make_unique<TCoreMonitor>(*this)) {}

// Member destruction would free the lock and surface before the core; resetting first keeps them
// alive while the core goes.
TMonitorFrame::~TMonitorFrame() { FCore.reset(); }

bool TMonitorFrame::SetBounds(int32_t w, int32_t h) {
    // With border 2, a width below 5 is refused.
    if (w - 2 * FBorder < 1 || h - 2 * FBorder < 1) return false;
    FWidth = w;
    FHeight = h;
    ResizeInternal();
    return true;
}

bool TMonitorFrame::SetBorder(uint8_t b) {
    if (b == FBorder || FWidth - 2 * b <= 0 || FHeight - 2 * b <= 0) return false;
    FBorder = b;
    ResizeInternal();
    return true;
}

void TMonitorFrame::ResizeInternal() {
    const TPoint in = InnerSize();
    {
        std::lock_guard lock(FLock);
        if (in.X < 1 || in.Y < 1) throw EKorva(MsgBadSurfaceSize);
        FSurface.SetDims(in.X, in.Y);
    }
    FCore->Resize(in.X, in.Y);
}

void TMonitorFrame::SetCoreMonitor(const TCoreFactory& factory) {
    // The new core is made before the old one goes: a factory that raises
    // leaves the cell with the core it had.
    std::unique_ptr<TCoreMonitor> core = factory ? factory(*this) : nullptr;
    if (!core) core = std::make_unique<TCoreMonitor>(*this);
    FCore = std::move(core);
    ResizeInternal();
}

int32_t TMonitorFrame::State() {
    int32_t s = FState;
    // The core may rewrite the stored state before it is reported.
    FCore->GetState(s);
    return s;
}

void TMonitorFrame::SetState(int32_t s) {
    // Compared with the core-adjusted state, so no callbacks fire when the reported value already
    // matches.
    const int32_t old = State();
    if (s == old) return;
    FState = s;
    if (OnChangeState) OnChangeState(*this, old, s);
    FCore->StateChanged(old, s);
}

uint32_t TMonitorFrame::BorderColor() {
    return OnColorBorder ? OnColorBorder(*this, FState) : FCore->ColorBorder(FState);
}

void TMonitorFrame::Paint(TCanvas& canvas) {
    // Recursive, so a hook that calls UpdateDisplay on this thread does not deadlock.
    std::lock_guard lock(FLock);
    const uint32_t color = BorderColor();
    if (OnDrawBorder)
        OnDrawBorder(*this, canvas, {FWidth, FHeight});
    else
        FCore->DrawBorder(canvas, {FWidth, FHeight}, color);
    const TPoint in = InnerSize();
    canvas.BitBlt(FBorder, FBorder, in.X, in.Y, FSurface.Dc(), 0, 0);
}

bool TMonitorFrame::InInner(int32_t X, int32_t Y) const {
    return X >= FBorder && X < FWidth - FBorder && Y >= FBorder && Y < FHeight - FBorder;
}

void TMonitorFrame::MouseDown(TMonitorButton b, TMonitorShift s, int32_t X, int32_t Y) {
    FClickInternal = InInner(X, Y);
    if (!FClickInternal) return;
    FIsAccept = true;
    if (OnMouseInternal) OnMouseInternal(*this, b, s, X, Y, FIsAccept);
    // Control (2,2) reaches the core as inner (0,0) with border 2.
    if (FIsAccept) FCore->MouseDown(b, s, X - FBorder, Y - FBorder);
}

void TMonitorFrame::MouseMove(TMonitorShift s, int32_t X, int32_t Y) {
    if ((FClickInternal && FIsAccept) || InInner(X, Y)) FCore->MouseMove(s, X - FBorder, Y - FBorder);
}

void TMonitorFrame::MouseUp(TMonitorButton b, TMonitorShift s, int32_t X, int32_t Y) {
    // Kept so DblClick goes to the core only after a release the core received.
    FMouseUp = FClickInternal && FIsAccept;
    if (FMouseUp)
        FCore->MouseUp(b, s, X - FBorder, Y - FBorder);
    else if (OnClickBorder && (!InInner(X, Y) || b != TMonitorButton::Left))
        OnClickBorder(*this);
    // The drag stays active only while some button is still held.
    FClickInternal = FClickInternal && (s & msButtons) != 0;
}

void TMonitorFrame::DblClick() {
    if (FMouseUp) FCore->DblClick();
}

} // namespace korva

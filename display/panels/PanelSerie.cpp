/*
 * Pages through a list of images that this panel owns. Every cursor move goes through MoveCursor,
 * which clamps the index into the list and hands the chosen image to the base renderer through
 * SetDati, or no image when the list is empty. Moves made by the user (First, Next, Prec, Last,
 * SetCurIdxImage) then call Paged, which posts command 26 and, with linking on, asks the host to
 * bring linked panels along; cine steps post 26 but skip that. FLinkMove is -1 with linking off,
 * otherwise the cursor index at the moment linking was switched on. EseguiComando applies
 * list-wide commands and passes the rest to the base renderer.
 */
#include "display/panels/PanelSerie.h"

#include <algorithm>

#include "imaging/core/geometria.h"

namespace korva {

TPanelSerie::TPanelSerie(TPanelFrame& panel)
    : TPanelImage(panel),
      FList(std::make_unique<TListImage>(panel.Host().ListHost())) {
    // Each copy keeps its view in this panel, also across a switch of mode.
    FList->PanelKey = panel.Key();
    // This starts at the first image; an empty list leaves IdxCursor at -1 and no image shown.
    First();
}

TPanelSerie::~TPanelSerie() {
    // The timer goes first: its callback captures this, so no tick can reach a panel that is being
    // torn down.
    TimerCine.reset();
    // The list and its images go first: the image renderer must not reach them.
    if (FDati && FDati->PanelImagePtr == this) FDati->PanelImagePtr = nullptr;
    FDati = nullptr;
    FList.reset();
}

void TPanelSerie::MoveCursor(int32_t idx) {
    if (FList->CountImage() == 0) {
        FList->IdxCursor = -1;
        SetDati(nullptr);
        return;
    }
    // Example: with 5 images, idx 7 becomes 4 and idx -2 becomes 0.
    FList->IdxCursor = std::clamp(idx, 0, FList->CountImage() - 1);
    SetDati(FList->GetDatiImage(FList->IdxCursor));
}

void TPanelSerie::Paged() {
    // EseguiComando maps command 26 to RefreshLineReferences.
    Post(26, 0);
    if (LinkOn()) korPanel().Host().SyncronizeLinking(korPanel());
}

void TPanelSerie::First() {
    MoveCursor(0);
    Paged();
}

void TPanelSerie::Next(int32_t n) {
    if (FList->CountImage() == 0) return;
    // Paging stops at the ends and never wraps: cursor 3, n 5, 5 images gives min(8, 4) = 4.
    MoveCursor(std::min(FList->IdxCursor + n, FList->CountImage() - 1));
    Paged();
}

void TPanelSerie::Prec(int32_t n) {
    if (FList->CountImage() == 0) return;
    MoveCursor(std::max(FList->IdxCursor - n, 0));
    Paged();
}

void TPanelSerie::Last() {
    if (FList->CountImage() == 0) return;
    MoveCursor(FList->CountImage() - 1);
    Paged();
}

void TPanelSerie::SetCurIdxImage(int32_t idx) {
    MoveCursor(idx);
    Paged();
}

void TPanelSerie::SyncronizeLinkImage(const TPanelSerie& pnl) {
    // This keeps the offset between the two anchors. Example: this anchor 2, other anchor 5, other
    // cursor 8 gives 2 + 8 - 5 = 5; MoveCursor clamps anything outside the list.
    if (LinkOn()) MoveCursor(FLinkMove + pnl.GetCurIdxImage() - pnl.FLinkMove);
}

void TPanelSerie::LinkMoveToggle() {
    if (!FDati) return;
    // Switching on anchors at the current cursor; even index 0 counts as on, because LinkOn tests
    // >= 0. Only the compose stage is lowered, so the link marker is redrawn without reading or
    // resampling.
    FLinkMove = FLinkMove < 0 ? FList->IdxCursor : -1;
    FDati->LowerStato(StatoCompose);
    UpdateDisplay();
}

bool TPanelSerie::HasCine() const {
    const int32_t n = FList->CountImage();
    // Cine needs several images, or a single image with several frames.
    return n > 1 || (n == 1 && FList->GetDatiImage(0)->Frames() > 1);
}

void TPanelSerie::StartCine(int32_t fps) {
    // No speed below the slowest one offered: never a division by zero.
    fps = std::max(fps, 1);
    // The old timer is dropped before a new one is made, so only one ever ticks.
    TimerCine.reset();
    TimerCine = korPanel().NewCineTimer();
    TimerCine->OnTimer = [this] { CineTick(); };
    // Example: 12 fps gives 1000/12 = 83.3, which rounds to an 83 ms interval.
    TimerCine->Start(RoundDouble(1000.0 / fps));
}

void TPanelSerie::StopCine() {
    TimerCine.reset();
    // Cine steps do not synchronize linking, so stopping runs Paged to bring linked panels to
    // where cine stopped.
    Paged();
}

void TPanelSerie::CineTick() {
    // The list may have shrunk since cine started; the timer is then stopped but kept.
    if (HasCine())
        CineNext();
    else if (TimerCine)
        TimerCine->Stop();
}

void TPanelSerie::CineNext() {
    const int32_t n = FList->CountImage();
    if (n == 0) return;
    if (FDati) {
        const int32_t frames = FDati->Frames();
        // A multi-frame image plays through its frames before the cursor moves on; a frame step
        // posts nothing.
        if (frames > 1 && FDati->View.IdxFrame < frames - 1) {
            FDati->SetFrame(FDati->View.IdxFrame + 1);
            return;
        }
    }
    // After the last image, cine wraps to the first.
    const int32_t next = FList->IdxCursor + 1 < n ? FList->IdxCursor + 1 : 0;
    TDatiImage* d = FList->GetDatiImage(next);
    // The copy's frame is this panel's own: no other panel shows it.
    if (d->View.IdxFrame != 0) {
        d->View.IdxFrame = 0;
        // The frame index changed, so this image is redrawn from the read stage on.
        d->LowerStato(StatoReadFrame);
    }
    MoveCursor(next);
    Post(26, 0);  // cine leaves linked panels where they are
}

void TPanelSerie::MouseWheel(TShiftState, int32_t WheelDelta, TPoint, bool& Handled) {
    Handled = true;
    // Integer division drops any part below a notch, so a smaller delta pages nothing but still
    // counts as handled. A negative delta (wheel toward the user) goes to the next image.
    const int32_t steps = WheelDelta / WheelNotch;
    if (steps < 0)
        Next(1);
    else if (steps > 0)
        Prec(1);
}

void TPanelSerie::EseguiComando(int32_t cmd, std::span<const uint32_t> values) {
    TListImage& l = *FList;
    // A missing value reads as 0, though each case below checks the count first.
    const auto single = [&](size_t i) { return i < values.size() ? WordToSingle(values[i]) : 0.0f; };
    switch (cmd) {
    case 2: l.RotateLeft(false); break;
    case 3: l.RotateRight(false); break;
    case 5: l.FlipH(false); break;
    case 6: l.FlipV(false); break;
    case 9: l.Invert(false); break;
    case 10: l.Reset(false); break;
    case 25: l.SetOverlay(false); break;
    case 26: l.RefreshLineReferences(); break;
    case 29: l.UnselectAllObjGraf(); break;
    case 51:
        if (values.size() >= 2) l.SetWindowLevel(single(0), single(1), false);
        break;
    case 52:
        if (!values.empty()) l.SetZoom(single(0), false);
        break;
    case 53:
        if (values.size() >= 2) l.SetPan(single(0), single(1), false);
        break;
    case 54: Next(1); break;
    case 55: Prec(1); break;
    case 56: First(); break;
    case 57: Last(); break;
    case 58: CineNext(); break;
    case 61:
        for (int32_t i = 0; i < l.CountImage(); ++i) l.GetDatiImage(i)->Print();
        break;
    default: TPanelImage::EseguiComando(cmd, values); break;
    }
}

} // namespace korva

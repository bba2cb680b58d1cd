#pragma once
// TPanelSerie: the renderer of a panel in series mode. It owns a list of
// shared-stream copies of one series and pages through it on its own: by the
// wheel, by commands, by cine (a timer that shows the next frame, or the next
// image after a picture's last frame), and with series linking, where panels
// move together keeping the offset between their images that held when each
// switched linking on.
#include <cstdint>
#include <memory>

#include "display/panels/PanelImage.h"

namespace korva {

class TPanelSerie : public TPanelImage {
public:
    explicit TPanelSerie(TPanelFrame& panel);
    ~TPanelSerie() override;

    TListImage* GetListImage() const override { return FList.get(); }
    TListImage& List() { return *FList; }
    int32_t GetCurIdxImage() const { return FList->IdxCursor; }
    int32_t LinkMove() const { return FLinkMove; }
    TCineTimer* Timer() const { return TimerCine.get(); }

    bool GetSelected() override { return FList->CountImage() > 0 && FSelected; }
    void SetSelected(bool value) override { FSelected = value; }
    void MouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos, bool& Handled) override;
    void EseguiComando(int32_t cmd, std::span<const uint32_t> values) override;

    void MoveCursor(int32_t idx);
    void First() override;
    void Next(int32_t n) override;
    void Prec(int32_t n) override;
    void Last() override;
    void SetCurIdxImage(int32_t idx) override;
    void CineNext() override;
    void SyncronizeLinkImage(const TPanelSerie& pnl);
    void LinkMoveToggle() override;
    // fps 0 or less runs at the slowest speed, 1 fps.
    void StartCine(int32_t fps) override;
    void StopCine() override;
    void OpenMPR() override {}

protected:
    bool LinkOn() const override { return FLinkMove >= 0; }
    bool IsSerie() const override { return true; }
    bool HasCine() const override;

private:
    void CineTick();
    // The message and the linking after the user paged.
    void Paged();

    std::unique_ptr<TListImage> FList;
    bool FSelected = false;
    int32_t FLinkMove = -1;
    std::unique_ptr<TCineTimer> TimerCine;
};

} // namespace korva

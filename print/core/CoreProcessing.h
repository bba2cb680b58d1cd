#pragma once
// TCoreProcessing: the core of a film panel. It owns the panel's working
// matrices and maps and its TRecDatiTrasf, draws the attached channel into
// the panel's surface in stages (ImageOnCanvasMat), and turns mouse gestures
// into operations on the channel.
//
// Drawing in matrix mode: stage 0 reads the frame, 1 resamples it into the
// device grid through the view frame, 2 maps grey (window and level, or the
// custom table) and overlays, 3 copies the map and draws annotations, crop
// shading, grid and corner texts. A pass redoes the stages from the stored
// one on and leaves it at 4; the counters say how often each stage ran. The
// device-transform mode (ImageOnCanvasWin) stages its work differently.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "display/mappa.h"
#include "imaging/core/matrixes.h"
#include "print/core/ChannelTrasform.h"
#include "print/core/Monitor.h"
#include "platform/stream.h"

namespace korva {

class TGrafObj;

// How often each drawing stage ran.
struct TStageCounters {
    int32_t Reload = 0, Geometry = 0, Grey = 0, Graphics = 0;
    bool operator==(const TStageCounters&) const = default;
};

// The working buffers of one drawing.
struct TRenderBuffers {
    TMatrice2D MD, MDOv;  // frame and overlay mask as read
    TMatrice2D MZ, MZOv;  // the same resampled to the device (colour: three samples a pixel)
    TMatrice2D Tmp;       // the part of the device the image reaches
    TMatrice2D MZIn;      // monochrome: UINT8, 1 where MZ lies inside the image
    TMappa Mappa{TMappaBuild::Print};
    TQtCanvas BufferDC;   // device-transform mode: the map drawn through the transform
    TStageCounters Counters;
    bool Drawn = true;  // the last stage 1 found a photometric interpretation it draws
    // False when no drawing from these buffers starts at stage 3 (the film
    // output always starts at 0): a colour image then goes from its samples
    // straight into a raster canvas, without a map of the cell in between.
    bool KeepMap = true;
};

// The grid draws at most this many lines each way (a pitch too small for the
// image draws none rather than thousands).
inline constexpr int32_t MaxGridLines = 512;

// Draws ch into canvas (size device pixels) from the stage trasf.Stato on,
// leaving it at 4. pixel_for_mm: device pixels per mm (0 or less: none
// given). False when the image's photometric interpretation is not drawn
// (the picture is then RenderErrorColor).
bool ImageOnCanvasMat(TChannelTrasform& ch, TCanvas& canvas, const TPoint& size, TRenderBuffers& b,
                      TRecDatiTrasf& trasf, float pixel_for_mm, bool IsFondoWhite);
// One drawing from stage 0 with buffers of its own (the film output).
bool ImageOnCanvasMat(TChannelTrasform& ch, TCanvas& canvas, const TPoint& size, float pixel_for_mm,
                      bool IsFondoWhite);

// Draws ch in device-transform mode: a map of the whole image in its own
// orientation (stage 1, also redone by window and level), drawn through the
// device transform of its turn, mirror, zoom and pan into b.BufferDC (stage 2,
// smoothed unless the channel is in fast mode), then copied to canvas under
// annotations, crop shading and corner texts (stage 3; no grid). Same
// arguments and result as ImageOnCanvasMat.
bool ImageOnCanvasWin(TChannelTrasform& ch, TCanvas& canvas, const TPoint& size, TRenderBuffers& b,
                      TRecDatiTrasf& trasf, float pixel_for_mm, bool IsFondoWhite);
bool ImageOnCanvasWin(TChannelTrasform& ch, TCanvas& canvas, const TPoint& size, float pixel_for_mm,
                      bool IsFondoWhite);

// Operation codes.
enum : int32_t {
    OP_NONE = 0, OP_AUTO = 1, OP_WINDOW = 2, OP_ZOOM = 3, OP_PAN = 4, OP_CREATE = 5, OP_MOVE_OBJ = 6,
    OP_MOVE_HANDLE = 7, OP_USER = 13, OP_MOVE_CROP = 20, OP_CROP_LEFT = 21, OP_CROP_TOP = 22,
    OP_CROP_RIGHT = 23, OP_CROP_BOTTOM = 24,
};

class TCoreProcessing : public TCoreMonitor, public TChannelCore {
public:
    using TRequestOpEvent = std::function<int32_t(TMonitorButton, TMonitorShift)>;
    using TCreateGrObjEvent = std::function<std::unique_ptr<TGrafObj>()>;
    using TBeforeOpEvent = std::function<void(TChannelTrasform&, int32_t op, TPoint P_Init)>;
    using TAfterOpEvent = std::function<void(TChannelTrasform&, int32_t op, TPoint P_Init, TPoint P_End, int32_t cmd,
                                             std::optional<double> par1, std::optional<double> par2)>;
    using TDblClickEvent = std::function<void(TCoreProcessing&, TGrafObj*)>;
    using TOpUserEvent = std::function<void(TChannelTrasform&, int32_t stato, TPoint P, TPoint P_Old, TPoint P_Init)>;

    explicit TCoreProcessing(TMonitorFrame& monitor);
    ~TCoreProcessing() override;

    void Clear();
    void ClearDati();

    // ---- TChannelCore
    uint8_t TipoUpdate() const override { return FTipoUpdate; }
    void SetTipoUpdate(uint8_t t);
    int32_t Stato() const override { return FTrasf.Stato; }
    void LowerStato(int32_t s) override;
    void UpdateDisplay() override { TCoreMonitor::UpdateDisplay(); }
    void RefreshMatrici() override;
    const TMatrice2D& MD() const override { return FBuf.MD; }
    void ChannelDestroyed(TChannelTrasform* ch) override;

    TChannelTrasform* ChTrasf() const { return FChTrasf; }
    void SetChTrasf(TChannelTrasform* ch);
    const TRecDatiTrasf& Trasf() const { return FTrasf; }
    const TRenderBuffers& Buffers() const { return FBuf; }
    const TStageCounters& Counters() const { return FBuf.Counters; }
    const TMatrice2D& MDOv() const { return FBuf.MDOv; }
    // Screen pixels per mm that the film page sets (0: none).
    float pixels_for_mm = 0;
    int32_t OpLeft = OP_WINDOW, OpCenter = OP_NONE, OpRight = OP_NONE;
    int32_t Operazione() const { return FOperazione; }
    // The annotation being created or edited (by id; nullptr once it is gone).
    TGrafObj* GObj() const;

    // Reads frame `frame` of a Part 10 file (values over 256 bytes stay in
    // it) into the core's matrices and the attached channel's image record,
    // after resetting the core as Clear does but keeping the channel. Without
    // a channel only the reset happens. The panel redraws in any case.
    void LoadFromFile(const std::filesystem::path& pathName, int32_t frame);
    void LoadFromStream(TStream& stream, int32_t frame);

    // Exchanges frames, masks and channels with other; both redraw from stage 0.
    void Swap(TCoreProcessing& other);
    // The stored value under panel pixel (X, Y); 0 without a channel or outside.
    double GetValuePixel(int32_t X, int32_t Y);

    TRequestOpEvent OnRequestOp;
    TCreateGrObjEvent OnCreateGrObj;
    TBeforeOpEvent OnBeforeOpEvent;
    TAfterOpEvent OnAfterOpEvent;
    TDblClickEvent OnDblClickEvent;
    TOpUserEvent OnUserOp;

    // ---- TCoreMonitor
    void Draw(TCanvas& canvas, const TPoint& size) override;
    void GetState(int32_t& State) override;
    uint32_t ColorBorder(int32_t State) override;
    void Resize(int32_t w, int32_t h) override;
    void MouseDown(TMonitorButton Button, TMonitorShift Shift, int32_t X, int32_t Y) override;
    void MouseMove(TMonitorShift Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMonitorButton Button, TMonitorShift Shift, int32_t X, int32_t Y) override;
    void DblClick() override;
    std::optional<double> SendComand(int32_t cmd, std::optional<double> par1, std::optional<double> par2) override;

private:
    int32_t HitTest(int32_t X, int32_t Y, uint64_t& objId, int32_t& idxPoint) const;
    void Step(int32_t X, int32_t Y, bool final);

    uint8_t FTipoUpdate = TIPO_MATRIX;
    TChannelTrasform* FChTrasf = nullptr;
    TRecDatiTrasf FTrasf;
    TRenderBuffers FBuf;
    int32_t FOperazione = OP_NONE;
    int32_t X_Init = 0, Y_Init = 0, X_Old = 0, Y_Old = 0;
    uint32_t FCountMove = 0;
    uint64_t FGObjId = 0;
    int32_t FIdxPoint = 0;
};

} // namespace korva

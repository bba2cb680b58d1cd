#pragma once
// TChannelTrasform: the display state of one image in one film panel (frame,
// coordinate system, zoom, pan, rotation, flip, window and level or a custom
// grey table, inversion, crop, grid, corner texts, annotations), its geometry
// and the mappings between image, device, plane and patient coordinates.
//
// A channel is shown by at most one panel core, which owns the working
// matrices and the panel's TRecDatiTrasf and draws the channel. Drawing is
// staged: every change lowers the core's stage to the first step it
// invalidates (see DiagramModifyStato), and a drawing pass redoes only the
// steps from there on.
//
// Image coordinates are top-left based: in float form pixel i covers [i, i+1).
#include <QTransform>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/dicom/DicomRecords.h"
#include "display/canvas.h"
#include "imaging/core/splines.h"
#include "imaging/core/geometria.h"
#include "imaging/core/matrixes.h"
#include "imaging/core/sistemacoordinate.h"
#include "platform/geometry.h"
#include "print/overlay/OverlayModels.h"

namespace korva {

class TGrafObj;
class TGOLabel;
class TChannelTrasform;

// Drawing stages: what a pass that starts at the stage redoes.
enum : int32_t {
    STATO_RELOAD = 0,    // read the frame and its overlays
    STATO_GEOMETRY = 1,  // geometry and resampling (or the map in device-transform mode)
    STATO_GREY = 2,      // window and level or the table (or the map through the transform)
    STATO_GRAPHICS = 3,  // annotations, crop, grid, corner texts
    STATO_CURRENT = 4,   // nothing
};

// Change codes of DiagramModifyStato.
enum : int32_t {
    MODIFY_NONE = 0,
    MODIFY_RESET = 2,
    MODIFY_ROTATE = 5,
    MODIFY_FLIP = 6,
    MODIFY_ZOOM = 7,
    MODIFY_PAN = 8,
    MODIFY_CROP = 9,
    MODIFY_WINDOW = 10,
    MODIFY_INVERT = 11,
    MODIFY_GRAPHICS = 12,
    MODIFY_FRAME = 14,
    MODIFY_REFERENCE = 15,
    MODIFY_FASTMODE = 100,
};

// Update kinds of a core.
enum : uint8_t { TIPO_MATRIX = 0, TIPO_DEVICE_TRANSFORM = 1 };

// The per-panel transform that the core owns and annotations draw with.
struct TRecDatiTrasf {
    float Gx = 1, Gy = 1;         // device pixels per image pixel along the image's x and y, after zoom
    TPoint SizeDC;                // device area in pixels
    int32_t Stato = STATO_RELOAD;
    float pixels_for_mm = 0;      // device pixels per mm the last pass was given (0: none)
    uint8_t tipo = TIPO_MATRIX;
    // Matrix mode: the image plane with identity axes, the image's frame in
    // patient space, the displayed view of that frame, and the displayed view
    // of the identity frame (image positions to device positions).
    TRefGlobale refI{}, refI3{}, refG{}, refT{};
    // Device-transform mode: the rotated and mirrored map to the device.
    QTransform T;
    // Selected annotations show their handles and selection colour; a film
    // is no editing view, so its output draws every annotation unselected.
    bool ShowSelection = true;
};

// What a channel needs of the panel core that shows it.
class TChannelCore {
public:
    virtual ~TChannelCore() = default;
    virtual uint8_t TipoUpdate() const = 0;
    virtual int32_t Stato() const = 0;
    // Lowers the stage to s; a higher s leaves it.
    virtual void LowerStato(int32_t s) = 0;
    virtual void UpdateDisplay() = 0;
    // Reloads the image matrix when the stage asks for it.
    virtual void RefreshMatrici() = 0;
    virtual const TMatrice2D& MD() const = 0;
    // The channel is going away: the core shows none from now on.
    virtual void ChannelDestroyed(TChannelTrasform* ch) = 0;
};

enum class TTypeLUT : uint8_t { lut_Linear, lut_custom };

// An inclusive rectangle of image pixels (Right and Bottom belong to it).
struct TRectIncl {
    int32_t Left = 0, Top = 0, Right = -1, Bottom = -1;
    bool operator==(const TRectIncl&) const = default;
};

// A font with its colour ($00BBGGRR).
struct TFontColor {
    TFont Font{"Arial", -13};
    uint32_t Color = 0x00FFFF;
};

// SendComand codes.
enum : int32_t {
    CMD_FLIP_H = 1, CMD_FLIP_V = 2, CMD_ROTATE_RIGHT = 3, CMD_ROTATE_LEFT = 4, CMD_ZOOM = 5, CMD_DELTA_ZOOM = 6,
    CMD_WINDOW = 10, CMD_DELTA_WINDOW = 11, CMD_INVERT = 12, CMD_SELECT = 20, CMD_INVERT_SELECTION = 21,
    CMD_RESET = 50,
};

class TChannelTrasform {
public:
    using TLoadMatriciEvent = std::function<void(TMatrice2D& MD, TMatrice2D& MDOv, int32_t frame)>;
    using TResetEvent = std::function<void(TChannelTrasform& ch)>;

    static constexpr float MinZoom = 0.1f, MaxZoom = 10.0f;
    // A custom grey table holds at most this many entries (the 16-bit range);
    // stored values beyond it take the last entry.
    static constexpr int32_t MaxLUTEntries = 65536;

    TChannelTrasform();
    virtual ~TChannelTrasform();
    TChannelTrasform(const TChannelTrasform&) = delete;
    TChannelTrasform& operator=(const TChannelTrasform&) = delete;

    // ---- Stages
    static int32_t DiagramModifyStato(int32_t whatModify, int32_t tipoCalc);
    // With the core's update kind; 0 without a core.
    int32_t DiagramModifyStato(int32_t whatModify) const;
    TChannelCore* Core() const { return FCore; }
    // Set by the core that starts or stops showing the channel; the stage drops to 0.
    void SetCoreLink(TChannelCore* core);
    // The core's stage (0 without core); writing lowers it.
    int32_t Stato() const { return FCore ? FCore->Stato() : STATO_RELOAD; }
    void SetStato(int32_t s);
    void UpdateDisplay();
    void SetStatoModifyObjs() { Modify(MODIFY_GRAPHICS); }

    virtual void Clear();
    void Reset();

    // ---- Properties (each write lowers the stage by its change code)
    int32_t Frame() const { return FFrame; }
    void SetFrame(int32_t f);
    bool OverlayVisible() const { return FOverlayVisible; }
    void SetOverlayVisible(bool v);
    TPrintOverlayLabel& OverlayLabel() { return FOverlayLbel; }
    TFontColor& FontOverlay() { return FFontOverlay; }
    TFontColor& FontMisure() { return FFontMisure; }
    int32_t mmHeightOverlay = 5;
    int32_t mmHeightMisure = 4;
    uint32_t ColorMisureSelez = 0x0000FF;
    bool ref_misure_to_mappa = false;  // measurement text height along the image, not the device
    intptr_t Tag = 0;
    bool Selected() const { return FSelected; }
    void SetSelected(bool s) { FSelected = s; }
    void InvertSelected() { FSelected = !FSelected; }

    const TMatrice2D* MD_Ref() const { return FMD_Ref; }
    void SetMD_Ref(const TMatrice2D* m);
    int32_t OperRef() const { return FOperRef; }
    void SetOperRef(int32_t op);
    int32_t WeightRef() const { return FWeight; }
    void SetWeightRef(int32_t w);
    TPoint ShiftRef() const { return FShift; }
    void SetShiftRef(const TPoint& s);

    TTypeLUT TypeLUT() const { return FTypeLUT; }
    void SetTypeLUT(TTypeLUT t);
    float WW() const { return FWW; }
    void SetWW(float w);  // only above 0
    float WL() const { return FWL; }
    void SetWL(float l);
    // No stored window (none, or a width below 1): the next drawing takes the
    // window that spans the frame's own values. Setting a window clears it.
    bool WindowFromPixels() const { return FWindowFromPixels; }
    void SetWindowFromPixels(bool v) { FWindowFromPixels = v; }
    int32_t MinLUT() const { return FMinLUT; }
    const std::vector<uint8_t>& LUT() const { return FLUT; }
    bool IsInvert() const { return FActiveInvert; }
    void SetIsInvert(bool v);

    bool IsGriglia() const { return FIsGriglia; }
    void SetIsGriglia(bool v);
    uint32_t GrigliaColor() const { return FGrigliaColor; }
    void SetGrigliaColor(uint32_t c);
    float GrigliammCell() const { return FGrigliammCell; }
    void SetGrigliammCell(float mm);
    bool IsTaglio() const { return FIsTaglio; }
    void SetIsTaglio(bool v);
    const TRectIncl& RectTaglio() const { return FRectTaglio; }
    void SetRectTaglio(const TRectIncl& r);  // only with Right > 0 and Bottom > 0
    void SetTaglioLeft(int32_t v);
    void SetTaglioTop(int32_t v);
    void SetTaglioRight(int32_t v);
    void SetTaglioBottom(int32_t v);

    // 0 fit to the area, 1 zoom in image pixels, 2 and 3 true size.
    uint8_t SystemCoord() const { return FSistema; }
    void SetSystemCoord(int32_t s);  // only 0..3
    float Zoom() const { return FZoom; }
    void SetZoom(float z);  // ignored in system 2; clamped to 0.1..10
    int32_t Rotate() const { return FRotate; }
    void SetRotate(int32_t quarterTurns);  // any integer, kept as 0..3
    bool IsFlipH() const { return FFlipLR; }
    void SetIsFlipH(bool v);
    bool FastMode() const { return FFastMode; }
    void SetFastMode(bool v);
    TVector2f Pan() const { return FPan; }
    void SetPan(const TVector2f& p);  // ignored unless both parts are finite

    TLoadMatriciEvent OnLoadMatrici;
    TResetEvent OnResetEvent;

    // Size, frames, geometry, pixel size, rescale, default window, bits,
    // photometric interpretation and overlays of the image.
    TRecImagePixel ImageInfo;
    // The pixel spacing used as a scale: ImageInfo's when it is one (finite,
    // above 0), else (1, 1).
    TVector2f PixelScale() const;

    // ---- Annotations (owned)
    int32_t CountGrafObjs() const { return static_cast<int32_t>(FGrafObjs.size()); }
    TGrafObj* GrafObj(int32_t idx) const { return FGrafObjs.at(static_cast<size_t>(idx)).get(); }
    int32_t AddGrafObj(std::unique_ptr<TGrafObj> obj);
    bool RemoveGrafObj(TGrafObj* obj);
    void DeleteGrafObj(int32_t idx);
    int32_t CountObjsSelected() const;
    void ClearAllGrafObjs();
    void UnselectAllGrafObj();
    void DeleteObjectsSelected();
    TGOLabel* AddObjLabel(const std::string& ACaption, int32_t AmmHeight);
    // The annotation given id by AddGrafObj, or nullptr once it is gone.
    TGrafObj* FindGrafObjById(uint64_t id) const;

    // ---- Hit tests in device pixels
    // The last annotation on P, or nullptr.
    TGrafObj* FindObjOnPoint(const TPoint& P, const TRecDatiTrasf& trasf) const;
    // The last annotation with a handle at P and that handle, or nullptr and -1.
    TGrafObj* MouseOnPointObj(const TPoint& P, const TRecDatiTrasf& trasf, int32_t& idxPoint) const;
    // The crop edge near P (image side 0 left, 1 top, 2 right, 3 bottom, and
    // the device side; -1 when none); true when P lies inside the crop.
    bool FindLine(const TPoint& P, int32_t& idxLineMD, int32_t& idxLineDC, const TRecDatiTrasf& trasf) const;

    // ---- Operations
    void SetLUTFromSpline(TSpline& sp);
    void DeltaWinLen(int32_t dW, int32_t dL);
    void MoveTaglio(int32_t dx, int32_t dy);
    void RotateRight();
    void RotateLeft();
    void FlipH();
    void FlipV();
    void DeltaZoom(float delta);
    void DeltaPan(int32_t Dx, int32_t Dy, const TPoint& sizeDC);
    // Runs cmd unless OnlySelected and not selected, or this is ExcludeChImage;
    // a command that runs refreshes the display, listed or not.
    void SendComand(int32_t cmd, double par1, double par2, bool OnlySelected,
                    const TChannelTrasform* ExcludeChImage);
    // The corner-text parameter n: 0 window width, 1 centre, 2 frame from 1, 3 frames.
    std::string OverlayParam(int32_t n) const;

    // ---- Geometry (pixelSizeDC: mm per device pixel, 0 or not a size: 1)
    void CalcTrasform(const TPoint& ASizeDC, float pixelSizeDC, TRecDatiTrasf& trasf) const;

    // ---- Coordinate mappings
    TPoint Coord_MD_to_DC(const TVector2f& P, const TRecDatiTrasf& trasf) const;
    TPoint Coord_MD_to_DC(const TPoint& P, const TRecDatiTrasf& trasf) const;  // the pixel's centre
    TVector2f Coord_DC_to_MDFloat(const TPoint& P, const TRecDatiTrasf& trasf) const;
    TPoint Coord_DC_to_MD(const TPoint& P, const TRecDatiTrasf& trasf) const;
    TVector2f Coord_MD_to_Plane(const TVector2f& P) const;  // mm from the top-left corner
    TVector2f Coord_MD_to_Plane(const TPoint& P) const;
    TVector2f Coord_Plane_to_MDFloat(const TVector2f& P) const;
    TPoint Coord_Plane_to_MD(const TVector2f& P) const;
    TVector3f Coord_MD_to_Global3D(const TVector2f& P) const;  // patient coordinates
    TVector3f Coord_MD_to_Global3D(const TPoint& P) const;
    int32_t Len_Plane_to_pixelsDC(float mm, const TRecDatiTrasf& trasf) const;
    // Device-transform mode: image positions (top-left pixel units) to the
    // device, the map's turn and mirror followed by trasf.T.
    QTransform ImageToDevice(const TRecDatiTrasf& trasf) const;
    // The device rectangle of image pixels R (Right and Bottom excluded).
    TRect Rect_MD_to_DC(const TRectIncl& R, const TRecDatiTrasf& trasf) const;
    TRect Rect1_MD_to_DC(const TRectIncl& R, const TRecDatiTrasf& trasf) const;

private:
    void Modify(int32_t whatModify);
    // An image position in the rotated and mirrored map of the device-transform mode, and back.
    TVector2f ImageToMap(const TVector2f& P) const;
    TVector2f MapToImage(const TVector2f& M) const;
    TVector2i ImageDims() const;

    TChannelCore* FCore = nullptr;
    int32_t FFrame = 0;
    uint8_t FSistema = 0;
    float FZoom = 1;
    bool FFlipLR = false;
    int32_t FRotate = 0;
    TVector2f FPan{0, 0};
    bool FFastMode = false;
    TTypeLUT FTypeLUT = TTypeLUT::lut_Linear;
    float FWW = 0, FWL = 0;
    bool FWindowFromPixels = false;
    int32_t FMinLUT = 0;
    std::vector<uint8_t> FLUT;
    const TMatrice2D* FMD_Ref = nullptr;  // not owned
    int32_t FOperRef = 0;
    int32_t FWeight = 100;
    TPoint FShift{0, 0};
    bool FActiveInvert = false;
    bool FIsTaglio = false;
    TRectIncl FRectTaglio;
    bool FIsGriglia = false;
    uint32_t FGrigliaColor = 0x00FFFF;
    float FGrigliammCell = 40;
    std::vector<std::unique_ptr<TGrafObj>> FGrafObjs;
    uint64_t FNextObjId = 1;
    TFontColor FFontMisure{{"Arial", -13}, 0x00FFFF};
    TFontColor FFontOverlay{{"Arial", -13}, 0x00FFFF};
    bool FOverlayVisible = false;
    TPrintOverlayLabel FOverlayLbel;
    bool FSelected = false;
};

} // namespace korva

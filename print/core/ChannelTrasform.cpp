/*
 * Holds one channel's view state (window and level, lookup table, zoom, turn, mirror, pan, crop,
 * grid, reference blending and annotation objects) and maps points between image pixels (MD),
 * device pixels (DC), millimetres on the image plane and 3D patient space. Each setter stores its
 * value and calls Modify, which turns the kind of change into a stage through DiagramModifyStato
 * and passes it to the linked core's LowerStato. Until SetCoreLink gives the channel a core, these
 * requests are dropped. CalcTrasform fills a TRecDatiTrasf from the current state, and the
 * coordinate mappings then read both that record and the channel's rotation and mirror. Annotation
 * objects are owned in FGrafObjs, and each gets this channel as its owner and an id.
 */
#include "print/core/ChannelTrasform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "platform/convert.h"
#include "print/core/GraphicObjs.h"

namespace korva {

namespace {

constexpr uint32_t kGridColor = 0x00FFFF;  // yellow
// FindLine picks a crop edge when the point lies within this many device pixels of it: Y = 101
// with crop.Top = 99 differs by 2 and picks the top.
constexpr int32_t kNearEdge = 2;  // device pixels from a crop edge

// NaN, infinities, zero and negatives all fail, so PixelScale and CalcTrasform fall back to a
// scale of 1.
bool IsScale(float v) { return std::isfinite(v) && v > 0; }

} // namespace

TChannelTrasform::TChannelTrasform() {
    // The corner label asks this channel for its parameters 0 to 3 through OverlayParam.
    FOverlayLbel.OnGetParam = [this](int32_t n) { return OverlayParam(n); };
    // When no core is linked, the SetStato and Modify calls inside Clear reach nothing, and only
    // the field values take effect.
    Clear();
}

TChannelTrasform::~TChannelTrasform() {
    // The core hears of the destruction before the annotation objects are freed.
    if (FCore) FCore->ChannelDestroyed(this);
    FCore = nullptr;
    FGrafObjs.clear();
}

// ---- Stages

int32_t TChannelTrasform::DiagramModifyStato(int32_t whatModify, int32_t tipoCalc) {
    const bool matrix = tipoCalc == TIPO_MATRIX;
    switch (whatModify) {
    case MODIFY_NONE: return STATO_CURRENT;
    case MODIFY_RESET: return STATO_GEOMETRY;
    case 4:
    case MODIFY_ROTATE:
    case MODIFY_FLIP:
    case MODIFY_ZOOM:
    case MODIFY_PAN:
    case MODIFY_FASTMODE: return matrix ? STATO_GEOMETRY : STATO_GREY;
    case MODIFY_CROP:
    case MODIFY_GRAPHICS:
    case 13: return STATO_GRAPHICS;
    case MODIFY_WINDOW:
    case MODIFY_INVERT: return matrix ? STATO_GREY : STATO_GEOMETRY;
    default: return STATO_RELOAD;
    }
}

// Without a core the answer is always STATO_RELOAD.
int32_t TChannelTrasform::DiagramModifyStato(int32_t whatModify) const {
    return FCore ? DiagramModifyStato(whatModify, FCore->TipoUpdate()) : STATO_RELOAD;
}

// Linking asks the new core for STATO_RELOAD, so everything is computed afresh for it.
void TChannelTrasform::SetCoreLink(TChannelCore* core) {
    FCore = core;
    SetStato(STATO_RELOAD);
}

void TChannelTrasform::SetStato(int32_t s) {
    if (FCore) FCore->LowerStato(s);
}

void TChannelTrasform::Modify(int32_t whatModify) {
    if (FCore) FCore->LowerStato(DiagramModifyStato(whatModify, FCore->TipoUpdate()));
}

void TChannelTrasform::UpdateDisplay() {
    if (FCore) FCore->UpdateDisplay();
}

// ImageInfo is cleared before Reset runs, because Reset copies the window and level out of
// ImageInfo.
void TChannelTrasform::Clear() {
    ClearRecImagePixel(ImageInfo);
    FOverlayVisible = false;
    FOverlayLbel.Clear();
    FFrame = 0;
    Reset();
    SetStato(STATO_RELOAD);
    FTypeLUT = TTypeLUT::lut_Linear;
    FMinLUT = 0;
    FLUT.clear();
}

// Restores the view defaults. Window and level come from ImageInfo, and FWindowFromPixels is set
// when the image carried no window. The reset event sees the restored values before the stage is
// lowered.
void TChannelTrasform::Reset() {
    FGrafObjs.clear();
    FIsGriglia = false;
    FGrigliammCell = 40;
    FGrigliaColor = kGridColor;
    FSistema = 0;
    FZoom = 1;
    FRotate = 0;
    FOperRef = 0;
    FWeight = 100;
    FShift = {0, 0};
    FFlipLR = false;
    FPan = {0, 0};
    FActiveInvert = false;
    // Right and bottom below left and top mark a rectangle with no pixels. SetRectTaglio refuses
    // such a value, so only Reset sets it.
    FRectTaglio = {0, 0, -1, -1};
    FIsTaglio = false;
    FWW = ImageInfo.Window;
    FWL = ImageInfo.Level;
    FWindowFromPixels = !ImageInfo.IsWindow;
    FTypeLUT = TTypeLUT::lut_Linear;
    FFastMode = false;
    FSelected = false;
    if (OnResetEvent) OnResetEvent(*this);
    Modify(MODIFY_RESET);
}

// ---- Properties

void TChannelTrasform::SetFrame(int32_t f) {
    // No range check is made here; the frame loader deals with frames out of range.
    FFrame = f;
    Modify(MODIFY_FRAME);
}

void TChannelTrasform::SetOverlayVisible(bool v) {
    if (v == FOverlayVisible) return;
    FOverlayVisible = v;
    Modify(MODIFY_GRAPHICS);
}

// Only the pointer is stored. A new reference matrix needs a fresh frame only while a reference
// operation is active (FOperRef non-zero).
void TChannelTrasform::SetMD_Ref(const TMatrice2D* m) {
    if (m == FMD_Ref) return;
    FMD_Ref = m;
    if (FOperRef != 0) Modify(MODIFY_FRAME);
}

void TChannelTrasform::SetOperRef(int32_t op) {
    if (op == FOperRef) return;
    FOperRef = op;
    Modify(MODIFY_REFERENCE);
}

void TChannelTrasform::SetWeightRef(int32_t w) {
    // Weights outside 1 to 100 are ignored without notice, so 0 or 101 leave the old weight.
    if (w == FWeight || w < 1 || w > 100) return;
    FWeight = w;
    Modify(MODIFY_REFERENCE);
}

void TChannelTrasform::SetShiftRef(const TPoint& s) {
    if (s == FShift) return;
    FShift = s;
    Modify(MODIFY_REFERENCE);
}

void TChannelTrasform::SetTypeLUT(TTypeLUT t) {
    FTypeLUT = t;
    Modify(MODIFY_WINDOW);
}

void TChannelTrasform::SetWW(float w) {
    // Written as !(w > 0) so that NaN is refused along with zero and negatives.
    if (!(w > 0)) return;
    FWW = w;
    // A window set by hand clears FWindowFromPixels.
    FWindowFromPixels = false;
    Modify(MODIFY_WINDOW);
}

void TChannelTrasform::SetWL(float l) {
    // Any level is accepted, NaN included.
    FWL = l;
    FWindowFromPixels = false;
    Modify(MODIFY_WINDOW);
}

void TChannelTrasform::SetIsInvert(bool v) {
    FActiveInvert = v;
    Modify(MODIFY_INVERT);
}

void TChannelTrasform::SetIsGriglia(bool v) {
    // The grid is drawn at the graphics stage, so its setters request MODIFY_CROP rather than a
    // pixel recompute.
    FIsGriglia = v;
    Modify(MODIFY_CROP);
}
void TChannelTrasform::SetGrigliaColor(uint32_t c) {
    FGrigliaColor = c;
    Modify(MODIFY_CROP);
}
void TChannelTrasform::SetGrigliammCell(float mm) {
    FGrigliammCell = mm;
    Modify(MODIFY_CROP);
}
void TChannelTrasform::SetIsTaglio(bool v) {
    FIsTaglio = v;
    Modify(MODIFY_CROP);
}
void TChannelTrasform::SetRectTaglio(const TRectIncl& r) {
    // A whole rectangle must have positive Right and Bottom, but the single-edge setters below
    // accept any value.
    if (r.Right <= 0 || r.Bottom <= 0) return;
    FRectTaglio = r;
    Modify(MODIFY_CROP);
}
void TChannelTrasform::SetTaglioLeft(int32_t v) {
    FRectTaglio.Left = v;
    Modify(MODIFY_CROP);
}
void TChannelTrasform::SetTaglioTop(int32_t v) {
    FRectTaglio.Top = v;
    Modify(MODIFY_CROP);
}
void TChannelTrasform::SetTaglioRight(int32_t v) {
    FRectTaglio.Right = v;
    Modify(MODIFY_CROP);
}
void TChannelTrasform::SetTaglioBottom(int32_t v) {
    FRectTaglio.Bottom = v;
    Modify(MODIFY_CROP);
}

void TChannelTrasform::SetSystemCoord(int32_t s) {
    // CalcTrasform reads 0 as fit to device, 1 as zoom per pixel, and 2 or 3 as physical size. In
    // system 2 the zoom is frozen by SetZoom and DeltaZoom.
    if (s < 0 || s > 3) return;
    FSistema = static_cast<uint8_t>(s);
    Modify(MODIFY_ZOOM);
}

void TChannelTrasform::SetZoom(float z) {
    if (FSistema == 2 || std::isnan(z)) return;
    // Infinities clamp to MinZoom or MaxZoom, while NaN was refused above.
    FZoom = std::clamp(z, MinZoom, MaxZoom);
    Modify(MODIFY_ZOOM);
}

void TChannelTrasform::SetRotate(int32_t quarterTurns) {
    // Negative turns count the other way round: -1 is 3.
    FRotate = ((quarterTurns % 4) + 4) % 4;
    Modify(MODIFY_ROTATE);
}

void TChannelTrasform::SetIsFlipH(bool v) {
    FFlipLR = v;
    Modify(MODIFY_FLIP);
}

void TChannelTrasform::SetFastMode(bool v) {
    FFastMode = v;
    Modify(MODIFY_FASTMODE);
}

void TChannelTrasform::SetPan(const TVector2f& p) {
    // A pan that is not a number would move every later drawing off the page.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    FPan = p;
    Modify(MODIFY_PAN);
}

// Millimetres per pixel along x and y. If either value is invalid both fall back to 1, so {0.5, 0}
// gives {1, 1}.
TVector2f TChannelTrasform::PixelScale() const {
    const TVector2f s = ImageInfo.PixelSize;
    if (IsScale(s.x) && IsScale(s.y)) return s;
    return {1, 1};
}

TVector2i TChannelTrasform::ImageDims() const { return {ImageInfo.cols, ImageInfo.rows}; }

// ---- Annotations

int32_t TChannelTrasform::AddGrafObj(std::unique_ptr<TGrafObj> obj) {
    obj->SetOwner(this);
    obj->SetId(FNextObjId++);
    FGrafObjs.push_back(std::move(obj));
    SetStato(STATO_GRAPHICS);
    return CountGrafObjs() - 1;
}

// The graphics stage is requested even when obj was not found.
bool TChannelTrasform::RemoveGrafObj(TGrafObj* obj) {
    const auto it = std::find_if(FGrafObjs.begin(), FGrafObjs.end(), [&](const auto& p) { return p.get() == obj; });
    const bool present = it != FGrafObjs.end();
    if (present) FGrafObjs.erase(it);
    SetStato(STATO_GRAPHICS);
    return present;
}

void TChannelTrasform::DeleteGrafObj(int32_t idx) {
    // An index out of range is ignored.
    if (idx < 0 || idx >= CountGrafObjs()) return;
    FGrafObjs.erase(FGrafObjs.begin() + idx);
    SetStato(STATO_GRAPHICS);
}

int32_t TChannelTrasform::CountObjsSelected() const {
    return static_cast<int32_t>(std::count_if(FGrafObjs.begin(), FGrafObjs.end(),
                                              [](const auto& o) { return o->State() == TStateObj::soSelected; }));
}

void TChannelTrasform::ClearAllGrafObjs() {
    FGrafObjs.clear();
    SetStato(STATO_GRAPHICS);
}

// No stage is requested, so the change shows at the next redraw only.
void TChannelTrasform::UnselectAllGrafObj() {
    for (auto& o : FGrafObjs) o->SetState(TStateObj::soNormal);
}

void TChannelTrasform::DeleteObjectsSelected() {
    // The loop walks backwards, so each erase shifts only indices already visited.
    for (int32_t i = CountGrafObjs() - 1; i >= 0; --i)
        if (FGrafObjs[static_cast<size_t>(i)]->State() == TStateObj::soSelected) DeleteGrafObj(i);
}

// The label's height is in millimetres of the image (ul_mmMatrice). The returned pointer stays
// owned by the channel and is valid until that object is removed or the list is cleared.
TGOLabel* TChannelTrasform::AddObjLabel(const std::string& ACaption, int32_t AmmHeight) {
    auto label = std::make_unique<TGOLabel>();
    label->Font = {{"Arial", -24}, 0x00AAAA};
    label->Brush = {0xFFFFFF, TBrushStyle::bsClear};
    label->Height = AmmHeight;
    label->UnitHeight = TUnitLength::ul_mmMatrice;
    label->Caption = ACaption;
    TGOLabel* p = label.get();
    AddGrafObj(std::move(label));
    return p;
}

// Linear search; nullptr when no object has that id.
TGrafObj* TChannelTrasform::FindGrafObjById(uint64_t id) const {
    for (const auto& o : FGrafObjs)
        if (o->Id() == id) return o.get();
    return nullptr;
}

TGrafObj* TChannelTrasform::FindObjOnPoint(const TPoint& P, const TRecDatiTrasf& trasf) const {
    // Searching from the end means the most recently added object under P wins.
    for (auto it = FGrafObjs.rbegin(); it != FGrafObjs.rend(); ++it)
        if ((*it)->PointOnObj(P, trasf)) return it->get();
    return nullptr;
}

TGrafObj* TChannelTrasform::MouseOnPointObj(const TPoint& P, const TRecDatiTrasf& trasf, int32_t& idxPoint) const {
    for (auto it = FGrafObjs.rbegin(); it != FGrafObjs.rend(); ++it) {
        const int32_t i = (*it)->FindIndexPoint(P, trasf);
        if (i >= 0) {
            idxPoint = i;
            return it->get();
        }
    }
    // idxPoint is -1 whenever nothing is hit.
    idxPoint = -1;
    return nullptr;
}

// Hit-tests the crop edges in device space: 0 left, 1 top, 2 right, 3 bottom. Top and bottom are
// tried only while P.X lies across the image, and left and right only when neither of those
// matched. Returns whether P is inside the crop rectangle.
bool TChannelTrasform::FindLine(const TPoint& P, int32_t& idxLineMD, int32_t& idxLineDC,
                                const TRecDatiTrasf& trasf) const {
    const TRect img = Rect_MD_to_DC({0, 0, ImageInfo.cols - 1, ImageInfo.rows - 1}, trasf);
    const TRect crop = Rect_MD_to_DC(FRectTaglio, trasf);
    const auto near = [](int32_t a, int32_t b) { return std::abs(int64_t{a} - b) <= kNearEdge; };
    idxLineDC = -1;
    if (P.X >= img.Left && P.X <= img.Right) {
        if (near(P.Y, crop.Top))
            idxLineDC = 1;
        else if (near(P.Y, crop.Bottom))
            idxLineDC = 3;
    }
    if (idxLineDC < 0 && P.Y >= img.Top && P.Y <= img.Bottom) {
        if (near(P.X, crop.Left))
            idxLineDC = 0;
        else if (near(P.X, crop.Right))
            idxLineDC = 2;
    }
    if (idxLineDC < 0) {
        idxLineMD = -1;
    } else {
        // The screen edge becomes an image edge by undoing the mirror (left and right swap) and
        // then the turn. With FRotate = 1, the screen top (1) is image edge 0.
        int32_t i = idxLineDC;
        if (FFlipLR && (i == 0 || i == 2)) i = 2 - i;
        idxLineMD = ((i - FRotate) % 4 + 4) % 4;
    }
    return P.X >= crop.Left && P.X <= crop.Right && P.Y >= crop.Top && P.Y <= crop.Bottom;
}

// ---- Operations

void TChannelTrasform::SetLUTFromSpline(TSpline& sp) {
    const int64_t bottom = RoundExtended(MinPixelValue(ImageInfo));
    const int64_t top = std::max(RoundExtended(MaxPixelValue(ImageInfo)), bottom);
    // The minimum is clamped into int32 before it becomes the table's base.
    FMinLUT = static_cast<int32_t>(std::clamp<int64_t>(bottom, INT32_MIN, INT32_MAX));
    const int64_t n = std::clamp<int64_t>(top - FMinLUT + 1, 1, MaxLUTEntries);
    // One value (n = 1) takes the spline at 0: no division by n - 1.
    const int64_t span = std::max<int64_t>(top - FMinLUT, 1);
    FLUT.assign(static_cast<size_t>(n), 0);
    for (int64_t i = 0; i < n; ++i) {
        const double v = sp.f(static_cast<double>(i) / static_cast<double>(span));
        // Spline values at or above 1 give 255 and those at or below 0 give 0; v = 0.2 gives 51.
        FLUT[static_cast<size_t>(i)] = v >= 1 ? 255 : (v > 0 ? static_cast<uint8_t>(RoundDouble(255 * v)) : 0);
    }
    Modify(MODIFY_WINDOW);
}

// Each step is scaled by bit depth: 1 up to 8 bits, 4 up to 12 and 8 above. With 12 bits, dW = 5
// widens the window by 20. If the new width is not positive, SetWW keeps the old one while the
// level still moves.
void TChannelTrasform::DeltaWinLen(int32_t dW, int32_t dL) {
    const int32_t f = ImageInfo.bitsStored <= 8 ? 1 : (ImageInfo.bitsStored <= 12 ? 4 : 8);
    SetWW(ToSingle((long double)FWW + (long double)dW * f));
    SetWL(ToSingle((long double)FWL + (long double)dL * f));
}

// Moves the crop without resizing it and pushes it back inside the image. With 512 columns,
// 400..499 moved by +50 becomes 450..549, overshoots by 38, and ends at 412..511.
void TChannelTrasform::MoveTaglio(int32_t dx, int32_t dy) {
    TRectIncl& r = FRectTaglio;
    r.Left += dx, r.Right += dx, r.Top += dy, r.Bottom += dy;
    if (r.Left < 0) {
        r.Right -= r.Left;
        r.Left = 0;
    } else if (r.Right >= ImageInfo.cols) {
        const int32_t d = r.Right - (ImageInfo.cols - 1);
        r.Left -= d, r.Right -= d;
    }
    if (r.Top < 0) {
        r.Bottom -= r.Top;
        r.Top = 0;
    } else if (r.Bottom >= ImageInfo.rows) {
        const int32_t d = r.Bottom - (ImageInfo.rows - 1);
        r.Top -= d, r.Bottom -= d;
    }
    Modify(MODIFY_CROP);
}

// The mirror is applied after the turn, so while it is on the turn count runs the other way to
// keep the screen turning as asked.
void TChannelTrasform::RotateRight() { SetRotate(FRotate + (FFlipLR ? -1 : 1)); }
void TChannelTrasform::RotateLeft() { SetRotate(FRotate + (FFlipLR ? 1 : -1)); }

void TChannelTrasform::FlipH() { SetIsFlipH(!FFlipLR); }

// A vertical flip is the horizontal mirror plus a half turn. Two quarter turns give the same half
// turn whichever way the mirror counts them.
void TChannelTrasform::FlipV() {
    FFlipLR = !FFlipLR;
    RotateLeft();
    RotateLeft();
    Modify(MODIFY_FLIP);
}

void TChannelTrasform::DeltaZoom(float delta) {
    if (FSistema == 2) return;
    // Zoom steps multiply: 2 with delta 1.25 gives 2.5, still within the clamp of SetZoom.
    SetZoom(ToSingle((long double)FZoom * delta));
}

// Pan is kept as a fraction of the device size, so Dx = 100 on an 800 pixel wide device adds
// 0.125. A size of zero or less is ignored.
void TChannelTrasform::DeltaPan(int32_t Dx, int32_t Dy, const TPoint& sizeDC) {
    if (sizeDC.X <= 0 || sizeDC.Y <= 0) return;
    SetPan({ToSingle(FPan.x + (long double)Dx / sizeDC.X), ToSingle(FPan.y + (long double)Dy / sizeDC.Y)});
}

void TChannelTrasform::SendComand(int32_t cmd, double par1, double par2, bool OnlySelected,
                                  const TChannelTrasform* ExcludeChImage) {
    // An unselected channel is skipped when OnlySelected is set, and so is the excluded one. Every
    // other channel repaints after the switch, even for a command it does not know.
    if ((OnlySelected && !FSelected) || ExcludeChImage == this) return;
    switch (cmd) {
    case CMD_FLIP_H: FlipH(); break;
    case CMD_FLIP_V: FlipV(); break;
    case CMD_ROTATE_RIGHT: RotateRight(); break;
    case CMD_ROTATE_LEFT: RotateLeft(); break;
    case CMD_ZOOM: SetZoom(static_cast<float>(par1)); break;
    case CMD_DELTA_ZOOM: DeltaZoom(static_cast<float>(par1)); break;
    case CMD_WINDOW:
        SetWW(static_cast<float>(par1));
        SetWL(static_cast<float>(par2));
        break;
    case CMD_DELTA_WINDOW: DeltaWinLen(RoundDouble(par1), RoundDouble(par2)); break;
    case CMD_INVERT: SetIsInvert(!FActiveInvert); break;
    // Selection changes no stage.
    case CMD_SELECT: FSelected = par1 != 0; break;
    case CMD_INVERT_SELECTION: InvertSelected(); break;
    case CMD_RESET: Reset(); break;
    default: break;
    }
    UpdateDisplay();
}

// Parameters 0 and 1 are the window and level with no decimals and a comma separator, 2 is the
// one-based frame, and 3 is the frame count, at least 1.
std::string TChannelTrasform::OverlayParam(int32_t n) const {
    switch (n) {
    case 0: return FloatToStrFixed(FWW, 0, ',');
    case 1: return FloatToStrFixed(FWL, 0, ',');
    // Widened to int64 so that the +1 cannot overflow.
    case 2: return std::to_string(int64_t{FFrame} + 1);
    case 3: return std::to_string(std::max<int32_t>(ImageInfo.frames, 1));
    default: return {};
    }
}

// ---- Geometry

void TChannelTrasform::CalcTrasform(const TPoint& ASizeDC, float pixelSizeDC, TRecDatiTrasf& trasf) const {
    trasf.SizeDC = ASizeDC;
    trasf.Gx = trasf.Gy = 1;
    const TVector2f s = PixelScale();
    const long double sx = s.x, sy = s.y;
    // An image without pixels is fitted as one pixel.
    const long double cols = std::max<int32_t>(ImageInfo.cols, 1), rows = std::max<int32_t>(ImageInfo.rows, 1);
    long double gx, gy;
    switch (FSistema) {
    case 0: {
        const long double f = std::min((long double)ASizeDC.X / cols, (long double)ASizeDC.Y / rows);
        // The axis with the larger spacing gets the larger ratio: sx = 0.5 and sy = 0.25 give ax =
        // 2 and ay = 1, so gx = f and gy = f / 2.
        const long double ax = sx >= sy ? sx / sy : 1, ay = sx >= sy ? 1 : sy / sx;
        if (ax < ay) {
            gx = ax * f / ay;
            gy = f;
        } else {
            gy = ay * f / ax;
            gx = f;
        }
        gx *= FZoom;
        gy *= FZoom;
        break;
    }
    case 1:
        if (sx >= sy) {
            gx = FZoom * sx / sy;
            gy = FZoom;
        } else {
            gx = FZoom;
            gy = FZoom * sy / sx;
        }
        break;
    default: {
        const long double d = IsScale(pixelSizeDC) ? pixelSizeDC : 1;
        gx = FZoom * sx / d;
        gy = FZoom * sy / d;
        break;
    }
    }
    trasf.Gx = ToSingle(gx);
    trasf.Gy = ToSingle(gy);
    const float angle = ToSingle(FRotate * (std::numbers::pi_v<long double> / 2));
    const float panX = ToSingle((long double)FPan.x * ASizeDC.X), panY = ToSingle((long double)FPan.y * ASizeDC.Y);
    // trasf.tipo is read here, not set: the caller chooses whether the reference frames or the
    // QTransform get filled.
    if (trasf.tipo == TIPO_MATRIX) {
        const int32_t c = ImageInfo.cols, r = ImageInfo.rows;
        trasf.refI3 = BuildRefGlobale(c, r, ImageInfo.Origine, ImageInfo.AsseX, ImageInfo.AsseY, s);
        trasf.refI = BuildRefGlobale(c, r, {-s.x / 2, -s.y / 2, 0}, {1, 0, 0}, {0, 1, 0}, s);
        trasf.refT = DeriveViewRef(RefGlobaleIdentity, FFlipLR, trasf.Gx, trasf.Gy, angle, panX, panY);
        trasf.refG = DeriveViewRef(trasf.refI3, FFlipLR, trasf.Gx, trasf.Gy, angle, panX, panY);
    } else {
        // The map is the image turned and mirrored: its own size and its axes'
        // scales follow the turn, so that it stays centred and keeps its aspect.
        const bool odd = FRotate % 2 != 0;
        const double mw = odd ? ImageInfo.rows : ImageInfo.cols, mh = odd ? ImageInfo.cols : ImageInfo.rows;
        const double mgx = odd ? trasf.Gy : trasf.Gx, mgy = odd ? trasf.Gx : trasf.Gy;
        trasf.T = QTransform::fromTranslate(-mw / 2, -mh / 2) * QTransform::fromScale(mgx, mgy) *
                  QTransform::fromTranslate(ASizeDC.X / 2.0 + (double)ASizeDC.X * FPan.x,
                                            ASizeDC.Y / 2.0 + (double)ASizeDC.Y * FPan.y);
    }
}

// ---- Coordinate mappings

TVector2f TChannelTrasform::ImageToMap(const TVector2f& P) const {
    // Coordinates are continuous, so pixel i spans i to i+1 and a corner maps to a corner. With
    // FRotate = 1 and 256 rows, (0, 0) goes to (256, 0). The mirror uses the turned width, which
    // is rows when the turn is odd.
    const float cols = ImageInfo.cols, rows = ImageInfo.rows;
    TVector2f m;
    switch (FRotate) {
    case 1: m = {rows - P.y, P.x}; break;
    case 2: m = {cols - P.x, rows - P.y}; break;
    case 3: m = {P.y, cols - P.x}; break;
    default: m = P; break;
    }
    if (FFlipLR) m.x = (FRotate % 2 ? rows : cols) - m.x;
    return m;
}

// The exact inverse of ImageToMap: the mirror is undone first, then the turn.
TVector2f TChannelTrasform::MapToImage(const TVector2f& M) const {
    const float cols = ImageInfo.cols, rows = ImageInfo.rows;
    TVector2f m = M;
    if (FFlipLR) m.x = (FRotate % 2 ? rows : cols) - m.x;
    switch (FRotate) {
    case 1: return {m.y, rows - m.x};
    case 2: return {cols - m.x, rows - m.y};
    case 3: return {cols - m.y, m.x};
    default: return m;
    }
}

QTransform TChannelTrasform::ImageToDevice(const TRecDatiTrasf& trasf) const {
    // The turn and mirror are affine: three points fix them.
    const TVector2f o = ImageToMap({0, 0}), ex = ImageToMap({1, 0}), ey = ImageToMap({0, 1});
    // QTransform applies its factors left to right to a point, so the turn and mirror act before
    // trasf.T.
    const QTransform turn(ex.x - o.x, ex.y - o.y, ey.x - o.x, ey.y - o.y, o.x, o.y);
    return turn * trasf.T;
}

TPoint TChannelTrasform::Coord_MD_to_DC(const TVector2f& P, const TRecDatiTrasf& trasf) const {
    if (trasf.tipo == TIPO_MATRIX) {
        const TVector2f v = GlobaleToPixel(Vector2fTo3f(TopLeftToCentred(P, ImageDims())), trasf.refT);
        const TVector2i d = CentredToPixelIndex(v, {trasf.SizeDC.X, trasf.SizeDC.Y});
        return {d.x, d.y};
    }
    const TVector2f m = ImageToMap(P);
    // The -0.5 then rounding gives the device pixel holding the point: 10.7 becomes
    // RoundDouble(10.2) = 10.
    const QPointF q = trasf.T.map(QPointF(m.x, m.y));
    return {RoundDouble(q.x() - 0.5), RoundDouble(q.y() - 0.5)};
}

TPoint TChannelTrasform::Coord_MD_to_DC(const TPoint& P, const TRecDatiTrasf& trasf) const {
    // Integer image pixels are taken at their centres.
    return Coord_MD_to_DC(TVector2f{P.X + 0.5f, P.Y + 0.5f}, trasf);
}

TVector2f TChannelTrasform::Coord_DC_to_MDFloat(const TPoint& P, const TRecDatiTrasf& trasf) const {
    if (trasf.tipo == TIPO_MATRIX) {
        const TVector2f c = PixelIndexToCentred({P.X, P.Y}, {trasf.SizeDC.X, trasf.SizeDC.Y});
        const TVector3f g = PixelToGlobale(c, trasf.refT);
        return CentredToTopLeft({g.x, g.y}, ImageDims());
    }
    // The device pixel's centre back through the transform; the position is
    // kept, not rounded, so that the image pixel it falls in is found again.
    bool invertible = false;
    const QTransform inv = trasf.T.inverted(&invertible);
    // A transform that cannot be inverted, for example with a zero gain, maps every point to (0,
    // 0).
    if (!invertible) return {0, 0};
    const QPointF q = inv.map(QPointF(P.X + 0.5, P.Y + 0.5));
    return MapToImage({static_cast<float>(q.x()), static_cast<float>(q.y())});
}

TPoint TChannelTrasform::Coord_DC_to_MD(const TPoint& P, const TRecDatiTrasf& trasf) const {
    const TVector2f f = Coord_DC_to_MDFloat(P, trasf);
    // Same rounding as the forward map, so a click anywhere in image pixel 10 (10.0 to 11.0)
    // returns 10.
    return {RoundSingle(f.x - 0.5f), RoundSingle(f.y - 0.5f)};
}

TVector2f TChannelTrasform::Coord_MD_to_Plane(const TVector2f& P) const {
    const TVector2f s = PixelScale();
    // Millimetres measured from the image's top-left corner, not from pixel centres.
    return {ToSingle((long double)P.x * s.x), ToSingle((long double)P.y * s.y)};
}

TVector2f TChannelTrasform::Coord_MD_to_Plane(const TPoint& P) const {
    return Coord_MD_to_Plane(TVector2f{P.X + 0.5f, P.Y + 0.5f});
}

TVector2f TChannelTrasform::Coord_Plane_to_MDFloat(const TVector2f& P) const {
    const TVector2f s = PixelScale();
    return {ToSingle((long double)P.x / s.x), ToSingle((long double)P.y / s.y)};
}

TPoint TChannelTrasform::Coord_Plane_to_MD(const TVector2f& P) const {
    const TVector2f f = Coord_Plane_to_MDFloat(P);
    return {RoundSingle(f.x - 0.5f), RoundSingle(f.y - 0.5f)};
}

TVector3f TChannelTrasform::Coord_MD_to_Global3D(const TVector2f& P) const {
    const TVector2f s = PixelScale();
    // The -0.5 puts pixel (0, 0)'s centre, P = (0.5, 0.5), exactly on ImageInfo.Origine.
    const float fx = ToSingle(((long double)P.x - 0.5L) * s.x), fy = ToSingle(((long double)P.y - 0.5L) * s.y);
    return AddVector3f(ImageInfo.Origine, CombineVector3f(ImageInfo.AsseX, ImageInfo.AsseY, fx, fy));
}

TVector3f TChannelTrasform::Coord_MD_to_Global3D(const TPoint& P) const {
    return Coord_MD_to_Global3D(TVector2f{P.X + 0.5f, P.Y + 0.5f});
}

// Measures mm along the image x axis from the plane origin. The hypot keeps the length right
// whatever the turn.
int32_t TChannelTrasform::Len_Plane_to_pixelsDC(float mm, const TRecDatiTrasf& trasf) const {
    const TPoint a = Coord_MD_to_DC(Coord_Plane_to_MDFloat({0, 0}), trasf);
    const TPoint b = Coord_MD_to_DC(Coord_Plane_to_MDFloat({mm, 0}), trasf);
    return RoundDouble(std::hypot(double(b.X) - a.X, double(b.Y) - a.Y));
}

TRect TChannelTrasform::Rect_MD_to_DC(const TRectIncl& R, const TRecDatiTrasf& trasf) const {
    const TPoint a = Coord_MD_to_DC(TVector2f{float(R.Left), float(R.Top)}, trasf);
    // Right and Bottom are inclusive, so the far corner is taken one pixel further on. Min and max
    // reorder the corners, which a turn or mirror may swap.
    const TPoint b = Coord_MD_to_DC(TVector2f{float(R.Right) + 1, float(R.Bottom) + 1}, trasf);
    return {std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)};
}

TRect TChannelTrasform::Rect1_MD_to_DC(const TRectIncl& R, const TRecDatiTrasf& trasf) const {
    TRect r = Rect_MD_to_DC(R, trasf);
    ++r.Right;
    ++r.Bottom;
    return r;
}

} // namespace korva

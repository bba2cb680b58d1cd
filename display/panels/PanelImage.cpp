/*
 * Shows one image of a study in a panel, turns mouse gestures into window/level, zoom, pan,
 * scrolling and shape editing, and builds the panel's popup menu. Drawing runs as a chain of
 * stages: read the frame into MD, resample it into MZ through the view's frames, window it into
 * the bitmap Mappa, then compose that bitmap with texts, markers, shapes and reference lines. The
 * image's Stato records the lowest stage that must run again, and FMatricesOf records which image
 * the matrices hold. Gestures change the image's view through its setters. On release, the final
 * values go to the image's list and, in series mode, to the window's other selected panels as
 * float bits in command words. Failures become a black panel with a wrapped message instead of a
 * picture.
 */
#include "display/panels/PanelImage.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "display/panels/DisplayPanelsMessages.h"
#include "imaging/dicom/DicomRecords.h"
#include "display/panels/ObjGrafs.h"
#include "display/panels/PanelSerie.h"
#include "display/render/RenderFrame.h"
#include "imaging/core/geometria.h"
#include "imaging/core/resampling.h"
#include "imaging/core/resampling_planes.h"
#include "imaging/core/sistemacoordinate.h"
#include "imaging/dicom/ImagingDicomMessages.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "platform/numconv.h"

namespace korva {

// The height of a capital in the font serves as the line height for every text the panel stacks.
int32_t LineHeight(const TFont& font) { return TextExtent(font, "X").Y; }

// Copies the float's bits into a word, so a value travels in a uint32 command word and
// WordToSingle restores it exactly.
uint32_t SingleToWord(float v) { return std::bit_cast<uint32_t>(v); }
float WordToSingle(uint32_t w) { return std::bit_cast<float>(w); }

namespace {

// Exact, case-sensitive comparisons: an interpretation with trailing blanks or other casing
// matches none of the three and is refused in Render.
bool IsMono1(const TRecImagePixel& ip) { return ip.photometricInterpretation == "MONOCHROME1"; }
bool IsMono2(const TRecImagePixel& ip) { return ip.photometricInterpretation == "MONOCHROME2"; }
bool IsRgb(const TRecImagePixel& ip) { return ip.photometricInterpretation == "RGB"; }

// The kind of compression of an image whose pixel data is stored
// compressed (encapsulated, or in a syntax other than the three native
// ones); empty for native pixel data.
std::string CompressionOf(const TDatiImage& d) {
    // Pixel data counts as native only for an empty or one of the three listed syntaxes and only
    // with a defined length; an undefined length means encapsulated data even under a native
    // syntax.
    const std::string& ts = d.TransferSyntaxUID;
    const bool native = ts.empty() || ts == "1.2.840.10008.1.2" || ts == "1.2.840.10008.1.2.1" ||
                        ts == "1.2.840.10008.1.2.2";
    if (native && d.ImagePixel.SizeDati != UNDEFINED_LENGTH) return {};
    struct TFamily {
        std::string_view prefix, name;
    };
    // Checked in order by prefix and the first match wins; e.g. "1.2.840.10008.1.2.4.80" fails the
    // three earlier prefixes and matches "1.2.840.10008.1.2.4.8", giving "JPEG-LS".
    static constexpr std::array<TFamily, 9> families{{{"1.2.840.10008.1.2.4.5", "JPEG"},
                                                      {"1.2.840.10008.1.2.4.70", "JPEG Lossless"},
                                                      {"1.2.840.10008.1.2.4.57", "JPEG Lossless"},
                                                      {"1.2.840.10008.1.2.4.8", "JPEG-LS"},
                                                      {"1.2.840.10008.1.2.4.9", "JPEG 2000"},
                                                      {"1.2.840.10008.1.2.4.20", "HTJ2K"},
                                                      {"1.2.840.10008.1.2.4.1", "MPEG"},
                                                      {"1.2.840.10008.1.2.5", "RLE"},
                                                      {"1.2.840.10008.1.2.1.99", "Deflate"}}};
    std::string name;
    for (const TFamily& f : families)
        if (ts.starts_with(f.prefix)) {
            name = f.name;
            break;
        }
    // A syntax with no family shows the bare UID, e.g. " (1.2.3)"; an empty syntax (encapsulated
    // under no syntax) adds nothing.
    const std::string kind = ts.empty() ? std::string() : " (" + (name.empty() ? ts : name + ", " + ts) + ")";
    return std::string(msg::CompressedImage) + kind + ": " + msg::CompressedNotShown;
}

// The slope 1 panel pixel of a fit, zoom or true-size view (x across, y down).
TVector2f Magnification(const TDatiImage& d, int32_t W, int32_t H, float screenX, float screenY) {
    const TRecImagePixel& ip = d.ImagePixel;
    // Row spacing over column spacing, so rows are stretched relative to columns; 1 when the
    // column spacing is missing or not positive.
    const float ratio = ip.PixelSize.x > 0 ? ip.PixelSize.y / ip.PixelSize.x : 1.0f;
    switch (d.View.Sistema) {
    // Example: a 512 x 512 panel, 256 x 256 pixels, ratio 1: t = min(2, 2) = 2, so each image
    // pixel covers Zoom * 2 panel pixels.
    case 0: {
        // The whole picture fits at its pixel aspect: neither side is cropped.
        const float t = std::min(static_cast<float>(W) / std::max<float>(ip.cols, 1),
                                 static_cast<float>(H) / (std::max<float>(ip.rows, 1) * ratio));
        return {d.View.Zoom * t, d.View.Zoom * t * ratio};
    }
    case 1:
        // Zoom is taken directly as panel pixels per image column, independent of the panel's
        // size.
        return {d.View.Zoom, d.View.Zoom * ratio};
    case 2:
        // True size: the pixel spacing over the screen's pixel size, so one millimetre of the
        // image spans one millimetre of the screen at zoom 1.
        return {d.View.Zoom * ip.PixelSize.x / screenX, d.View.Zoom * ip.PixelSize.y / screenY};
    default:
        return {1, 1};
    }
}

// One row of the ruler table: the height bound in millimetres, the label drawn, and the bar's
// length in millimetres.
struct TRulerStep {
    float below;
    const char* label;
    float length;
};
// By the height shown, in millimetres: the first row whose bound lies above it.
constexpr std::array<TRulerStep, 7> RulerSteps{{{8, nullptr, 0},
                                                {40, "4 mm", 4},
                                                {80, "8 mm", 8},
                                                {400, "4 cm", 40},
                                                {800, "8 cm", 80},
                                                {4000, "4 dm", 400},
                                                {8000, "8 dm", 800}}};

// A small picture of 16 x 16: one colour on black, drawn by rows of text.
QImage Picture(const char* const (&rows)[16], QRgb color) {
    // Rows shorter than 16 characters leave their remaining pixels black, because the inner loop
    // stops at the string's end.
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16 && rows[y][x]; ++x)
            if (rows[y][x] == '#') img.setPixel(x, y, color);
    return img;
}

// The patient frame of an image from its header (its own drawing may not have run).
TRefGlobale ImageFrame(const TRecImagePixel& ip) {
    // Built from the header alone, unlike refI3 set by Geometry, so another series panel's image
    // can be related without having been drawn.
    return BuildRefGlobale(ip.cols, ip.rows, ip.Origine, ip.AsseX, ip.AsseY, ip.PixelSize);
}

// size in points: pixels at the resolution of the screen the panel is on.
void SetTextFont(TDisplay& D, int32_t size, uint32_t color) {
    // Font first, then applied, then transparent background and colour: the size must be applied
    // before SetOverlayFont reads back its height.
    D.SetFontPoints(size);
    D.ApplyFont();
    D.SetBackTrasparent();
    D.SetColor(color);
}

// The texts over the picture (corner texts, orientation letters, the
// ruler's label): small panels (a 3 x 3 layout) would shrink them past
// reading, so they keep a readable least size.
void SetOverlayFont(TDisplay& D, int32_t size, uint32_t color) {
    SetTextFont(D, size, color);
    // The font height is negative (a character height); a small panel whose scaled font falls
    // below MinOverlayTextPixels is raised to that size.
    if (-D.Font().Height < MinOverlayTextPixels) {
        D.Font().Height = -MinOverlayTextPixels;
        D.ApplyFont();
    }
}

} // namespace

// Built once on first use and shared by every panel; drawn beside a multi-frame image, in yellow.
QImage& CineMarkerPicture() {
    static QImage picture = Picture({"                ", " ############## ", " #  #  #  #  # # ", " ############## ",
                                     " #            # ", " #   #        # ", " #   ###      # ", " #   #####    # ",
                                     " #   #######  # ", " #   #####    # ", " #   ###      # ", " #   #        # ",
                                     " ############## ", " #  #  #  #  # # ", " ############## ", "                "},
                                    qRgb(255, 255, 0));
    return picture;
}

// Built once and shared, in cyan; drawn in series mode when linking is on.
QImage& LinkMarkerPicture() {
    static QImage picture = Picture({"                ", "                ", "  #####         ", " #     #        ",
                                     "#       #       ", "#    #######    ", "#   #   #   #   ", " #  #  #    #   ",
                                     "  ########   #  ", "    #       #   ", "    #      #    ", "     #######    ",
                                     "                ", "                ", "                ", "                "},
                                    qRgb(0, 255, 255));
    return picture;
}

// The item names are what PopupClick tests: each cine rate becomes "cine_start_<fps>", whose
// number PopupClick reads back after the prefix.
TPanelImage::TPanelImage(TPanelFrame& panel) : TCorePanel(panel) {
    TMenuItem cine{"cine", "Cine", true, {}};
    for (int fps : {1, 2, 5, 10, 12, 20})
        cine.Items.push_back({"cine_start_" + std::to_string(fps), "Start (" + std::to_string(fps) + " fps)", true, {}});
    cine.Items.push_back({"cine_stop", "Stop", true, {}});
    panel.PopMenu.Items = {{"wl", "W/L", true, {}},
                           std::move(cine),
                           {"tags", "Info dicom", true, {}},
                           {"sheetwork", "Show composer", true, {}},
                           {"print_one", "Print one(F1)", true, {}},
                           {"print_all", "Print all (F2)", true, {}},
                           {"mpr", "MPR", true, {}},
                           {"linkmove", "Link serie", true, {}}};
}

TPanelImage::~TPanelImage() {
    // The image's back-pointer is cleared only when it still names this panel, since another panel
    // may have taken the image since.
    if (FDati && FDati->PanelImagePtr == this) FDati->PanelImagePtr = nullptr;
    // The popup items belong to this panel and are removed with it.
    korPanel().PopMenu.Items.clear();
}

// Keeps every image pointing back to at most one panel: the old image lets go of this panel and
// the new one is taken from any other panel first.
void TPanelImage::SetDati(TDatiImage* Value) {
    if (Value != FDati) {
        if (FDati && FDati->PanelImagePtr == this) FDati->PanelImagePtr = nullptr;
        if (Value) {
            // Shown again after a panel showed its failure: a remote image
            // that failed to arrive is fetched again (not at its first show,
            // which a loader's failure may just precede).
            if (Value->FailureWasShown()) Value->RetryFailedFetch();
            // The other panel detaches first, so two panels never draw into the same image's view
            // state.
            if (Value->PanelImagePtr && Value->PanelImagePtr != this) Value->PanelImagePtr->DetachImage();
            Value->PanelImagePtr = this;
            // A newly shown image restarts drawing from reading its frame, since the matrices
            // still hold the previous image.
            Value->LowerStato(StatoReadFrame);
        }
        FDati = Value;
    }
    // Runs even when the image is unchanged, so setting the same image again just asks for a
    // repaint.
    UpdateDisplay();
}

// ---- Navigation through the image's list

void TPanelImage::First() {
    TListImage* l = GetListImage();
    if (!FDati || !l) return;
    // An empty list leaves the panel with no image.
    SetDati(l->CountImage() > 0 ? l->GetDatiImage(0) : nullptr);
}

void TPanelImage::Next(int32_t n) {
    TListImage* l = GetListImage();
    if (!FDati || !l || l->CountImage() == 0) return;
    // Clamped to the last image; the std::max below also keeps an index under zero at the first
    // image.
    const int32_t i = std::min(l->GetIndexDatiImage(FDati) + n, l->CountImage() - 1);
    SetDati(l->GetDatiImage(std::max(i, 0)));
}

void TPanelImage::Prec(int32_t n) {
    TListImage* l = GetListImage();
    if (!FDati || !l || l->CountImage() == 0) return;
    // Example: at index 2 of 10, Prec(5) gives clamp(-3, 0, 9) = 0.
    SetDati(l->GetDatiImage(std::clamp(l->GetIndexDatiImage(FDati) - n, 0, l->CountImage() - 1)));
}

void TPanelImage::Last() {
    TListImage* l = GetListImage();
    if (!FDati || !l || l->CountImage() == 0) return;
    SetDati(l->GetDatiImage(l->CountImage() - 1));
}

void TPanelImage::SetCurIdxImage(int32_t idx) {
    TListImage* l = GetListImage();
    if (!FDati || !l) return;
    // An out-of-range index is clamped, e.g. 15 in a list of 10 shows the last image.
    SetDati(l->CountImage() > 0 ? l->GetDatiImage(std::clamp(idx, 0, l->CountImage() - 1)) : nullptr);
}

void TPanelImage::CineNext() {
    if (!FDati) return;
    const int32_t frames = FDati->Frames();
    // Wraps to frame 0 after the last frame; a single-frame image, or one reporting no frames,
    // stays at 0.
    FDati->SetFrame(frames > 0 && FDati->View.IdxFrame + 1 < frames ? FDati->View.IdxFrame + 1 : 0);
}

// ---- Commands

void TPanelImage::EseguiComando(int32_t cmd, std::span<const uint32_t> values) {
    // A panel without an image ignores every command, including the ones that do not touch the
    // image's shapes.
    if (!FDati) return;
    switch (cmd) {
    case 28: FDati->DeleteObject(); break;
    case 29: FDati->UnselectAllObjGraf(); break;
    case 30:
        // The study image named by the command was loaded: a copy of it tells its windows.
        if (!values.empty() && FDati->TipoLink() == LinkSharedStream) {
            const TDatiImage* loaded = korPanel().Host().FindImage(values[0]);
            if (loaded && FDati->DatiStream() == loaded) FDati->NotifyLoaded();
        }
        break;
    case 58: CineNext(); break;
    case 59: FDati->TagsDicom(); break;
    case 60: FDati->Print(); break;
    default: break;
    }
}

// ---- Mouse

void TPanelImage::Post(int32_t cmd, int64_t arg) {
    // Posts through the list's host when the image belongs to a list, else through the image's
    // own; with neither, the message is dropped.
    if (const TListImage* l = GetListImage())
        l->Host().Post(TMessageTarget::Browser, MsgBrowserCommand, cmd, arg);
    else if (FDati)
        FDati->Host().Post(TMessageTarget::Browser, MsgBrowserCommand, cmd, arg);
}

void TPanelImage::WindowCommand(int32_t cmd, std::span<const uint32_t> values) {
    // Outside series mode nothing is forwarded, so only this panel and its list change.
    if (korPanel().SeriesMode) korPanel().Host().WindowCommand(korPanel(), cmd, values);
}

int32_t TPanelImage::ScrollIndex(int32_t Y) const {
    const TListImage* l = GetListImage();
    // The height is at least 1, so an unsized panel divides by 1 instead of 0.
    const int32_t n = l ? l->CountImage() : 0, h = std::max(Mappa.Height(), 1);
    // Equal bands of the panel's height, one per image.
    return std::clamp(static_cast<int32_t>(int64_t{std::max(Y, 0)} * n / h), 0, std::max(n - 1, 0));
}

void TPanelImage::WindowLevelStep(int32_t dx, int32_t dy) {
    const int32_t bits = FDati->ImagePixel.bitsStored;
    // Deeper pixel data moves faster: with 16 stored bits a 10-pixel drag changes the width by 80,
    // with 8 bits by 10.
    const float k = bits > 12 ? 8.0f : bits > 8 ? 2.0f : 1.0f;
    FDati->SetWindowLevel(FDati->View.WW + k * static_cast<float>(dx), FDati->View.WL + k * static_cast<float>(dy));
}

void TPanelImage::MouseDown(TMouseButton Button, TShiftState, int32_t X, int32_t Y) {
    // Only a linked image responds to presses; a panel still loading ignores them.
    if (!FDati || !FDati->IsLink()) return;
    if (FOperazione == OpNewAngle) {
        // The right button during a new angle starts its second stage: from now on only the
        // angle's third point follows the pointer.
        if (Button == TMouseButton::mbRight) FTemp = 1;
        return;
    }
    if (FOperazione == OpScroll) {
        if (Button == TMouseButton::mbRight) {
            // Right press while scrolling jumps straight to the image under the pointer and keeps
            // following it until release.
            FOperazione = OpScrollPosition;
            SetCurIdxImage(ScrollIndex(Y));
        }
        return;
    }
    if (FOperazione != OpNone) return;
    // Only a press inside the bitmap posts these browser commands.
    if (X >= 0 && Y >= 0 && X < Mappa.Width() && Y < Mappa.Height()) {
        Post(24, korPanel().IdxMonitor);
        if (korPanel().SeriesMode) Post(26, 0);
    }
    // Counted by MouseMove; MouseUp reads it to tell a click (no move) from a drag.
    FCountMove = 0;
    const int32_t tool = GetInfoInteger(1);
    switch (Button) {
    case TMouseButton::mbRight: FOperazione = OpWindowLevel; break;
    case TMouseButton::mbMiddle:
        // The middle button swaps zoom and pan relative to the active tool and otherwise takes the
        // tool as the operation; drawing tools are cancelled below so the middle button never
        // draws.
        FOperazione = tool == ToolZoom ? OpPan : tool == ToolPan ? OpZoom : tool;
        if (FOperazione >= OpNewLine && FOperazione <= OpNewAngle) FOperazione = OpNone;
        break;
    case TMouseButton::mbLeft:
        FOperazione = tool;
        if (tool >= ToolLine && tool <= ToolAngle) {
            const TVector2i p{X, Y}, dims = Mappa.Dims();
            int32_t idx = 0;
            // A grip point takes precedence over the shape's body, so a handle inside another
            // shape still moves the handle.
            if (TObjGraf* g = FDati->FindObjGrafPoint(p, dims, idx, FDati->refT)) {
                FOperazione = OpMoveHandle;
                FObj = g;
                FIdxPoint = idx;
            } else if (TObjGraf* h = FDati->FindObjGrafAt(p, dims, FDati->refT)) {
                FOperazione = OpMoveObject;
                FObj = h;
            } else if (korPanel().Cursor() != TCursor::Default) {
                // No shape was hit while the cursor shows something other than the default: the
                // press does nothing.
                FOperazione = OpNone;
            }
        }
        break;
    }
    if (Button != TMouseButton::mbLeft) return;
    if (FOperazione == OpNone) {
        // Dragging the panel starts only from a left press that leaves no operation.
        korPanel().Host().BeginDrag(korPanel());
        return;
    }
    const TVector2f at = FDati->DisplayToImage({X, Y}, Mappa.Dims());
    switch (FOperazione) {
    case OpNewLine:
    case OpNewEllipse:
    case OpNewRectangle:
    case OpNewAngle:
        // The new shape is created at the press point and FTemp restarts at 0, so an angle begins
        // in its first stage.
        FObj = FDati->AddObjGraf(FOperazione - 3);
        if (!FObj) {
            FOperazione = OpNone;
            return;
        }
        FObj->C = at;
        FTemp = 0;
        break;
    case OpMoveObject: break;
    default: return;
    }
    FLastPoint = at;
    // Every other shape is deselected; the moved shape becomes selected, while a new shape's own
    // selection is left as created.
    for (int32_t i = 0; i < FDati->GetCountObjGraf(); ++i)
        if (FDati->GetObjGraf(i) != FObj) FDati->GetObjGraf(i)->IsSelect = false;
    if (FOperazione == OpMoveObject) FObj->IsSelect = true;
    FDati->ObjGrafsChanged();
}

void TPanelImage::FollowPointer(int32_t X, int32_t Y, bool release) {
    // Converted through the panel's current frames, so shape points are kept in image coordinates
    // and survive zoom and pan.
    const TVector2f at = FDati->DisplayToImage({X, Y}, Mappa.Dims());
    switch (FOperazione) {
    case OpNewLine:
    case OpNewEllipse:
    // While a line, ellipse or rectangle is drawn, point 2 follows the pointer from the press
    // point C.
    case OpNewRectangle: FObj->MovePoint(2, at); break;
    case OpNewAngle:
        // First stage of an angle: both arms move together; after the right button (FTemp 1) only
        // the third point moves; on a first-stage release neither moves here.
        if (FTemp == 0 && !release) {
            FObj->MovePoint(2, at);
            FObj->MovePoint(3, at);
        } else if (FTemp == 1) {
            FObj->MovePoint(3, at);
        }
        break;
    // Moves by the image-space change since the last point, so the shape keeps its offset from the
    // pointer.
    case OpMoveObject: FObj->MoveCenterDelta({at.x - FLastPoint.x, at.y - FLastPoint.y}); break;
    case OpMoveHandle: FObj->MovePoint(FIdxPoint, at); break;
    default: return;
    }
    FLastPoint = at;
    // The measurement is recalculated for operations numbered at or after OpMoveObject, or at
    // release, not on each move while a new shape is drawn.
    if (FOperazione >= OpMoveObject || release) FObj->Calculate(*FDati);
    FDati->ObjGrafsChanged();
}

void TPanelImage::MouseMove(TMouseButton, TShiftState, int32_t X, int32_t Y, int32_t XOld, int32_t YOld) {
    // Counted before the null check, so even moves over an empty panel make the next release count
    // as a drag.
    ++FCountMove;
    if (!FDati) return;
    // dy grows as the pointer moves up, so dragging up raises the level.
    const int32_t dx = X - XOld, dy = YOld - Y;
    switch (FOperazione) {
    case OpNone: korPanel().SetCursor(ToolCursor(X, Y)); break;
    case OpWindowLevel: WindowLevelStep(dx, dy); break;
    // One percent per pixel on each axis: 10 pixels right and 0 up multiply the zoom by 1.10.
    case OpZoom: FDati->SetZoom(FDati->View.Zoom * (1 + 0.01f * static_cast<float>(dx) + 0.01f * static_cast<float>(dy))); break;
    // Pan follows the pointer directly, using downward Y rather than dy.
    case OpPan: FDati->SetPan(FDati->View.Pan.x + static_cast<float>(dx), FDati->View.Pan.y + static_cast<float>(Y - YOld)); break;
    case OpScroll:
        if (Y == YOld) break;
        // A multi-frame image steps through its frames; otherwise the panel steps through the
        // list's images, one per move with any vertical change.
        if (FDati->Frames() >= 2)
            Y > YOld ? FDati->NextFrame() : FDati->PrecFrame();
        else
            Y > YOld ? Next(1) : Prec(1);
        break;
    case OpScrollPosition: SetCurIdxImage(ScrollIndex(Y)); break;
    case OpNewLine:
    case OpNewEllipse:
    case OpNewRectangle:
    case OpNewAngle:
    case OpMoveObject:
    case OpMoveHandle:
        if (FObj) FollowPointer(X, Y, false);
        break;
    default: break;
    }
}

void TPanelImage::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y, int32_t XOld, int32_t YOld) {
    if (!FDati) {
        FOperazione = OpNone;
        FTemp = 0;
        return;
    }
    // A panel that shows no picture has no window, zoom or pan worth handing on.
    TListImage* l = FPictureShown ? GetListImage() : nullptr;
    // In a series panel the list applies the values to all its images; otherwise only to selected
    // ones.
    const bool onlySelected = !IsSerie();
    switch (FOperazione) {
    case OpWindowLevel:
        // More than two moves is a drag; a shorter press is a right click that opens the popup
        // instead.
        if (FCountMove > 2 && !FPictureShown) {
            // nothing to hand on
        } else if (FCountMove > 2) {
            // The last step is applied before the values go to the list and, as float bits, to the
            // window's other selected panels.
            WindowLevelStep(X - XOld, YOld - Y);
            if (l) l->SetWindowLevel(FDati->View.WW, FDati->View.WL, onlySelected);
            const uint32_t v[] = {SingleToWord(FDati->View.WW), SingleToWord(FDati->View.WL)};
            WindowCommand(51, v);
        } else {
            PreparePopup();
            korPanel().ShowPopupAt({X, Y});
        }
        break;
    case OpZoom: {
        // Applies the release's last step as a move would, then hands the final zoom on.
        MouseMove(Button, Shift, X, Y, XOld, YOld);
        if (!FPictureShown) break;
        if (l) l->SetZoom(FDati->View.Zoom, onlySelected);
        const uint32_t v[] = {SingleToWord(FDati->View.Zoom)};
        WindowCommand(52, v);
        break;
    }
    case OpPan: {
        MouseMove(Button, Shift, X, Y, XOld, YOld);
        if (!FPictureShown) break;
        if (l) l->SetPan(FDati->View.Pan.x, FDati->View.Pan.y, onlySelected);
        const uint32_t v[] = {SingleToWord(FDati->View.Pan.x), SingleToWord(FDati->View.Pan.y)};
        WindowCommand(53, v);
        break;
    }
    case OpScroll:
        // The posted value is the image's index less this panel's index in the layout.
        if (l) Post(16, l->GetIndexDatiImage(FDati) - korPanel().IdxPanel);
        break;
    case OpNewLine:
    case OpNewEllipse:
    case OpNewRectangle:
    case OpNewAngle:
        if (!FObj) break;
        // No move since the press: the new shape is deleted and the press acts as a click on
        // existing shapes.
        if (FCountMove == 0) {
            // A click: no new shape; the one under the pointer toggles its selection.
            FDati->DeleteObjGraf(FObj);
            FObj = nullptr;
            FDati->SelectObjGrafAt({X, Y}, Mappa.Dims(), FDati->refT);
        } else {
            // An angle released still in its first stage has its third point set to C + A plus a
            // tenth of A turned by 90 degrees, so it does not collapse onto its second arm.
            if (auto* a = dynamic_cast<TAngleGraf*>(FObj); a && FTemp == 0)
                a->MovePoint(3, {a->C.x + a->A.x - 0.1f * a->A.y, a->C.y + a->A.y + 0.1f * a->A.x});
            FollowPointer(X, Y, true);
            FObj->AutoCalcTexPoint();
        }
        FDati->ObjGrafsChanged();
        break;
    case OpMoveObject:
    case OpMoveHandle:
        if (FObj) FollowPointer(X, Y, true);
        break;
    case OpScrollPosition:
        SetCurIdxImage(ScrollIndex(Y));
        if (FDati && l) Post(16, l->GetIndexDatiImage(FDati) - korPanel().IdxPanel);
        // Releasing the right button while the left is still held returns to plain scrolling, and
        // the operation is not reset.
        if (Button == TMouseButton::mbRight && (Shift & ssLeft)) {
            FOperazione = OpScroll;
            return;
        }
        break;
    default: break;
    }
    // Every other path ends the gesture here, so the next press starts without an operation, stage
    // or shape.
    FOperazione = OpNone;
    FTemp = 0;
    FObj = nullptr;
}

TCursor TPanelImage::ToolCursor(int32_t X, int32_t Y) const {
    // Uses the same hit tests as MouseDown, so the cursor shows what a left press would do: a
    // cross over a grip point, move arrows over a shape's body.
    switch (GetInfoInteger(1)) {
    case ToolZoom: return TCursor::SizeVertical;
    case ToolPan: return TCursor::SizeAll;
    case ToolLine:
    case ToolEllipse:
    case ToolRectangle:
    case ToolAngle: {
        const TVector2i p{X, Y}, dims = Mappa.Dims();
        int32_t idx = 0;
        if (FDati->FindObjGrafPoint(p, dims, idx, FDati->refT)) return TCursor::Cross;
        if (FDati->FindObjGrafAt(p, dims, FDati->refT)) return TCursor::SizeAll;
        return TCursor::Default;
    }
    case ToolScroll: return TCursor::MultiDrag;
    default: return TCursor::Default;
    }
}

void TPanelImage::PreparePopup() {
    TMenuItem& menu = korPanel().PopMenu;
    // Rebuilt at each popup, and PopupClick indexes this list by the number in "WL_<i>", so the
    // two must match until the click.
    FPresets.clear();
    if (FDati) FPresets = korPanel().Host().FindPresetWL(FDati->Serie.Modality);
    if (TMenuItem* wl = menu.Find("wl")) {
        wl->Items.clear();
        for (size_t i = 0; i < FPresets.size(); ++i) {
            const TPresetWL& p = FPresets[i];
            wl->Items.push_back({"WL_" + std::to_string(i),
                                 p.Name + " (" + RoundedIntText(p.Width) + "/" + RoundedIntText(p.Level) + ")",
                                 true, {}});
        }
        // The W/L submenu is hidden when the modality has no presets.
        wl->Visible = !FPresets.empty();
    }
    // MPR stays hidden from this panel's menu.
    if (TMenuItem* m = menu.Find("mpr")) m->Visible = false;
    for (const char* name : {"cine", "linkmove"})
        if (TMenuItem* m = menu.Find(name)) m->Visible = HasCine();
}

void TPanelImage::PopupClick(const std::string& name) {
    if (name.starts_with("WL_")) {
        // The number after "WL_"; a malformed number gives 0, and any index is bounds-checked
        // before use.
        const size_t i = static_cast<size_t>(std::atoi(name.c_str() + 3));
        if (!FDati || i >= FPresets.size()) return;
        const TPresetWL p = FPresets[i];
        // Applied to the image's list and, as float bits, to the window's other selected panels,
        // as a drag would.
        if (TListImage* l = GetListImage()) l->SetWindowLevel(p.Width, p.Level, !IsSerie());
        const uint32_t v[] = {SingleToWord(p.Width), SingleToWord(p.Level)};
        WindowCommand(51, v);
    } else if (name.starts_with("cine_start_")) {
        // The rate comes after the 11 characters of "cine_start_".
        StartCine(std::atoi(name.c_str() + 11));
    } else if (name == "cine_stop") {
        StopCine();
    } else if (name == "tags") {
        EseguiComando(59, {});
    } else if (name == "sheetwork") {
        Post(32, 0);
    } else if (name == "print_one") {
        Post(60, 1);
    } else if (name == "print_all") {
        Post(60, 2);
    } else if (name == "linkmove") {
        LinkMoveToggle();
    } else if (name == "mpr") {
        OpenMPR();
    }
}

// ---- Drawing

void TPanelImage::Resize(int32_t Width, int32_t Height) {
    // Resizing invalidates the resampled view; without an image the bitmap is just cleared to
    // black.
    Mappa.SetDims(Width, Height);
    if (FDati)
        FDati->LowerStato(StatoGeometry);
    else
        Mappa.Fill(0);
    UpdateDisplay();
}

void TPanelImage::Draw(TDisplay& display) {
    if (!FDati) {
        TCorePanel::Draw(display);
        return;
    }
    TDatiImage& d = *FDati;
    // Nothing is redrawn when the image is current.
    const int32_t s = d.Stato.load();
    if (s == StatoCurrent) return;
    if (s == StatoFailed) {
        // A failed image shows its message once and is then marked current, so it is not redrawn
        // until something lowers its state.
        ShowUnreadable(display, d, FFailure, FNotOpened);
        d.Stato = StatoCurrent;
        return;
    }
    try {
        Render(display, d);
    } catch (const ETooManyOpenFiles& e) {
        // Not the file's fault: said as such, never logged as unreadable;
        // showing the image again (or any setter) reads it again.
        FMatricesOf = nullptr;
        Mappa.Fill(0);
        FFailure = e.what();
        FNotOpened = true;
        d.Stato = StatoFailed;
        ShowUnreadable(display, d, FFailure, true);
    } catch (const std::exception& e) {
        // The matrices hold nothing of this image now: whatever setter runs
        // next, drawing starts again from reading the frame.
        FMatricesOf = nullptr;
        Mappa.Fill(0);
        FFailure = e.what();
        FNotOpened = false;
        d.Stato = StatoFailed;
        d.Refused(FFailure);
        ShowUnreadable(display, d, FFailure, false);
    }
}

void TPanelImage::ShowUnreadable(TDisplay& D, const TDatiImage& d, const std::string& why, bool notOpened) {
    FPictureShown = false;
    D.Clear(0);
    // Panels of 99 pixels or less on either side stay plain black, with no text.
    if (D.Height() <= 99 || D.Width() <= 99) return;
    // Black alone would look like an empty image: say that it cannot be read,
    // which file (as the medium names it) and why.
    const std::string name = d.Name();
    std::string_view reason = why;
    // The reason loses a leading "<name>: ", e.g. "a.dcm: bad header" becomes "bad header", since
    // the name is already in the first line.
    if (!name.empty() && reason.starts_with(name + ": ")) reason.remove_prefix(name.size() + 2);
    SetTextFont(D, std::clamp(D.Height() / 40, 9, 16), korPanel().Colors.OverlayColor);
    D.SetTextAlign(TA_CENTER | TA_TOP);
    // Each text wrapped to the panel (a 3 x 3 layout is narrow), the whole
    // under the middle, raised when it would run off the bottom.
    const int32_t width = D.Width() - 2 * UnreadableTextMargin;
    std::vector<std::string> lines =
        WrapText(D.Font(), std::string(notOpened ? msg::ImageNotOpened : msg::UnreadableImage) + (name.empty() ? "" : ": " + name), width);
    if (!reason.empty()) std::ranges::move(WrapText(D.Font(), reason, width), std::back_inserter(lines));
    const int32_t step = LineHeight(D.Font()) + 2;
    // Example: height 400, 18-pixel steps, 3 lines: min(200, 344) = 200, so the text starts at the
    // middle; taller text is raised, but never above 2.
    const int32_t top = std::max(std::min(D.Height() / 2, D.Height() - 2 - step * static_cast<int32_t>(lines.size())), 2);
    for (size_t i = 0; i < lines.size(); ++i) D.Text(D.Width() / 2, top + step * static_cast<int32_t>(i), lines[i]);
}

void TPanelImage::ShowLoading(TDisplay& D) {
    FPictureShown = false;
    D.Clear(0);
    if (D.Height() <= 99 || D.Width() <= 99) return;
    SetTextFont(D, std::clamp(D.Height() / 40, 9, 16), korPanel().Colors.OverlayColor);
    D.SetTextAlign(TA_CENTER | TA_TOP);
    D.Text(D.Width() / 2, D.Height() / 2, msg::LoadingImage);
}

void TPanelImage::Render(TDisplay& display, TDatiImage& d) {
    // A negative state means the image has not been linked yet.
    if (d.Stato.load() < 0) {
        // A loader reads it, or is about to: never waited for here (the file
        // may be huge, and closing the window would wait as well).
        TListImage* l = d.ListImage();
        // The loader posts this message back to redraw exactly this panel once the image is read.
        const TPendingPost refresh{TMessageTarget::Browser, MsgRefreshPanel, MonitorIndex(), PanelIndex()};
        // When the list can load the image in the background, the panel shows the loading text and
        // returns.
        if (l && l->LinkInBackground(l->GetIndexDatiImage(&d), refresh)) {
            ShowLoading(display);
            return;
        }
        d.Link();
        // A remote image (or a copy of one) waits for a loader; one not
        // opened for lack of descriptors says so below.
        if (!d.IsLink() && !d.NotOpened()) {
            ShowLoading(display);
            return;
        }
    }
    {
        // A file that could not be opened or read links with no stream.
        std::lock_guard lock(d.LockStream());
        if (!d.IsLink() || !d.HasFile()) {
            ShowUnreadable(display, d, d.UnreadableReason(), d.NotOpened());
            d.FailureShown();
            return;
        }
    }
    // A display of another size resamples the view before windowing.
    if (Mappa.Width() != display.Width() || Mappa.Height() != display.Height()) {
        Mappa.SetDims(display.Width(), display.Height());
        d.LowerStato(StatoGeometry);
    }
    // Each stage runs when the state is at or below it, so a lower state reruns every later stage
    // as well.
    int32_t s = d.Stato.load();
    // Matrices that hold another image (or an image whose drawing failed)
    // are never windowed or composed again: everything is redone.
    if (FMatricesOf != &d) s = std::min<int32_t>(s, StatoReadFrame);
    const TRecImagePixel& ip = d.ImagePixel;
    if (d.Tipo == 1) {
        // Compressed pixel data is not decoded here, whatever its photometric
        // interpretation: say that first, or it reads as a broken file.
        if (const std::string compressed = CompressionOf(d); !compressed.empty()) throw EKorva(compressed);
        // Nothing converts the others: the panel shows black and says why,
        // never the picture of an image shown before.
        if (!IsMono1(ip) && !IsMono2(ip) && !IsRgb(ip))
            throw EKorva(msg::PhotometricPrefix + ip.photometricInterpretation + msg::PhotometricUnsupported);
        if (s <= StatoReadFrame) {
            ++FCounters.Read;
            FMatricesOf = nullptr;
            const int32_t frames = d.Frames();
            d.View.IdxFrame = std::clamp(d.View.IdxFrame, 0, std::max(frames - 1, 0));
            std::lock_guard lock(d.LockStream());
            // Open for this read only: no image keeps its file open.
            const std::shared_ptr<TStream> stream = d.OpenStream();
            // The stream is locked for the read and the overlay mask, and released when the block
            // ends.
            ReadFrameToMatrice2D(*stream, MD, ip, d.View.IdxFrame);
            FOverlays = !ip.overlays.empty();
            if (FOverlays) OverlayMask(*stream, ip, MDOv);
            // Set only after a complete read: an exception leaves FMatricesOf null, so the next
            // draw reads again.
            FMatricesOf = &d;
        }
        if (s <= StatoGeometry) Geometry(d);
        if (s <= StatoWindowLevel) WindowStage(d);
    } else {
        // Listed as an image, but its file names no image class (or none at
        // all): black alone would pass for an empty image.
        const std::string_view cls = numconv::TrimBlanks(d.Common.ClassUID);
        throw EKorva(std::string(msg::NoImageClass) +
                     (cls.empty() ? std::string(msg::NoImageClassMissing) : "\"" + std::string(cls) + "\""));
    }
    if (s <= StatoCompose) Compose(display, d);
    // Only an image of type 1 counts as a shown picture that gestures may hand on.
    FPictureShown = d.Tipo == 1;
    d.Stato = StatoCurrent;
}

void TPanelImage::Geometry(TDatiImage& d) {
    ++FCounters.Geometry;
    const TRecImagePixel& ip = d.ImagePixel;
    const int32_t W = Mappa.Width(), H = Mappa.Height();
    const TVector2f m = Magnification(d, W, H, korPanel().PixelSizeSchermoX, korPanel().PixelSizeSchermoY);
    // refI3 places pixels in the patient; refI uses the pixel size alone with a zero origin and
    // unit axes.
    d.refI3 = BuildRefGlobale(ip.cols, ip.rows, ip.Origine, ip.AsseX, ip.AsseY, ip.PixelSize);
    d.refI = BuildRefGlobale(ip.cols, ip.rows, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, ip.PixelSize);
    // refT maps the panel onto the image for resampling and hit tests; refG is the same view set
    // in the patient frame, used for reference lines, orientation and the ruler.
    d.refT = DeriveViewRef(RefGlobaleIdentity, d.View.FlipLR, m.x, m.y, d.View.Rotate, d.View.Pan.x, d.View.Pan.y);
    d.refG = DeriveViewRef(d.refI3, d.View.FlipLR, m.x, m.y, d.View.Rotate, d.View.Pan.x, d.View.Pan.y);
    if (IsRgb(ip)) {
        // The three colour planes lie side by side per row, hence three times the width.
        MZ.SetDims(MD.CodeType(), 3 * W, H);
        TrasformaMatriceWhitPlanes(MD, RefGlobaleIdentity, MZ, 3, d.refT, MinPixelValue(ip));
    } else if (IsMono1(ip) || IsMono2(ip)) {
        // The border shows black once windowed and inverted.
        const bool dark = IsMono1(ip) || ip.RescaleSlope < 0;
        MZ.SetDims(MD.CodeType(), W, H);
        // Example: MONOCHROME2 with a positive slope, not inverted: dark is false and equals
        // ActiveInvert, so the border gets the minimum value and windows to black; MONOCHROME1 not
        // inverted gets the maximum, which the inversion in WindowStage turns to black.
        TrasformaMatrice(MD, RefGlobaleIdentity, MZ, d.refT, dark == d.View.ActiveInvert ? MinPixelValue(ip) : MaxPixelValue(ip));
    }
    if (FOverlays) {
        MZOv.SetDims(ct::UINT8, W, H);
        // Overlay pixels are resampled into their own matrix with a zero border.
        TrasformaMatriceRep(MDOv, RefGlobaleIdentity, MZOv, d.refT, 0);
    }
}

void TPanelImage::WindowStage(TDatiImage& d) {
    ++FCounters.Window;
    const TRecImagePixel& ip = d.ImagePixel;
    {
        // No stored window: the one that spans this frame's own values, as
        // previews and printed thumbnails take it.
        std::lock_guard lock(d.LockStream());
        double width = 0, level = 0;
        // A one-shot request: the flag is cleared whether or not a window could be computed from
        // the pixels.
        if (d.View.WindowFromPixels && !IsRgb(ip) &&
            WindowOfPixels(MD, nullptr, ip.RescaleSlope, ip.RescaleIntercept, width, level) &&
            std::isfinite(width) && std::isfinite(level)) {
            // The width is at least 2, and the computed window is kept both as current (WW/WL) and
            // as WW2/WL2.
            d.View.WW = std::max(static_cast<float>(width), 2.0f);
            d.View.WL = static_cast<float>(level);
            d.View.WW2 = d.View.WW;
            d.View.WL2 = d.View.WL;
        }
        d.View.WindowFromPixels = false;
    }
    // Example: level 40, width 400 gives the range -160 to 240, which maps to 0 to 255 in the
    // bitmap.
    const double lo = double(d.View.WL) - double(d.View.WW) / 2, hi = double(d.View.WL) + double(d.View.WW) / 2;
    if (IsRgb(ip))
        Mappa.SetFromWindowLevelPlanes(MZ, 3, ip.RescaleSlope, ip.RescaleIntercept, lo, hi, 255);
    else
        Mappa.SetFromWindowLevel(MZ, ip.RescaleSlope, ip.RescaleIntercept, lo, hi, 0, 255, 255);
    // Inverted when exactly one of MONOCHROME1 and the user's invert holds; both together cancel
    // out.
    if (IsMono1(ip) != d.View.ActiveInvert) Mappa.InvertARGB();
    if (FOverlays) Mappa.CopyOverlayFrom(MZOv, 0xFFFFFF, 0, 0);
}

void TPanelImage::Compose(TDisplay& D, TDatiImage& d) {
    ++FCounters.Compose;
    // The bitmap is always drawn; panels of 99 pixels or less get nothing over it.
    D.DrawMappa(Mappa);
    if (D.Height() <= 99 || D.Width() <= 99) return;
    if (d.View.IsOverlay) {
        DrawCornerTexts(D, d);
        // The cine marker sits 30 pixels below the middle of the left edge; the link marker below
        // sits 48 pixels below it.
        if (d.Frames() > 1) D.DrawBitmap(5, D.Height() / 2 + 30, CineMarkerPicture());
    }
    if (d.View.IsOverlay) {
        DrawOrientation(D, d);
        DrawRuler(D, d);
    }
    // Every shape is drawn through refT, over the texts and markers.
    for (int32_t i = 0; i < d.GetCountObjGraf(); ++i) d.GetObjGraf(i)->Draw(D, d.refT);
    if (korPanel().SeriesMode) {
        DrawReferenceLines(D, d);
        if (LinkOn()) D.DrawBitmap(5, D.Height() / 2 + 48, LinkMarkerPicture());
    }
}

void TPanelImage::DrawReferenceLines(TDisplay& D, TDatiImage& d) {
    // Lines are drawn only against another panel's image, and only when that panel shows a series.
    TPanelFrame* last = korPanel().Host().LastPanel(korPanel());
    if (!last || last == &korPanel()) return;
    auto* serie = dynamic_cast<TPanelSerie*>(&last->CorePanel());
    if (!serie) return;
    const int32_t cur = serie->GetCurIdxImage();
    if (cur < 0 || cur >= serie->List().CountImage()) return;
    const TDatiImage& other = *serie->List().GetDatiImage(cur);
    const TRecImagePixel &ip = d.ImagePixel, &op = other.ImagePixel;
    // Without a position in the patient, or in another frame of reference,
    // the two planes cannot be related.
    if (!ip.IsRiferimento || !op.IsRiferimento || op.cols <= 0 || op.rows <= 0) return;
    const std::string& uid = d.FrameReference.FrameReferenceUID;
    if (uid.empty() || uid != other.FrameReference.FrameReferenceUID) return;
    const TRefGlobale here = ImageFrame(ip), there = ImageFrame(op);
    // Planes closer than about 37 degrees cut in no useful line.
    if (!(std::fabs(DotVector3f(here.AsseZ, there.AsseZ)) <= 0.8)) return;
    const TVector2i size{op.cols, op.rows};
    const std::array<TVector2i, 4> corners{{{0, 0}, {op.cols - 1, 0}, {op.cols - 1, op.rows - 1}, {0, op.rows - 1}}};
    std::array<TVector2i, 4> at;
    for (size_t i = 0; i < corners.size(); ++i) {
        // Each corner of the other image is placed in the patient, dropped onto this image's plane
        // and then mapped through refG to panel pixels.
        const TVector3f P = PixelToGlobale(PixelIndexToCentred(corners[i], size), there);
        const TVector3f Q = ProjectPointOnPlane(P, here.Origine, here.AsseZ);
        at[i] = CentredToPixelIndex(GlobaleToPixel(Q, d.refG), D.Dims());
    }
    D.Pen() = TPen{0xFFFFFF, 1, TPenStyle::psSolid};
    D.ApplyPen();
    D.SetNullBrush();
    // The four projected corners are joined into a closed outline.
    for (size_t i = 0; i < at.size(); ++i) {
        const TVector2i& a = at[i];
        const TVector2i& b = at[(i + 1) % at.size()];
        D.Dc().Line(a.x, a.y, b.x, b.y);
    }
}

void TPanelImage::DrawCornerTexts(TDisplay& D, TDatiImage& d) {
    const int32_t W = D.Width(), H = D.Height();
    // The lines that do not fit at the readable size are dropped.
    SetOverlayFont(D, std::min(H / 50, 14), korPanel().Colors.OverlayColor);
    const int32_t lh = std::max(LineHeight(D.Font()), 1);
    // A corner has half the height: top and bottom corners never overlap.
    const int32_t fit = std::max((H / 2 - 2) / lh, 0);
    // The values the label lines may substitute: width, level, frame number from 1, and frame
    // count.
    const std::array<std::string, 4> params{RoundedIntText(d.View.WW), RoundedIntText(d.View.WL),
                                            std::to_string(d.View.IdxFrame + 1), std::to_string(d.Frames())};
    const TOverlayLabel& ov = d.Overlay();
    // The texts stand on whatever grey the picture has there, white as
    // black: a rim of the opposite brightness keeps them readable.
    const uint32_t c = korPanel().Colors.OverlayColor;
    // Weighted brightness of the colour: a colour with full low and middle bytes scores 225 and
    // gets a black rim; a dark colour gets a white one.
    const uint32_t luma = (299 * (c & 0xFF) + 587 * ((c >> 8) & 0xFF) + 114 * ((c >> 16) & 0xFF)) / 1000;
    D.Dc().SetTextOutline(luma >= 128 ? 0x000000u : 0xFFFFFFu);
    for (int q = 0; q < TOverlayLabel::CornerCount; ++q) {
        // Corner 0 is top right, 1 top left, 2 bottom left, 3 bottom right.
        const bool right = q == 0 || q == 3, top = q == 0 || q == 1;
        D.SetTextAlign((right ? TA_RIGHT : TA_LEFT) | TA_TOP);
        const int32_t x = right ? W - 2 : 2;
        for (int i = 0; i < std::min(ov.GetCountLines(q), fit); ++i) {
            // Bottom corners stack upwards from the lower edge, so their first line is the lowest.
            const int32_t y = top ? 2 + i * lh : H - lh - 2 - i * lh;
            D.Text(x, y, ov.LineParam(q, i, params, d.View.IdxFrame));
        }
    }
    // The rim is removed so later text drawn on this display has none.
    D.Dc().SetTextOutline(std::nullopt);
}

void TPanelImage::DrawOrientation(TDisplay& D, TDatiImage& d) {
    if (!d.ImagePixel.IsRiferimento) return;
    // About 0.57: a patient axis names a display direction only when it is within 55 degrees of
    // it, so an oblique view gets up to three letters.
    const float limit = std::cos(55.0f * 3.14159265f / 180.0f);
    const std::array<std::array<const char*, 2>, 3> letters{{{"L", "R"}, {"P", "A"}, {"H", "F"}}};
    std::string top, bottom, left, right;
    struct TAxis {
        TVector3f v;
        std::string *pos, *neg;
    };
    // The display's rightward axis fills the right and left texts; its downward axis fills bottom
    // and top.
    const std::array<TAxis, 2> axes{{{d.refG.AsseX, &right, &left}, {d.refG.AsseY, &bottom, &top}}};
    for (int k = 0; k < 3; ++k)
        for (const TAxis& a : axes) {
            const float len = std::sqrt(a.v.x * a.v.x + a.v.y * a.v.y + a.v.z * a.v.z);
            // A zero or non-finite axis stops everything, and no letter is drawn.
            if (!(len > 0) || !std::isfinite(len)) return;
            const float c = (k == 0 ? a.v.x : k == 1 ? a.v.y : a.v.z) / len;
            // Letters are appended in patient-axis order, L/R, then P/A, then H/F; e.g. a display
            // x axis of (1, 0, 0) puts "L" at the right and "R" at the left.
            if (c > limit) {
                *a.pos += letters[k][0];
                *a.neg += letters[k][1];
            } else if (c < -limit) {
                *a.pos += letters[k][1];
                *a.neg += letters[k][0];
            }
        }
    const int32_t W = D.Width(), H = D.Height();
    SetOverlayFont(D, std::min(H / 40, 16), korPanel().Colors.OrientationColor);
    D.SetTextAlign(TA_CENTER | TA_TOP);
    D.Text(W / 2, 5, top);
    D.SetTextAlign(TA_CENTER | TA_BOTTOM);
    D.Text(W / 2, H - 5, bottom);
    D.SetTextAlign(TA_RIGHT | TA_TOP);
    D.Text(W - 15, H / 2, right);
    D.SetTextAlign(TA_LEFT | TA_TOP);
    D.Text(5, H / 2, left);
}

void TPanelImage::DrawRuler(TDisplay& D, TDatiImage& d) {
    if (!d.ImagePixel.IsPixelSize) return;
    const float py = d.refG.PixelSize.y;
    const int32_t W = D.Width(), H = D.Height();
    // The height the panel shows, in millimetres.
    const float h = static_cast<float>(H) * py;
    // Heights under 8 mm or from 8000 mm up get no ruler.
    if (!(py > 0) || !(h >= RulerSteps[0].below) || !(h < RulerSteps.back().below)) return;
    const TRulerStep* step = nullptr;
    for (const TRulerStep& r : RulerSteps)
        if (h < r.below) {
            step = &r;
            break;
        }
    if (!step || !step->label) return;
    const int32_t L = RoundSingle(step->length / py);
    // The bar stands at the right edge, centred vertically.
    const int32_t x = W - 2, y = (H - L) / 2;
    const uint32_t c = korPanel().Colors.OrientationColor;
    // Lines of one pixel: the vertical bar, then the ticks towards it.
    D.Dc().FillRect({x, y, x + 1, y + L + 1}, c);
    // Ticks of 10 pixels at both ends and the middle, then 5 pixels at the quarters.
    for (int32_t t : {y, y + L, y + L / 2}) D.Dc().FillRect({x - 10, t, x, t + 1}, c);
    for (int32_t t : {y + L / 4, y + (L / 4) * 3}) D.Dc().FillRect({x - 5, t, x, t + 1}, c);
    SetOverlayFont(D, std::min(H / 40, 16), c);
    D.SetTextAlign(TA_RIGHT | TA_TOP);
    D.Text(x, y + L + 2, step->label);
}

} // namespace korva

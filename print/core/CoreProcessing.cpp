/*
 * Draws one channel into a panel and runs the panel core that shows that channel. ImageOnCanvasMat
 * resamples the frame into the device grid through the channel's frames (matrix mode).
 * ImageOnCanvasWin maps the frame once and lets a painter turn, mirror and scale it
 * (device-transform mode). Both run the stages from trasf.Stato onward (reload, geometry, grey,
 * graphics) and leave it at STATO_CURRENT. TCoreProcessing owns the buffers and the TRecDatiTrasf,
 * links itself to its channel through SetCoreLink, and turns a press, moves and a release into one
 * operation: MouseDown picks it, MouseMove and MouseUp call Step, which applies the change and
 * redraws.
 */
#include "print/core/CoreProcessing.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include <QPainter>

#include "dicom/FileDicom.h"
#include "display/render/RenderFrame.h"
#include "imaging/core/codetype.h"
#include "imaging/core/resampling.h"
#include "imaging/core/resampling_planes.h"
#include "imaging/core/sistemacoordinate.h"
#include "print/core/GraphicObjs.h"
#include "platform/error.h"
#include "print/core/PrintCoreMessages.h"

namespace korva {

namespace {

constexpr uint32_t kHatchColor = 0x009999;
constexpr uint32_t kCropOutline = 0x00270F;
constexpr int32_t kHatchStep = 8;  // device pixels between hatch lines

// Diagonal cross hatch inside r (Right and Bottom excluded).
void HatchRect(TCanvas& c, const TRect& r) {
    // An empty or inverted rectangle draws nothing, which also keeps w - 1 and h - 1 from going
    // negative below.
    if (r.Right <= r.Left || r.Bottom <= r.Top) return;
    const int32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
    // Lines x + y = k and x - y = k, clipped to the rectangle.
    for (int32_t k = 0; k < w + h; k += kHatchStep) {
        // For x + y = k the segment starts at the right edge or the top row and ends at the bottom
        // row or the left edge; for example w = 10, h = 6, k = 12 gives (9, 3) to (7, 5), and the
        // call ends one step further along the diagonal.
        const int32_t x0 = std::min(k, w - 1), y0 = k - x0;
        const int32_t y1 = std::min(k, h - 1), x1 = k - y1;
        if (y0 < h && x1 < w) c.Line(r.Left + x0, r.Top + y0, r.Left + x1 - 1, r.Top + y1 + 1);
        // The other family is x - y = k - (h - 1), running from the left edge or top row down to
        // the bottom row or right edge; for example w = 10, h = 6, k = 3 gives (0, 2) to (3, 5).
        const int32_t a0 = std::max(0, k - h + 1), b0 = a0 + h - 1 - k;
        const int32_t a1 = std::min(w - 1, k), b1 = a1 + h - 1 - k;
        if (b0 >= 0 && b1 < h) c.Line(r.Left + a0, r.Top + b0, r.Left + a1 + 1, r.Top + b1 + 1);
    }
}

// Matrix mode takes the pixels' far edges one further (Rect1_MD_to_DC).
void DrawCrop(TChannelTrasform& ch, TCanvas& c, const TRecDatiTrasf& trasf, bool matrixMode) {
    // Both modes share this drawing, so the rectangle conversion is the only part that differs.
    const auto toDC = [&](const TRectIncl& r) {
        return matrixMode ? ch.Rect1_MD_to_DC(r, trasf) : ch.Rect_MD_to_DC(r, trasf);
    };
    const TRectIncl& t = ch.RectTaglio();
    const int32_t cols = ch.ImageInfo.cols, rows = ch.ImageInfo.rows;
    // The bands above, left of, right of and below the crop span the whole image, so the corner
    // regions are hatched twice; a crop that touches an image edge gives a band whose bottom or
    // right lies before its top or left, for example Top = 0 gives Bottom = -1.
    const std::array<TRectIncl, 4> bands{{{0, 0, cols - 1, t.Top - 1},
                                          {0, 0, t.Left - 1, rows - 1},
                                          {t.Right + 1, 0, cols - 1, rows - 1},
                                          {0, t.Bottom + 1, cols - 1, rows - 1}}};
    c.SelectPen({kHatchColor, 1, TPenStyle::psSolid});
    for (const TRectIncl& b : bands)
        if (b.Right >= b.Left && b.Bottom >= b.Top) HatchRect(c, toDC(b));
    c.SelectPen({kCropOutline, 1, TPenStyle::psSolid});
    // A clear brush makes Rectangle draw only the outline and leave the image inside visible.
    c.SelectBrush({0, TBrushStyle::bsClear});
    const TRect r = toDC(t);
    c.Rectangle(r.Left, r.Top, r.Right, r.Bottom);
}

// Vertical lines through the centre and every step to both sides, then the
// horizontal ones. A pitch that is no positive finite number draws nothing.
void DrawGrid(TChannelTrasform& ch, TCanvas& c, const TRecDatiTrasf& trasf) {
    const TVector2f scale = ch.PixelScale();
    const float cols = ch.ImageInfo.cols, rows = ch.ImageInfo.rows;
    // The pitch in image pixels is the cell in mm divided by the pixel size; for example 40 mm at
    // 0.2 mm per pixel gives 200 pixels.
    const float stepX = ch.GrigliammCell() / scale.x, stepY = ch.GrigliammCell() / scale.y;
    if (!(std::isfinite(stepX) && stepX > 0 && std::isfinite(stepY) && stepY > 0)) return;
    c.SelectPen({ch.GrigliaColor(), 1, TPenStyle::psSolid});
    auto line = [&](TVector2f a, TVector2f b) {
        const TPoint p = ch.Coord_MD_to_DC(a, trasf), q = ch.Coord_MD_to_DC(b, trasf);
        c.Line(p.X, p.Y, q.X, q.Y);
    };
    // The central line is drawn first, and the loop below adds pairs mirrored about it.
    line({cols / 2, rows}, {cols / 2, 0});
    // MaxGridLines caps the pairs on each side; the loop also stops once a line would fall left of
    // the image.
    for (int32_t k = 1; k <= MaxGridLines; ++k) {
        const float x = cols / 2 - k * stepX;
        if (x < 0) break;
        line({x, rows}, {x, 0});
        // cols - x equals cols / 2 + k * stepX; for example cols = 1000 and a pitch of 200 gives
        // 300 and 700, then 100 and 900, and stops at k = 3 because x would be -100.
        line({cols - x, rows}, {cols - x, 0});
    }
    line({0, rows / 2}, {cols, rows / 2});
    for (int32_t k = 1; k <= MaxGridLines; ++k) {
        const float y = rows / 2 - k * stepY;
        if (y < 0) break;
        line({0, y}, {cols, y});
        line({0, rows - y}, {cols, rows - y});
    }
}

// Zero dimensions mark "no data", which the stages test with IsEmpty.
void EmptyMatrix(TMatrice2D& m) { m.SetDims(0, 0); }

// The device pixels the image can reach (its corners' box, one pixel wider
// for the bilinear edge), clipped to W x H; empty when it falls outside.
TRect VisibleRect(TChannelTrasform& ch, const TRecDatiTrasf& trasf, int32_t W, int32_t H) {
    const float cols = ch.ImageInfo.cols, rows = ch.ImageInfo.rows;
    int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    // The corners are taken in float top-left coordinates, so (cols, rows) is the far edge of the
    // last pixel.
    for (const TVector2f c : {TVector2f{0, 0}, TVector2f{cols, 0}, TVector2f{0, rows}, TVector2f{cols, rows}}) {
        const TPoint p = ch.Coord_MD_to_DC(c, trasf);
        l = std::min(l, p.X);
        t = std::min(t, p.Y);
        r = std::max(r, p.X);
        b = std::max(b, p.Y);
    }
    // A corner at the extreme of the int range gives the whole area instead, and this also keeps l
    // - 1 and t - 1 from overflowing.
    if (l == INT32_MIN || t == INT32_MIN || r == INT32_MAX || b == INT32_MAX) return {0, 0, W, H};
    // For example, corners reaching device x from 100 to 499 with W = 400 give Left = 99 and Right
    // = min(501, 400) = 400.
    return {std::clamp(l - 1, 0, W), std::clamp(t - 1, 0, H), std::clamp(r + 2, 0, W), std::clamp(b + 2, 0, H)};
}

// The frame of the sub-grid R of a W x H device grid placed by ref: the same
// axes and pixel size, its centre moved to R's centre.
TRefGlobale SubRef(const TRefGlobale& ref, int32_t W, int32_t H, const TRect& R) {
    TRefGlobale sub = ref;
    // The offset of R's centre from the grid's centre, in device pixels; for example W = 400 and R
    // from 100 to 300 gives cx = 0, so the sub-grid keeps ref's Origine.
    const float cx = static_cast<float>(R.Left) + static_cast<float>(R.Right - R.Left) / 2 - static_cast<float>(W) / 2;
    const float cy = static_cast<float>(R.Top) + static_cast<float>(R.Bottom - R.Top) / 2 - static_cast<float>(H) / 2;
    sub.Origine = PixelToGlobale({cx, cy}, ref);
    return sub;
}

// Every element of out outside vis (in elements) = v.
void FillOutside(TMatrice2D& out, const TRect& vis, double v0) {
    const int32_t W = out.SizeX(), H = out.SizeY();
    // Only integer and real element types are filled; any other code type leaves out unchanged.
    DispatchCodeType(out.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (IntegerElem<T> || RealElem<T>) {
            T v{};
            // The surround value is rounded and clamped to the element type; for example -5.6 into
            // an unsigned 8-bit matrix becomes 0 and 300.4 becomes 255.
            if constexpr (IntegerElem<T>)
                v = static_cast<T>(std::clamp<double>(std::nearbyint(v0), static_cast<double>(std::numeric_limits<T>::lowest()),
                                                      static_cast<double>(std::numeric_limits<T>::max())));
            else
                v = static_cast<T>(v0);
            T* d = out.Data<T>();
            for (int32_t y = 0; y < H; ++y) {
                T* row = d + static_cast<ptrdiff_t>(y) * W;
                // vis is half-open: rows outside [Top, Bottom) are filled whole, and the others
                // only left of Left and from Right on.
                if (y < vis.Top || y >= vis.Bottom) {
                    std::fill(row, row + W, v);
                } else {
                    std::fill(row, row + vis.Left, v);
                    std::fill(row + vis.Right, row + W, v);
                }
            }
        }
    });
}

// src resampled into the device grid of out (W x H, placed by refT): only the
// part the image reaches is resampled, the rest takes outVal. inside, when
// given (bilinear only), becomes UINT8 W x H: 1 where the image lies.
void ResampleVisible(const TMatrice2D& src, TMatrice2D& out, TMatrice2D& tmp, const TRefGlobale& refT, const TRect& vis,
                     double outVal, bool nearest, TMatrice2D* inside = nullptr) {
    const int32_t W = out.SizeX(), H = out.SizeY();
    // When the visible part is the whole grid, the resampling writes out directly with no
    // temporary block or copy.
    if (vis.Left == 0 && vis.Top == 0 && vis.Right == W && vis.Bottom == H) {
        if (nearest)
            TrasformaMatriceRep(src, RefGlobaleIdentity, out, refT, outVal);
        else
            TrasformaMatrice(src, RefGlobaleIdentity, out, refT, outVal, inside);
        return;
    }
    const int32_t w = vis.Right - vis.Left, h = vis.Bottom - vis.Top;
    // The mask starts at 0 everywhere, so the parts that are never resampled count as outside the
    // image.
    if (inside) {
        inside->SetDims(ct::UINT8, W, H);
        inside->Fill(int64_t{0});
    }
    // The image misses the area: everything is surround and the mask stays 0.
    if (w <= 0 || h <= 0) {
        out.Fill(outVal);
        return;
    }
    FillOutside(out, vis, outVal);
    // tmp covers only the visible block, so resampling costs grow with the visible part and not
    // with the panel.
    tmp.SetDims(out.CodeType(), w, h);
    // The sub-frame places tmp exactly over vis within the device grid, so its pixels match out's
    // pixels one to one.
    const TRefGlobale sub = SubRef(refT, W, H, vis);
    TMatrice2D subInside;
    if (nearest)
        TrasformaMatriceRep(src, RefGlobaleIdentity, tmp, sub, outVal);
    else
        TrasformaMatrice(src, RefGlobaleIdentity, tmp, sub, outVal, inside ? &subInside : nullptr);
    // Rows are copied as element size times w bytes; the mask has one byte per element because it
    // is UINT8.
    const size_t es = static_cast<size_t>(CodeTypeSizes[out.CodeType()]);
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(static_cast<uint8_t*>(out.GetPtrXY(vis.Left, vis.Top + y)), tmp.GetPtrXY(0, y), es * static_cast<size_t>(w));
        if (inside)
            std::memcpy(inside->GetPtrXY(vis.Left, vis.Top + y), subInside.GetPtrXY(0, y), static_cast<size_t>(w));
    }
}

// For example, 5 mm at 4 pixels per mm gives 20.
int32_t ToPixels(float mm, float pixPerMM) { return RoundSingle(mm * pixPerMM); }

// Stage 0 of both modes: the frame and its overlay mask through the channel's
// loader (without one the core's frame stays); nothing is read for images
// that are not drawn.
void LoadStage(TChannelTrasform& ch, TRenderBuffers& b, bool drawn, bool subtractReference) {
    // The counters record how often each stage runs.
    ++b.Counters.Reload;
    // An image kind that is not drawn empties both matrices, so the later stages see no data.
    if (!drawn) {
        EmptyMatrix(b.MD);
        EmptyMatrix(b.MDOv);
    } else if (ch.OnLoadMatrici) {
        ch.OnLoadMatrici(b.MD, b.MDOv, ch.Frame());
        // Only the matrix mode asks for subtraction; it needs operation 1, a reference and a
        // loaded frame, and the weight is a percentage, so 100 gives a factor of 1.
        if (subtractReference && ch.OperRef() == 1 && ch.MD_Ref() && !b.MD.IsEmpty())
            DiffShift(b.MD, *ch.MD_Ref(), static_cast<float>(ch.WeightRef()) / 100, ch.ShiftRef(),
                      static_cast<uint8_t>(ch.ImageInfo.bitsStored));
    }
}

// A channel without a stored window takes, once, the one that spans the
// frame's own values (MD, before resampling adds a surround), as previews and
// the viewer's panels do: a default window from the bits alone can leave the
// picture black or white.
void TakeWindowOfPixels(TChannelTrasform& ch, const TMatrice2D& MD) {
    if (!ch.WindowFromPixels() || MD.IsEmpty()) return;
    double width = 0, level = 0;
    // A failed or non-finite result leaves the stored window and the flag as they are, so a later
    // drawing tries again.
    if (!WindowOfPixels(MD, nullptr, ch.ImageInfo.RescaleSlope, ch.ImageInfo.RescaleIntercept, width, level) ||
        !std::isfinite(width) || !std::isfinite(level))
        return;
    ch.SetWW(static_cast<float>(width));
    ch.SetWL(static_cast<float>(level));
}

// The map of M (stored values; colour: three samples a pixel) by the
// channel's window and level or custom table, inverted when the image asks
// for it, with the overlay mask Ov in white. An image that is not drawn gives
// the error colour and an empty M black, both W x H.
// A colour map may instead go into the rows of direct (stride words apart).
void PaintMap(TChannelTrasform& ch, TRenderBuffers& b, const TMatrice2D& M, bool empty, const TMatrice2D& Ov,
              int32_t W, int32_t H, uint32_t* direct = nullptr, int64_t stride = 0) {
    const TRecImagePixel& ip = ch.ImageInfo;
    // Only monochrome images take the window or the custom table; any other kind goes through the
    // colour branches.
    const bool mono1 = IsMonochrome1(ip), mono = mono1 || IsMonochrome2(ip);
    // MONOCHROME1 already shows inverted and the user's inversion toggles it, so MONOCHROME1 with
    // inversion on shows uninverted.
    const bool inverted = mono1 != ch.IsInvert();
    // The window is taken from b.MD, the unresampled frame, even when M is the resampled grid.
    if (mono && b.Drawn && !empty) TakeWindowOfPixels(ch, b.MD);
    // A width of 0 (or a stored one below a unit) windows as one unit.
    const double ww = std::max<double>(ch.WW(), 1), wl = ch.WL();
    // This test comes before the empty test, so an undrawable image shows the error colour even
    // without a frame.
    if (!b.Drawn) {
        b.Mappa.SetDims(W, H);
        b.Mappa.Fill(RenderErrorColor);
        return;
    }
    if (empty) {
        b.Mappa.SetDims(W, H);
        b.Mappa.Fill(0);
    } else if (ch.TypeLUT() == TTypeLUT::lut_custom && mono) {
        // The custom table is indexed from MinLUT, and the inversion is applied inside the call.
        b.Mappa.SetFromLUT(M, ch.MinLUT(), ch.LUT(), inverted);
    } else if (mono) {
        b.Mappa.SetFromWindowLevel(M, ip.RescaleSlope, ip.RescaleIntercept, wl - ww / 2, wl + ww / 2, 0, 255, 255);
        if (inverted) b.Mappa.InvertARGB();
    } else if (direct) {
        b.Mappa.WindowLevelPlanesInto(M, 3, 1.0, 0.0, wl - ww / 2, wl + ww / 2, 255, direct, stride);
    } else {
        b.Mappa.SetFromWindowLevelPlanes(M, 3, 1.0, 0.0, wl - ww / 2, wl + ww / 2, 255);
        if (inverted) b.Mappa.InvertARGB();
    }
    // The overlay is copied after the mapping, so neither the window nor the inversion changes its
    // white.
    if (!Ov.IsEmpty()) b.Mappa.CopyOverlayFrom(Ov, 0xFFFFFF, 0, 0);
}

// Stage 3 of both modes: annotations, crop shading, grid (matrix mode only)
// and corner texts over what the canvas holds.
void DrawGraphics(TChannelTrasform& ch, TCanvas& canvas, const TRecDatiTrasf& trasf, float pixel_for_mm, int32_t W,
                  int32_t H, bool matrixMode) {
    // Without a scale, one device pixel stands for one mm.
    const float pxmm = pixel_for_mm > 0 ? pixel_for_mm : 1;
    TFont& mf = ch.FontMisure().Font;
    // The height is written into the channel's own font and stored negative like the default -13;
    // with ref_misure_to_mappa in matrix mode it follows the zoom, otherwise it is fixed in device
    // terms, for example 4 mm at 4 pixels per mm gives -16.
    mf.Height = -(matrixMode && ch.ref_misure_to_mappa
                      ? ch.Len_Plane_to_pixelsDC(static_cast<float>(ch.mmHeightMisure), trasf)
                      : ToPixels(static_cast<float>(ch.mmHeightMisure), pxmm));
    canvas.SelectFont(mf);
    // The font is selected before the annotations draw, so their texts take it; the crop, grid and
    // corner texts then draw over them in that order.
    for (int32_t i = 0; i < ch.CountGrafObjs(); ++i) ch.GrafObj(i)->Draw(canvas, trasf);
    if (ch.IsTaglio()) DrawCrop(ch, canvas, trasf, matrixMode);
    if (ch.IsGriglia() && matrixMode) DrawGrid(ch, canvas, trasf);
    if (ch.OverlayVisible()) {
        // A copy is used, so the overlay font's stored height stays as it was.
        TFont f = ch.FontOverlay().Font;
        f.Height = -ToPixels(static_cast<float>(ch.mmHeightOverlay), pxmm);
        ch.OverlayLabel().Draw(canvas, {W, H}, f, ch.FontOverlay().Color, pxmm);
    }
}

} // namespace

bool ImageOnCanvasMat(TChannelTrasform& ch, TCanvas& canvas, const TPoint& size, TRenderBuffers& b,
                      TRecDatiTrasf& trasf, float pixel_for_mm, bool IsFondoWhite) {
    const TRecImagePixel& ip = ch.ImageInfo;
    // A size of zero or less becomes 1, so no grid or buffer is ever created empty.
    const int32_t W = std::max(size.X, 1), H = std::max(size.Y, 1);
    const bool mono1 = IsMonochrome1(ip), mono = mono1 || IsMonochrome2(ip), rgb = IsColourImage(ip);
    // The stage tests fall through: a pass that starts at STATO_RELOAD runs every stage, and one
    // at STATO_GRAPHICS only redraws the picture and the graphics.
    if (trasf.Stato <= STATO_RELOAD) LoadStage(ch, b, mono || rgb, true);
    if (trasf.Stato <= STATO_GEOMETRY) {
        ++b.Counters.Geometry;
        trasf.tipo = TIPO_MATRIX;
        // pixels per mm becomes mm per pixel; 0 stays 0 and CalcTrasform then takes 1.
        ch.CalcTrasform({W, H}, pixel_for_mm > 0 ? 1 / pixel_for_mm : 0, trasf);
        b.Drawn = mono || rgb;
        if (mono && !b.MD.IsEmpty()) {
            // The surround takes the stored value that shows black (white on
            // a white page) before the user's inversion, which inverts it too.
            const bool minShowsBlack = (ip.RescaleSlope >= 0) != mono1;
            // For example, MONOCHROME1 with slope 1 on a black page gives wantMin = false, so the
            // surround is the highest value, which MONOCHROME1 shows black.
            const bool wantMin = minShowsBlack != IsFondoWhite;
            b.MZ.SetDims(b.MD.CodeType(), W, H);
            // b.MZIn records where the image lies, so the grey stage can repaint the surround
            // after the window.
            ResampleVisible(b.MD, b.MZ, b.Tmp, trasf.refT, VisibleRect(ch, trasf, W, H),
                            wantMin ? MinPixelValue(ip) : MaxPixelValue(ip), false, &b.MZIn);
        } else if (mono) {
            EmptyMatrix(b.MZ);
        } else if (rgb && !b.MD.IsEmpty()) {
            // Interleaved samples resampled as the viewer does, straight into
            // the device grid (no intermediate block to fill and copy: the
            // loops write the surround where the image does not reach).
            const double surround = IsFondoWhite ? 255 : 0;
            // Three interleaved samples per pixel make the grid 3 * W elements wide.
            b.MZ.SetDims(b.MD.CodeType(), 3 * W, H);
            TrasformaMatriceWhitPlanes(b.MD, RefGlobaleIdentity, b.MZ, 3, trasf.refT, surround);
        }
        if (!b.MDOv.IsEmpty()) {
            b.MZOv.SetDims(ct::UINT8, W, H);
            // The overlay is resampled with nearest samples and a surround of 0, so its stored
            // values are never blended.
            ResampleVisible(b.MDOv, b.MZOv, b.Tmp, trasf.refT, VisibleRect(ch, trasf, W, H), 0, true);
        } else {
            EmptyMatrix(b.MZOv);
        }
    }
    // A colour page cell: the window writes the cell's own pixels (a page
    // of memory less to fill and copy on a film's first rendering).
    uint32_t* direct = nullptr;
    int64_t stride = 0;
    // The direct path needs KeepMap off, because it leaves b.Mappa without the picture. It also
    // needs the grey stage to run, a drawn colour frame, no overlay (the overlay is painted onto
    // the map) and no inversion, and MZ must be sized for this grid.
    if (!b.KeepMap && trasf.Stato <= STATO_GREY && rgb && b.Drawn && !b.MD.IsEmpty() && b.MZOv.IsEmpty() &&
        !ch.IsInvert() && b.MZ.SizeX() == 3 * W && b.MZ.SizeY() == H)
        if (auto* raster = dynamic_cast<TQtCanvas*>(&canvas);
            raster && raster->Image().format() == QImage::Format_RGB32 && raster->Image().width() == W &&
            raster->Image().height() == H) {
            direct = reinterpret_cast<uint32_t*>(raster->Image().bits());
            stride = raster->Image().bytesPerLine() / 4;
        }
    if (trasf.Stato <= STATO_GREY) {
        ++b.Counters.Grey;
        // Emptiness is judged on the resampled grid for monochrome and on the frame for colour,
        // because a monochrome MZ is emptied when there is no frame.
        PaintMap(ch, b, b.MZ, mono ? b.MZ.IsEmpty() : b.MD.IsEmpty(), b.MZOv, W, H, direct, stride);
        // Outside the image the surround is black (white on a white page,
        // the other one when the user inverts), whatever the window makes of
        // the value resampled there.
        if (mono && b.Drawn && !b.MZ.IsEmpty())
            FillOutsideImage(b.Mappa, b.MZIn, IsFondoWhite != ch.IsInvert() ? 0xFFFFFF : 0);
    }
    if (trasf.Stato <= STATO_GRAPHICS) {
        ++b.Counters.Graphics;
        trasf.pixels_for_mm = pixel_for_mm;
        // With the direct path the canvas already holds the picture, so the copy is skipped.
        if (!direct) b.Mappa.CopyToDc(canvas, 0, 0);
        DrawGraphics(ch, canvas, trasf, pixel_for_mm, W, H, true);
    }
    trasf.Stato = STATO_CURRENT;
    // The result says whether the image kind could be drawn, not whether a frame was present.
    return b.Drawn;
}

bool ImageOnCanvasWin(TChannelTrasform& ch, TCanvas& canvas, const TPoint& size, TRenderBuffers& b,
                      TRecDatiTrasf& trasf, float pixel_for_mm, bool IsFondoWhite) {
    const TRecImagePixel& ip = ch.ImageInfo;
    const int32_t W = std::max(size.X, 1), H = std::max(size.Y, 1);
    const bool mono = IsMonochrome1(ip) || IsMonochrome2(ip), rgb = IsColourImage(ip);
    // This mode never subtracts a reference.
    if (trasf.Stato <= STATO_RELOAD) LoadStage(ch, b, mono || rgb, false);
    if (trasf.Stato <= STATO_GEOMETRY) {
        // The map keeps the image's orientation: the turn and mirror belong
        // to the transform, so that turning redoes only the next stage.
        ++b.Counters.Geometry;
        b.Drawn = mono || rgb;
        // A drawable image without a frame gets an empty map, so the next stage paints only the
        // surround.
        if (b.Drawn && b.MD.IsEmpty())
            b.Mappa.SetDims(0, 0);
        else
            PaintMap(ch, b, b.MD, false, b.MDOv, W, H);
    }
    if (trasf.Stato <= STATO_GREY) {
        ++b.Counters.Grey;
        TQtCanvas& buf = b.BufferDC;
        // The buffer is resized only when the panel size changes, and a failed resize throws.
        if ((buf.Image().width() != W || buf.Image().height() != H) && !buf.Resize(W, H))
            throw EKorva(msg::PrintGlobalMemoryExhausted);
        // The mode is set before CalcTrasform so that it fills trasf.T rather than the frames.
        trasf.tipo = TIPO_DEVICE_TRANSFORM;
        ch.CalcTrasform({W, H}, pixel_for_mm > 0 ? 1 / pixel_for_mm : 0, trasf);
        if (!b.Drawn) {
            // The error map is already W x H, so it is copied unscaled.
            b.Mappa.CopyToDc(buf, 0, 0);
        } else {
            // The surround shows as in matrix mode: black, white on a white
            // page, and the other one when the user inverts the image.
            buf.FillRect({0, 0, W, H}, IsFondoWhite != ch.IsInvert() ? 0xFFFFFF : 0);
            // An empty map (no frame) leaves only the surround.
            if (b.Mappa.PixelCount() > 0) {
                QPainter p(&buf.Image());
                // Fast mode (a drag in progress) takes nearest samples.
                p.setRenderHint(QPainter::SmoothPixmapTransform, !ch.FastMode());
                // The map is drawn at its own origin and ImageToDevice carries the turn, the
                // mirror and T, so image position (0, 0) is the top-left corner of pixel 0.
                p.setTransform(ch.ImageToDevice(trasf));
                p.drawImage(QPointF(0, 0), b.Mappa.AsQImage());
            }
        }
    }
    if (trasf.Stato <= STATO_GRAPHICS) {
        ++b.Counters.Graphics;
        trasf.pixels_for_mm = pixel_for_mm;
        // Each graphics pass starts from the buffer, so an annotation change redoes only the copy
        // and not the painter's transform.
        canvas.BitBlt(0, 0, W, H, b.BufferDC, 0, 0);
        DrawGraphics(ch, canvas, trasf, pixel_for_mm, W, H, false);
    }
    trasf.Stato = STATO_CURRENT;
    return b.Drawn;
}

namespace {

// A drawing from stage 0 with buffers of its own: the core's frame serves a
// channel without a loader.
template <class Draw>
bool DrawOnce(TChannelTrasform& ch, Draw&& draw) {
    // The buffers are local, so this drawing leaves a panel core's buffers and stage untouched.
    TRenderBuffers b;
    // With KeepMap off, a colour image may be written straight into the canvas.
    b.KeepMap = false;
    TRecDatiTrasf trasf;
    trasf.Stato = STATO_RELOAD;
    // The core's frame is copied only when there is no loader; LoadStage calls the loader when
    // there is one and otherwise keeps what b.MD holds.
    if (!ch.OnLoadMatrici && ch.Core()) ch.Core()->MD().CloneTo(b.MD);
    return draw(b, trasf);
}

} // namespace

bool ImageOnCanvasMat(TChannelTrasform& ch, TCanvas& canvas, const TPoint& size, float pixel_for_mm,
                      bool IsFondoWhite) {
    return DrawOnce(ch, [&](TRenderBuffers& b, TRecDatiTrasf& trasf) {
        return ImageOnCanvasMat(ch, canvas, size, b, trasf, pixel_for_mm, IsFondoWhite);
    });
}

bool ImageOnCanvasWin(TChannelTrasform& ch, TCanvas& canvas, const TPoint& size, float pixel_for_mm,
                      bool IsFondoWhite) {
    return DrawOnce(ch, [&](TRenderBuffers& b, TRecDatiTrasf& trasf) {
        return ImageOnCanvasWin(ch, canvas, size, b, trasf, pixel_for_mm, IsFondoWhite);
    });
}

// ---- TCoreProcessing

TCoreProcessing::TCoreProcessing(TMonitorFrame& monitor) : TCoreMonitor(monitor) { Clear(); }

TCoreProcessing::~TCoreProcessing() {
    // Unlinking keeps the channel from pointing at a core that no longer exists.
    if (FChTrasf) FChTrasf->SetCoreLink(nullptr);
    FChTrasf = nullptr;
}

void TCoreProcessing::Clear() {
    // SetChTrasf(nullptr) also unlinks the current channel and lowers the stage.
    SetChTrasf(nullptr);
    ClearDati();
    OpLeft = OP_WINDOW;
    OpCenter = OP_NONE;
    OpRight = OP_NONE;
    FOperazione = OP_NONE;
    FTipoUpdate = TIPO_MATRIX;
    pixels_for_mm = 0;
}

void TCoreProcessing::ClearDati() {
    EmptyMatrix(FBuf.MD);
    EmptyMatrix(FBuf.MDOv);
}

void TCoreProcessing::SetTipoUpdate(uint8_t t) {
    if (t == FTipoUpdate) return;
    FTipoUpdate = t;
    // A change of mode lowers the stage to what a reset needs under the new kind.
    LowerStato(TChannelTrasform::DiagramModifyStato(MODIFY_RESET, t));
}

// Taking the minimum means a call never raises the stage, so work already required by another
// change is kept.
void TCoreProcessing::LowerStato(int32_t s) { FTrasf.Stato = std::min(FTrasf.Stato, s); }

void TCoreProcessing::RefreshMatrici() {
    // The frame is read again only while the stage still asks for a reload, and only when the
    // channel has a loader.
    if (FChTrasf && FChTrasf->OnLoadMatrici && FTrasf.Stato <= STATO_RELOAD)
        FChTrasf->OnLoadMatrici(FBuf.MD, FBuf.MDOv, FChTrasf->Frame());
}

void TCoreProcessing::ChannelDestroyed(TChannelTrasform* ch) {
    // A notice about another channel is ignored; for this one, the annotation id and the running
    // operation belong to it and are cleared.
    if (ch == FChTrasf) {
        FChTrasf = nullptr;
        FGObjId = 0;
        FOperazione = OP_NONE;
        LowerStato(STATO_RELOAD);
    }
}

void TCoreProcessing::SetChTrasf(TChannelTrasform* ch) {
    if (ch == FChTrasf) return;
    // The old channel is unlinked first so it no longer points here.
    if (FChTrasf) FChTrasf->SetCoreLink(nullptr);
    FChTrasf = ch;
    FGObjId = 0;
    if (ch) {
        // A channel that another core shows is taken from that core, so a channel never has two
        // cores.
        if (TChannelCore* old = ch->Core()) old->ChannelDestroyed(ch);
        ch->SetCoreLink(this);
    }
    LowerStato(STATO_RELOAD);
}

// The annotation is looked up by id on each call, so a deleted one gives nullptr.
TGrafObj* TCoreProcessing::GObj() const { return FChTrasf && FGObjId ? FChTrasf->FindGrafObjById(FGObjId) : nullptr; }

void TCoreProcessing::LoadFromFile(const std::filesystem::path& pathName, int32_t frame) {
    RequireRegularFile(pathName);
    TReadFileStream file(pathName);
    LoadFromStream(file, frame);
}

void TCoreProcessing::LoadFromStream(TStream& stream, int32_t frame) {
    // The operation settings are reset as in Clear, but the channel stays linked.
    ClearDati();
    OpLeft = OP_WINDOW;
    OpCenter = OpRight = OP_NONE;
    FOperazione = OP_NONE;
    FTipoUpdate = TIPO_MATRIX;
    pixels_for_mm = 0;
    // Without a channel nothing is read, yet the display is still refreshed.
    if (FChTrasf) {
        TFileDicom f;
        f.Read(stream, SYNTAX_UNDEF, 256);
        TRecImagePixel& ip = FChTrasf->ImageInfo;
        DatasetToRecImagePixel(ip, f.Dataset(), TImagePixelReading::Print);
        ReadFrameForDrawing(stream, FBuf.MD, ip, frame);
        // The overlay mask is read only when the dataset lists overlays; otherwise MDOv stays
        // empty from ClearDati.
        if (!ip.overlays.empty()) OverlayMask(stream, ip, FBuf.MDOv);
        // The stage is lowered through the channel, which passes it to this core.
        FChTrasf->SetStato(STATO_RELOAD);
    }
    UpdateDisplay();
}

void TCoreProcessing::Swap(TCoreProcessing& other) {
    // The frames and overlay masks are exchanged through a temporary copy.
    for (auto [a, b] : {std::pair{&FBuf.MD, &other.FBuf.MD}, std::pair{&FBuf.MDOv, &other.FBuf.MDOv}}) {
        TMatrice2D keep;
        a->CloneTo(keep);
        b->CloneTo(*a);
        keep.CloneTo(*b);
    }
    TChannelTrasform* a = FChTrasf;
    TChannelTrasform* b = other.FChTrasf;
    FChTrasf = b;
    other.FChTrasf = a;
    // The links are set directly, without SetChTrasf, so neither core tells the other that its
    // channel is gone.
    if (b) b->SetCoreLink(this);
    if (a) a->SetCoreLink(&other);
    // Annotation ids refer to the previous channel's list, so both are cleared.
    FGObjId = other.FGObjId = 0;
    LowerStato(STATO_RELOAD);
    other.LowerStato(STATO_RELOAD);
}

double TCoreProcessing::GetValuePixel(int32_t X, int32_t Y) {
    if (!FChTrasf || FBuf.MD.IsEmpty()) return 0;
    // The device point is mapped to an image pixel through the current transform; a point outside
    // the frame gives 0.
    const TPoint p = FChTrasf->Coord_DC_to_MD({X, Y}, FTrasf);
    if (p.X < 0 || p.Y < 0 || p.X >= FBuf.MD.SizeX() || p.Y >= FBuf.MD.SizeY()) return 0;
    // Elements are stored row by row; for example, with SizeX 512, pixel (3, 2) is element 1027.
    return FBuf.MD.GetValue(p.Y * FBuf.MD.SizeX() + p.X);
}

void TCoreProcessing::Draw(TCanvas& canvas, const TPoint& size) {
    if (!FChTrasf) {
        canvas.FillRect({0, 0, size.X, size.Y}, 0);
        return;
    }
    // The mode follows FTipoUpdate, and the panel is always drawn on a black page.
    if (FTipoUpdate == TIPO_DEVICE_TRANSFORM)
        ImageOnCanvasWin(*FChTrasf, canvas, size, FBuf, FTrasf, pixels_for_mm, false);
    else
        ImageOnCanvasMat(*FChTrasf, canvas, size, FBuf, FTrasf, pixels_for_mm, false);
}

// A selected channel reports state 1 and a red border in $00BBGGRR form.
void TCoreProcessing::GetState(int32_t& State) { State = FChTrasf && FChTrasf->Selected() ? 1 : 0; }

uint32_t TCoreProcessing::ColorBorder(int32_t) { return FChTrasf && FChTrasf->Selected() ? 0x0000FF : 0xFFFFFF; }

void TCoreProcessing::Resize(int32_t, int32_t) {
    // A resize redoes everything from the geometry stage on, through both the channel and the
    // core.
    if (FChTrasf) FChTrasf->SetStato(STATO_GEOMETRY);
    LowerStato(STATO_GEOMETRY);
    UpdateDisplay();
}

std::optional<double> TCoreProcessing::SendComand(int32_t cmd, std::optional<double> par1,
                                                  std::optional<double> par2) {
    // A missing parameter is passed as 0, and the command runs with no selection filter and no
    // excluded channel.
    if (FChTrasf) FChTrasf->SendComand(cmd, par1.value_or(0), par2.value_or(0), false, nullptr);
    return std::nullopt;
}

int32_t TCoreProcessing::HitTest(int32_t X, int32_t Y, uint64_t& objId, int32_t& idxPoint) const {
    const TPoint P{X, Y};
    objId = 0;
    idxPoint = -1;
    int32_t md = -1, dc = -1;
    bool inside = false;
    // The crop edges take priority over handles, handles over annotation bodies, and the inside of
    // the crop comes last.
    if (FChTrasf->IsTaglio()) {
        inside = FChTrasf->FindLine(P, md, dc, FTrasf);
        // md (0 to 3 in FindLine's order left, top, right, bottom) selects OP_CROP_LEFT or one of
        // the three operations after it.
        if (md >= 0) return OP_CROP_LEFT + md;
    }
    if (TGrafObj* o = FChTrasf->MouseOnPointObj(P, FTrasf, idxPoint)) {
        objId = o->Id();
        return OP_MOVE_HANDLE;
    }
    if (TGrafObj* o = FChTrasf->FindObjOnPoint(P, FTrasf)) {
        objId = o->Id();
        return OP_MOVE_OBJ;
    }
    return inside ? OP_MOVE_CROP : OP_NONE;
}

void TCoreProcessing::MouseDown(TMonitorButton Button, TMonitorShift Shift, int32_t X, int32_t Y) {
    // A right click while an angle is being created makes the next moves drag its third point; the
    // operation then continues.
    if (Button == TMonitorButton::Right && FOperazione == OP_CREATE && dynamic_cast<TGOAngolo*>(GObj()))
        FIdxPoint = 2;
    if (FOperazione != OP_NONE || !FChTrasf) return;
    TChannelTrasform& ch = *FChTrasf;
    // Each button has its own configured operation; the left and right buttons are named, and any
    // other button takes the centre one.
    int32_t op = Button == TMonitorButton::Left ? OpLeft : Button == TMonitorButton::Right ? OpRight : OpCenter;
    uint64_t hitId = 0;
    int32_t hitIdx = -1;
    // OP_AUTO is resolved first by the callback, then by the hit test, and otherwise becomes no
    // operation.
    if (op == OP_AUTO && OnRequestOp) op = OnRequestOp(Button, Shift);
    if (op == OP_AUTO) op = HitTest(X, Y, hitId, hitIdx);
    if (op == OP_AUTO) op = OP_NONE;
    FOperazione = op;
    // A press that starts nothing clears the annotation selection.
    if (op == OP_NONE) {
        ch.UnselectAllGrafObj();
        ch.SetStatoModifyObjs();
        UpdateDisplay();
    } else if (op == OP_CREATE) {
        // Without a factory, or when it returns nothing, no operation starts.
        std::unique_ptr<TGrafObj> obj = OnCreateGrObj ? OnCreateGrObj() : nullptr;
        if (!obj) {
            FOperazione = OP_NONE;
        } else {
            ch.UnselectAllGrafObj();
            TGrafObj* o = obj.get();
            ch.AddGrafObj(std::move(obj));
            o->SetState(TStateObj::soSelected);
            o->SetFastCalcola(true);
            o->SetPos(ch.Coord_DC_to_MDFloat({X, Y}, FTrasf));
            FGObjId = o->Id();
            // For lines, rectangles and ellipses the press places the first point and the drag
            // moves handle 1; an angle starts at handle 1, which Step moves together with handle
            // 2, and any other shape starts at 0.
            if (dynamic_cast<TGOLine*>(o) || dynamic_cast<TGORectangle*>(o) || dynamic_cast<TGOEllisse*>(o)) {
                FOperazione = OP_MOVE_HANDLE;
                FIdxPoint = 1;
            } else {
                FIdxPoint = dynamic_cast<TGOAngolo*>(o) ? 1 : 0;
            }
            ch.SetStatoModifyObjs();
        }
    } else if (op == OP_MOVE_OBJ || op == OP_MOVE_HANDLE) {
        ch.UnselectAllGrafObj();
        // The id is taken only from a hit test; when the operation was configured directly, the
        // previous annotation stays the target.
        if (hitId) {
            FGObjId = hitId;
            FIdxPoint = hitIdx;
        }
        if (TGrafObj* o = GObj()) {
            o->SetState(TStateObj::soSelected);
            o->SetFastCalcola(true);
        }
        ch.SetStatoModifyObjs();
    } else if (op == OP_USER) {
        if (OnUserOp) OnUserOp(ch, 0, {X, Y}, {X, Y}, {X, Y});
    }
    if (FOperazione != OP_NONE && FChTrasf) {
        // Fast mode only picks cheaper scaling; the picture's stage stays.
        const int32_t keep = FTrasf.Stato;
        FChTrasf->SetFastMode(true);
        FTrasf.Stato = keep;
        UpdateDisplay();
    }
    if (OnBeforeOpEvent && FChTrasf) OnBeforeOpEvent(*FChTrasf, FOperazione, {X, Y});
    // The start point is kept for the final report and the last point for the step deltas.
    X_Init = X_Old = X;
    Y_Init = Y_Old = Y;
    FCountMove = 0;
}

void TCoreProcessing::Step(int32_t X, int32_t Y, bool final) {
    TChannelTrasform& ch = *FChTrasf;
    // Both points go through the current transform, so d is in image pixels; for example, at 2
    // device pixels per image pixel, a 10-pixel drag gives about 5.
    const TVector2f pNew = ch.Coord_DC_to_MDFloat({X, Y}, FTrasf);
    const TVector2f pOld = ch.Coord_DC_to_MDFloat({X_Old, Y_Old}, FTrasf);
    const TVector2f d{pNew.x - pOld.x, pNew.y - pOld.y};
    TGrafObj* o = GObj();
    auto finishObj = [&] {
        if (final && o) o->SetFastCalcola(false);
        ch.SetStatoModifyObjs();
    };
    switch (FOperazione) {
    // Moving right widens the window and moving up raises the level, since device y grows
    // downward.
    case OP_WINDOW: ch.DeltaWinLen(X - X_Old, Y_Old - Y); break;
    // The factor changes by 1% per device pixel; for example, 10 pixels right and 5 up give 1.15.
    case OP_ZOOM: ch.DeltaZoom(1 + (X - X_Old) * 0.01f + (Y_Old - Y) * 0.01f); break;
    case OP_PAN: ch.DeltaPan(X - X_Old, Y - Y_Old, Size()); break;
    case OP_CREATE:
        if (o) {
            o->MovePoint(FIdxPoint, pNew);
            // While an angle is being created, its second and third points move together until the
            // right button splits them.
            if (FIdxPoint == 1 && dynamic_cast<TGOAngolo*>(o)) o->MovePoint(2, pNew);
        }
        finishObj();
        break;
    case OP_MOVE_OBJ:
        if (o) o->SetPos({o->Pos().x + d.x, o->Pos().y + d.y});
        finishObj();
        break;
    case OP_MOVE_HANDLE:
        if (o) o->MovePoint(FIdxPoint, pNew);
        finishObj();
        break;
    case OP_USER:
        if (OnUserOp) OnUserOp(ch, final ? 2 : 1, {X, Y}, {X_Old, Y_Old}, {X_Init, Y_Init});
        break;
    // The crop moves by d rounded to whole image pixels.
    case OP_MOVE_CROP: ch.MoveTaglio(RoundSingle(d.x), RoundSingle(d.y)); break;
    case OP_CROP_LEFT: ch.SetTaglioLeft(ch.RectTaglio().Left + RoundSingle(d.x)); break;
    case OP_CROP_TOP: ch.SetTaglioTop(ch.RectTaglio().Top + RoundSingle(d.y)); break;
    case OP_CROP_RIGHT: ch.SetTaglioRight(ch.RectTaglio().Right + RoundSingle(d.x)); break;
    case OP_CROP_BOTTOM: ch.SetTaglioBottom(ch.RectTaglio().Bottom + RoundSingle(d.y)); break;
    default: break;
    }
    // The last point advances only while an operation runs, so the next delta is measured from
    // here.
    if (FOperazione != OP_NONE) {
        UpdateDisplay();
        X_Old = X;
        Y_Old = Y;
    }
}

void TCoreProcessing::MouseMove(TMonitorShift Shift, int32_t X, int32_t Y) {
    // An operation that is still running with no button held is finished as a left release.
    if ((Shift & msButtons) == 0 && FOperazione != OP_NONE) {
        MouseUp(TMonitorButton::Left, Shift, X, Y);
        return;
    }
    if (!FChTrasf) return;
    // Without an operation, the pointer only chooses the cursor for what the left button would do.
    if (FOperazione == OP_NONE) {
        int32_t op = OpLeft;
        if (op == OP_AUTO && OnRequestOp) op = OnRequestOp(TMonitorButton::Left, 0);
        TMonitorCursor cur = TMonitorCursor::Default;
        if (op == OP_AUTO) {
            uint64_t id = 0;
            int32_t idx = -1, md = -1, dc = -1;
            op = HitTest(X, Y, id, idx);
            if (op == OP_MOVE_OBJ) cur = TMonitorCursor::Drag;
            if (op == OP_MOVE_HANDLE) cur = TMonitorCursor::Cross;
            if (op >= OP_CROP_LEFT && op <= OP_CROP_BOTTOM) {
                FChTrasf->FindLine({X, Y}, md, dc, FTrasf);
                // Device sides 0 and 2 are the vertical edges, which take the horizontal split
                // cursor.
                cur = dc == 0 || dc == 2 ? TMonitorCursor::HSplit : TMonitorCursor::VSplit;
            }
        }
        if (Monitor().OnCursor) Monitor().OnCursor(cur);
        return;
    }
    // The count tells a click from a drag when the popup is decided on release.
    ++FCountMove;
    Step(X, Y, false);
}

void TCoreProcessing::MouseUp(TMonitorButton Button, TMonitorShift Shift, int32_t X, int32_t Y) {
    const int32_t op = FOperazione;
    if (FChTrasf) {
        // Fast mode is turned off with the stage preserved, so the final step's redraw uses the
        // normal scaling.
        const int32_t keep = FTrasf.Stato;
        FChTrasf->SetFastMode(false);
        FTrasf.Stato = keep;
    }
    // The popup opens on a plain right click with no buttons or modifiers held, either when no
    // operation ran or when the pointer did not move.
    if (Monitor().HasPopup() && Button == TMonitorButton::Right && (Shift & (msButtons | msShift | msAlt | msCtrl)) == 0 &&
        (op == OP_NONE || FCountMove == 0))
        Monitor().OnPopup();
    if (!FChTrasf) {
        FOperazione = OP_NONE;
        return;
    }
    if (op != OP_NONE) Step(X, Y, true);
    // After an object move the id is kept, so a double click still passes that annotation.
    if (op != OP_MOVE_OBJ) FGObjId = 0;
    if (OnAfterOpEvent) {
        TChannelTrasform& ch = *FChTrasf;
        switch (op) {
        case OP_WINDOW: OnAfterOpEvent(ch, op, {X_Init, Y_Init}, {X, Y}, CMD_WINDOW, ch.WW(), ch.WL()); break;
        case OP_ZOOM: OnAfterOpEvent(ch, op, {X_Init, Y_Init}, {X, Y}, CMD_ZOOM, ch.Zoom(), std::nullopt); break;
        // A pan reports code 7 with the total displacement in device pixels.
        case OP_PAN: OnAfterOpEvent(ch, op, {X_Init, Y_Init}, {X, Y}, 7, X - X_Init, Y - Y_Init); break;
        default: OnAfterOpEvent(ch, op, {X_Init, Y_Init}, {X, Y}, 0, std::nullopt, std::nullopt); break;
        }
    }
    FOperazione = OP_NONE;
}

void TCoreProcessing::DblClick() {
    // The current annotation is passed, or nullptr when there is none.
    if (OnDblClickEvent) OnDblClickEvent(*this, GObj());
    FOperazione = OP_NONE;
}

} // namespace korva

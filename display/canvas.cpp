/*
 * Implements the two canvases declared in the header and the text-measuring helpers. TQtCanvas
 * keeps the selected pen, brush, font and text settings in members set by the Select and Set
 * calls, and reads them only when a drawing call runs, so settings must come before the drawing
 * they affect. Fills and pixel copies write the RGB32 scan lines directly and do their own
 * clipping. Outlines, ellipses, lines and text go through a QPainter opened for that one call,
 * with antialiasing off. TextExtent, ElideText, WrapText and DrawText all build their font with
 * MakeQFont, so measured and drawn text agree. TRecordingCanvas appends one formatted line per
 * call to Ops and then forwards the call to Target.
 */
#include "display/canvas.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/qt/qtext.h"

namespace korva {

namespace {

// COLORREF 0x00BBGGRR: red comes from the low byte and blue from bits 16 to 23; the top byte is
// ignored.
QColor ToQColor(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Any style without its own case, psSolid included, draws solid; psClear maps to NoPen.
Qt::PenStyle ToQtPenStyle(TPenStyle s) {
    switch (s) {
    case TPenStyle::psDash: return Qt::DashLine;
    case TPenStyle::psDot: return Qt::DotLine;
    case TPenStyle::psDashDot: return Qt::DashDotLine;
    case TPenStyle::psDashDotDot: return Qt::DashDotDotLine;
    case TPenStyle::psClear: return Qt::NoPen;
    default: return Qt::SolidLine;
    }
}

// Intersection of [a0, a1) with [0, n); false when empty. 64-bit so that no
// caller's coordinates can overflow.
bool ClipSpan(int64_t& a0, int64_t& a1, int64_t n) {
    // For a0 = -3, a1 = 5 and n = 4 the span becomes [0, 4). A reversed input such as [7, 2) stays
    // reversed and returns false.
    a0 = std::max<int64_t>(a0, 0);
    a1 = std::min<int64_t>(a1, n);
    return a0 < a1;
}

// One row with the alpha byte set, four words at a time where the processor
// has SSE2 (every x86-64 does); source and destination never overlap (a copy
// within one surface reads from a snapshot).
void CopyRowOpaque(const uint32_t* s, uint32_t* d, int64_t n) {
    int64_t i = 0;
#if defined(__SSE2__)
    // OR-ing this mask sets the top byte to 0xFF and leaves the colour bytes as they are.
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(v, alpha));
    }
#endif
    // Handles the 0 to 3 words left after the vector loop, or every word when SSE2 is not
    // available.
    for (; i < n; ++i) d[i] = s[i] | 0xFF000000u;
}

// Copies a w x h block from rows of src (stride in words) to the image at
// (xDest, yDest), clipping to both, with the alpha byte set as RGB32 wants.
void CopyBlock(QImage& img, int64_t xDest, int64_t yDest, int64_t w, int64_t h, const uint32_t* src,
               int64_t srcW, int64_t srcH, int64_t srcStride, int64_t xSrc, int64_t ySrc) {
    // A null surface, no source or an empty block draws nothing.
    if (img.isNull() || !src || w <= 0 || h <= 0) return;
    // Clip to the source.
    if (xSrc < 0) { xDest -= xSrc; w += xSrc; xSrc = 0; }
    // A negative source offset shifts the destination and shortens the block by the same amount.
    // For example, xSrc = -2, xDest = 10, w = 5 becomes xSrc = 0, xDest = 12, w = 3; y works the
    // same way.
    if (ySrc < 0) { yDest -= ySrc; h += ySrc; ySrc = 0; }
    // The block is then cut so that it ends inside the source. The surface clip below only moves
    // forward in the source and shrinks the block, so the source bounds still hold after it.
    w = std::min(w, srcW - xSrc);
    h = std::min(h, srcH - ySrc);
    // Clip to the surface.
    if (xDest < 0) { xSrc -= xDest; w += xDest; xDest = 0; }
    if (yDest < 0) { ySrc -= yDest; h += yDest; yDest = 0; }
    w = std::min<int64_t>(w, img.width() - xDest);
    h = std::min<int64_t>(h, img.height() - yDest);
    // Either clip can drive w or h to zero or below, for example when the block lies wholly off
    // the surface.
    if (w <= 0 || h <= 0) return;
    for (int64_t j = 0; j < h; ++j) {
        // Source rows are srcStride words apart, so a QImage with padded rows can be read as well
        // as a tightly packed pixel map.
        const uint32_t* s = src + (ySrc + j) * srcStride + xSrc;
        auto* d = reinterpret_cast<uint32_t*>(img.scanLine(static_cast<int>(yDest + j))) + xDest;
        CopyRowOpaque(s, d, w);
    }
}

// floor((i + 1/2) * nSrc / nDest) for 0 <= i < nDest: unsigned, since the
// product of a 33-bit index and a 31-bit size can pass the signed 64-bit range.
int64_t Scaled(int64_t i, int32_t nSrc, int32_t nDest) {
    // With nSrc = 2 and nDest = 4, i = 0..3 gives 2/8, 6/8, 10/8 and 14/8, that is 0, 0, 1, 1:
    // each source pixel is taken twice, sampled at pixel centres.
    const uint64_t num = static_cast<uint64_t>(2 * i + 1) * static_cast<uint64_t>(nSrc);
    return static_cast<int64_t>(num / (2 * static_cast<uint64_t>(nDest)));
}

QFont MakeQFont(const TFont& f) {
    QFont q(ToQString(f.Name));
    // The sign of Height only chooses how the value is read; its magnitude is the pixel size to
    // start from.
    int px = f.Height < 0 ? -f.Height : f.Height;
    // A zero height falls back to 13 pixels, and the size is then capped at 4096.
    if (px == 0) px = 13;
    px = std::min(px, 4096);
    q.setPixelSize(px);
    q.setBold(f.Bold);
    q.setItalic(f.Italic);
    q.setUnderline(f.Underline);
    q.setStrikeOut(f.StrikeOut);
    // Glyphs are rendered without antialiasing, like every other shape on the canvas.
    q.setStyleStrategy(QFont::NoAntialias);
    if (f.Height > 0) {
        // A positive height is the whole cell: scale the em so that ascent
        // plus descent comes to it.
        const QFontMetrics fm(q);
        const int cell = fm.ascent() + fm.descent();
        // If ascent plus descent came to 23 at 20 pixels, the em becomes 20 * 20 / 23 = 17 pixels
        // (floored, at least 1). A zero cell keeps the size unchanged.
        if (cell > 0) q.setPixelSize(std::max(1, static_cast<int>(static_cast<int64_t>(px) * px / cell)));
    }
    return q;
}

} // namespace

TPoint TextExtent(const TFont& font, std::string_view text) {
    const QFontMetrics fm(MakeQFont(font));
    // The height is the same ascent-plus-descent cell that DrawText uses to place and back text;
    // leading is not included.
    return {fm.horizontalAdvance(ToQString(text)), fm.ascent() + fm.descent()};
}

std::string ElideText(const TFont& font, std::string_view text, int32_t width) {
    // A zero or negative width gives empty text before any font is built.
    if (width <= 0) return {};
    const QFontMetrics fm(MakeQFont(font));
    const QString q = ToQString(text);
    // Text that fits is returned byte for byte as given, without a round trip through QString.
    if (fm.horizontalAdvance(q) <= width) return std::string(text);
    const QString cut = fm.elidedText(q, Qt::ElideRight, width);
    // The result is checked again and dropped when it is empty or still wider than width, so the
    // caller gets either text within width or nothing.
    if (cut.isEmpty() || fm.horizontalAdvance(cut) > width) return {};
    return FromQString(cut);
}

std::vector<std::string> WrapText(const TFont& font, std::string_view text, int32_t width) {
    const QFontMetrics fm(MakeQFont(font));
    // Each test measures the whole candidate line, so the blank between words counts toward the
    // width.
    auto fits = [&](const QString& s) { return fm.horizontalAdvance(s) <= width; };
    std::vector<std::string> lines;
    QString line;
    // Only ' ' separates words; tabs and line breaks stay inside a word. Empty parts from leading,
    // trailing or repeated blanks are dropped, so an empty or all-blank text yields no lines.
    for (const QString& word : ToQString(text).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString joined = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (fits(joined)) {
            line = joined;
            continue;
        }
        // line is empty here only before the first word, so no empty line is ever emitted.
        if (!line.isEmpty()) lines.push_back(FromQString(line));
        line = word;
        // A word wider than a line: the most characters that fit, at least
        // one, never half a surrogate pair.
        while (line.size() > 1 && !fits(line)) {
            // Binary search for the longest prefix, in [1, size - 1] units, that fits. n stays at
            // a fitting length, or at 1 when not even one unit fits, so each piece holds at least
            // one character.
            qsizetype n = 1, hi = line.size() - 1;
            while (n < hi) {
                // Rounding mid up makes progress when hi = n + 1; rounding down would test n again
                // and loop forever.
                const qsizetype mid = (n + hi + 1) / 2;
                if (fits(line.left(mid)))
                    n = mid;
                else
                    hi = mid - 1;
            }
            // A cut just after a high surrogate moves back one unit, or forward to 2 when n is 1.
            // For example, a lone pair wider than width gives n = 2.
            if (line.at(n - 1).isHighSurrogate()) n += n > 1 ? -1 : 1;
            // When the piece to emit would be the whole remaining line, the loop stops and the
            // line is kept whole.
            if (n >= line.size()) break;
            lines.push_back(FromQString(line.left(n)));
            // The remainder is tested again on the next pass; once it fits, later words can join
            // it.
            line = line.mid(n);
        }
    }
    // Flushes the line still being built after the last word.
    if (!line.isEmpty()) lines.push_back(FromQString(line));
    return lines;
}

// ---- TQtCanvas

bool TQtCanvas::Resize(int32_t w, int32_t h) {
    // Sizes below 1 are refused and the current surface is left unchanged.
    if (w < 1 || h < 1) return false;
    QImage img(w, h, QImage::Format_RGB32);
    // A QImage that could not be allocated is null; this is how a size too large to allocate is
    // detected.
    if (img.isNull()) return false;
    // Opaque black, 0xFF000000, so the alpha byte is already set as RGB32 expects.
    img.fill(0xFF000000u);
    FImage = std::move(img);
    return true;
}

void TQtCanvas::FillRect(const TRect& r, uint32_t color) {
    if (FImage.isNull()) return;
    // The edges are widened to 64 bits so that ClipSpan can clamp any int32 edges. Right and
    // Bottom are exclusive.
    int64_t x0 = r.Left, x1 = r.Right, y0 = r.Top, y1 = r.Bottom;
    if (!ClipSpan(x0, x1, FImage.width()) || !ClipSpan(y0, y1, FImage.height())) return;
    // The colour is converted once: COLORREF 0x000000FF (red) becomes 0xFFFF0000.
    const uint32_t word = ColorToRgb32(color);
    for (int64_t y = y0; y < y1; ++y) {
        auto* d = reinterpret_cast<uint32_t*>(FImage.scanLine(static_cast<int>(y)));
        // Writing straight into the scan line fills exactly the clipped pixels, without a
        // QPainter.
        std::fill(d + x0, d + x1, word);
    }
}

void TQtCanvas::Rectangle(int32_t l, int32_t t, int32_t r, int32_t b) {
    if (FImage.isNull()) return;
    // Corners may come in any order; after the swaps l <= r and t <= b.
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    // A zero width or height draws neither outline nor fill.
    if (r == l || b == t) return;
    // Edges beyond the surface by more than a pen's width stay beyond it when
    // moved closer: the sizes below then fit an int.
    const int64_t margin = 2 + std::max(FPen.Width, 1);
    // Clamps a coordinate to [-margin, n + margin]. For a width-1 pen on a 100-pixel surface that
    // range is [-3, 103].
    const auto near = [&](int32_t v, int n) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, -margin, int64_t{n} + margin));
    };
    l = near(l, FImage.width());
    r = near(r, FImage.width());
    t = near(t, FImage.height());
    b = near(b, FImage.height());
    // Clamping can bring two edges beyond the same side to one value. For example, l = 200 and r =
    // 300 both become 103 on a 100-pixel surface, and then nothing is drawn.
    if (r == l || b == t) return;
    const bool penOn = FPen.Style != TPenStyle::psClear;
    // With a pen, the fill leaves a one-pixel ring for the outline. For Rectangle(10,10,21,21) the
    // fill covers 11..19, and the outline covers columns and rows 10 and 20.
    if (FBrush.Style == TBrushStyle::bsSolid) {
        if (penOn)
            FillRect({l + 1, t + 1, r - 1, b - 1}, FBrush.Color);
        else
            FillRect({l, t, r - 1, b - 1}, FBrush.Color);  // a null pen leaves the last row and column
    }
    if (!penOn) return;
    // Only a solid pen of width 0 or 1 takes this path; wider or styled pens go through QPainter.
    if (FPen.Width <= 1 && FPen.Style == TPenStyle::psSolid) {
        // The common outline, placed exactly: columns l and r-1, rows t and b-1.
        FillRect({l, t, r, t + 1}, FPen.Color);
        FillRect({l, b - 1, r, b}, FPen.Color);
        FillRect({l, t, l + 1, b}, FPen.Color);
        FillRect({r - 1, t, r, b}, FPen.Color);
        return;
    }
    // The painter opens after the direct fills above, so the brush fill is already in the image it
    // paints on.
    QPainter p(&FImage);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The width is at least 1; a psClear pen never reaches this point.
    p.setPen(QPen(ToQColor(FPen.Color), std::max(1, FPen.Width), ToQtPenStyle(FPen.Style)));
    p.setBrush(Qt::NoBrush);
    // A QRect of width r-l-1 outlines l..r-1, the same pixels the thin-pen path above covers.
    p.drawRect(QRect(l, t, r - l - 1, b - t - 1));
}

void TQtCanvas::Ellipse(int32_t l, int32_t t, int32_t r, int32_t b) {
    if (FImage.isNull()) return;
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    // The difference is taken in 64 bits, since r - l can exceed int32 when the corners lie far
    // apart. A zero width or height draws nothing.
    if (int64_t{r} - l < 1 || int64_t{b} - t < 1) return;
    QPainter p(&FImage);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Pen and brush are mapped separately, so a clear pen with a solid brush still fills the
    // inside.
    if (FPen.Style == TPenStyle::psClear)
        p.setPen(Qt::NoPen);
    else
        p.setPen(QPen(ToQColor(FPen.Color), std::max(1, FPen.Width), ToQtPenStyle(FPen.Style)));
    if (FBrush.Style == TBrushStyle::bsSolid)
        p.setBrush(ToQColor(FBrush.Color));
    else
        p.setBrush(Qt::NoBrush);
    // In floating point: the extent of an ellipse far beyond the surface need not fit an int.
    p.drawEllipse(QRectF(l, t, static_cast<double>(r) - l - 1, static_cast<double>(b) - t - 1));
}

void TQtCanvas::Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // A clear pen or a zero-length segment draws nothing; once its end point is left out, such a
    // segment has no pixels.
    if (FImage.isNull() || FPen.Style == TPenStyle::psClear || (x0 == x1 && y0 == y1)) return;
    // Endpoints beyond 2^24 in magnitude are skipped. This keeps d * k below 2^50 and every
    // computed point within int.
    constexpr int64_t kFar = 1 << 24;
    for (int64_t v : {x0, y0, x1, y1})
        if (v < -kFar || v > kFar) return;
    // The last point is left out: step back one pixel along the major axis.
    const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
    // n is the step count along the major axis, and it is at least 1 here because the endpoints
    // differ.
    const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
    const auto at = [&](int64_t k, int64_t d, int32_t from) {
        // Computes from + d * k / n rounded half away from zero; C++ division truncates toward
        // zero, so the bias takes the sign of d. From (0,0) to (10,4), n = 10 and step 9 lands on
        // (9,4), since (36 + 5) / 10 = 4. Towards (-10,0), step 9 gives -95 / 10 = -9.
        return static_cast<int>(from + (d * k + (d >= 0 ? n / 2 : -(n / 2))) / n);
    };
    QPainter p(&FImage);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(ToQColor(FPen.Color), std::max(1, FPen.Width), ToQtPenStyle(FPen.Style)));
    // With n = 1 the segment runs from the start point to itself, a single pixel.
    p.drawLine(QPoint(x0, y0), QPoint(at(n - 1, dx, x0), at(n - 1, dy, y0)));
}

void TQtCanvas::DrawText(int32_t x, int32_t y, std::string_view text, const TRect* clip) {
    // Empty text draws nothing, not even the opaque background.
    if (FImage.isNull() || text.empty()) return;
    const QString s = ToQString(text);
    const QFont font = MakeQFont(FFont);
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(s);
    const int asc = fm.ascent(), desc = fm.descent();
    // Reference point -> left end of the baseline, from the font's metrics.
    int64_t x0 = x;
    // TA_CENTER (6) contains the TA_RIGHT bit (2), so it is tested first with the full mask;
    // likewise TA_BASELINE (24) contains TA_BOTTOM (8). Centring truncates w / 2: a 7-pixel text
    // at x = 10 starts at 7.
    if ((FAlign & TA_CENTER) == TA_CENTER)
        x0 = int64_t{x} - w / 2;
    else if (FAlign & TA_RIGHT)
        x0 = int64_t{x} - w;
    // Top alignment, the default, puts the baseline ascent pixels below y.
    int64_t base = int64_t{y} + asc;
    if ((FAlign & TA_BASELINE) == TA_BASELINE)
        base = y;
    else if (FAlign & TA_BOTTOM)
        base = int64_t{y} - desc;
    // Positions beyond 2^24 are dropped, which keeps x0, base and the cell corners within int.
    if (x0 < -(1 << 24) || x0 > (1 << 24) || base < -(1 << 24) || base > (1 << 24)) return;
    // The text cell runs from ascent above the baseline to descent below it and is w wide; an
    // opaque background fills this cell.
    const QRect cell(static_cast<int>(x0), static_cast<int>(base - asc), w, asc + desc);
    QRect clipRect;
    if (clip) {
        // Clipped to just around the surface, so that the corners fit an int.
        const auto near = [](int64_t v, int n) { return static_cast<int>(std::clamp<int64_t>(v, -1, int64_t{n} + 1)); };
        const int W = FImage.width(), H = FImage.height();
        // clip's exclusive Right and Bottom become the inclusive corners that QRect takes from two
        // points. For example, clip {0,0,10,10} becomes QRect 0..9 by 0..9.
        clipRect = QRect(QPoint(near(clip->Left, W), near(clip->Top, H)),
                         QPoint(near(int64_t{clip->Right} - 1, W), near(int64_t{clip->Bottom} - 1, H)));
    }
    if (FBkOpaque) {
        // FillRect ignores the painter's clip, so the cell is cut to clipRect first. The +1 turns
        // QRect's inclusive right and bottom back into exclusive edges.
        const QRect bk = clip ? cell.intersected(clipRect) : cell;
        if (!bk.isEmpty()) FillRect({bk.left(), bk.top(), bk.right() + 1, bk.bottom() + 1}, FBkColor);
    }
    // The painter is opened only after the background fill, which writes the image directly.
    QPainter p(&FImage);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    if (clip) p.setClipRect(clipRect);
    p.setFont(font);
    const QPoint at(static_cast<int>(x0), static_cast<int>(base));
    if (FOutline) {
        // The four neighbours close the rim around every stroke at half the
        // cost of all eight.
        p.setPen(ToQColor(*FOutline));
        for (const QPoint d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)}) p.drawText(at + d, s);
    }
    // The text itself is drawn last, over the rim strokes.
    p.setPen(ToQColor(FTextColor));
    p.drawText(at, s);
}

// Without a clip rectangle, the text is clipped only by the surface.
void TQtCanvas::TextOut(int32_t x, int32_t y, std::string_view text) { DrawText(x, y, text, nullptr); }

void TQtCanvas::ExtTextOut(int32_t x, int32_t y, uint32_t options, const TRect& r, std::string_view text) {
    // ETO_OPAQUE fills all of r with the background colour regardless of SetBkMode, even for empty
    // text. An opaque background mode still fills the text cell as well.
    if (options & ETO_OPAQUE) FillRect(r, FBkColor);
    DrawText(x, y, text, (options & ETO_CLIPPED) ? &r : nullptr);
}

void TQtCanvas::SetPixels(int32_t xDest, int32_t yDest, int32_t w, int32_t h, const TPixelBlock& src, int32_t xSrc,
                          int32_t ySrc) {
    // A pixel map's rows are packed, so its stride is its width.
    CopyBlock(FImage, xDest, yDest, w, h, src.Bits, src.Width, src.Height, src.Width, xSrc, ySrc);
}

void TQtCanvas::StretchPixels(int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest, const TPixelBlock& src,
                              int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc) {
    // A null surface or source, or any non-positive size, draws nothing. A source block lying
    // outside src is not rejected here; its samples are skipped below.
    if (FImage.isNull() || !src.Bits || wDest <= 0 || hDest <= 0 || wSrc <= 0 || hSrc <= 0) return;
    int64_t x0 = xDest, x1 = static_cast<int64_t>(xDest) + wDest;
    int64_t y0 = yDest, y1 = static_cast<int64_t>(yDest) + hDest;
    if (!ClipSpan(x0, x1, FImage.width()) || !ClipSpan(y0, y1, FImage.height())) return;
    // Destination pixel i samples source column xSrc + floor((i + 1/2) * wSrc / wDest).
    std::vector<int64_t> cols(static_cast<size_t>(x1 - x0));
    for (int64_t x = x0; x < x1; ++x) {
        // i counts from the unclipped xDest, so clipping the left edge does not shift the source
        // column each pixel samples.
        const int64_t i = x - xDest;
        cols[static_cast<size_t>(x - x0)] = xSrc + Scaled(i, wSrc, wDest);
    }
    for (int64_t y = y0; y < y1; ++y) {
        const int64_t j = y - yDest;
        const int64_t sy = ySrc + Scaled(j, hSrc, hDest);
        // A sample outside the source leaves the destination pixel unchanged. This can happen when
        // ySrc or xSrc is negative or the block passes src's edge.
        if (sy < 0 || sy >= src.Height) continue;
        const uint32_t* s = src.Bits + sy * src.Width;
        auto* d = reinterpret_cast<uint32_t*>(FImage.scanLine(static_cast<int>(y)));
        for (int64_t x = x0; x < x1; ++x) {
            const int64_t sx = cols[static_cast<size_t>(x - x0)];
            // The alpha byte is forced to 0xFF as RGB32 wants, as in CopyRowOpaque.
            if (sx >= 0 && sx < src.Width) d[x] = s[sx] | 0xFF000000u;
        }
    }
}

void TQtCanvas::BitBlt(int32_t xDest, int32_t yDest, int32_t w, int32_t h, const TCanvas& src, int32_t xSrc,
                       int32_t ySrc) {
    // Only an RGB32 surface can be read word for word; any other source, or a canvas without a
    // surface, is ignored.
    const QImage* s = src.Surface();
    if (!s || s->isNull() || s->format() != QImage::Format_RGB32) return;
    // A copy within one surface may overlap: read from a snapshot.
    const QImage snap = (s == &FImage) ? FImage.copy() : *s;
    // bytesPerLine / 4 gives CopyBlock the row stride in words.
    CopyBlock(FImage, xDest, yDest, w, h, reinterpret_cast<const uint32_t*>(snap.constBits()), snap.width(),
              snap.height(), snap.bytesPerLine() / 4, xSrc, ySrc);
}

// ---- TRecordingCanvas

namespace {
// Formats into a fixed 256-byte buffer; snprintf cuts off longer output instead of writing past
// it.
std::string Fmt(const char* f, auto... a) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, a...);
    return buf;
}
} // namespace

void TRecordingCanvas::SelectPen(const TPen& pen) {
    // Each call is recorded first and then forwarded, so Ops lists calls in the order the target
    // received them. Colours print as COLORREF hex, so 0000FF is red.
    Ops.push_back(Fmt("SelectPen(%06X,%d,%d)", pen.Color, pen.Width, static_cast<int>(pen.Style)));
    if (Target) Target->SelectPen(pen);
}
void TRecordingCanvas::SelectBrush(const TBrush& brush) {
    Ops.push_back(Fmt("SelectBrush(%06X,%d)", brush.Color, static_cast<int>(brush.Style)));
    if (Target) Target->SelectBrush(brush);
}
void TRecordingCanvas::SelectFont(const TFont& font) {
    // Only the name and height are recorded; Bold, Italic, Underline and StrikeOut do not appear
    // in the line.
    Ops.push_back("SelectFont(" + font.Name + "," + std::to_string(font.Height) + ")");
    if (Target) Target->SelectFont(font);
}
void TRecordingCanvas::SetTextColor(uint32_t color) {
    Ops.push_back(Fmt("SetTextColor(%06X)", color));
    if (Target) Target->SetTextColor(color);
}
void TRecordingCanvas::SetBkColor(uint32_t color) {
    Ops.push_back(Fmt("SetBkColor(%06X)", color));
    if (Target) Target->SetBkColor(color);
}
void TRecordingCanvas::SetBkMode(bool opaque) {
    Ops.push_back(opaque ? "SetBkMode(OPAQUE)" : "SetBkMode(TRANSPARENT)");
    if (Target) Target->SetBkMode(opaque);
}
void TRecordingCanvas::SetTextAlign(uint32_t align) {
    Ops.push_back(Fmt("SetTextAlign(%u)", align));
    if (Target) Target->SetTextAlign(align);
}
void TRecordingCanvas::SetTextOutline(std::optional<uint32_t> color) {
    // An absent colour is written as none.
    Ops.push_back(color ? Fmt("SetTextOutline(%06X)", *color) : std::string("SetTextOutline(none)"));
    if (Target) Target->SetTextOutline(color);
}
void TRecordingCanvas::FillRect(const TRect& r, uint32_t color) {
    Ops.push_back(Fmt("FillRect(%d,%d,%d,%d,%06X)", r.Left, r.Top, r.Right, r.Bottom, color));
    if (Target) Target->FillRect(r, color);
}
void TRecordingCanvas::Rectangle(int32_t l, int32_t t, int32_t r, int32_t b) {
    Ops.push_back(Fmt("Rectangle(%d,%d,%d,%d)", l, t, r, b));
    if (Target) Target->Rectangle(l, t, r, b);
}
void TRecordingCanvas::Ellipse(int32_t l, int32_t t, int32_t r, int32_t b) {
    Ops.push_back(Fmt("Ellipse(%d,%d,%d,%d)", l, t, r, b));
    if (Target) Target->Ellipse(l, t, r, b);
}
void TRecordingCanvas::TextOut(int32_t x, int32_t y, std::string_view text) {
    // The text is appended exactly as given, without quoting.
    Ops.push_back(Fmt("TextOut(%d,%d,", x, y) + std::string(text) + ")");
    if (Target) Target->TextOut(x, y, text);
}
void TRecordingCanvas::Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Ops.push_back(Fmt("Line(%d,%d,%d,%d)", x0, y0, x1, y1));
    if (Target) Target->Line(x0, y0, x1, y1);
}
void TRecordingCanvas::ExtTextOut(int32_t x, int32_t y, uint32_t options, const TRect& r, std::string_view text) {
    Ops.push_back(Fmt("ExtTextOut(%d,%d,%u,%d,%d,%d,%d,", x, y, options, r.Left, r.Top, r.Right, r.Bottom) +
                  std::string(text) + ")");
    if (Target) Target->ExtTextOut(x, y, options, r, text);
}
void TRecordingCanvas::SetPixels(int32_t xDest, int32_t yDest, int32_t w, int32_t h, const TPixelBlock& src,
                                 int32_t xSrc, int32_t ySrc) {
    // The source is recorded by its size only, not by its pixels.
    Ops.push_back(Fmt("SetPixels(%d,%d,%d,%d,src %dx%d,%d,%d)", xDest, yDest, w, h, src.Width, src.Height, xSrc,
                      ySrc));
    if (Target) Target->SetPixels(xDest, yDest, w, h, src, xSrc, ySrc);
}
void TRecordingCanvas::StretchPixels(int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest,
                                     const TPixelBlock& src, int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc) {
    Ops.push_back(Fmt("StretchPixels(%d,%d,%d,%d,src %dx%d,%d,%d,%d,%d)", xDest, yDest, wDest, hDest, src.Width,
                      src.Height, xSrc, ySrc, wSrc, hSrc));
    if (Target) Target->StretchPixels(xDest, yDest, wDest, hDest, src, xSrc, ySrc, wSrc, hSrc);
}
void TRecordingCanvas::BitBlt(int32_t xDest, int32_t yDest, int32_t w, int32_t h, const TCanvas& src, int32_t xSrc,
                              int32_t ySrc) {
    // The source canvas is not identified in the line; only the coordinates are recorded.
    Ops.push_back(Fmt("BitBlt(%d,%d,%d,%d,%d,%d)", xDest, yDest, w, h, xSrc, ySrc));
    if (Target) Target->BitBlt(xDest, yDest, w, h, src, xSrc, ySrc);
}

} // namespace korva

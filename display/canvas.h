#pragma once
// The drawing layer under pixel maps and panel surfaces: a device context with
// the semantics the drawing code was written against (rectangles that exclude
// their right and bottom edges, text placed by alignment flags, opaque or
// transparent text backgrounds, 1:1 and stretched copies of 32-bit pixel
// blocks). Two implementations: TQtCanvas paints a QImage through QPainter
// with antialiasing off; TRecordingCanvas writes every call down as text (and
// may pass it on), so that geometry can be checked where glyph pixels cannot.
//
// Colours are COLORREF values, $00BBGGRR (red in the low byte).
#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"

namespace korva {

// Whether Right and Bottom of a TRect are included depends on the call (each says so).
inline TRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return {l, t, r, b}; }

// A colour as the canvases take it (0x00BBGGRR) as an opaque word of a
// QImage::Format_RGB32 surface.
inline constexpr uint32_t ColorToRgb32(uint32_t c) {
    return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

// Text alignment flags.
inline constexpr uint32_t TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6;
inline constexpr uint32_t TA_TOP = 0, TA_BOTTOM = 8, TA_BASELINE = 24;
// ExtTextOut options.
inline constexpr uint32_t ETO_OPAQUE = 2, ETO_CLIPPED = 4;

enum class TPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };
enum class TBrushStyle : uint8_t { bsSolid, bsClear };

// The drawing objects a surface carries; defaults are those of a new object.
struct TPen {
    uint32_t Color = 0x000000;
    int32_t Width = 1;
    TPenStyle Style = TPenStyle::psSolid;
    bool operator==(const TPen&) const = default;
};
struct TBrush {
    uint32_t Color = 0xFFFFFF;
    TBrushStyle Style = TBrushStyle::bsSolid;
    bool operator==(const TBrush&) const = default;
};
struct TFont {
    std::string Name = "Tahoma";
    // Pixels: negative is the character height, positive the cell height.
    int32_t Height = -11;
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
    bool operator==(const TFont&) const = default;
};

// Width and height (ascent + descent) in pixels of text in font, as TQtCanvas
// lays it out. Needs a QGuiApplication, like any font use in Qt.
TPoint TextExtent(const TFont& font, std::string_view text);
// text cut at the right with "…" so that it is at most width pixels wide in
// font; the text itself when it fits, empty text when not even "…" does.
std::string ElideText(const TFont& font, std::string_view text, int32_t width);
// text broken into lines at most width pixels wide in font: at blanks, and
// inside a word only where that word alone is wider (a line then holds at
// least one character). Runs of blanks break like one; no line is empty.
std::vector<std::string> WrapText(const TFont& font, std::string_view text, int32_t width);

// Pixels of a pixel map as a canvas reads them: rows top-down, Width words
// each, A<<24 | R<<16 | G<<8 | B.
struct TPixelBlock {
    const uint32_t* Bits = nullptr;
    int32_t Width = 0, Height = 0;
};

class TCanvas {
public:
    virtual ~TCanvas() = default;

    // ---- State that persists between calls
    virtual void SelectPen(const TPen& pen) = 0;
    virtual void SelectBrush(const TBrush& brush) = 0;
    virtual void SelectFont(const TFont& font) = 0;
    virtual void SetTextColor(uint32_t color) = 0;
    virtual void SetBkColor(uint32_t color) = 0;
    virtual void SetBkMode(bool opaque) = 0;
    virtual void SetTextAlign(uint32_t align) = 0;
    // Texts drawn from now on get a rim one pixel wide in color, so that they
    // read on any picture below them; none: no rim.
    virtual void SetTextOutline(std::optional<uint32_t> color) = 0;

    // ---- Drawing
    // Pixels Left..Right-1 by Top..Bottom-1.
    virtual void FillRect(const TRect& r, uint32_t color) = 0;
    // Outline with the pen over Left..Right-1 by Top..Bottom-1, inside with the brush.
    virtual void Rectangle(int32_t l, int32_t t, int32_t r, int32_t b) = 0;
    // Ellipse inscribed in the same box.
    virtual void Ellipse(int32_t l, int32_t t, int32_t r, int32_t b) = 0;
    // A segment with the pen from (x0, y0) up to, not including, (x1, y1).
    virtual void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) = 0;
    // UTF-8 text at (x, y) placed by the text alignment.
    virtual void TextOut(int32_t x, int32_t y, std::string_view text) = 0;
    // The same, with ETO_OPAQUE (fill r with the background colour) and
    // ETO_CLIPPED (clip to r); r excludes Right and Bottom.
    virtual void ExtTextOut(int32_t x, int32_t y, uint32_t options, const TRect& r, std::string_view text) = 0;
    // 1:1 copy of the w x h block at (xSrc, ySrc) of src to (xDest, yDest).
    // Clipped to both the source and the surface.
    virtual void SetPixels(int32_t xDest, int32_t yDest, int32_t w, int32_t h, const TPixelBlock& src,
                           int32_t xSrc, int32_t ySrc) = 0;
    // The source block stretched into the destination rectangle, nearest sample.
    virtual void StretchPixels(int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest, const TPixelBlock& src,
                               int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc) = 0;
    // 1:1 copy from another canvas's surface.
    virtual void BitBlt(int32_t xDest, int32_t yDest, int32_t w, int32_t h, const TCanvas& src, int32_t xSrc,
                        int32_t ySrc) = 0;

    // The pixels painted on, or nullptr for a canvas without any.
    virtual const QImage* Surface() const = 0;
};

// Paints a QImage of Format_RGB32 (words $FFRRGGBB). Text needs a
// QGuiApplication, like any font use in Qt.
class TQtCanvas : public TCanvas {
public:
    TQtCanvas() = default;
    // Replaces the surface by a new black one of w x h; false (surface kept)
    // when it cannot be allocated.
    bool Resize(int32_t w, int32_t h);
    QImage& Image() { return FImage; }

    void SelectPen(const TPen& pen) override { FPen = pen; }
    void SelectBrush(const TBrush& brush) override { FBrush = brush; }
    void SelectFont(const TFont& font) override { FFont = font; }
    void SetTextColor(uint32_t color) override { FTextColor = color; }
    void SetBkColor(uint32_t color) override { FBkColor = color; }
    void SetBkMode(bool opaque) override { FBkOpaque = opaque; }
    void SetTextAlign(uint32_t align) override { FAlign = align; }
    void SetTextOutline(std::optional<uint32_t> color) override { FOutline = color; }

    void FillRect(const TRect& r, uint32_t color) override;
    void Rectangle(int32_t l, int32_t t, int32_t r, int32_t b) override;
    void Ellipse(int32_t l, int32_t t, int32_t r, int32_t b) override;
    void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) override;
    void TextOut(int32_t x, int32_t y, std::string_view text) override;
    void ExtTextOut(int32_t x, int32_t y, uint32_t options, const TRect& r, std::string_view text) override;
    void SetPixels(int32_t xDest, int32_t yDest, int32_t w, int32_t h, const TPixelBlock& src, int32_t xSrc,
                   int32_t ySrc) override;
    void StretchPixels(int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest, const TPixelBlock& src,
                       int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc) override;
    void BitBlt(int32_t xDest, int32_t yDest, int32_t w, int32_t h, const TCanvas& src, int32_t xSrc,
                int32_t ySrc) override;
    const QImage* Surface() const override { return &FImage; }

private:
    void DrawText(int32_t x, int32_t y, std::string_view text, const TRect* clip);

    QImage FImage;
    // The state of a new device context.
    TPen FPen;
    TBrush FBrush;
    TFont FFont{"Tahoma", -13};
    uint32_t FTextColor = 0x000000;
    uint32_t FBkColor = 0xFFFFFF;
    bool FBkOpaque = true;
    uint32_t FAlign = TA_LEFT | TA_TOP;
    std::optional<uint32_t> FOutline;
};

// Writes each call as one line of text, e.g. "Rectangle(10,10,21,21)", and
// passes it on to Target when one is set.
class TRecordingCanvas : public TCanvas {
public:
    explicit TRecordingCanvas(TCanvas* target = nullptr) : Target(target) {}
    std::vector<std::string> Ops;
    TCanvas* Target;

    void SelectPen(const TPen& pen) override;
    void SelectBrush(const TBrush& brush) override;
    void SelectFont(const TFont& font) override;
    void SetTextColor(uint32_t color) override;
    void SetBkColor(uint32_t color) override;
    void SetBkMode(bool opaque) override;
    void SetTextAlign(uint32_t align) override;
    void SetTextOutline(std::optional<uint32_t> color) override;
    void FillRect(const TRect& r, uint32_t color) override;
    void Rectangle(int32_t l, int32_t t, int32_t r, int32_t b) override;
    void Ellipse(int32_t l, int32_t t, int32_t r, int32_t b) override;
    void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) override;
    void TextOut(int32_t x, int32_t y, std::string_view text) override;
    void ExtTextOut(int32_t x, int32_t y, uint32_t options, const TRect& r, std::string_view text) override;
    void SetPixels(int32_t xDest, int32_t yDest, int32_t w, int32_t h, const TPixelBlock& src, int32_t xSrc,
                   int32_t ySrc) override;
    void StretchPixels(int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest, const TPixelBlock& src,
                       int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc) override;
    void BitBlt(int32_t xDest, int32_t yDest, int32_t w, int32_t h, const TCanvas& src, int32_t xSrc,
                int32_t ySrc) override;
    const QImage* Surface() const override { return Target ? Target->Surface() : nullptr; }
};

} // namespace korva

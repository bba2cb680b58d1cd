#pragma once
// The 32-bit pixel map through which every image reaches the screen, the
// printer and the film bitmap. A pixel is one word A<<24 | R<<16 | G<<8 | B
// (bytes blue, green, red, alpha in memory); grey is g * $010101. The map
// keeps its own bitmap header current, so its memory can be written out or
// drawn without conversion (QImage::Format_RGB32 has the same word layout).
//
// The pixel buffer is reallocated only when Width * Height changes, and is
// not initialised: an operation that writes only some pixels leaves the
// others as they were.
#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "display/canvas.h"
#include "imaging/core/geometria.h"
#include "imaging/core/matrixes.h"
#include "imaging/core/sistemacoordinate.h"

namespace korva {

class TStream;

using TLut = std::array<uint8_t, 256>;
using PLut = const TLut*;

// The bitmap-information header (40 bytes, little-endian fields).
struct TBitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // -Height: rows top-down
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 32;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(TBitmapInfoHeader) == 40);

// The window/level table of a map: 65536 words, and what they hold when they
// are a table over every bit pattern of one code type (code 0: nothing known).
struct TGreyTable {
    std::unique_ptr<uint32_t[]> words;
    uint8_t code = 0;
    int32_t base = 0, top = 0;   // values up to base hold wBase, from top on wTop
    uint32_t wBase = 0, wTop = 0;
};

// The viewer and the print library carry the map from one source; the print
// build differs in two details (empty LUT, overlay colour match).
enum class TMappaBuild : uint8_t { Viewer, Print };

class TMappa {
public:
    // Largest pixel count: the bytes of a map and of its BMP file stay below 2 GiB.
    static constexpr int64_t MaxPixels = (INT32_MAX - 54) / 4;

    explicit TMappa(TMappaBuild build = TMappaBuild::Viewer);
    ~TMappa();
    TMappa(const TMappa&) = delete;
    TMappa& operator=(const TMappa&) = delete;

    int32_t Width() const { return FImgInfo.biWidth; }
    int32_t Height() const { return -FImgInfo.biHeight; }
    int64_t PixelCount() const { return static_cast<int64_t>(Width()) * Height(); }
    TVector2i Dims() const { return {Width(), Height()}; }
    uint32_t* PtrDati() { return FPtrDati; }
    const uint32_t* PtrDati() const { return FPtrDati; }
    const TBitmapInfoHeader& ImgInfo() const { return FImgInfo; }
    TMappaBuild Build() const { return FBuild; }
    TPixelBlock Pixels() const { return {FPtrDati, Width(), Height()}; }
    // The pixels as an image sharing the map's memory (valid while the map is unchanged).
    QImage AsQImage() const;

    // "Width e Height specificati non corretti" for a negative size or one
    // above MaxPixels; "Global Memory esaurita" (map left empty) when the
    // buffer cannot be allocated.
    void SetDims(int32_t AWidth, int32_t AHeight);
    void CopyTo(TMappa& M) const;

    // ---- Pixel-wise edits
    void Fill(uint32_t color);
    void FillColor(uint32_t color);  // R, G, B; alpha kept
    void FillRed(uint8_t red);
    void FillGreen(uint8_t green);
    void FillBlu(uint8_t blu);
    void FillAlpha(uint8_t alpha);
    void FillMask(const TMatrice2D& Mask, uint8_t idxMask, uint32_t color);
    void ApplyLUT(const TLut& rLut, const TLut& gLut, const TLut& bLut);
    void ApplyMonoLUT(const TLut& Lut);
    void InvertARGB();
    void Swap_BR();
    void FlipY();
    void SetMonochrome();

    // ---- Building from a matrix
    // Window [minVal, MaxVal] in output units (value * gain + offset).
    void SetFromWindowLevel(const TMatrice2D& M, double gain, double offset, double minVal, double MaxVal,
                            uint8_t Bottom, uint8_t Top, uint8_t alpha);
    void SetFromWindowLevel(const TMatrice2D& M, double minVal, double MaxVal, uint8_t Bottom, uint8_t Top,
                            uint8_t alpha);
    // Turned idxRotate quarter turns clockwise (any integer, taken modulo 4),
    // then mirrored left to right when flipOr.
    void SetFromWindowLevel(const TMatrice2D& M, bool flipOr, int32_t idxRotate, double gain, double offset,
                            double minVal, double MaxVal, uint8_t Bottom, uint8_t Top, uint8_t alpha);
    void SetFromWindowLevel(const TMatrice2D& M, bool flipOr, int32_t idxRotate, double minVal, double MaxVal,
                            uint8_t Bottom, uint8_t Top, uint8_t alpha);
    // Interleaved samples, three per pixel: red, green, blue.
    void SetFromWindowLevelPlanes(const TMatrice2D& M, int32_t Planes, double gain, double offset, double minVal,
                                  double MaxVal, uint8_t alpha);
    // The same pixels written into another raster of M.SizeX() / 3 x M.SizeY()
    // words whose rows lie stride words apart (a cell of a page), with no map
    // in between; the map keeps its size and pixels.
    void WindowLevelPlanesInto(const TMatrice2D& M, int32_t Planes, double gain, double offset, double minVal,
                               double MaxVal, uint8_t alpha, uint32_t* dst, int64_t stride);
    void SetFromLUT(const TMatrice2D& M, int32_t minVal, std::span<const uint8_t> LUT, bool Invert);
    void SetFromLuminance(const TMatrice2D& M, uint8_t alpha);
    void SetFromRGB(const TMatrice2D& M, uint8_t alpha);
    void SetFromBGR(const TMatrice2D& M, uint8_t alpha);
    void SetFromARGB(const TMatrice2D& M);
    void SetFromABGR(const TMatrice2D& M);
    // Rectangles inclusive; the map keeps its size.
    void AdattaWindowLevel(const TMatrice2D& MSorg, TRect RSorg, TRect RDest, double gain, double offset,
                           double minVal, double MaxVal, bool IsMonochrome2);

    // ---- Overlays
    void CopyOverlayFrom(const TMatrice2D& M, uint32_t color, int32_t X, int32_t Y);
    void WriteOverlayToMatrice(int32_t XDest, int32_t YDest, TMatrice2D& M, uint32_t col1, uint32_t col2,
                               uint32_t val1, uint32_t val2) const;

    // ---- Resampling
    void TrasformaMappa(const TRefGlobale& refMappa, TMappa& outMappa, const TRefGlobale& refOut,
                        uint32_t outVal) const;
    void TrasformaMappaFromRect(const TQudrilatero& Rect, TMappa& outMappa, uint32_t outVal) const;

    // ---- Output
    // Width*Height bytes.
    void WriteToMemoryLuminance(uint8_t* pDest) const;
    // 3*Width*Height bytes, blue green red per pixel.
    void WriteToMemoryRGB(uint8_t* pDest) const;
    // Three planes of Width*Height bytes: red, green, blue.
    void WriteToMemoryRGBPlanar(uint8_t* pDest) const;
    // A top-down 32-bit BMP file.
    void ToBitmap(TStream& f) const;
    void ReadFromBitmap(const QImage& Bitmap);
    // Fraction of pixels whose blue, green or red byte is at least soglia; 0 for an empty map.
    float CountPixelsOn(uint8_t soglia) const;

    // ---- Drawing on a canvas
    void CopyToDc(int32_t X, int32_t Y, int32_t AWidth, int32_t AHeight, TCanvas& dc, int32_t XDest,
                  int32_t YDest) const;
    void CopyToDc(TCanvas& dc, int32_t XDest, int32_t YDest) const;
    // Rectangles inclusive.
    void StretchDrawToDC(TCanvas& dc, const TRect& RDest) const;
    void DrawToDc(TRect RSorg, TCanvas& dc, TRect RDest, uint8_t mode) const;
    void DrawToDc(TCanvas& dc, const TRect& RDest, uint8_t mode) const;
    void DrawCurve(const TMatrice1D&, double, double) {}

private:
    void FreeBuffer() noexcept;

    TBitmapInfoHeader FImgInfo;
    uint32_t* FPtrDati = nullptr;
    TMappaBuild FBuild;
    // The window/level table, kept so that redraws neither allocate nor
    // refill the entries a new window leaves as they were.
    TGreyTable FLut;
};

} // namespace korva

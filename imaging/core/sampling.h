#pragma once
// Point sampling of 1D and 2D matrices at fractional positions, line profiles
// through an image, the bounding box of the part of an image that carries
// structure, and the routines that draw between matrices and bitmaps:
// stamping two colours of a bitmap into a matrix and drawing a 1D matrix as a
// curve or a bar chart through a line-drawing canvas.
#include <cstdint>
#include <optional>

#include "imaging/core/matrixes.h"
#include "platform/geometry.h"

namespace korva {

// Linear interpolation with element i centred at i + 0.5: v(0) at 0.5, ramps
// down to 0 at -0.5 and at SizeX + 0.5, 0 beyond.
float Value32(const TMatrice1D& M, float x);
// Element (trunc x, trunc y) (toward zero, so (-1, 0) reads column 0) as a
// Single; 0 outside the matrix and for UNDEFINED and STR. Complex: the real part.
float Value32(const TMatrice2D& M, const TVector2f& P);
// The same lookup as a complex value; (0, 0) outside.
Complex32 ComplexValue32(const TMatrice2D& M, const TVector2f& P);

// outMat = N samples from A to B inclusive (step (B - A)/(N - 1), added in
// single precision), FLOAT32, or COMPLEX32 for a complex matrix. N = 1 samples
// A; N < 0 raises "Count non può essere negativo".
void EstraiProfilo32(const TMatrice2D& M, TMatrice1D& outMat, const TVector2f& A, const TVector2f& B, int32_t N);

// The inclusive bounding rectangle of the rows and columns whose standard
// deviation is not below one fifth of the mean of them all, trimmed from the
// outside inwards; nothing for an empty matrix.
std::optional<TRect> GetRectDati(const TMatrice2D& M);

// 32-bit pixels of a bitmap, rows top-down, Width words each.
struct TBitmap32View {
    const uint32_t* Bits = nullptr;
    int32_t Width = 0, Height = 0;
};

// Every bitmap pixel (i, r) whose matrix position (X + i, Y + r) lies inside
// the matrix and whose 32-bit word equals col1 (else col2) sets that element
// to val1 (val2), converted to the code type.
void StampBMP(TMatrice2D& M, int32_t X, int32_t Y, const TBitmap32View& bmp, uint32_t col1, uint32_t col2,
              double val1, double val2);

// Where the curves are drawn: a line from `from` to `to`, the end point
// excluded, with the canvas's current pen.
class TLineCanvas {
public:
    virtual ~TLineCanvas() = default;
    virtual void Line(const TPoint& from, const TPoint& to) = 0;
};

// One vertical line per column x of R (Left..Right), from R.Bottom up to the
// height of Value32 at the matching position, minValue..maxValue spanning
// Bottom..Top. Equal minValue and maxValue draw at the bottom.
void DrawCurve(const TMatrice1D& M, TLineCanvas& B, const TRect& R, float minValue, float maxValue);
// A bar per column of R: the integral of the elements' step function over the
// column's share of the samples, scaled by (R.Bottom - R.Top + 1)/(maxValue -
// minValue + 1) and capped at the rectangle's height.
void DrawCurveInt(const TMatrice1D& M, TLineCanvas& B, const TRect& R, float minValue, float maxValue);

} // namespace korva

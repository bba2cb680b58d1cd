#pragma once
// Rectangular copies between 2D matrices (cutting a region with a fill value
// for what lies outside, centring into a larger matrix, pasting a region),
// rotation by quarter turns with an optional mirror, and extraction of one row
// or column. Every code type is copied; STR texts are shared.
#include <cstddef>
#include <cstdint>

#include "imaging/core/matrixes.h"
#include "platform/geometry.h"

namespace korva {

// The element loops over one element type T.
template <class T>
struct TUtilMat {
    // Dest (dense, (Right-Left+1) x (Bottom-Top+1), row by row) = the
    // inclusive rectangle RectSorg of a szSorg.X x szSorg.Y source; positions
    // outside the source get outVal. An inverted rectangle writes nothing.
    static void CopyDati(const T* Sorg, T* Dest, const TPoint& szSorg, const TRect& RectSorg, const T& outVal) {
        const int64_t left = RectSorg.Left, right = RectSorg.Right;
        for (int64_t y = RectSorg.Top; y <= RectSorg.Bottom; ++y) {
            const bool rowIn = y >= 0 && y < szSorg.Y;
            const T* row = rowIn ? Sorg + y * szSorg.X : nullptr;
            for (int64_t x = left; x <= right; ++x, ++Dest) {
                if (rowIn && x >= 0 && x < szSorg.X)
                    Assign(*Dest, row[x]);
                else
                    Assign(*Dest, outVal);
            }
        }
    }
    // Every source element (x, y) of a SizeX x SizeY source, in storage
    // order, to destination index c + x*a + y*b.
    static void RotateAndFlip(const T* pSorg, T* pDest, ptrdiff_t a, ptrdiff_t b, ptrdiff_t c, int32_t SizeX,
                              int32_t SizeY) {
        for (int32_t y = 0; y < SizeY; ++y) {
            ptrdiff_t idx = c + y * b;
            for (int32_t x = 0; x < SizeX; ++x, ++pSorg, idx += a) Assign(pDest[idx], *pSorg);
        }
    }
    // dst = src of the same type (a STR text is shared).
    static void Assign(T& dst, const T& src) {
        if constexpr (StrElem<T>)
            MatStrAssign(dst, src);
        else
            dst = src;
    }
};

// outMat = the inclusive rectangle RSorg of M, in M's code type; elements
// outside M get outVal converted to the code type. An inverted rectangle
// raises "Domensioni negative".
void CutMatrice(const TMatrice2D& M, const TRect& RSorg, TMatrice2D& outMat, long double outVal);

// outMat = M centred in a NewSizeX x NewSizeY matrix of zeros, at column
// (NewSizeX - SizeX) / 2 and row (NewSizeY - SizeY) / 2. A smaller size
// raises "NewSize deve essere più grande".
void PadZero(const TMatrice2D& M, int32_t NewSizeX, int32_t NewSizeY, TMatrice2D& outMat);

// Pastes the inclusive rectangle rectSorg of Sorg into M with its top-left
// element at posDest, clipped to both matrices. The code types must agree
// ("Le matrici non sono dello stesso tipo").
void CopyFromMatrix(TMatrice2D& M, const TMatrice2D& Sorg, const TRect& rectSorg, const TPoint& posDest);

// outMat = M turned clockwise by idxRotate quarter turns (a negative count
// turns anticlockwise), then mirrored left to right when flipOr is set.
void RotateAndFlip(const TMatrice2D& M, TMatrice2D& outMat, bool flipOr, int32_t idxRotate);

// row = row Y of M; col = column X of M, top to bottom. An index outside the
// matrix raises "Indice fuori dai limiti della matrice".
void EstraiRow(const TMatrice2D& M, int32_t Y, TMatrice1D& row);
void EstraiCol(const TMatrice2D& M, int32_t X, TMatrice1D& col);

} // namespace korva

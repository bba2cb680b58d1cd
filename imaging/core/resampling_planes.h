#pragma once
// Matrix routines the viewer uses beside the resampling between frames:
// bilinear resampling of pixels made of several interleaved samples (RGB
// frames), enlarging by an integer factor, and copying into another matrix
// at an offset.
#include <cstdint>

#include "imaging/core/matrixes.h"
#include "imaging/core/sistemacoordinate.h"

namespace korva {

// TrasformaMatrice for rows of Planes interleaved samples per pixel (RGB is
// Planes 3 with SizeX = 3 * width): the same mapping, inside test and weights,
// each sample interpolated on its own. Same code types ("Le due matrici non
// sono dello stesso tipo"); each SizeX a multiple of Planes, Planes at least
// 1 ("Size X non multipla di planes"); INT8 to FLOAT64 only ("Tipo non
// previsto"). Nothing is written before the checks pass.
void TrasformaMatriceWhitPlanes(const TMatrice2D& src, const TRefGlobale& refMat, TMatrice2D& outMatrice,
                                int32_t Planes, const TRefGlobale& refOut, double outVal);

// outMatrice = src enlarged N times along both axes (element (x, y) of the
// result is element (x / N, y / N)); "N non può essere nullo".
void ReBin(const TMatrice2D& src, TMatrice2D& outMatrice, uint8_t N);

// src placed with its top-left element at (X, Y) of outMat; the overlap is
// copied ("Tipo diverso" unless both have one code type). Texts of STR
// matrices are shared by reference.
void CopyTo(const TMatrice2D& src, TMatrice2D& outMat, int32_t X, int32_t Y);

} // namespace korva

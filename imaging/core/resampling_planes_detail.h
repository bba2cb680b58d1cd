// Internal to the plane resampling: the reference loop and the fast loop for
// 8-bit samples, exposed so that tests can hold one against the other. Not
// part of the library's interface.
#pragma once

#include <cstdint>

#include "imaging/core/matrixes.h"
#include "imaging/core/sistemacoordinate.h"

namespace korva::resampling_detail {

// Every output pixel by the reference arithmetic (weights rounded to Single,
// sums in extended precision). src and out share their code type, each SizeX
// is a multiple of planes, and out is not src.
void PlanesReference(const TMatrice2D& src, TMatrice2D& out, int32_t planes, const TPixelMapping& m, double outVal);

// The same result for UINT8 samples in single precision: separable over
// source lines cached once when output rows walk along source rows or
// columns (no rotation other than a mirror or an exact quarter turn of the
// axes), pixel by pixel otherwise; every sample whose value lies too near a
// rounding boundary to be decided is recomputed by the reference arithmetic,
// so that the output equals PlanesReference element for element. False, with
// nothing written, for other code types.
bool PlanesFastU8(const TMatrice2D& src, TMatrice2D& out, int32_t planes, const TPixelMapping& m, double outVal);

}  // namespace korva::resampling_detail

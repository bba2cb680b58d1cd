#pragma once
// What a panel or a film box shows: a matrix resampled from its own frame into
// a display frame (bilinear or nearest sample), overlay planes burnt into grey
// or colour pixels, the weighted difference of two images with a shift (mask
// subtraction), and bit shifts of integer elements.
//
// The loops walk the output in storage order and advance the source point by
// two precomputed steps in single precision: the viewer and the film side both
// resample here, so the same frames give the same pixels on screen and on film.
#include <cstdint>

#include "imaging/core/matrixes.h"
#include "imaging/core/sistemacoordinate.h"
#include "platform/geometry.h"

namespace korva {

// Bilinear resampling of src, placed in space by refMat, into outMatrice,
// placed by refOut. outMatrice must already have its size and src's code type
// ("Le due matrici non sono dello stesso tipo"); UNDEFINED and STR raise
// "Tipo non previsto". A source point is inside on the whole extent of the
// pixels, from the outer edge of the first to the outer edge of the last
// (half-open), so that n pixels cover n spacings; the outer half of an edge
// pixel repeats it (1x1 and 1xN sources render). Points outside get outVal;
// outMask, when given, becomes UINT8 of outMatrice's size with 1 inside and 0
// outside.
void TrasformaMatrice(const TMatrice2D& src, const TRefGlobale& refMat, TMatrice2D& outMatrice,
                      const TRefGlobale& refOut, double outVal, TMatrice2D* outMask = nullptr);

// The same mapping with nearest-sample reading (elements copied bit for bit)
// and no mask: inside is 0 <= p < size.
void TrasformaMatriceRep(const TMatrice2D& src, const TRefGlobale& refMat, TMatrice2D& outMatrice,
                         const TRefGlobale& refOut, double outVal);

// The parallelogram of src with corners Rect[0], Rect[1] (along a row of the
// output) and Rect[3] (down a column), in src's top-left pixel coordinates,
// resampled onto the whole of outMatrice. Corner 2 is not used.
void TrasformaMatriceFromRect(const TMatrice2D& src, const TQudrilatero& Rect, TMatrice2D& outMatrice,
                              double outVal, TMatrice2D* outMask = nullptr);
// Nearest-sample form: the centre of the output lands on the src point whose
// centred pixel coordinates equal corner 0.
void TrasformaMatriceRepFromRect(const TMatrice2D& src, const TQudrilatero& Rect, TMatrice2D& outMatrice,
                                 double outVal);

// Burns a UINT8 overlay plane ("Mat overlay non è UNIT8" otherwise) into M,
// overlay element (0, 0) on M's element (dX, dY): every non-zero overlay pixel
// sets its target to value (its low-order bytes). Only INT8..UINT32 targets
// are drawn into.
void OverlayFrom(TMatrice2D& M, const TMatrice2D& matOverlay, int32_t dX, int32_t dY, int32_t value);
// The same into an interleaved three-sample matrix (SizeX/3 pixels a row):
// a marked pixel gets rvalue, gvalue, bvalue.
void RGBOverlayFrom(TMatrice2D& M, const TMatrice2D& matOverlay, int32_t dX, int32_t dY, int32_t rvalue,
                    int32_t gvalue, int32_t bvalue);

// In-place weighted difference of M1 with M2 shifted by shift (M1 element
// (x, y) pairs with M2 element (x - shift.X, y - shift.Y)). INT16 and UINT16
// only (UINT16 around the mid-level of bits, 0 meaning 64); the result
// saturates at the 16-bit range. "Le matrici M1 e M2 non hanno lo stesso tipo".
void DiffShift(TMatrice2D& M1, const TMatrice2D& M2, float weight, const TPoint& shift, uint8_t bits);

// Shift every integer element by nBit; right shifts fill with zeros for
// signed types too. 8-, 16- and 32-bit types take the count modulo 32 on the
// zero-extended element; 64-bit types take it whole (64 or more gives 0).
void ShiftBitLeft(TMatrice& M, uint8_t nBit);
void ShiftBitRight(TMatrice& M, uint8_t nBit);

} // namespace korva

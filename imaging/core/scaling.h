#pragma once
// Whole-matrix value statistics (extremes, mean, standard deviation,
// histograms) and the conversions that map a value range onto another type or
// range. Values are read as their type: UINT32 unsigned, INT64 and UINT64 as
// signed 64-bit. Results shaped like the source take its Count and dimensions.
// Float-to-integer steps round half to even; integer results saturate.
#include <cstdint>

#include "imaging/core/matrixes.h"
#include "platform/geometry.h"

namespace korva {

// Res = FLOAT32 m*v + n (complex sources: the real part). UNDEFINED and STR
// raise "Tipo matrice non compatibile con operazione richiesta".
void LinearToFloat32(const TMatrice& M, TMatrice& Res, float m, float n);

// Res = UINT8: Bottom for v <= minVal, Top for v >= MaxVal, and between them
// the ramp Bottom + (Top - Bottom)*(v - minVal)/(MaxVal - minVal), so that both
// ends meet the ramp. INT8..FLOAT64 only (else "Tipo matrice non compatibile
// con operazione richiesta"); a NaN gives Bottom.
void ScaleToUInt8(const TMatrice& M, TMatrice& Res, double minVal, double MaxVal, uint8_t Bottom, uint8_t Top);

// An integer matrix ("La matrice non è di tipo intera" otherwise) stretched
// from its own extremes, returned in minVal and MaxVal, onto 0..255. A
// constant matrix gives 0 everywhere.
void ScaleIntegerToByte(const TMatrice& M, TMatrice& Res, double& minVal, double& MaxVal);

// A FLOAT32 matrix ("La matrice non è di tipo Float32" otherwise) stretched
// from its own extremes onto minVal..maxVal in the integer code type tipoIntero
// ("Tipo non previsto" for another code type). A constant matrix gives minVal.
void ScaleFloat32ToInt(const TMatrice& M, uint8_t tipoIntero, long double minVal, long double maxVal,
                       TMatrice& outMat);

// In place: the matrix's own extremes stretched onto minVal..maxVal; nothing
// changes when they are less than 1E-10 apart. INT8..FLOAT64 only.
void Scale(TMatrice& M, double minVal, double maxVal);

// The extremes of the elements (INT8..FLOAT64; other code types leave +inf
// and -inf). An element replaces minVal unless minVal <= it, and maxVal when
// greater.
void FindEstremi(const TMatrice& M, double& minVal, double& maxVal);
// The mean (INT8..FLOAT64; other code types 0), and the population standard
// deviation by two passes.
double Media(const TMatrice& M);
void StatisticaNormale(const TMatrice& M, double& media, double& deviation);

// hist = N counters over minVal..maxVal in bins of width w = (maxVal - minVal)/N:
// each element (INT8..FLOAT64) counts once, in bin RoundSingle((v - minVal)/w - 0.5)
// clamped to 0..N - 1 (so 0, 0.5 and 1 all fall in bin 0 of 0..10 in ten bins,
// and maxVal in the last). Values below the range and NaN count in bin 0,
// values above it in bin N - 1.
void Histogram(const TMatrice& M, double minVal, double maxVal, int32_t N, TIntegerDynArray& hist);
// hist = maxVal - minVal + 1 counters (none when maxVal < minVal), one per
// integer value of an integer matrix; values below minVal count in bin 0,
// above maxVal in the last one. Other code types count nothing. More than
// 2^31 - 1 counters raise "Dimensioni matrice troppo grandi".
void HistogramCount(const TMatrice& M, int64_t minVal, int64_t maxVal, TIntegerDynArray& hist);
// histo = WidthLut counters of the pixels of the inclusive Rect (clipped to
// the matrix) of an INT8..UINT16 matrix: bin v - InitLut, values below InitLut
// in bin 0 and from InitLut + WidthLut on in the last bin.
void MakeHistogram(const TMatrice2D& M, const TRect& Rect, TIntegerDynArray& histo, int32_t InitLut,
                   int32_t WidthLut);

} // namespace korva

// Scaling, statistics and histograms.
#include "imaging/core/scaling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/core/numeric_detail.h"
#include "imaging/core/table_detail.h"
#include "platform/error.h"

namespace korva {

namespace {

using numeric_detail::ForElements;
using numeric_detail::kTipoNonCompatibile;
using numeric_detail::kTipoNonPrevisto;
using numeric_detail::Unaliased;
using table_detail::MapElements;

bool IsScalarCode(uint8_t c) { return c >= ct::INT8 && c <= ct::FLOAT64; }
bool IsIntegerCode(uint8_t c) { return c >= ct::INT8 && c <= ct::UINT64; }

// Calls f(ElemTag<T>{}) for the code types INT8..FLOAT64.
template <class F>
void ForScalars(uint8_t code, F&& f) {
    ForElements(code, [&](auto tag) {
        if constexpr (ScalarElem<typename decltype(tag)::type>) f(tag);
    });
}

template <ScalarElem T>
inline double Dbl(T v) {
    return static_cast<double>(ScalarValue(v));
}

// out := f(element) into code type D, shaped like M (M may be out).
template <class D, class F>
void MapInto(const TMatrice& M, TMatrice& out, F&& f) {
    TMatrice1D keep;
    const TMatrice& src = Unaliased(M, out, keep);
    out.ShapeLike(M, CodeOf<D>);
    ForElements(src.CodeType(), [&](auto tag) {
        using S = typename decltype(tag)::type;
        if constexpr (NumericElem<S>) MapElements(src.Data<S>(), out.Data<D>(), src.Count(), f);
    });
}

} // namespace

void LinearToFloat32(const TMatrice& M, TMatrice& Res, float m, float n) {
    if (M.CodeType() == ct::UNDEFINED || M.CodeType() == ct::STR) throw EKorva(kTipoNonCompatibile);
    const long double lm = m, ln = n;
    MapInto<float>(M, Res, [&](auto v) {
        using S = decltype(v);
        if constexpr (ComplexElem<S>)
            return static_cast<float>(lm * v.re + ln);
        else
            return static_cast<float>(lm * static_cast<long double>(ScalarValue(v)) + ln);
    });
}

void ScaleToUInt8(const TMatrice& M, TMatrice& Res, double minVal, double MaxVal, uint8_t Bottom, uint8_t Top) {
    if (!IsScalarCode(M.CodeType())) throw EKorva(kTipoNonCompatibile);
    const double range = MaxVal - minVal, span = static_cast<double>(Top) - Bottom;
    MapInto<uint8_t>(M, Res, [&](auto e) -> uint8_t {
        if constexpr (ScalarElem<decltype(e)>) {
            const double v = Dbl(e);
            if (v <= minVal) return Bottom;
            if (v >= MaxVal) return Top;
            if (std::isnan(v)) return Bottom;
            return static_cast<uint8_t>(RoundSingle(static_cast<float>(Bottom + span * ((v - minVal) / range))));
        } else {
            return 0;
        }
    });
}

void ScaleIntegerToByte(const TMatrice& M, TMatrice& Res, double& minVal, double& MaxVal) {
    if (!IsIntegerCode(M.CodeType())) throw EKorva("La matrice non è di tipo intera");
    FindEstremi(M, minVal, MaxVal);
    const double lo = minVal, range = MaxVal - minVal;
    MapInto<uint8_t>(M, Res, [&](auto e) -> uint8_t {
        if constexpr (IntegerElem<decltype(e)>) {
            if (!(range > 0)) return 0;  // constant (or empty) matrix
            return static_cast<uint8_t>(RoundSingle(static_cast<float>((Dbl(e) - lo) * 255 / range)));
        } else {
            return 0;
        }
    });
}

void ScaleFloat32ToInt(const TMatrice& M, uint8_t tipoIntero, long double minVal, long double maxVal,
                       TMatrice& outMat) {
    if (M.CodeType() != ct::FLOAT32) throw EKorva("La matrice non è di tipo Float32");
    if (!IsIntegerCode(tipoIntero)) throw EKorva(kTipoNonPrevisto);
    double lo, hi;
    FindEstremi(M, lo, hi);
    const long double range = static_cast<long double>(hi) - lo;
    const long double factor = range > 0 ? (maxVal - minVal) / range : 0;
    TMatrice1D keep;
    const TMatrice& src = Unaliased(M, outMat, keep);
    outMat.ShapeLike(M, tipoIntero);
    ForElements(tipoIntero, [&](auto tag) {
        using D = typename decltype(tag)::type;
        if constexpr (IntegerElem<D>) {
            const float* s = src.Data<float>();
            D* d = outMat.Data<D>();
            for (int32_t i = 0; i < src.Count(); ++i) d[i] = SaturateToElement<D>(minVal + (s[i] - lo) * factor);
        }
    });
}

void Scale(TMatrice& M, double minVal, double maxVal) {
    if (!IsScalarCode(M.CodeType())) throw EKorva(kTipoNonCompatibile);
    double lo, hi;
    FindEstremi(M, lo, hi);
    if (hi - lo < 1E-10) return;
    const double factor = (maxVal - minVal) / (hi - lo);
    ForScalars(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        MapElements(M.Data<T>(), M.Data<T>(), M.Count(), [&](T e) {
            const long double v = minVal + factor * (static_cast<long double>(ScalarValue(e)) - lo);
            if constexpr (IntegerElem<T>)
                return SaturateToElement<T>(v);
            else
                return static_cast<T>(v);
        });
    });
}

void FindEstremi(const TMatrice& M, double& minVal, double& maxVal) {
    double mn = std::numeric_limits<double>::infinity(), mx = -mn;
    ForScalars(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* d = M.Data<T>();
        for (int32_t i = 0; i < M.Count(); ++i) {
            const double v = Dbl(d[i]);
            if (!(mn <= v)) mn = v;
            if (v > mx) mx = v;
        }
    });
    minVal = mn;
    maxVal = mx;
}

double Media(const TMatrice& M) {
    double sum = 0;
    ForScalars(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* d = M.Data<T>();
        for (int32_t i = 0; i < M.Count(); ++i) sum += Dbl(d[i]);
    });
    return sum / M.Count();
}

void StatisticaNormale(const TMatrice& M, double& media, double& deviation) {
    media = Media(M);
    double sum = 0;
    const double m = media;
    ForScalars(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* d = M.Data<T>();
        for (int32_t i = 0; i < M.Count(); ++i) sum += (Dbl(d[i]) - m) * (Dbl(d[i]) - m);
    });
    deviation = std::sqrt(sum / M.Count());
}

void Histogram(const TMatrice& M, double minVal, double maxVal, int32_t N, TIntegerDynArray& hist) {
    hist.assign(static_cast<size_t>(std::max(N, 0)), 0);
    if (N <= 0) return;
    const double w = (maxVal - minVal) / N;
    ForScalars(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* d = M.Data<T>();
        for (int32_t i = 0; i < M.Count(); ++i) {
            const double q = (Dbl(d[i]) - minVal) / w;
            // floor(q) clamped to 0..N-1; NaN (and a zero width at minVal) counts in bin 0.
            const int32_t bin = !(q >= 1) ? 0 : (q >= N ? N - 1 : static_cast<int32_t>(q));
            ++hist[static_cast<size_t>(bin)];
        }
    });
}

void HistogramCount(const TMatrice& M, int64_t minVal, int64_t maxVal, TIntegerDynArray& hist) {
    hist.clear();
    if (maxVal < minVal) return;
    const uint64_t last = static_cast<uint64_t>(maxVal) - static_cast<uint64_t>(minVal);
    if (last >= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        throw EKorva("Dimensioni matrice troppo grandi");
    hist.assign(static_cast<size_t>(last) + 1, 0);
    ForElements(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (IntegerElem<T>) {
            const T* d = M.Data<T>();
            for (int32_t i = 0; i < M.Count(); ++i) {
                const int64_t v = static_cast<int64_t>(ScalarValue(d[i]));
                const uint64_t bin = v < minVal   ? 0
                                     : v > maxVal ? last
                                                  : static_cast<uint64_t>(v) - static_cast<uint64_t>(minVal);
                ++hist[static_cast<size_t>(bin)];
            }
        }
    });
}

void MakeHistogram(const TMatrice2D& M, const TRect& Rect, TIntegerDynArray& histo, int32_t InitLut,
                   int32_t WidthLut) {
    histo.assign(static_cast<size_t>(std::max(WidthLut, 0)), 0);
    if (WidthLut <= 0) return;
    const int64_t left = std::max<int64_t>(Rect.Left, 0), right = std::min<int64_t>(Rect.Right, M.SizeX() - 1);
    const int64_t top = std::max<int64_t>(Rect.Top, 0), bottom = std::min<int64_t>(Rect.Bottom, M.SizeY() - 1);
    ForElements(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (IntegerElem<T> && sizeof(T) <= 2) {
            for (int64_t y = top; y <= bottom; ++y) {
                const T* row = M.Data<T>() + y * M.SizeX();
                for (int64_t x = left; x <= right; ++x) {
                    const int64_t b = int64_t{row[x]} - InitLut;
                    ++histo[static_cast<size_t>(std::clamp<int64_t>(b, 0, WidthLut - 1))];
                }
            }
        }
    });
}

} // namespace korva

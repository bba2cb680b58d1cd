// Scaling, statistics and histograms.
#include "imaging/core/scaling.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "imaging/core/numeric_detail.h"
#include "imaging/core/scaling_detail.h"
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

namespace {

// The ramp of ScaleToUInt8 between its ends: v*k + c with k = (Top -
// Bottom)/(MaxVal - minVal) and c = Bottom - minVal*k, in double, rounded to
// Single and then half to even, clamped to Bottom..Top.
struct ByteRamp {
    double minVal, maxVal, k, c;
    uint8_t bottom, top, lo, hi;

    ByteRamp(double minV, double maxV, uint8_t b, uint8_t t)
        : minVal(minV), maxVal(maxV), bottom(b), top(t), lo(std::min(b, t)), hi(std::max(b, t)) {
        k = (static_cast<double>(t) - b) / (maxV - minV);
        c = b - minV * k;
    }
    uint8_t operator()(double v) const {
        if (v <= minVal) return bottom;
        if (v >= maxVal) return top;
        if (std::isnan(v)) return bottom;
        const double r = v * k + c;
        if (!(r > lo)) return lo;
        if (!(r < hi)) return hi;
        return static_cast<uint8_t>(std::clamp<int32_t>(RoundSingle(static_cast<float>(r)), lo, hi));
    }
    // Whether every 16-bit value can take the vector path: a finite ramp
    // that stays within +-2^21.
    bool Vectorizable() const {
        return maxVal > minVal && std::isfinite(k) && std::isfinite(c) && std::fabs(k) * 65536 + std::fabs(c) < 1 << 21;
    }
};

// The ramp over 16-bit elements, sixteen at a time in packed doubles with the
// same operations as ByteRamp. Below minVal the ramp is at most Bottom and
// above MaxVal at least Top, so clamping it gives the ends too. The elements
// become doubles by placing them in the mantissa of 2^52 (exact), and the
// Singles become integers by adding 1.5*2^23, whose last place is 1: the sum
// rounds half to even as RoundSingle does, and its low bits are the integer.
template <class S>
void ScaleRun16(const S* s, uint8_t* d, int32_t n, const ByteRamp& ramp) {
    const __m128d K = _mm_set1_pd(ramp.k), C = _mm_set1_pd(ramp.c);
    const __m128i LO = _mm_set1_epi8(static_cast<char>(ramp.lo)), HI = _mm_set1_epi8(static_cast<char>(ramp.hi));
    const __m128i exponent = _mm_set1_epi32(0x43300000);  // high word of 2^52
    // Signed elements are offset into 0..65535 by flipping the sign bit.
    const __m128i flip = _mm_set1_epi16(std::is_signed_v<S> ? static_cast<short>(0x8000) : 0);
    const __m128d bias = _mm_set1_pd(4503599627370496.0 + (std::is_signed_v<S> ? 32768.0 : 0.0));
    const __m128 magic = _mm_set1_ps(12582912.0f);
    const __m128i zero = _mm_setzero_si128();
    // Two elements (as 32-bit lanes 0 and 1 of u) to the ramp in Singles.
    const auto ramp2 = [&](__m128i u) {
        const __m128d v = _mm_sub_pd(_mm_castsi128_pd(_mm_unpacklo_epi32(u, exponent)), bias);
        return _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(v, K), C));
    };
    // Four elements (32-bit lanes of u) to rounded 32-bit integers.
    const auto round4 = [&](__m128i u) {
        const __m128 f = _mm_movelh_ps(ramp2(u), ramp2(_mm_srli_si128(u, 8)));
        return _mm_sub_epi32(_mm_castps_si128(_mm_add_ps(f, magic)), _mm_castps_si128(magic));
    };
    int32_t i = 0;
    for (; i < n && reinterpret_cast<uintptr_t>(d + i) % 16 != 0; ++i) d[i] = ramp(ScalarValue(s[i]));
    const bool stream = static_cast<size_t>(n) >= table_detail::kStreamBytes;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), flip);
        const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8)), flip);
        const __m128i p0 = _mm_packs_epi32(round4(_mm_unpacklo_epi16(a, zero)), round4(_mm_unpackhi_epi16(a, zero)));
        const __m128i p1 = _mm_packs_epi32(round4(_mm_unpacklo_epi16(b, zero)), round4(_mm_unpackhi_epi16(b, zero)));
        const __m128i bytes = _mm_min_epu8(_mm_max_epu8(_mm_packus_epi16(p0, p1), LO), HI);
        if (stream)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), bytes);
        else
            _mm_store_si128(reinterpret_cast<__m128i*>(d + i), bytes);
    }
    if (stream) _mm_sfence();
    for (; i < n; ++i) d[i] = ramp(ScalarValue(s[i]));
}

#define KORVA_AVX2 __attribute__((target("avx2")))

std::atomic<bool> g_wideEnabled{true};

// Eight elements (16-bit, at s) to the ramp of ByteRamp as rounded 32-bit
// integers: the same double and Single operations, four lanes at a time.
template <bool Signed>
KORVA_AVX2 inline __m256i WideRound8(const void* s, __m256d K, __m256d C) {
    const __m128i w = _mm_loadu_si128(static_cast<const __m128i*>(s));
    const __m256i v = Signed ? _mm256_cvtepi16_epi32(w) : _mm256_cvtepu16_epi32(w);
    const __m256d a = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), K), C);
    const __m256d b = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)), K), C);
    return _mm256_cvtps_epi32(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(a)), _mm256_cvtpd_ps(b), 1));
}

// Eight elements through the ramp in Singles (k and c rounded to Single) and
// rounded to integers, much cheaper than the exact ramp. A result further
// than tol from a half is the exact ramp's too: the Singles stay within
// 0.5 - tol of the exact value. The lanes closer to a half are set in near.
template <bool Signed>
KORVA_AVX2 inline __m256i QuickRound8(const void* s, __m256 k, __m256 c, __m256 tol, __m256& near) {
    const __m128i w = _mm_loadu_si128(static_cast<const __m128i*>(s));
    const __m256i v = Signed ? _mm256_cvtepi16_epi32(w) : _mm256_cvtepu16_epi32(w);
    const __m256 r = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(v), k), c);
    // Adding 1.5*2^23 rounds to an integer (half to even) held in the low bits.
    const __m256 magic = _mm256_set1_ps(12582912.0f);
    const __m256 t = _mm256_add_ps(r, magic);
    const __m256 off = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(r, _mm256_sub_ps(t, magic)));
    near = _mm256_cmp_ps(off, tol, _CMP_GT_OQ);
    return _mm256_sub_epi32(_mm256_castps_si256(t), _mm256_castps_si256(magic));
}

// d[i] for 32-element blocks of s while i + 32 <= n, from i; returns where it
// stopped. Each element takes the quick ramp unless it lies near a half,
// where it takes the exact one: its result depends on its value alone. Values
// beyond 16 bits saturate on packing, before the clamp.
template <bool Signed>
KORVA_AVX2 int64_t WideScaleBlocks(const uint16_t* s, uint8_t* d, int64_t i, int64_t n, const ByteRamp& ramp,
                                   bool stream) {
    const __m256d K = _mm256_set1_pd(ramp.k), C = _mm256_set1_pd(ramp.c);
    const __m256 k = _mm256_set1_ps(static_cast<float>(ramp.k)), c = _mm256_set1_ps(static_cast<float>(ramp.c));
    // The quick ramp's error, generously: a few last places of its largest
    // terms. Beyond 1/8 it would seldom decide, and every element goes exact.
    const double err = (std::fabs(ramp.k) * 65536 + std::fabs(ramp.c)) * 0x1p-21 + 0x1p-30;
    const __m256 tol = _mm256_set1_ps(err < 0.125 ? static_cast<float>(0.5 - err) : -1.0f);
    const __m256i LO = _mm256_set1_epi8(static_cast<char>(ramp.lo)), HI = _mm256_set1_epi8(static_cast<char>(ramp.hi));
    // The packs interleave 128-bit lanes: this puts the 4-byte groups back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; i + 32 <= n; i += 32) {
        __m256i q[4];
        __m256 near[4];
        for (int g = 0; g < 4; ++g) q[g] = QuickRound8<Signed>(s + i + 8 * g, k, c, tol, near[g]);
        const __m256 any = _mm256_or_ps(_mm256_or_ps(near[0], near[1]), _mm256_or_ps(near[2], near[3]));
        if (!_mm256_testz_ps(any, any))
            for (int g = 0; g < 4; ++g)
                q[g] = _mm256_blendv_epi8(q[g], WideRound8<Signed>(s + i + 8 * g, K, C), _mm256_castps_si256(near[g]));
        const __m256i p0 = _mm256_packs_epi32(q[0], q[1]), p1 = _mm256_packs_epi32(q[2], q[3]);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p0, p1), order);
        const __m256i out = _mm256_min_epu8(_mm256_max_epu8(bytes, LO), HI);
        if (stream)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i), out);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), out);
    }
    if (stream) _mm_sfence();
    return i;
}

bool WideScaleCpu() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// The AVX2 path over n 16-bit elements. The table of ByteRamp over every bit
// pattern stays the definition: the wide arithmetic is first run over all of
// them and taken only when it agrees; otherwise the elements go through the
// table. The table also serves the elements before and after the blocks.
void WideScaleRun(const uint16_t* s, bool isSigned, uint8_t* d, int64_t n, const ByteRamp& ramp) {
    std::vector<uint8_t> table(65536), check(65536);
    std::vector<uint16_t> every(65536);
    for (uint32_t u = 0; u < 65536; ++u)
        table[u] = ramp(isSigned ? static_cast<int16_t>(u) : static_cast<double>(u));
    std::iota(every.begin(), every.end(), uint16_t{0});
    const auto blocks = isSigned ? WideScaleBlocks<true> : WideScaleBlocks<false>;
    int64_t i = 0;
    if (blocks(every.data(), check.data(), 0, 65536, ramp, false) == 65536 && check == table) {
        for (; i < n && reinterpret_cast<uintptr_t>(d + i) % 32 != 0; ++i) d[i] = table[s[i]];
        i = blocks(s, d, i, n, ramp, static_cast<size_t>(n) >= table_detail::kStreamBytes);
    }
    for (; i < n; ++i) d[i] = table[s[i]];
}

// Below this many elements the table costs more than the wide path saves.
constexpr int32_t kWideMin = 1 << 19;

} // namespace

namespace scaling_detail {

bool WideScaleAvailable() {
    static const bool has = WideScaleCpu();
    return has && g_wideEnabled.load(std::memory_order_relaxed);
}

void SetWideScaleEnabled(bool on) { g_wideEnabled.store(on, std::memory_order_relaxed); }

} // namespace scaling_detail

void ScaleToUInt8(const TMatrice& M, TMatrice& Res, double minVal, double MaxVal, uint8_t Bottom, uint8_t Top) {
    if (!IsScalarCode(M.CodeType())) throw EKorva(kTipoNonCompatibile);
    const ByteRamp ramp(minVal, MaxVal, Bottom, Top);
    if ((M.CodeType() == ct::INT16 || M.CodeType() == ct::UINT16) && ramp.Vectorizable()) {
        TMatrice1D keep;
        const TMatrice& src = Unaliased(M, Res, keep);
        Res.ShapeLike(M, ct::UINT8);
        if (src.Count() >= kWideMin && scaling_detail::WideScaleAvailable())
            WideScaleRun(src.Data<uint16_t>(), src.CodeType() == ct::INT16, Res.Data<uint8_t>(), src.Count(), ramp);
        else if (src.CodeType() == ct::INT16)
            ScaleRun16(src.Data<int16_t>(), Res.Data<uint8_t>(), src.Count(), ramp);
        else
            ScaleRun16(src.Data<uint16_t>(), Res.Data<uint8_t>(), src.Count(), ramp);
        return;
    }
    MapInto<uint8_t>(M, Res, [&](auto e) -> uint8_t {
        if constexpr (ScalarElem<decltype(e)>)
            return ramp(Dbl(e));
        else
            return 0;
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

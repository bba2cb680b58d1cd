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

#include "imaging/core/ImagingCoreMessages.h"
#include "imaging/core/numeric_detail.h"
#include "imaging/core/scaling_detail.h"
#include "imaging/core/table_detail.h"
#include "platform/error.h"

namespace korva {

namespace {

using numeric_detail::Dbl;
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

// out = f(element) into code type D, shaped like M (M may be out).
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

#define KORVA_AVX2 __attribute__((target("avx2,fma")))
#define KORVA_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma")))

// The widest path the tests and benchmarks allow (scaling_detail levels).
std::atomic<int> g_wideLimit{2};

// The ramp in Singles (k and c rounded to Single, one fused multiply-add),
// over elements first clamped to the whole numbers around minVal..MaxVal
// (beyond them the ramp passes Bottom and Top and clamps to them anyway).
// Its results are snapped to a grid of 2^-F before rounding, so that the
// exact halves of the exact ramp (frequent: a window of 400 over 255 levels
// has one every 80 values) stay halves and round to even as the exact ramp
// does. It is far cheaper than the exact ramp and differs from it only for
// the rare values whose exact result lies within 2^-F of a half.
struct QuickRamp {
    float k, c, snap;
    int F;
    int16_t vLow, vHigh;

    QuickRamp(const ByteRamp& ramp, bool isSigned)
        : k(static_cast<float>(ramp.k)), c(static_cast<float>(ramp.c)), snap(0), F(0) {
        const double first = isSigned ? -32768.0 : 0.0, last = isSigned ? 32767.0 : 65535.0;
        const double lowV = std::clamp(std::floor(ramp.minVal), first, last);
        const double highV = std::clamp(std::ceil(ramp.maxVal), first, last);
        // As 16-bit lane patterns (through a whole number: a negative double
        // has no unsigned conversion).
        vLow = static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(lowV)));
        vHigh = static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(highV)));
        // The largest result over the clamped span, and the error of the
        // quick ramp against the exact one: k and c rounded to Single over
        // that span, the multiply-add's rounding and the exact ramp's own
        // rounding to Single (half a last place of the result each).
        const double most = std::max(std::fabs(ramp.k * lowV + ramp.c), std::fabs(ramp.k * highV + ramp.c)) + 1;
        const double err = (std::fabs(ramp.k) * std::max(std::fabs(lowV), std::fabs(highV)) + std::fabs(ramp.c)) * 0x1p-24 +
                           most * 0x1p-23 + 0x1p-40;
        // The finest grid whose half step exceeds the error, while the
        // results stay exact on it.
        for (int f : {13, 10, 7, 4})
            if (std::ldexp(1.0, -(f + 1)) > err && most < std::ldexp(1.0, 21 - f)) {
                F = f;
                snap = static_cast<float>(std::ldexp(1.5, 23 - f));
                break;
            }
    }
};

// At most this many 16-bit values on which the quick ramp errs are mended
// in the blocks; with more, the table serves every element.
constexpr int kMaxMended = 8;

// The blocks of the quick ramp: d[i] for whole blocks of s while they fit in
// n, from i; returns where they stopped. A block that holds one of the values
// in mend[0..nMend) takes the table instead. Values beyond 16 bits saturate on
// packing, before the clamp.
using QuickBlocksFn = int64_t (*)(const uint16_t* s, uint8_t* d, int64_t i, int64_t n, const ByteRamp& ramp,
                                  const QuickRamp& quick, const uint8_t* table, const uint16_t* mend, int nMend,
                                  bool stream);

// A block that holds a value to mend is taken from the table whole.
template <class V>
inline void MendBlock(V* out, const uint16_t* s, const uint8_t* table) {
    alignas(64) uint8_t fixed[sizeof(V)];
    for (size_t j = 0; j < sizeof(V); ++j) fixed[j] = table[s[j]];
    std::memcpy(out, fixed, sizeof(V));
}

// Eight elements (32-bit lanes) through the quick ramp, snapped, rounded.
KORVA_AVX2 inline __m256i QuickRamp8(__m256i v, __m256 k, __m256 c, __m256 snap, bool snapIt) {
    __m256 r = _mm256_fmadd_ps(_mm256_cvtepi32_ps(v), k, c);
    if (snapIt) r = _mm256_sub_ps(_mm256_add_ps(r, snap), snap);
    return _mm256_cvtps_epi32(r);
}

KORVA_AVX2 inline void Store32(uint8_t* to, __m256i v, bool stream) {
    if (stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v);
}

template <bool Signed>
KORVA_AVX2 int64_t QuickBlocks32(const uint16_t* s, uint8_t* d, int64_t i, int64_t n, const ByteRamp& ramp,
                                 const QuickRamp& quick, const uint8_t* table, const uint16_t* mend, int nMend,
                                 bool stream) {
    const __m256i vLow = _mm256_set1_epi16(quick.vLow), vHigh = _mm256_set1_epi16(quick.vHigh);
    const __m256 k = _mm256_set1_ps(quick.k), c = _mm256_set1_ps(quick.c), snap = _mm256_set1_ps(quick.snap);
    const __m256i LO = _mm256_set1_epi8(static_cast<char>(ramp.lo)), HI = _mm256_set1_epi8(static_cast<char>(ramp.hi));
    __m256i bad[kMaxMended];
    for (int m = 0; m < nMend; ++m) bad[m] = _mm256_set1_epi16(static_cast<short>(mend[m]));
    // The packs interleave 128-bit lanes: this puts the 4-byte groups back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const bool snapIt = quick.F > 0;
    for (; i + 32 <= n; i += 32) {
        __m256i q[4];
        __m256i hit = _mm256_setzero_si256();
        for (int h = 0; h < 2; ++h) {
            const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 16 * h));
            for (int m = 0; m < nMend; ++m) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi16(raw, bad[m]));
            const __m256i w = Signed ? _mm256_min_epi16(_mm256_max_epi16(raw, vLow), vHigh)
                                     : _mm256_min_epu16(_mm256_max_epu16(raw, vLow), vHigh);
            const __m128i lo = _mm256_castsi256_si128(w), hi = _mm256_extracti128_si256(w, 1);
            q[2 * h] = QuickRamp8(Signed ? _mm256_cvtepi16_epi32(lo) : _mm256_cvtepu16_epi32(lo), k, c, snap, snapIt);
            q[2 * h + 1] = QuickRamp8(Signed ? _mm256_cvtepi16_epi32(hi) : _mm256_cvtepu16_epi32(hi), k, c, snap, snapIt);
        }
        const __m256i p0 = _mm256_packs_epi32(q[0], q[1]), p1 = _mm256_packs_epi32(q[2], q[3]);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p0, p1), order);
        __m256i out = _mm256_min_epu8(_mm256_max_epu8(bytes, LO), HI);
        if (!_mm256_testz_si256(hit, hit)) MendBlock(&out, s + i, table);
        Store32(d + i, out, stream);
    }
    if (stream) _mm_sfence();
    return i;
}

// The same sixty-four elements at a time; the snap is one rounding to F
// fraction bits.
// GCC 12 warns of the undefined vectors its own AVX-512 headers start from.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

template <int F>
KORVA_AVX512 inline __m512i QuickRamp16(__m512i v, __m512 k, __m512 c) {
    __m512 r = _mm512_fmadd_ps(_mm512_cvtepi32_ps(v), k, c);
    if constexpr (F > 0) r = _mm512_roundscale_ps(r, (F << 4) | _MM_FROUND_TO_NEAREST_INT);
    return _mm512_cvtps_epi32(r);
}

KORVA_AVX512 inline void Store64(uint8_t* to, __m512i v, bool stream) {
    if (stream)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(to), v);
    else
        _mm512_storeu_si512(to, v);
}

template <bool Signed, int F>
KORVA_AVX512 int64_t QuickBlocks64(const uint16_t* s, uint8_t* d, int64_t i, int64_t n, const ByteRamp& ramp,
                                   const QuickRamp& quick, const uint8_t* table, const uint16_t* mend, int nMend,
                                   bool stream) {
    const __m512i vLow = _mm512_set1_epi16(quick.vLow), vHigh = _mm512_set1_epi16(quick.vHigh);
    const __m512 k = _mm512_set1_ps(quick.k), c = _mm512_set1_ps(quick.c);
    const __m512i LO = _mm512_set1_epi8(static_cast<char>(ramp.lo)), HI = _mm512_set1_epi8(static_cast<char>(ramp.hi));
    __m512i bad[kMaxMended];
    for (int m = 0; m < nMend; ++m) bad[m] = _mm512_set1_epi16(static_cast<short>(mend[m]));
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    for (; i + 64 <= n; i += 64) {
        __m512i q[4];
        __mmask32 hit = 0;
        for (int h = 0; h < 2; ++h) {
            const __m512i raw = _mm512_loadu_si512(s + i + 32 * h);
            for (int m = 0; m < nMend; ++m) hit |= _mm512_cmpeq_epi16_mask(raw, bad[m]);
            const __m512i w = Signed ? _mm512_min_epi16(_mm512_max_epi16(raw, vLow), vHigh)
                                     : _mm512_min_epu16(_mm512_max_epu16(raw, vLow), vHigh);
            const __m256i lo = _mm512_castsi512_si256(w), hi = _mm512_extracti64x4_epi64(w, 1);
            q[2 * h] = QuickRamp16<F>(Signed ? _mm512_cvtepi16_epi32(lo) : _mm512_cvtepu16_epi32(lo), k, c);
            q[2 * h + 1] = QuickRamp16<F>(Signed ? _mm512_cvtepi16_epi32(hi) : _mm512_cvtepu16_epi32(hi), k, c);
        }
        const __m512i p0 = _mm512_packs_epi32(q[0], q[1]), p1 = _mm512_packs_epi32(q[2], q[3]);
        const __m512i bytes = _mm512_permutexvar_epi32(order, _mm512_packus_epi16(p0, p1));
        __m512i out = _mm512_min_epu8(_mm512_max_epu8(bytes, LO), HI);
        if (hit != 0) MendBlock(&out, s + i, table);
        Store64(d + i, out, stream);
    }
    if (stream) _mm_sfence();
    return i;
}

#pragma GCC diagnostic pop

int WideScaleCpu() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return 0;
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return avx512 ? 2 : 1;
}

int WideLevel() {
    static const int has = WideScaleCpu();
    return std::min(has, g_wideLimit.load(std::memory_order_relaxed));
}

// The blocks for this ramp on the widest path allowed; the path's block length.
QuickBlocksFn PickBlocks(bool isSigned, const QuickRamp& quick, int& block) {
    if (WideLevel() >= 2) {
        block = 64;
        switch (quick.F) {
            case 13: return isSigned ? QuickBlocks64<true, 13> : QuickBlocks64<false, 13>;
            case 10: return isSigned ? QuickBlocks64<true, 10> : QuickBlocks64<false, 10>;
            case 7: return isSigned ? QuickBlocks64<true, 7> : QuickBlocks64<false, 7>;
            case 4: return isSigned ? QuickBlocks64<true, 4> : QuickBlocks64<false, 4>;
            default: return isSigned ? QuickBlocks64<true, 0> : QuickBlocks64<false, 0>;
        }
    }
    block = 32;
    return isSigned ? QuickBlocks32<true> : QuickBlocks32<false>;
}

// The table of ByteRamp over every 16-bit pattern, and the values on which
// the quick ramp errs: their count, the first kMaxMended of them in mend.
int QuickMisses(bool isSigned, const ByteRamp& ramp, const QuickRamp& quick, QuickBlocksFn blocks,
                std::vector<uint8_t>& table, uint16_t (&mend)[kMaxMended]) {
    std::vector<uint8_t> got(65536);
    std::vector<uint16_t> every(65536);
    table.resize(65536);
    for (uint32_t u = 0; u < 65536; ++u)
        table[u] = ramp(isSigned ? static_cast<int16_t>(u) : static_cast<double>(u));
    std::iota(every.begin(), every.end(), uint16_t{0});
    blocks(every.data(), got.data(), 0, 65536, ramp, quick, table.data(), mend, 0, false);
    int misses = 0;
    for (uint32_t u = 0; u < 65536; ++u)
        if (got[u] != table[u]) {
            if (misses < kMaxMended) mend[misses] = static_cast<uint16_t>(u);
            ++misses;
        }
    return misses;
}

// The wide path over n 16-bit elements. The table of ByteRamp over every bit
// pattern stays the definition: the quick ramp is first run over all of them;
// the values where it errs are mended through the table when they are few,
// and otherwise every element goes through the table. The table also serves
// the elements before and after the blocks.
void WideScaleRun(const uint16_t* s, bool isSigned, uint8_t* d, int64_t n, const ByteRamp& ramp) {
    const QuickRamp quick(ramp, isSigned);
    int block = 0;
    const QuickBlocksFn blocks = PickBlocks(isSigned, quick, block);
    std::vector<uint8_t> table;
    uint16_t mend[kMaxMended] = {};
    const int nMend = QuickMisses(isSigned, ramp, quick, blocks, table, mend);
    int64_t i = 0;
    if (nMend <= kMaxMended) {
        for (; i < n && reinterpret_cast<uintptr_t>(d + i) % block != 0; ++i) d[i] = table[s[i]];
        i = blocks(s, d, i, n, ramp, quick, table.data(), mend, nMend,
                   static_cast<size_t>(n) >= table_detail::kStreamBytes);
    }
    for (; i < n; ++i) d[i] = table[s[i]];
}

// Below this many elements the table costs more than the wide path saves.
constexpr int32_t kWideMin = 1 << 19;

} // namespace

namespace scaling_detail {

int WideScaleLevel() { return WideLevel(); }

void SetWideScaleLimit(int level) { g_wideLimit.store(level, std::memory_order_relaxed); }

int QuickRampMisses(bool isSigned, double minVal, double MaxVal, uint8_t Bottom, uint8_t Top) {
    const ByteRamp ramp(minVal, MaxVal, Bottom, Top);
    if (WideLevel() == 0 || !ramp.Vectorizable()) return 0;
    const QuickRamp quick(ramp, isSigned);
    int block = 0;
    std::vector<uint8_t> table;
    uint16_t mend[kMaxMended] = {};
    return QuickMisses(isSigned, ramp, quick, PickBlocks(isSigned, quick, block), table, mend);
}

} // namespace scaling_detail

void ScaleToUInt8(const TMatrice& M, TMatrice& Res, double minVal, double MaxVal, uint8_t Bottom, uint8_t Top) {
    if (!IsScalarCode(M.CodeType())) throw EKorva(kTipoNonCompatibile);
    const ByteRamp ramp(minVal, MaxVal, Bottom, Top);
    if ((M.CodeType() == ct::INT16 || M.CodeType() == ct::UINT16) && ramp.Vectorizable()) {
        TMatrice1D keep;
        const TMatrice& src = Unaliased(M, Res, keep);
        Res.ShapeLike(M, ct::UINT8);
        if (src.Count() >= kWideMin && WideLevel() > 0)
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
    if (!IsIntegerCode(M.CodeType())) throw EKorva(msg::NotIntegerMatrix);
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
    if (M.CodeType() != ct::FLOAT32) throw EKorva(msg::NotFloat32Matrix);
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
            // Bin k holds the values whose position rounds to k + 0.5 (ties to
            // even), so each value counts once. The clamp comes before the
            // conversion: a value far beyond the range belongs in an end bin,
            // not wherever an out-of-range rounding would put it. NaN (and 0/0
            // when the range is empty) counts in bin 0.
            const long double q = (static_cast<long double>(ScalarValue(d[i])) - minVal) / w - 0.5L;
            const int32_t bin = !(q >= 0) ? 0 : q >= N ? N - 1 : std::min(RoundSingle(static_cast<float>(q)), N - 1);
            ++hist[static_cast<size_t>(bin)];
        }
    });
}

void HistogramCount(const TMatrice& M, int64_t minVal, int64_t maxVal, TIntegerDynArray& hist) {
    hist.clear();
    if (maxVal < minVal) return;
    const uint64_t last = static_cast<uint64_t>(maxVal) - static_cast<uint64_t>(minVal);
    if (last >= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        throw EKorva(msg::MatrixTooLarge);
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

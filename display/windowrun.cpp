/*
 * Maps 16-bit elements to 32-bit window/level words sixteen at a time with AVX-512, and only when
 * the processor has the needed extensions and the process-wide switch is on. WideWindowRun rejects
 * an empty ramp, then Wide broadcasts the ramp into constants. Agrees then checks the vector
 * arithmetic against the table for every value from base to top. Only after that check does Run
 * write dst, converting full blocks with Words16 and finishing the last elements from the table.
 */
#include "display/windowrun_detail.h"

// GCC 12 takes the undefined pass-through operand of the AVX-512
// intrinsics for an uninitialised read (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <atomic>

namespace korva::detail {

namespace {

// Functions marked with this are compiled for AVX-512 while the rest of the file is not, so they
// may run only after CpuHasWide has returned true.
#define KORVA_WIDE __attribute__((target("avx512f,avx512bw,avx512dq")))

bool CpuHasWide() {
    // This must run before __builtin_cpu_supports. All three extensions are needed: Words16 uses
    // byte shuffles from BW and the 256-bit float insert from DQ.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq");
}

// A standalone flag with no data published alongside it, so relaxed ordering is enough.
std::atomic<bool> g_enabled{true};

struct TWideConsts {
    __m512i base, top, wBase, wTop, alpha, spread;
    __m512d a, b;
};

KORVA_WIDE inline TWideConsts MakeConsts(const TWideRamp& r) {
    TWideConsts c;
    c.base = _mm512_set1_epi32(r.base);
    c.top = _mm512_set1_epi32(r.top);
    c.wBase = _mm512_set1_epi32(static_cast<int32_t>(r.wBase));
    c.wTop = _mm512_set1_epi32(static_cast<int32_t>(r.wTop));
    c.alpha = _mm512_set1_epi32(static_cast<int32_t>(r.alpha));
    // The low byte of each word copied to its three colour bytes, the top byte cleared.
    c.spread = _mm512_set4_epi32(static_cast<int32_t>(0x800C0C0Cu), static_cast<int32_t>(0x80080808u),
                                 static_cast<int32_t>(0x80040404u), static_cast<int32_t>(0x80000000u));
    c.a = _mm512_set1_pd(r.a);
    c.b = _mm512_set1_pd(r.b);
    return c;
}

// Words of sixteen values. The product is rounded to single precision and
// then to an integer (to even, as the scalar path rounds), of which the low
// byte is the grey level.
KORVA_WIDE inline __m512i Words16(__m512i v, const TWideConsts& c) {
    // Lanes outside base..top are replaced below, so clamping keeps their intermediate arithmetic
    // on the range that Agrees verified.
    const __m512i in = _mm512_min_epi32(_mm512_max_epi32(v, c.base), c.top);
    // Sixteen doubles don't fit one register, so the low and high eight lanes are widened and
    // computed separately.
    __m512d lo = _mm512_cvtepi32_pd(_mm512_castsi512_si256(in));
    __m512d hi = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(in, 1));
    lo = _mm512_fmadd_pd(lo, c.a, c.b);
    hi = _mm512_fmadd_pd(hi, c.a, c.b);
    const __m512 f = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(lo)), _mm512_cvtpd_ps(hi), 1);
    // The conversion rounds under the current mode, which is to even by default. For example, 37.5
    // becomes 38 (0x26), the shuffle makes 0x00262626, and alpha fills the cleared top byte.
    __m512i w = _mm512_or_si512(_mm512_shuffle_epi8(_mm512_cvtps_epi32(f), c.spread), c.alpha);
    // Less-or-equal, so v equal to base also takes wBase.
    w = _mm512_mask_mov_epi32(w, _mm512_cmple_epi32_mask(v, c.base), c.wBase);
    return _mm512_mask_mov_epi32(w, _mm512_cmpge_epi32_mask(v, c.top), c.wTop);
}

// The table is indexed by the 16-bit pattern, so a signed -1 is compared with lut[65535].
KORVA_WIDE inline bool Agrees(const TWideConsts& c, const TWideRamp& r, const uint32_t* lut) {
    const __m512i step = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    alignas(64) uint32_t w[16];
    // v is 64-bit so that v += 16 cannot overflow near the int32 limit. With base 0 and top 20,
    // the second block compares only k = 5 lanes; the lanes past top are computed and ignored.
    for (int64_t v = r.base; v <= r.top; v += 16) {
        _mm512_store_si512(w, Words16(_mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(v)), step), c));
        const int64_t k = r.top - v + 1 < 16 ? r.top - v + 1 : 16;
        for (int64_t j = 0; j < k; ++j)
            if (w[j] != lut[static_cast<uint16_t>(v + j)]) return false;
    }
    return true;
}

template <bool Signed>
KORVA_WIDE inline void Run(const uint16_t* src, uint32_t* dst, int64_t n, const TWideConsts& c, const uint32_t* lut) {
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m512i v = Signed ? _mm512_cvtepi16_epi32(s) : _mm512_cvtepu16_epi32(s);
        _mm512_storeu_si512(dst + i, Words16(v, c));
    }
    // The fewer than 16 remaining elements are read from the table.
    for (; i < n; ++i) dst[i] = lut[src[i]];
}

KORVA_WIDE bool Wide(const uint16_t* src, bool isSigned, uint32_t* dst, int64_t n, const TWideRamp& r,
                     const uint32_t* lut) {
    const TWideConsts c = MakeConsts(r);
    // The check runs on every call before any write, so a mismatch leaves dst untouched.
    if (!Agrees(c, r, lut)) return false;
    if (isSigned)
        Run<true>(src, dst, n, c, lut);
    else
        Run<false>(src, dst, n, c, lut);
    return true;
}

} // namespace

bool WideWindowAvailable() {
    // The function-local static queries the processor once, with thread-safe initialisation.
    static const bool has = CpuHasWide();
    return has && g_enabled.load(std::memory_order_relaxed);
}

void SetWideWindowEnabled(bool on) { g_enabled.store(on, std::memory_order_relaxed); }

bool WideWindowRun(const uint16_t* src, bool isSigned, uint32_t* dst, int64_t n, const TWideRamp& r,
                   const uint32_t* lut) {
    // base above top means there is no ramp to check, so the caller keeps the table path.
    if (!WideWindowAvailable() || r.base > r.top) return false;
    return Wide(src, isSigned, dst, n, r, lut);
}

} // namespace korva::detail

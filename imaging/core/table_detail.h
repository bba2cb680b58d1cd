// Internal to the numeric-core sources: element-wise maps of 8- and 16-bit
// sources through a table of every possible result, so that whole-matrix
// scalings and lookups run at memory speed. Not part of the library's
// interface.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace korva::table_detail {

// Outputs this large go around the caches (the scalings' own loops): they
// would only evict the input. Not the lookups' outputs: there the stores
// compete with the table loads, and through the caches the whole map runs
// faster by a quarter to a third.
inline constexpr size_t kStreamBytes = size_t{16} << 20;

// Sixteen bytes of results, t[s[k]] for the 16 / sizeof(D) elements of s.
// Four- and eight-byte results are put together in registers: gathered in
// memory first, the wide load that follows the narrow stores cannot be
// forwarded from them and stalls on every block.
template <class D, class U>
inline __m128i LookUp16Bytes(const U* s, const D* t) {
    if constexpr (sizeof(D) == 4 || sizeof(D) == 8) {
        using W = std::conditional_t<sizeof(D) == 4, int32_t, int64_t>;
        W w[16 / sizeof(D)];
        for (size_t k = 0; k < std::size(w); ++k) std::memcpy(&w[k], &t[s[k]], sizeof(D));
        if constexpr (sizeof(D) == 4)
            return _mm_setr_epi32(w[0], w[1], w[2], w[3]);
        else
            return _mm_set_epi64x(w[1], w[0]);
    } else if constexpr (sizeof(D) == 2 && sizeof(U) == 2) {
        // The eight indices in one load, taken apart in registers: half the
        // loads of reading them one by one.
        const __m128i ix = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const uint64_t a = static_cast<uint64_t>(_mm_cvtsi128_si64(ix));
        const uint64_t b = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(ix, ix)));
        const auto at = [&](uint64_t q, int k) {
            uint16_t r;
            std::memcpy(&r, &t[(q >> (16 * k)) & 0xFFFF], 2);
            return static_cast<int>(r);
        };
        __m128i v = _mm_cvtsi32_si128(at(a, 0));
        v = _mm_insert_epi16(v, at(a, 1), 1);
        v = _mm_insert_epi16(v, at(a, 2), 2);
        v = _mm_insert_epi16(v, at(a, 3), 3);
        v = _mm_insert_epi16(v, at(b, 0), 4);
        v = _mm_insert_epi16(v, at(b, 1), 5);
        v = _mm_insert_epi16(v, at(b, 2), 6);
        return _mm_insert_epi16(v, at(b, 3), 7);
    } else {
        constexpr int kPer = static_cast<int>(16 / sizeof(D));
        D w[kPer];
        for (int k = 0; k < kPer; ++k) w[k] = t[s[k]];
        __m128i v;
        std::memcpy(&v, w, sizeof v);
        return v;
    }
}

// d[i] = t[s[i]] for whole 16-byte blocks of a 16-byte aligned d while they
// fit in n; returns how many were written. Kept out of line: inlined into its
// callers the loop lost a third of its speed to the surrounding code.
template <class D, class U>
[[gnu::noinline]] int32_t LookUpBlocks(const U* s, D* d, int32_t n, const D* t) {
    constexpr int32_t kPer = static_cast<int32_t>(16 / sizeof(D));
    int32_t i = 0;
    for (; i + kPer <= n; i += kPer) _mm_store_si128(reinterpret_cast<__m128i*>(d + i), LookUp16Bytes(s + i, t));
    return i;
}

// idx[k] = clamp(s[k], lo, hi) - lo for n (a multiple of 8) 16-bit elements,
// compared signed or unsigned as S is.
template <class S>
void ClampIndices(const S* s, uint16_t* idx, int32_t n, S lo, S hi) {
    // Unsigned values compare as signed ones once their top bit is flipped.
    const short flip = std::is_signed_v<S> ? 0 : static_cast<short>(0x8000);
    const __m128i f = _mm_set1_epi16(flip);
    const __m128i l = _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(lo) ^ static_cast<uint16_t>(flip)));
    const __m128i h = _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(hi) ^ static_cast<uint16_t>(flip)));
    for (int32_t k = 0; k < n; k += 8) {
        __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)), f);
        v = _mm_min_epi16(_mm_max_epi16(v, l), h);
        _mm_store_si128(reinterpret_cast<__m128i*>(idx + k), _mm_sub_epi16(v, l));
    }
}

// d[i] = f(s[i]) for n elements. For 8- and 16-bit sources with enough
// elements, f is evaluated once per possible value and the elements are read
// through that table; f must be a pure function of its argument.
template <class D, class S, class F>
void MapElements(const S* s, D* d, int32_t n, F&& f) {
    if constexpr (std::is_integral_v<S> && sizeof(S) <= 2 && std::is_trivially_copyable_v<D> &&
                  sizeof(D) <= 8 && 16 % sizeof(D) == 0) {
        constexpr size_t kValues = size_t{1} << (8 * sizeof(S));
        if (static_cast<size_t>(n) >= kValues / 4) {
            using U = std::make_unsigned_t<S>;
            std::vector<D> table(kValues);
            for (size_t u = 0; u < kValues; ++u) table[u] = f(static_cast<S>(static_cast<U>(u)));
            const D* t = table.data();
            int32_t i = 0;
            const U* u = reinterpret_cast<const U*>(s);
            // Up to a 16-byte boundary of d, then a block of results at a time
            // (fewer, wider stores: the loop is bound by its instructions).
            for (; i < n && reinterpret_cast<uintptr_t>(d + i) % 16 != 0; ++i) d[i] = t[u[i]];
            i += LookUpBlocks(u + i, d + i, n - i, t);
            for (; i < n; ++i) d[i] = t[u[i]];
            return;
        }
    }
    for (int32_t i = 0; i < n; ++i) d[i] = f(s[i]);
}

// How many of n elements, sampled evenly (at most 4096 or so), lie within
// lo..hi, and how many were looked at.
template <class S>
std::pair<int64_t, int64_t> SampleInside(const S* s, int32_t n, S lo, S hi) {
    const int64_t step = std::max<int64_t>(1, n / 4096);
    int64_t inside = 0, seen = 0;
    for (int64_t i = 0; i < n; i += step, ++seen) inside += s[i] >= lo && s[i] <= hi;
    return {inside, seen};
}

// Whether some of n elements, sampled evenly, lie outside lo..hi.
template <class S>
bool SampleLeaves(const S* s, int32_t n, S lo, S hi) {
    const auto [inside, seen] = SampleInside(s, n, lo, hi);
    return inside < seen;
}

// 16-bit results along a line: f(v) = a + b*(v - lo) in 16-bit arithmetic.
struct Ramp16 {
    uint16_t a, b;
};

// The line f follows over lo..hi, if it follows one in all its 16-bit
// results (identities, inversions, whole-number rescales, any table of one or
// two entries). Any other table leaves the line within its first entries; one
// bent late is read to its end.
template <class D, class S, class F>
std::optional<Ramp16> FindRamp16(S lo, S hi, F& f) {
    static_assert(sizeof(D) == 2 && sizeof(S) == 2);
    const auto bits = [&](int32_t v) {
        uint16_t r;
        const D x = f(static_cast<S>(v));
        std::memcpy(&r, &x, sizeof r);
        return r;
    };
    const uint16_t a = bits(lo);
    const uint16_t b = hi > lo ? static_cast<uint16_t>(bits(lo + 1) - a) : 0;
    uint16_t want = a;
    for (int32_t v = lo; v <= hi; ++v, want = static_cast<uint16_t>(want + b))
        if (bits(v) != want) return std::nullopt;
    return Ramp16{a, b};
}

// Tests compare the paths on one machine: the AVX-512 paths below may be
// turned off.
inline std::atomic<bool> g_wideLookUpsAllowed{true};
inline void SetWideLookUps(bool allowed) { g_wideLookUpsAllowed.store(allowed, std::memory_order_relaxed); }

inline bool WideLookUps() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi2");
    }();
    return has && g_wideLookUpsAllowed.load(std::memory_order_relaxed);
}

// RampElements' blocks in AVX-512 from a 64-byte aligned d: a quarter of the
// SSE2 loop's instructions and about a third less time. Returns how many
// were written.
template <class S, class D>
__attribute__((target("avx512f,avx512bw"))) int32_t RampBlocks512(const S* s, D* d, int32_t n, S lo, S hi,
                                                                   Ramp16 r, bool stream) {
    const __m512i l = _mm512_set1_epi16(static_cast<short>(lo)), h = _mm512_set1_epi16(static_cast<short>(hi));
    const __m512i A = _mm512_set1_epi16(static_cast<short>(r.a)), B = _mm512_set1_epi16(static_cast<short>(r.b));
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m512i v = _mm512_loadu_si512(s + i);
        if constexpr (std::is_signed_v<S>)
            v = _mm512_min_epi16(_mm512_max_epi16(v, l), h);
        else
            v = _mm512_min_epu16(_mm512_max_epu16(v, l), h);
        v = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_sub_epi16(v, l), B), A);
        if (stream)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(d + i), v);
        else
            _mm512_store_si512(reinterpret_cast<__m512i*>(d + i), v);
    }
    if (stream) _mm_sfence();
    return i;
}

// d[i] = a + b*(clamp(s[i], lo, hi) - lo) in 16-bit arithmetic for n
// elements, compared signed or unsigned as S is.
template <class S, class D>
void RampElements(const S* s, D* d, int32_t n, S lo, S hi, Ramp16 r) {
    const auto at = [&](S v) {
        // In unsigned 32 bits: the product of two 16-bit values overflows an int.
        const uint32_t k = static_cast<uint16_t>(std::clamp(v, lo, hi) - lo);
        const uint16_t x = static_cast<uint16_t>(r.a + uint32_t{r.b} * k);
        D y;
        std::memcpy(&y, &x, sizeof y);
        return y;
    };
    const short flip = std::is_signed_v<S> ? 0 : static_cast<short>(0x8000);
    const __m128i f = _mm_set1_epi16(flip);
    const __m128i l = _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(lo) ^ static_cast<uint16_t>(flip)));
    const __m128i h = _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(hi) ^ static_cast<uint16_t>(flip)));
    const __m128i A = _mm_set1_epi16(static_cast<short>(r.a)), B = _mm_set1_epi16(static_cast<short>(r.b));
    // Nothing is read back: large outputs go around the caches.
    const bool stream = static_cast<size_t>(n) * sizeof(D) >= kStreamBytes;
    int32_t i = 0;
    if (WideLookUps()) {
        for (; i < n && reinterpret_cast<uintptr_t>(d + i) % 64 != 0; ++i) d[i] = at(s[i]);
        i += RampBlocks512(s + i, d + i, n - i, lo, hi, r, stream);
        for (; i < n; ++i) d[i] = at(s[i]);
        return;
    }
    for (; i < n && reinterpret_cast<uintptr_t>(d + i) % 16 != 0; ++i) d[i] = at(s[i]);
    const auto block = [&](int32_t k) {
        __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)), f);
        v = _mm_sub_epi16(_mm_min_epi16(_mm_max_epi16(v, l), h), l);
        return _mm_add_epi16(_mm_mullo_epi16(v, B), A);
    };
    if (stream) {
        for (; i + 8 <= n; i += 8) _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), block(i));
        _mm_sfence();
    } else {
        for (; i + 8 <= n; i += 8) _mm_store_si128(reinterpret_cast<__m128i*>(d + i), block(i));
    }
    for (; i < n; ++i) d[i] = at(s[i]);
}

// d[i] = t[clamp(s[i], lo, hi) - lo] for 16-bit s and d, n elements, most of
// them beyond lo..hi. Those take t's first or last entry in vector registers;
// only the others are read from t: a chunk at a time their indices are
// compressed into a short list, looked up, and expanded back into place.
template <class S, class D>
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) void LookUpMostlyOutside(const S* s, D* d, int32_t n,
                                                                                  S lo, S hi, const D* t) {
    static_assert(sizeof(S) == 2 && sizeof(D) == 2);
    constexpr int32_t kChunk = 2048, kVectors = kChunk / 32;
    const __m512i l = _mm512_set1_epi16(static_cast<short>(lo)), h = _mm512_set1_epi16(static_cast<short>(hi));
    uint16_t ends[2];
    std::memcpy(&ends[0], &t[0], 2);
    std::memcpy(&ends[1], &t[static_cast<int32_t>(hi) - lo], 2);
    const __m512i first = _mm512_set1_epi16(static_cast<short>(ends[0]));
    const __m512i lastE = _mm512_set1_epi16(static_cast<short>(ends[1]));
    // The indices of a chunk's elements within lo..hi, then their results.
    alignas(64) uint16_t list[kChunk];
    __mmask32 below[kVectors], inside[kVectors];
    const auto at = [&](S v) { return t[static_cast<int32_t>(std::clamp(v, lo, hi)) - lo]; };
    int32_t i = 0;
    for (; i < n && reinterpret_cast<uintptr_t>(d + i) % 64 != 0; ++i) d[i] = at(s[i]);
    // Nothing is read back: large outputs go around the caches.
    const bool stream = static_cast<size_t>(n) * sizeof(D) >= kStreamBytes;
    while (n - i >= 32) {
        const int32_t vectors = std::min(kVectors, (n - i) / 32);
        int32_t m = 0;
        for (int32_t j = 0; j < vectors; ++j) {
            // The next chunk's source is asked for early: the passes between
            // break the stream the hardware would follow.
            _mm_prefetch(reinterpret_cast<const char*>(s + i + kChunk + 32 * j), _MM_HINT_T0);
            const __m512i v = _mm512_loadu_si512(s + i + 32 * j);
            __mmask32 b, a;
            if constexpr (std::is_signed_v<S>) {
                b = _mm512_cmplt_epi16_mask(v, l);
                a = _mm512_cmpgt_epi16_mask(v, h);
            } else {
                b = _mm512_cmplt_epu16_mask(v, l);
                a = _mm512_cmpgt_epu16_mask(v, h);
            }
            const __mmask32 in = static_cast<__mmask32>(~(b | a));
            below[j] = b;
            inside[j] = in;
            _mm512_storeu_si512(list + m, _mm512_maskz_compress_epi16(in, _mm512_sub_epi16(v, l)));
            m += __builtin_popcount(in);
        }
        for (int32_t k = 0; k < m; ++k) std::memcpy(&list[k], &t[list[k]], 2);
        m = 0;
        for (int32_t j = 0; j < vectors; ++j) {
            const __m512i ends2 = _mm512_mask_blend_epi16(below[j], lastE, first);
            const __m512i r = _mm512_mask_expand_epi16(ends2, inside[j], _mm512_loadu_si512(list + m));
            if (stream)
                _mm512_stream_si512(reinterpret_cast<__m512i*>(d + i + 32 * j), r);
            else
                _mm512_store_si512(reinterpret_cast<__m512i*>(d + i + 32 * j), r);
            m += __builtin_popcount(inside[j]);
        }
        i += vectors * 32;
    }
    if (stream) _mm_sfence();
    for (; i < n; ++i) d[i] = at(s[i]);
}

// d[i] = f(s[i]) for n elements, f being constant below lo and above hi
// (lo <= hi). Large 16-bit sources with 16-bit results along a line (see
// FindRamp16) compute them (in AVX-512 where the processor has it). Otherwise those whose values reach beyond lo..hi
// (a sample decides: either way gives the same results) take a table of
// lo..hi only, and their elements are clamped to it first: a short range's
// table then stays in the fastest cache whatever values the source holds; on
// processors with AVX-512 VBMI2, where most elements lie beyond lo..hi, only
// those within it are read from the table. Without the clamp, a table of
// every value is quicker.
template <class D, class S, class F>
void MapClampedElements(const S* s, D* d, int32_t n, S lo, S hi, F&& f) {
    if constexpr (std::is_integral_v<S> && sizeof(S) == 2 && std::is_trivially_copyable_v<D> && sizeof(D) <= 8 &&
                  16 % sizeof(D) == 0) {
        if (n >= (1 << 14)) {
            if constexpr (std::is_integral_v<D> && sizeof(D) == 2) {
                if (const std::optional<Ramp16> r = FindRamp16<D>(lo, hi, f)) {
                    RampElements(s, d, n, lo, hi, *r);
                    return;
                }
            }
            const auto [inside, seen] = SampleInside(s, n, lo, hi);
            if (inside < seen) {
                std::vector<D> table(static_cast<size_t>(static_cast<int32_t>(hi) - lo) + 1);
                for (size_t k = 0; k < table.size(); ++k) table[k] = f(static_cast<S>(lo + static_cast<int32_t>(k)));
                const D* t = table.data();
                if constexpr (sizeof(D) == 2) {
                    if (inside * 2 < seen && WideLookUps()) {
                        LookUpMostlyOutside(s, d, n, lo, hi, t);
                        return;
                    }
                }
                const auto at = [&](S v) { return t[static_cast<int32_t>(std::clamp(v, lo, hi)) - lo]; };
                int32_t i = 0;
                for (; i < n && reinterpret_cast<uintptr_t>(d + i) % 16 != 0; ++i) d[i] = at(s[i]);
                // A chunk of indices at a time, in the first-level cache beside the table.
                constexpr int32_t kChunk = 2048;
                alignas(16) uint16_t idx[kChunk];
                // Whole blocks of results, whole vectors of indices.
                constexpr int32_t kStep = std::max<int32_t>(8, 16 / sizeof(D));
                while (n - i >= kStep) {
                    const int32_t c = std::min(kChunk, (n - i) / kStep * kStep);
                    ClampIndices(s + i, idx, c, lo, hi);
                    i += LookUpBlocks(idx, d + i, c, t);
                }
                for (; i < n; ++i) d[i] = at(s[i]);
                return;
            }
        }
    }
    MapElements(s, d, n, f);
}

} // namespace korva::table_detail

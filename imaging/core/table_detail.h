// Internal to the numeric-core sources: element-wise maps of 8- and 16-bit
// sources through a table of every possible result, so that whole-matrix
// scalings and lookups run at memory speed. Not part of the library's
// interface.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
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

// Whether some of n elements, sampled evenly, lie outside lo..hi.
template <class S>
bool SampleLeaves(const S* s, int32_t n, S lo, S hi) {
    const int64_t step = std::max<int64_t>(1, n / 4096);
    for (int64_t i = 0; i < n; i += step)
        if (s[i] < lo || s[i] > hi) return true;
    return false;
}

// d[i] = f(s[i]) for n elements, f being constant below lo and above hi
// (lo <= hi). 16-bit sources with enough elements whose values reach beyond
// lo..hi (a sample decides: either way gives the same results) take a table
// of lo..hi only, and their elements are clamped to it first: a short range's
// table then stays in the fastest cache whatever values the source holds.
// Without the clamp, a table of every value is quicker.
template <class D, class S, class F>
void MapClampedElements(const S* s, D* d, int32_t n, S lo, S hi, F&& f) {
    if constexpr (std::is_integral_v<S> && sizeof(S) == 2 && std::is_trivially_copyable_v<D> && sizeof(D) <= 8 &&
                  16 % sizeof(D) == 0) {
        if (n >= (1 << 14) && SampleLeaves(s, n, lo, hi)) {
            std::vector<D> table(static_cast<size_t>(static_cast<int32_t>(hi) - lo) + 1);
            for (size_t k = 0; k < table.size(); ++k) table[k] = f(static_cast<S>(lo + static_cast<int32_t>(k)));
            const D* t = table.data();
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
    MapElements(s, d, n, f);
}

} // namespace korva::table_detail

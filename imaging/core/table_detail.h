// Internal to the numeric-core sources: element-wise maps of 8- and 16-bit
// sources through a table of every possible result, so that whole-matrix
// scalings and lookups run at memory speed. Not part of the library's
// interface.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace korva::table_detail {

// Outputs this large go around the caches: they would only evict the input.
inline constexpr size_t kStreamBytes = size_t{16} << 20;

// Writes 16-byte blocks (two 8-byte words) to a 16-byte aligned d, through
// the caches or around them.
class BlockWriter {
public:
    explicit BlockWriter(bool stream) : stream_(stream) {}
    ~BlockWriter() {
        if (stream_) _mm_sfence();
    }
    void Put(void* d, uint64_t lo, uint64_t hi) const {
        const __m128i v = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
        if (stream_)
            _mm_stream_si128(static_cast<__m128i*>(d), v);
        else
            _mm_store_si128(static_cast<__m128i*>(d), v);
    }

private:
    bool stream_;
};

// d[i] := f(s[i]) for n elements. For 8- and 16-bit sources with enough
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
            // Up to a 16-byte boundary of d, then a block of results at a time
            // (fewer, wider stores: the loop is bound by its instructions).
            for (; i < n && reinterpret_cast<uintptr_t>(d + i) % 16 != 0; ++i) d[i] = t[static_cast<U>(s[i])];
            constexpr int32_t kPer = static_cast<int32_t>(16 / sizeof(D));
            const BlockWriter out(static_cast<size_t>(n) * sizeof(D) >= kStreamBytes);
            for (; i + kPer <= n; i += kPer) {
                D w[kPer];
                for (int32_t k = 0; k < kPer; ++k) w[k] = t[static_cast<U>(s[i + k])];
                uint64_t words[2];
                std::memcpy(words, w, sizeof words);
                out.Put(d + i, words[0], words[1]);
            }
            for (; i < n; ++i) d[i] = t[static_cast<U>(s[i])];
            return;
        }
    }
    for (int32_t i = 0; i < n; ++i) d[i] = f(s[i]);
}

} // namespace korva::table_detail

// Internal to the numeric-core sources: element-wise maps of 8- and 16-bit
// sources through a table of every possible result, so that whole-matrix
// scalings and lookups run at memory speed. Not part of the library's
// interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace korva::table_detail {

// d[i] := f(s[i]) for n elements. For 8- and 16-bit sources with enough
// elements, f is evaluated once per possible value and the elements are read
// through that table; f must be a pure function of its argument.
template <class D, class S, class F>
void MapElements(const S* s, D* d, int32_t n, F&& f) {
    if constexpr (std::is_integral_v<S> && sizeof(S) <= 2) {
        constexpr size_t kValues = size_t{1} << (8 * sizeof(S));
        if (static_cast<size_t>(n) >= kValues / 4) {
            using U = std::make_unsigned_t<S>;
            std::vector<D> table(kValues);
            for (size_t u = 0; u < kValues; ++u) table[u] = f(static_cast<S>(static_cast<U>(u)));
            const D* t = table.data();
            for (int32_t i = 0; i < n; ++i) d[i] = t[static_cast<U>(s[i])];
            return;
        }
    }
    for (int32_t i = 0; i < n; ++i) d[i] = f(s[i]);
}

} // namespace korva::table_detail

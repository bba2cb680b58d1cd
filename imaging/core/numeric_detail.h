// Internal to the numeric-core sources: what the whole-matrix operations
// share. Not part of the library's interface.
#pragma once

#include <cstring>
#include <type_traits>

#include "imaging/core/ImagingCoreMessages.h"
#include "imaging/core/matrixes.h"

namespace korva::numeric_detail {

inline constexpr const char* kTipoNonCompatibile = msg::TipoNonCompatibile;
inline constexpr const char* kTipoNonPrevisto = msg::TipoNonPrevisto;

// Calls f(ElemTag<T>{}) for the code types that hold elements.
template <class F>
void ForElements(uint8_t code, F&& f) {
    DispatchCodeType(code, [&](auto tag) {
        if constexpr (!std::is_void_v<typename decltype(tag)::type>) f(tag);
    });
}

// The elements of `in` as they are before `out` is reshaped: when the two are
// one matrix, a copy kept in `keep`. Numeric code types only.
inline const TMatrice& Unaliased(const TMatrice& in, const TMatrice& out, TMatrice1D& keep) {
    if (&in != &out) return in;
    keep.SetCodeTypeAndCount(in.CodeType(), in.Count());
    if (in.sizeBytes() > 0) std::memcpy(keep.PtrDati(), in.PtrDati(), static_cast<size_t>(in.sizeBytes()));
    return keep;
}

// A scalar element as a double, for sums and scales.
template <ScalarElem T>
inline double Dbl(T v) {
    return static_cast<double>(ScalarValue(v));
}

} // namespace korva::numeric_detail

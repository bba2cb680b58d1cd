// Internal to the resampling sources: what TrasformaMatrice and the plane
// resampling share. Not part of the library's interface.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "imaging/core/codetype.h"
#include "imaging/core/geometria.h"

namespace korva::resampling_detail {

// The value written for points outside the source, converted once: integer
// types keep the low-order bytes of the 64-bit rounding.
template <class T>
T OutsideValue(double outVal) {
    if constexpr (IntegerElem<T>)
        return static_cast<T>(static_cast<uint64_t>(RoundExtended(outVal)));
    else if constexpr (std::is_same_v<T, float>)
        return static_cast<float>(outVal);
    else if constexpr (std::is_same_v<T, double>)
        return outVal;
    else if constexpr (std::is_same_v<T, Complex32>)
        return Complex32{static_cast<float>(outVal), 0};
    else if constexpr (std::is_same_v<T, Complex64>)
        return Complex64{outVal, 0};
    else
        return T{};
}

// An interpolated value (float, double or extended sum) stored in its real or
// integer element: 8- and 16-bit results go through Single and RoundSingle as
// the display always did; 32- and 64-bit results are rounded from the
// extended sum (ties to even) and saturate, so that large values keep every
// bit. UINT64 is read and written as signed 64-bit, like every operation on it.
template <ScalarElem T, class A>
inline T StoreInterpolated(A v) {
    if constexpr (IntegerElem<T> && sizeof(T) < 4) {
        return static_cast<T>(RoundSingle(ToSingle(v)));
    } else if constexpr (IntegerElem<T>) {
        return SaturateToElement<T>(static_cast<long double>(v));
    } else {
        return static_cast<T>(v);
    }
}

}  // namespace korva::resampling_detail

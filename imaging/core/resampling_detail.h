// Internal to the resampling sources: what TrasformaMatrice and the plane
// resampling share. Not part of the library's interface.
#pragma once

#include <cstdint>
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

}  // namespace korva::resampling_detail

#pragma once
// Number conversions under the names the value tree, the tables and the model
// language use: text to number and back with "." as decimal separator
// (forwards to platform/convert.h, the one implementation), float-to-integer
// rounding with ties to even, and 32-bit integer arithmetic that wraps around
// (two's complement), the integer semantics of the value tree and the model
// language.
#include <immintrin.h>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/PlatformMessages.h"
#include "platform/convert.h"
#include "platform/error.h"

namespace korva {

// Integer division or remainder by zero ("Division by zero").
class EDivByZero : public EKorva {
public:
    EDivByZero() : EKorva(msg::DivisionByZero) {}
};

namespace numconv {

// The text without leading and trailing bytes of code 32 or below.
std::string_view TrimBlanks(std::string_view s);

// The platform's integer reader (TryStrToInt in platform/convert.h).
inline bool TryTextToInt32(std::string_view s, int32_t& value) { return TryStrToInt(s, value); }

// The platform's float reader with "." as decimal separator and no thousands
// separator (TryStrToFloat in platform/convert.h).
inline bool TryTextToFloat(std::string_view s, double& value) { return TryStrToFloat(s, value, '.'); }

// The platform's general float text with "." and 15 significant digits.
inline std::string FloatToText(double x) { return FormatFloatGeneral(x, kFloatToStrDigits, '.'); }

// The value tree's source form differs: it must read back as the same double
// and as a float rather than an integer, so it takes the shortest round-trip
// digits and keeps a ".0" on integral values ("2.0", "0.0"; "1E15" as it is).
std::string FloatToTextExact(double x);

// Round in the current mode (nearest, ties to even) by the processor's own
// conversion: NaN and out-of-range values give the lowest value of the type,
// the integer-indefinite value. The numeric core's RoundDouble and
// RoundExtended are these. Never replace them with a C++ cast.
inline int32_t RoundToInt32(double x) { return _mm_cvtsd_si32(_mm_set_sd(x)); }
// Through the x87 unit, so that a long double is rounded without a detour.
int64_t RoundToInt64(long double x);

// Round half to even into a 32- or 64-bit integer type, saturating at its
// range; NaN gives 0. For readers that must not wrap, where the rounding
// above would give the lowest value.
template <std::integral D>
inline D RoundSaturate(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::nearbyint(v);  // current mode: nearest, ties to even
    constexpr double lo = static_cast<double>(std::numeric_limits<D>::min());
    constexpr double hiExcl = std::is_signed_v<D> ? -lo : 2 * (static_cast<double>(std::numeric_limits<D>::max() / 2) + 1);
    if (r <= lo) return std::numeric_limits<D>::min();
    if (r >= hiExcl) return std::numeric_limits<D>::max();
    return static_cast<D>(r);
}

// 32-bit arithmetic with wrap-around.
inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t WrapNeg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// Truncating quotient and remainder (sign of a); zero divisor raises EDivByZero;
// the lowest value divided by -1 wraps to itself (remainder 0).
int32_t IntDiv(int32_t a, int32_t b);
int32_t IntMod(int32_t a, int32_t b);

} // namespace numconv
} // namespace korva

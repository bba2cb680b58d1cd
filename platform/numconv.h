#pragma once
// Number conversions of the original platform that several modules share:
// text to number and back with "." as decimal separator (never the process
// locale), float-to-integer rounding with ties to even, and 32-bit integer
// arithmetic that wraps as the original processor did.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace korva {

// Integer division or remainder by zero ("Division by zero").
class EDivByZero : public EKorva {
public:
    EDivByZero() : EKorva("Division by zero") {}
};

namespace numconv {

// The text without leading and trailing bytes of code 32 or below.
std::string_view TrimBlanks(std::string_view s);

// A 32-bit integer as the platform's text-to-integer routine reads it: an
// optional sign, then decimal digits, or "$", "0x" or "0X" and up to eight
// hexadecimal digits (taken as the 32-bit pattern). Nothing else may follow.
bool TryTextToInt32(std::string_view s, int32_t& value);

// A float with "." as decimal separator: optional sign, digits with an
// optional fraction (at least one digit in all), optional exponent. No
// infinities, no NaN, no blanks. Underflow gives a signed zero; overflow fails.
bool TryTextToFloat(std::string_view s, double& value);

// The platform's general float text with "." as decimal separator: 15
// significant digits, trailing zeros dropped, fixed notation for decimal
// exponents from -4 to 14 and "1.5E20" / "1E-5" otherwise; "NAN", "INF", "-INF".
std::string FloatToText(double x);

// As FloatToText, but with as many digits as needed to read back the same
// double, and always with a "." or an exponent so that the text reads back as
// a float rather than an integer.
std::string FloatToTextExact(double x);

// Round to nearest, ties to even. NaN or out of range gives the lowest value
// of the type, as the original processor's integer conversion did.
int32_t RoundToInt32(double x);
int64_t RoundToInt64(double x);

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

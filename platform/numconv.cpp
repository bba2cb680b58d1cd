/*
 * Implements the out-of-line conversions: blank trimming, exact float text, x87 rounding to 64
 * bits, and wrapping integer division and remainder.
 */
#include "platform/numconv.h"

#include <cmath>

namespace korva::numconv {

std::string_view TrimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

std::string FloatToTextExact(double x) {
    std::string s = FormatFloatGeneral(x, 0, '.');
    if (std::isfinite(x) && s.find_first_of(".E") == std::string::npos) s += ".0";
    return s;
}

int64_t RoundToInt64(long double x) {
    // fistp: the x87 rounding mode, integer-indefinite for NaN and out of range.
    int64_t r;
    __asm__("fistpll %0" : "=m"(r) : "t"(x) : "st");
    return r;
}

int32_t IntDiv(int32_t a, int32_t b) {
    if (b == 0) throw EDivByZero();
    // INT32_MIN / -1 overflows int32_t in C++. Negating with wrap-around gives the same quotient
    // for every other a, and INT32_MIN for the lowest.
    if (b == -1) return WrapNeg(a);
    return a / b;
}

int32_t IntMod(int32_t a, int32_t b) {
    if (b == 0) throw EDivByZero();
    if (b == -1) return 0;
    return a % b;
}

} // namespace korva::numconv

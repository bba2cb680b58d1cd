#include "platform/numconv.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace korva::numconv {

std::string_view TrimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool TryTextToInt32(std::string_view s, int32_t& value) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    if (i >= s.size()) return false;
    bool hex = false;
    if (s[i] == '$') {
        hex = true;
        ++i;
    } else if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= s.size()) return false;
    if (hex) {
        uint32_t v = 0;
        size_t n = 0;
        for (; i < s.size(); ++i, ++n) {
            int d = HexDigit(s[i]);
            if (d < 0 || n >= 8) return false;
            v = (v << 4) | static_cast<uint32_t>(d);
        }
        value = static_cast<int32_t>(neg ? 0u - v : v);
        return true;
    }
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > 2147483648LL) return false;
    }
    if (neg) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool TryTextToFloat(std::string_view s, double& value) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    const size_t start = i;
    // Validate the shape first: from_chars would also take "inf", "nan" and hex.
    size_t intDigits = 0, leadZeros = 0, fracDigits = 0, fracLeadZeros = 0;
    bool seenNonZero = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (s[i] != '0') seenNonZero = true;
        if (!seenNonZero) ++leadZeros;
        ++intDigits;
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (s[i] != '0') seenNonZero = true;
            if (!seenNonZero) ++fracLeadZeros;
            ++fracDigits;
            ++i;
        }
    }
    if (intDigits + fracDigits == 0) return false;
    int64_t expo = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            eneg = s[i] == '-';
            ++i;
        }
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (expo < 100000) expo = expo * 10 + (s[i] - '0');
            ++i;
        }
        if (eneg) expo = -expo;
    }
    if (i != s.size()) return false;
    double v = 0;
    auto r = std::from_chars(s.data() + start, s.data() + s.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Decimal exponent of the leading digit decides overflow or underflow.
        int64_t lead;
        if (intDigits > leadZeros)
            lead = static_cast<int64_t>(intDigits - leadZeros) - 1;
        else
            lead = -static_cast<int64_t>(fracLeadZeros) - 1;
        if (lead + expo > 0) return false;
        v = 0.0;
    } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        return false;
    }
    value = neg ? -v : v;
    return true;
}

namespace {

// Splits a finite non-zero |x| into significant digits (no trailing zeros) and
// the decimal exponent of the first digit; precision 0 asks for the shortest
// digits that read back exactly.
void Digits(double x, int precision, std::string& digits, int& exp10) {
    char buf[64];
    std::to_chars_result r = precision > 0
                                 ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, precision - 1)
                                 : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
    size_t e = t.find('e');
    digits.clear();
    for (size_t i = 0; i < e; ++i)
        if (t[i] != '.') digits.push_back(t[i]);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int ev = 0;
    std::from_chars(t.data() + e + 1 + (t[e + 1] == '+' ? 1 : 0), t.data() + t.size(), ev);
    exp10 = ev;
}

std::string Layout(double x, int precision, bool forceFloat) {
    if (std::isnan(x)) return "NAN";
    if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
    if (x == 0) return forceFloat ? "0.0" : "0";
    std::string out;
    if (x < 0) out.push_back('-');
    std::string digits;
    int exp10 = 0;
    Digits(std::fabs(x), precision, digits, exp10);
    if (exp10 > 14 || exp10 < -4) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('E');
        out.append(std::to_string(exp10));
        return out;
    }
    if (exp10 < 0) {
        out.append("0.");
        out.append(static_cast<size_t>(-exp10 - 1), '0');
        out.append(digits);
        return out;
    }
    size_t intLen = static_cast<size_t>(exp10) + 1;
    if (digits.size() <= intLen) {
        out.append(digits);
        out.append(intLen - digits.size(), '0');
        if (forceFloat) out.append(".0");
    } else {
        out.append(digits, 0, intLen);
        out.push_back('.');
        out.append(digits, intLen);
    }
    return out;
}

} // namespace

std::string FloatToText(double x) { return Layout(x, 15, false); }

std::string FloatToTextExact(double x) { return Layout(x, 0, true); }

int32_t RoundToInt32(double x) {
    if (!std::isfinite(x)) return std::numeric_limits<int32_t>::min();
    double r = x - std::remainder(x, 1.0);
    if (r < -2147483648.0 || r > 2147483647.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

int64_t RoundToInt64(double x) {
    if (!std::isfinite(x)) return std::numeric_limits<int64_t>::min();
    double r = x - std::remainder(x, 1.0);
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

int32_t IntDiv(int32_t a, int32_t b) {
    if (b == 0) throw EDivByZero();
    if (b == -1) return WrapNeg(a);
    return a / b;
}

int32_t IntMod(int32_t a, int32_t b) {
    if (b == 0) throw EDivByZero();
    if (b == -1) return 0;
    return a % b;
}

} // namespace korva::numconv

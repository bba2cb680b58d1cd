#include "platform/convert.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/PlatformMessages.h"
#include "platform/error.h"
#include "platform/numconv.h"

namespace korva {

namespace {

std::atomic<char> gDecimal{'.'};
std::atomic<char> gThousand{','};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }


// The integer reader for 32- or 64-bit values; the result is the value's
// two's-complement pattern widened to 64 bits.
bool ParseInteger(std::string_view s, int bits, int64_t& value) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == s.size()) return false;
    const uint64_t hexLimit = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    const uint64_t decLimit = (uint64_t{1} << (bits - 1)) - (neg ? 0 : 1);
    const uint64_t limit = hex ? hexLimit : decLimit;
    const uint64_t base = hex ? 16 : 10;
    uint64_t mag = 0;
    for (; i < s.size(); ++i) {
        const int d = hex ? HexDigit(s[i]) : (IsDigit(s[i]) ? s[i] - '0' : -1);
        if (d < 0) return false;
        uint64_t next = 0;
        if (__builtin_mul_overflow(mag, base, &next) || __builtin_add_overflow(next, static_cast<uint64_t>(d), &next) ||
            next > limit)
            return false;
        mag = next;
    }
    const uint64_t u = neg ? 0 - mag : mag;
    value = bits == 32 ? static_cast<int32_t>(static_cast<uint32_t>(u)) : static_cast<int64_t>(u);
    return true;
}

// Significant decimal digits of a finite non-zero x (no trailing zeros) and the
// decimal exponent of the first one.
struct DecimalDigits {
    char d[24];
    size_t n = 0;
    int exp10 = 0;
    bool neg = false;
    std::string_view view() const { return {d, n}; }
};

// x with exactly `decimals` (0..18) digits after the separator, rounded half
// away from zero from the significant digits of a non-zero x below 1E15.
std::string FixedFromDigits(const DecimalDigits& dd, int decimals, char decimalSep);

// `precision` significant digits (1..17), or the shortest round-trip digits
// when precision is 0.
void Decompose(double x, int precision, DecimalDigits& out) {
    char buf[40];
    const std::to_chars_result r =
        precision > 0 ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, precision - 1)
                      : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
    out.neg = !t.empty() && t[0] == '-';
    if (out.neg) t.remove_prefix(1);
    const size_t e = t.find('e');
    out.n = 0;
    for (size_t k = 0; k < e; ++k)
        if (t[k] != '.' && out.n < sizeof out.d) out.d[out.n++] = t[k];
    while (out.n > 1 && out.d[out.n - 1] == '0') --out.n;
    out.exp10 = 0;
    std::from_chars(t.data() + e + (t[e + 1] == '+' ? 2 : 1), t.data() + t.size(), out.exp10);
}

// Up to 15 digits and a power of ten up to 15 are exact doubles, so one
// multiplication or division rounds correctly: the value the full reader
// gives, at a fraction of its cost. Most numbers in headers have this form
// ("0.703125", "-150.5", "512"); false leaves any other to the full reader.
constexpr int kExactDigits = 15;
constexpr double kPow10[kExactDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool ReadShortDecimal(std::string_view s, double& value, size_t& used) {
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const char* p = begin;
    const bool neg = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    // Digits, then after one "." the fraction's, each run in a tight loop.
    uint64_t m = 0;  // wraps past 19 digits, which are refused below
    const char* const start = p;
    while (p != end && static_cast<unsigned char>(*p - '0') < 10) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    size_t digits = static_cast<size_t>(p - start), frac = 0;
    if (p != end && *p == '.') {
        const char* const point = ++p;
        while (p != end && static_cast<unsigned char>(*p - '0') < 10) m = m * 10 + static_cast<unsigned>(*p++ - '0');
        frac = static_cast<size_t>(p - point);
        digits += frac;
    }
    if (digits == 0 || digits > static_cast<size_t>(kExactDigits) || (p != end && (*p == 'e' || *p == 'E')))
        return false;
    const double v = frac > 0 ? static_cast<double>(m) / kPow10[frac] : static_cast<double>(m);
    value = neg ? -v : v;
    used = static_cast<size_t>(p - begin);
    return true;
}

// The whole of s as an optional sign and 1 to 9 decimal digits: a value that
// no 32-bit check can refuse, read as ParseInteger reads it.
bool ReadPlainInt32(std::string_view s, int32_t& value) {
    size_t i = 0;
    const bool neg = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
    if (i == s.size() || s.size() - i > 9) return false;
    int32_t v = 0;
    for (; i < s.size(); ++i) {
        const unsigned d = static_cast<unsigned char>(s[i] - '0');
        if (d > 9) return false;
        v = v * 10 + static_cast<int32_t>(d);
    }
    value = neg ? -v : v;
    return true;
}

std::string Special(double x) {
    if (std::isnan(x)) return "NAN";
    return x < 0 ? "-INF" : "INF";
}

[[noreturn]] void RaiseInt(std::string_view s) {
    throw EConvertError("'" + std::string(s) + msg::NotValidInteger);
}

} // namespace

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool TryStrToInt(std::string_view s, int32_t& value) {
    if (ReadPlainInt32(s, value)) return true;
    int64_t v = 0;
    if (!ParseInteger(s, 32, v)) return false;
    value = static_cast<int32_t>(v);
    return true;
}

int32_t StrToInt(std::string_view s) {
    int32_t v = 0;
    if (!TryStrToInt(s, v)) RaiseInt(s);
    return v;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
    int32_t v = 0;
    return TryStrToInt(s, v) ? v : def;
}

bool TryStrToInt64(std::string_view s, int64_t& value) { return ParseInteger(s, 64, value); }

int64_t StrToInt64(std::string_view s) {
    int64_t v = 0;
    if (!TryStrToInt64(s, v)) RaiseInt(s);
    return v;
}

size_t GroupedDigitsLength(std::string_view s, char thousandSep) {
    const auto digitsFrom = [&](size_t k) {
        size_t e = k;
        while (e < s.size() && IsDigit(s[e])) ++e;
        return e - k;
    };
    size_t end = digitsFrom(0);
    // A grouped number never starts with a zero group: "0.125" is no 125.
    if (thousandSep == 0 || end == 0 || end > 3 || s[0] == '0') return end;
    // Each separator must be followed by exactly three digits; the first
    // one that is not ends the number before it.
    while (end < s.size() && s[end] == thousandSep && digitsFrom(end + 1) == 3) end += 4;
    return end;
}

bool ReadFloatPrefix(std::string_view s, double& value, size_t& used, char decimalSep, char thousandSep) {
    if (decimalSep == '.' && thousandSep == 0 && ReadShortDecimal(s, value, used)) return true;
    used = 0;
    size_t i = 0;
    const bool neg = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) ++i;
    const size_t mantStart = i;
    // Thousands separators count only where they group the integer part.
    const size_t groupedEnd = thousandSep != 0 ? mantStart + GroupedDigitsLength(s.substr(mantStart), thousandSep) : 0;
    // Digits before and after the separator, and zeros ahead of the first
    // significant one: they give the decimal exponent of the leading digit.
    size_t intDigits = 0, intZeros = 0, fracDigits = 0, fracZeros = 0;
    bool significant = false, seenSep = false, plain = true;  // plain: readable as it stands
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (IsDigit(c)) {
            if (c != '0') significant = true;
            if (seenSep) {
                ++fracDigits;
                if (!significant) ++fracZeros;
            } else {
                ++intDigits;
                if (!significant) ++intZeros;
            }
        } else if (c == decimalSep && !seenSep) {
            seenSep = true;
            if (c != '.') plain = false;
        } else if (thousandSep != 0 && c == thousandSep && !seenSep && i < groupedEnd) {
            plain = false;
        } else {
            break;
        }
    }
    if (intDigits + fracDigits == 0) return false;
    const size_t mantEnd = i;
    long expo = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        const bool eneg = j < s.size() && s[j] == '-';
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && IsDigit(s[j])) {
            for (; j < s.size() && IsDigit(s[j]); ++j) expo = std::min(expo * 10 + (s[j] - '0'), 100000L);
            if (eneg) expo = -expo;
            i = j;
        }
    }
    used = i;
    double v = 0;
    std::from_chars_result r{};
    if (plain) {
        r = std::from_chars(s.data() + mantStart - (neg ? 1 : 0), s.data() + i, v, std::chars_format::general);
        if (r.ec == std::errc() && r.ptr != s.data() + i) return false;
    } else {
        std::string norm;
        norm.reserve(i + 1);
        if (neg) norm += '-';
        for (size_t k = mantStart; k < mantEnd; ++k) {
            if (s[k] == decimalSep)
                norm += '.';
            else if (s[k] != thousandSep)
                norm += s[k];
        }
        norm.append(s.data() + mantEnd, i - mantEnd);
        r = std::from_chars(norm.data(), norm.data() + norm.size(), v, std::chars_format::general);
        if (r.ec == std::errc() && r.ptr != norm.data() + norm.size()) return false;
    }
    if (r.ec == std::errc::result_out_of_range) {
        // Too small is a zero of the sign; too large is no value.
        const long lead = intDigits > intZeros ? static_cast<long>(intDigits - intZeros) - 1
                                               : -static_cast<long>(fracZeros) - 1;
        if (significant && lead + expo >= 0) return false;
        v = neg ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
        return false;
    }
    value = v;
    return true;
}

bool TryStrToFloat(std::string_view s, double& value, char decimalSep, char thousandSep) {
    // Most header numbers are a short plain decimal with no blanks to trim.
    if (decimalSep == '.' && thousandSep == 0) {
        double v = 0;
        size_t used = 0;
        if (ReadShortDecimal(s, v, used) && used == s.size()) {
            value = v;
            return true;
        }
    }
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    const std::string_view t = s.substr(b, e - b);
    double v = 0;
    size_t used = 0;
    if (!ReadFloatPrefix(t, v, used, decimalSep, thousandSep) || used != t.size()) return false;
    value = v;
    return true;
}

double StrToFloat(std::string_view s, char decimalSep, char thousandSep) {
    double v = 0;
    if (!TryStrToFloat(s, v, decimalSep, thousandSep))
        throw EConvertError("'" + std::string(s) + msg::NotValidFloat);
    return v;
}

double StrToFloatDef(std::string_view s, double def, char decimalSep, char thousandSep) {
    double v = 0;
    return TryStrToFloat(s, v, decimalSep, thousandSep) ? v : def;
}

std::string FormatFloatGeneral(double x, int precision, char decimalSep) {
    if (!std::isfinite(x)) return Special(x);
    if (x == 0) return "0";
    DecimalDigits dd;
    Decompose(x, std::clamp(precision, 0, 17), dd);
    const std::string_view d = dd.view();
    const int e = dd.exp10;
    // Laid out in a fixed buffer: sign, "0.", three zeros, 17 digits, or an exponent.
    char o[48];
    size_t k = 0;
    const auto put = [&](std::string_view t) {
        std::memcpy(o + k, t.data(), t.size());
        k += t.size();
    };
    if (dd.neg) o[k++] = '-';
    if (e < -4 || e >= 15) {
        o[k++] = d[0];
        if (d.size() > 1) {
            o[k++] = decimalSep;
            put(d.substr(1));
        }
        o[k++] = 'E';
        k = static_cast<size_t>(std::to_chars(o + k, o + sizeof o, e).ptr - o);
    } else if (e < 0) {
        o[k++] = '0';
        o[k++] = decimalSep;
        for (int z = -e - 1; z > 0; --z) o[k++] = '0';
        put(d);
    } else if (d.size() <= static_cast<size_t>(e) + 1) {
        put(d);
        for (size_t z = d.size(); z < static_cast<size_t>(e) + 1; ++z) o[k++] = '0';
    } else {
        put(d.substr(0, static_cast<size_t>(e) + 1));
        o[k++] = decimalSep;
        put(d.substr(static_cast<size_t>(e) + 1));
    }
    return std::string(o, k);
}

std::string FloatToStr(double x, char decimalSep) { return FormatFloatGeneral(x, 0, decimalSep); }

std::string FloatToStr(float x, char decimalSep) {
    if (!std::isfinite(x) || x == 0) return FormatFloatGeneral(x, 0, decimalSep);
    // Shortest digits of the single-precision value, laid out as a double would be.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    double back = 0;
    std::from_chars(buf, r.ptr, back);
    const std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
    const size_t e = t.find('e');
    int sig = 0;
    for (size_t k = 0; k < e; ++k)
        if (IsDigit(t[k])) ++sig;
    return FormatFloatGeneral(back, sig, decimalSep);
}

std::string FloatToStrFixed(double x, int decimals, char decimalSep) {
    if (!std::isfinite(x)) return Special(x);
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    if (std::fabs(x) >= 1e15) return FormatFloatGeneral(x, kFloatToStrDigits, decimalSep);
    if (x == 0) return decimals ? "0" + std::string(1, decimalSep) + std::string(static_cast<size_t>(decimals), '0') : "0";
    // The decimal digits are taken to 15 significant places first and then
    // rounded half away from zero, so that a decimal tie written as text
    // (2.675 with two decimals) rounds the way its text reads. Shortest digits
    // that fit in 15 places are those 15 places (a normal double is closer to
    // them than half a unit of the 15th digit) and cost far less to find.
    DecimalDigits dd;
    Decompose(x, 0, dd);
    if (dd.n > static_cast<size_t>(kFloatToStrDigits) || std::fabs(x) < std::numeric_limits<double>::min())
        Decompose(x, kFloatToStrDigits, dd);
    return FixedFromDigits(dd, decimals, decimalSep);
}

std::string RoundedIntText(double x) {
    if (std::isfinite(x) && std::fabs(x) <= 2147483647.0) return std::to_string(numconv::RoundToInt32(x));
    return FloatToStrFixed(x, 0, '.');
}

bool TryDecimalTextToFixed(std::string_view s, int decimals, char decimalSep, std::string& out) {
    // Sign, digits and one point only, at most 15 digits: the text's own
    // significant digits are then those FloatToStrFixed rounds from (15 decimal
    // digits read into a double and back give the same digits), and its value
    // lies below 1E15.
    DecimalDigits dd;
    size_t i = 0;
    dd.neg = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) ++i;
    int digits = 0, intDigits = -1, first = -1;  // intDigits: digits before the point, -1 before it
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.' && intDigits < 0) {
            intDigits = digits;
            continue;
        }
        if (!IsDigit(c) || ++digits > kFloatToStrDigits) return false;
        if (c != '0' && first < 0) first = digits - 1;
        if (first >= 0) dd.d[dd.n++] = c;
    }
    if (digits == 0) return false;
    if (intDigits < 0) intDigits = digits;
    decimals = std::clamp(decimals, 0, 18);
    if (first < 0) {  // zero, of either sign
        out = decimals ? "0" + std::string(1, decimalSep) + std::string(static_cast<size_t>(decimals), '0') : "0";
        return true;
    }
    while (dd.n > 1 && dd.d[dd.n - 1] == '0') --dd.n;
    dd.exp10 = intDigits - 1 - first;
    out = FixedFromDigits(dd, decimals, decimalSep);
    return true;
}

namespace {

std::string FixedFromDigits(const DecimalDigits& dd, int decimals, char decimalSep) {
    const std::string_view d = dd.view();
    const int e = dd.exp10;
    // Digit k of d has weight 10^(e-k); keep those with weight >= 10^-decimals,
    // from 10^max(e,0) down: at most 15 + 18 of them, and one more for a carry.
    const int keep = e + 1 + decimals;
    char buf[40];
    char* kept = buf + 1;
    int n = 0;
    for (int w = e >= 0 ? e : 0; w >= -decimals; --w) {
        const int k = e - w;
        kept[n++] = (k >= 0 && k < static_cast<int>(d.size())) ? d[static_cast<size_t>(k)] : '0';
    }
    if (keep >= 0 && keep < static_cast<int>(d.size()) && d[static_cast<size_t>(keep)] >= '5') {
        int i = n - 1;
        while (i >= 0 && kept[i] == '9') kept[i--] = '0';
        if (i >= 0) {
            ++kept[i];
        } else {
            *--kept = '1';
            ++n;
        }
    }
    const int intLen = n - decimals;
    char o[48];
    size_t len = 0;
    if (dd.neg && std::string_view(kept, static_cast<size_t>(n)).find_first_not_of('0') != std::string_view::npos)
        o[len++] = '-';
    std::memcpy(o + len, kept, static_cast<size_t>(intLen));
    len += static_cast<size_t>(intLen);
    if (decimals) {
        o[len++] = decimalSep;
        std::memcpy(o + len, kept + intLen, static_cast<size_t>(decimals));
        len += static_cast<size_t>(decimals);
    }
    return std::string(o, len);
}

} // namespace

std::string FloatToDS(double x) {
    std::string s = FormatFloatGeneral(x, 0, '.');
    for (int p = kFloatToStrDigits; s.size() > 16 && p >= 1; --p) s = FormatFloatGeneral(x, p, '.');
    return s;
}

char ProcessDecimalSeparator() { return gDecimal.load(std::memory_order_relaxed); }
char ProcessThousandSeparator() { return gThousand.load(std::memory_order_relaxed); }
void SetProcessSeparators(char decimalSep, char thousandSep) {
    gDecimal.store(decimalSep, std::memory_order_relaxed);
    gThousand.store(thousandSep, std::memory_order_relaxed);
}

} // namespace korva

#include "platform/convert.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <limits>

#include "platform/error.h"

namespace korva {

namespace {

std::atomic<char> gDecimal{'.'};
std::atomic<char> gThousand{','};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses with an int64 accumulator bounded by `limit` (magnitude); hexadecimal
// takes `hexLimit` and is reinterpreted by the caller.
bool ParseInteger(std::string_view s, uint64_t decLimitPos, uint64_t decLimitNeg, uint64_t hexLimit, bool& neg,
                  uint64_t& mag, bool& hex) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    }
    if (i == s.size()) return false;
    mag = 0;
    for (; i < s.size(); ++i) {
        const int d = hex ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) return false;
        mag = mag * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        const uint64_t limit = hex ? hexLimit : (neg ? decLimitNeg : decLimitPos);
        if (mag > limit) return false;
    }
    return true;
}

// Decimal digits and exponent of x (finite, not zero) with `precision`
// significant digits, or the shortest round-trip digits when precision is 0.
void Digits(double x, int precision, std::string& digits, int& exp10, bool& neg) {
    char buf[64];
    std::to_chars_result r = precision > 0
                                 ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, precision - 1)
                                 : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
    neg = !t.empty() && t[0] == '-';
    if (neg) t.remove_prefix(1);
    const size_t e = t.find('e');
    digits.clear();
    for (size_t k = 0; k < e; ++k)
        if (t[k] != '.') digits.push_back(t[k]);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    exp10 = 0;
    std::from_chars(t.data() + e + (t[e + 1] == '+' ? 2 : 1), t.data() + t.size(), exp10);
}

std::string Special(double x) {
    if (std::isnan(x)) return "NAN";
    return x < 0 ? "-INF" : "INF";
}

// The platform's general format: fixed for exponents -5..14, else mantissa and "E".
std::string General(double x, int precision, char sep) {
    if (!std::isfinite(x)) return Special(x);
    if (x == 0) return "0";
    std::string d;
    int e = 0;
    bool neg = false;
    Digits(x, precision, d, e, neg);
    std::string out = neg ? "-" : "";
    if (e < -5 || e >= 15) {
        out += d[0];
        if (d.size() > 1) {
            out += sep;
            out.append(d, 1);
        }
        out += 'E';
        out += std::to_string(e);
        return out;
    }
    if (e < 0) {
        out += '0';
        out += sep;
        out.append(static_cast<size_t>(-e - 1), '0');
        out += d;
        return out;
    }
    const size_t intDigits = static_cast<size_t>(e) + 1;
    if (d.size() <= intDigits) {
        out += d;
        out.append(intDigits - d.size(), '0');
    } else {
        out.append(d, 0, intDigits);
        out += sep;
        out.append(d, intDigits);
    }
    return out;
}

[[noreturn]] void RaiseInt(std::string_view s) {
    throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

} // namespace

bool TryStrToInt(std::string_view s, int32_t& value) {
    bool neg = false, hex = false;
    uint64_t mag = 0;
    if (!ParseInteger(s, 0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFFull, neg, mag, hex)) return false;
    uint32_t u = static_cast<uint32_t>(mag);
    if (neg) u = 0u - u;
    value = static_cast<int32_t>(u);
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

bool TryStrToInt64(std::string_view s, int64_t& value) {
    bool neg = false, hex = false;
    uint64_t mag = 0;
    if (!ParseInteger(s, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFull, neg, mag, hex))
        return false;
    uint64_t u = neg ? 0ull - mag : mag;
    value = static_cast<int64_t>(u);
    return true;
}

int64_t StrToInt64(std::string_view s) {
    int64_t v = 0;
    if (!TryStrToInt64(s, v)) RaiseInt(s);
    return v;
}

bool TryStrToFloat(std::string_view s, double& value, char decimalSep, char thousandSep) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    std::string norm;
    norm.reserve(e - b);
    size_t i = b;
    if (i < e && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-') norm += '-';
        ++i;
    }
    size_t mantDigits = 0;
    bool seenSep = false;
    for (; i < e; ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            norm += c;
            ++mantDigits;
        } else if (c == decimalSep && !seenSep) {
            norm += '.';
            seenSep = true;
        } else if (thousandSep != 0 && c == thousandSep && !seenSep) {
            continue;
        } else {
            break;
        }
    }
    if (mantDigits == 0) return false;
    if (i < e && (s[i] == 'e' || s[i] == 'E')) {
        norm += 'e';
        ++i;
        if (i < e && (s[i] == '+' || s[i] == '-')) norm += s[i++];
        size_t expDigits = 0;
        while (i < e && s[i] >= '0' && s[i] <= '9') {
            norm += s[i++];
            ++expDigits;
        }
        if (expDigits == 0) return false;
    }
    if (i != e) return false;
    double v = 0;
    const auto r = std::from_chars(norm.data(), norm.data() + norm.size(), v);
    if (r.ec != std::errc() || r.ptr != norm.data() + norm.size()) {
        // Underflow to zero is a value; overflow is not. Decide by the decimal
        // exponent of the leading digit.
        if (r.ec != std::errc::result_out_of_range) return false;
        const size_t ePos = norm.find('e');
        const std::string_view mant(norm.data(), ePos == std::string::npos ? norm.size() : ePos);
        long expo = 0;
        if (ePos != std::string::npos) {
            std::string_view es(norm.data() + ePos + 1, norm.size() - ePos - 1);
            const bool eneg = !es.empty() && es[0] == '-';
            if (!es.empty() && (es[0] == '-' || es[0] == '+')) es.remove_prefix(1);
            for (char c : es) expo = std::min(expo * 10 + (c - '0'), 100000L);
            if (eneg) expo = -expo;
        }
        const size_t point = mant.find('.');
        const size_t intEnd = point == std::string_view::npos ? mant.size() : point;
        long lead = 0;
        bool found = false;
        for (size_t k = 0; k < mant.size() && !found; ++k) {
            if (mant[k] >= '1' && mant[k] <= '9') {
                lead = k < intEnd ? static_cast<long>(intEnd - k) - 1 : -static_cast<long>(k - intEnd);
                found = true;
            }
        }
        if (found && lead + expo >= 0) return false;
        value = 0;
        return true;
    }
    value = v;
    return true;
}

double StrToFloat(std::string_view s, char decimalSep, char thousandSep) {
    double v = 0;
    if (!TryStrToFloat(s, v, decimalSep, thousandSep))
        throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
    return v;
}

double StrToFloatDef(std::string_view s, double def, char decimalSep, char thousandSep) {
    double v = 0;
    return TryStrToFloat(s, v, decimalSep, thousandSep) ? v : def;
}

std::string FloatToStr(double x, char decimalSep) { return General(x, 0, decimalSep); }

std::string FloatToStr(float x, char decimalSep) {
    if (!std::isfinite(x) || x == 0) return General(x, 0, decimalSep);
    // Shortest digits of the single-precision value, laid out as a double would be.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    double back = 0;
    std::from_chars(buf, r.ptr, back);
    const std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
    const size_t e = t.find('e');
    int sig = 0;
    for (size_t k = 0; k < e; ++k)
        if (t[k] >= '0' && t[k] <= '9') ++sig;
    return General(back, sig, decimalSep);
}

std::string FloatToStrFixed(double x, int decimals, char decimalSep) {
    if (!std::isfinite(x)) return Special(x);
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    if (std::fabs(x) >= 1e15) return General(x, 15, decimalSep);
    if (x == 0) return decimals ? "0" + std::string(1, decimalSep) + std::string(static_cast<size_t>(decimals), '0') : "0";
    // The decimal digits are taken to 15 significant places first and then
    // rounded half away from zero, as the original's decimal formatting did.
    std::string d;
    int e = 0;
    bool neg = false;
    Digits(x, 15, d, e, neg);
    // Digit k of d has weight 10^(e-k); keep those with weight >= 10^-decimals.
    const int keep = e + 1 + decimals;
    std::string kept;  // digits from 10^max(e,0) down to 10^-decimals
    const int top = e >= 0 ? e : 0;
    for (int w = top; w >= -decimals; --w) {
        const int k = e - w;
        kept += (k >= 0 && k < static_cast<int>(d.size())) ? d[static_cast<size_t>(k)] : '0';
    }
    if (keep >= 0 && keep < static_cast<int>(d.size()) && d[static_cast<size_t>(keep)] >= '5') {
        int i = static_cast<int>(kept.size()) - 1;
        while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
        if (i >= 0)
            ++kept[static_cast<size_t>(i)];
        else
            kept.insert(kept.begin(), '1');
    }
    const size_t intLen = kept.size() - static_cast<size_t>(decimals);
    std::string out = kept.substr(0, intLen);
    if (decimals) out += decimalSep + kept.substr(intLen);
    if (neg && kept.find_first_not_of('0') != std::string::npos) out.insert(out.begin(), '-');
    return out;
}

std::string FloatToDS(double x) {
    std::string s = General(x, 0, '.');
    for (int p = 15; s.size() > 16 && p >= 1; --p) s = General(x, p, '.');
    return s;
}

char ProcessDecimalSeparator() { return gDecimal.load(std::memory_order_relaxed); }
char ProcessThousandSeparator() { return gThousand.load(std::memory_order_relaxed); }
void SetProcessSeparators(char decimalSep, char thousandSep) {
    gDecimal.store(decimalSep, std::memory_order_relaxed);
    gThousand.store(thousandSep, std::memory_order_relaxed);
}

} // namespace korva

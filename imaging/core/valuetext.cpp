#include "imaging/core/valuetext.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace korva {

std::string FloatToStrGeneral(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    if (v == 0) return "0";
    // 15 significant digits, correctly rounded from the exact binary value.
    char buf[48];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    size_t p = 0;
    const bool neg = sci[0] == '-';
    if (neg) ++p;
    char dg[24];
    size_t nd = 0;
    for (; p < sci.size() && sci[p] != 'e'; ++p)
        if (sci[p] != '.' && nd < sizeof dg) dg[nd++] = sci[p];
    int exp10 = 0;
    std::from_chars(sci.data() + p + 1 + (sci[p + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    while (nd > 1 && dg[nd - 1] == '0') --nd;

    // Laid out in a fixed buffer: at most 1 sign + 2 + 3 zeros + 15 digits + exponent.
    char o[48];
    size_t k = 0;
    const auto put = [&](char c) { o[k++] = c; };
    const auto puts = [&](std::string_view t) {
        for (char c : t) put(c);
    };
    if (neg) put('-');
    const std::string_view d(dg, nd);
    const int e = exp10 + 1;  // digits before the decimal point
    if (e > 15 || e < -3) {
        put(d[0]);
        if (d.size() > 1) {
            put('.');
            puts(d.substr(1));
        }
        put('E');
        const auto r = std::to_chars(o + k, o + sizeof o, exp10);
        k = static_cast<size_t>(r.ptr - o);
    } else if (e <= 0) {
        puts("0.");
        for (int z = 0; z < -e; ++z) put('0');
        puts(d);
    } else if (d.size() <= static_cast<size_t>(e)) {
        puts(d);
        for (size_t z = d.size(); z < static_cast<size_t>(e); ++z) put('0');
    } else {
        puts(d.substr(0, static_cast<size_t>(e)));
        put('.');
        puts(d.substr(static_cast<size_t>(e)));
    }
    return std::string(o, k);
}

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != b[i]) return false;
    }
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [digits][.digits][(e|E)[sign]digits] with at least one mantissa digit.
bool IsDecimalBody(std::string_view s) {
    size_t i = 0, mant = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++mant;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++mant;
    }
    if (mant == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t ed = 0;
        while (i < s.size() && IsDigit(s[i])) ++i, ++ed;
        if (ed == 0) return false;
    }
    return i == s.size();
}

template <class I>
bool TryStrToInt(std::string_view s, I& v) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return false;
    }
    if (s.empty()) return false;
    I r{};
    const auto res = std::from_chars(s.data(), s.data() + s.size(), r, 10);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    v = r;
    return true;
}

} // namespace

bool TryStrToFloat(std::string_view s, double& v) {
    s = Trim(s);
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (EqualsNoCase(s, "INF")) {
        v = neg ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (EqualsNoCase(s, "NAN")) {
        v = std::nan("");
        return true;
    }
    if (!IsDecimalBody(s)) return false;
    double r = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), r, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    v = neg ? -r : r;
    return true;
}

double StrToFloatDef(std::string_view s, double def) {
    double v;
    return TryStrToFloat(s, v) ? v : def;
}

bool TryStrToInt32(std::string_view s, int32_t& v) { return TryStrToInt(s, v); }
bool TryDecimalStrToInt64(std::string_view s, int64_t& v) { return TryStrToInt(s, v); }

std::string ComplexToStr(double re, double im) {
    // Each part is at most 22 characters, so a fixed buffer holds the text.
    char o[64];
    size_t k = 0;
    const auto add = [&](std::string_view t) {
        std::memcpy(o + k, t.data(), t.size());
        k += t.size();
    };
    if (re != 0) add(FloatToStrGeneral(re));
    if (im != 0) {
        const std::string t = FloatToStrGeneral(im);
        const bool signedText = t.size() >= 2 && (t[0] == '+' || t[0] == '-');
        o[k++] = signedText ? t[0] : '+';
        o[k++] = 'i';
        add(signedText ? std::string_view(t).substr(1) : std::string_view(t));
    }
    if (k == 0) o[k++] = '0';
    return std::string(o, k);
}

void StrToComplex(std::string_view s, double dRe, double dIm, double& re, double& im) {
    const size_t p = s.find('i');
    if (p == std::string_view::npos) {
        re = StrToFloatDef(s, dRe);
        im = 0;
        return;
    }
    if (p >= 1 && (s[p - 1] == '+' || s[p - 1] == '-')) {
        re = StrToFloatDef(s.substr(0, p - 1), dRe);
        std::string t(1, s[p - 1]);
        t.append(s.substr(p + 1));
        im = StrToFloatDef(t, dIm);
    } else {
        re = StrToFloatDef(s.substr(0, p), dRe);
        im = StrToFloatDef(s.substr(p + 1), dIm);
    }
}

} // namespace korva

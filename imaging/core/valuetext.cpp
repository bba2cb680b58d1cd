/*
 * Turns numbers into the text of matrix cells and back. Reals are written in general format with a
 * fixed digit count and a '.' separator, and they are read back through the platform reader, which
 * here also takes INF and NAN. A complex value is written as its real part and then a signed "i"
 * part, and it is read by splitting the text at the 'i'. StrToFloatDef and StrToComplex fall back
 * to the given defaults for any part that does not parse.
 */
#include "imaging/core/valuetext.h"

#include <cmath>
#include <cstring>

#include "platform/asciicase.h"
#include "platform/convert.h"
#include "platform/numconv.h"

namespace korva {

std::string FloatToStrGeneral(double v) { return FormatFloatGeneral(v, kFloatToStrDigits, '.'); }

bool TryStrToFloat(std::string_view s, double& v) {
    // Matrix text differs from the platform reader only in taking back the
    // "INF"/"NAN" it writes and in ignoring control characters around it.
    s = numconv::TrimBlanks(s);
    std::string_view body = s;
    // The sign is noted before it is stripped, so "-INF" gives negative infinity; a sign before
    // NAN is accepted and ignored.
    const bool neg = !body.empty() && body.front() == '-';
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    if (SameTextAscii(body, "INF")) {
        v = neg ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (SameTextAscii(body, "NAN")) {
        v = std::nan("");
        return true;
    }
    // The trimmed text still carries its sign here, so the platform reader handles negatives
    // itself.
    return TryStrToFloat(s, v, '.');
}

double StrToFloatDef(std::string_view s, double def) {
    double v;
    return TryStrToFloat(s, v) ? v : def;
}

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
        // A signed imaginary text moves its sign before the 'i': re 1, im -2.5 gives "1-i2.5". An
        // unsigned one gets '+', as in "1+i2.5".
        o[k++] = signedText ? t[0] : '+';
        o[k++] = 'i';
        add(signedText ? std::string_view(t).substr(1) : std::string_view(t));
    }
    // Both parts zero write nothing above, so the text is "0".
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
    // In "3+i9" the real part is read from "3" and the imaginary part from "+9". Without a sign
    // before the 'i', text with nothing before it (such as "i9") reads an empty real part and so
    // takes dRe.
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

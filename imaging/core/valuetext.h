#pragma once
// Number texts of matrix elements: the general decimal form with up to 15
// significant digits, the tolerant readers that give a default on failure, and
// the complex text form ("1.5+i2", "-i2", "3", "0"). The decimal separator is
// always "." and nothing here reads the process locale.
#include <cstdint>
#include <string>
#include <string_view>

namespace korva {

// Shortest text of v rounded to 15 significant digits: fixed notation while the
// decimal exponent lies in -3..15 digits before the point, otherwise d.dddE[-]x.
// Infinities and NaN are "INF", "-INF" and "NAN".
std::string FloatToStrGeneral(double v);

// Decimal number with optional sign, fraction and exponent, or INF/NAN in any
// case; surrounding blanks and control characters are ignored.
bool TryStrToFloat(std::string_view s, double& v);
double StrToFloatDef(std::string_view s, double def);
// Decimal integer with optional sign; leading blanks ignored; out of range fails.
bool TryStrToInt32(std::string_view s, int32_t& v);
bool TryDecimalStrToInt64(std::string_view s, int64_t& v);

// (re, im) in the complex text form.
std::string ComplexToStr(double re, double im);
// Reads the complex text form; a part that is not a number takes its default.
void StrToComplex(std::string_view s, double dRe, double dIm, double& re, double& im);

} // namespace korva

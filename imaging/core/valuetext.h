#pragma once
// Number texts of matrix elements: the general decimal form with up to 15
// significant digits, the tolerant readers that give a default on failure, and
// the complex text form ("1.5+i2", "-i2", "3", "0"). The decimal separator is
// always "." and nothing here reads the process locale.
#include <cstdint>
#include <string>
#include <string_view>

namespace korva {

// The platform's general float text with "." and 15 significant digits
// (FormatFloatGeneral in platform/convert.h): "0.0001", "1E-5", "1E15", and
// "INF", "-INF", "NAN".
std::string FloatToStrGeneral(double v);

// The platform's float reader with "." (platform/convert.h), also taking
// INF/NAN in any case; surrounding blanks and control characters are ignored.
bool TryStrToFloat(std::string_view s, double& v);
double StrToFloatDef(std::string_view s, double def);
// Integer text is read by the platform's conversion (platform/convert.h).

// (re, im) in the complex text form.
std::string ComplexToStr(double re, double im);
// Reads the complex text form; a part that is not a number takes its default.
void StrToComplex(std::string_view s, double dRe, double dIm, double& re, double& im);

} // namespace korva

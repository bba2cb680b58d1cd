#pragma once
// Text <-> number conversions of the original platform, with the separators
// passed explicitly (no locale state). Failures raise EConvertError with the
// platform's own message forms.
#include <cstdint>
#include <string>
#include <string_view>

namespace korva {

// Leading blanks, an optional sign, then decimal digits or "$" and hexadecimal
// digits, nothing after them; the value must fit 32 bits (hexadecimal may use
// all 32 bits, as the original did). StrToInt raises
// "'<s>' is not a valid integer value".
bool TryStrToInt(std::string_view s, int32_t& value);
int32_t StrToInt(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t def);
bool TryStrToInt64(std::string_view s, int64_t& value);
int64_t StrToInt64(std::string_view s);

// Blanks around the number are allowed; decimalSep is the only decimal mark;
// a thousands separator (when not 0) may appear in the integer part and is
// ignored. Exponent "E"/"e" with optional sign. StrToFloat raises
// "'<s>' is not a valid floating point value".
bool TryStrToFloat(std::string_view s, double& value, char decimalSep, char thousandSep = 0);
double StrToFloat(std::string_view s, char decimalSep, char thousandSep = 0);
double StrToFloatDef(std::string_view s, double def, char decimalSep, char thousandSep = 0);

// Shortest text that reads back to the same value, in the platform's general
// form: fixed notation for decimal exponents from -5 to 14, otherwise
// "d.dddE+xx" style as "1.5E20" / "1E-7". "NAN", "INF", "-INF" for the specials.
std::string FloatToStr(double x, char decimalSep);
std::string FloatToStr(float x, char decimalSep);

// Fixed notation with exactly `decimals` digits after the separator (0..18),
// rounded from the value's 15 significant digits, no thousands separators.
std::string FloatToStrFixed(double x, int decimals, char decimalSep);

// DICOM Decimal String text of x: "." separator, at most 16 characters, the
// most precision that fits.
std::string FloatToDS(double x);

// Process-wide decimal and thousands separators of the original's format
// settings (set by one module at start-up; '.' and ',' until then).
char ProcessDecimalSeparator();
char ProcessThousandSeparator();
void SetProcessSeparators(char decimalSep, char thousandSep);

} // namespace korva

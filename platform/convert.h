#pragma once
// Text <-> number conversions, with the separators passed explicitly (no
// locale state). Failures raise EConvertError with the system's fixed
// messages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korva {

// Leading blanks, an optional sign, then decimal digits, or "$", "0x" or "0X"
// and hexadecimal digits, nothing after them. Decimal values must fit the
// signed type; hexadecimal may use all its bits (the two's-complement pattern),
// so that "$FFFFFFFF" reads as -1. StrToInt raises "'<s>' is not a valid integer value".
// This is the one integer reader: every module's integer text goes through it.
bool TryStrToInt(std::string_view s, int32_t& value);
// 0..15 for a hexadecimal digit (either case), -1 for any other character.
int HexDigit(char c);
int32_t StrToInt(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t def);
bool TryStrToInt64(std::string_view s, int64_t& value);
int64_t StrToInt64(std::string_view s);

// Blanks around the number are allowed; decimalSep is the only decimal mark;
// a thousands separator (when not 0) may stand in the integer part only
// between groups of three digits (the first of one to three) and is ignored:
// "1.234,5" is 1234.5, while "72.5" and "1.23,4" read with "," as decimal
// separator are no number. Exponent "E"/"e" with optional sign. No "INF" or "NAN". A value too
// small for a double reads as a zero of its sign; one too large fails.
// StrToFloat raises "'<s>' is not a valid floating point value".
bool TryStrToFloat(std::string_view s, double& value, char decimalSep, char thousandSep = 0);
// The longest number of that form at the very start of s (no blanks skipped);
// `used` is its length, 0 when s does not start with one. False when there is
// no number or it is too large for a double. TryStrToFloat is built on it.
bool ReadFloatPrefix(std::string_view s, double& value, size_t& used, char decimalSep, char thousandSep = 0);
double StrToFloat(std::string_view s, char decimalSep, char thousandSep = 0);
// The length of the longest start of s made of digits in which thousandSep
// (when not 0) stands only between groups of three digits, the first group of
// one to three and not starting with 0: 5 for "1.234,5" with ".", 2 for
// "72.5" and 1 for "0.125" (a separator that does not group three digits, or
// follows a leading zero group, ends the digits before it).
size_t GroupedDigitsLength(std::string_view s, char thousandSep);
double StrToFloatDef(std::string_view s, double def, char decimalSep, char thousandSep = 0);

// The platform's general float text, the one formatter of every module:
// `precision` significant digits (1..17) with trailing zeros dropped, or with
// precision 0 the fewest digits that read back to the same value. Fixed
// notation while the decimal exponent lies in -4..14 (0.0001 up to
// 999999999999999), otherwise mantissa and exponent without "+" or leading
// zeros: "1.5E20", "1E-5". "NAN", "INF", "-INF" for the specials.
std::string FormatFloatGeneral(double x, int precision, char decimalSep);
// The significant digits of FloatToStr's general form.
inline constexpr int kFloatToStrDigits = 15;

// Shortest text that reads back to the same value, in the general form above
// (FormatFloatGeneral with precision 0). The float overload takes the fewest
// digits that read back to the same single-precision value.
std::string FloatToStr(double x, char decimalSep);
std::string FloatToStr(float x, char decimalSep);

// x rounded to an integer (nearest, ties to even) as text: the value the
// 32-bit rounding gives where it fits, and beyond that range the integral
// value itself ("2147483648", "1E20" past 15 digits; "NAN", "INF", "-INF"),
// never the wrapped -2147483648 of an out-of-range conversion.
std::string RoundedIntText(double x);

// Fixed notation with exactly `decimals` digits after the separator (0..18),
// rounded from the value's 15 significant digits, no thousands separators.
std::string FloatToStrFixed(double x, int decimals, char decimalSep);
// FloatToStrFixed(x, decimals, decimalSep) of the x that TryStrToFloat(s, x,
// '.') reads, worked on the text's digits with no binary conversion, when s
// is a plain decimal: an optional sign, at most 15 digits and one optional
// "." ("-120.500", "1.25", "7."). False for any other text (blanks, an
// exponent, more digits), which then takes the general path.
bool TryDecimalTextToFixed(std::string_view s, int decimals, char decimalSep, std::string& out);

// DICOM Decimal String text of x: "." separator, at most 16 characters, the
// most precision that fits.
std::string FloatToDS(double x);

// Process-wide decimal and thousands separators of the number format settings
// (set by one module at start-up; '.' and ',' until then).
char ProcessDecimalSeparator();
char ProcessThousandSeparator();
void SetProcessSeparators(char decimalSep, char thousandSep);

} // namespace korva

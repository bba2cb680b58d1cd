#pragma once
// Values of the model's field types and their display texts: a dataset
// field's value to text, a user's text to a query parameter, set bits to codes
// and back. A type's text settings (Boolean texts, date and time patterns,
// decimal separator and grouping, set separator, binary form) decide the form.
//
// Numbers are read with the decimal reader: the type's decimal separator, the
// other of "," and "." as thousands separator. DECIMAL(18,n) values travel as
// scaled 64-bit integers, never through a double. The "system" date and time
// forms are the fixed patterns "dd/mm/yyyy" and "hh:nn:ss".
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/db/fbcomponents.h"
#include "modellang/model/wcObjects.h"
#include "modellang/schema/ModellangSchemaMessages.h"

namespace korva::modellang {

class TDataField;

// A decimal: Units / 10^Scale (DECIMAL(18, Scale) holds |Units| < 10^18).
struct TDecimal {
    int64_t Units = 0;
    int Scale = 0;
    bool operator==(const TDecimal&) const = default;
};

// Reads a decimal text (blanks around it, a sign, thousands separators in the
// integer part, at most one decimal separator, no exponent) into `scale`
// decimals, rounding further digits half to even. False for anything else or
// a value outside DECIMAL(18).
bool TryParseDecimal(std::string_view text, int scale, char decimalSep, char thousandSep, TDecimal& out);
// The value with exactly `decimals` digits after decimalSep (rounded half to
// even when it has more), grouped by thousandSep when that is not 0.
std::string FormatDecimal(const TDecimal& d, int decimals, char decimalSep, char thousandSep);
// Exact SQL text of a decimal ("." separator), as bound to a parameter.
std::string DecimalSqlText(const TDecimal& d);

// The separator that groups thousands beside a decimal separator.
inline char ThousandSepFor(char decimalSep) { return decimalSep == '.' ? ',' : '.'; }

// The codes of the values whose id bit is set, in declaration order, joined
// by the type's SeparatorInSet.
std::string CombineSetValue(const TwcType& type, uint32_t bits);
// The inverse: each code (or value text) between separators sets its id's bit.
// False, with the message, when a piece names no value.
bool TryParseSetValue(const TwcType& type, std::string_view text, uint32_t& bits, std::string& message);

// Display text of a dataset field's value; IsSigla gives an enumeration's code
// instead of its text. A null value gives "".
std::string ValueAsString(const TwcType& type, const TDataField& field, bool isSigla);
// A user's text into a query parameter. Never raises: false with the message
// on failure (the parameter is then unchanged).
bool TrySetParamFromString(const TwcType& type, std::string_view text, TFbValue& param, std::string& message);
// The same, raising the message as EKorva.
void SetParamFromString(const TwcType& type, std::string_view text, TFbValue& param);

// Display width in characters: 11 integer, 18 float and decimal, 10 date,
// 8 time, Len for strings, 0 otherwise.
int GetMaxChar(const TwcType& type);
// The code of the control that edits the value: the integer property
// "field/control" of the type (or its owner) when present and not 0; else
// 3 Boolean, 1 integer to string, 2 enumeration, 4 set, 0 binary.
int GetTypeControl(const TwcType& type);

} // namespace korva::modellang

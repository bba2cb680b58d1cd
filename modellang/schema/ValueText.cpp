/*
 * Converts between model field values and text. Decimals are read and written as scaled 64-bit
 * integers with half-to-even rounding, and sets as bit masks of value ids joined by the type's
 * separator. ParamFromText parses a user's text per kind and raises on failure;
 * TrySetParamFromString turns that into a true/false result, and SetParamFromString raises the
 * message again. Display width and control code are fixed per kind, the control code being
 * overridable by a type property.
 */
#include "modellang/schema/ValueText.h"

#include <cmath>

#include "dicom/util/Utils.h"
#include "modellang/schema/Dataset.h"
#include "platform/convert.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/numconv.h"

namespace korva::modellang {

namespace {

// Units must stay below this: at scale 2 the largest value is 9999999999999999.99.
constexpr int64_t kDecimalLimit = 1000000000000000000;  // 10^18: DECIMAL(18) holds less
constexpr const char* kSystemDate = "dd/mm/yyyy";
constexpr const char* kSystemTime = "hh:nn:ss";

int64_t Pow10(int n) {
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// Characters, not bytes, of UTF-8 text.
size_t CharCount(std::string_view s) {
    size_t n = 0;
    // Counts each byte that is not a continuation byte (10xxxxxx): a two-byte letter such as è
    // counts once.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Divides by 10^n, rounding half to even.
int64_t RoundDiv(int64_t v, int n) {
    if (n <= 0) return v;
    if (n > 18) return 0;
    const int64_t p = Pow10(n);
    int64_t q = v / p;
    const int64_t r = v % p;
    const int64_t twice = 2 * (r < 0 ? -r : r);
    // Rounds away from zero past half, and at exactly half only when q is odd: 125 by 10 gives 12,
    // 135 gives 14, -135 gives -14.
    if (twice > p || (twice == p && (q % 2 != 0))) q += v < 0 ? -1 : 1;
    return q;
}

std::string Trimmed(std::string_view s) { return std::string(numconv::TrimBlanks(s)); }

} // namespace

bool TryParseDecimal(std::string_view text, int scale, char decimalSep, char thousandSep, TDecimal& out) {
    if (scale < 0 || scale > 18) return false;
    const std::string s = Trimmed(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Digits kept: the integer part and up to 18 fraction digits; one more
    // fraction digit and a "something further" flag decide the rounding.
    // A thousands separator only between groups of three digits of the
    // integer part: "72.5" read with "," as decimal separator is no number.
    std::string intDigits, fracDigits;
    // The characters in the span GroupedDigitsLength measures form the integer part, with the
    // thousands separators in it dropped.
    const size_t intEnd = i + GroupedDigitsLength(std::string_view(s).substr(i), thousandSep);
    for (; i < intEnd; ++i)
        if (s[i] != thousandSep) intDigits += s[i];
    if (i < s.size() && s[i] == decimalSep)
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) fracDigits += s[i];
    // Anything left after the fraction (a second separator, an exponent, letters) makes the text
    // invalid, and so does a text with no digits at all, such as a lone sign or separator.
    if (i != s.size() || intDigits.size() + fracDigits.size() == 0) return false;
    while (intDigits.size() > 1 && intDigits[0] == '0') intDigits.erase(0, 1);
    // Each integer digit takes one of the 18 digit places once scaled, so at scale 2 at most 16
    // integer digits fit. A lone 0 is let through because it adds no magnitude.
    if (intDigits.size() + static_cast<size_t>(scale) > 18) {
        // Only leading zeros could still fit; they were removed above.
        if (intDigits != "0" || static_cast<size_t>(scale) > 18) return false;
    }
    // Units at scale + extra digits, rounded down to scale.
    const int extra = static_cast<int>(std::min<size_t>(fracDigits.size() > static_cast<size_t>(scale) ? fracDigits.size() - scale : 0, 1));
    std::string digits = intDigits;
    for (int k = 0; k < scale + extra; ++k) digits += k < static_cast<int>(fracDigits.size()) ? fracDigits[static_cast<size_t>(k)] : '0';
    // At most 19 digits: an unsigned 64-bit integer holds them all.
    if (digits.size() > 19) return false;
    uint64_t v = 0;
    for (char c : digits) v = v * 10 + static_cast<uint64_t>(c - '0');
    if (extra) {
        bool beyond = false;
        for (size_t k = static_cast<size_t>(scale) + 1; k < fracDigits.size(); ++k) beyond |= fracDigits[k] != '0';
        const uint64_t last = v % 10;
        v /= 10;
        // Half to even over the dropped digits. With scale 2, integer digits 1234 and fraction
        // 565, v is 1234565; last is 5, nothing lies beyond, and 123456 is even, so 1234.56 stays.
        // Fraction 5651 makes beyond true and gives 1234.57.
        if (last > 5 || (last == 5 && (beyond || v % 2 != 0))) ++v;
    }
    // Rounding up can reach 10^18 units, which DECIMAL(18) cannot hold, so that case is refused as
    // well.
    if (v >= static_cast<uint64_t>(kDecimalLimit)) return false;
    const auto units = static_cast<int64_t>(v);
    out = TDecimal{negative ? -units : units, scale};
    return true;
}

std::string FormatDecimal(const TDecimal& d, int decimals, char decimalSep, char thousandSep) {
    int64_t v = d.Units;
    if (decimals > d.Scale) {
        for (int k = d.Scale; k < decimals; ++k) {
            // Padding to more decimals multiplies by 10 per digit, raising before an int64_t
            // overflow instead of wrapping.
            if (v > INT64_MAX / 10 || v < INT64_MIN / 10) throw EConvertError(msg::DecimalOutOfRange);
            v *= 10;
        }
    } else {
        // Fewer decimals than the scale round half to even through RoundDiv: {123456, 2} at 1
        // decimal gives 12346.
        v = RoundDiv(v, d.Scale - decimals);
    }
    const bool negative = v < 0;
    std::string digits = std::to_string(negative ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
    // Small values are left-padded so that at least one integer digit remains: {5, 2} at 2
    // decimals gives digits 005, split into 0 and 05.
    if (digits.size() <= static_cast<size_t>(decimals)) digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
    const std::string intPart = digits.substr(0, digits.size() - static_cast<size_t>(decimals));
    std::string out;
    for (size_t k = 0; k < intPart.size(); ++k) {
        // A separator goes before each digit that starts a group of three counted from the right:
        // 1234 becomes 1.234 with '.'.
        if (thousandSep && k > 0 && (intPart.size() - k) % 3 == 0) out += thousandSep;
        out += intPart[k];
    }
    if (decimals > 0) out += decimalSep + digits.substr(intPart.size());
    return negative ? "-" + out : out;
}

std::string DecimalSqlText(const TDecimal& d) { return FormatDecimal(d, d.Scale, '.', 0); }

std::string CombineSetValue(const TwcType& type, uint32_t bits) {
    std::string s;
    bool first = true;
    for (int i = 0; i < type.CountValues(); ++i) {
        const TRecEnum& v = type.Value(i);
        // Ids outside 0..31 have no bit in the mask and are skipped, which also keeps the shift
        // within 32 bits.
        if (v.ID < 0 || v.ID > 31 || !(bits & (1u << v.ID))) continue;
        if (!first) s += type.SeparatorInSet();
        s += v.Sigla;
        first = false;
    }
    return s;
}

namespace {

const TRecEnum* FindValueByText(const TwcType& type, std::string_view text) {
    // Codes are searched before value texts, so a piece equal to one value's code and to another
    // value's text selects the value with that code.
    for (int i = 0; i < type.CountValues(); ++i)
        if (type.Value(i).Sigla == text) return &type.Value(i);
    for (int i = 0; i < type.CountValues(); ++i)
        if (type.Value(i).Valore == text) return &type.Value(i);
    return nullptr;
}

} // namespace

bool TryParseSetValue(const TwcType& type, std::string_view text, uint32_t& bits, std::string& message) {
    uint32_t b = 0;
    const std::string& sep = type.SeparatorInSet();
    std::string_view rest = text;
    while (!rest.empty()) {
        // With an empty separator the whole text is one piece.
        const size_t at = sep.empty() ? std::string_view::npos : rest.find(sep);
        const std::string piece = Trimmed(rest.substr(0, at));
        rest = at == std::string_view::npos ? std::string_view{} : rest.substr(at + sep.size());
        // Empty pieces are skipped, so doubled or trailing separators are accepted; an empty text
        // gives no bits and true.
        if (piece.empty()) continue;
        const TRecEnum* v = FindValueByText(type, piece);
        if (!v) {
            message = FormatMsgN(msg::ErrEnumValue, {piece});
            return false;
        }
        b |= 1u << v->ID;
    }
    bits = b;
    return true;
}

std::string ValueAsString(const TwcType& type, const TDataField& field, bool isSigla) {
    if (field.IsNull()) return {};
    switch (type.Tipo()) {
    case tpBoolean:
        return field.AsInteger() != 0 ? type.ValueTrue() : type.ValueFalse();
    case tpInteger:
    case tpString:
    case tpBinary:
        return field.AsString();
    case tpFloat:
        return field.AsString(type.DecimalSep());
    case tpDecimal: {
        const char sep = type.DecimalSep();
        TDecimal d = field.AsDecimal();
        return FormatDecimal(d, type.Len(), sep, type.IsThousand() ? ThousandSepFor(sep) : 0);
    }
    case tpDate:
        return FormatDateTime(type.ValueFormat() == dfLocal ? std::string_view(type.DataFormat()) : kSystemDate, field.AsFloat());
    case tpTime:
        return FormatDateTime(type.ValueFormat() == dfLocal ? std::string_view(type.TimeFormat()) : kSystemTime, field.AsFloat());
    case tpEnum: {
        const int64_t id = field.AsInteger();
        // An id with no bit position shows as empty text rather than being looked up.
        if (id < 0 || id > 31) return {};
        return isSigla ? type.GetSiglaById(static_cast<int32_t>(id)) : type.GetValoreById(static_cast<int32_t>(id));
    }
    case tpSet:
        return CombineSetValue(type, static_cast<uint32_t>(field.AsInteger()));
    }
    throw EKorva(msg::ErrTipoSconosciuto);
}

namespace {

TFbValue ParamFromText(const TwcType& type, std::string_view text) {
    const char sep = type.DecimalSep();
    switch (type.Tipo()) {
    case tpBoolean: {
        const std::string up = [&] {
            std::string u(text);
            for (char& c : u)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            return u;
        }();
        // The type's own texts must match exactly; the words TRUE and FALSE match in any ASCII
        // letter case.
        if (text == type.ValueTrue() || up == "TRUE") return int64_t{1};
        if (text == type.ValueFalse() || up == "FALSE") return int64_t{0};
        throw EKorva(msg::ErrBoolean);
    }
    case tpInteger:
        return StrToInt64(Trimmed(text));
    case tpFloat:
        return StrToFloat(text, sep, ThousandSepFor(sep));
    case tpDecimal: {
        TDecimal d;
        if (!TryParseDecimal(text, type.Len(), sep, ThousandSepFor(sep), d))
            throw EConvertError(FormatMsgN(msg::ErrDecimal, {text, std::to_string(type.Len())}));
        return DecimalSqlText(d);
    }
    case tpDate:
        // Dates and times are bound in the fixed forms yyyy-mm-dd and hh:nn:ss, whatever the
        // type's display pattern.
        return FormatDateTime("yyyy-mm-dd", ParseDate(Trimmed(text)));
    case tpTime:
        return FormatDateTime("hh:nn:ss", ParseTime(Trimmed(text)));
    case tpString:
        // The limit counts UTF-8 characters, matching VARCHAR lengths in characters; the text is
        // not trimmed.
        if (CharCount(text) > static_cast<size_t>(type.Len())) throw EKorva(FormatMsgN(msg::ErrLength, {std::to_string(type.Len())}));
        return std::string(text);
    case tpEnum: {
        int64_t id = -1;
        // A number counts as an id only when the type has a value with that id; otherwise the text
        // is looked up as a code, then as a value text.
        if (TryStrToInt64(Trimmed(text), id) && id >= 0 && id <= 31 && type.ValueById(static_cast<int32_t>(id))) return id;
        if (const TRecEnum* v = FindValueByText(type, text)) return int64_t{v->ID};
        throw EKorva(FormatMsgN(msg::ErrEnumValue, {text}));
    }
    case tpSet: {
        uint32_t bits = 0;
        std::string message;
        if (!TryParseSetValue(type, text, bits, message)) throw EKorva(message);
        return static_cast<int64_t>(bits);
    }
    case tpBinary:
        return std::string(text);
    }
    throw EKorva(msg::ErrTipoSconosciuto);
}

} // namespace

bool TrySetParamFromString(const TwcType& type, std::string_view text, TFbValue& param, std::string& message) {
    try {
        // Empty text binds NULL for every kind but set, where it goes through the set reader and
        // gives 0.
        if (text.empty() && type.Tipo() != tpSet)
            param = TFbValue(nullptr);
        else
            param = ParamFromText(type, text);
        return true;
    } catch (const std::exception& e) {
        // param is assigned only after the conversion returns, so after any std::exception it
        // keeps its previous value.
        message = e.what();
        return false;
    }
}

void SetParamFromString(const TwcType& type, std::string_view text, TFbValue& param) {
    std::string message;
    if (!TrySetParamFromString(type, text, param, message)) throw EKorva(message);
}

int GetMaxChar(const TwcType& type) {
    switch (type.Tipo()) {
    case tpInteger:
        return 11;
    case tpFloat:
    case tpDecimal:
        return 18;
    case tpDate:
        return 10;
    case tpTime:
        return 8;
    case tpString:
        return type.Len();
    default:
        return 0;
    }
}

int GetTypeControl(const TwcType& type) {
    const TVariable* p = type.ProperRecursiveValue("field/control");
    // A missing property and a value of 0 both fall back to the kind's default.
    const int32_t code = TVariable::TryAsInteger(p, 0);
    if (code != 0) return code;
    switch (type.Tipo()) {
    case tpBoolean:
        return 3;
    case tpEnum:
        return 2;
    case tpSet:
        return 4;
    case tpBinary:
        return 0;
    default:
        return 1;
    }
}

} // namespace korva::modellang

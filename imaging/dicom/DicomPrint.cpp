/*
 * Produces print texts from DICOM elements: an Age String from two dates, the zero-terminated
 * 8-bit text of one element value, and the text a corner-text placeholder shows for an element.
 * Corner texts pick their form by VR. Dates and times go through Put2, PutDate and PutTime into a
 * fixed stack buffer sized by kDateTimeFormat. DS, FL and FD values with decimals >= 0 are written
 * in fixed notation with the decimal comma.
 */
#include "imaging/dicom/DicomPrint.h"

#include <cmath>
#include <variant>

#include "platform/convert.h"
#include "platform/numconv.h"

namespace korva {

namespace {

// Dates and times are written with fixed patterns, never the user's locale.
// "dd/mm/yyyy", "hh:nn:ss" or both: the longest text a date or time shows.
constexpr char kDateTimeFormat[] = "dd/mm/yyyy hh:nn:ss";
constexpr char kDecimalComma = ',';
// Age Strings have three digits, so counts above this are capped.
constexpr int kMaxAge = 999;

// Pads to three digits: n = 40, 'Y' gives "040Y"; n = 1200 gives "999" plus the unit.
std::string AgeText(long double n, char unit) {
    const int v = n > kMaxAge ? kMaxAge : static_cast<int>(n);
    std::string s = std::to_string(v);
    return std::string(3 - s.size(), '0') + s + unit;
}

// These are the VRs whose values GetAsPAnsiCharIdx returns as text.
bool HeldAs8BitText(TVRCode vr) {
    switch (vr) {
    case VR_AE: case VR_AS: case VR_CS: case VR_DA: case VR_DS: case VR_DT: case VR_IS:
    case VR_OB: case VR_OF: case VR_OW: case VR_TM: case VR_UI: case VR_UN:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string DatesToAge(TDateTime Nascita, TDateTime Ora) {
    if (!std::isfinite(Nascita) || !std::isfinite(Ora) || !(Nascita > 0) || Ora < Nascita) return {};
    const long double d = (long double)Ora - Nascita;
    // d = 400 gives years 1, so "001Y". d = 100 gives years 0 and months floor(100 / 30.4375) = 3,
    // so "003M".
    const long double years = std::floor(d / 365.25L), months = std::floor(d / 30.4375L), days = std::floor(d);
    if (years > 0) return AgeText(years, 'Y');
    if (months > 0) return AgeText(months, 'M');
    if (days > 0) return AgeText(days, 'D');
    return {};
}

const char* GetAsPAnsiCharIdx(TElement& el, int idx) {
    if (!HeldAs8BitText(el.VR()) || idx < 0 || idx >= el.Count()) return nullptr;
    // If the values variant holds any type other than TVR_AnsiString, this is null and no text is
    // returned.
    const auto* values = std::get_if<TVR_AnsiString>(&el.Values());
    if (!values || static_cast<size_t>(idx) >= values->size()) return nullptr;
    return (*values)[static_cast<size_t>(idx)].c_str();
}

namespace {
// Writes only the last two decimal digits of v, so a year is written as two calls: 2024 gives y /
// 100 = 20, then y % 100 = 24.
char* Put2(char* o, int v) {
    *o++ = static_cast<char>('0' + v / 10 % 10);
    *o++ = static_cast<char>('0' + v % 10);
    return o;
}

// FormatDateTime("dd/mm/yyyy", dt) and FormatDateTime("hh:nn:ss", dt) written
// straight: every field of a date or a time of day has a fixed width.
char* PutDate(char* o, TDateTime dt) {
    int y = 0, m = 0, d = 0;
    DecodeDate(dt, y, m, d);
    o = Put2(o, d);
    *o++ = '/';
    o = Put2(o, m);
    *o++ = '/';
    o = Put2(o, y / 100);
    return Put2(o, y % 100);
}

char* PutTime(char* o, TDateTime dt) {
    int h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(dt, h, n, s, ms);
    o = Put2(o, h);
    *o++ = ':';
    o = Put2(o, n);
    *o++ = ':';
    return Put2(o, s);
}

} // namespace

void AppendCornerValueText(std::string& out, TElement* el, int idx, int decimals) {
    if (!el) return;
    if (idx < 0) {
        out += el->GetAsMultipleStringDef("");
        return;
    }
    std::string scratch;
    switch (el->VR()) {
    case VR_DA:
    case VR_TM:
    case VR_DT: {
        // Every value that reads is shown, midnight included.
        const std::string_view s = numconv::TrimBlanks(el->GetAsTextOrCopy(idx, scratch));
        TDateTime dt = 0;
        // Holds the longest output, a DT with date, blank and time (19 characters).
        char text[sizeof kDateTimeFormat];
        char* o = text;
        if (el->VR() == VR_DA) {
            if (TElement::TryDicomDA_to_DateTime(s, dt)) o = PutDate(o, dt);
        } else if (el->VR() == VR_TM) {
            if (TElement::TryDicomTM_to_DateTime(s, dt)) o = PutTime(o, dt);
        } else if (TElement::TryDicomDT_to_DateTime(s, dt)) {
            o = PutDate(o, dt);
            *o++ = ' ';
            o = PutTime(o, dt);
        }
        // When the value does not read, o is still text, so nothing is appended.
        out.append(text, static_cast<size_t>(o - text));
        return;
    }
    case VR_DS: {
        const std::string_view s = numconv::TrimBlanks(el->GetAsTextOrCopy(idx, scratch));
        if (decimals >= 0) {
            std::string fixed;
            double x = 0;
            // The text is first converted as written. Only when that fails is it read as a double
            // and formatted.
            if (TryDecimalTextToFixed(s, decimals, kDecimalComma, fixed)) {
                out += fixed;
                return;
            }
            if (TryStrToFloat(s, x, '.')) {
                out += FloatToStrFixed(x, decimals, kDecimalComma);
                return;
            }
        }
        // Reached when decimals < 0 or when neither reading succeeds; the trimmed text is shown
        // unchanged.
        out += s;
        return;
    }
    case VR_FL:
    case VR_FD:
        if (decimals < 0)
            out += el->GetAsStringDef(idx, "");
        else if (idx < el->Count())  // a value the element does not hold shows nothing, not 0
            out += FloatToStrFixed(el->GetAsFloatDef(idx, 0), decimals, kDecimalComma);
        return;
    default:
        out += el->GetAsTextOrCopy(idx, scratch);
        return;
    }
}

// Fills a fresh string through AppendCornerValueText.
std::string CornerValueText(TElement* el, int idx, int decimals) {
    std::string out;
    AppendCornerValueText(out, el, idx, decimals);
    return out;
}

} // namespace korva

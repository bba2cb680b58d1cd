#include "imaging/dicom/DicomPrint.h"

#include <cmath>
#include <variant>

#include "platform/convert.h"
#include "platform/numconv.h"

namespace korva {

namespace {

// Dates and times are written with fixed patterns, never the user's locale.
constexpr char kDateFormat[] = "dd/mm/yyyy";
constexpr char kTimeFormat[] = "hh:nn:ss";
constexpr char kDecimalComma = ',';
constexpr int kMaxAge = 999;

std::string AgeText(long double n, char unit) {
    const int v = n > kMaxAge ? kMaxAge : static_cast<int>(n);
    std::string s = std::to_string(v);
    return std::string(3 - s.size(), '0') + s + unit;
}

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
    const long double years = std::floor(d / 365.25L), months = std::floor(d / 30.4375L), days = std::floor(d);
    if (years > 0) return AgeText(years, 'Y');
    if (months > 0) return AgeText(months, 'M');
    if (days > 0) return AgeText(days, 'D');
    return {};
}

const char* GetAsPAnsiCharIdx(TElement& el, int idx) {
    if (!HeldAs8BitText(el.VR()) || idx < 0 || idx >= el.Count()) return nullptr;
    const auto* values = std::get_if<TVR_AnsiString>(&el.Values());
    if (!values || static_cast<size_t>(idx) >= values->size()) return nullptr;
    return (*values)[static_cast<size_t>(idx)].c_str();
}

std::string CornerValueText(TElement* el, int idx, int decimals) {
    if (!el) return {};
    if (idx < 0) return el->GetAsMultipleStringDef("");
    switch (el->VR()) {
    case VR_DA:
    case VR_TM:
    case VR_DT: {
        // Every value that reads is shown, midnight included.
        const std::string s(numconv::TrimBlanks(el->GetAsStringDef(idx, "")));
        TDateTime dt = 0;
        if (el->VR() == VR_DA)
            return TElement::TryDicomDA_to_DateTime(s, dt) ? FormatDateTime(kDateFormat, dt) : std::string();
        if (el->VR() == VR_TM)
            return TElement::TryDicomTM_to_DateTime(s, dt) ? FormatDateTime(kTimeFormat, dt) : std::string();
        return TElement::TryDicomDT_to_DateTime(s, dt)
                   ? FormatDateTime(std::string(kDateFormat) + " " + kTimeFormat, dt)
                   : std::string();
    }
    case VR_DS: {
        std::string s(numconv::TrimBlanks(el->GetAsStringDef(idx, "")));
        double x = 0;
        if (decimals >= 0 && TryStrToFloat(s, x, '.')) return FloatToStrFixed(x, decimals, kDecimalComma);
        return s;
    }
    case VR_FL:
    case VR_FD:
        if (decimals < 0) return el->GetAsStringDef(idx, "");
        return FloatToStrFixed(el->GetAsFloatDef(idx, 0), decimals, kDecimalComma);
    default:
        return el->GetAsStringDef(idx, "");
    }
}

} // namespace korva

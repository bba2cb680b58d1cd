/*
 * Turns a DICOM structured report into display text. RenderReportContent walks the content tree
 * depth-first from the root through RenderItem and emits one line for each item whose value type
 * it handles. Each line is prefixed by its indentation and the item's concept name. ReportHeader
 * gathers patient and study attributes into ready-to-show strings. The helpers StoredText,
 * FirstItem and Formatted return an empty string or nullptr for an absent element, so missing
 * attributes yield empty text rather than failure.
 */
#include "viewer/ReportText.h"

#include <string_view>

#include "dicom/Dataset.h"
#include "dicom/Element.h"
#include "dicom/Tags.h"
#include "platform/datetime.h"

namespace korva {

namespace {

// The value as stored: every value of a multi-valued text joined, a long text
// whole (without the blank that pads it to an even length).
std::string StoredText(const TDataset& ds, uint32_t tag) {
    TElement* el = ds.findElement(tag);
    if (!el) return {};
    const TVRCode vr = el->VR();
    // Long-text VRs give their single value with trailing padding trimmed; every other VR gives
    // all its values through GetAsMultipleStringDef.
    return vr == VR_LT || vr == VR_ST || vr == VR_UT ? TElement::TrimRightNullOrSpace(el->GetAsStringDef(0, ""))
                                                         : el->GetAsMultipleStringDef("");
}

// The first item of a sequence; nullptr when the element is absent, is not
// stored as a sequence or has no item.
TDataset* FirstItem(const TDataset& ds, uint32_t tag) {
    TElement* el = ds.findElement(tag);
    // The VR check means an element with this tag that is not a sequence is treated as absent
    // rather than read as items.
    if (!el || el->VR() != VR_SQ || el->Count() < 1) return nullptr;
    return el->GetDatasetIdx(0);
}

std::string CodeMeaningOfFirst(const TDataset& ds, uint32_t tag) {
    const TDataset* item = FirstItem(ds, tag);
    return item ? StoredText(*item, tag::CodeMeaning) : std::string();
}

constexpr std::string_view kDate = "dd/mm/yyyy";
constexpr std::string_view kTime = "hh:nn:ss";
constexpr std::string_view kDateTime = "dd/mm/yyyy hh:nn:ss";

// A date, time or date-time value by pattern; empty when missing or
// unreadable, and a date or date-time of zero. A time of zero is midnight.
std::string Formatted(const TDataset& ds, uint32_t tag, std::string_view pattern) {
    TElement* el = ds.findElement(tag);
    if (!el) return {};
    // The -1 default marks a value that is missing or cannot be read as a date-time.
    constexpr TDateTime unreadable = -1;
    const TDateTime t = el->GetAsDatetimeDef(0, unreadable);
    // Zero passes only for a time, where it is midnight; a date or date-time of zero shows
    // nothing. The test compares text, so any pattern equal to "hh:nn:ss" counts as a time.
    const bool shown = pattern == kTime ? t >= 0 : t > 0;
    return shown ? FormatDateTime(pattern, t) : std::string();
}

std::string Indent(int depth) {
    // Depth 0, the root, gets no indent; depth 1 gives "  - "; depth 2 gives four spaces then "  -
    // ".
    return depth == 0 ? std::string() : std::string(4 * static_cast<size_t>(depth - 1), ' ') + "  - ";
}

void RenderItem(TDataset& item, int depth, std::vector<TReportLine>& out) {
    const std::string indent = Indent(depth);
    // The marker line keeps its depth's indent. Returning before reading children bounds recursion
    // to MaxReportDepth + 1 levels.
    if (depth > MaxReportDepth) {
        out.push_back({indent + kReportTooDeep, false});
        return;
    }
    const TDataset* conceptName = FirstItem(item, tag::ConceptNameCodeSequence);
    const std::string name = conceptName ? StoredText(*conceptName, tag::CodeMeaning) : std::string();
    // An item without a concept name still gets the ": " prefix, so its line starts with ": ".
    const std::string prefix = indent + name + ": ";
    const std::string type = StoredText(item, tag::ValueType);

    // An unhandled value type adds no line of its own, but control still falls through to render
    // its children.
    if (type == "TEXT") {
        out.push_back({prefix + StoredText(item, tag::TextValue), false});
    } else if (type == "PNAME") {
        out.push_back({prefix + StoredText(item, tag::PersonName), false});
    } else if (type == "DATE") {
        out.push_back({prefix + Formatted(item, tag::Date, kDate), false});
    } else if (type == "TIME") {
        out.push_back({prefix + Formatted(item, tag::Time, kTime), false});
    } else if (type == "DATETIME") {
        out.push_back({prefix + Formatted(item, tag::DateTime, kDateTime), false});
    } else if (type == "CODE") {
        // A CODE item with an empty concept code sequence gives no line at all, not an empty
        // value.
        if (FirstItem(item, tag::ConceptCodeSequence))
            out.push_back({prefix + CodeMeaningOfFirst(item, tag::ConceptCodeSequence), false});
    } else if (type == "NUM") {
        // NUM gives the number, a space, then the unit's meaning; when the unit is missing, the
        // trailing space stays.
        if (const TDataset* mv = FirstItem(item, tag::MeasuredValueSequence))
            out.push_back({prefix + StoredText(*mv, tag::NumericValue) + " " +
                               CodeMeaningOfFirst(*mv, tag::MeasurementUnitsCodeSequence),
                           false});
    } else if (type == "UIDREF") {
        out.push_back({prefix + StoredText(item, tag::UID), false});
    } else if (type == "CONTAINER") {
        // A container is a heading line without ": ", and only when it has a concept name.
        if (conceptName) out.push_back({indent + name, true});
    }

    TElement* children = item.findElement(tag::ContentSequence);
    // A ContentSequence not stored as a sequence is ignored, leaving a leaf.
    if (!children || children->VR() != VR_SQ) return;
    const int n = children->Count();
    for (int i = 0; i < n; ++i) RenderItem(*children->GetDatasetIdx(i), depth + 1, out);
}

// Two header values side by side: one alone stands without a lone ", ".
std::string JoinPair(const std::string& a, const std::string& b) {
    // For example, "01/02/2020" with an empty time gives "01/02/2020"; with "10:00:00" it gives
    // "01/02/2020, 10:00:00".
    if (a.empty() || b.empty()) return a + b;
    return a + ", " + b;
}

} // namespace

std::vector<TReportLine> RenderReportContent(TDataset& root) {
    std::vector<TReportLine> out;
    RenderItem(root, 0, out);
    return out;
}

TReportHeader ReportHeader(TDataset& ds) {
    TReportHeader h;
    // Only the first component group of the person name is used.
    const std::string group = TElement::GetGroupPN(StoredText(ds, tag::PatientName), 0);
    // Under DICOM's person-name layout, components 0 and 1 are the family and given names, joined
    // by one space.
    h.Nominativo = TElement::GetComponentPN(group, 0) + " " + TElement::GetComponentPN(group, 1);
    h.IdPaziente = StoredText(ds, tag::PatientID);
    h.Nascita = Formatted(ds, tag::PatientBirthDate, kDate);
    h.Sesso = StoredText(ds, tag::PatientSex);
    h.DataStudio = Formatted(ds, tag::StudyDate, kDate);
    h.AccessionNumber = StoredText(ds, tag::AccessionNumber);
    h.Descrizione = StoredText(ds, tag::StudyDescription);
    h.DataReferto = JoinPair(Formatted(ds, tag::ContentDate, kDate), Formatted(ds, tag::ContentTime, kTime));
    // The status combines the completion flag and the verification flag, each shown only when
    // present.
    h.Stato = JoinPair(StoredText(ds, tag::CompletionFlag), StoredText(ds, tag::VerificationFlag));
    h.SerieNumber = StoredText(ds, tag::SeriesNumber);
    h.Anamnesi = StoredText(ds, tag::AdditionalPatientHistory);
    return h;
}

} // namespace korva

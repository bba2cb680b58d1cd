#include "viewer/ReportText.h"

#include <string_view>

#include "dicom/Dataset.h"
#include "dicom/Element.h"
#include "platform/datetime.h"

namespace korva {

namespace {

constexpr uint32_t TagCodeMeaning = 0x00080104u;
constexpr uint32_t TagConceptNameCodeSequence = 0x0040A043u;
constexpr uint32_t TagValueType = 0x0040A040u;
constexpr uint32_t TagTextValue = 0x0040A160u;
constexpr uint32_t TagPersonName = 0x0040A123u;
constexpr uint32_t TagDate = 0x0040A121u;
constexpr uint32_t TagTime = 0x0040A122u;
constexpr uint32_t TagDateTime = 0x0040A120u;
constexpr uint32_t TagConceptCodeSequence = 0x0040A168u;
constexpr uint32_t TagMeasuredValueSequence = 0x0040A300u;
constexpr uint32_t TagNumericValue = 0x0040A30Au;
constexpr uint32_t TagMeasurementUnitsCodeSequence = 0x004008EAu;
constexpr uint32_t TagUID = 0x0040A124u;
constexpr uint32_t TagContentSequence = 0x0040A730u;

constexpr uint32_t TagPatientName = 0x00100010u;
constexpr uint32_t TagPatientID = 0x00100020u;
constexpr uint32_t TagPatientBirthDate = 0x00100030u;
constexpr uint32_t TagPatientSex = 0x00100040u;
constexpr uint32_t TagStudyDate = 0x00080020u;
constexpr uint32_t TagAccessionNumber = 0x00080050u;
constexpr uint32_t TagStudyDescription = 0x00081030u;
constexpr uint32_t TagContentDate = 0x00080023u;
constexpr uint32_t TagContentTime = 0x00080033u;
constexpr uint32_t TagCompletionFlag = 0x0040A491u;
constexpr uint32_t TagVerificationFlag = 0x0040A493u;
constexpr uint32_t TagSeriesNumber = 0x00200011u;
constexpr uint32_t TagAdditionalPatientHistory = 0x001021B0u;

// The value as stored: every value of a multi-valued text joined, a long text
// whole (without the blank that pads it to an even length).
std::string Text(const TDataset& ds, uint32_t tag) {
    TElement* el = ds.findElement(tag);
    if (!el) return {};
    const TVRCode vr = el->VR();
    return vr == VR_LT || vr == VR_ST || vr == VR_UT ? TElement::TrimRightNullOrSpace(el->GetAsStringDef(0, ""))
                                                         : el->GetAsMultipleStringDef("");
}

// The first item of a sequence; nullptr when the element is absent, is not
// stored as a sequence or has no item.
TDataset* FirstItem(const TDataset& ds, uint32_t tag) {
    TElement* el = ds.findElement(tag);
    if (!el || el->VR() != VR_SQ || el->Count() < 1) return nullptr;
    return el->GetDatasetIdx(0);
}

std::string CodeMeaningOfFirst(const TDataset& ds, uint32_t tag) {
    const TDataset* item = FirstItem(ds, tag);
    return item ? Text(*item, TagCodeMeaning) : std::string();
}

constexpr std::string_view kDate = "dd/mm/yyyy";
constexpr std::string_view kTime = "hh:nn:ss";
constexpr std::string_view kDateTime = "dd/mm/yyyy hh:nn:ss";

// A date, time or date-time value by pattern; empty when missing or
// unreadable, and a date or date-time of zero. A time of zero is midnight.
std::string Formatted(const TDataset& ds, uint32_t tag, std::string_view pattern) {
    TElement* el = ds.findElement(tag);
    if (!el) return {};
    constexpr TDateTime unreadable = -1;
    const TDateTime t = el->GetAsDatetimeDef(0, unreadable);
    const bool shown = pattern == kTime ? t >= 0 : t > 0;
    return shown ? FormatDateTime(pattern, t) : std::string();
}

std::string Indent(int depth) {
    return depth == 0 ? std::string() : std::string(4 * static_cast<size_t>(depth - 1), ' ') + "  - ";
}

void RenderItem(TDataset& item, int depth, std::vector<TReportLine>& out) {
    const std::string indent = Indent(depth);
    if (depth > MaxReportDepth) {
        out.push_back({indent + kReportTooDeep, false});
        return;
    }
    const TDataset* conceptName = FirstItem(item, TagConceptNameCodeSequence);
    const std::string name = conceptName ? Text(*conceptName, TagCodeMeaning) : std::string();
    const std::string prefix = indent + name + ": ";
    const std::string type = Text(item, TagValueType);

    if (type == "TEXT") {
        out.push_back({prefix + Text(item, TagTextValue), false});
    } else if (type == "PNAME") {
        out.push_back({prefix + Text(item, TagPersonName), false});
    } else if (type == "DATE") {
        out.push_back({prefix + Formatted(item, TagDate, kDate), false});
    } else if (type == "TIME") {
        out.push_back({prefix + Formatted(item, TagTime, kTime), false});
    } else if (type == "DATETIME") {
        out.push_back({prefix + Formatted(item, TagDateTime, kDateTime), false});
    } else if (type == "CODE") {
        if (FirstItem(item, TagConceptCodeSequence))
            out.push_back({prefix + CodeMeaningOfFirst(item, TagConceptCodeSequence), false});
    } else if (type == "NUM") {
        if (const TDataset* mv = FirstItem(item, TagMeasuredValueSequence))
            out.push_back({prefix + Text(*mv, TagNumericValue) + " " +
                               CodeMeaningOfFirst(*mv, TagMeasurementUnitsCodeSequence),
                           false});
    } else if (type == "UIDREF") {
        out.push_back({prefix + Text(item, TagUID), false});
    } else if (type == "CONTAINER") {
        if (conceptName) out.push_back({indent + name, true});
    }

    TElement* children = item.findElement(TagContentSequence);
    if (!children || children->VR() != VR_SQ) return;
    const int n = children->Count();
    for (int i = 0; i < n; ++i) RenderItem(*children->GetDatasetIdx(i), depth + 1, out);
}

// Two header values side by side: one alone stands without a lone ", ".
std::string JoinPair(const std::string& a, const std::string& b) {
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
    const std::string group = TElement::GetGroupPN(Text(ds, TagPatientName), 0);
    h.Nominativo = TElement::GetComponentPN(group, 0) + " " + TElement::GetComponentPN(group, 1);
    h.IdPaziente = Text(ds, TagPatientID);
    h.Nascita = Formatted(ds, TagPatientBirthDate, kDate);
    h.Sesso = Text(ds, TagPatientSex);
    h.DataStudio = Formatted(ds, TagStudyDate, kDate);
    h.AccessionNumber = Text(ds, TagAccessionNumber);
    h.Descrizione = Text(ds, TagStudyDescription);
    h.DataReferto = JoinPair(Formatted(ds, TagContentDate, kDate), Formatted(ds, TagContentTime, kTime));
    h.Stato = JoinPair(Text(ds, TagCompletionFlag), Text(ds, TagVerificationFlag));
    h.SerieNumber = Text(ds, TagSeriesNumber);
    h.Anamnesi = Text(ds, TagAdditionalPatientHistory);
    return h;
}

} // namespace korva

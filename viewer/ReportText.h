#pragma once
// The text of a DICOM structured report, headless: the header fields the
// report window shows and its content tree as indented lines. The report
// window (viewer/ui) only puts them on the screen.
#include <cstdint>
#include <string>
#include <vector>

namespace korva {

class TDataset;

// One line of the rendered content tree. A heading (a container's concept
// name) is shown bold italic; a text value may hold line breaks of its own.
struct TReportLine {
    std::string Text;
    bool Heading = false;
    bool operator==(const TReportLine&) const = default;
};

// Content items nested deeper than this are not rendered: a report is a tree
// a few levels deep, and a hostile one must not exhaust the stack or fill
// memory with indentation. The cut subtree is replaced by one line.
inline constexpr int32_t MaxReportDepth = 64;
inline constexpr char kReportTooDeep[] = "[content nested too deeply: not shown]";

// The content tree from the root data set (depth 0): one line per item that
// has something to show, in document order. Missing attributes give empty
// texts and missing sequences no line; nothing here raises for a content
// item's shape (a value that fails to load from its stream still raises).
std::vector<TReportLine> RenderReportContent(TDataset& root);

// The report's header, ready to show ("dd/mm/yyyy" dates, "hh:nn:ss" times;
// a missing or zero date or time shows nothing).
struct TReportHeader {
    std::string IdPaziente, Nominativo, Nascita, Sesso, DataStudio, AccessionNumber, Descrizione,
        Stato, DataReferto, SerieNumber, Anamnesi;
    bool operator==(const TReportHeader&) const = default;
};
TReportHeader ReportHeader(TDataset& ds);

} // namespace korva

// The structured-report text: golden lines of a report written by DCMTK's
// xml2dsr from tests/data/report.xml, a cross-check of the tree against
// dsrdump on that report and on every SR of the real-world corpus, the value
// types' edge cases on small data sets, and bounded nesting.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/Dataset.h"
#include "dicom/Element.h"
#include "dicom/FileDicom.h"
#include "platform/error.h"
#include "platform/stream.h"
#include "testsupport/korva_test.h"
#include "viewer/ReportText.h"

namespace korva {
void PrintTo(const TReportLine& l, std::ostream* os) { *os << (l.Heading ? "*" : "") << '"' << l.Text << '"'; }
} // namespace korva

using namespace korva;
namespace fs = std::filesystem;
using korva::test::ScopedTempDir;

namespace {

const fs::path kReportXml = fs::path(KORVA_SOURCE_DIR) / "viewer/tests/data/report.xml";

bool HaveTool(const char* tool) { return korva::test::RunExitCode({tool, "--version"}) == 0; }

// The report that xml2dsr writes from the XML fixture.
fs::path MakeReport(const ScopedTempDir& dir) {
    const fs::path out = dir.path() / "report.dcm";
    EXPECT_EQ(korva::test::RunExitCode({"xml2dsr", kReportXml.string(), out.string()}), 0);
    return out;
}

std::unique_ptr<TFileDicom> LoadFile(const fs::path& path) {
    auto fd = std::make_unique<TFileDicom>();
    fd->Load(path, SYNTAX_UNDEF, LOAD_ALL);
    return fd;
}

std::string Indent(int depth) { return depth == 0 ? "" : std::string(4 * (depth - 1), ' ') + "  - "; }

// What dsrdump says every content item with a concept name must look like:
// (line start, full line or empty when only the start is known), in order.
struct Expected {
    std::string start, whole;
};

std::vector<Expected> FromDsrdump(const fs::path& file, bool& parsed) {
    ScopedTempDir dir("korva_dsrdump");
    const fs::path out = dir.path() / "dump.txt";
    parsed = korva::test::RunExitCode({"dsrdump", file.string()}, out) == 0;
    std::vector<Expected> items;
    if (!parsed) return items;
    std::ifstream in(out);
    static const std::regex item(R"re(^( *)<(?:[a-z ]+ )?([A-Z]+):\(([^,]*),([^,]*),"([^"]*)"\)(.*)>.*$)re");
    static const std::regex code(R"re(^=\([^,]*,[^,]*,"([^"]*)"\)$)re");
    static const std::regex num(R"re(^="([^"]*)" \([^,]*,[^,]*,"([^"]*)"\)$)re");
    static const std::regex uid(R"re(^="([0-9.]*)"$)re");
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        if (!body) {
            body = line.rfind("<", 0) == 0;  // the tree starts at the root item
            if (!body) continue;
        }
        std::smatch m;
        if (!std::regex_match(line, m, item)) continue;
        if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            continue;  // dsrdump prints the file's own bytes, the text here is UTF-8
        const int depth = static_cast<int>(m[1].length()) / 2;
        const std::string type = m[2], meaning = m[5], rest = m[6];
        if (type == "IMAGE" || type == "COMPOSITE" || type == "SCOORD" || type == "TCOORD" || type == "WAVEFORM")
            continue;
        Expected e;
        if (type == "CONTAINER") {
            e.whole = Indent(depth) + meaning;
        } else {
            e.start = Indent(depth) + meaning + ": ";
            std::smatch v;
            if (type == "CODE" && std::regex_match(rest, v, code)) e.whole = e.start + v[1].str();
            if (type == "NUM" && std::regex_match(rest, v, num)) e.whole = e.start + v[1].str() + " " + v[2].str();
            if (type == "UIDREF" && std::regex_match(rest, v, uid)) e.whole = e.start + v[1].str();
        }
        items.push_back(e);
    }
    return items;
}

// Every item dsrdump lists shows up, in its order, at its depth.
void ExpectMatchesDsrdump(const std::vector<TReportLine>& lines, const std::vector<Expected>& items,
                          const std::string& what) {
    size_t at = 0;
    for (const Expected& e : items) {
        const size_t from = at;
        while (at < lines.size() && !(e.whole.empty() ? lines[at].Text.rfind(e.start, 0) == 0
                                                      : lines[at].Text == e.whole))
            ++at;
        ASSERT_LT(at, lines.size()) << what << ": no line for '" << e.start << e.whole << "' after line " << from;
        ++at;
    }
}

// A content item of the given value type and concept name (none when empty).
TDataset& AddItem(TDataset& parent, const std::string& type, const std::string& name) {
    TElement* seq = parent.findElement(0x0040A730);
    if (!seq) seq = parent.UpdateElement(0x0040A730, VR_SQ);
    seq->SetCount(seq->Count() + 1);
    TDataset& item = *seq->GetDatasetIdx(seq->Count() - 1);
    item.UpdateValueAsString(0x0040A040, type, VR_CS);
    if (!name.empty()) {
        TElement* cn = item.UpdateElement(0x0040A043, VR_SQ);
        cn->SetCount(1);
        cn->GetDatasetIdx(0)->UpdateValueAsString(0x00080104, name, VR_LO);
    }
    return item;
}

TDataset& AddSeqItem(TDataset& ds, uint32_t tag) {
    TElement* seq = ds.UpdateElement(tag, VR_SQ);
    seq->SetCount(seq->Count() + 1);
    return *seq->GetDatasetIdx(seq->Count() - 1);
}

} // namespace

TEST(ReportText, GoldenLinesOfAnXml2dsrReport) {
    if (!HaveTool("xml2dsr") || !HaveTool("dsrdump")) GTEST_SKIP() << "DCMTK tools missing";
    ScopedTempDir dir("korva_report");
    const fs::path file = MakeReport(dir);
    auto fd = LoadFile(file);
    const std::vector<TReportLine> lines = RenderReportContent(fd->Dataset());
    const std::vector<TReportLine> golden = {
        {"Referto", true},
        {"  - Findings: First line\nSecond line", false},
        {"  - Diameter: 12.5 mm", false},
        {"  - Observer: Bianchi^Mario", false},
        {"  - Exam date: 06/05/2021", false},
        {"  - Exam time: 10:20:30", false},
        {"  - Signed: 07/05/2021 18:47:46", false},  // a date-time shows its date too
        {"  - Study UID: 1.2.3.100", false},
        {"  - Conclusions", true},
        {"      - Diagnosis: Normal liver", false},
        // the container without a concept name has no line; its child keeps its depth (3)
        {"          - Note: nested", false},
    };
    EXPECT_EQ(lines, golden);

    bool parsed = false;
    const auto items = FromDsrdump(file, parsed);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(items.size(), 11u);
    ExpectMatchesDsrdump(lines, items, "xml2dsr report");

    const TReportHeader h = ReportHeader(fd->Dataset());
    TReportHeader want;
    want.IdPaziente = "PID-7";
    want.Nominativo = "Rossi Anna Maria";
    want.Nascita = "04/03/1970";
    want.Sesso = "F";
    want.DataStudio = "06/05/2021";
    want.AccessionNumber = "ACC42";
    want.Descrizione = "Ecografia addome";
    want.Stato = "PARTIAL, UNVERIFIED";
    want.DataReferto = "07/05/2021, 08:09:10";
    want.SerieNumber = "7";
    EXPECT_EQ(h, want);
}

// The comprehensive report of the corpus: its text with line breaks of four
// kinds, a verifying observer in Latin-1 and items this window does not show.
TEST(ReportText, GoldenLinesOfACorpusReport) {
    const fs::path file = korva::test::SharedDataDir() / "test_files/test-SR.dcm";
    if (!fs::is_regular_file(file)) GTEST_SKIP() << "no " << file;
    auto fd = LoadFile(file);
    const std::vector<TReportLine> lines = RenderReportContent(fd->Dataset());
    const std::vector<TReportLine> head = {
        {"Diagnosis", true},
        {"  - Some UID: 1.2.3.4.5", false},
        {"      - Text Code: A mass of", false},
        {"          - Code: Sample Code 1", false},
        {"          - Code: Sample Code 2", false},
        {"      - Diameter: 3 Length Unit", false},
        {"          - Code: Sample Code", false},
        {"      - Text Code: was detected.", false},
    };
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<TReportLine>(lines.begin(), lines.begin() + static_cast<long>(head.size())), head);
    const std::vector<std::string> texts = [&] {
        std::vector<std::string> t;
        for (const auto& l : lines) t.push_back(l.Text);
        return t;
    }();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "  - Code: Sample Text\rA\nB\r\nC\n\r"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "      - DateTime: 06/12/2000 12:00:00"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "      - Date: 06/12/2000"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "      - Time: 12:00:00"), texts.end());
    const TReportHeader h = ReportHeader(fd->Dataset());
    EXPECT_EQ(h.Nominativo, "Test S R");
    EXPECT_EQ(h.Stato, "COMPLETE, VERIFIED");
    EXPECT_EQ(h.DataReferto, "13/02/2001, 18:47:46");
    EXPECT_EQ(h.DataStudio, "");  // no study date: nothing, not 30/12/1899
}

// Holds on any folder: every SR file renders without raising, and where
// dsrdump reads it, the tree agrees with dsrdump's.
TEST(ReportText, CorpusReportsAgreeWithDsrdump) {
    const fs::path corpus = korva::test::CorpusDir();
    if (corpus.empty() || !HaveTool("dsrdump")) GTEST_SKIP() << "no DICOM corpus or no dsrdump";
    int reports = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file() || entry.file_size() > 4 * 1024 * 1024) continue;
        std::unique_ptr<TFileDicom> fd;
        try {
            fd = LoadFile(entry.path());
        } catch (const EKorva&) {
            continue;  // not DICOM, or damaged: the reader's own tests cover it
        }
        if (fd->Dataset().GetValueAsStringsDef(0x00080060, "", 0) != "SR") continue;
        ++reports;
        const std::string name = entry.path().string();
        std::vector<TReportLine> lines;
        ASSERT_NO_THROW(lines = RenderReportContent(fd->Dataset())) << name;
        ASSERT_NO_THROW(ReportHeader(fd->Dataset())) << name;
        bool parsed = false;
        const auto items = FromDsrdump(entry.path(), parsed);
        if (parsed) ExpectMatchesDsrdump(lines, items, name);
    }
    RecordProperty("reports", reports);
}

TEST(ReportText, ValueTypeEdgeCases) {
    TDataset root;
    root.UpdateValueAsString(0x0040A040, "CONTAINER", VR_CS);  // root without a concept name: no line
    AddItem(root, "TEXT", "Empty");                               // no text value: the prefix alone
    {
        TDataset& n = AddItem(root, "NUM", "No unit");
        AddSeqItem(n, 0x0040A300).UpdateValueAsString(0x0040A30A, "12.5", VR_DS);
    }
    {
        TDataset& n = AddItem(root, "NUM", "Empty units");
        TDataset& mv = AddSeqItem(n, 0x0040A300);
        mv.UpdateValueAsString(0x0040A30A, "7", VR_DS);
        mv.UpdateElement(0x004008EA, VR_SQ);
    }
    AddItem(root, "NUM", "No value").UpdateElement(0x0040A300, VR_SQ);  // empty sequence: no line
    AddItem(root, "CODE", "No code").UpdateElement(0x0040A168, VR_SQ);  // likewise
    AddItem(root, "DATE", "Zero date").UpdateValueAsString(0x0040A121, "", VR_DA);
    AddItem(root, "DATETIME", "Bad").UpdateValueAsString(0x0040A120, "notadate", VR_DT);
    AddItem(root, "TIME", "Midnight").UpdateValueAsString(0x0040A122, "000000", VR_TM);  // a time like any other
    AddItem(root, "TIME", "Empty time").UpdateValueAsString(0x0040A122, "", VR_TM);
    AddItem(root, "TIME", "Bad time").UpdateValueAsString(0x0040A122, "99", VR_TM);
    AddItem(root, "IMAGE", "Picture");                                  // not shown
    AddItem(root, "SCOORD", "Outline");
    AddItem(root, "", "No type");
    AddItem(root, "PNAME", "");                                         // no concept name: ": " stays
    {
        // A content sequence that is not stored as one is no subtree.
        TDataset& c = AddItem(root, "CONTAINER", "Odd");
        c.UpdateValueAsString(0x0040A730, "x", VR_UN);
    }
    const std::vector<TReportLine> want = {
        {"  - Empty: ", false},  {"  - No unit: 12.5 ", false}, {"  - Empty units: 7 ", false},
        {"  - Zero date: ", false}, {"  - Bad: ", false},         {"  - Midnight: 00:00:00", false},
        {"  - Empty time: ", false}, {"  - Bad time: ", false},  {"  - : ", false},
        {"  - Odd", true},
    };
    EXPECT_EQ(RenderReportContent(root), want);

    // An empty data set: no line, every header text empty but the name's joiner.
    TDataset empty;
    EXPECT_TRUE(RenderReportContent(empty).empty());
    const TReportHeader h = ReportHeader(empty);
    EXPECT_EQ(h.Nominativo, " ");
    EXPECT_EQ(h.Stato, "");
    EXPECT_EQ(h.DataReferto, "");
    EXPECT_EQ(h.Nascita, "");
    // A time without a date, a flag without the other: no lone comma.
    TDataset half;
    half.UpdateValueAsString(0x00080033, "101500", VR_TM);
    half.UpdateValueAsString(0x0040A491, "COMPLETE", VR_CS);
    EXPECT_EQ(ReportHeader(half).DataReferto, "10:15:00");
    EXPECT_EQ(ReportHeader(half).Stato, "COMPLETE");
    // A report written at midnight.
    TDataset midnight;
    midnight.UpdateValueAsString(0x00080023, "20240131", VR_DA);
    midnight.UpdateValueAsString(0x00080033, "000000", VR_TM);
    EXPECT_EQ(ReportHeader(midnight).DataReferto, "31/01/2024, 00:00:00");
}

// A report nested far deeper than any real one renders down to the limit and
// says the rest is cut; neither the stack nor the text grows with the depth.
TEST(ReportText, NestingIsBounded) {
    TDataset root;
    root.UpdateValueAsString(0x0040A040, "CONTAINER", VR_CS);
    TDataset* at = &root;
    for (int i = 0; i < 1000; ++i) at = &AddItem(*at, "CONTAINER", "L");
    const auto lines = RenderReportContent(root);
    ASSERT_EQ(lines.size(), static_cast<size_t>(MaxReportDepth) + 1);
    EXPECT_EQ(lines.back().Text, Indent(MaxReportDepth + 1) + kReportTooDeep);
    EXPECT_EQ(lines[static_cast<size_t>(MaxReportDepth) - 1].Text, Indent(MaxReportDepth) + "L");
}

// The same from a file: 10,000 nested content sequences are refused by the
// reader with its message rather than read into a stack-deep tree.
TEST(ReportText, HostileFileNestedTenThousandDeep) {
    std::string b;
    auto u16 = [&](uint16_t v) { b.push_back(char(v & 0xFF)), b.push_back(char(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xFFFF)), u16(uint16_t(v >> 16)); };
    constexpr int depth = 10000;
    for (int i = 0; i < depth; ++i) {
        u16(0x0040), u16(0xA730), b += "SQ", u16(0), u32(UNDEFINED_LENGTH);  // content sequence
        u16(0xFFFE), u16(0xE000), u32(UNDEFINED_LENGTH);                      // one item
    }
    for (int i = 0; i < depth; ++i) {
        u16(0xFFFE), u16(0xE00D), u32(0);
        u16(0xFFFE), u16(0xE0DD), u32(0);
    }
    TMemoryStream stream(std::vector<uint8_t>(b.begin(), b.end()));
    TFileDicom fd;
    EXPECT_EQ(korva::test::ErrorMessage<EKorva>([&] { fd.Read(stream, SYNTAX_EXPLICIT_LE, LOAD_ALL); }),
              "Sequenze annidate oltre il limite ammesso");
}

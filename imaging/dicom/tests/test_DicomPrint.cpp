/*
 * Checks the print-side helpers (age text from two dates, 8-bit text by index, corner text by VR)
 * and the Print reading of the image-pixel module, then compares Print records against DCMTK's
 * dcmdump on fixtures that dump2dcm and img2dcm build in a scoped temporary directory. Each
 * fixture is loaded with large values left linked, so the overlay planes can still be read from
 * the file's own stream when they are burnt into a zeroed matrix. The DCMTK comparison is skipped
 * when any of the three tools is missing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/Dataset.h"
#include "imaging/dicom/DicomRecords.h"
#include "dicom/FileDicom.h"
#include "dicom/tests/dataset_builder.h"
#include "dicom/tests/dicom_bytes.h"
#include "imaging/dicom/DicomPrint.h"
#include "platform/numconv.h"
#include "testsupport/korva_test.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

using Dataset = test::DatasetBuilder;

} // namespace

// 14612 days is just over 40 years of 365.25 days, so "040Y". 100 and 90 days give months and 10
// days gives days. Less than a whole day, a zero or negative birth, a NaN reference or a reference
// before birth give empty text, and 1234 years stops at "999Y".
TEST(DatesToAge, Table) {
    const TDateTime birth = 30000;  // 1982-02-18
    const struct {
        TDateTime nascita, ora;
        const char* age;
    } cases[] = {
        {birth, birth + 14612, "040Y"}, {birth, birth + 100, "003M"}, {birth, birth + 90, "002M"},
        {birth, birth + 10, "010D"},    {birth, birth, ""},           {birth, birth + 0.5, ""},
        {0, birth, ""},                 {-5, birth, ""},              {birth, birth - 100, ""},  // reference before birth
        {1, 1 + 365.25 * 1234, "999Y"}, {birth, NAN, ""},             {birth, birth + 365.25 * 7, "007Y"},
    };
    for (const auto& c : cases) EXPECT_EQ(DatesToAge(c.nascita, c.ora), c.age) << c.nascita << " " << c.ora;
}

// A pointer comes back only for an index inside the values of an 8-bit text VR; a PN element or an
// index out of range gives null.
TEST(GetAsPAnsiCharIdx, EightBitValuesOnly) {
    Dataset ds;
    ds.S(0x00080018, "1.2.3", VR_UI).S(0x00100010, "Rossi^Mario", VR_PN).S(0x00080008, "ORIGINAL\\\\AXIAL", VR_CS);
    TElement* ui = ds.findElement(0x00080018);
    ASSERT_NE(GetAsPAnsiCharIdx(*ui, 0), nullptr);
    EXPECT_STREQ(GetAsPAnsiCharIdx(*ui, 0), "1.2.3");
    EXPECT_EQ(GetAsPAnsiCharIdx(*ui, 1), nullptr);
    EXPECT_EQ(GetAsPAnsiCharIdx(*ui, -1), nullptr);
    EXPECT_EQ(GetAsPAnsiCharIdx(*ds.findElement(0x00100010), 0), nullptr);  // PN is not 8-bit text
    // The C++ literal holds ORIGINAL\\AXIAL, that is three values with an empty one between, so
    // index 1 is "" and index 2 is "AXIAL".
    TElement* cs = ds.findElement(0x00080008);
    EXPECT_STREQ(GetAsPAnsiCharIdx(*cs, 1), "");
    EXPECT_STREQ(GetAsPAnsiCharIdx(*cs, 2), "AXIAL");
}

TEST(CornerValueText, ByVr) {
    Dataset ds;
    ds.S(0x00280030, "0.703125\\0.703125", VR_DS).S(0x00080020, "20240131", VR_DA).S(0x00080030, "000000", VR_TM);
    ds.S(0x00080031, "1230", VR_TM).S(0x0008002A, "20240131081500", VR_DT).S(0x00080021, "", VR_DA);
    ds.F(0x00189087, 1.25, VR_FD).F(0x00189089, 0.5, VR_FL).S(0x00100010, "Rossi^Mario", VR_PN);
    // " 40 " checks that blanks are trimmed, and "abc", put in by AsRead, is a DS text that is no
    // number.
    ds.S(0x00281050, " 40 ", VR_DS).AsRead(0x00281051, "abc", VR_DS);
    const struct {
        uint32_t tag;
        int idx, decimals;
        const char* text;
    } cases[] = {
        {0x00280030, 1, 2, "0,70"},
        {0x00280030, 0, -1, "0.703125"},
        {0x00280030, -1, -1, "0.703125\\0.703125"},
        {0x00280030, 2, -1, ""},
        {0x00080020, 0, -1, "31/01/2024"},
        {0x00080030, 0, -1, "00:00:00"},  // midnight is a time like any other
        {0x00080031, 0, -1, "12:30:00"},
        {0x0008002A, 0, -1, "31/01/2024 08:15:00"},
        {0x00080021, 0, -1, ""},
        {0x00189087, 0, 1, "1,3"},  // FD with decimals: the decimal comma, as DS
        {0x00189089, 0, 2, "0,50"},
        {0x00189089, 0, -1, "0.5"},
        // A value the element does not hold (or index 0 of a placeholder) shows nothing.
        {0x00189087, 3, 1, ""},
        {0x00189087, INT32_MAX, 2, ""},
        {0x00100010, 0, 2, "Rossi^Mario"},
        {0x00281050, 0, -1, "40"},
        {0x00281050, 0, 1, "40,0"},
        {0x00281051, 0, 1, "abc"},
    };
    // A decimals count of 0 or more rounds with a decimal comma (0.703125 to 2 places gives
    // "0,70"); -1 keeps the stored text, and index -1 gives all values still joined by the
    // backslash.
    for (const auto& c : cases)
        EXPECT_EQ(CornerValueText(ds.findElement(c.tag), c.idx, c.decimals), c.text)
            << std::hex << c.tag << " " << c.idx << " " << c.decimals;
    // A null element shows nothing rather than raising.
    EXPECT_EQ(CornerValueText(nullptr, 0, 2), "");
}

// Dates and times are written field by field; the text is the one the
// general formatter gives for the value read, at the ends of the calendar
// and of the day too.
TEST(CornerValueText, DatesAndTimesAsTheGeneralFormatterWritesThem) {
    const struct {
        TVRCode vr;
        const char* text;
        const char* pattern;  // nullptr: the value does not read
    } cases[] = {
        {VR_DA, "20240131", "dd/mm/yyyy"},   {VR_DA, "00010101", "dd/mm/yyyy"},  {VR_DA, "99991231", "dd/mm/yyyy"},
        {VR_DA, "1899.12.30", "dd/mm/yyyy"}, {VR_DA, " 18991229 ", "dd/mm/yyyy"}, {VR_DA, "20240230", nullptr},
        {VR_TM, "000000", "hh:nn:ss"},       {VR_TM, "235959.999999", "hh:nn:ss"}, {VR_TM, "07", "hh:nn:ss"},
        {VR_TM, "12:30", "hh:nn:ss"},        {VR_TM, "1230", "hh:nn:ss"},        {VR_TM, "24", nullptr},
        {VR_DT, "20240131101530", "dd/mm/yyyy hh:nn:ss"}, {VR_DT, "2024", "dd/mm/yyyy hh:nn:ss"},
        {VR_DT, "00010101000000.5+0100", "dd/mm/yyyy hh:nn:ss"}, {VR_DT, "2024013", nullptr},
    };
    // Each case gets a fresh data set, so the tag holds only that value and that VR.
    for (const auto& c : cases) {
        Dataset ds;
        ds.S(0x00080020, c.text, c.vr);
        TDateTime dt = 0;
        // The expected text comes from the element's own parsers on the trimmed text and from
        // FormatDateTime, so CornerValueText is held to the general formatter rather than to fixed
        // strings.
        const std::string text(numconv::TrimBlanks(c.text));
        const bool reads = c.vr == VR_DA   ? TElement::TryDicomDA_to_DateTime(text, dt)
                           : c.vr == VR_TM ? TElement::TryDicomTM_to_DateTime(text, dt)
                                           : TElement::TryDicomDT_to_DateTime(text, dt);
        // Checking the parse outcome first means a table row in the wrong column fails here,
        // instead of passing as two empty texts.
        ASSERT_EQ(reads, c.pattern != nullptr) << c.text;
        EXPECT_EQ(CornerValueText(ds.findElement(0x00080020), 0, -1), c.pattern ? FormatDateTime(c.pattern, dt) : "")
            << c.text;
    }
}

// The spacing lies only inside shared functional groups > pixel measures, which the viewer reads
// and Print does not.
TEST(DatasetToRecImagePixel, PrintReadsTheTopLevelOnly) {
    Dataset ds;
    ds.I(0x00280101, 12, VR_US).I(0x00280103, 0, VR_US).S(0x00281050, "40", VR_DS);
    TElement* shared = ds.UpdateElement(0x52009229, VR_SQ);
    shared->SetCount(1);
    TElement* measures = shared->GetDatasetIdx(0)->UpdateElement(0x00289110, VR_SQ);
    measures->SetCount(1);
    measures->GetDatasetIdx(0)->UpdateValueAsMultipleString(0x00280030, "0.7\\0.3", VR_DS);
    TRecImagePixel viewer, print;
    DatasetToRecImagePixel(viewer, ds);
    DatasetToRecImagePixel(print, ds, TImagePixelReading::Print);
    EXPECT_TRUE(viewer.IsPixelSize);
    EXPECT_FALSE(print.IsPixelSize);
    EXPECT_EQ(print.PixelSize, (TVector2f{1, 1}));
    // A centre without a width: the print side keeps the centre.
    EXPECT_EQ(viewer.Level, 2048);
    EXPECT_EQ(print.Level, 40);
    EXPECT_EQ(print.Window, 4096);

    // A spacing that is no scale is not taken (0, negative, not finite).
    // As a file holds them, read from its bytes: the setters refuse a number
    // beyond a double's range.
    for (std::string bad : {"0\\0.5", "-1\\2", "inf\\1", "1e999\\1"}) {
        // A DS value must have an even length, so "0\0.5" (5 bytes) gets a trailing blank.
        if (bad.size() & 1) bad += ' ';
        korva::testing::Bytes b;
        b.ex(0x00280030, "DS", bad);
        TMemoryStream ms = b.stream();
        TDataset d;
        d.Read(ms, SYNTAX_EXPLICIT_LE, 0, LOAD_ALL, 0);
        TRecImagePixel r;
        DatasetToRecImagePixel(r, d, TImagePixelReading::Print);
        EXPECT_FALSE(r.IsPixelSize) << bad;
        EXPECT_EQ(r.PixelSize, (TVector2f{1, 1})) << bad;
    }
}

// ---- Against DCMTK's tools: fixtures made by dump2dcm and img2dcm, values
// read back by dcmdump.

namespace {

// A tool counts as present when "--version" exits with 0.
bool HaveTool(const char* name) { return test::RunExitCode({name, "--version"}) == 0; }

// Value text of one attribute as dcmdump prints it ("[...]" or the bare
// numbers), empty when absent.
std::string DcmdumpValue(const fs::path& file, const char* tag, const fs::path& scratch) {
    // dcmdump's output is read back from the scratch file, and only its first line is used.
    if (test::RunExitCode({"dcmdump", "+P", tag, file.string()}, scratch) != 0) return {};
    std::ifstream in(scratch);
    std::string line;
    if (!std::getline(in, line)) return {};
    const size_t hash = line.find('#');
    // The value starts at offset 15, after "(gggg,eeee) VR " (11 + 1 + 2 + 1 characters), and ends
    // before the '#' comment.
    std::string v = line.substr(15, hash == std::string::npos ? std::string::npos : hash - 15);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    if (!v.empty() && v.front() == '[') v = v.substr(1, v.size() - 2);
    // An attribute that is present but empty counts as absent.
    if (v.rfind("(no value", 0) == 0) return {};
    return v;
}

// The text is split on backslashes and empty parts are skipped; a part that is not a number makes
// std::stod throw.
std::vector<double> Numbers(const std::string& s) {
    std::vector<double> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, '\\'))
        if (!part.empty()) out.push_back(std::stod(part));
    return out;
}

struct FixtureCase {
    const char* name;
    int bits, stored, repr;
    const char* extra;  // dump lines beside the pixel module
    bool viaImg2dcm;    // pixels from a BMP through img2dcm, the rest from a dump
};

// A 1 x 1 overlay plane with its one bit set, at origin (row, col).
std::string Overlay(uint32_t group, int row, int col) {
    // The plane is 1 x 1 with 1 bit allocated at position 0, and its one OW word 0001 sets that
    // bit. The origin is written in decimal as row\col, while the group is written in hex.
    std::ostringstream d;
    d << std::hex << "(" << group << ",0010) US 1\n(" << group << ",0011) US 1\n(" << group << ",0040) CS [G]\n("
      << group << ",0050) SS " << std::dec << row << "\\" << col << "\n" << std::hex << "(" << group
      << ",0100) US 1\n(" << group << ",0102) US 0\n(" << group << ",3000) OW 0001\n";
    return d.str();
}

std::string PixelDump(int cols, int rows, int bits, int stored, int repr) {
    std::ostringstream d;
    d << "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US " << rows << "\n(0028,0011) US " << cols
      << "\n(0028,0100) US " << bits << "\n(0028,0101) US " << stored << "\n(0028,0102) US " << stored - 1
      << "\n(0028,0103) US " << repr << "\n(7fe0,0010) " << (bits == 8 ? "OB " : "OW ");
    // 8-bit pixels take one OB byte each; 16-bit pixels take one OW word each, so 24 x 22 gives
    // 528 words.
    const int n = cols * rows * bits / 8 / (bits == 8 ? 1 : 2);
    for (int i = 0; i < n; ++i) d << (i ? "\\" : "") << (bits == 8 ? "00" : "0000");
    d << "\n";
    return d.str();
}

void WriteGreyBmp(const fs::path& p, int w, int h) {
    // BMP rows are padded to 4 bytes: a width of 22 takes 24 bytes per row.
    const int row = (w + 3) / 4 * 4;
    std::string pix(static_cast<size_t>(row * h), '\0');
    std::string pal;
    for (int i = 0; i < 256; ++i) pal += {char(i), char(i), char(i), 0};
    // The pixels start after the 14-byte file header, the 40-byte info header and 256 palette
    // entries of 4 bytes.
    const uint32_t off = 14 + 40 + 1024, size = off + static_cast<uint32_t>(pix.size());
    std::string b = "BM";
    // Fields are appended in the host's byte order, which matches BMP's little-endian fields on a
    // little-endian machine.
    const auto u32 = [&](uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    u32(size), u16(0), u16(0), u32(off), u32(40), u32(static_cast<uint32_t>(w)), u32(static_cast<uint32_t>(h));
    // 1 plane, 8 bits, no compression, the image size, 2835 pixels per metre both ways, and 256
    // palette colours used.
    u16(1), u16(8), u32(0), u32(static_cast<uint32_t>(pix.size())), u32(2835), u32(2835), u32(256), u32(0);
    std::ofstream(p, std::ios::binary) << b << pal << pix;
}

} // namespace

TEST(PrintRecordsVsDcmdump, WindowSpacingAndOverlays) {
    if (!HaveTool("dump2dcm") || !HaveTool("dcmdump") || !HaveTool("img2dcm")) GTEST_SKIP() << "DCMTK tools missing";
    const test::ScopedTempDir dir("korva_printrecords");
    const int cols = 24, rows = 22;
    // Origins (1,1) and (20,10) are row\col, so the overlays should burn at x=0,y=0 and x=9,y=19.
    const std::string ov1 = Overlay(0x6000, 1, 1), ov2 = Overlay(0x6002, 20, 10);
    const std::string spacing = "(0028,0030) DS [0.5\\0.25]\n";
    // Expected values by case. u8 gets spacing 0.5\0.25 from its template, window 255 and level
    // 127.5. u12 has an invalid spacing and a rescale of 2 and -1024, giving window 8192 and level
    // 3072. s12 gives window 4096 with level 40. u16 takes the first width, 1200, with level 300.
    const FixtureCase cases[] = {
        {"u8", 8, 8, 0, "", true},
        {"u12", 16, 12, 0, "(0028,0030) DS [0\\0.5]\n(0028,1052) DS [-1024]\n(0028,1053) DS [2]\n", false},
        {"s12", 16, 12, 1, "(0028,0030) DS [0.7\\0.3]\n(0028,1050) DS [40]\n", false},
        {"u16", 16, 16, 0, "(0028,1050) DS [300]\n(0028,1051) DS [1200\\600]\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path txt = dir.path() / (std::string(c.name) + ".txt");
        const fs::path dcm = dir.path() / (std::string(c.name) + ".dcm");
        const std::string head = "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0060) CS [OT]\n";
        // The template carries the header, the spacing and the overlays, and img2dcm adds the
        // pixels from the BMP.
        if (c.viaImg2dcm) {
            std::ofstream(txt) << head << spacing << ov1 << ov2;
            const fs::path tmpl = dir.path() / "template.dcm", bmp = dir.path() / "u8.bmp";
            ASSERT_EQ(test::RunExitCode({"dump2dcm", txt.string(), tmpl.string()}), 0);
            WriteGreyBmp(bmp, cols, rows);
            ASSERT_EQ(test::RunExitCode({"img2dcm", "-i", "BMP", "-df", tmpl.string(), bmp.string(), dcm.string()}), 0);
        } else {
            std::ofstream(txt) << head << c.extra << ov1 << ov2 << PixelDump(cols, rows, c.bits, c.stored, c.repr);
            ASSERT_EQ(test::RunExitCode({"dump2dcm", "+te", txt.string(), dcm.string()}), 0);
        }
        TFileDicom f;
        // LOAD_ALL_LINKED leaves the overlay and pixel data in the file with their positions
        // known, so they can be read from the owned stream below.
        f.Load(dcm, SYNTAX_UNDEF, LOAD_ALL_LINKED);
        TRecImagePixel rec;
        DatasetToRecImagePixel(rec, f.Dataset(), TImagePixelReading::Print);

        const fs::path out = dir.path() / "dump.out";
        const auto value = [&](const char* tag) { return DcmdumpValue(dcm, tag, out); };
        EXPECT_EQ(rec.cols, std::stoi(value("0028,0011")));
        EXPECT_EQ(rec.rows, std::stoi(value("0028,0010")));
        const int stored = std::stoi(value("0028,0101"));
        EXPECT_EQ(rec.bitsStored, stored);
        const std::string sp = value("0028,0030");
        const std::vector<double> spv = Numbers(sp);
        // The same rule as ReadPixelSpacing: exactly two numbers, both above 0.
        const bool scale = spv.size() == 2 && spv[0] > 0 && spv[1] > 0;
        EXPECT_EQ(rec.IsPixelSize, scale);
        // x is the column spacing, which is the second value; y is the row spacing, which is the
        // first.
        EXPECT_EQ(rec.PixelSize.x, scale ? float(spv[1]) : 1.0f);
        EXPECT_EQ(rec.PixelSize.y, scale ? float(spv[0]) : 1.0f);
        // Window defaults from the bits through the rescale, each attribute on its own.
        const std::string slopeText = value("0028,1053"), interText = value("0028,1052");
        const double slope = slopeText.empty() ? 1 : std::stod(slopeText);
        const double inter = interText.empty() ? 0 : std::stod(interText);
        // Up to 8 stored bits the range is 255; otherwise it is 2^stored.
        const double range = stored <= 8 ? 255 : std::ldexp(1.0, stored);
        const std::string ww = value("0028,1051"), wc = value("0028,1050");
        const int repr = std::stoi(value("0028,0103"));
        EXPECT_EQ(rec.Window, ww.empty() ? float(range * slope) : float(Numbers(ww)[0]));
        // A signed image's default level is the intercept alone.
        EXPECT_EQ(rec.Level, wc.empty() ? float(inter + (repr == 0 ? slope * range / 2 : 0)) : float(Numbers(wc)[0]));

        // Overlays burn at their origin less one, where dcmdump reads the origin.
        ASSERT_EQ(rec.overlays.size(), 2u);
        TMatrice2D m;
        // The matrix has the sample type of the fixture's pixels and is zeroed, so only burnt
        // pixels differ from 0.
        m.SetDims(c.bits == 8 ? ct::UINT8 : (rec.pixelRepresentation ? ct::INT16 : ct::UINT16), rec.cols, rec.rows);
        m.Fill(int64_t{0});
        ASSERT_NE(f.OwnedStream(), nullptr);
        DrawOverlaysOnMatrice(*f.OwnedStream(), m, false, rec);
        std::vector<std::pair<int, int>> expected;
        for (const char* tag : {"6000,0050", "6002,0050"}) {
            const std::vector<double> o = Numbers(value(tag));
            ASSERT_EQ(o.size(), 2u);
            // dcmdump gives the origin as row\col, and the burn point is (col - 1, row - 1).
            expected.emplace_back(int(o[1]) - 1, int(o[0]) - 1);
        }
        for (int y = 0; y < rec.rows; ++y)
            for (int x = 0; x < rec.cols; ++x) {
                const double v = m.GetValue(y * rec.cols + x);
                const bool set = v != 0;
                const bool want = std::find(expected.begin(), expected.end(), std::pair{x, y}) != expected.end();
                EXPECT_EQ(set, want) << x << "," << y;
                if (want) {
                    // For MONOCHROME2 the overlay value is the maximum pixel value.
                    EXPECT_EQ(v, MaxPixelValue(rec));
                }
            }
    }
}

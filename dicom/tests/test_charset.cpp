// Text under Specific Character Set: ISO 2022 code extensions read as DCMTK
// reads them, and the bytes of a value survive a load and save whenever the
// value itself was not changed.
#include <gtest/gtest.h>

#include "dicom/tests/charset_examples.h"
#include "dicom/tests/dcmtk_oracle.h"
#include "platform/error.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCharSet = 0x00080005;
constexpr uint32_t kPatientName = 0x00100010;
constexpr uint32_t kStudyDescription = 0x00081030;  // LO
constexpr uint32_t kComments = 0x00104000;          // LT

// Explicit VR little endian data set, element by element.
struct Bytes {
    std::string b;
    Bytes& el(uint32_t tag, const char* vr, std::string_view v) {
        const auto put16 = [&](uint32_t x) {
            b += char(x & 0xFF);
            b += char((x >> 8) & 0xFF);
        };
        put16(tag >> 16);
        put16(tag & 0xFFFF);
        b += vr;
        put16(uint32_t(v.size()));
        b += v;
        return *this;
    }
    TMemoryStream stream() const { return TMemoryStream(std::vector<uint8_t>(b.begin(), b.end())); }
};

// Values padded to even length, as a writer pads them.
std::string Even(std::string v) {
    if (v.size() & 1) v += ' ';
    return v;
}

Bytes DataSet(std::string_view charset, std::string_view name, std::string_view description = {}) {
    Bytes b;
    b.el(kCharSet, "CS", Even(std::string(charset)));
    if (!description.empty()) b.el(kStudyDescription, "LO", Even(std::string(description)));
    b.el(kPatientName, "PN", Even(std::string(name)));
    return b;
}

std::string Saved(TDataset& ds) {
    TMemoryStream out;
    ds.Write(out, SYNTAX_EXPLICIT_LE, false, false, false, 0, 0);
    return std::string(out.Bytes().begin(), out.Bytes().end());
}

// The value of a tag as DCMTK reads it, converted to UTF-8.
std::string DcmtkUtf8(const fs::path& file, const DcmTagKey& key) {
    DcmFileFormat ff;
    if (ff.getDataset()->loadFile(file.c_str(), EXS_LittleEndianExplicit).bad()) return "<unreadable>";
    if (ff.getDataset()->convertToUTF8().bad()) return "<not converted>";
    OFString v;
    ff.getDataset()->findAndGetOFStringArray(key, v);
    return v.c_str();
}

// A person name as the element joins it: DCMTK keeps a trailing "=" that the
// element's groups drop.
std::string WithoutTrailingGroups(std::string pn) {
    while (!pn.empty() && pn.back() == '=') pn.pop_back();
    return pn;
}

const std::string ESC = "\x1B";

using Case = korva::testing::CharsetExample;
const std::vector<Case>& Cases() { return korva::testing::CharsetExamples(); }

TEST(CharacterSet, CodeExtensionsReadAsDcmtkReadsThem) {
    korva::test::ScopedTempDir dir("charset");
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const Bytes b = DataSet(c.charset, c.name);
        for (int32_t limit : {-2, 0}) {
            TMemoryStream ms = b.stream();
            TDataset ds;
            ds.Read(ms, SYNTAX_EXPLICIT_LE, 0, limit, 0);
            EXPECT_EQ(WithoutTrailingGroups(ds.findElement(kPatientName)->AsMultipleString()), c.expected);
        }
        if (!c.dcmtk) continue;
        const fs::path file = dir.path() / "case.dcm";
        std::ofstream(file, std::ios::binary) << b.b;
        EXPECT_EQ(WithoutTrailingGroups(DcmtkUtf8(file, DCM_PatientName)), c.expected);
    }
}

TEST(CharacterSet, UnchangedTextSavesByteForByte) {
    std::vector<Bytes> inputs;
    for (const Case& c : Cases()) inputs.push_back(DataSet(c.charset, c.name));
    // Bytes the declared character set does not define.
    inputs.push_back(DataSet("ISO_IR 192", "Invalid^\xC3\x28\xFF"));
    inputs.push_back(DataSet("ISO_IR 138", "\xA1\xE0\xE1"));            // 0xA1 is not Hebrew
    inputs.push_back(DataSet("ISO_IR 13", "\x85\x40^\xFF"));            // no such double-byte code
    inputs.push_back(DataSet("\\ISO 2022 IR 87", ESC + "$B\x7F\x7F")); // outside JIS X 0208
    inputs.push_back(DataSet("\\ISO 2022 IR 87", ESC + "$Z?"));         // unknown set
    // ESC in text under a set without extensions: kept, not trimmed away.
    inputs.push_back(DataSet("ISO_IR 100", "Yamada=" + ESC + "$B;3ED" + ESC + "(B"));
    // Multi-valued LO and LT with designations reset at the delimiters.
    inputs.push_back(DataSet("\\ISO 2022 IR 149", ESC + "$)C\xC8\xAB", ESC + "$)C\xB1\xE6\\" + ESC + "$)C\xB5\xBF"));
    {
        Bytes lt = DataSet("\\ISO 2022 IR 87", "X");
        lt.el(kComments, "LT", Even(ESC + "$B;3ED" + ESC + "(B\r\n" + ESC + "$BB@O:" + ESC + "(B"));
        inputs.push_back(lt);
    }
    for (const Bytes& b : inputs) {
        for (int32_t limit : {-2, 0}) {
            TMemoryStream ms = b.stream();
            TDataset ds;
            ds.Read(ms, SYNTAX_EXPLICIT_LE, 0, limit, 0);
            EXPECT_EQ(Saved(ds), b.b) << limit;
            // A copy saves the same bytes.
            TDataset copy;
            copy.CopyFrom(ds);
            EXPECT_EQ(Saved(copy), b.b);
        }
    }
}

TEST(CharacterSet, NewTextIsWrittenWithTheDeclaredSets) {
    // A name set in a data set with code extensions is written with escape
    // sequences to the sets its Specific Character Set declares: the bytes
    // of the standard's examples, which DCMTK reads back.
    struct Row {
        std::string charset;
        const char* text;
        std::string bytes;
        bool dcmtk;
    };
    const auto& c = Cases();
    const Row rows[] = {
        {c[0].charset, c[0].expected, c[0].name, false},
        {c[1].charset, c[1].expected, c[1].name, false},
        {c[2].charset, c[2].expected, c[2].name, true},
        {c[3].charset, c[3].expected, c[3].name.substr(0, c[3].name.size() - 1), true},
        // The first value's G1 set is given back before the end of the value.
        {c[6].charset, c[6].expected, c[6].name + ESC + "-A", true},
        // One term: its own set, no escape sequence needed.
        {"ISO 2022 IR 149", "홍^길동", "\xC8\xAB^\xB1\xE6\xB5\xBF", false},
        // A character no declared set holds.
        {"\\ISO 2022 IR 149", "Hong=홍^ก", "Hong=" + ESC + "$)C\xC8\xAB^?", false},
    };
    korva::test::ScopedTempDir dir("charset");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.charset + " " + r.text);
        TMemoryStream ms = DataSet(r.charset, "Doe^John").stream();
        TDataset ds;
        ds.Read(ms, SYNTAX_EXPLICIT_LE, 0, -2, 0);
        ds.findElement(kPatientName)->SetAsMultipleString(r.text);
        const std::string saved = Saved(ds);
        EXPECT_EQ(saved, DataSet(r.charset, r.bytes).b);
        if (!r.dcmtk) continue;
        const fs::path file = dir.path() / "new.dcm";
        std::ofstream(file, std::ios::binary) << saved;
        EXPECT_EQ(DcmtkUtf8(file, DCM_PatientName), r.text);
    }
}

// "¥" is 0x5C in JIS X 0201, the byte of the value delimiter: it is written in
// another declared set, or as "?", never as a delimiter; with or without code
// extensions. DCMTK reads the person name as one name.
TEST(CharacterSet, YenSignUnderJisRomanIsNoDelimiter) {
    struct Row {
        const char* charset;
        const char* text;
        const char* back;
    };
    korva::test::ScopedTempDir dir("yen");
    for (const Row& r : {Row{"ISO 2022 IR 13", "A¥B\\ﾔ¥", "A?B\\ﾔ?"},
                         Row{"ISO 2022 IR 13\\ISO 2022 IR 100", "A¥B\\ﾔ¥", "A¥B\\ﾔ¥"},
                         Row{"ISO_IR 13", "A¥B\\ﾔ¥", "A?B\\ﾔ?"}}) {
        SCOPED_TRACE(r.charset);
        TMemoryStream ms = DataSet(r.charset, "Doe^John", "x").stream();
        TDataset ds;
        ds.Read(ms, SYNTAX_EXPLICIT_LE, 0, -2, 0);
        ds.findElement(kStudyDescription)->SetAsMultipleString(r.text);
        ds.findElement(kPatientName)->SetAsMultipleString("ﾔﾏﾀﾞ¥^ﾀﾛｳ");
        const std::string saved = Saved(ds);
        TMemoryStream again(std::vector<uint8_t>(saved.begin(), saved.end()));
        TDataset back;
        back.Read(again, SYNTAX_EXPLICIT_LE, 0, -2, 0);
        EXPECT_EQ(back.findElement(kStudyDescription)->Count(), 2);
        EXPECT_EQ(back.findElement(kStudyDescription)->AsMultipleString(), r.back);
        const fs::path file = dir.path() / "yen.dcm";
        std::ofstream(file, std::ios::binary) << saved;
        DcmFileFormat ff;
        ASSERT_TRUE(ff.getDataset()->loadFile(file.c_str(), EXS_LittleEndianExplicit).good());
        DcmElement* pn = nullptr;
        ASSERT_TRUE(ff.getDataset()->findAndGetElement(DCM_PatientName, pn).good());
        EXPECT_EQ(pn->getVM(), 1u);
    }
}

TEST(CharacterSet, ChangedValuesLeaveTheKeptBytes) {
    const Case& korean = Cases()[2];
    TMemoryStream ms = DataSet(korean.charset, korean.name).stream();
    TDataset ds;
    ds.Read(ms, SYNTAX_EXPLICIT_LE, 0, -2, 0);
    TElement* pn = ds.findElement(kPatientName);
    pn->SetAsMultipleString("Hong^Gildong=홍^길동");
    EXPECT_EQ(Saved(ds), DataSet(korean.charset, "Hong^Gildong=" + ESC + "$)C\xC8\xAB^" + ESC + "$)C\xB1\xE6\xB5\xBF").b);
    // The text as read, set again: its bytes are what they were.
    pn->SetAsMultipleString(korean.expected);
    EXPECT_EQ(Saved(ds), DataSet(korean.charset, korean.name).b);
    // Another character set re-encodes a value that did not change.
    TMemoryStream latin = DataSet("ISO 2022 IR 100", "Buc^J\xE9r\xF4me").stream();
    TDataset g;
    g.Read(latin, SYNTAX_EXPLICIT_LE, 0, -2, 0);
    g.findElement(kCharSet)->SetAsMultipleString("ISO_IR 192");
    EXPECT_EQ(Saved(g), DataSet("ISO_IR 192", "Buc^Jérôme").b);
}

TEST(CharacterSet, TrimmingKeepsEscape) {
    TElement el;
    el.SetVR(VR_PN);
    el.SetAsMultipleString(" Yamada =\x1B$B;3ED\x1B(B\t");
    EXPECT_EQ(el.AsMultipleString(), "Yamada=\x1B$B;3ED\x1B(B");
}

TEST(CharacterSet, TermsSelectTheDesignations) {
    struct Row {
        std::vector<std::string> terms;
        uint8_t row;
        const char* g0;  // nullptr: no code extensions
        const char* g1;
        std::vector<std::string_view> extra;
    };
    const Row rows[] = {
        {{}, 0, nullptr, nullptr, {}},
        {{"ISO_IR 100"}, 1, nullptr, nullptr, {}},
        {{"", "ISO 2022 IR 87"}, 12, "(B", "", {"$B"}},
        {{"", "ISO 2022 IR 87", "ISO 2022 IR 159"}, 12, "(B", "", {"$B", "$(D"}},
        {{"ISO_IR 100", "ISO 2022 IR 126"}, 13, "(B", "-A", {"-F"}},
        {{"ISO 2022 IR 13", "ISO 2022 IR 87"}, 22, "(J", ")I", {"$B"}},
        {{"", "ISO 2022 IR 149"}, 12, "(B", "", {"$)C"}},
        {{"ISO 2022 IR 149"}, 26, "(B", "$)C", {}},
        {{"ISO 2022 IR 58"}, 29, "(B", "$)A", {}},
        {{"ISO 2022 IR 87"}, 24, "$B", "", {}},
        {{"ISO 2022 IR 6", "unknown", ""}, 12, "(B", "", {}},
        {{"ISO_IR 192", "GB18030"}, 27, nullptr, nullptr, {}},
    };
    for (const Row& r : rows) {
        const uint8_t code = CharSetIndexFromTerms(r.terms);
        SCOPED_TRACE(int(code));
        EXPECT_EQ(CharSetRow(code), r.row);
        EXPECT_EQ(CharSetIndexFromTerms(r.terms), code);  // the same list, the same code
        std::string_view g0, g1;
        ASSERT_EQ(CharSetIso2022Initial(code, g0, g1), r.g0 != nullptr);
        if (r.g0) {
            EXPECT_EQ(g0, r.g0);
            EXPECT_EQ(g1, r.g1);
        }
        EXPECT_EQ(CharSetIso2022Extra(code), r.extra);
    }
}

} // namespace

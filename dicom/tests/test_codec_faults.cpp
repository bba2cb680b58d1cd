// Damaged and hostile input, and the write-back of what was read: each fault
// on the smallest hand-made stream that shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>

#include "dicom/FileDicom.h"
#include "dicom/tests/dicom_bytes.h"
#include "platform/Logs.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;
using korva::testing::Bytes;
using korva::testing::Part10;
namespace fs = std::filesystem;

namespace {

constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
constexpr const char* kExplicitBE = "1.2.840.10008.1.2.2";

std::string Message(const std::function<void()>& f) { return test::ErrorMessage(f, ""); }

std::shared_ptr<TMemoryStream> Stream(std::string_view bytes) {
    return std::make_shared<TMemoryStream>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string Str(const TMemoryStream& ms) { return std::string(ms.Bytes().begin(), ms.Bytes().end()); }

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string Tags(TDataset& ds) {
    std::string s;
    for (int i = 0; i < ds.Count(); ++i) {
        char b[12];
        std::snprintf(b, sizeof b, "%08X ", ds.GetElementAt(i)->Tag());
        s += b;
    }
    return s;
}

// The value bytes of the element `tag` in an explicit VR little endian stream
// with 2-byte lengths, found by scanning for its tag.
std::string ShortValueAt(const std::string& bytes, uint32_t tag) {
    Bytes t;
    t.tag(tag);
    const size_t at = bytes.find(t.b);
    if (at == std::string::npos) return "(absent)";
    const size_t len = uint8_t(bytes[at + 6]) | uint8_t(bytes[at + 7]) << 8;
    return bytes.substr(at + 8, len);
}

} // namespace

// A failed save leaves the old file as it was, and no temporary file behind;
// a file loaded lazily can be saved over itself.
TEST(CodecFaults, FailedSaveLeavesTheOldFile) {
    test::ScopedTempDir dir("korva_save");
    Bytes ds;
    ds.ex(0x00100010, "PN", "Doe^Jane").ex(0x7FE00010, "OB", std::string(600, '\x7F'));
    const std::string original = Part10(kExplicitLE, ds.b);
    const fs::path target = dir.Write("image.dcm", original);

    TFileDicom f;
    f.Load(target, SYNTAX_UNDEF, LOAD_LAZY);
    f.MetaFile().UpdateValueAsString(0x00020010, "1.2.840.10008.1.2.1.99", VR_UI);  // deflated: refused on writing
    EXPECT_EQ(Message([&] { f.Save(target, 0, false, false, 0); }), "Sintassi deflate non supportata in scrittura");
    EXPECT_EQ(ReadAll(target), original);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Over the file its lazy values still come from: the pixel data is read whole.
    f.MetaFile().UpdateValueAsString(0x00020010, kExplicitLE, VR_UI);
    f.Save(target, 0, false, false, 0);
    TFileDicom back;
    back.Load(target, SYNTAX_UNDEF, LOAD_ALL);
    EXPECT_EQ(std::get<TVR_AnsiString>(back.Dataset().findElement(0x7FE00010)->Values())[0], std::string(600, '\x7F'));
    EXPECT_EQ(back.Dataset().GetValueAsStringsDef(0x00100010, "", 0), "Doe^Jane");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

namespace {
// The saved file names the syntax and holds the one fragment it was given;
// it is removed after.
void ExpectOneJpegFragmentSaved(const fs::path& target, const char* syntax) {
    TFileDicom back;
    back.Load(target, SYNTAX_UNDEF, LOAD_ALL);
    EXPECT_EQ(back.MetaFile().GetValueAsStringsDef(0x00020010, "", 0), syntax);
    EXPECT_EQ(std::get<TVR_AnsiString>(back.Dataset().findElement(0x7FE00010)->Values()),
              (TVR_AnsiString{"", "\xFF\xD8\xFF\xD9"}));
    fs::remove(target);
}
} // namespace

// Fragments are held only by an encapsulated syntax. Saved explicit VR little
// endian, a data set read in one keeps its name (and so stays what it is);
// one whose meta information names an uncompressed syntax, or none, is
// refused in every syntax, leaving no file and an earlier one as it was.
TEST(CodecFaults, FragmentsAreSavedOnlyUnderAnEncapsulatedSyntax) {
    test::ScopedTempDir dir("korva_fragments");
    constexpr const char* kJpegLossless = "1.2.840.10008.1.2.4.70";
    Bytes ds;
    ds.ex(0x00100010, "PN", "Doe^Jane").tag(0x7FE00010).raw("OB").u16(0).u32(UNDEFINED_LENGTH);
    ds.item(0).item(4).raw("\xFF\xD8\xFF\xD9").delim(0xFFFEE0DDu);
    const fs::path earlier = dir.Write("earlier.dcm", "earlier");
    for (const char* syntax : {kJpegLossless, kExplicitLE, ""}) {
        for (int32_t limit : {LOAD_LAZY, LOAD_ALL}) {
            SCOPED_TRACE(std::string(syntax) + " " + std::to_string(limit));
            TFileDicom f;
            f.Read(Stream(Part10(kJpegLossless, ds.b)), SYNTAX_UNDEF, limit);
            if (*syntax) f.MetaFile().UpdateValueAsString(0x00020010, syntax, VR_UI);
            else f.MetaFile().findElement(0x00020010)->SetCount(0);
            for (uint8_t code : {SYNTAX_IMPLICIT_LE, SYNTAX_EXPLICIT_LE, SYNTAX_EXPLICIT_BE}) {
                const bool kept = syntax == kJpegLossless && code == SYNTAX_EXPLICIT_LE;
                const fs::path target = dir.path() / "saved.dcm";
                for (const fs::path& p : {target, earlier}) {
                    if (kept) continue;
                    EXPECT_EQ(Message([&] { f.Save(p, code, false, false, 0); }),
                              "Non ammesso il multifragment se la sintassi non è compressa ovvero little endian explicit");
                }
                EXPECT_FALSE(fs::exists(target));
                EXPECT_EQ(ReadAll(earlier), "earlier");
                if (!kept) continue;
                f.Save(target, code, false, false, 0);
                ExpectOneJpegFragmentSaved(target, kJpegLossless);
            }
        }
    }
}

// Native pixels given to a compressed file that keeps its encapsulated icon
// fit no syntax: every save is refused naming where the fragments are, before
// a byte is written.
// With the icon's fragments and the pixels' own, the file saves as it is.
TEST(CodecFaults, NativePixelsBesideAnEncapsulatedIconAreRefused) {
    test::ScopedTempDir dir("korva_native_icon");
    constexpr const char* kJpegLossless = "1.2.840.10008.1.2.4.70";
    Bytes icon;
    icon.sq(0x00880200, UNDEFINED_LENGTH).item(UNDEFINED_LENGTH);
    icon.tag(0x7FE00010).raw("OB").u16(0).u32(UNDEFINED_LENGTH);
    icon.item(0).item(4).raw("\xFF\xD8\xFF\xD9").delim(0xFFFEE0DDu);
    icon.delim(0xFFFEE00Du).delim(0xFFFEE0DDu);
    Bytes native = icon, encapsulated = icon;
    native.ex(0x7FE00010, "OB", std::string(16, '\x40'));
    encapsulated.tag(0x7FE00010).raw("OB").u16(0).u32(UNDEFINED_LENGTH);
    encapsulated.item(0).item(4).raw("\xFF\xD8\xFF\xD9").delim(0xFFFEE0DDu);
    const fs::path target = dir.path() / "saved.dcm";
    for (int32_t limit : {LOAD_LAZY, LOAD_ALL}) {
        SCOPED_TRACE(limit);
        TFileDicom f;
        f.Read(Stream(Part10(kJpegLossless, native.b)), SYNTAX_UNDEF, limit);
        for (uint8_t code : {SYNTAX_UNDEF, SYNTAX_IMPLICIT_LE, SYNTAX_EXPLICIT_LE, SYNTAX_EXPLICIT_BE}) {
            EXPECT_EQ(Message([&] { f.Save(target, code, false, false, 0); }),
                      "Salvataggio non possibile: i Pixel Data (7FE0,0010) sono nativi ma l'elemento (7FE0,0010) "
                      "nell'item 1 della sequenza (0088,0200) contiene frammenti compressi")
                << int(code);
            EXPECT_FALSE(fs::exists(target));
        }
        TFileDicom whole;
        whole.Read(Stream(Part10(kJpegLossless, encapsulated.b)), SYNTAX_UNDEF, limit);
        whole.Save(target, SYNTAX_UNDEF, false, false, 0);
        ExpectOneJpegFragmentSaved(target, kJpegLossless);
    }
}

// A file whose meta information names explicit VR over a data set written
// implicit VR is whole: it is refused for what it is, not as cut short.
TEST(CodecFaults, ImplicitDataSetUnderAnExplicitSyntaxIsNamed) {
    Bytes implicit;
    implicit.im(0x00080060, "CT").im(0x00100010, "Doe^Jane").im(0x7FE00010, std::string(64, '\x7F'));
    for (const char* syntax : {kExplicitLE, kExplicitBE, "1.2.840.10008.1.2.4.70"}) {
        TFileDicom f;
        EXPECT_EQ(Message([&] { f.Read(Stream(Part10(syntax, implicit.b)), SYNTAX_UNDEF, LOAD_LAZY); }),
                  std::string("Il dataset non corrisponde alla sintassi di trasferimento ") + syntax +
                      ": il primo elemento non ha le lettere di un VR");
    }
    // Under its own syntax it reads.
    TFileDicom f;
    f.Read(Stream(Part10(kImplicitLE, implicit.b)), SYNTAX_UNDEF, LOAD_LAZY);
    EXPECT_EQ(Tags(f.Dataset()), "00080060 00100010 7FE00010 ");
}

// Bytes after the last element that cannot be an element end the data set
// with a warning; the file is read. A value cut short is still an error.
TEST(CodecFaults, TrailingBytesThatCannotBeAnElement) {
    test::ScopedTempDir dir("korva_trailing");
    TLog log((dir.path() / "read.log").string(), TLog::LevelDebug, "T", "");
    SetDicomReadLog(&log);
    struct Case {
        const char* name;
        const char* syntax;
        std::string tail;
        const char* warning;
    };
    const std::vector<Case> cases{
        {"2 zero bytes", kExplicitLE, std::string(2, '\0'), "riempimento a zero"},
        {"8 zero bytes", kExplicitLE, std::string(8, '\0'), "riempimento a zero"},
        {"13 zero bytes", kExplicitLE, std::string(13, '\0'), "riempimento a zero"},
        {"5000 zero bytes", kExplicitLE, std::string(5000, '\0'), "riempimento a zero"},
        {"zeros, implicit VR", kImplicitLE, std::string(12, '\0'), "riempimento a zero"},
        {"tag only", kExplicitLE, std::string("\x10\x00\x20\x00", 4), "intestazione di elemento incompleta"},
        {"tag and VR", kExplicitLE, std::string("\x10\x00\x20\x00LO", 6), "intestazione di elemento incompleta"},
        {"OB header without its length", kExplicitLE, std::string("\xE0\x7F\x10\x00OB\0\0\x04\x00", 10),
         "intestazione di elemento incompleta"},
        {"big endian tag and VR", kExplicitBE, std::string("\x00\x10\x00\x20LO\x00", 7),
         "intestazione di elemento incompleta"},
        {"big endian OB header without its length", kExplicitBE, std::string("\x7F\xE0\x00\x10OB\0\0\x00\x00", 10),
         "intestazione di elemento incompleta"},
        {"implicit tag and half a length", kImplicitLE, std::string("\x10\x00\x20\x00\x04\x00", 6),
         "intestazione di elemento incompleta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes ds;
        ds.big = std::string(c.syntax) == kExplicitBE;
        if (std::string(c.syntax) == kImplicitLE)
            ds.im(0x00080060, "CT").im(0x00100010, "A^B ");
        else
            ds.ex(0x00080060, "CS", "CT").ex(0x00100010, "PN", "A^B ");
        for (int32_t limit : {LOAD_ALL, LOAD_LAZY}) {
            TFileDicom f;
            f.Read(Stream(Part10(c.syntax, ds.b + c.tail)), SYNTAX_UNDEF, limit);
            EXPECT_EQ(Tags(f.Dataset()), "00080060 00100010 ");
            EXPECT_EQ(f.Dataset().GetValueAsStringsDef(0x00100010, "", 0), "A^B");
            ASSERT_EQ(f.ReadWarnings().size(), 1u);
            EXPECT_NE(f.ReadWarnings()[0].find(c.warning), std::string::npos) << f.ReadWarnings()[0];
        }
    }
    SetDicomReadLog(nullptr);
    EXPECT_NE(ReadAll(dir.path() / "read.log").find("riempimento a zero"), std::string::npos);

    // A whole header whose value runs past the end is a truncated file.
    Bytes cut;
    cut.ex(0x00080060, "CS", "CT").tag(0x00100020).raw("LO").u16(8).raw("AB");
    TFileDicom f;
    EXPECT_EQ(Message([&] { f.Read(Stream(Part10(kExplicitLE, cut.b)), SYNTAX_UNDEF, LOAD_ALL); }),
              "Fine file inatteso: non è possibile caricare il valore nell'elemento (0010,0020)");
    // Inside a sequence's item: the element cut, not the sequence.
    Bytes item;
    item.tag(0xFFFEE000).u32(UNDEFINED_LENGTH).tag(0x00081150).raw("UI").u16(20).raw("1.2");
    Bytes inSequence;
    inSequence.ex(0x00080060, "CS", "CT").tag(0x00081140).raw("SQ").u16(0).u32(UNDEFINED_LENGTH).raw(item.b);
    EXPECT_EQ(Message([&] { f.Read(Stream(Part10(kExplicitLE, inSequence.b)), SYNTAX_UNDEF, LOAD_ALL); }),
              "Fine file inatteso: non è possibile caricare il valore nell'elemento (0008,1150)");
    // A (0000,0000) element followed by more than zeros is read as an element.
    Bytes zeroTag;
    zeroTag.ex(0x00000000, "UL", std::string("\0\0\0\0", 4)).ex(0x00100010, "PN", "A^B ");
    TFileDicom z;
    z.Read(Stream(Part10(kExplicitLE, zeroTag.b)), SYNTAX_UNDEF, LOAD_ALL);
    EXPECT_EQ(Tags(z.Dataset()), "00000000 00100010 ");
    EXPECT_TRUE(z.ReadWarnings().empty());
}

// Zeros after the last element are read once: a file followed by a long
// run of them costs one pass over them, not two.
TEST(CodecFaults, TrailingZerosAreReadOnce) {
    struct TCounting : TMemoryStream {
        using TMemoryStream::TMemoryStream;
        size_t read = 0;
        size_t Read(void* buffer, size_t n) override {
            const size_t r = TMemoryStream::Read(buffer, n);
            read += r;
            return r;
        }
    };
    Bytes ds;
    ds.ex(0x00080060, "CS", "CT").ex(0x00100010, "PN", "A^B ");
    const std::string bytes = Part10(kExplicitLE, ds.b + std::string(size_t{1} << 20, '\0'));
    auto s = std::make_shared<TCounting>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    TFileDicom f;
    f.Read(s, SYNTAX_UNDEF, LOAD_LAZY);
    EXPECT_EQ(Tags(f.Dataset()), "00080060 00100010 ");
    EXPECT_LT(s->read, bytes.size() + bytes.size() / 4);
}

// A data set followed by gigabytes of zeros (sparse) is read as the same file
// without them: the reader looks at a bounded run of what follows the last
// element (it reads a few bytes more, not the gigabytes), and its warning
// says how many bytes it ignored and how many of them it looked at.
TEST(CodecFaults, ZerosAfterTheDataSetAreNotReadToTheEnd) {
    test::ScopedTempDir dir("korva_tail");
    Bytes ds;
    ds.ex(0x00080060, "CS", "CT").ex(0x00100010, "PN", "A^B ").ex(0x7FE00010, "OB", std::string(4096, '\x7F'));
    const std::string bytes = Part10(kExplicitLE, ds.b);
    const fs::path plain = dir.Write("plain.dcm", bytes), padded = dir.Write("padded.dcm", bytes);
    const uint64_t zeros = uint64_t{8} << 30;
    fs::resize_file(padded, bytes.size() + zeros);
    // The file as read, with the bytes the reader took from it.
    struct TCountingFile final : TFileStream {
        explicit TCountingFile(const fs::path& p) : TFileStream(p, OpenRead) {}
        uint64_t read = 0;
        size_t Read(void* buffer, size_t n) override {
            const size_t r = TFileStream::Read(buffer, n);
            read += r;
            return r;
        }
    };
    auto load = [](const fs::path& p, std::vector<std::string>& warnings) {
        auto s = std::make_shared<TCountingFile>(p);
        TFileDicom f;
        f.Read(s, SYNTAX_UNDEF, LOAD_LAZY);
        EXPECT_EQ(Tags(f.Dataset()), "00080060 00100010 7FE00010 ");
        warnings = f.ReadWarnings();
        return s->read;
    };
    std::vector<std::string> none, warned;
    EXPECT_LE(load(plain, none), bytes.size());
    EXPECT_LT(load(padded, warned), bytes.size() + (uint64_t{1} << 20));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(warned, std::vector<std::string>{"Fine del dataset: riempimento a zero: " + std::to_string(zeros) +
                                               " byte ignorati dalla posizione " + std::to_string(bytes.size()) +
                                               ", esaminati solo i primi 65536"});
    // A piece of an element beyond the zeros looked at is ignored with them;
    // one among them still tells a cut file.
    for (const uint64_t at : {uint64_t{1} << 20, uint64_t{100}}) {
        const fs::path cut = dir.Write("cut.dcm", bytes + std::string(at, '\0') + "\x10\x00");
        TFileDicom f;
        f.Load(cut, SYNTAX_UNDEF, LOAD_LAZY);
        ASSERT_EQ(f.ReadWarnings().size(), 1u);
        EXPECT_EQ(f.ReadWarnings()[0].rfind(at > 65536 ? "Fine del dataset: riempimento a zero"
                                                        : "Fine del dataset: intestazione di elemento incompleta",
                                            0),
                  0u)
            << f.ReadWarnings()[0];
    }
}

// Without file meta information, bytes whose first tag no stored data set
// begins with are refused at once: a 4 GiB file of zeros (sparse, made as
// truncate makes it) is not read to its end.
TEST(CodecFaults, NoDataSetWithoutMetaStopsAtOnce) {
    test::ScopedTempDir dir("korva_zeros");
    const std::filesystem::path zeros = dir.path() / "zeros";
    std::ofstream(zeros).close();
    std::filesystem::resize_file(zeros, uint64_t{4} << 30);
    for (int32_t limit : {256, LOAD_ALL}) {
        TReadFileStream in(zeros);
        TFileDicom f;
        EXPECT_EQ(Message([&] { f.Read(in, SYNTAX_UNDEF, limit); }), MsgNotADataSet);
        EXPECT_LT(in.Position(), 1 << 20);
    }
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;  // empty: read
    };
    Bytes bare;
    bare.im(0x00080060, "CT").im(0x00100010, "A^B ");
    Bytes metaOnly;
    metaOnly.raw(std::string(128, '\0')).raw("DICM").tag(0x00020000).raw("UL").u16(4).u32(0);
    const std::vector<Case> cases{
        {"zeros", std::string(64, '\0'), MsgNotADataSet},
        {"preamble, then zeros", std::string(128, '\0') + "DICM" + std::string(64, '\0'), MsgNotADataSet},
        {"odd group 0003", std::string("\x03\x00\x10\x00\x02\x00\x00\x00" "AB", 10), MsgNotADataSet},
        {"a text file", "This is no DICOM file.\n", MsgNotADataSet},
        {"item tag, big endian", std::string("\xFF\xFE\xE0\x00\x00\x00\x00\x00", 8), MsgNotADataSet},
        {"bare data set", bare.b, ""},
        {"empty", "", MsgSyntaxTestShort},
        {"preamble only", std::string(128, '\0') + "DICM", MsgSyntaxTestShort},
        {"meta information only", Part10(kExplicitLE, ""), ""},
        {"meta information without a syntax, nothing after", metaOnly.b, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFileDicom f;
        EXPECT_EQ(Message([&] { f.Read(Stream(c.bytes), SYNTAX_UNDEF, LOAD_ALL); }), c.message);
    }
}

// An item running past its sequence, and an item of undefined length inside a
// sequence of defined length: full and lazy reading give the same elements.
// The item is read whole and ends the sequence (as DCMTK reads it).
TEST(CodecFaults, ItemsPastTheirSequenceReadAlikeFullAndLazy) {
    Bytes inner;
    inner.ex(0x00081150, "UI", std::string("1.2.3.4\0", 8)).ex(0x00081155, "UI", std::string("1.2.3.4.5\0", 10));
    const uint32_t n = uint32_t(inner.b.size());
    struct Case {
        const char* name;
        uint32_t sqLen, itemLen;
        bool delimited, warns;
    };
    for (const Case& c : {Case{"item longer than the sequence", 8 + 10, n, false, true},
                          Case{"undefined item, delimiter past the sequence", 8 + n, UNDEFINED_LENGTH, true, true},
                          Case{"undefined item within the sequence", 8 + n + 8, UNDEFINED_LENGTH, true, false},
                          Case{"items as they should be", 8 + n, n, false, false}}) {
        SCOPED_TRACE(c.name);
        Bytes b;
        b.ex(0x00080016, "UI", std::string("1.2.3\0", 6)).sq(0x00081140, c.sqLen).item(c.itemLen).raw(inner.b);
        if (c.delimited) b.delim(0xFFFEE00D);
        b.ex(0x00100010, "PN", "A^B ");
        for (int32_t limit : {LOAD_ALL, LOAD_ALL_LINKED, LOAD_LAZY, 16, 256}) {
            SCOPED_TRACE(limit);
            TFileDicom f;
            f.Read(Stream(Part10(kExplicitLE, b.b)), SYNTAX_UNDEF, limit);
            ASSERT_EQ(Tags(f.Dataset()), "00080016 00081140 00100010 ");
            TElement* sq = f.Dataset().findElement(0x00081140);
            ASSERT_EQ(sq->Count(), 1);
            EXPECT_EQ(Tags(*sq->GetDatasetIdx(0)), "00081150 00081155 ");
            EXPECT_EQ(f.Dataset().GetValueAsStringsDef(0x00100010, "", 0), "A^B");
            EXPECT_EQ(f.ReadWarnings().size(), c.warns ? 1u : 0u);
        }
    }
}

// An item cut by the end of the file ends its sequence: the items before it
// are read, the cut one keeps its elements that are whole (left out with
// none), and the warning names the sequence, the item, where it starts and
// what it kept.
TEST(CodecFaults, ItemCutByTheEndOfTheFileEndsItsSequence) {
    Bytes inner;
    inner.ex(0x00081150, "UI", std::string("1.2.3.4\0", 8));
    const uint32_t n = uint32_t(inner.b.size());
    struct Case {
        const char* name;
        std::string cut;  // the bytes of the cut item that the file holds
        const char* kept;
    };
    Bytes whole2;
    whole2.raw(inner.b).ex(0x00081155, "UI", std::string("1.2.3.4.5\0", 10));
    for (const Case& c : {Case{"one element whole", inner.b, "00081150 "},
                          Case{"two whole, the third cut in its value", whole2.b + std::string("\x08\x00\x60\x00" "CS\x10\x00" "CT", 10),
                               "00081150 00081155 "},
                          Case{"the first cut in its header", std::string("\x08\x00\x50\x11U", 5), ""}}) {
        SCOPED_TRACE(c.name);
        const uint32_t m = uint32_t(c.cut.size());
        for (bool defined : {true, false}) {
            SCOPED_TRACE(defined ? "defined" : "undefined");
            Bytes b;
            b.ex(0x00080016, "UI", std::string("1.2.3\0", 6));
            // The sequence's own length reaches the end of the file.
            b.sq(0x00081140, defined ? 8 + n + 8 + m : UNDEFINED_LENGTH).item(n).raw(inner.b).item(m + 24).raw(c.cut);
            const std::string file = Part10(kExplicitLE, b.b);
            const size_t secondItem = file.size() - m - 8;
            for (int32_t limit : {LOAD_ALL, LOAD_LAZY, 256}) {
                SCOPED_TRACE(limit);
                TFileDicom f;
                f.Read(Stream(file), SYNTAX_UNDEF, limit);
                ASSERT_EQ(Tags(f.Dataset()), "00080016 00081140 ");
                TElement* sq = f.Dataset().findElement(0x00081140);
                const size_t kept = std::string_view(c.kept).size() / 9;
                ASSERT_EQ(sq->Count(), kept ? 2 : 1);
                if (kept) {
                    EXPECT_EQ(Tags(*sq->GetDatasetIdx(1)), c.kept);
                }
                ASSERT_FALSE(f.ReadWarnings().empty());
                EXPECT_EQ(f.ReadWarnings().back(),
                          "Item 2 della sequenza (0008,1140) in posizione " + std::to_string(secondItem) +
                              " oltre la fine dello stream (" + std::to_string(m + 24) + " byte dichiarati, " +
                              std::to_string(m) + " presenti): " +
                              (kept ? "tenuti i suoi " + std::to_string(kept) +
                                          " elementi interi, la sequenza termina con esso"
                                    : std::string("nessun elemento intero, la sequenza termina con l'item precedente")));
            }
        }
    }
}

// Group 0002 found in the data set is never written after the meta
// information: what is written reads back with one transfer syntax.
TEST(CodecFaults, MetaGroupInTheDatasetIsWrittenOnce) {
    Bytes b;
    b.ex(0x00080016, "UI", std::string("1.2.3\0", 6))
        .ex(0x00020010, "UI", std::string("1.2.840.10008.1.2.2\0", 20))
        .ex(0x00100010, "PN", "A^B ");
    TFileDicom f;
    f.Read(Stream(Part10(kExplicitLE, b.b)), SYNTAX_UNDEF, LOAD_ALL);
    ASSERT_EQ(Tags(f.Dataset()), "00020010 00080016 00100010 ");
    for (uint8_t code : {SYNTAX_IMPLICIT_LE, SYNTAX_EXPLICIT_LE, SYNTAX_EXPLICIT_BE}) {
        SCOPED_TRACE(int(code));
        TMemoryStream out;
        f.Write(out, code, false, false, false, 0);
        TFileDicom back;
        back.Read(Stream(Str(out)), SYNTAX_UNDEF, LOAD_ALL);
        EXPECT_EQ(Tags(back.MetaFile()), "00020000 00020010 ");
        EXPECT_EQ(back.MetaFile().GetValueAsStringsDef(0x00020010, "", 0), SyntaxUIDFromCode(code));
        EXPECT_EQ(Tags(back.Dataset()), "00080016 00100010 ");
        EXPECT_EQ(back.Dataset().getSyntaxCode(), code);
    }
}

// A transfer syntax we do not know is little endian: a data set whose first
// group is above 00FF is not taken for big endian, and what Write writes under
// that name (explicit VR little endian) reads back.
TEST(CodecFaults, UnknownSyntaxIsLittleEndian) {
    Bytes ex, im;
    ex.ex(0x60000010, "US", std::string("\x04\x00", 2)).ex(0x7FE00010, "OB", "ab");
    im.im(0x60000010, std::string("\x04\x00", 2)).im(0x7FE00010, "ab");
    for (const auto& [bytes, code] : {std::pair{ex.b, SYNTAX_EXPLICIT_LE}, std::pair{im.b, SYNTAX_IMPLICIT_LE}}) {
        SCOPED_TRACE(int(code));
        TFileDicom f;
        f.Read(Stream(Part10("1.2.3.4.5", bytes)), SYNTAX_UNDEF, LOAD_ALL);
        EXPECT_EQ(f.Dataset().getSyntaxCode(), code);
        EXPECT_EQ(f.Dataset().GetValueAsIntegersDef(0x60000010, 0, 0), 4);
        TMemoryStream out;
        f.Write(out, SYNTAX_UNDEF, false, false, false, 0);
        TFileDicom back;
        back.Read(Stream(Str(out)), SYNTAX_UNDEF, LOAD_ALL);
        EXPECT_EQ(back.Dataset().getSyntaxCode(), SYNTAX_EXPLICIT_LE);
        EXPECT_EQ(back.MetaFile().GetValueAsStringsDef(0x00020010, "", 0), "1.2.3.4.5");
        EXPECT_EQ(back.Dataset().GetValueAsIntegersDef(0x60000010, 0, 0), 4);
    }
}

// A meta element met twice keeps its first value (with a warning): the data
// set is read in the syntax the first transfer syntax names and written back
// under that same name, so that it reads back.
TEST(CodecFaults, RepeatedMetaElementKeepsTheFirst) {
    Bytes meta, data;
    meta.ex(0x00020010, "UI", std::string(kExplicitLE) + '\0').ex(0x00020010, "UI", "");
    data.ex(0x28005110, "LO", "ab");
    TFileDicom f;
    f.Read(Stream(std::string(128, '\0') + "DICM" + meta.b + data.b), SYNTAX_UNDEF, LOAD_ALL);
    EXPECT_EQ(Tags(f.MetaFile()), "00020010 ");
    EXPECT_EQ(f.MetaFile().GetValueAsStringsDef(0x00020010, "", 0), kExplicitLE);
    EXPECT_EQ(f.ReadWarnings(),
              std::vector<std::string>{"Elemento (0002,0010) ripetuto nelle meta informazioni: ignorato"});
    TMemoryStream out;
    f.Write(out, SYNTAX_UNDEF, false, false, true, 0);
    TFileDicom back;
    back.Read(Stream(Str(out)), SYNTAX_UNDEF, LOAD_ALL);
    EXPECT_EQ(back.Dataset().getSyntaxCode(), SYNTAX_EXPLICIT_LE);
    EXPECT_EQ(back.Dataset().GetValueAsStringsDef(0x28005110, "", 0), "ab");
}

// The deflated syntax is refused whatever VR its element was written with.
TEST(CodecFaults, DeflateRefusedWhateverTheVR) {
    for (const char* vr : {"UI", "SH", "LO", "UN"}) {
        SCOPED_TRACE(vr);
        Bytes f;
        f.raw(std::string(128, '\0')).raw("DICM").ex(0x00020010, vr, std::string("1.2.840.10008.1.2.1.99 ", 24));
        f.raw(std::string("x\x9c\x03\x00", 4));
        TFileDicom file;
        EXPECT_EQ(Message([&] { file.Read(Stream(f.b), SYNTAX_UNDEF, LOAD_ALL); }), "Sintassi deflate non supportata");
    }
}

// Fixed-size values with a partial last value and a person name whose last
// group is empty are written back as read (odd lengths get their pad byte).
TEST(CodecFaults, PartialValuesAndEmptyLastNameGroupWrittenBackAsRead) {
    struct Case {
        uint32_t tag;
        const char* vr;
        std::string value, written;
    };
    const std::vector<Case> cases{
        {0x00181310, "US", std::string("\x01\x00\x02", 3), std::string("\x01\x00\x02\0", 4)},
        {0x00189305, "FD", std::string("\x01\x02\x03\x04\x05", 5), std::string("\x01\x02\x03\x04\x05\0", 6)},
        {0x00289001, "UL", std::string("\x01\x02\x03\x04\x05\x06", 6), std::string("\x01\x02\x03\x04\x05\x06", 6)},
        {0x00209165, "AT", std::string("\x28\x00\x10\x00\x28\x00", 6), std::string("\x28\x00\x10\x00\x28\x00", 6)},
        {0x00100010, "PN", "A^B=", "A^B="},
        {0x00081050, "PN", "A^B==", "A^B== "},
        {0x00081060, "PN", "==", "=="},
        // Padding after an empty last group is no group.
        {0x00081070, "PN", "Ab^C= ", "Ab^C= "},
        {0x00081048, "PN", "Ab=C^D= ", "Ab=C^D= "},
    };
    Bytes b;
    for (const Case& c : cases) b.ex(c.tag, c.vr, c.value);
    for (int32_t limit : {LOAD_ALL, LOAD_LAZY}) {
        SCOPED_TRACE(limit);
        TFileDicom f;
        f.Read(Stream(Part10(kExplicitLE, b.b)), SYNTAX_UNDEF, limit);
        TMemoryStream out;
        f.Write(out, SYNTAX_EXPLICIT_LE, false, false, false, 0);
        const std::string written = Str(out);
        for (const Case& c : cases) EXPECT_EQ(ShortValueAt(written, c.tag), c.written) << c.vr;
        EXPECT_EQ(f.Dataset().findElement(0x00181310)->Count(), 1);
        EXPECT_EQ(f.Dataset().findElement(0x00189305)->Count(), 0);
        // Changing the count drops the partial bytes: they belonged to the values read.
        f.Dataset().findElement(0x00181310)->SetCount(2);
        TMemoryStream again;
        f.Write(again, SYNTAX_EXPLICIT_LE, false, false, false, 0);
        EXPECT_EQ(ShortValueAt(Str(again), 0x00181310), std::string("\x01\x00\x00\x00", 4));
    }
}

// The half of a last US or SS value, padded by the writer, stands for the
// same number in either byte order: the byte read is the low one of a little-
// endian value and the high one of a big-endian value.
TEST(CodecFaults, PartialLastWordKeepsItsNumberAcrossByteOrders) {
    struct Case {
        const char* from;
        std::string value;
        uint16_t half;  // the padded last value in the order read
    };
    for (const Case& c : {Case{kExplicitLE, std::string("\x01\x00\x02", 3), 0x0002},
                          Case{kExplicitBE, std::string("\x00\x01\x02", 3), 0x0200}}) {
        const bool big = std::string_view(c.from) == kExplicitBE;
        Bytes ds;
        ds.big = big;
        ds.ex(0x00181310, "US", c.value).ex(0x00189219, "SS", c.value);
        for (uint8_t to : {SYNTAX_EXPLICIT_LE, SYNTAX_EXPLICIT_BE, SYNTAX_IMPLICIT_LE}) {
            SCOPED_TRACE(std::string(c.from) + " to " + std::to_string(to));
            TFileDicom f;
            f.Read(Stream(Part10(c.from, ds.b)), SYNTAX_UNDEF, LOAD_ALL);
            TMemoryStream out;
            f.Write(out, to, false, false, false, 0);
            TFileDicom back;
            back.Read(Stream(Str(out)), SYNTAX_UNDEF, LOAD_ALL);
            for (uint32_t tag : {0x00181310u, 0x00189219u}) {
                TElement* el = back.Dataset().findElement(tag);
                ASSERT_EQ(el->Count(), 2);
                EXPECT_EQ(el->GetAsIntegerDef(0, -1), 1);
                EXPECT_EQ(static_cast<uint16_t>(el->GetAsIntegerDef(1, -1)), c.half) << tag;
            }
        }
    }
}

// Values written with LinkOnStream and dropped from memory are read again
// from the value, not from the element's header.
TEST(CodecFaults, ValuesReloadedAfterLinkedWrite) {
    for (uint8_t code : {SYNTAX_IMPLICIT_LE, SYNTAX_EXPLICIT_LE, SYNTAX_EXPLICIT_BE}) {
        for (bool explicitLengths : {false, true}) {
            SCOPED_TRACE(std::to_string(code) + (explicitLengths ? " explicit lengths" : ""));
            TDataset ds;
            ds.UpdateValueAsString(0x00100010, "Doe^John", VR_PN);
            ds.UpdateValueAsInteger(0x00280010, 512, VR_US);
            TElement* sq = ds.UpdateElement(0x00081140, VR_SQ);
            sq->SetCount(1);
            sq->GetDatasetIdx(0)->UpdateValueAsString(0x00081155, "1.2.3", VR_UI);
            ds.OrderdByTag();
            TMemoryStream ms;
            ms.WriteBuffer("0123", 4);  // the data set does not start the stream
            ds.Write(ms, code, true, explicitLengths, false, 0, 0);
            ds.DownLoadValue();
            EXPECT_EQ(ds.GetValueAsStringsDef(0x00100010, "", 0), "Doe^John");
            EXPECT_EQ(ds.GetValueAsIntegersDef(0x00280010, 0, 0), 512);
            TElement* back = ds.findElement(0x00081140);
            ASSERT_EQ(back->Count(), 1);
            EXPECT_EQ(back->GetDatasetIdx(0)->GetValueAsStringsDef(0x00081155, "", 0), "1.2.3");
            // The header stays where a caller finds the element.
            TElement* rows = ds.findElement(0x00280010);
            ms.SetPosition(rows->PositionValuesInStream());
            EXPECT_EQ(TElement::ReadTagElementFromStream(ms, code), 0x00280010u);
        }
    }
}

// Integer and decimal text VRs refuse a number they cannot hold instead of
// storing the lowest 64-bit integer, 0 or "INF"; numbers they hold are kept.
TEST(CodecFaults, NonFiniteOrOutOfRangeNumbersRaiseTheConversionError) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Refused {
        TVRCode vr;
        double x;
    };
    for (const Refused& c : {Refused{VR_IS, nan}, Refused{VR_IS, inf}, Refused{VR_IS, -inf}, Refused{VR_IS, 3e9},
                             Refused{VR_IS, -2147483649.0}, Refused{VR_US, nan}, Refused{VR_US, 1e30},
                             Refused{VR_SS, -inf}, Refused{VR_SL, nan}, Refused{VR_UL, 1e19}, Refused{VR_US, 65537}, Refused{VR_SL, 3e9}, Refused{VR_DS, inf},
                             Refused{VR_DS, nan}}) {
        SCOPED_TRACE(std::string(VRNames[c.vr]) + " " + std::to_string(c.x));
        TElement el;
        el.SetVR(c.vr);
        el.SetAsInteger(7);
        EXPECT_THROW(el.SetAsFloat(c.x), EConvertError);
        EXPECT_EQ(el.GetAsStringDef(0, ""), "7");  // the value before stays
    }
    struct Kept {
        TVRCode vr;
        double x;
        const char* text;
    };
    for (const Kept& c : {Kept{VR_IS, 2147483647.0, "2147483647"}, Kept{VR_IS, -2.5, "-2"}, Kept{VR_US, 65535, "65535"},
                          Kept{VR_DS, 1e300, "1E300"}}) {
        TElement el;
        el.SetVR(c.vr);
        el.SetAsFloat(c.x);
        EXPECT_EQ(el.GetAsStringDef(0, ""), c.text);
    }
}

// Implicit VR: a "US or SS" element takes its VR from the Pixel Representation
// of its data set, read before or after it (unsigned when there is none); the
// lookup-table descriptors are US whatever the pixels. Written explicitly,
// 65535 of an unsigned image stays 65535.
TEST(CodecFaults, UsOrSsByPixelRepresentation) {
    const std::string ffff("\xFF\xFF", 2);
    const std::string lut("\x00\x10\xFF\xFF\x10\x00", 6);  // 4096 entries, first input value, 16 bits
    for (int pixrep : {-1, 0, 1}) {
        SCOPED_TRACE(pixrep);
        Bytes item;
        item.im(0x00283002, lut);
        Bytes ds;
        ds.im(0x00189810, ffff);  // before Pixel Representation
        if (pixrep >= 0) ds.im(0x00280103, std::string(1, char(pixrep)) + '\0');
        ds.im(0x00280106, ffff).im(0x00280120, ffff).im(0x00281101, lut);
        ds.tag(0x00283010).u32(uint32_t(item.b.size() + 8)).item(uint32_t(item.b.size())).raw(item.b);
        ds.im(0x00409216, ffff);
        const TVRCode pixelVR = pixrep == 1 ? VR_SS : VR_US;
        for (int32_t limit : {LOAD_ALL, LOAD_LAZY}) {
            TFileDicom f;
            f.Read(Stream(Part10(kImplicitLE, ds.b)), SYNTAX_UNDEF, limit);
            TDataset& d = f.Dataset();
            for (uint32_t tag : {0x00189810u, 0x00280106u, 0x00280120u, 0x00409216u}) {
                EXPECT_EQ(d.findElement(tag)->VR(), pixelVR) << std::hex << tag;
                EXPECT_EQ(d.findElement(tag)->AsInteger(), pixrep == 1 ? -1 : 65535) << std::hex << tag;
            }
            TElement* descriptor = d.findElement(0x00281101);
            EXPECT_EQ(descriptor->VR(), VR_US);
            EXPECT_EQ(descriptor->GetAsIntegerDef(0, 0), 4096);
            EXPECT_EQ(descriptor->GetAsIntegerDef(2, 0), 16);
            TElement* voi = d.findElement(0x00283010);
            ASSERT_EQ(voi->Count(), 1);
            EXPECT_EQ(std::get<TVR_Dataset>(voi->Values())[0]->findElement(0x00283002)->VR(), VR_US);
            // Explicit VR: the labels and the bytes as they were.
            TMemoryStream out;
            f.Write(out, SYNTAX_EXPLICIT_LE, false, false, false, 0);
            const std::string written = Str(out);
            Bytes head;
            head.tag(0x00280106).raw(pixrep == 1 ? "SS" : "US").u16(2).raw(ffff);
            EXPECT_NE(written.find(head.b), std::string::npos);
            head.b.clear();
            head.tag(0x00281101).raw("US").u16(6).raw(lut);
            EXPECT_NE(written.find(head.b), std::string::npos);
        }
    }
}

// A refused value leaves the data set as it was: saved after the refusal, a
// real file is byte for byte the file saved before it, whether the element
// held values or was absent (it stays absent).
TEST(CodecFaults, RefusedValueLeavesTheDataSetAsItWas) {
    const fs::path shared = test::SharedDataDir();
    if (shared.empty()) GTEST_SKIP() << "no shared DICOM files";
    test::ScopedTempDir dir("korva_refused");
    TFileDicom f;
    f.Load(shared / "test_files" / "CT_small.dcm", SYNTAX_UNDEF, LOAD_ALL);
    f.Save(dir.path() / "before.dcm", 0, false, false, 0);
    const std::string saved = ReadAll(dir.path() / "before.dcm");
    constexpr uint32_t kAbsent = 0x00291099;
    ASSERT_EQ(f.Dataset().findElement(kAbsent), nullptr);
    struct Case {
        const char* name;
        uint32_t present;  // an element of the file with values
        std::function<void(TDataset&, uint32_t)> update;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"DS too precise", 0x00280030, [](TDataset& d, uint32_t t) { d.UpdateValueAsString(t, "0.66406250000000001", VR_DS); }},
        {"US too large", 0x00280010, [](TDataset& d, uint32_t t) { d.UpdateValueAsInteger(t, 70000, VR_US); }},
        {"IS too large", 0x00200013, [](TDataset& d, uint32_t t) { d.UpdateValueAsString(t, "99999999999", VR_IS); }},
        {"US text", 0x00280010, [](TDataset& d, uint32_t t) { d.UpdateValueAsString(t, "abc", VR_US); }},
        {"AT text", 0x00280010, [](TDataset& d, uint32_t t) { d.UpdateValueAsString(t, "1", VR_AT); }},
        {"US float", 0x00280011, [](TDataset& d, uint32_t t) { d.UpdateValueAsFloat(t, 1e9, VR_US); }},
        {"DS infinite", 0x00180050, [inf](TDataset& d, uint32_t t) { d.UpdateValueAsFloat(t, inf, VR_DS); }},
        {"LO integer", 0x00080070, [](TDataset& d, uint32_t t) { d.UpdateValueAsInteger(t, 1, VR_LO); }},
        {"date as US", 0x00080020, [](TDataset& d, uint32_t t) { d.UpdateValueAsDateTime(t, 38000.5, VR_US); }},
        {"DS list", 0x00280030, [](TDataset& d, uint32_t t) { d.UpdateValueAsMultipleString(t, "0.5\\0.66406250000000001", VR_DS); }},
        {"IS list", 0x00200013, [](TDataset& d, uint32_t t) { d.UpdateValueAsMultipleString(t, "1\\99999999999", VR_IS); }},
        {"list as US", 0x00280010, [](TDataset& d, uint32_t t) { d.UpdateValueAsMultipleString(t, "1", VR_US); }},
        {"IS no integer", 0x00200013, [](TDataset& d, uint32_t t) { d.UpdateValueAsString(t, "0x10", VR_IS); }},
        {"date far back", 0x00080020, [](TDataset& d, uint32_t t) { d.UpdateValueAsDateTime(t, -1e9, VR_DA); }},
    };
    for (const Case& c : cases) {
        for (uint32_t tag : {c.present, kAbsent}) {
            SCOPED_TRACE(std::string(c.name) + (tag == kAbsent ? " absent" : " present"));
            if (tag != kAbsent) {
                ASSERT_NE(f.Dataset().findElement(tag), nullptr) << "not in the file";
            }
            EXPECT_ANY_THROW(c.update(f.Dataset(), tag));
            EXPECT_EQ(f.Dataset().findElement(kAbsent), nullptr);
            f.Save(dir.path() / "after.dcm", 0, false, false, 0);
            EXPECT_TRUE(ReadAll(dir.path() / "after.dcm") == saved);
        }
    }
}

// IS text that is no decimal integer, a date outside years 1-9999, and a
// time that is no number are refused naming the value and the element, which
// keeps its value: read back, the one would be another number or none, the
// others "00000000" or midnight.
TEST(CodecFaults, ValuesTheirVRCannotWriteAreRefusedByElement) {
    TDataset d;
    d.UpdateValueAsString(0x00200013, "5", VR_IS);
    d.UpdateValueAsString(0x00080020, "20240101", VR_DA);
    d.UpdateValueAsString(0x0008002A, "20240101101010", VR_DT);
    for (const char* bad : {"12a", "1.5", "1e3", "0x10"}) {
        SCOPED_TRACE(bad);
        const std::string want =
            "Valore non scritto nell'elemento (0020,0013): '" + std::string(bad) + "' is not a valid integer value";
        EXPECT_EQ(Message([&] { d.UpdateValueAsString(0x00200013, bad, VR_IS); }), want);
        EXPECT_EQ(Message([&] { d.UpdateValueAsMultipleString(0x00200013, std::string("7\\") + bad, VR_IS); }), want);
        EXPECT_EQ(d.GetValueAsMultipleStringDef(0x00200013, "-"), "5");
    }
    struct Far {
        double days;
        const char* text;
    };
    for (const Far& c : {Far{-1e9, "-1000000000"}, Far{-693594, "-693594"}, Far{2958466, "2958466"},
                         Far{std::nan(""), "NAN"}}) {
        for (auto [tag, vr] : {std::pair{0x00080020u, VR_DA}, std::pair{0x0008002Au, VR_DT}}) {
            SCOPED_TRACE(c.text);
            const std::string before = d.GetValueAsStringsDef(tag, "-", 0);
            char element[16];
            std::snprintf(element, sizeof element, "(%04X,%04X)", tag >> 16, tag & 0xFFFF);
            EXPECT_EQ(Message([&] { d.UpdateValueAsDateTime(tag, c.days, vr); }),
                      "Valore non scritto nell'elemento " + std::string(element) + ": '" + c.text +
                          "' non è una data degli anni 1-9999: nessun valore DA o DT la scrive");
            EXPECT_EQ(d.GetValueAsStringsDef(tag, "-", 0), before);
        }
    }
    // A time has no date, but NaN and the infinities are no time either:
    // written, they would read back as midnight.
    d.UpdateValueAsString(0x00080030, "101010", VR_TM);
    for (const Far& c : {Far{std::nan(""), "NAN"}, Far{HUGE_VAL, "INF"}, Far{-HUGE_VAL, "-INF"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Message([&] { d.UpdateValueAsDateTime(0x00080030, c.days, VR_TM); }),
                  std::string("Valore non scritto nell'elemento (0008,0030): '") + c.text +
                      "' non è un'ora: nessun valore TM la scrive");
        EXPECT_EQ(d.GetValueAsStringsDef(0x00080030, "-", 0), "101010");
    }
    // The first and last days of the calendar are written.
    d.UpdateValueAsDateTime(0x00080020, -693593, VR_DA);
    EXPECT_EQ(d.GetValueAsStringsDef(0x00080020, "-", 0), "00010101");
    d.UpdateValueAsDateTime(0x00080020, 2958465.5, VR_DA);
    EXPECT_EQ(d.GetValueAsStringsDef(0x00080020, "-", 0), "99991231");
}

// The meta information is always written after a preamble and "DICM": a file
// read without them (cut, or bare) is saved as a Part 10 file and reads back
// as written, also when bytes 128-131 of its meta information would read
// "DICM" (a long transfer syntax of junk).
TEST(CodecFaults, FileReadWithoutPreambleIsSavedWithOne) {
    Bytes ds;
    ds.ex(0x00080060, "CS", "CT").ex(0x00100010, "PN", "Doe^Jane").ex(0x7FE00010, "OB", std::string(64, '\x7F'));
    const std::string junk = std::string(108, '9') + "DICM1234";
    Bytes bareMeta;
    bareMeta.ex(0x00020010, "UI", junk).raw(ds.b);
    struct Case {
        const char* name;
        std::string bytes;
        uint8_t code;  // a bare data set names no syntax
    };
    std::vector<Case> cases{{"meta without preamble", Part10(kExplicitLE, ds.b).substr(132), SYNTAX_UNDEF},
                            {"junk syntax", bareMeta.b, SYNTAX_UNDEF},
                            {"bare data set", ds.b, SYNTAX_EXPLICIT_LE}};
    if (const fs::path shared = test::SharedDataDir(); !shared.empty())
        cases.push_back({"CT_small.dcm cut", ReadAll(shared / "test_files" / "CT_small.dcm").substr(132), SYNTAX_UNDEF});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFileDicom f;
        f.Read(Stream(c.bytes), SYNTAX_UNDEF, LOAD_ALL);
        ASSERT_FALSE(f.IsPreamble());
        TMemoryStream out;
        f.Write(out, c.code, false, false, false, 0);
        const std::string written = Str(out);
        ASSERT_GE(written.size(), 136u);
        EXPECT_EQ(written.substr(0, 132), std::string(128, '\0') + "DICM");
        EXPECT_EQ(written.substr(132, 4), std::string("\x02\x00\x00\x00", 4));
        TFileDicom back;
        back.Read(Stream(written), SYNTAX_UNDEF, LOAD_ALL);
        EXPECT_TRUE(back.IsPreamble());
        EXPECT_EQ(Tags(back.Dataset()), Tags(f.Dataset()));
        EXPECT_EQ(back.Dataset().GetValueAsMultipleStringDef(0x00100010, "-"), f.Dataset().GetValueAsMultipleStringDef(0x00100010, "-"));
    }
}

// A syntax named over a data set written in another is refused for what it
// is, whichever way round, not read on and called cut short; each data set
// reads under its own syntax.
TEST(CodecFaults, DataSetOfAnotherShapeThanItsSyntaxIsNamed) {
    Bytes explicitLE, explicitLEWide, implicit;
    explicitLE.ex(0x00080060, "CS", "CT").ex(0x00100010, "PN", "Doe^Jane").ex(0x7FE00010, "OB", std::string(64, '\x7F'));
    // Large enough that the first length read implicit fits in the file.
    explicitLEWide.ex(0x00080005, "CS", "ISO_IR 100").ex(0x7FE00010, "OW", std::string(800000, '\x7F'));
    implicit.im(0x00080060, "CT").im(0x00100010, "Doe^Jane");
    struct Case {
        const char* named;
        const Bytes* data;
        const char* own;
        const char* why;  // none: the data set is in the syntax named
    };
    const Case cases[] = {
        {kImplicitLE, &explicitLE, kExplicitLE, ": il primo elemento ha le lettere di un VR dopo il tag"},
        {kImplicitLE, &explicitLEWide, kExplicitLE, ": il primo elemento ha le lettere di un VR dopo il tag"},
        {kExplicitBE, &explicitLE, kExplicitLE, ": il primo elemento è scritto little endian"},
        {kExplicitLE, &implicit, kImplicitLE, ": il primo elemento non ha le lettere di un VR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.named) + " over " + c.own);
        TFileDicom f;
        EXPECT_EQ(Message([&] { f.Read(Stream(Part10(c.named, c.data->b)), SYNTAX_UNDEF, LOAD_LAZY); }),
                  std::string("Il dataset non corrisponde alla sintassi di trasferimento ") + c.named + c.why);
        TFileDicom own;
        EXPECT_EQ(Message([&] { own.Read(Stream(Part10(c.own, c.data->b)), SYNTAX_UNDEF, LOAD_LAZY); }), "");
        EXPECT_GE(own.Dataset().Count(), 2);
    }
}

/*
 * Tests the text-file routines against literal byte strings and files in a temporary folder. It
 * covers line splitting, byte-order-mark decoding, reading whole files, refusing FIFOs, links to
 * them and folders, and finding a file name without regard to ASCII case.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/error.h"
#include "platform/stream.h"
#include "platform/textfile.h"
#include "testsupport/korva_test.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

// A ScopedTempDir whose name is given the prefix "korva_tf".
class TempDir : public test::ScopedTempDir {
public:
    TempDir() : ScopedTempDir("korva_tf") {}
};

using Lines = std::vector<std::string>;

} // namespace

// CR, LF and CR LF each end a line, empty lines are kept, and a single break at the end adds no
// line.
TEST(TextFile, SplitsOnCrLfAndCrLf) {
    struct Case {
        std::string_view text;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"\n", {""}},
        {"a\n\n", {"a", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitTextLines(c.text), c.lines) << '"' << c.text << '"';
}

TEST(TextFile, DetectsByteOrderMarks) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {"plain \xC3\xA8", "plain \xC3\xA8"},
        {"\xEF\xBB\xBFutf8 \xC3\xA8", "utf8 \xC3\xA8"},
        {std::string_view("\xFF\xFE" "a\0\xE8\0\n\0", 8), "a\xC3\xA8\n"},
        {std::string_view("\xFE\xFF" "\0a\0\xE8\0\n", 8), "a\xC3\xA8\n"},
        {std::string_view("\xFF\xFE" "a\0b", 5), "a\xEF\xBF\xBD"},  // odd byte left over
        {"\xFF\xFE", ""},
        // Bytes that are no UTF-8 in a file without a mark are replaced, never passed on.
        {"bad \xFF!", "bad \xEF\xBF\xBD!"},
    };
    // UTF-8 with or without a mark, both UTF-16 orders, an odd trailing byte and invalid bytes all
    // come out as UTF-8.
    for (const auto& c : cases) EXPECT_EQ(DecodeTextBytes(c.bytes), c.text);
}

TEST(TextFile, ReadsCrLfFileWithBom) {
    TempDir dir;
    // The mark is dropped, and CR LF splits the lines.
    const auto p = dir.Write("x.txt", "\xEF\xBB\xBF[frm]\r\nlbl=Ciao\r\n.\r\n");
    EXPECT_EQ(ReadTextFileLines(p), (Lines{"[frm]", "lbl=Ciao", "."}));
    // 14 bytes of UTF-16 little-endian text after the FF FE mark.
    const auto q = dir.Write("y.txt", std::string_view("\xFF\xFE" "k\0=\0v\0\r\0\n\0z\0", 14));
    EXPECT_EQ(ReadTextFileLines(q), (Lines{"k=v", "z"}));
    EXPECT_THROW(ReadTextFileLines(dir.path() / "missing.txt"), EFOpenError);
}

// A FIFO (also behind a link) or a folder is refused before it is opened: a
// FIFO without a writer would block the reader for good.
TEST(TextFile, OnlyRegularFilesAreRead) {
    TempDir dir;
    const auto fifo = dir.path() / "fifo.lang";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The link's target is relative, so it resolves inside the folder.
    fs::create_symlink("fifo.lang", dir.path() / "link.lang");
    fs::create_directory(dir.path() / "folder.lang");
    for (const char* name : {"fifo.lang", "link.lang", "folder.lang"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::ErrorMessage<EFOpenError>([&] { ReadTextFile(dir.path() / name); }),
                  "Cannot open file \"" + (dir.path() / name).string() + "\". Not a regular file");
        TMemoryStream m;
        // TMemoryStream::LoadFromFile refuses the same paths with the same error type.
        EXPECT_THROW(m.LoadFromFile(dir.path() / name), EFOpenError);
    }
}

TEST(TextFile, FindsFileWithoutRegardToCase) {
    TempDir dir;
    dir.Write("ENGLISH.LANG", "x");
    dir.Write("Exact.lang", "y");
    EXPECT_EQ(FindFileNoCase(dir.path(), "Exact.lang"), dir.path() / "Exact.lang");
    EXPECT_EQ(FindFileNoCase(dir.path(), "English.lang"), dir.path() / "ENGLISH.LANG");
    EXPECT_TRUE(FindFileNoCase(dir.path(), "Italiano.lang").empty());
    EXPECT_TRUE(FindFileNoCase(dir.path() / "nope", "x").empty());
    // Empty names, "." and "..", and names holding '/' never match, so the search cannot leave
    // dir.
    for (const char* bad : {"", ".", "..", "../ENGLISH.LANG", "sub/x"}) EXPECT_TRUE(FindFileNoCase(dir.path(), bad).empty()) << bad;
}

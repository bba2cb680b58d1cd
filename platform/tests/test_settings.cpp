/*
 * Exercises the settings tree TSettingsKey and the two stores built on it. Keys are reached by
 * backslash paths whose names ignore case, and they hold typed values. TFileSettings reads and
 * writes REGEDIT4 text whose sections lie under a root path, and TMemorySettings keeps the tree in
 * memory. Both are used through Read, which yields the tree, and Update, which runs a change
 * function on it and keeps the result only when that function and the save both succeed. File
 * stores are also checked for owner-only mode, unchanged content after failures, a lock that
 * serializes savers, and error messages that name the section and the file.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "testsupport/korva_test.h"

using namespace korva;
using korva::test::ErrorMessage;
using korva::test::ScopedTempDir;

namespace {
// Root path passed to ToText, FromText and the stores. Every section in a file must lie under it.
const std::string kRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Test";
}

TEST(SettingsKey, KeysValuesAndTypes) {
    TSettingsKey root;
    TSettingsKey& k = root.CreateKey("A\\b\\C");
    // OpenKey finds the very node that CreateKey made, whatever the case, and returns nullptr for
    // a missing path.
    EXPECT_EQ(root.OpenKey("a\\B\\c"), &k);  // names ignore case
    EXPECT_EQ(root.OpenKey("A\\x"), nullptr);
    for (const char* n : {"2", "10", "1", "b", "A"}) root.CreateKey(std::string("R\\") + n);
    // Subkey names come back sorted as text, not as numbers, so "10" comes before "2".
    EXPECT_EQ(root.OpenKey("R")->SubKeyNames(), (std::vector<std::string>{"1", "10", "2", "A", "b"}));
    // A path with an empty segment, here a doubled backslash, is refused.
    EXPECT_THROW(root.CreateKey("A\\\\B"), ESettingsError);

    k.WriteString("s", "text");
    k.WriteInteger("i", -5);
    k.WriteBool("b", true);
    k.WriteBinary("e", "");
    k.WriteDateTime("d", 45000.25);
    // Value names ignore case, so "I" overwrites "i". ValueNames keeps the first spelling and the
    // order of first writing, and the read gives 7.
    k.WriteInteger("I", 7);  // the same value as "i"
    EXPECT_EQ(k.ValueNames(), (std::vector<std::string>{"s", "i", "b", "e", "d"}));
    EXPECT_EQ(k.ReadInteger("i"), 7);
    EXPECT_TRUE(k.ReadBool("b"));
    EXPECT_EQ(k.ReadBinary("e"), "");
    EXPECT_EQ(k.ReadDateTime("d"), 45000.25);
    // A missing string reads as empty without throwing, unlike the integer read below.
    EXPECT_EQ(k.ReadString("missing"), "");
    // Missing values and values of another type, each told as what it is.
    EXPECT_EQ(ErrorMessage([&] { k.ReadInteger("missing"); }), "Missing value 'missing' in section [A\\b\\C]");
    // Type errors name the stored kind and the requested kind. Binary values are told by byte
    // count, so an empty binary read as a date-time reports 0 bytes against 8.
    EXPECT_EQ(ErrorMessage([&] { k.ReadInteger("s"); }),
              "Invalid data type for 's' in section [A\\b\\C]: stored as text, read as an integer");
    EXPECT_EQ(ErrorMessage([&] { k.ReadString("i"); }),
              "Invalid data type for 'i' in section [A\\b\\C]: stored as an integer, read as text");
    EXPECT_EQ(ErrorMessage([&] { k.ReadDateTime("e"); }),
              "Invalid data type for 'e' in section [A\\b\\C]: stored as 0 bytes, read as 8 bytes");
    EXPECT_EQ(ErrorMessage([&] { k.ReadBinary("s", 4); }),
              "Invalid data type for 's' in section [A\\b\\C]: stored as text, read as bytes");

    // The copy starts equal to root. DeleteKey removes the whole subtree, and it returns false
    // once the key is already gone.
    TSettingsKey copy(root);
    EXPECT_TRUE(copy == root);
    EXPECT_TRUE(copy.DeleteKey("a\\B"));  // with everything under it
    EXPECT_FALSE(copy.KeyExists("A\\b\\C"));
    EXPECT_TRUE(copy.KeyExists("A"));
    EXPECT_FALSE(copy.DeleteKey("A\\b"));
    EXPECT_TRUE(root.KeyExists("A\\b\\C"));  // the copy is deep
}

// The tree covers escapes, control characters, non-ASCII bytes, a negative integer, long and empty
// binaries, and keys with no values.
TEST(SettingsFile, TextRoundTrip) {
    TSettingsKey root;
    root.WriteString("pwdSetup", "A1 B2");
    TSettingsKey& m = root.CreateKey("Main");
    m.WriteString("quote\"back\\slash", "C:\\Dir \"x\"");
    m.WriteString("lines", "one\r\ntwo\t\x01");
    m.WriteString("utf8", "\xC3\xA8 \xE2\x82\xAC");
    m.WriteInteger("neg", -1);
    m.WriteBinary("long", std::string(40, '\xAB') + std::string("\0\x01", 2));
    m.WriteBinary("empty", "");
    root.CreateKey("Volumi");  // an empty key stays
    root.CreateKey("Autorouter\\10");
    root.CreateKey("Autorouter\\2");

    const std::string text = TFileSettings::ToText(root, kRoot);
    // The text opens with the header, a blank line and the root section, and the root key's own
    // values follow directly.
    EXPECT_EQ(text.rfind("REGEDIT4\n\n[" + kRoot + "]\n\"pwdSetup\"=\"A1 B2\"\n", 0), 0u) << text;
    // Quotes and backslashes in quoted names and texts are escaped with a backslash.
    EXPECT_NE(text.find("\"quote\\\"back\\\\slash\"=\"C:\\\\Dir \\\"x\\\"\""), std::string::npos) << text;
    // -1 is written as its 32-bit two's complement in hexadecimal.
    EXPECT_NE(text.find("\"neg\"=dword:ffffffff"), std::string::npos);
    EXPECT_NE(text.find("\"empty\"=hex:\n"), std::string::npos);
    // A text holding control characters is not quoted but written as hex(1) bytes.
    EXPECT_NE(text.find("\"lines\"=hex(1):6f,6e,65,0d,0a,74,77,6f,09,01,00"), std::string::npos);
    // No line exceeds 80 characters, so the 42-byte "long" value (three characters per byte) must
    // be split across continued lines.
    for (size_t p = 0, e; (e = text.find('\n', p)) != std::string::npos; p = e + 1) EXPECT_LE(e - p, 80u);
    EXPECT_TRUE(TFileSettings::FromText(text, kRoot) == root);
    // CR LF lines and another case of the root read the same.
    std::string crlf;
    // Each LF becomes CR LF, and the root is given in another case; both must parse to the same
    // tree.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(TFileSettings::FromText(crlf, "hkey_local_machine\\software\\TEST") == root);
}

// A value that cannot be read names its section and the file, and tells a
// missing value from one of another kind.
TEST(SettingsFile, ReadErrorsNameSectionAndFile) {
    ScopedTempDir dir("settings_where");
    const std::filesystem::path file = dir.path() / "site.reg";
    std::ofstream(file) << "REGEDIT4\n\n[" << kRoot << "\\Composer]\n\"PageImage\"=\"1\"\n";
    const TFileSettings store(file, kRoot);
    const TSettingsKey root = store.Read();
    const TSettingsKey& k = *root.OpenKey("composer");
    // The suffix names the full section path with the root, using the file's spelling even though
    // the key was opened as "composer", followed by the file path.
    const std::string where = " in section [" + kRoot + "\\Composer] of settings file \"" + file.string() + "\"";
    EXPECT_EQ(ErrorMessage([&] { k.ReadInteger("PageImage"); }),
              "Invalid data type for 'PageImage'" + where + ": stored as text, read as an integer");
    EXPECT_EQ(ErrorMessage([&] { k.ReadInteger("PageReferto"); }), "Missing value 'PageReferto'" + where);
    // A memory store's message ends at the section, with no file named.
    TMemorySettings memory(kRoot);
    memory.Update([](TSettingsKey& r) { r.CreateKey("Main"); });
    EXPECT_EQ(ErrorMessage([&] { memory.Read().OpenKey("Main")->ReadBool("On"); }),
              "Missing value 'On' in section [" + kRoot + "\\Main]");
}

// Each case holds a fragment the ESettingsError message must contain. Most carry the 1-based line
// where parsing stopped, and "dword:123456789" fails because nine hex digits exceed 32 bits.
TEST(SettingsFile, MalformedTextFailsWithItsLine) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"[" + kRoot + "]\n", "Settings file, line 1: the file does not start with REGEDIT4"},
        {"REGEDIT4\n\"a\"=\"b\"\n", "Settings file, line 2: a value before the first key"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Other]\n", "lies outside"},
        {"REGEDIT4\n[" + kRoot + "\n", "Settings file, line 2: a key line without its closing bracket"},
        {"REGEDIT4\n[" + kRoot + "]\n\"a\"=\"b\n", "Settings file, line 3: a quoted text without its closing quote"},
        {"REGEDIT4\n[" + kRoot + "]\n\"a\"=dword:123456789\n", "line 3: a dword needs"},
        {"REGEDIT4\n[" + kRoot + "]\n\"a\"=hex:01,2\n", "line 3: a byte of one hexadecimal digit"},
        {"REGEDIT4\n[" + kRoot + "]\n\"a\"=hex:01,\\\n", "a continued line at the end of the file"},
        {"REGEDIT4\n[" + kRoot + "]\n\"a\"=-\n", "a value of a kind this store does not hold"},
        {"REGEDIT4\n[" + kRoot + "\\A\\\\B]\n", "line 2: Invalid key name"},
    };
    for (const Case& c : cases) {
        const std::string msg = ErrorMessage<ESettingsError>([&] { TFileSettings::FromText(c.text, kRoot); });
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.text << " -> " << msg;
    }
    // Empty text needs no REGEDIT4 header and parses as an empty tree.
    EXPECT_TRUE(TFileSettings::FromText("", kRoot) == TSettingsKey());
}

TEST(SettingsFile, SavesAtomicallyWithOwnerOnlyMode) {
    ScopedTempDir dir("settings_file");
    // Neither the folder nor the file exists yet. Read yields an empty tree, and the first Update
    // creates both with mode 0600.
    TFileSettings store(dir.path() / "conf" / "archive.reg", kRoot);
    EXPECT_TRUE(store.Read() == TSettingsKey());
    store.Update([](TSettingsKey& r) { r.CreateKey("Main").WriteString("pwd", "secret"); });
    struct stat st {};
    ASSERT_EQ(::stat(store.File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const TSettingsKey before = store.Read();
    EXPECT_EQ(before.OpenKey("Main")->ReadString("pwd"), "secret");

    // A failure in the change or in the writing leaves the file as it was.
    EXPECT_THROW(store.Update([](TSettingsKey& r) {
        r.DeleteKey("Main");
        throw ESettingsError("midway");
    }),
                 ESettingsError);
    // BeforeReplace runs during saving, after the change has been made. Throwing there must abort
    // the save just as a throw inside the change function does.
    store.BeforeReplace = [] { throw ESettingsError("disk full"); };
    EXPECT_THROW(store.Update([](TSettingsKey& r) { r.DeleteKey("Main"); }), ESettingsError);
    store.BeforeReplace = nullptr;
    EXPECT_TRUE(store.Read() == before);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path() / "conf")) files += e.is_regular_file();
    // Only the settings file and its lock file remain, so the failed saves removed their temporary
    // files.
    EXPECT_EQ(files, 2u);  // the settings and the lock file: no temporary left behind
}

// A settings file that exists but holds nothing (or that cannot be read as a
// file) is an error for the caller, never the defaults; a missing one is empty.
TEST(SettingsFile, EmptyOrUnreadableFileIsAnError) {
    ScopedTempDir dir("settings_empty");
    const auto file = dir.path() / "archive.reg";
    // An empty file and one holding only blanks and line ends are both refused with the same
    // message.
    for (const char* text : {"", " \r\n\n"}) {
        std::ofstream(file, std::ios::binary) << text;
        TFileSettings store(file, kRoot);
        const std::string msg = ErrorMessage<ESettingsError>([&] { store.Read(); });
        EXPECT_EQ(msg, "Settings file \"" + file.string() + "\" is empty or unreadable");
        // An update never builds on the missing content either.
        EXPECT_THROW(store.Update([](TSettingsKey& r) { r.WriteInteger("a", 1); }), ESettingsError);
        // The file keeps its size, so the refused Update wrote nothing.
        EXPECT_EQ(std::filesystem::file_size(file), std::string(text).size());
    }
    std::filesystem::remove(file);
    // A folder in the file's place is an error too, not an empty tree.
    std::filesystem::create_directory(file);
    EXPECT_THROW(TFileSettings(file, kRoot).Read(), ESettingsError);
}

TEST(SettingsFile, ConcurrentSaversDoNotLoseUpdates) {
    ScopedTempDir dir("settings_lock");
    const auto file = dir.path() / "counter.reg";
    constexpr int kPerThread = 40;
    // Three threads each add 40 to the counter through read-modify-write. Only if Update holds the
    // lock across the read and the save does the total reach 120.
    auto work = [&] {
        TFileSettings store(file, kRoot);  // a store object per thread, as per process
        for (int i = 0; i < kPerThread; ++i)
            store.Update([](TSettingsKey& r) {
                // A missing counter starts at 0, since ReadInteger throws on a missing value.
                const int32_t n = r.ValueExists("n") ? r.ReadInteger("n") : 0;
                r.WriteInteger("n", n + 1);
            });
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(TFileSettings(file, kRoot).Read().ReadInteger("n"), 3 * kPerThread);
}

TEST(SettingsMemory, UpdateIsAllOrNothing) {
    TMemorySettings store("ROOT");
    store.Update([](TSettingsKey& r) { r.WriteInteger("a", 1); });
    // The throw discards the write of 2, so "a" still reads 1.
    EXPECT_THROW(store.Update([](TSettingsKey& r) {
        r.WriteInteger("a", 2);
        throw ESettingsError("x");
    }),
                 ESettingsError);
    EXPECT_EQ(store.Read().ReadInteger("a"), 1);
    // KeyPath joins the root and the key name with a backslash.
    EXPECT_EQ(store.KeyPath("Main"), "ROOT\\Main");
}

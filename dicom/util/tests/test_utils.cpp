/*
 * Exercises the general helpers in Utils.h: day-first date and time parsing, a token scanner with
 * 1-based character positions, hex and padding helpers, comma-decimal number text, rectangle
 * geometry, code-page conversion, a per-thread window registry, link-aware directory deletion and
 * a file lock. Failures are checked by their exact message text through the Message helper. The
 * lock test forks a child and runs two threads in each process, so the lock must exclude both
 * threads and processes.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "dicom/util/Utils.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {
// Each test gets its own fresh directory, named with the korva_utils_ prefix.
fs::path TempDir(const char* name) { return test::FreshTempDir(std::string("korva_utils_") + name); }

std::string Message(const std::function<void()>& f) { return test::ErrorMessage(f); }
} // namespace

TEST(Utils, ParsesDayFirstDates) {
    TDateTime d = 0;
    // The day comes first: "5/3" is 5 March of the current year.
    ASSERT_TRUE(TryParseDate("5/3", d));
    EXPECT_DOUBLE_EQ(d, EncodeDate(CurrentYear(), 3, 5));
    ASSERT_TRUE(TryParseDate("31/12/2020", d));
    EXPECT_DOUBLE_EQ(d, EncodeDate(2020, 12, 31));
    // 31 February is rejected rather than rolled over into March.
    EXPECT_FALSE(TryParseDate("31/02/2020", d));
    EXPECT_FALSE(TryParseDate("05/03/abcd", d));
    EXPECT_FALSE(TryParseDate("", d));
    EXPECT_EQ(Message([] { ParseDate("x"); }), "Formato data non corretto");
}

TEST(Utils, ParsesTimes) {
    TDateTime t = 0;
    // Both "." and ":" separate hours from minutes, and the seconds may be left out.
    ASSERT_TRUE(TryParseTime("9.30", t));
    EXPECT_DOUBLE_EQ(t, EncodeTime(9, 30, 0, 0));
    ASSERT_TRUE(TryParseTime("23:59:58", t));
    EXPECT_DOUBLE_EQ(t, EncodeTime(23, 59, 58, 0));
    EXPECT_FALSE(TryParseTime("xx:10", t));
    EXPECT_FALSE(TryParseTime("25:00", t));
    EXPECT_EQ(Message([] { ParseTime("xx"); }), "Formato time non corretto");
}

TEST(Utils, TokenScanner) {
    // Positions are 1-based. After reading "abc" the scanner stands past the ";" at position 4, so
    // pos becomes 5.
    int pos = 1;
    std::string tok;
    ReadToken("abc;def", pos, U';', tok);
    EXPECT_EQ(tok, "abc");
    EXPECT_EQ(pos, 5);
    ReadToken("abc;def", pos, U';', tok);
    EXPECT_EQ(tok, "def");
    // At the end of the text pos is the length plus one, here 8.
    EXPECT_EQ(pos, 8);
    pos = 1;
    // With a maximum length of 2 the token stops at "ab" and the separator is not consumed, which
    // leaves pos at 3.
    ReadToken("abc;def", pos, U';', tok, 2);
    EXPECT_EQ(tok, "ab");
    EXPECT_EQ(pos, 3);
    // Positions count characters, not bytes.
    pos = 1;
    ReadToken("èé;x", pos, U';', tok);
    EXPECT_EQ(tok, "èé");
    EXPECT_EQ(pos, 4);
    EXPECT_TRUE(TryChar("èé;x", pos, U'x'));
    EXPECT_EQ(pos, 5);

    pos = 2;
    EXPECT_FALSE(TryChar("a,b", pos, U';'));
    // ExpectChar throws where TryChar returns false. Neither moves pos on failure, so the next
    // ExpectChar still starts at the ",".
    EXPECT_EQ(Message([&] { ExpectChar("a,b", pos, U';'); }), "Carattere non trovato");
    ExpectChar("a,b", pos, U',');
    EXPECT_EQ(pos, 3);

    pos = 1;
    // Width 4 reads "0123" as 123 and stops before the "x".
    EXPECT_EQ(ScanInt("0123x", pos, 4), 123);
    EXPECT_EQ(pos, 5);
    pos = 1;
    // A fifth digit follows the four allowed, and the call throws.
    EXPECT_EQ(Message([&] { ScanInt("12345", pos, 4); }), "ScanInt error");
    pos = 1;
    EXPECT_EQ(Message([&] { ScanInt("x", pos, 0); }), "'' is not a valid integer value");

    // A valid escape is two hex digits after the escape character, so "%3B" becomes ";". "%zz" and
    // the cut-off "%4" stay literal.
    EXPECT_EQ(UnescapeString("a%3Bb%zz%4", U'%'), "a;b%zz%4");
    pos = 1;
    // Separators are looked for in the raw text, so the escaped ";" does not end the token. pos 7
    // lies past the real ";" at position 6.
    ReadEscapedToken("a%3Bb;c", pos, U';', tok, U'%');
    EXPECT_EQ(tok, "a;b");
    EXPECT_EQ(pos, 7);
    ReadEscapedToken("a%3Bb;c", pos, U';', tok, U'%');
    EXPECT_EQ(tok, "c");
    EXPECT_EQ(pos, 9);
    ReadEscapedToken("a%3Bb;c", pos, U';', tok, U'%');
    // Reading past the end yields an empty token.
    EXPECT_EQ(tok, "");
}

TEST(Utils, HexAndFixedWidth) {
    const unsigned char bytes[] = {1, 171, 255};
    // Digits are uppercase with one space between bytes and no trailing space.
    EXPECT_EQ(BytesToHex(bytes, 3), "01 AB FF");
    EXPECT_EQ(BytesToHex(bytes, 0), "");
    EXPECT_EQ(StrToHex("\x01\xAB"), "01 AB");
    // Whitespace between pairs is skipped and lowercase is accepted. An odd digit count throws
    // EKorva with its own message, and a non-hex digit throws EConvertError.
    EXPECT_EQ(HexToBytes(" 01 ab\tFF"), "\x01\xAB\xFF");
    EXPECT_EQ(HexToBytes(""), "");
    EXPECT_EQ(Message([] { HexToBytes("0A1"); }), "Atteso esadecimale con due cifre");
    EXPECT_THROW(HexToBytes("0G"), EConvertError);

    EXPECT_EQ(PadLeft("7", 3, U'0'), "007");
    // PadLeft keeps the rightmost characters when the text is too long, and PadRight keeps the
    // leftmost. Both count characters, so "è" plus two dots makes three.
    EXPECT_EQ(PadLeft("12345", 3, U'0'), "345");
    EXPECT_EQ(PadRight("abcdef", 3, U' '), "abc");
    EXPECT_EQ(PadRight("è", 3, U'.'), "è..");
    EXPECT_EQ(PadRight("x", 0, U' '), "");
    EXPECT_EQ(TruncateStr("àèìòù", 2), "àè");
}

TEST(Utils, FloatsInTheModuleFormat) {
    // Comma is the decimal separator. -0.5 with no decimals rounds away from zero to -1.
    EXPECT_EQ(FloatToStrDec(1234.5, 2), "1234,50");
    EXPECT_EQ(FloatToStrDec(-0.5, 0), "-1");
    // On input the dot is the thousands separator.
    EXPECT_DOUBLE_EQ(StrToFloatDec("1.234,5"), 1234.5);
    EXPECT_DOUBLE_EQ(StrToFloatDec("7"), 7);
    EXPECT_THROW(StrToFloatDec("1,2,3"), EConvertError);
    EXPECT_THROW(StrToFloatDec("72.5"), EConvertError);  // never 725
}

TEST(Utils, Geometry) {
    const TRect r{0, 0, 10, 10};
    // The last argument includes the right and bottom edges, so (10,10) is inside only when it is
    // true. The top-left corner is inside either way.
    EXPECT_TRUE(PointInRect({10, 10}, r, true));
    EXPECT_FALSE(PointInRect({10, 10}, r, false));
    EXPECT_TRUE(PointInRect({0, 0}, r, false));
    EXPECT_FALSE(PointInRect({-1, 5}, r, true));
    TRect g = r;
    // GrowRect moves each side outward by the amount, and ShrinkRect undoes it exactly.
    GrowRect(g, 2);
    EXPECT_EQ(g, (TRect{-2, -2, 12, 12}));
    ShrinkRect(g, 2);
    EXPECT_EQ(g, r);
}

TEST(Utils, CodePagesAndSystemStandIns) {
    // Code page 28591 maps ü to the single byte 0xFC and back again.
    EXPECT_EQ(UnicodeToCodePage("Müller", 28591), "M\xFCller");
    EXPECT_EQ(CodePageToUnicode("M\xFCller", 28591), "Müller");
    EXPECT_EQ(UnicodeToCodePage("", 28591), "");
    EXPECT_EQ(UnicodeToCodePage("è", 0), "è");  // the system code page is UTF-8
    // With no fixed drive to report, the result is the NUL character.
    EXPECT_EQ(FirstFixedDrive(), '\0');

    EXPECT_EQ(FindThreadWindowByClass(CurrentThreadId(), "TfrmViewer"), 0u);
    // A lookup needs both the thread id and the exact class name, compared case-sensitively. A
    // window registered for another thread is not found.
    RegisterWindow(0x1234, CurrentThreadId(), "TfrmViewer");
    RegisterWindow(0x5678, CurrentThreadId() + 1, "TfrmBrowser");
    EXPECT_EQ(FindThreadWindowByClass(CurrentThreadId(), "TfrmViewer"), 0x1234u);
    EXPECT_EQ(FindThreadWindowByClass(CurrentThreadId(), "tfrmviewer"), 0u);
    EXPECT_EQ(FindThreadWindowByClass(CurrentThreadId(), "TfrmBrowser"), 0u);
    EXPECT_EQ(FindThreadWindowByClass(CurrentThreadId(), ""), 0u);
    // Unregistering by handle removes the entry, so the same lookup now fails.
    UnregisterWindow(0x1234);
    UnregisterWindow(0x5678);
    EXPECT_EQ(FindThreadWindowByClass(CurrentThreadId(), "TfrmViewer"), 0u);
}

TEST(Utils, DeleteDirTreeNeverFollowsLinks) {
    const fs::path root = TempDir("del");
    const fs::path victim = root / "tree";
    const fs::path outside = root / "outside";
    fs::create_directories(victim / "a" / "b");
    fs::create_directories(outside);
    std::ofstream(victim / "a" / "b" / "f.txt") << "x";
    std::ofstream(victim / "g.txt") << "y";
    std::ofstream(outside / "keep.txt") << "keep";
    fs::create_directory_symlink(outside, victim / "a" / "link");
    fs::create_symlink(outside / "keep.txt", victim / "filelink");

    // A trailing separator on the path is accepted.
    EXPECT_TRUE(DeleteDirTree(victim.string() + "/"));
    // symlink_status is used so that a dangling link left at the path would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    // The directory link and the file link are removed without touching what they point to.
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    // A link given as the tree itself goes; its target stays.
    fs::create_directory_symlink(outside, root / "l2");
    EXPECT_TRUE(DeleteDirTree(root / "l2"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    // Contents of a link are never entered either.
    EXPECT_TRUE(DeleteDirContents(root / "l3-missing"));
    fs::create_directory_symlink(outside, root / "l3");
    EXPECT_TRUE(DeleteDirContents(root / "l3"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    EXPECT_TRUE(DeleteDirTree(root / "missing"));
    fs::create_directories(root / "empty");
    EXPECT_TRUE(DeleteDirContents(root / "empty"));
    fs::remove_all(root);
}

TEST(Utils, LockFileErrorsCarryTheSystemText) {
    const std::string msg = Message([] { LockFileAcquire("/nonexistent-dir/x.lock"); });
    // The message ends with the system's text for the failed open.
    EXPECT_EQ(msg, "Fallito creazione handle file di lock: No such file or directory");
}

// Two processes with two threads each increment a counter file under the lock;
// without exclusion, read-modify-write cycles would lose updates.
TEST(Utils, LockFileExcludesThreadsAndProcesses) {
    const fs::path dir = TempDir("lock");
    const fs::path lockPath = dir / "counter.lock";
    const fs::path counter = dir / "counter.txt";
    std::ofstream(counter) << 0;
    constexpr int kRounds = 200;

    auto worker = [&] {
        for (int i = 0; i < kRounds; ++i) {
            // Each round holds the lock across both the read and the write of the counter.
            TLockFile lock = LockFileAcquire(lockPath);
            int v = 0;
            {
                std::ifstream in(counter);
                in >> v;
            }
            // Yielding between read and write widens the window in which an unguarded update would
            // be lost.
            std::this_thread::yield();
            {
                std::ofstream out(counter, std::ios::trunc);
                out << v + 1;
            }
            LockFileRelease(lock);
        }
    };
    auto twoThreads = [&] {
        std::thread a(worker), b(worker);
        a.join();
        b.join();
    };

    // The child runs the same workload as the parent, at the same time.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            twoThreads();
        } catch (...) {
            _exit(1);
        }
        // _exit skips the child's atexit handlers and static destructors, which belong to the
        // parent's test run.
        _exit(0);
    }
    twoThreads();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    int v = 0;
    std::ifstream(counter) >> v;
    // Four workers of 200 rounds each give 800 when no update is lost.
    EXPECT_EQ(v, 4 * kRounds);
    // The lock file stays after release, and the test expects it to hold four bytes.
    EXPECT_EQ(fs::file_size(lockPath), 4u);
    fs::remove_all(dir);
}

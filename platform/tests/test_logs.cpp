/*
 * Tests TLog end to end on real files: each test gets its own temporary folder, removed in
 * TearDown. A log file is read whole and split at CRLF; every line starts with the 22-character
 * stamp "[dd/mm/yyyy hh:mm:ss] ", which is stripped with substr(22) before comparing. The cases
 * cover level filtering, a single byte order mark across appends, file mode, unwritable paths, hex
 * dumps, decoding of streamed input and several processes writing through one lock file.
 */
#include "platform/Logs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "platform/stream.h"
#include "testsupport/korva_test.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name in the folder name keeps tests from sharing or clobbering each other's
        // files.
        dir_ = test::FreshTempDir(std::string("korva_log_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    static std::string Slurp(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Splits only at CRLF, so a bare "\n" stays inside a line; a final piece without CRLF gets the
    // "<no line end>" marker so a missing terminator fails comparisons.
    static std::vector<std::string> Lines(const std::string& body) {
        std::vector<std::string> out;
        size_t p = 0;
        while (p < body.size()) {
            const size_t e = body.find("\r\n", p);
            if (e == std::string::npos) {
                out.push_back(body.substr(p) + "<no line end>");
                break;
            }
            out.push_back(body.substr(p, e - p));
            p = e + 2;
        }
        return out;
    }
    fs::path dir_;
};

const std::regex kStamp(R"(^\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] )");

TEST_F(LogTest, LevelsBomAppendAndMode) {
    const std::string p = Path("a.log");
    {
        TLog log(p, 0, "X ", "");
        // Level 0 reports Stato 0 and, as checked below, never creates the file.
        EXPECT_EQ(log.Stato(), 0);
        log.WriteInfo("nothing");
    }
    EXPECT_FALSE(fs::exists(p));
    {
        // At level 3 debug and process messages are dropped while warning and info are kept,
        // giving the first two of the three lines asserted below.
        TLog log(p, 3, "AB ", "");
        EXPECT_EQ(log.Stato(), 1);
        log.WriteDebug("debug");
        log.WriteProcess("process");
        log.WriteWarning("warn \xC3\xA8");
        log.WriteInfo("info");
    }
    {
        // The third line proves level 5 keeps debug messages; only one byte order mark at the
        // start proves appending does not write another.
        TLog log(p, 5, "CD ", "");  // appends, no second byte order mark
        log.WriteDebug("again");
    }
    const std::string body = Slurp(p);
    ASSERT_EQ(body.substr(0, 3), "\xEF\xBB\xBF");
    const auto lines = Lines(body.substr(3));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_search(lines[0], kStamp));
    EXPECT_EQ(lines[0].substr(22), "AB warn \xC3\xA8");
    EXPECT_EQ(lines[1].substr(22), "AB info");
    EXPECT_EQ(lines[2].substr(22), "CD again");
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, UnwritablePathAndUncreatableLock) {
    // A path in a missing folder gives Stato -1, writes are silently dropped, and no folders are
    // created.
    TLog bad(Path("missing/dir/a.log"), 5, "", "");
    EXPECT_EQ(bad.Stato(), -1);
    bad.WriteInfo("lost");
    EXPECT_FALSE(fs::exists(Path("missing")));

    const std::string p = Path("b.log");
    // The lock path, padded with spaces, lies in a missing folder, so no lock is kept (PathLock
    // empty) but logging still works.
    TLog log(p, 5, "", "  " + Path("nodir/lock") + " ");
    EXPECT_EQ(log.PathLock(), "");
    EXPECT_EQ(log.Stato(), 1);
    log.WriteInfo("still written");
    EXPECT_NE(Slurp(p).find("still written\r\n"), std::string::npos);
}

TEST_F(LogTest, HexDump) {
    const std::string p = Path("c.log");
    {
        TLog log(p, 5, "SIGL", Path("c.lock"));
        // Rows show the bytes in hex, padded to a 54-character column, then 16 characters of text
        // in brackets: "41 0A 42" gets 46 spaces, and the newline appears as '.'.
        log.WriteBlock(1, std::string("A\nB", 3), "", 2);
        std::string twenty;
        for (int i = 0; i < 20; ++i) twenty += static_cast<char>(0x30 + i);
        twenty[19] = static_cast<char>(0xE8);
        // Twenty bytes give two rows, 16 and 4; the second row continues at 0x40 '@' and keeps
        // 0xE8 raw.
        log.WriteBlock(1, twenty, "pp", 0);
    }
    const auto lines = Lines(Slurp(p).substr(3));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(22), "SIGL  41 0A 42" + std::string(46, ' ') + "[A.B" + std::string(13, ' ') + "]");
    EXPECT_EQ(lines[1].substr(22),
              "pp30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F       [0123456789:;<=>?]");
    // the text column keeps raw bytes (not converted)
    EXPECT_EQ(lines[2].substr(22), "pp40 41 42 E8" + std::string(43, ' ') + "[@AB\xE8" + std::string(12, ' ') + "]");
}

TEST_F(LogTest, WriteStreamDetectsBom) {
    const std::string p = Path("d.log");
    TLog log(p, 5, "", "");
    // UTF-16LE with BOM: "a\r\nb"
    TMemoryStream ms(std::vector<uint8_t>{0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0, 0xE8, 0});
    log.WriteStream(1, ms);
    // Input without a byte order mark is taken as it is, with a bare "\n" also splitting lines.
    TMemoryStream plain(std::vector<uint8_t>{'x', '\n', 'y'});
    log.WriteStream(1, plain);
    const auto lines = Lines(Slurp(p).substr(3));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(22), "a");
    EXPECT_EQ(lines[1].substr(22), "\xC3\xA8");
    EXPECT_EQ(lines[2].substr(22), "x");
    EXPECT_EQ(lines[3].substr(22), "y");
}

// Several processes share one log through a lock file: every line arrives
// whole, and time stamps (taken under the lock) never go backwards.
TEST_F(LogTest, FourProcessesThroughOneLock) {
    const std::string p = Path("m.log");
    const std::string lock = Path("m.lock");
    constexpr int kProcs = 4, kLines = 2000;
    std::vector<pid_t> kids;
    for (int k = 0; k < kProcs; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens its own TLog on the same file and lock; _exit skips the parent's
            // test teardown, and exit code 2 marks a failed open.
            TLog log(p, 5, "P" + std::to_string(k) + " ", lock);
            if (log.Stato() != 1) _exit(2);
            const std::string pad(100, static_cast<char>('a' + k));
            for (int i = 0; i < kLines; ++i) log.WriteInfo(std::to_string(i) + " " + pad);
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string body = Slurp(p);
    ASSERT_EQ(body.substr(0, 3), "\xEF\xBB\xBF");
    const auto lines = Lines(body.substr(3));
    // An exact count shows that no line was lost or merged with another.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kProcs * kLines));
    std::map<int, int> next;
    std::string lastStamp;
    const std::regex line(R"(^\[(\d\d)/(\d\d)/(\d{4}) (\d\d:\d\d:\d\d)\] P(\d) (\d+) ([a-d]{100})$)");
    for (const auto& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        const int k = std::stoi(m[5]);
        // Each process's numbers must appear in order, so no process's lines were reordered.
        EXPECT_EQ(std::stoi(m[6]), next[k]++);
        EXPECT_EQ(m[7].str(), std::string(100, static_cast<char>('a' + k)));
        // Rebuilt as year, month, day, time so plain string comparison is chronological.
        const std::string stamp = m[3].str() + m[2].str() + m[1].str() + m[4].str();
        EXPECT_LE(lastStamp, stamp);
        lastStamp = stamp;
    }
    for (int k = 0; k < kProcs; ++k) EXPECT_EQ(next[k], kLines);
}

} // namespace

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/replacefile.h"
#include "platform/system.h"
#include "testsupport/korva_test.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t Entries(const fs::path& dir)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

} // namespace

// The old content stays until Commit, an abandoned write leaves nothing behind,
// and a committed one keeps the replaced file's permission bits.
TEST(ReplaceFile, OldContentStaysUntilCommitAndModeIsKept) {
    const test::ScopedTempDir tmp("korva_replace");
    const fs::path target = tmp.Write("out.bin", "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    {
        TReplaceFile r(target);
        std::ofstream(r.TempPath(), std::ios::binary) << "new";
        EXPECT_EQ(Slurp(target), "old");
    }
    EXPECT_EQ(Slurp(target), "old");
    EXPECT_EQ(Entries(tmp.path()), 1u);
    {
        TReplaceFile r(target);
        std::ofstream(r.TempPath(), std::ios::binary) << "new";
        r.Commit();
    }
    EXPECT_EQ(Slurp(target), "new");
    EXPECT_EQ(Entries(tmp.path()), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A symbolic link stays a link; the file it names is replaced, or created when
// the link dangles.
TEST(ReplaceFile, LinksAreFollowed) {
    const test::ScopedTempDir tmp("korva_replace");
    const fs::path real = tmp.Write("real.bin", "old");
    fs::create_directory(tmp.path() / "sub");
    fs::create_symlink(real, tmp.path() / "link.bin");
    fs::create_symlink("../sub/new.bin", tmp.path() / "sub" / "dangling.bin");
    fs::create_symlink("dangling.bin", tmp.path() / "sub" / "chain.bin");
    struct Case {
        fs::path link, file;
    } const cases[] = {
        {tmp.path() / "link.bin", real},
        {tmp.path() / "sub" / "chain.bin", tmp.path() / "sub" / "new.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        TReplaceFile r(c.link);
        std::ofstream(r.TempPath(), std::ios::binary) << "new";
        r.Commit();
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(Slurp(c.file), "new");
    }
    fs::create_symlink("loop.bin", tmp.path() / "loop.bin");
    EXPECT_THROW(TReplaceFile(tmp.path() / "loop.bin"), EFOpenError);
}

// Whatever is not a regular file is refused and left as it was, also behind a link.
TEST(ReplaceFile, OnlyRegularFilesAreReplaced) {
    const test::ScopedTempDir tmp("korva_replace");
    const fs::path fifo = tmp.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(tmp.path() / "folder");
    fs::create_symlink("/dev/null", tmp.path() / "null");
    for (const char* name : {"fifo", "folder", "null"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(TReplaceFile(tmp.path() / name), EFOpenError);
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_empty(tmp.path() / "folder"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(Entries(tmp.path()), 3u);
}

// A folder that is missing or takes no new file: the error names the file
// asked for and the system's reason, never the hidden temporary name.
TEST(ReplaceFile, MissingOrReadOnlyFolderNamesTheTarget) {
    const test::ScopedTempDir tmp("korva_replace");
    const fs::path missing = tmp.path() / "no" / "out.bin";
    EXPECT_EQ(test::ErrorMessage<EFOpenError>([&] { TReplaceFile r(missing); }),
              "Cannot create file \"" + missing.string() + "\". " + LastErrorText(ENOENT));

    // Read-only for others; root writes anywhere, so there the folder is made immutable.
    const fs::path ro = tmp.path() / "ro";
    fs::create_directory(ro);
    const bool root = geteuid() == 0;
    if (!root)
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    else if (test::RunExitCode({"chattr", "+i", ro.string()}) != 0)
        GTEST_SKIP() << "cannot make a folder that takes no new file here";
    const std::string msg = test::ErrorMessage<EFOpenError>([&] { TReplaceFile r(ro / "out.bin"); });
    if (root) test::RunExitCode({"chattr", "-i", ro.string()});
    fs::permissions(ro, fs::perms::owner_all);
    EXPECT_EQ(msg, "Cannot create file \"" + (ro / "out.bin").string() + "\". " + LastErrorText(root ? EPERM : EACCES));
    EXPECT_EQ(Entries(ro), 0u);
}

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/error.h"
#include "platform/replacefile.h"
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

// A symbolic link stays a link; the file it names is replaced.
TEST(ReplaceFile, LinkIsFollowed) {
    const test::ScopedTempDir tmp("korva_replace");
    const fs::path real = tmp.Write("real.bin", "old");
    const fs::path link = tmp.path() / "link.bin";
    fs::create_symlink(real, link);
    TReplaceFile r(link);
    std::ofstream(r.TempPath(), std::ios::binary) << "new";
    r.Commit();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Slurp(real), "new");
}

TEST(ReplaceFile, MissingFolderThrows) {
    const test::ScopedTempDir tmp("korva_replace");
    EXPECT_THROW(TReplaceFile(tmp.path() / "no" / "out.bin"), EFOpenError);
}

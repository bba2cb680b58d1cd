// The lock-file guard: one owner at a time, the lock goes with a move and is
// released when its last owner dies or releases it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/lockfile.h"
#include "testsupport/korva_test.h"

namespace korva {
namespace {

// Whether another open file description of the file holds a lock on bytes 0..3
// (asked without waiting).
bool LockedElsewhere(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 4;
    const bool ok = ::fcntl(fd, F_OFD_GETLK, &fl) == 0;
    ::close(fd);
    return ok && fl.l_type != F_UNLCK;
}

TEST(LockFile, GuardMovesAndReleases) {
    const test::ScopedTempDir tmp("korva_lockfile");
    const auto p = tmp.path() / "x.lock";
    {
        TLockFile a = TLockFile::Acquire(p);
        EXPECT_EQ(std::filesystem::file_size(p), 4u);  // created with four zero bytes
        EXPECT_TRUE(LockedElsewhere(p));
        TLockFile b = std::move(a);
        EXPECT_FALSE(a.Held());
        EXPECT_TRUE(b.Held());
        EXPECT_TRUE(LockedElsewhere(p));
        a = std::move(b);  // back again; assignment over an empty guard
        EXPECT_TRUE(a.Held());
        a.Release();
        EXPECT_FALSE(LockedElsewhere(p));
        a.Release();  // nothing held: nothing happens
        a = TLockFile::Acquire(p);
        EXPECT_TRUE(LockedElsewhere(p));
    }
    EXPECT_FALSE(LockedElsewhere(p));  // the guard's end released it
}

} // namespace
} // namespace korva

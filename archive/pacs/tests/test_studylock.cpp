// The study lock serializes work on one study between threads with their own
// lock objects and between processes: the second waits until the first releases.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <thread>

#include "archive/config/ConfigPacs.h"
#include "testsupport/korva_test.h"

using namespace korva;
using korva::test::ScopedTempDir;
namespace fs = std::filesystem;

namespace {

struct StudyTree {
    ScopedTempDir tmp{"korva_studylock"};
    TMemorySettings store;
    TKorvaPacsConfig cfg{store};
    StudyTree() {
        cfg.SetCountVolumi(1);
        cfg.GetVolume(0).Volume = "";
        cfg.GetVolume(0).RootPathDir = tmp.path().string();
        cfg.UpdateDirStudio(0, 4660);
    }
};

} // namespace

TEST(StudyLock, SecondThreadWaitsForTheFirst) {
    StudyTree t;
    std::atomic<bool> released{false}, secondHolds{false}, sawRelease{false};
    TLockFile first = t.cfg.LockStudio(0, 4660);
    std::thread second([&] {
        TLockFile mine = t.cfg.LockStudio(0, 4660);
        sawRelease = released.load();
        secondHolds = true;
        TKorvaPacsConfig::UnlockStudio(mine);
    });
    // Give the second thread room to get the lock if the lock did not hold it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(secondHolds.load());
    released = true;
    TKorvaPacsConfig::UnlockStudio(first);
    second.join();
    EXPECT_TRUE(secondHolds.load());
    EXPECT_TRUE(sawRelease.load());
    // Another study is not held back by this one.
    t.cfg.UpdateDirStudio(0, 4661);
    TLockFile a = t.cfg.LockStudio(0, 4660);
    TLockFile b = t.cfg.LockStudio(0, 4661);
    EXPECT_TRUE(a.Held() && b.Held());
}

TEST(StudyLock, SecondProcessWaitsForTheFirst) {
    StudyTree t;
    const fs::path releasedMark = t.tmp.path() / "released";
    const fs::path childMark = t.tmp.path() / "child_holds";
    TLockFile first = t.cfg.LockStudio(0, 4660);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int rc = 3;
        try {
            TLockFile mine = t.cfg.LockStudio(0, 4660);
            rc = fs::exists(releasedMark) ? 0 : 1;  // 1: got the lock while the parent held it
            std::ofstream(childMark) << "x";
        } catch (...) {
            rc = 2;
        }
        _exit(rc);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(childMark));
    std::ofstream(releasedMark) << "x";
    TKorvaPacsConfig::UnlockStudio(first);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(childMark));
}

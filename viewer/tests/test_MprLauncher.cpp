// The MPR launcher with the korvaMPR stand-in, which writes down its working
// folder and arguments (KORVA_MPR_RECORD) and waits to be ended.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "testsupport/korva_test.h"
#include "viewer/MprLauncher.h"
#include "viewer/tests/mpr_record.h"

using namespace korva;
using korva::test::PidFd;
using korva::test::Recorded;
namespace fs = std::filesystem;

namespace {

const fs::path kMpr = KORVA_KORVAMPR_PATH;

// The window as the launcher sees it: what was posted to it.
class TFakeWindow : public IMprWindow {
public:
    // Records each posted text in order; the lock and the notify let the test wait here for posts
    // made from another thread.
    void PostMessaggio(const std::string& text) override {
        std::lock_guard<std::mutex> g(lock_);
        messages_.push_back(text);
        posted_.notify_all();
    }
    void PostClose() override {
        std::lock_guard<std::mutex> g(lock_);
        ++closes_;
        posted_.notify_all();
    }
    // Waits (at most 10 s) until n closes, or n messages, have been posted.
    bool WaitCloses(int n) {
        std::unique_lock<std::mutex> g(lock_);
        // With a predicate, posts made before the wait also count; after 10 s it returns false, so
        // the ASSERT fails instead of hanging the test.
        return posted_.wait_for(g, std::chrono::seconds(10), [&] { return closes_ >= n; });
    }
    bool WaitMessages(size_t n) {
        std::unique_lock<std::mutex> g(lock_);
        return posted_.wait_for(g, std::chrono::seconds(10), [&] { return messages_.size() >= n; });
    }
    // Returns a copy taken under the lock, so it can be compared while posts continue.
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> g(lock_);
        return messages_;
    }
    int Closes() {
        std::lock_guard<std::mutex> g(lock_);
        return closes_;
    }

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::vector<std::string> messages_;
    int closes_ = 0;
};


// A pidfd turns readable once its process has ended: poll gives 1 then, 0 after the 10 s time-out,
// and -1 on error.
bool Ends(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 10000) == 1;
}

class MprLauncher : public ::testing::Test {
protected:
    // The started child inherits this variable and writes its record into this test's temporary
    // folder.
    void SetUp() override { setenv("KORVA_MPR_RECORD", record.c_str(), 1); }
    void TearDown() override { unsetenv("KORVA_MPR_RECORD"); }

    // Members are built in declaration order, so dir must come before record, which is built from
    // its path.
    korva::test::ScopedTempDir dir{"mpr_launcher"};
    fs::path record = dir.path() / "record";
    TFakeWindow window;
};

TEST_F(MprLauncher, EachArgumentArrivesWhole) {
    // Blanks, both kinds of quotes and a dash inside the folder name check that each argument
    // reaches the child as one piece.
    const fs::path folder = dir.path() / "B with blanks" / "A \"quoted\" 'too' -x";
    fs::create_directories(folder);
    TMprLauncher launcher(window, kMpr);
    launcher.Show(folder / "image 1.dcm");
    // A started child shows up as one close posted to the window; waiting for it means the record
    // has been written.
    ASSERT_TRUE(window.WaitCloses(1));
    launcher.Close();
    EXPECT_EQ(launcher.LastError(), "");
    EXPECT_EQ(window.Closes(), 1);
    EXPECT_EQ(window.Messages(), std::vector<std::string>{MSG_OPENING_MPR});
    const fs::path self = ProgramFile();
    // The child starts in the folder of the test program, gets that program's full path, an empty
    // -suf= and the image's folder without the file name.
    EXPECT_EQ(Recorded(record), (std::vector<std::string>{self.parent_path().string(), "-appname=" + self.string(),
                                                          "-suf=", "-dir=" + folder.string()}));
}

// A child that writes a lot is never stopped by output nobody reads.
TEST_F(MprLauncher, ATalkativeChildRunsOn) {
    // 1 MiB of output that nobody reads, which the child must still be able to write.
    setenv("KORVA_MPR_NOISE", "1048576", 1);
    TMprLauncher launcher(window, kMpr);
    launcher.Show(dir.path() / "image.dcm");
    ASSERT_TRUE(window.WaitCloses(1));
    EXPECT_EQ(Recorded(record).size(), 4u);
    unsetenv("KORVA_MPR_NOISE");
    launcher.Close();
}

TEST_F(MprLauncher, AnotherShowEndsTheFirstChild) {
    TMprLauncher launcher(window, kMpr);
    launcher.Show(dir.path() / "one" / "x.dcm");
    ASSERT_TRUE(window.WaitCloses(1));
    launcher.Close();
    std::vector<std::string> fields = Recorded(record);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields.back(), "-dir=" + (dir.path() / "one").string());
    // The pid can still be read after Close, and the child is still running: the pidfd taken next
    // is what later shows it ended.
    const pid_t first = launcher.ChildPid();
    ASSERT_GT(first, 0);
    const int firstFd = PidFd(first);
    ASSERT_GE(firstFd, 0);

    launcher.Show(dir.path() / "two" / "y.dcm");
    EXPECT_TRUE(Ends(firstFd));
    close(firstFd);
    ASSERT_TRUE(window.WaitCloses(2));
    launcher.Close();
    fields = Recorded(record);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields.back(), "-dir=" + (dir.path() / "two").string());
    const pid_t second = launcher.ChildPid();
    EXPECT_NE(second, first);
    EXPECT_EQ(window.Closes(), 2);

    // Before another study loads, and at the end, the child goes.
    const int secondFd = PidFd(second);
    ASSERT_GE(secondFd, 0);
    // CloseMPR ends the child at once and resets ChildPid to 0.
    launcher.CloseMPR();
    EXPECT_EQ(launcher.ChildPid(), 0);
    EXPECT_TRUE(Ends(secondFd));
    close(secondFd);

    int lastFd = -1;
    {
        // Leaving this scope destroys the launcher, and with it the child ends.
        TMprLauncher other(window, kMpr);
        other.Show(dir.path() / "three" / "z.dcm");
        ASSERT_TRUE(window.WaitCloses(3));
        other.Close();
        lastFd = PidFd(other.ChildPid());
        ASSERT_GE(lastFd, 0);
    }
    EXPECT_TRUE(Ends(lastFd));
    close(lastFd);
}

TEST_F(MprLauncher, AProgramThatCannotStartLeavesTheWindowOpen) {
    TMprLauncher launcher(window, dir.path() / "no-such-program");
    launcher.Show(dir.path() / "x.dcm");
    // A failed start posts the opening message and then the error text, and no close.
    ASSERT_TRUE(window.WaitMessages(2));
    launcher.Close();
    EXPECT_EQ(launcher.LastError(), LastErrorText(ENOENT));
    EXPECT_EQ(launcher.ChildPid(), 0);
    EXPECT_EQ(window.Closes(), 0);
    EXPECT_EQ(window.Messages(), (std::vector<std::string>{MSG_OPENING_MPR, LastErrorText(ENOENT)}));
}

}  // namespace

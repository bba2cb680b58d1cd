// The "Open MPR" window on the off-screen platform with the korvaMPR
// stand-in of the build, which writes down its working folder and arguments
// (KORVA_MPR_RECORD) and waits to be ended.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtCore/qtestsupport_core.h>
#include <cstdlib>

#include "platform/process.h"
#include "platform/system.h"
#include "testsupport/korva_test.h"
#include "viewer/tests/mpr_record.h"
#include "viewer/ui/FormOpenMPR.h"

using namespace korva;
using korva::test::PidFd;
using korva::test::Recorded;
namespace fs = std::filesystem;

namespace {

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QApplication>);

// The stand-in ships into the build's program folder.
const fs::path kMpr = fs::path(KORVA_BINARY_DIR) / "bin" / "korvaMPR";

// True once the process behind the pidfd has ended (at most 10 s).
bool Ends(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = poll(&p, 1, 10000) == 1;
    close(pidfd);
    return ended;
}


class FormOpenMPR : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kMpr)) << kMpr;
        setenv("KORVA_MPR_RECORD", record.c_str(), 1);
    }
    void TearDown() override { unsetenv("KORVA_MPR_RECORD"); }

    // Shows the window on imageFile; true once it has closed itself.
    static bool ShowUntilClosed(TfrmOpenMPR& w, const fs::path& imageFile) {
        w.SetImageFile(imageFile);
        w.show();
        return QTest::qWaitFor([&] { return !w.isVisible(); }, 10000);
    }

    test::ScopedTempDir dir{"form_open_mpr"};
    fs::path record = dir.path() / "record";
};

TEST_F(FormOpenMPR, ShowingStartsTheChildAndCloses) {
    TfrmOpenMPR w(kMpr);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Open MPR"));
    EXPECT_EQ(w.lblMessaggio->objectName(), QStringLiteral("lblMessaggio"));
    EXPECT_EQ(w.btnAnnulla->text(), QStringLiteral("Annulla"));

    const fs::path folder = dir.path() / "B" / "A with \"blanks\"";
    fs::create_directories(folder);
    ASSERT_TRUE(ShowUntilClosed(w, folder / "image 1.dcm"));
    EXPECT_EQ(w.lblMessaggio->text(), QStringLiteral("Opening MPR"));
    const fs::path self = ProgramFile();
    EXPECT_EQ(Recorded(record), (std::vector<std::string>{self.parent_path().string(), "-appname=" + self.string(),
                                                          "-suf=", "-dir=" + folder.string()}));
    const pid_t first = w.Launcher().ChildPid();
    ASSERT_GT(first, 0);
    const int firstFd = PidFd(first);
    ASSERT_GE(firstFd, 0);

    // Showing again ends the first child before the second starts.
    ASSERT_TRUE(ShowUntilClosed(w, dir.path() / "two" / "y.dcm"));
    EXPECT_TRUE(Ends(firstFd));
    const std::vector<std::string> fields = Recorded(record);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields.back(), "-dir=" + (dir.path() / "two").string());
    const pid_t second = w.Launcher().ChildPid();
    EXPECT_NE(second, first);

    // Before another study loads the child goes.
    const int secondFd = PidFd(second);
    ASSERT_GE(secondFd, 0);
    w.CloseMPR();
    EXPECT_EQ(w.Launcher().ChildPid(), 0);
    EXPECT_TRUE(Ends(secondFd));
}

TEST_F(FormOpenMPR, TheChildEndsWithTheWindow) {
    int fd = -1;
    {
        TfrmOpenMPR w(kMpr);
        ASSERT_TRUE(ShowUntilClosed(w, dir.path() / "x.dcm"));
        fd = PidFd(w.Launcher().ChildPid());
        ASSERT_GE(fd, 0);
    }
    EXPECT_TRUE(Ends(fd));
}

TEST_F(FormOpenMPR, AProgramThatCannotStartKeepsTheWindowOpenUntilAnnulla) {
    TfrmOpenMPR w(dir.path() / "no-such-program");
    w.SetImageFile(dir.path() / "x.dcm");
    w.show();
    const QString error = QString::fromStdString(LastErrorText(ENOENT));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.lblMessaggio->text() == error; }, 10000));
    QTest::qWait(50);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Launcher().ChildPid(), 0);
    w.btnAnnulla->click();
    EXPECT_FALSE(w.isVisible());
}

} // namespace

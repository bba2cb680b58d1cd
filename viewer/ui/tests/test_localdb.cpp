// The browser's local-archive mode in process, on an embedded Firebird 3
// database with the archive's schema: opening errors, the study list, and a
// study loaded from its series folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <fstream>
#include <sstream>

#include "platform/error.h"
#include "testsupport/firebird_test.h"
#include "viewer/Kernel.h"
#include "viewer/remote/LocalArchive.h"
#include "viewer/ui/tests/localdb_fixture.h"
#include "viewer/ui/ViewerMain.h"
#include "viewer/ui/formBrowser.h"
#include "viewer/ui/formMonitors.h"
#include "viewer/ui/korMonitor.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

constexpr char kStudy[] = "1.2.826.0.1.3680043.2.1143.7";  // the study of MakeDicomObject's files

using test::PumpUntil;

} // namespace

TEST(LocalDbMode, ChosenBySwitchOrConfigurationAndSettingsFileNamed) {
    struct Case {
        std::vector<const char*> args;
        std::vector<std::string> config;
        TBrowserMode mode;
    };
    for (const Case& c : std::vector<Case>{
             {{"korvaViewer", "-localdb"}, {}, TBrowserMode::LocalDb},
             {{"korvaViewer"}, {"START_MODE = LocalDB"}, TBrowserMode::LocalDb},
             {{"korvaViewer", "-REMOTE"}, {"START_MODE=LOCALDB"}, TBrowserMode::Remote},
             {{"korvaViewer", "-LOCALDBX"}, {}, TBrowserMode::DicomDir},
         }) {
        EXPECT_EQ(StartModeOf(static_cast<int>(c.args.size()), c.args.data(), c.config), c.mode) << c.args.back();
    }
    EXPECT_EQ(ArchiveSettingsFile({"ARCHIVE_SETTINGS = /srv/korva/archive.reg "}), fs::path("/srv/korva/archive.reg"));
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(ArchiveSettingsFile({"START_MODE=LOCALDB"}), fs::path("/cfg/korva/KorvaArchive.reg"));
}

TEST(LocalDbMode, ArchivesThatCannotBeOpenedAreRefusedWithAReason) {
    // The embedded engine's environment is set before the client's first use.
    (void)test::EmbeddedFirebird();
    test::ScopedTempDir tmp("localdb_bad");
    std::ofstream(tmp.path() / "empty.reg") << "";
    struct Case {
        std::function<std::unique_ptr<TLocalArchive>()> open;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{
             {[&] { return OpenLocalArchive(tmp.path() / "none.reg"); }, "does not exist"},
             {[&] { return OpenLocalArchive(tmp.path() / "empty.reg"); }, "missing or incomplete"},
             {[&] { return LocalArchiveOnDefaultStore(ConnectLocalArchive); }, "cannot be opened"},
             {[&] {
                  return LocalArchiveOnDefaultStore([](TDBDati& db, TKorvaPacsConfig&) {
                      db.Connect("", "/nonexistent/KORARCHIVE.FDB", "SYSDBA", "x", "");
                  });
              },
              "cannot be opened"},
         }) {
        try {
            c.open();
            ADD_FAILURE() << "opened; expected: " << c.reason;
        } catch (const EKorva& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(LocalDbMode, ListsTheArchiveStudiesAndLoadsOneFromItsSeriesFolder) {
    KORVA_REQUIRE_FIREBIRD();
    test::ScopedTempDir tmp("localdb_tree");
    TLocalArchiveFixture fixture = MakeLocalArchive(tmp.path(), "viewer_localdb_mode");
    auto local = std::move(fixture.archive);
    const fs::path back = fs::current_path();
    fs::current_path(tmp.path());
    setenv("XDG_CACHE_HOME", (tmp.path() / "cache").c_str(), 1);
    TViewerHost host;
    const char* args[] = {"korvaViewer"};
    InitKernel(1, args, host);
    {
        TfrmMonitors chooser;
        for (TkorMonitor* m : chooser.Monitors()) m->StudyHost = &host;
        TfrmBrowser browser(chooser.Monitors());
        browser.InitLocalViewer(std::move(local));
        EXPECT_EQ(browser.Mode(), TBrowserMode::LocalDb);
        ASSERT_EQ(browser.StudyCount(), 1);
        EXPECT_EQ(browser.Study(0).Cognome, "Rossi");
        EXPECT_EQ(browser.Study(0).StudyUID, kStudy);
        EXPECT_EQ(browser.Study(0).Index, fixture.studyId);
        browser.LoadStudio();
        ASSERT_EQ(GlobalListImage->CountImage(), 2);
        EXPECT_EQ(GlobalListImage->Nominativo, "Rossi Mario");
        EXPECT_EQ(browser.ShownStudyUID(), kStudy);
        EXPECT_TRUE(PumpUntil([&] { return GlobalListImage->GetStudyUID() == kStudy; }));
        EXPECT_EQ(GlobalListImage->CountSerieImage(), 1);
    }
    DoneKernel();
    fs::current_path(back);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QApplication>);
    return RUN_ALL_TESTS();
}

// The browser's local-archive mode in process, on an embedded Firebird 3
// database with the archive's schema: opening errors, the study list, and a
// study loaded from its series folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QTest>

#include <fstream>
#include <optional>
#include <sstream>

#include "platform/error.h"
#include "testsupport/firebird_test.h"
#include "viewer/ui/Kernel.h"
#include "viewer/remote/LocalArchive.h"
#include "viewer/ui/tests/localdb_fixture.h"
#include "viewer/ui/tests/viewer_fixture.h"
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

// The four cases trace how the mode is chosen: "-localdb" alone gives LocalDb; "START_MODE =
// LocalDB" in the configuration gives it too, whatever the spaces and case; "-REMOTE" on the
// command line prevails over "START_MODE=LOCALDB" in the configuration; "-LOCALDBX" is no switch,
// so with no configuration the browser falls back to DicomDir.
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
        // Each case's last argument differs from the others, so it names the failing case.
        EXPECT_EQ(StartModeOf(static_cast<int>(c.args.size()), c.args.data(), c.config), c.mode) << c.args.back();
    }
    // The study to start on: the first argument that is no switch.
    struct IdCase {
        std::vector<const char*> args;
        int32_t id;
    };
    // "42" after the switch gives 42, and "7" before "-LOCALDB" gives 7, so the switch's place
    // does not matter. No plain argument gives 0. "abc" is the first plain argument and is no
    // number, so the result is 0 even though "42" follows.
    for (const IdCase& c : std::vector<IdCase>{{{"korvaViewer", "-localdb", "42"}, 42},
                                               {{"korvaViewer", "7", "-LOCALDB"}, 7},
                                               {{"korvaViewer", "-localdb"}, 0},
                                               {{"korvaViewer", "-localdb", "abc", "42"}, 0}}) {
        EXPECT_EQ(LocalStartStudyId(static_cast<int>(c.args.size()), c.args.data()), c.id) << c.args.back();
    }
    // The trailing space after the value is not part of the path.
    EXPECT_EQ(ArchiveSettingsFile({"ARCHIVE_SETTINGS = /srv/korva/archive.reg "}), fs::path("/srv/korva/archive.reg"));
    // The third argument 1 overwrites any value already set, and the variable stays set for the
    // rest of the process.
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    // Without ARCHIVE_SETTINGS, the name is built as XDG_CONFIG_HOME/korva/KorvaArchive.reg.
    EXPECT_EQ(ArchiveSettingsFile({"START_MODE=LOCALDB"}), fs::path("/cfg/korva/KorvaArchive.reg"));
}

// Every case must throw EKorva with its reason in the message; an open that returns instead
// records a failure.
TEST(LocalDbMode, ArchivesThatCannotBeOpenedAreRefusedWithAReason) {
    // The embedded engine's environment is set before the client's first use.
    (void)test::EmbeddedFirebird();
    test::ScopedTempDir tmp("localdb_bad");
    // A zero-byte file exists, so it must give "empty or unreadable" rather than the "does not
    // exist" of the file that is never written.
    std::ofstream(tmp.path() / "empty.reg") << "";
    struct Case {
        std::function<std::unique_ptr<TLocalArchive>()> open;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{
             {[&] { return OpenLocalArchive(tmp.path() / "none.reg"); }, "does not exist"},
             {[&] { return OpenLocalArchive(tmp.path() / "empty.reg"); }, "empty or unreadable"},
             {[&] { return LocalArchiveOnDefaultStore(ConnectLocalArchive); }, "cannot be opened"},
             {[&] {
                  // The connect step is replaced by one aimed at a database under /nonexistent,
                  // and the expected reason is the same as with the default connect above.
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
            // A substring match, so the message may carry more than the reason, such as the path.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(LocalDbMode, ListsTheArchiveStudiesAndLoadsOneFromItsSeriesFolder) {
    KORVA_REQUIRE_FIREBIRD();
    test::ScopedTempDir tmp("localdb_tree");
    TLocalArchiveFixture fixture = MakeLocalArchive(tmp.path(), "viewer_localdb_mode");
    // The archive goes to the browser at InitLocalViewer, while fixture.studyId stays readable for
    // the checks below.
    auto local = std::move(fixture.archive);
    {
        // The braces end the windows before the fixture and the temporary folder are destroyed.
        test::TViewerWindows viewer(tmp.path());
        TfrmBrowser& browser = viewer.MakeWindows();
        browser.InitLocalViewer(std::move(local));
        EXPECT_EQ(browser.Mode(), TBrowserMode::LocalDb);
        ASSERT_EQ(browser.StudyCount(), 1);
        EXPECT_EQ(browser.Study(0).Cognome, "Rossi");
        EXPECT_EQ(browser.Study(0).StudyUID, kStudy);
        EXPECT_EQ(browser.Study(0).Index, fixture.studyId);
        browser.LoadStudio();
        // Two images from the study's series folder; Nominativo joins the surname and the first
        // name.
        ASSERT_EQ(GlobalListImage->CountImage(), 2);
        EXPECT_EQ(GlobalListImage->Nominativo, "Rossi Mario");
        EXPECT_EQ(browser.ShownStudyUID(), kStudy);
        // ShownStudyUID is set once LoadStudio returns, but GetStudyUID is only waited for by
        // pumping events until it matches.
        EXPECT_TRUE(PumpUntil([&] { return GlobalListImage->GetStudyUID() == kStudy; }));
        EXPECT_EQ(GlobalListImage->CountSerieImage(), 1);
    }
}

namespace {

// The browser on a local archive whose today is fixed: Rossi Mario (the
// fixture's study, no study date) and three more patients, one of them named
// with a quote.
struct TLocalBrowser {
    static constexpr char kObrien[] = "1.2.826.0.1.3680043.2.1143.100.1";
    // A fixed today makes the date filters repeatable: the three added studies lie 1, 10 and 40
    // days before it.
    TDateTime today = EncodeDate(2026, 3, 15);
    test::ScopedTempDir tmp{"localdb_search"};
    TLocalArchiveFixture fixture;
    // Made once the archive is in the folder; ended before the folder goes.
    std::optional<test::TViewerWindows> viewer;
    TfrmBrowser* browser = nullptr;

    // idOf: the study to start on, from the fixture's ids.
    explicit TLocalBrowser(const std::function<int32_t(const TLocalArchiveFixture&)>& idOf = {}) {
        fixture = MakeLocalArchive(tmp.path(), "viewer_localdb_search",
                                   {{"O'Brien", "Sean", "PID8", "CT\\MR", kObrien, EncodeDate(1980, 5, 4), today - 1},
                                    {"Rossini", "Anna", "PID9", "US", "1.2.826.0.1.3680043.2.1143.100.2", 0, today - 10},
                                    {"Verdi", "Rosa", "X_1", "MRI", "1.2.826.0.1.3680043.2.1143.100.3", 0, today - 40}});
        // The lambda captures this, so a TLocalBrowser must stay where it was built for as long as
        // the archive lives.
        fixture.archive->Today = [this] { return today; };
        viewer.emplace(tmp.path());
        browser = &viewer->MakeWindows();
        // With no idOf, 0 is passed, which loads no study and leaves only the list.
        const int32_t studyId = idOf ? idOf(fixture) : 0;
        browser->InitLocalViewer(std::move(fixture.archive), studyId);
    }
    // Surnames are returned in the browser's listed order, so the comparisons below also check the
    // order.
    std::vector<std::string> Surnames() const {
        std::vector<std::string> out;
        for (int32_t i = 0; i < browser->StudyCount(); ++i) out.push_back(browser->Study(i).Cognome);
        return out;
    }
};

} // namespace

TEST(LocalDbMode, SearchPanelFiltersTheArchiveWithBoundValues) {
    KORVA_REQUIRE_FIREBIRD();
    TLocalBrowser v;
    TfrmBrowser& b = *v.browser;
    EXPECT_FALSE(b.pnlRicerca->isHidden());
    // Rossi, whose study has no date, comes last, after the three dated studies from oldest to
    // newest.
    EXPECT_EQ(v.Surnames(), (std::vector<std::string>{"Verdi", "Rossini", "O'Brien", "Rossi"}));
    EXPECT_EQ(b.edtPgStudy->text().toStdString(), "1 / 1");
    struct Case {
        const char* nominativo;
        const char* modality;
        int dateItem;
        const char* dataStudio;
        const char* nascita;
        std::vector<std::string> found;
    };
    // "R*i^?n" traces the wildcards: "R*i" fits both Rossini and Rossi, but the first name must
    // start with one character then "n", which "Anna" does and "Mario" does not. The dates follow
    // today: item 3 keeps only O'Brien, 1 day back, and item 4 adds Rossini, 10 days back; Verdi,
    // 40 days back, falls outside both.
    for (const Case& c : std::vector<Case>{
             {"ross", "", 0, "", "", {"Rossini", "Rossi"}},  // a prefix, whatever the case
             {" rossi ^ MAR ", "", 0, "", "", {"Rossi"}},
             {"^rosa", "", 0, "", "", {"Verdi"}},
             {"R*i^?n", "", 0, "", "", {"Rossini"}},  // the user's wildcards
             {"O'Br", "", 0, "", "", {"O'Brien"}},
             {"x' or '1'='1", "", 0, "", "", {}},
             {"%", "", 0, "", "", {}},  // the database's wildcards match themselves
             {"", "MR", 0, "", "", {"O'Brien", "Rossi"}},  // a whole code: not "MRI"
             {"", "CT", 0, "", "", {"O'Brien"}},
             {"", "", 1, "", "", {}},  // "Oggi"
             {"", "", 3, "", "", {"O'Brien"}},  // "Ultima settimana"
             {"", "", 4, "", "", {"Rossini", "O'Brien"}},  // "Ultimo mese"
             {"", "", 0, "05/03/2026", "", {"Rossini"}},
             {"", "", 0, "", " 04/05/1980", {"O'Brien"}},
         }) {
        // After the clear, each case sets all five fields, so only its own values filter.
        b.btnCancella->click();
        b.edtNominativo->setText(QString::fromUtf8(c.nominativo));
        b.cmbModality->setCurrentText(QString::fromLatin1(c.modality));
        b.cmbFiltroData->setCurrentIndex(c.dateItem);
        b.edtDataStudio->setText(QString::fromLatin1(c.dataStudio));
        b.edtNascita->setText(QString::fromLatin1(c.nascita));
        b.btnCerca->click();
        EXPECT_EQ(v.Surnames(), c.found) << c.nominativo << c.modality << c.dateItem << c.dataStudio << c.nascita;
    }
    // The PATIENT_ID's "_" is no wildcard either.
    b.btnCancella->click();
    // "x_" matches PID "X_1" as a prefix, whatever the case, because "_" is taken literally; "x%"
    // then finds nothing.
    b.edtPazienteID->setText(QStringLiteral("x_"));
    // Return in the ID field runs the search as the search button does.
    QTest::keyClick(b.edtPazienteID, Qt::Key_Return);
    EXPECT_EQ(v.Surnames(), (std::vector<std::string>{"Verdi"}));
    b.edtPazienteID->setText(QStringLiteral("x%"));
    QTest::keyClick(b.edtPazienteID, Qt::Key_Return);
    EXPECT_TRUE(v.Surnames().empty());

    // A day that is no date is told, and lists nothing.
    b.btnCancella->click();
    // The day is well formed but does not exist in February.
    b.edtNascita->setText(QStringLiteral("31/02/1980"));
    b.btnCerca->click();
    EXPECT_EQ(b.StudyCount(), 0);
    EXPECT_EQ(b.Problems().back(), "Formato data non corretto");
    // The tables are still there (nothing of the texts reached the statements).
    b.btnCancella->click();
    // All four studies come back, which shows the quote and wildcard texts above left the tables
    // intact.
    b.btnCerca->click();
    EXPECT_EQ(b.StudyCount(), 4);
}

TEST(LocalDbMode, PagesCountTheFilteredStudies) {
    KORVA_REQUIRE_FIREBIRD();
    test::ScopedTempDir tmp("localdb_pages");
    TLocalArchiveFixture fixture =
        MakeLocalArchive(tmp.path(), "viewer_localdb_pages", {{"Rossini", "Anna", "PID9", "US", "1.2.3.4", 0, 0}});
    const auto driver = fixture.archive->MakeDriver();
    TRecordStudy filter, row;
    ClearRecordStudy(filter);
    filter.Cognome = "ROSS";
    struct Case {
        int32_t asked, given;
        const char* cognome;
    };
    // With one study per page, the asked page is kept within 1 to 2: 7 becomes 2 and 0 becomes 1,
    // and exactly one row follows each time.
    for (const Case& c : {Case{1, 1, "Rossini"}, Case{2, 2, "Rossi"}, Case{7, 2, "Rossi"}, Case{0, 1, "Rossini"}}) {
        int32_t page = c.asked;
        // The return value is the total number of matches, not the rows on the page.
        EXPECT_EQ(driver->OpenQuery(filter, page, 1), 2) << c.asked;
        EXPECT_EQ(page, c.given);
        ASSERT_TRUE(driver->NextStudio(row)) << c.asked;
        EXPECT_EQ(row.Cognome, c.cognome);
        EXPECT_FALSE(driver->NextStudio(row));
        // Each query is closed before the same driver opens the next.
        driver->CloseQuery();
    }
}

// The first argument names the study to load at once; anything else loads none.
TEST(LocalDbMode, StartsOnTheStudyOfItsArgument) {
    KORVA_REQUIRE_FIREBIRD();
    {
        // Starting on the fixture's study id loads its two images at once.
        TLocalBrowser v([](const TLocalArchiveFixture& f) { return f.studyId; });
        EXPECT_EQ(GlobalListImage->CountImage(), 2);
        EXPECT_EQ(GlobalListImage->Nominativo, "Rossi Mario");
        EXPECT_EQ(v.browser->ShownStudyUID(), kStudy);
        EXPECT_TRUE(PumpUntil([&] { return GlobalListImage->GetStudyUID() == kStudy; }));
    }
    struct Case {
        const char* arg;
        const char* problem;
    };
    // "abc", "0" and "-3" load nothing and report nothing; "999" is a valid id that no study has,
    // so it is reported.
    for (const Case& c : {Case{"abc", ""}, Case{"0", ""}, Case{"-3", ""}, Case{"999", "The study 999 is not in the archive"}}) {
        const char* args[] = {"korvaViewer", c.arg};
        TLocalBrowser v([&args](const TLocalArchiveFixture&) { return LocalStudyIdFromArgs(2, args); });
        EXPECT_EQ(GlobalListImage->CountImage(), 0) << c.arg;
        EXPECT_TRUE(v.browser->ShownStudyUID().empty()) << c.arg;
        EXPECT_EQ(v.browser->StudyCount(), 4) << c.arg;  // the list is there to choose from
        EXPECT_EQ(v.browser->Problems().empty() ? "" : v.browser->Problems().back(), c.problem) << c.arg;
    }
}

// The Qt environment is registered before the tests run, so that a QApplication exists for the
// browser windows.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QApplication>);
    return RUN_ALL_TESTS();
}

// The viewer against the fake archive: the start-mode choice, the browser in
// the remote mode (the study list over its pages, the retrieve-state cells
// driven by the posted messages, a retrieval into the buffer, a remote study
// loaded into the panels), and korvaViewer itself logging in, listing,
// loading and showing a study.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTableWidget>
#include <QLineEdit>
#include <QProgressBar>
#include <QTextEdit>
#include <QAbstractItemDelegate>
#include <QScopeGuard>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "display/panels/DisplayPanelsMessages.h"
#include "display/panels/PanelImage.h"
#include "display/panels/PanelSerie.h"
#include "testsupport/korva_test.h"
#include "testsupport/sample_image.h"
#include "viewer/ui/Kernel.h"
#include "viewer/remote/RetrieveQueue.h"
#include "viewer/remote/ui/FormAutoDwn.h"
#include "viewer/remote/tests/remote_fixture.h"
#include "viewer/ui/tests/viewer_fixture.h"
#include "viewer/ui/Messages.h"
#include "viewer/ui/FormReport.h"
#include "viewer/ui/ViewerMain.h"
#include "viewer/ui/formBrowser.h"
#include "viewer/ui/formMonitors.h"
#include "viewer/ui/korMonitor.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

constexpr char kStudy[] = "1.2.826.0.1.3680043.2.1143.7";  // the study of MakeDicomObject's files
constexpr char kSeries[] = "1.2.826.0.1.3680043.2.1143.7.3";

using test::PumpUntil;

// The archive with three studies over two pages; the first has two images.
void FillArchive(test::FakeArchive& archive, const fs::path& dir) {
    archive.StudyPages["1"] = std::string(R"(<LISTSTUDIES page="1" pages="2">)") +
                              R"(<STUDY cognome="Rossi" nome="Mario" instance_uid=")" + kStudy +
                              R"(" nInstances="2" id="41" modalities="MR"/>)" +
                              R"(<STUDY cognome="Verdi" nome="Anna" instance_uid="1.2.6" nInstances="5" id="42"/>)" +
                              "</LISTSTUDIES>";
    archive.StudyPages["2"] =
        R"(<LISTSTUDIES page="2" pages="2"><STUDY cognome="Bianchi" instance_uid="1.2.7" nInstances="" id="43"/></LISTSTUDIES>)";
    std::string xml = std::string("<STUDY UID=\"") + kStudy + "\" Cognome=\"Rossi\" Nome=\"Mario\"><SERIE UID=\"" +
                      kSeries + "\" Number=\"3\">";
    for (int i = 1; i <= 2; ++i) {
        const std::string uid = std::string(kSeries) + "." + std::to_string(i);
        archive.Objects["vol/" + std::to_string(i)] = {{"NONE", test::MakeDicomObject(dir, uid, kSeries, i)}};
        xml += "<OBJECT UID=\"" + uid + "\" ClassUID=\"1.2.840.10008.5.1.4.1.1.4\" Number=\"" + std::to_string(i) +
               "\" PathFile=\"vol/" + std::to_string(i) + "\"/>";
    }
    archive.ObjectLists[kStudy] = xml + "</SERIE></STUDY>";
}

std::string ReadText(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The viewer's windows in the remote mode, logged in with "-u=" and "-p=".
struct TRemoteViewer : test::TViewerWindows {
    test::RecordingUi ui;
    bool loggedIn = false;
    char arg0[12] = "korvaViewer", argUser[10] = "-u=medico", argPass[11] = "-p=segreto";
    char* argv[3] = {arg0, argUser, argPass};

    // list: the study list read at the start (no "-NOLIST"); configure
    // changes the configuration before the login.
    TRemoteViewer(const fs::path& folder, int port, bool list = true, const std::function<void()>& configure = {})
        : TViewerWindows(folder) {
        MainConfig.Host = "127.0.0.1";
        MainConfig.PortHttp = port;
        MainConfig.PathBuffer = folder / "buffer";
        MainConfig.Compression = cmpNone;
        if (configure) configure();
        ShowListAtRemoteStart = list;
        SetRemoteUi(&ui);
        MakeChooser();
        chooser->Monitors().front()->setGeometry(0, 0, 800, 600);
        chooser->Monitors().front()->show();
        MakeBrowser();
        loggedIn = browser->InitRemoteViewer(3, argv, host, nullptr);
        if (loggedIn) host.ConnectRemote(browser->Remote()->RetrieveContext(host));
    }
    ~TRemoteViewer() {
        CloseWindows();
        SetRemoteUi(nullptr);
    }
    QString Cell(int row) { return browser->grdStudi->item(row, browser->grdStudi->columnCount() - 1)->text(); }
};

// The filled archive and the viewer logged in to it.
struct TViewerOnArchive {
    test::ScopedTempDir tmp;
    test::FakeArchive archive;
    std::unique_ptr<TRemoteViewer> viewer;
    explicit TViewerOnArchive(const char* name, bool list = true) : tmp(name) {
        FillArchive(archive, tmp.path());
        viewer = std::make_unique<TRemoteViewer>(tmp.path(), archive.Port(), list);
    }
};

} // namespace

TEST(StartMode, SwitchesThenConfigurationThenDicomDir) {
    struct Case {
        std::vector<const char*> args;
        std::vector<std::string> config;
        TBrowserMode mode;
    };
    for (const Case& c : std::vector<Case>{
             {{"korvaViewer"}, {}, TBrowserMode::DicomDir},
             {{"korvaViewer", "-remote", "-u=x"}, {}, TBrowserMode::Remote},
             {{"korvaViewer", "cmd.txt", "-CmdFile"}, {}, TBrowserMode::CommandFile},
             {{"korvaViewer"}, {"HOST=a", " start_mode = remote "}, TBrowserMode::Remote},
             {{"korvaViewer", "-CMDFILE"}, {"START_MODE=REMOTE"}, TBrowserMode::CommandFile},
             {{"korvaViewer"}, {"START_MODE=nonsense"}, TBrowserMode::DicomDir},
             {{"korvaViewer", "-remotex"}, {"START_MODE"}, TBrowserMode::DicomDir},
         }) {
        EXPECT_EQ(StartModeOf(static_cast<int>(c.args.size()), c.args.data(), c.config), c.mode)
            << c.args.back() << " " << (c.config.empty() ? "" : c.config.back());
    }
}

// An argument that names nothing is refused only when the viewer starts on a
// medium; the command file of a command-file start may come later.
TEST(StartMode, MissingArgumentRefusedOnlyOnAMedium) {
    const std::vector<std::string> saved = ConfigTables.ConfigMain;
    struct Case {
        std::vector<const char*> args;
        std::vector<std::string> config;
        bool refused;
    };
    for (const Case& c : std::vector<Case>{
             {{"korvaViewer", "cmd.txt"}, {}, true},
             {{"korvaViewer", "cmd.txt"}, {"START_MODE=CMDFILE"}, false},
             {{"korvaViewer", "cmd.txt", "-CMDFILE"}, {}, false},
             {{"korvaViewer", "12"}, {"START_MODE=LOCALDB"}, false},
         }) {
        ConfigTables.ConfigMain = c.config;
        const int argc = static_cast<int>(c.args.size());
        if (c.refused)
            EXPECT_THROW(RefuseMissingMedium(c.args[1], argc, c.args.data()), EKorva) << c.args[1];
        else
            EXPECT_NO_THROW(RefuseMissingMedium(c.args[1], argc, c.args.data())) << c.args[1];
        EXPECT_NO_THROW(RefuseMissingMedium("", argc, c.args.data()));
    }
    ConfigTables.ConfigMain = saved;
}

TEST(RemoteBrowser, ListsPagesShowsStatesRetrievesAndLoads) {
    TViewerOnArchive on("remotewin");
    test::FakeArchive& archive = on.archive;
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    // The password left the arguments at once.
    EXPECT_EQ(std::strlen(v.argPass), 3u);
    TfrmBrowser& b = *v.browser;
    EXPECT_EQ(b.Mode(), TBrowserMode::Remote);
    EXPECT_EQ(b.windowTitle().toStdString(), "Browser - 127.0.0.1:" + std::to_string(archive.Port()) + " - User: medico");
    // The list of the last month's studies, first page, at the start.
    ASSERT_EQ(b.StudyCount(), 2);
    EXPECT_EQ(b.Study(1).Cognome, "Verdi");
    EXPECT_EQ(b.edtPgStudy->text().toStdString(), "1 / 2");
    ASSERT_EQ(archive.RequestsTo("/remote_studies").size(), 1u);
    EXPECT_EQ(archive.RequestsTo("/remote_studies")[0].Field("fil_nDataGiorni"), "30");
    EXPECT_FALSE(b.grdStudi->isColumnHidden(b.grdStudi->columnCount() - 1));

    // Message 1030 through the message layer, for the row of study 42.
    struct Case {
        int64_t state;
        const char* cell;
    };
    EXPECT_EQ(v.Cell(1).toStdString(), "0%");
    // Each text whole in its column, as wide as the page made it.
    const int column = b.grdStudi->columnCount() - 1;
    for (const Case& c : {Case{RetriewQueued, "0% in coda"}, Case{RetriewStarted, "0% in download"},
                          Case{37, "37% in download"}, Case{100, "100% in download"}, Case{101, "100%"}}) {
        PostMessage(TMessageTarget::Browser, MsgRefreshRetriew, 42, c.state);
        QCoreApplication::processEvents();
        EXPECT_EQ(v.Cell(1).toStdString(), c.cell) << c.state;
        QStyleOptionViewItem option;
        option.initFrom(b.grdStudi);
        option.widget = b.grdStudi;
        const QSize wants = b.grdStudi->itemDelegate()->sizeHint(option, b.grdStudi->model()->index(1, column));
        EXPECT_LE(wants.width(), b.grdStudi->columnWidth(column)) << c.cell;
    }
    // Messages for a study not listed change nothing.
    PostMessage(TMessageTarget::Browser, MsgRefreshRetriew, 999, 37);
    QCoreApplication::processEvents();
    EXPECT_EQ(v.Cell(0).toStdString(), "0%");

    // "Download" of the current row: retrieved into the buffer, the row done.
    b.SetCurrentStudy(0);
    b.grdStudi->findChild<QAction*>("Download1")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return v.Cell(0) == "100%"; })) << v.Cell(0).toStdString();
    EXPECT_EQ(CountBufferFiles(MainConfig.PathBuffer, kStudy), 2);

    // Loading the row: remote images fetched by the loader and laid out.
    b.LoadStudio();
    EXPECT_EQ(b.ShownStudyUID(), kStudy);
    ASSERT_EQ(GlobalListImage->CountImage(), 2);
    EXPECT_TRUE(PumpUntil([&] {
        for (int32_t i = 0; i < GlobalListImage->CountImage(); ++i)
            if (!GlobalListImage->GetDatiImage(i)->IsLink()) return false;
        return true;
    }));
    EXPECT_EQ(GlobalListImage->GetDatiImage(0)->Serie.Number, 3);

    // "Delete from buffer" of the shown study closes it and empties its folder.
    b.grdStudi->findChild<QAction*>("Deletefrombuffer1")->trigger();
    EXPECT_TRUE(b.ShownStudyUID().empty());
    EXPECT_FALSE(fs::exists(MainConfig.PathBuffer / kStudy));
    EXPECT_EQ(v.Cell(0).toStdString(), "0%");
    // Opened again, the study is fetched whole by its loading: its row says so.
    b.LoadStudio();
    EXPECT_TRUE(PumpUntil([&] { return v.Cell(0) == "100%"; })) << v.Cell(0).toStdString();

    // An expired session (1033) goes through the one fatal path, once.
    PostMessage(TMessageTarget::Browser, MsgSessioneScaduta, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(v.ui.Ended, 1);
    EXPECT_EQ(v.ui.Shown.back(), RemoteText("msgSessionExpire"));
}

// The queue window's rows as (study, state, percent).
using TCodaRow = std::tuple<int32_t, TCodaEntry::TState, int32_t>;
std::vector<TCodaRow> CodaRows(const TfrmAutoDwn& w) {
    std::vector<TCodaRow> out;
    for (const TCodaEntry& e : w.Entries()) out.emplace_back(e.Info.Id, e.State, e.Percent);
    return out;
}

// Runs check on the modal queue window that "Auto dwn" opens, then closes it.
void WithQueueWindow(TfrmBrowser& b, const std::function<void(TfrmAutoDwn&)>& check) {
    bool ran = false;
    QTimer::singleShot(0, &b, [&] {
        TfrmAutoDwn* w = b.AutoDwnWindow();
        if (!w) return;
        const auto close = qScopeGuard([w] { w->reject(); });
        ran = true;
        EXPECT_TRUE(w->isModal());
        check(*w);
    });
    b.btnAutoDwn->click();
    EXPECT_TRUE(ran);
    EXPECT_EQ(b.AutoDwnWindow(), nullptr);
}

// Rows marked in the grid are downloaded together and unmarked; without marks
// "Download" takes the current row. The queue window follows the queue while
// the retrievals run, opened and closed again, and a study taken out of the
// queue is never fetched.
TEST(RemoteBrowser, MarkedRowsDownloadAndTheQueueWindowFollowsTheQueue) {
    TViewerOnArchive on("remotequeue");
    test::FakeArchive& archive = on.archive;
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn);
    archive.Hold();  // study 41 stays on its first object until released
    TfrmBrowser& b = *v.browser;
    ASSERT_EQ(b.StudyCount(), 2);  // page 1: studies 41 and 42
    EXPECT_TRUE(b.btnAutoDwn->isVisibleTo(&b));
    b.show();
    QTableWidget* g = b.grdStudi;
    const auto rowCentre = [g](int row) { return g->visualRect(g->model()->index(row, 0)).center(); };
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, rowCentre(0));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(1));
    ASSERT_EQ(b.BookmarkedRows(), (std::vector<int32_t>{0, 1}));
    QAction* download = g->findChild<QAction*>("Download1");
    download->trigger();
    EXPECT_TRUE(g->selectionModel()->selectedRows().empty());
    // Page 2, nothing marked: the current row, study 43.
    b.btnDownStudy->click();
    ASSERT_EQ(b.Study(0).Index, 43);
    g->clearSelection();
    ASSERT_TRUE(b.BookmarkedRows().empty());
    ASSERT_EQ(b.CurrentStudy(), 0);
    download->trigger();
    ASSERT_TRUE(PumpUntil([&] { return archive.Waiting() > 0; }));

    using S = TCodaEntry;
    WithQueueWindow(b, [&](TfrmAutoDwn& w) {
        ASSERT_TRUE(PumpUntil([&] {
            return CodaRows(w) == std::vector<TCodaRow>{{41, S::Retrieving, 0}, {42, S::Queued, 0}, {43, S::Queued, 0}};
        })) << testing::PrintToString(CodaRows(w));
        EXPECT_EQ(w.grdCoda->item(0, 0)->text().toStdString().rfind("Rossi Mario (", 0), 0u);
        EXPECT_EQ(w.grdCoda->item(0, 3)->text(), "in download");
        EXPECT_EQ(w.grdCoda->item(0, 4)->text(), "0%");
        EXPECT_EQ(w.grdCoda->item(2, 3)->text(), "in coda");
        w.grdCoda->setCurrentCell(0, 0);
        EXPECT_FALSE(w.btnRimuovi->isEnabled());  // already being retrieved
        w.grdCoda->setCurrentCell(2, 0);
        ASSERT_TRUE(w.btnRimuovi->isEnabled());
        w.btnRimuovi->click();
        EXPECT_EQ(CodaRows(w), (std::vector<TCodaRow>{{41, S::Retrieving, 0}, {42, S::Queued, 0}}));
    });
    EXPECT_TRUE(PumpUntil([&] { return v.Cell(0) == ""; }));  // study 43 no longer "in coda"
    // The notices go on with no window to take them.
    PostMessage(TMessageTarget::AutoDownload, MsgRefreshAutoDwn, 0, 0);
    QCoreApplication::processEvents();

    WithQueueWindow(b, [&](TfrmAutoDwn& w) {
        archive.Release();
        EXPECT_TRUE(PumpUntil([&] {
            return CodaRows(w) == std::vector<TCodaRow>{{41, S::Done, 100}, {42, S::Done, 100}};
        })) << testing::PrintToString(CodaRows(w));
    });
    // Back on page 1: both rows finished, 42 (which lists no objects) included.
    b.btnUpStudi->click();
    EXPECT_TRUE(PumpUntil([&] { return v.Cell(0) == "100%" && v.Cell(1) == "0%"; }))
        << v.Cell(0).toStdString() << " / " << v.Cell(1).toStdString();
    std::vector<std::string> listed;
    for (const auto& r : archive.RequestsTo("/remote_list_study")) listed.push_back(r.Field("studyUID"));
    EXPECT_EQ(listed, (std::vector<std::string>{kStudy, "1.2.6"}));
    EXPECT_EQ(CountBufferFiles(MainConfig.PathBuffer, kStudy), 2);
}

TEST(RemoteBrowser, RefusedLoginEndsTheStart) {
    test::ScopedTempDir tmp("remotewin");
    test::FakeArchive archive;
    archive.Password = "altro";
    TRemoteViewer v(tmp.path(), archive.Port());
    EXPECT_FALSE(v.loggedIn);
    EXPECT_TRUE(archive.RequestsTo("/remote_studies").empty());
}

// The search panel: its fields reach the archive in the request's order,
// Enter searches, the pages turn through the arrows and the page edit, and
// "Cancella" empties the filter.
TEST(RemoteSearch, PanelFiltersAndPagesReachTheArchive) {
    TViewerOnArchive on("remotesearch");
    test::FakeArchive& archive = on.archive;
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    TfrmBrowser& b = *v.browser;
    EXPECT_FALSE(b.pnlRicerca->isHidden());
    EXPECT_EQ(b.cmbFiltroData->currentText().toStdString(), "Ultimo mese");
    auto requests = [&] { return archive.RequestsTo("/remote_studies"); };
    auto last = [&] { return requests().back(); };

    b.edtNominativo->setText(QStringLiteral(" De#5ELuca ^ Anna ^x"));
    b.edtPazienteID->setText(QStringLiteral(" PID7 "));
    b.edtAccessionNumber->setText(QStringLiteral("ACC1"));
    b.edtNascita->setText(QStringLiteral("01/02/1970"));
    b.edtDataStudio->setText(QStringLiteral("15/03/2026"));
    b.cmbModality->setCurrentText(QStringLiteral("MR"));
    b.edtMedicoRefertante->setText(QStringLiteral(" Bianchi"));
    b.edtDescrizione->setText(QStringLiteral("Encefalo"));
    b.cmbFiltroData->setCurrentIndex(1);
    QTest::keyClick(b.edtDescrizione, Qt::Key_Return);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(last().Names(), (std::vector<std::string>{"SESSIONINDEX", "SESSIONID", "tipo", "fil_PatID", "fil_Cognome",
                                                        "fil_Nome", "fil_DataNascita", "fil_DataStudio",
                                                        "fil_AccessionNumber", "fil_Modality", "fil_MedicoRef",
                                                        "fil_nDataGiorni", "fil_Description", "page", "study_for_page"}));
    std::vector<std::string> values;
    for (const auto& f : last().Fields) values.push_back(f.second);
    EXPECT_EQ(std::vector<std::string>(values.begin() + 3, values.end()),
              (std::vector<std::string>{"PID7", "De^Luca", "Anna", "01/02/1970", "15/03/2026", "ACC1", "MR", "Bianchi",
                                        "0", "Encefalo", "1", "100"}));
    // Enter in a combo searches too.
    QTest::keyClick(b.cmbModality, Qt::Key_Return);
    EXPECT_EQ(requests().size(), 3u);

    // The date filter's items as days back; none without an item.
    b.btnCancella->click();
    for (const char* nameless : {"edtNominativo", "edtPazienteID", "edtAccessionNumber", "edtNascita", "edtDataStudio",
                                 "edtMedicoRefertante", "edtDescrizione"})
        EXPECT_TRUE(b.findChild<QLineEdit*>(nameless)->text().isEmpty()) << nameless;
    EXPECT_EQ(b.cmbModality->currentIndex(), 0);
    EXPECT_EQ(b.cmbFiltroData->currentIndex(), 0);
    b.btnCerca->click();
    EXPECT_EQ(last().Names(), (std::vector<std::string>{"SESSIONINDEX", "SESSIONID", "tipo", "page", "study_for_page"}));
    const char* days[] = {"0", "2", "6", "30"};
    for (int item = 1; item <= 4; ++item) {
        b.cmbFiltroData->setCurrentIndex(item);
        b.btnCerca->click();
        EXPECT_EQ(last().Field("fil_nDataGiorni"), days[item - 1]) << item;
    }

    // Paging asks the archive for one page at a time, with the same filter.
    b.cmbFiltroData->setCurrentIndex(0);
    b.edtNominativo->setText(QStringLiteral("B"));
    b.btnCerca->click();
    EXPECT_EQ(b.edtPgStudy->text().toStdString(), "1 / 2");
    b.btnDownStudy->click();
    EXPECT_EQ(last().Field("page"), "2");
    EXPECT_EQ(last().Field("fil_Cognome"), "B");
    ASSERT_EQ(b.StudyCount(), 1);
    EXPECT_EQ(b.Study(0).Cognome, "Bianchi");
    EXPECT_EQ(v.Cell(0).toStdString(), "");  // no instance count: no share
    EXPECT_EQ(b.edtPgStudy->text().toStdString(), "2 / 2");
    EXPECT_FALSE(b.btnDownStudy->isEnabled());
    b.btnUpStudi->click();
    EXPECT_EQ(last().Field("page"), "1");
    EXPECT_EQ(b.StudyCount(), 2);
    // The page edit takes digits only; Enter turns to its page.
    b.edtPgStudy->clear();
    QTest::keyClicks(b.edtPgStudy, QStringLiteral("x2/ a"));
    EXPECT_EQ(b.edtPgStudy->text().toStdString(), "2");
    QTest::keyClick(b.edtPgStudy, Qt::Key_Return);
    EXPECT_EQ(last().Field("page"), "2");
    EXPECT_EQ(b.edtPgStudy->text().toStdString(), "2 / 2");
}

TEST(RemoteSearch, WithoutTheStartListNothingIsAskedUntilCerca) {
    TViewerOnArchive on("remotenolist", false);
    test::FakeArchive& archive = on.archive;
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    EXPECT_TRUE(archive.RequestsTo("/remote_studies").empty());
    EXPECT_EQ(v.browser->StudyCount(), 0);
    v.browser->btnCerca->click();
    EXPECT_EQ(archive.RequestsTo("/remote_studies").size(), 1u);
    EXPECT_EQ(v.browser->StudyCount(), 2);
}

// A study list that drips in over more than a second never holds the
// window: its loop keeps turning (a timer on the GUI thread keeps firing)
// while the list comes, then the rows show; Esc cancels a request.
TEST(RemoteSearch, ADrippingListLeavesTheWindowLive) {
    TViewerOnArchive on("remotedrip", false);
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    on.archive.DripMs = 5;  // some 1.5 s for the first page
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(20);
    v.browser->btnCerca->click();
    EXPECT_EQ(v.browser->StudyCount(), 2);
    EXPECT_GE(ticks, 10);
    EXPECT_TRUE(v.ui.Shown.empty()) << testing::PrintToString(v.ui.Shown);

    // Esc while the page comes: the request ends at once, and says so.
    on.archive.DripMs = 200;
    QTimer::singleShot(300, v.browser.get(), [&v] {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(v.browser.get(), &esc);
    });
    v.browser->btnCerca->click();
    EXPECT_EQ(v.browser->StudyCount(), 0);
    ASSERT_EQ(v.ui.Shown.size(), 1u);
    EXPECT_EQ(v.ui.Shown[0].rfind(kMsgRequestCancelled, 0), 0u) << v.ui.Shown[0];
}

// korvaViewer in the remote mode from its configuration: logs in with "-u="
// and the password from the environment, lists, loads the first study from
// the archive, downloads its objects and shows it; over plain HTTP, and over
// TLS with HOST given as "https://127.0.0.1" and the archive's self-signed
// certificate trusted through HTTPS_CA_FILE.
// What DCMTK says while a retrieved JPEG object converts goes into
// korvaViewer.log after the object's UID.
TEST(RemoteViewer, ConverterWarningsGoToTheViewersLog) {
    test::ScopedTempDir tmp("remotelog");
    test::FakeArchive archive;
    const std::string uid = std::string(kSeries) + ".1";
    test::MakeDicomObject(tmp.path(), uid, kSeries);
    const fs::path jpeg = tmp.path() / "jpeg.dcm";
    ASSERT_EQ(test::RunExitCode({"dcmcjpeg", "+e1", (tmp.path() / (uid + ".dcm")).string(), jpeg.string()}), 0);
    const std::string madeUp = test::WithMadeUpPatientNameVr(test::ReadAll(jpeg));
    ASSERT_FALSE(madeUp.empty());
    archive.Objects["vol/1"] = {{"LOSSLESS", madeUp}};
    MainConfig.PathBuffer = tmp.path() / "buffer";
    TViewerHost host;
    TRetrieveContext ctx;
    ctx.BaseUrl = "http://127.0.0.1:" + std::to_string(archive.Port());
    ctx.Buffer = MainConfig.PathBuffer;
    ctx.Compression = cmpLossless;
    ctx.Host = &host;
    ctx.MakePixvert = [] { return std::make_unique<TCallPixvert>(KORVA_PIXVERT_PATH); };
    TObjectDownloader down(ctx, kStudy);
    EXPECT_TRUE(down.DownloadObject({"vol/1", kSeries, uid}));
    const std::string log = ReadText(MainConfig.PathBuffer / "korvaViewer.log");
    EXPECT_NE(log.find("DECODE JPEG " + uid + ": DcmItem: Non-standard VR 'ZZ' (5a\\5a) encountered while parsing "
                       "element (0010,0010), assuming 4 byte length field\r\n"),
              std::string::npos)
        << log;
}

TEST(RemoteViewer, LogsInListsLoadsAndShowsAStudy) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        test::ScopedTempDir tmp("remotevw");
        std::string cert, key;
        if (tls && !test::MakeCertificate(tmp.path(), cert, key)) GTEST_SKIP() << "no openssl program";
        test::FakeArchive archive(cert, key);
        FillArchive(archive, tmp.path());
        std::ofstream(tmp.path() / "korvaViewer.conf")
            << "{MAIN}\nHOST=" << (tls ? "https://" : "") << "127.0.0.1\nPORT_HTTP=" << archive.Port()
            << "\nPATH_BUFFER=" << (tmp.path() / "buffer").string() << "\nHTTPS_CA_FILE=" << cert
            << "\nSTART_MODE=REMOTE\n";
        const fs::path shot = tmp.path() / "shot.png";
        const fs::path out = tmp.path() / "out.txt";
        const fs::path back = fs::current_path();
        fs::current_path(tmp.path());
        setenv("XDG_CACHE_HOME", (tmp.path() / "cache").c_str(), 1);
        setenv("KORVA_SCREENSHOT", shot.c_str(), 1);
        setenv("KORVA_REMOTE_PASSWORD", "segreto", 1);
        int status = 0;
        const bool ran = test::Spawn({"timeout", "120", KORVA_VIEWER_BIN, "-u=medico"}, out, status, true);
        unsetenv("KORVA_SCREENSHOT");
        unsetenv("KORVA_REMOTE_PASSWORD");
        fs::current_path(back);
        ASSERT_TRUE(ran);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(out);
        EXPECT_NE(ReadText(out).find(std::string("shown study ") + kStudy), std::string::npos) << ReadText(out);
        EXPECT_EQ(ReadText(out).find("segreto"), std::string::npos);
        EXPECT_EQ(archive.RequestsTo("/login").size(), 1u);
        EXPECT_EQ(archive.RequestsTo("/remote_studies").size(), 1u);
        EXPECT_EQ(archive.RequestsTo("/remote_list_study").size(), 1u);
        EXPECT_EQ(archive.RequestsTo("/remote_get_object_pathname").size(), 2u);
        EXPECT_EQ(CountBufferFiles(tmp.path() / "buffer", kStudy), 2);
        EXPECT_GT(fs::file_size(shot), 1000u);
    }
}

// A window timer's ticks while the test runs.
struct TTicks {
    int n = 0;
    QTimer timer;
    TTicks() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++n; });
        timer.start(20);
    }
    // The timer fires again within a few seconds.
    bool Firing() {
        const int from = n;
        return PumpUntil([&] { return n >= from + 5; });
    }
};

// Pixels brighter than a dark grey in the middle of a series preview.
int LitInPreview(const TSeriesPreview& p) {
    const QImage img = p.pixmap().toImage();
    int n = 0;
    for (int y = 20; y < 76; ++y)
        for (int x = 20; x < 76; ++x)
            if (qGray(img.pixel(x, y)) > 60) ++n;
    return n;
}

// An object that comes slowly and steadily (tens of seconds for the whole) never
// holds the window: clearing the study, loading another one or closing the
// windows ends the loader's download at once, and nothing of it is kept.
TEST(RemoteViewer, StoppingTheLoadersNeverWaitsForADownload) {
    enum TStop { ClearStudy, OtherStudy, CloseWindows };
    for (TStop stop : {ClearStudy, OtherStudy, CloseWindows}) {
        SCOPED_TRACE(stop);
        TViewerOnArchive on("remoteslow");
        on.archive.StreamBytes = uint64_t{64} << 20;
        on.archive.StreamEveryMs = 20;  // 3 MB/s: some 20 s for the object
        TRemoteViewer& v = *on.viewer;
        ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
        TTicks ticks;
        v.browser->SetCurrentStudy(0);
        v.browser->LoadStudio();
        ASSERT_TRUE(PumpUntil([&] { return on.archive.StreamedBytes.load() > (1u << 20); }));
        EXPECT_TRUE(ticks.Firing());
        const auto t0 = std::chrono::steady_clock::now();
        switch (stop) {
        case ClearStudy: v.browser->ChiudiStudio(); break;
        case OtherStudy:
            v.browser->SetCurrentStudy(1);
            v.browser->LoadStudio();
            break;
        case CloseWindows: v.CloseWindows(); break;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        EXPECT_TRUE(ticks.Firing());
        EXPECT_EQ(CountBufferFiles(MainConfig.PathBuffer, kStudy), 0);
        for (auto& e : fs::recursive_directory_iterator(MainConfig.PathBuffer))
            EXPECT_TRUE(e.is_directory()) << e.path();
    }
}

// Against an archive that fails at once, the first load asks for each image
// once (and logs it once): its first show in a panel is no retry.
TEST(RemoteViewer, AFailingArchiveIsAskedOnceForEachImage) {
    TViewerOnArchive on("remotefailing");
    on.archive.Objects.clear();  // every fetch fails
    on.archive.Port();
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    v.browser->SetCurrentStudy(0);
    v.browser->LoadStudio();
    TListImage& list = *GlobalListImage;
    ASSERT_EQ(list.CountImage(), 2);
    ASSERT_TRUE(PumpUntil([&] { return list.IsReady() && list.LoadingStack().empty(); }));
    QTest::qWait(500);  // what the panels' refreshes would ask for meanwhile
    EXPECT_TRUE(list.IsReady());
    const auto asked = on.archive.RequestsTo("/remote_get_object_pathname");
    std::vector<std::string> paths;
    for (const auto& r : asked) paths.push_back(r.Field("pathFile"));
    std::ranges::sort(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"vol/1", "vol/2"}));
    // The series preview names the modality that the object list's classes give.
    const TSeriesPreview& preview = *v.chooser->Monitors().front()->Preview(0);
    EXPECT_TRUE(PumpUntil([&] { return preview.accessibleName() == "3-MR-2"; }))
        << preview.accessibleName().toStdString();
}

// A remote image that failed to arrive, shown again, is fetched in the
// background while its panel says it is loading: the window never waits for an archive
// that stalls. Once the image has come, the series preview shows it and the
// study's row counts it.
TEST(RemoteViewer, AFailedImageShownAgainIsFetchedInTheBackground) {
    TViewerOnArchive on("remoteretry");
    test::FakeArchive& archive = on.archive;
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    const auto objects = archive.Objects;
    archive.Objects.clear();  // every fetch fails
    archive.Port();           // (its lock orders the change before the server's reads)
    v.browser->SetCurrentStudy(0);
    v.browser->LoadStudio();
    TListImage& list = *GlobalListImage;
    ASSERT_EQ(list.CountImage(), 2);
    auto fetched = [&](int i) { return !list.GetDatiImage(i)->GetPathFile().empty(); };
    ASSERT_TRUE(PumpUntil([&] { return list.IsReady(); }));
    // Only a failure a panel has shown is asked for again: both images are
    // linked before their panels' refreshes have drawn them (the panel's
    // image comes on a thread of its own, beside the loader's).
    ASSERT_TRUE(PumpUntil([&] { return list.GetDatiImage(0)->FailureWasShown() && list.GetDatiImage(1)->FailureWasShown(); }));
    ASSERT_FALSE(fetched(0));
    const TSeriesPreview& preview = *v.chooser->Monitors().front()->Preview(0);
    EXPECT_LT(LitInPreview(preview), 500);
    EXPECT_EQ(v.Cell(0).toStdString(), "0%");

    // The archive has the objects now, but holds its answers.
    archive.Objects = objects;
    archive.Hold();
    TTicks ticks;
    auto& panel = dynamic_cast<TPanelImage&>(v.chooser->Monitors().front()->KorPanel(0).CorePanel());
    const auto t0 = std::chrono::steady_clock::now();
    panel.SetDati(list.GetDatiImage(1));
    panel.SetDati(list.GetDatiImage(0));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_TRUE(PumpUntil([&] { return archive.Waiting() == 1; }));
    EXPECT_TRUE(ticks.Firing());
    EXPECT_FALSE(list.GetDatiImage(0)->IsLink());

    archive.Release();
    EXPECT_TRUE(PumpUntil([&] { return fetched(0) && fetched(1); }));
    EXPECT_TRUE(PumpUntil([&] { return LitInPreview(preview) > 500; })) << LitInPreview(preview);
    EXPECT_TRUE(PumpUntil([&] { return v.Cell(0) == "100%"; })) << v.Cell(0).toStdString();
}

namespace {

constexpr char kReportSeries[] = "1.2.826.0.1.3680043.2.1143.7.9";
constexpr char kReport[] = "1.2.826.0.1.3680043.2.1143.7.9.1";

// The study of FillArchive with images images of its series (0 to 2) and a
// structured report in a series of its own, served from pathFile "vol/sr".
void ListStudyWithReport(test::FakeArchive& archive, int images) {
    std::string xml = std::string("<STUDY UID=\"") + kStudy + "\" Cognome=\"Rossi\" Nome=\"Mario\">";
    if (images > 0) {
        xml += std::string("<SERIE UID=\"") + kSeries + "\" Number=\"3\">";
        for (int i = 1; i <= images; ++i)
            xml += "<OBJECT UID=\"" + std::string(kSeries) + "." + std::to_string(i) +
                   "\" ClassUID=\"1.2.840.10008.5.1.4.1.1.4\" Number=\"" + std::to_string(i) + "\" PathFile=\"vol/" +
                   std::to_string(i) + "\"/>";
        xml += "</SERIE>";
    }
    xml += std::string("<SERIE UID=\"") + kReportSeries + "\" Number=\"9\"><OBJECT UID=\"" + kReport +
           "\" ClassUID=\"1.2.840.10008.5.1.4.1.1.88.33\" Number=\"1\" PathFile=\"vol/sr\"/></SERIE></STUDY>";
    archive.ObjectLists[kStudy] = xml;
}

// The study loaded in the viewer and its report series opened as a
// double-click on its preview opens it.
void OpenReport(TRemoteViewer& v) {
    v.browser->SetCurrentStudy(0);
    v.browser->LoadStudio();
    v.browser->ShowReport(GlobalListImage->CountSerieImage());
}

std::string ReportText(TRemoteViewer& v) { return v.browser->frmReport->rtfReferto->toPlainText().toStdString(); }

} // namespace

// A report that comes slowly (some 30 s) never holds the window, whether the
// study's loader is fetching it when the window opens or it waits behind an
// image: the window says it is loading, its timers run, and closing ends the
// transfer at once.
TEST(RemoteViewer, TheReportWindowNeverWaitsForTheReport) {
    for (int images : {0, 1}) {
        SCOPED_TRACE(images);
        TViewerOnArchive on("remotesrslow");
        ListStudyWithReport(on.archive, images);
        on.archive.StreamBytes = uint64_t{96} << 20;
        on.archive.StreamEveryMs = 20;
        TRemoteViewer& v = *on.viewer;
        ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
        on.archive.Port();
        TTicks ticks;
        v.browser->SetCurrentStudy(0);
        v.browser->LoadStudio();
        ASSERT_TRUE(PumpUntil([&] { return on.archive.StreamedBytes.load() > (1u << 20); }));
        const auto t0 = std::chrono::steady_clock::now();
        v.browser->ShowReport(GlobalListImage->CountSerieImage());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        EXPECT_TRUE(ticks.Firing());
        EXPECT_EQ(ReportText(v), msg::LoadingImage);
        EXPECT_EQ(v.browser->frmReport->edtCount->text().toStdString(), "1/1");
        const auto t1 = std::chrono::steady_clock::now();
        v.CloseWindows();
        EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(10));
    }
}

// The report window shows a report once a loader has fetched it, and says
// why when it could not be fetched (no empty report).
TEST(RemoteViewer, TheReportWindowShowsTheReportOrWhyItDidNotCome) {
    if (test::RunExitCode({"xml2dsr", "--version"}) != 0) GTEST_SKIP() << "xml2dsr missing";
    for (bool served : {true, false}) {
        SCOPED_TRACE(served);
        TViewerOnArchive on("remotesr");
        const fs::path sr = on.tmp.path() / "sr.dcm";
        ASSERT_EQ(test::RunExitCode({"xml2dsr", (fs::path(KORVA_SOURCE_DIR) / "viewer/tests/data/report.xml").string(),
                                     sr.string()}),
                  0);
        ListStudyWithReport(on.archive, 1);
        if (served) on.archive.Objects["vol/sr"] = {{"NONE", ReadText(sr)}};
        on.archive.Hold();
        TRemoteViewer& v = *on.viewer;
        ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
        OpenReport(v);
        EXPECT_EQ(ReportText(v), msg::LoadingImage);
        on.archive.Release();
        if (served) {
            EXPECT_TRUE(PumpUntil([&] { return v.browser->frmReport->edtIdPaziente->text() == "PID-7"; }))
                << ReportText(v);
            EXPECT_NE(ReportText(v), msg::LoadingImage);
        } else {
            // Named as a failed image is: its instance UID, then why; and so in the log.
            const std::string told = std::string(kReport) + ": Scaricamento non riuscito: ";
            EXPECT_TRUE(PumpUntil([&] { return ReportText(v).rfind(told, 0) == 0; })) << ReportText(v);
            EXPECT_NE(ReportText(v).find("404"), std::string::npos) << ReportText(v);
            EXPECT_EQ(v.browser->frmReport->edtIdPaziente->text().toStdString(), "");
            const std::string log = ReadText(MainConfig.PathBuffer / "korvaViewer.log");
            EXPECT_NE(log.find(told), std::string::npos) << log;
        }
    }
}

// A report the archive could not give is asked once as the study loads and
// told when its window opens, without asking again; opened again, it is asked
// again and shows once the archive serves it.
TEST(RemoteViewer, AFailedReportIsAskedAgainOnlyWhenOpenedAgain) {
    if (test::RunExitCode({"xml2dsr", "--version"}) != 0) GTEST_SKIP() << "xml2dsr missing";
    TViewerOnArchive on("remotesrretry");
    const fs::path sr = on.tmp.path() / "sr.dcm";
    ASSERT_EQ(test::RunExitCode({"xml2dsr", (fs::path(KORVA_SOURCE_DIR) / "viewer/tests/data/report.xml").string(),
                                 sr.string()}),
              0);
    ListStudyWithReport(on.archive, 1);  // no "vol/sr" served: 404
    on.archive.Port();
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    auto asked = [&] {
        int n = 0;
        for (const auto& r : on.archive.RequestsTo("/remote_get_object_pathname")) n += r.Field("pathFile") == "vol/sr";
        return n;
    };
    v.browser->SetCurrentStudy(0);
    v.browser->LoadStudio();
    ASSERT_TRUE(PumpUntil([&] { return GlobalListImage->GetDatiObject(0)->FetchFailed(); }));
    v.browser->ShowReport(GlobalListImage->CountSerieImage());
    EXPECT_EQ(ReportText(v).rfind(std::string(kReport) + ": Scaricamento non riuscito: ", 0), 0u) << ReportText(v);
    for (int i = 0; i < 10; ++i) {  // a moment for a second request, should one be made
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    EXPECT_EQ(asked(), 1);
    on.archive.Objects["vol/sr"] = {{"NONE", ReadText(sr)}};
    on.archive.Port();
    v.browser->frmReport->close();
    v.browser->ShowReport(GlobalListImage->CountSerieImage());
    EXPECT_TRUE(PumpUntil([&] { return v.browser->frmReport->edtIdPaziente->text() == "PID-7"; })) << ReportText(v);
    EXPECT_EQ(asked(), 2);
}

// A report opened while the study's loader downloads a large image that
// comes slowly is asked of the archive at once, on a connection of its own,
// and shows while the image still comes; the image arrives as well.
TEST(RemoteViewer, AReportOpenedIsFetchedBesideTheStudysDownload) {
    if (test::RunExitCode({"xml2dsr", "--version"}) != 0) GTEST_SKIP() << "xml2dsr missing";
    TViewerOnArchive on("remotesrnow");
    const fs::path sr = on.tmp.path() / "sr.dcm";
    ASSERT_EQ(test::RunExitCode({"xml2dsr", (fs::path(KORVA_SOURCE_DIR) / "viewer/tests/data/report.xml").string(),
                                 sr.string()}),
              0);
    ListStudyWithReport(on.archive, 1);
    on.archive.Objects["vol/sr"] = {{"NONE", ReadText(sr)}};
    // The image's download lasts until the report has been asked for.
    on.archive.HoldOnly = "vol/1";
    on.archive.Hold();
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    auto asked = [&](const char* path) {
        int n = 0;
        for (const auto& r : on.archive.RequestsTo("/remote_get_object_pathname")) n += r.Field("pathFile") == path;
        return n;
    };
    v.browser->SetCurrentStudy(0);
    v.browser->LoadStudio();
    ASSERT_TRUE(PumpUntil([&] { return on.archive.Waiting() == 1; }));
    v.browser->ShowReport(GlobalListImage->CountSerieImage());
    EXPECT_TRUE(PumpUntil([&] { return asked("vol/sr") == 1; }));
    EXPECT_TRUE(PumpUntil([&] { return v.browser->frmReport->edtIdPaziente->text() == "PID-7"; })) << ReportText(v);
    EXPECT_EQ(on.archive.Waiting(), 1);  // the image is still coming
    on.archive.Release();
    TListImage& list = *GlobalListImage;
    EXPECT_TRUE(PumpUntil([&] { return !list.GetDatiImage(0)->GetPathFile().empty(); }));
    EXPECT_EQ(asked("vol/1"), 1);
    EXPECT_EQ(asked("vol/sr"), 1);
    EXPECT_EQ(CountBufferFiles(MainConfig.PathBuffer, kStudy), 2);
}

// In series mode as in image mode, a remote image that failed to arrive,
// shown again in its panel, is asked of the archive again and shows.
TEST(RemoteViewer, SeriesModeFetchesAFailedImageShownAgain) {
    TViewerOnArchive on("remoteserieretry");
    test::FakeArchive& archive = on.archive;
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    const auto objects = archive.Objects;
    archive.Objects.clear();  // every fetch fails
    archive.Port();
    v.browser->SetCurrentStudy(0);
    v.browser->LoadStudio();
    TListImage& list = *GlobalListImage;
    ASSERT_EQ(list.CountImage(), 2);
    ASSERT_TRUE(PumpUntil([&] { return list.IsReady(); }));
    auto asked = [&](const char* path) {
        int n = 0;
        for (const auto& r : archive.RequestsTo("/remote_get_object_pathname")) n += r.Field("pathFile") == path;
        return n;
    };
    ASSERT_EQ(asked("vol/1"), 1);

    TkorMonitor& mon = *v.chooser->Monitors().front();
    mon.Panel(0).SetSerieCore();
    mon.Panel(0).LoadSerie(list, 0);
    auto& serie = dynamic_cast<TPanelSerie&>(mon.KorPanel(0).CorePanel());
    TDatiImage& first = *serie.List().GetDatiImage(0);
    ASSERT_TRUE(PumpUntil([&] { return first.FailureWasShown(); }));

    archive.Objects = objects;
    archive.Port();
    serie.SetDati(serie.List().GetDatiImage(1));
    serie.SetDati(&first);
    EXPECT_TRUE(PumpUntil([&] { return asked("vol/1") == 2; })) << asked("vol/1");
    EXPECT_TRUE(PumpUntil([&] { return !list.GetDatiImage(0)->GetPathFile().empty(); }));
    EXPECT_TRUE(PumpUntil([&] { return first.HasFile(); }));
}

// The study's "%" cell counts its objects in the buffer as they arrive, and
// still does once the study is left before its loading ended.
TEST(RemoteViewer, ThePercentCellFollowsTheObjectsAsTheyArrive) {
    TViewerOnArchive on("remotepercent");
    on.archive.HoldOnly = "vol/2";  // the first image comes, the second waits
    on.archive.Hold();
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    v.browser->SetCurrentStudy(0);
    v.browser->LoadStudio();
    EXPECT_TRUE(PumpUntil([&] { return on.archive.Waiting() == 1; }));
    // The progress of the first image shown: its row says so with it.
    const QProgressBar& bar = *v.chooser->Monitors().front()->barLoading;
    ASSERT_TRUE(PumpUntil([&] { return bar.value() == 50; })) << bar.value();
    EXPECT_EQ(v.Cell(0).toStdString(), "50%");
    v.browser->ChiudiStudio();
    on.archive.Release();
    EXPECT_EQ(CountBufferFiles(MainConfig.PathBuffer, kStudy), 1);
    EXPECT_EQ(v.Cell(0).toStdString(), "50%");
}

// "Delete from buffer" on a study being retrieved stops its retrieval and
// forgets it: no folder is made again, its row and the queue window never say
// it is done; a queued study deleted so leaves the queue and is never fetched.
TEST(RemoteBrowser, DeletingAStudyFromTheBufferStopsAndForgetsItsRetrieval) {
    TViewerOnArchive on("remotedelete");
    test::FakeArchive& archive = on.archive;
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn);
    TfrmBrowser& b = *v.browser;
    ASSERT_EQ(b.StudyCount(), 2);
    // The retrieval takes the last listed object first: vol/2 comes, vol/1 waits.
    archive.HoldOnly = "vol/1";
    archive.Hold();
    TRemoteBrowser& remote = *b.Remote();
    ASSERT_TRUE(remote.DownLoadStudio(0));
    ASSERT_TRUE(remote.DownLoadStudio(1));
    ASSERT_TRUE(PumpUntil([&] { return archive.Waiting() == 1; }));
    ASSERT_EQ(CountBufferFiles(MainConfig.PathBuffer, kStudy), 1);
    EXPECT_TRUE(PumpUntil([&] { return v.Cell(1).endsWith("in coda"); })) << v.Cell(1).toStdString();

    b.SetCurrentStudy(1);
    remote.DeleteFromBuffer();
    b.SetCurrentStudy(0);
    remote.DeleteFromBuffer();
    archive.Release();
    ASSERT_TRUE(PumpUntil([&] { return remote.Queue()->IsIdle(); }));
    for (int i = 0; i < 10; ++i) {  // what the stopped retrieval posted, should it post
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    EXPECT_FALSE(fs::exists(MainConfig.PathBuffer / kStudy));
    EXPECT_EQ(v.Cell(0).toStdString(), "0%");
    EXPECT_EQ(v.Cell(1).toStdString(), "0%");
    for (const TCodaEntry& e : remote.Queue()->Snapshot()) ADD_FAILURE() << "still listed: " << e.Info.Id;
    std::vector<std::string> listed;
    for (const auto& r : archive.RequestsTo("/remote_list_study")) listed.push_back(r.Field("studyUID"));
    EXPECT_EQ(listed, (std::vector<std::string>{kStudy}));
}

// A study retrieved while another thread deletes its files is incomplete, not
// "completato": done means every object is in the buffer.
TEST(RemoteBrowser, ARetrievalIsDoneOnlyWithEveryObjectInTheBuffer) {
    TViewerOnArchive on("remotegone");
    test::FakeArchive& archive = on.archive;
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn);
    archive.HoldOnly = "vol/1";
    archive.Hold();
    TRemoteBrowser& remote = *v.browser->Remote();
    ASSERT_TRUE(remote.DownLoadStudio(0));
    ASSERT_TRUE(PumpUntil([&] { return archive.Waiting() == 1; }));
    // The first object stored is deleted behind the retrieval's back.
    fs::remove_all(MainConfig.PathBuffer / kStudy);
    archive.Release();
    ASSERT_TRUE(PumpUntil([&] { return remote.Queue()->IsIdle(); }));
    const auto entries = remote.Queue()->Snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].State, TCodaEntry::Incomplete);
    EXPECT_EQ(entries[0].Percent, 50);
    EXPECT_TRUE(PumpUntil([&] { return v.Cell(0) == "50% incompleto"; })) << v.Cell(0).toStdString();
}

// A page of more rows than a page holds shows every row the archive sent.
TEST(RemoteSearch, APageOfMoreRowsThanAPageShowsThemAll) {
    test::ScopedTempDir tmp("remote150");
    test::FakeArchive archive;
    FillArchive(archive, tmp.path());
    std::string page = R"(<LISTSTUDIES page="1" pages="1">)";
    for (int i = 1; i <= 150; ++i)
        page += "<STUDY cognome=\"P" + std::to_string(i) + "\" instance_uid=\"1.2.9." + std::to_string(i) +
                "\" nInstances=\"1\" id=\"" + std::to_string(i) + "\"/>";
    archive.StudyPages["1"] = page + "</LISTSTUDIES>";
    TRemoteViewer v(tmp.path(), archive.Port());
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    ASSERT_TRUE(PumpUntil([&] { return v.browser->grdStudi->rowCount() > 0; }));
    EXPECT_EQ(v.browser->StudyCount(), 150);
    EXPECT_EQ(v.browser->grdStudi->rowCount(), 150);
    EXPECT_EQ(v.browser->Study(149).Cognome, "P150");
}

// The study opened right after the login is spared by the buffer's clean-up
// from the start: its objects in the buffer are not deleted and fetched again.
TEST(RemoteBrowser, TheStudyOpenedAtLoginIsSparedByTheCleanUp) {
    test::ScopedTempDir tmp("remotespare");
    test::FakeArchive archive;
    FillArchive(archive, tmp.path());
    const fs::path series = tmp.path() / "buffer" / kStudy / kSeries;
    fs::create_directories(series);
    for (int i = 1; i <= 2; ++i)
        std::ofstream(series / (std::string(kSeries) + "." + std::to_string(i) + ".dcm"), std::ios::binary)
            << archive.Objects["vol/" + std::to_string(i)]["NONE"];
    // Any study folder is one too many: only sparing keeps it.
    TRemoteViewer v(tmp.path(), archive.Port(), true, [] { MainConfig.MaxStudi = 0; });
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    v.browser->SetCurrentStudy(0);
    v.browser->LoadStudio();
    TListImage& list = *GlobalListImage;
    ASSERT_TRUE(PumpUntil([&] { return list.IsReady(); }));
    EXPECT_EQ(CountBufferFiles(MainConfig.PathBuffer, kStudy), 2);
    EXPECT_EQ(archive.RequestsTo("/remote_get_object_pathname").size(), 0u);
    EXPECT_TRUE(list.GetDatiImage(0)->HasFile());
}

// An object request answered "ERR6" says in the panel that the session
// expired, and the browser tells the user so, as for the lists.
TEST(RemoteViewer, AnExpiredSessionOnAnObjectSaysSo) {
    TViewerOnArchive on("remoteerr6");
    on.archive.ErrFor["/remote_get_object_pathname"] = "ERR6";
    on.archive.Port();
    TRemoteViewer& v = *on.viewer;
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    v.browser->SetCurrentStudy(0);
    v.browser->LoadStudio();
    TListImage& list = *GlobalListImage;
    ASSERT_TRUE(PumpUntil([&] { return list.GetDatiImage(0)->IsLink(); }));
    const std::string why = list.GetDatiImage(0)->UnreadableReason();
    EXPECT_NE(why.find("Sessione scaduta"), std::string::npos) << why;
    EXPECT_EQ(why.find("text/plain"), std::string::npos) << why;
    EXPECT_TRUE(PumpUntil([&] {
        return std::ranges::count(v.ui.Shown, std::string("Sessione scaduta")) == 1;
    })) << testing::PrintToString(v.ui.Shown);
}

// At the browser's default width, a page of long texts leaves the "%" cell
// and its header whole in view (the long texts are cut instead).
TEST(RemoteBrowser, TheRetrieveCellIsWholeAtTheDefaultWidth) {
    test::ScopedTempDir tmp("remotewidth");
    test::FakeArchive archive;
    FillArchive(archive, tmp.path());
    archive.StudyPages["1"] = std::string(R"(<LISTSTUDIES page="1" pages="1"><STUDY cognome="Rossi Bianchi De Longhis")") +
                              R"( nome="Maria Antonietta Giuseppina" paziente_id="PID-000000012345-ABCDEF")" +
                              R"( descrizione="TC TORACE ADDOME COMPLETO CON E SENZA MEZZO DI CONTRASTO, RICOSTRUZIONI MPR")" +
                              R"( accession_number="ACC-2026-000000012345" modalities="CT\SR\PR\KO" instance_uid=")" +
                              kStudy + R"(" nInstances="2" id="41"/></LISTSTUDIES>)";
    TRemoteViewer v(tmp.path(), archive.Port());
    ASSERT_TRUE(v.loggedIn) << testing::PrintToString(v.ui.Shown);
    ASSERT_TRUE(PumpUntil([&] { return v.browser->isVisible() && v.browser->grdStudi->rowCount() == 1; }));
    QTableWidget& grid = *v.browser->grdStudi;
    const int last = grid.columnCount() - 1;
    EXPECT_EQ(v.browser->width(), 900);
    EXPECT_EQ(v.Cell(0).toStdString(), "0%");
    const int right = grid.columnViewportPosition(last) + grid.columnWidth(last);
    EXPECT_LE(right, grid.viewport()->width());
    EXPECT_GE(grid.columnWidth(last), grid.fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    EXPECT_GE(grid.columnWidth(last), grid.horizontalHeader()->fontMetrics().horizontalAdvance(
                                          grid.horizontalHeaderItem(last)->text()));
}

// The command-file mode: the timer finds the file put in place, loads the
// folder it names and deletes the file, also when an editor began it with a
// byte-order mark.
TEST(CommandFileMode, TimerLoadsTheFolderNamed) {
    for (const char* mark : {"", "\xEF\xBB\xBF"}) {
        SCOPED_TRACE(*mark ? "byte-order mark" : "plain");
        test::ScopedTempDir tmp("cmdwin");
        fs::create_directories(tmp.path() / "study");
        for (int i = 1; i <= 2; ++i)
            test::MakeDicomObject(tmp.path() / "study", std::string(kSeries) + "." + std::to_string(i), kSeries, i);
        test::TViewerWindows viewer(tmp.path());
        TfrmBrowser& browser = viewer.MakeWindows();
        browser.InitViewer(tmp.path() / "cmdViewer.txt");
        EXPECT_EQ(browser.Mode(), TBrowserMode::CommandFile);
        std::ofstream(tmp.path() / "cmd.tmp") << mark << (tmp.path() / "study").string() << "/\n";
        fs::rename(tmp.path() / "cmd.tmp", tmp.path() / "cmdViewer.txt");
        EXPECT_TRUE(PumpUntil([&] { return GlobalListImage->CountImage() == 2; }));
        EXPECT_FALSE(fs::exists(tmp.path() / "cmdViewer.txt"));
        EXPECT_TRUE(PumpUntil([&] { return GlobalListImage->GetStudyUID() == kStudy; }));
        EXPECT_EQ(GlobalListImage->CountSerieImage(), 1);
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QApplication>);
    return RUN_ALL_TESTS();
}

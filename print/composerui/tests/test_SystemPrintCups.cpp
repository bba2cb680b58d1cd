// System printing through a real CUPS queue: the private daemon of
// scripts/start-cups.sh (KORVA_CUPS_DIR), with a PDF queue of the test's own
// whose device is a file in the test's temporary folder. Skips when no such
// daemon runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QRadioButton>
#include <QTimer>
#include <QPrinter>
#include <QPrinterInfo>

#include <unistd.h>


#include "platform/cups/printspool.h"
#include "print/composerui/FormPrintComposer.h"
#include "print/composer/tests/composer_sample.h"
#include "print/composerui/tests/print_document.h"

using namespace korva;
using namespace korva::test;

namespace {

// Before the application starts: the private CUPS daemon, when one runs.
const bool kCups = test::UsePrivateCups();

[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QApplication>);

// The texts of a print less those of films scaled to fit the queue's paper
// (which depend on the paper and margins its driver gives).
std::vector<std::string> WithoutScaleNotes(std::vector<std::string> texts) {
    std::erase_if(texts, [](const std::string& t) { return t.find(" % to fit ") != std::string::npos; });
    return texts;
}

} // namespace

// A print server that answers passes the probe a print makes before its
// dialog asks the server for its queues.
TEST(SystemPrintCups, ARunningPrintServerAnswersTheProbe) {
    if (!kCups) GTEST_SKIP() << "no CUPS daemon (KORVA_CUPS_DIR unset)";
    EXPECT_TRUE(PrintServerAnswers(PrintServerOfClients(), PrintServerProbeMs));
}

// A cancel while the films are drawn into the job, or just before it goes
// out, sends nothing to the queue (no job, no sheet); the job printed whole
// gives one sheet per film and copy.
TEST(SystemPrintCups, ThreeFilmsGiveASheetEachPerCopy) {
    if (!kCups) GTEST_SKIP() << "no CUPS daemon (KORVA_CUPS_DIR unset)";
    ScopedTempDir dir("korva_cups");
    const std::string queue = "KorvaFilms_" + std::to_string(getpid());
    const fs::path out = dir.path() / "films.pdf";
    if (!AddCupsFileQueue(queue, out, dir.path())) GTEST_SKIP() << "no PDF queue on the daemon";
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(queue));
    ASSERT_FALSE(info.isNull()) << queue;

    TfrmPrintComposer w;
    w.Model().AddFilm();
    w.Model().AddFilm();
    // Steps 0 to 2 draw the films, step 3 hands the job over.
    for (const int cancelAt : {1, 3}) {
        QPrinter printer(info, QPrinter::HighResolution);
        const TPrintFilmsReport report = PrintFilms(w.Model(), PrintSettingsFrom(printer),
                                                    [&](const std::string&, int step, int, bool) { return step != cancelAt; });
        EXPECT_TRUE(report.Cancelled) << cancelAt;
        EXPECT_TRUE(report.Printed.empty()) << cancelAt;
    }
    const fs::path jobs = dir.path() / "jobs.txt";
    EXPECT_EQ(RunExitCode({"lpstat", "-W", "all", "-o", queue}, jobs), 0);
    EXPECT_EQ(fs::file_size(jobs), 0u) << FileHead(jobs, 400);
    EXPECT_FALSE(fs::exists(out));

    // The dialog's choices go with the job: two copies, six sheets.
    QPrinter printer(info, QPrinter::HighResolution);
    printer.setCopyCount(2);
    EXPECT_EQ(PrintFilms(w.Model(), PrintSettingsFrom(printer)).Printed, (std::vector<int32_t>{0, 1, 2}));

    // The queue writes the job into the test's own file; bounded wait.
    EXPECT_EQ(WaitForPdfPages(out, dir.path()), 6);
    RunExitCode({"lpadmin", "-x", queue});
}

// A film that can no longer be drawn (its file replaced after placing) costs
// no sheet, also as the job's last film; the others print.
TEST(SystemPrintCups, ARefusedFilmCostsNoSheet) {
    if (!kCups) GTEST_SKIP() << "no CUPS daemon (KORVA_CUPS_DIR unset)";
    ScopedTempDir dir("korva_cups_refused");
    TfrmPrintComposer w;
    if (!FilmsWithOneRefused(w.Model(), SampleImages(KORVA_MAKESAMPLE_BIN, dir.path() / "sample", 3), dir.path(), 2))
        GTEST_SKIP() << "no sample medium";
    const std::string queue = "KorvaRefused_" + std::to_string(getpid());
    const fs::path out = dir.path() / "films.pdf";
    if (!AddCupsFileQueue(queue, out, dir.path())) GTEST_SKIP() << "no PDF queue on the daemon";
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(queue));
    ASSERT_FALSE(info.isNull()) << queue;

    QPrinter printer(info, QPrinter::HighResolution);
    const TPrintFilmsReport report = PrintFilms(w.Model(), PrintSettingsFrom(printer));
    EXPECT_EQ(WaitForPdfPages(out, dir.path()), 2);
    RunExitCode({"lpadmin", "-x", queue});
    EXPECT_EQ(report.Printed, (std::vector<int32_t>{0, 1}));
    const auto texts = WithoutScaleNotes(report.Texts(w.Model()));
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].rfind("Film 3 not printed: ", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("placed.dcm"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[1], "Films printed: Film 1, Film 2");
    EXPECT_EQ(texts[2], "Sent to the printer \"" + queue + "\" as job " + report.Job);
    EXPECT_EQ(report.Job.rfind(queue + "-", 0), 0u) << report.Job;
}

// The sheets the queue writes: the film reads upright on each, portrait and
// landscape films alike, whichever orientation the dialog chose (the queue
// turns a landscape page once more to fit its paper), and the film's samples
// reach the queue's file unchanged.
TEST(SystemPrintCups, SheetsReadUprightAndHoldTheFilmWhole) {
    if (!kCups) GTEST_SKIP() << "no CUPS daemon (KORVA_CUPS_DIR unset)";
    ScopedTempDir dir("korva_cups_upright");
    const auto images = SampleImages(KORVA_MAKESAMPLE_BIN, dir.path() / "sample", 1);
    if (images.empty()) GTEST_SKIP() << "no sample medium";
    const std::string queue = "KorvaUpright_" + std::to_string(getpid());
    const fs::path out = dir.path() / "films.pdf";
    if (!AddCupsFileQueue(queue, out, dir.path())) GTEST_SKIP() << "no PDF queue on the daemon";
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(queue));
    ASSERT_FALSE(info.isNull()) << queue;
    TfrmPrintComposer w;
    // The image in the top left quarter of a 2 x 2 film: a film that no turn leaves alike.
    w.Model().SetPanelsCurrentFilm(2, 2);
    ASSERT_TRUE(w.Model().OpenFileDicom(images[0]));
    const struct {
        bool filmVertical;
        QPageLayout::Orientation paper;
        int turn;  // of the film on the queue's sheet, clockwise
    } cases[] = {
        {true, QPageLayout::Portrait, 0},
        {true, QPageLayout::Landscape, 0},
        {false, QPageLayout::Portrait, 270},
        {false, QPageLayout::Landscape, 270},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.filmVertical ? "portrait" : "landscape") + " film, " +
                                 (c.paper == QPageLayout::Landscape ? "landscape" : "portrait") + " in the dialog";
        w.Model().CurrentFilm().SetIsVertical(c.filmVertical);
        fs::remove(out);
        QPrinter printer(info, QPrinter::HighResolution);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageOrientation(c.paper);
        ASSERT_EQ(PrintFilms(w.Model(), PrintSettingsFrom(printer)).Printed, std::vector<int32_t>{0}) << what;
        ASSERT_EQ(WaitForPdfPages(out, dir.path()), 1) << what;
        const QImage film = FilmRaster(w.Model(), 0);
        const QImage sheet = PdfSheet(out, 30, dir.path());
        if (sheet.isNull()) GTEST_SKIP() << "pdftoppm not available";
        EXPECT_LT(sheet.width(), sheet.height()) << what;
        EXPECT_EQ(FilmTurnOnSheet(sheet, film), c.turn) << what;
        const QImage stored = PdfImage(out, 0, dir.path());
        if (!stored.isNull()) {
            EXPECT_EQ(DifferingSamples(stored, film), 0) << what;
        }
    }
    RunExitCode({"lpadmin", "-x", queue});
}

// An A4 film through a queue whose own paper is Letter: the print dialog
// starts on A4, with its orientation held, and the sheet the queue writes
// holds the film at its true size (page and image within 1.5 %), or the
// outcome names the scale it printed at.
TEST(SystemPrintCups, AFilmPrintsAtItsTrueSizeOnItsOwnPaper) {
    if (!kCups) GTEST_SKIP() << "no CUPS daemon (KORVA_CUPS_DIR unset)";
    ScopedTempDir dir("korva_cups_true_size");
    const std::string queue = "KorvaLetter_" + std::to_string(getpid());
    const fs::path out = dir.path() / "films.pdf";
    if (!AddCupsFileQueue(queue, out, dir.path())) GTEST_SKIP() << "no PDF queue on the daemon";
    ASSERT_EQ(RunExitCode({"lpadmin", "-p", queue, "-o", "PageSize=Letter"}), 0);
    TfrmPrintComposer w;  // an A4 film
    ASSERT_EQ(w.Model().CurrentFilm().SizeDicom(), "A4");
    std::vector<std::string> said;
    w.OnMessage = [&](const std::string& t) { said.push_back(t); };
    // The dialog: the test's queue chosen, its properties opened (paper and
    // orientation noted there, then kept), then the print accepted.
    QString offered;
    bool landscapeOpen = true, marginsOpen = true;
    enum { Choose, Properties, Print } stage = Choose;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dlg = qobject_cast<QPrintDialog*>(modal);
        if (stage == Choose && dlg) {
            if (auto* printers = dlg->findChild<QComboBox*>("printers"))
                printers->setCurrentIndex(printers->findText(QString::fromStdString(queue)));
            stage = Properties;
            if (auto* properties = dlg->findChild<QPushButton*>("properties"))
                QMetaObject::invokeMethod(properties, &QPushButton::click, Qt::QueuedConnection);
            else
                stage = Print;
        } else if (stage == Properties && modal && !dlg) {
            if (auto* sizes = modal->findChild<QComboBox*>("pageSizeCombo")) offered = sizes->currentText();
            if (auto* landscape = modal->findChild<QRadioButton*>("landscape")) landscapeOpen = landscape->isEnabled();
            if (auto* margin = modal->findChild<QDoubleSpinBox*>("topMargin")) marginsOpen = margin->isEnabled();
            stage = Print;
            if (auto* d = qobject_cast<QDialog*>(modal)) d->accept();
        } else if (stage == Print && dlg) {
            answer.stop();
            dlg->accept();
        }
    });
    answer.start(50);
    w.findChild<QAction*>("acPrintWindows")->trigger();
    answer.stop();
    for (int i = 0; i < 100 && said.empty(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 50);
    RunExitCode({"lpadmin", "-x", queue});
    EXPECT_EQ(offered.toStdString(), "A4");
    EXPECT_FALSE(landscapeOpen);
    EXPECT_FALSE(marginsOpen);
    ASSERT_EQ(WaitForPdfPages(out, dir.path()), 1);
    const QSizeF page = PdfPageSize(out, dir.path());
    const auto images = PdfImageList(out, dir.path());
    if (page.isEmpty() || images.empty()) GTEST_SKIP() << "poppler's tools not available";
    const double mmPerPoint = 25.4 / 72;
    EXPECT_NEAR(page.width() * mmPerPoint, 210, 210 * 0.015);
    EXPECT_NEAR(page.height() * mmPerPoint, 297, 297 * 0.015);
    ASSERT_GT(images[0].XPpi, 0);
    const double filmWidthMm = images[0].Width / images[0].XPpi * 25.4;
    const double filmHeightMm = images[0].Height / images[0].YPpi * 25.4;
    ASSERT_EQ(said.size(), 1u);
    const std::string scaled = "Film 1 printed at ";
    if (said[0].find(scaled) == std::string::npos) {
        EXPECT_NEAR(filmWidthMm, 210, 210 * 0.015) << said[0];
        EXPECT_NEAR(filmHeightMm, 297, 297 * 0.015) << said[0];
    } else {
        const int percent = std::atoi(said[0].c_str() + said[0].find(scaled) + scaled.size());
        EXPECT_NEAR(filmWidthMm, 210 * percent / 100.0, 210 * 0.015) << said[0];
        EXPECT_NE(said[0].find(" % to fit A4"), std::string::npos) << said[0];
    }
}

// The print dialog offers one page per film, so that "Pages" takes any
// film's number: typing "2" of 8 films is accepted (no message box) and
// reaches the printer as that range.
TEST(SystemPrintCups, ThePagesFieldTakesAFilmNumber) {
    if (!kCups) GTEST_SKIP() << "no CUPS daemon (KORVA_CUPS_DIR unset)";
    ScopedTempDir dir("korva_cups_pages");
    const std::string queue = "KorvaPages_" + std::to_string(getpid());
    if (!AddCupsFileQueue(queue, dir.path() / "films.pdf", dir.path())) GTEST_SKIP() << "no PDF queue on the daemon";
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(queue));
    ASSERT_FALSE(info.isNull()) << queue;
    TfrmPrintComposer w;
    for (int i = 0; i < 7; ++i) w.Model().AddFilm();
    QPrinter printer(info, QPrinter::HighResolution);
    QPrintDialog dlg(&printer, &w);
    PreparePrintDialog(dlg, printer, w.Model().CountFilms());
    EXPECT_EQ(dlg.minPage(), 1);
    EXPECT_EQ(dlg.maxPage(), 8);
    dlg.open();
    auto* range = dlg.findChild<QRadioButton*>("pagesRadioButton");
    auto* edit = dlg.findChild<QLineEdit*>("pagesLineEdit");
    if (!range || !edit) GTEST_SKIP() << "the dialog has no page range field";
    ASSERT_TRUE(range->isEnabled());
    range->setChecked(true);
    edit->setText("2");
    // A refusal shows a modal box: note its text and close it.
    QString refusal;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            refusal = box->text();
            box->close();
        }
    });
    closer.start(20);
    dlg.accept();
    closer.stop();
    EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const TSystemPrintSettings s = PrintSettingsFrom(printer);
    RunExitCode({"lpadmin", "-x", queue});
    EXPECT_EQ(s.Films, (std::vector<std::pair<int, int>>{{2, 2}}));
}

// A stopped queue takes the job but does not print it: the texts say where
// the job went and why it waits, in the spooler's words.
TEST(SystemPrintCups, AStoppedQueueIsSaid) {
    if (!kCups) GTEST_SKIP() << "no CUPS daemon (KORVA_CUPS_DIR unset)";
    ScopedTempDir dir("korva_cups_stopped");
    const std::string queue = "KorvaStopped_" + std::to_string(getpid());
    if (!AddCupsFileQueue(queue, dir.path() / "films.pdf", dir.path())) GTEST_SKIP() << "no PDF queue on the daemon";
    ASSERT_EQ(RunExitCode({"cupsdisable", "-r", "out of film", queue}), 0);
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(queue));
    ASSERT_FALSE(info.isNull()) << queue;
    TfrmPrintComposer w;
    QPrinter printer(info, QPrinter::HighResolution);
    const TPrintFilmsReport report = PrintFilms(w.Model(), PrintSettingsFrom(printer));
    RunExitCode({"cancel", "-a", queue});
    RunExitCode({"lpadmin", "-x", queue});
    const auto texts = WithoutScaleNotes(report.Texts(w.Model()));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Sent to the printer \"" + queue + "\" as job " + report.Job);
    EXPECT_EQ(report.Job.rfind(queue + "-", 0), 0u) << report.Job;
    const std::string stopped = "The printer \"" + queue + "\" does not print now: disabled";
    EXPECT_EQ(texts[1].rfind(stopped, 0), 0u) << texts[1];
    EXPECT_NE(texts[1].find("out of film; the job waits in its queue"), std::string::npos) << texts[1];
}

// Without the spooler's client program the print names it and why.
TEST(SystemPrintCups, AMissingSpoolerClientIsNamed) {
    ScopedTempDir dir("korva_cups_noclient");
    const fs::path file = dir.Write("job.pdf", "%PDF-1.4\n");
    TPrintJob job{"Queue", "Print films", {}, 1};
    job.Client = dir.path() / "lp";
    const std::string m = ErrorMessage<EKorva>([&] { SubmitPrintFile(job, file, 60000); });
    EXPECT_EQ(m, "The print spooler did not take the job for \"Queue\": the spooler's client program " +
                     job.Client.string() + " is not installed (package cups-client)");

    // A print says so before it draws any film.
    TfrmPrintComposer w;
    w.Model().AddFilm();
    TSystemPrintSettings s;
    s.Printer = "Queue";
    s.SpoolClient = job.Client;
    int steps = 0;
    const std::string said = ErrorMessage<EKorva>([&] {
        PrintFilms(w.Model(), s, [&](const std::string&, int, int, bool) { return ++steps > 0; });
    });
    EXPECT_EQ(said, m);
    EXPECT_EQ(steps, 0);
}

// A queue the spooler does not know: the job is refused in the spooler's own
// words, with the queue named.
TEST(SystemPrintCups, ARefusedJobNamesThePrinter) {
    if (!kCups) GTEST_SKIP() << "no CUPS daemon (KORVA_CUPS_DIR unset)";
    ScopedTempDir dir("korva_cups_unknown");
    const fs::path file = dir.Write("job.pdf", "%PDF-1.4\n");
    const std::string queue = "KorvaNone_" + std::to_string(getpid());
    const std::string m = ErrorMessage<EKorva>([&] { SubmitPrintFile({queue, "Print films", {}, 1}, file, 60000); });
    const std::string lead = "The print spooler did not take the job for \"" + queue + "\": ";
    EXPECT_EQ(m.rfind(lead, 0), 0u) << m;
    EXPECT_GT(m.size(), lead.size() + 10) << m;
}

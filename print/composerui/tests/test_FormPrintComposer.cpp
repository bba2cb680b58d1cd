#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPrintDialog>

#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <QPrinter>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

#include "print/composerui/FormPrintComposer.h"
#include "print/composer/tests/composer_sample.h"
#include "print/composerui/tests/print_document.h"
#include "testsupport/pdf_print.h"
#include "print/composerui/FormConfigLabel.h"
#include "print/core/GraphicObjs.h"
#include "print/panels/korMonitor.h"

using namespace korva;
using namespace korva::test;

namespace {
// Before the application starts: a print dialog lists the queues of the
// project's private CUPS daemon when one runs, else of no server at all.
[[maybe_unused]] const bool kCups = test::UsePrivateCupsOrNone();
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QApplication>);
}

TEST(FormPrintComposer, NamesMenusAndPageActions) {
    TfrmPrintComposer w;
    EXPECT_EQ(w.windowTitle(), "Print Composer");
    for (const char* name : {"toolOperazioni", "pageFilm", "cmbSizeFilm", "cmbMediumType", "cmbFilmDest", "popMatrix",
                             "popPrintOne", "popTypeView", "popFilmOrientation", "popPrinterDicom", "popMonitor",
                             "acAddFilm", "acRemoveFilm", "acPrint_one_one", "acPrintWindows", "acExportJPeg",
                             "btnZoomImage", "btnTesto", "prone_100", "pm_row_8"})
        EXPECT_NE(w.findChild<QObject*>(name), nullptr) << name;
    EXPECT_EQ(w.cmbSizeFilm->currentText(), "A4");
    EXPECT_EQ(w.cmbSizeFilm->count(), 12);
    EXPECT_EQ(w.Tool(), TComposerTool::Zoom);

    // The DICOM print choices write the model, which the print run reads.
    EXPECT_EQ(w.Model().MediumType(), "");
    w.cmbMediumType->setCurrentText("BLUE FILM");
    w.cmbFilmDest->setCurrentText("BIN_2");
    EXPECT_EQ(w.Model().MediumType(), "BLUE FILM");
    EXPECT_EQ(w.Model().FilmDestination(), "BIN_2");
    w.cmbFilmDest->setCurrentIndex(0);
    EXPECT_EQ(w.Model().FilmDestination(), "");

    // The grid menu: rows 2, columns 3.
    auto* rows2 = w.findChild<QMenu*>("pm_row_2");
    ASSERT_NE(rows2, nullptr);
    rows2->actions().at(2)->trigger();
    EXPECT_EQ(w.Model().CurrentFilm().CountX(), 3);
    EXPECT_EQ(w.Model().CurrentFilm().CountY(), 2);

    // Page maximum: "Add film" is disabled once reached.
    w.Model().MaxFilms = 2;
    w.acAddFilm->trigger();
    EXPECT_FALSE(w.acAddFilm->isEnabled());
    EXPECT_EQ(w.pageFilm->count(), 2);
    EXPECT_EQ(w.pageFilm->tabText(1), "Film 2");
    w.RemoveCurrentFilm();
    w.RemoveCurrentFilm();
    w.Aggiorna();
    EXPECT_EQ(w.pageFilm->count(), 1);
    EXPECT_EQ(w.pageFilm->tabText(0), "Film 1");

    // Film size A3 turns a landscape page to portrait.
    w.Model().CurrentFilm().SetIsVertical(false);
    w.cmbSizeFilm->setCurrentIndex(w.cmbSizeFilm->findText("A3"));
    emit w.cmbSizeFilm->activated(w.cmbSizeFilm->currentIndex());
    EXPECT_TRUE(w.Model().CurrentFilm().IsVertical());
    EXPECT_EQ(w.Model().CurrentFilm().SizeDicom(), "A3");

    // 1:1 items read "A<n>" until a language update, then "<n> %".
    auto* one = w.findChild<QAction*>("prone_95");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->text(), "A95");
    one->trigger();
    EXPECT_EQ(w.Model().CurrentFilm().ZoomOneOne(), 95);
    w.AggiornaCaptionAfterLang();
    EXPECT_EQ(one->text(), "95 %");
}

// "Print to file" into path.
TSystemPrintSettings ToPdf(const fs::path& path) {
    TSystemPrintSettings s;
    s.OutputFile = path;
    return s;
}

// A film printed on a sheet: the share of the sheet the (black) film covers,
// read back from the PDF by poppler's renderer; -1 without it.
double FilmShareOfSheet(TfrmPrintComposer& w, bool filmVertical, QPageLayout::Orientation paper,
                        const fs::path& dir) {
    w.Model().CurrentFilm().SetIsVertical(filmVertical);
    const fs::path pdf = dir / "sheet.pdf";
    {
        TSystemPrintSettings settings = ToPdf(pdf);
        settings.MarginsMm = QMarginsF(5, 5, 5, 5);
        settings.Landscape = paper == QPageLayout::Landscape;
        if (PrintFilms(w.Model(), settings).Printed.empty()) return -2;
    }
    if (RunExitCode({"pdftoppm", "-r", "20", "-gray", "-singlefile", pdf.string(), (dir / "sheet").string()}) != 0)
        return -1;
    const QImage sheet(QString::fromStdString((dir / "sheet.pgm").string()));
    if (sheet.isNull()) return -1;
    int dark = 0;
    for (int y = 0; y < sheet.height(); ++y)
        for (int x = 0; x < sheet.width(); ++x) dark += qGray(sheet.pixel(x, y)) < 128;
    return double(dark) / (sheet.width() * sheet.height());
}

TEST(FormPrintComposer, FilmFillsTheSheetWhateverTheOrientations) {
    ScopedTempDir dir("korva_print_sheet");
    TfrmPrintComposer w;  // A4 film, black page
    const struct {
        bool filmVertical;
        QPageLayout::Orientation paper;
    } cases[] = {
        {false, QPageLayout::Portrait},
        {true, QPageLayout::Landscape},
        {true, QPageLayout::Portrait},
        {false, QPageLayout::Landscape},
    };
    for (const auto& c : cases) {
        const double share = FilmShareOfSheet(w, c.filmVertical, c.paper, dir.path());
        if (share == -1) GTEST_SKIP() << "pdftoppm not available";
        // Whole sheet less the printer's margins; half of it when not turned.
        EXPECT_GT(share, 0.75) << c.filmVertical << " on " << c.paper;
    }
}


// The progress says film n of N while each film is rendered and drawn, then
// that they go out; a cancel at any step sends nothing and writes nothing
// (the file named keeps what it held), and says so of the file.
TEST(FormPrintComposer, PrintProgressCountsFilmsAndCancelSendsNothing) {
    ScopedTempDir dir("korva_print_progress");
    TfrmPrintComposer w;
    w.Model().AddFilm();
    w.Model().AddFilm();
    struct Step {
        std::string text;
        int step, steps;
        bool canCancel;
        bool operator==(const Step&) const = default;
    };
    std::vector<Step> seen;
    const fs::path all = dir.path() / "all.pdf";
    {
        const auto report = PrintFilms(w.Model(), ToPdf(all), [&](const std::string& t, int step, int steps, bool c) {
            seen.push_back({t, step, steps, c});
            return true;
        });
        EXPECT_EQ(report.Printed, (std::vector<int32_t>{0, 1, 2}));
        EXPECT_EQ(report.Texts(w.Model()), std::vector<std::string>{"Printed to the file " + all.string()});
        EXPECT_TRUE(report.AllWell());
    }
    const std::vector<Step> expected = {
        {"Printing film 1 of 3", 0, 4, true},
        {"Printing film 2 of 3", 1, 4, true},
        {"Printing film 3 of 3", 2, 4, true},
        {"Sending the films to the printer", 3, 4, true},
    };
    EXPECT_EQ(seen, expected);
    const int pages = PdfPages(all, dir.path());
    if (pages != -1) {
        EXPECT_EQ(pages, 3);
    }

    // Cancelled while the films are drawn, and before they go out; the
    // second time over a file that already holds a document.
    const fs::path folder = dir.path() / "cancel";
    fs::create_directories(folder);
    for (const int cancelAt : {0, 1, 3}) {
        for (const bool earlier : {false, true}) {
            const fs::path pdf = folder / ("cancel" + std::to_string(cancelAt) + ".pdf");
            if (earlier) std::ofstream(pdf) << "earlier";
            int calls = 0;
            const auto report = PrintFilms(w.Model(), ToPdf(pdf), [&](const std::string&, int step, int, bool) {
                ++calls;
                return step != cancelAt;
            });
            EXPECT_TRUE(report.Cancelled);
            EXPECT_TRUE(report.Printed.empty());
            EXPECT_EQ(calls, cancelAt + 1);
            EXPECT_EQ(report.Texts(w.Model()), std::vector<std::string>{msg::PrintCancelledFile + pdf.string()});
            if (earlier)
                EXPECT_EQ(FileHead(pdf, 100), "earlier") << cancelAt;
            else
                EXPECT_FALSE(fs::exists(pdf)) << cancelAt;
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), earlier ? 1 : 0)
                << "a temporary file left beside " << pdf;
            fs::remove(pdf);
        }
    }
}

// Each film goes into the document sample for sample: the image the PDF
// holds is the film's raster, whole, at the size it was rendered at, stored
// without loss (red corner texts and grey image alike).
TEST(FormPrintComposer, AFilmGoesIntoTheDocumentSampleForSample) {
    ScopedTempDir dir("korva_print_exact");
    const auto images = SampleImages(KORVA_MAKESAMPLE_BIN, dir.path() / "sample", 2);
    if (images.size() < 2) GTEST_SKIP() << "no sample medium";
    TfrmPrintComposer w;
    for (const auto& f : images) ASSERT_TRUE(w.Model().OpenFileDicom(f));
    w.Model().Film(1).SetIsVertical(false);
    const fs::path pdf = dir.path() / "films.pdf";
    ASSERT_EQ(PrintFilms(w.Model(), ToPdf(pdf)).Printed, (std::vector<int32_t>{0, 1}));
    const auto list = PdfImageList(pdf, dir.path());
    if (list.empty()) GTEST_SKIP() << "pdfimages not available";
    ASSERT_EQ(list.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const QImage film = FilmRaster(w.Model(), i);
        EXPECT_EQ(list[i].Enc, "image") << i;
        EXPECT_EQ(QSize(list[i].Width, list[i].Height), film.size()) << i;
        const QImage stored = PdfImage(pdf, i, dir.path());
        ASSERT_FALSE(stored.isNull()) << i;
        EXPECT_EQ(DifferingSamples(stored, film), 0) << i;
    }
}

// The bytes in a folder and everything below it.
uintmax_t FolderBytes(const fs::path& dir) {
    uintmax_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) n += it->file_size(ec);
    return n;
}

// A print keeps no raw copy of its films: while it runs, the temporary
// folder and the target's folder together hold less than half of one film's
// raster (an A4 film is 16 MB raw), the document alone.
TEST(FormPrintComposer, APrintKeepsNoRawCopyOfItsFilms) {
    ScopedTempDir dir("korva_print_space");
    const fs::path tmp = dir.path() / "tmp", out = dir.path() / "out";
    fs::create_directories(tmp);
    fs::create_directories(out);
    const ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    TfrmPrintComposer w;
    w.Model().AddFilm();
    w.Model().AddFilm();
    const uintmax_t raw = uintmax_t(1680) * 2376 * 4;
    uintmax_t most = 0;
    const auto report = PrintFilms(w.Model(), ToPdf(out / "films.pdf"), [&](const std::string&, int, int, bool) {
        most = std::max(most, FolderBytes(tmp) + FolderBytes(out));
        return true;
    });
    EXPECT_EQ(report.Printed, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_LT(most, raw / 2);
    EXPECT_GT(FolderBytes(out), 0u);
}

// A document that cannot be written whole (here the process may write no
// file beyond 64 KB) is said with the system's reason and what it leaves:
// nothing written, the file keeping what it held, no temporary file left.
TEST(FormPrintComposer, ADocumentThatCannotBeWrittenIsSaid) {
    ScopedTempDir dir("korva_print_full");
    const auto images = SampleImages(KORVA_MAKESAMPLE_BIN, dir.path() / "sample", 1);
    if (images.empty()) GTEST_SKIP() << "no sample medium";
    TfrmPrintComposer w;
    ASSERT_TRUE(w.Model().OpenFileDicom(images[0]));
    const fs::path folder = dir.path() / "out", pdf = folder / "films.pdf";
    fs::create_directories(folder);
    std::ofstream(pdf) << "earlier";
    std::string m;
    {
        // The write past the limit fails with EFBIG instead of raising SIGXFSZ.
        struct sigaction ignore {}, old {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &old);
        rlimit was{};
        getrlimit(RLIMIT_FSIZE, &was);
        rlimit small = was;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        m = ErrorMessage<EKorva>([&] { PrintFilms(w.Model(), ToPdf(pdf)); });
        setrlimit(RLIMIT_FSIZE, &was);
        sigaction(SIGXFSZ, &old, nullptr);
    }
    EXPECT_EQ(m.rfind(msg::PrintDocumentFailed, 0), 0u) << m;
    EXPECT_NE(m.find(std::strerror(EFBIG)), std::string::npos) << m;
    EXPECT_NE(m.find("; nothing was written to " + pdf.string()), std::string::npos) << m;
    EXPECT_EQ(FileHead(pdf, 100), "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// "Pages" chooses films by their numbers; a film that cannot be drawn keeps
// its number (the films after it are not shifted onto it).
TEST(FormPrintComposer, APageRangeChoosesFilmsByNumber) {
    ScopedTempDir dir("korva_print_range");
    const auto images = SampleImages(KORVA_MAKESAMPLE_BIN, dir.path() / "sample", 4);
    TfrmPrintComposer w;
    if (!FilmsWithOneRefused(w.Model(), images, dir.path(), 1)) GTEST_SKIP() << "no sample medium";
    const struct {
        std::vector<std::pair<int, int>> films;
        std::vector<int32_t> printed;
        size_t refused;
    } cases[] = {
        {{}, {0, 2, 3}, 1},
        {{{2, 2}}, {}, 1},
        {{{3, 3}}, {2}, 0},
        {{{1, 1}, {4, 4}}, {0, 3}, 0},
        {{{2, 4}}, {2, 3}, 1},
    };
    for (const auto& c : cases) {
        TSystemPrintSettings s = ToPdf(dir.path() / "range.pdf");
        s.Films = c.films;
        const auto report = PrintFilms(w.Model(), s);
        EXPECT_EQ(report.Printed, c.printed) << c.films.size();
        EXPECT_EQ(report.Refused.size(), c.refused) << c.films.size();
        if (c.printed.empty()) continue;
        const int pages = PdfPages(s.OutputFile, dir.path());
        if (pages != -1) {
            EXPECT_EQ(pages, static_cast<int>(c.printed.size()));
        }
        // The first sheet is the first chosen film.
        const QImage first = PdfImage(s.OutputFile, 0, dir.path());
        if (!first.isNull()) {
            EXPECT_EQ(DifferingSamples(first, FilmRaster(w.Model(), c.printed[0])), 0) << c.printed[0];
        }
    }
}

// The dialog's settings as they reach the job and the document: the job
// carries page size, copies, collation and sides, never a turn or a page
// range; every sheet is the paper held upright, and the film on it reads
// upright (a landscape film turned a quarter, its top to the sheet's left),
// whichever orientation the dialog chose.
TEST(FormPrintComposer, DialogSettingsReachTheJobAndTheSheet) {
    ScopedTempDir dir("korva_print_table");
    const auto images = SampleImages(KORVA_MAKESAMPLE_BIN, dir.path() / "sample", 1);
    if (images.empty()) GTEST_SKIP() << "no sample medium";
    TfrmPrintComposer w;
    // The image in the top left quarter of a 2 x 2 film: a film that no turn leaves alike.
    w.Model().SetPanelsCurrentFilm(2, 2);
    ASSERT_TRUE(w.Model().OpenFileDicom(images[0]));
    using TSides = TSystemPrintSettings::TSides;
    const struct {
        bool filmVertical, landscape;
        QPageSize::PageSizeId size;
        int copies;
        bool collate;
        TSides sides;
        std::vector<std::string> args;  // the job's options after the printer and title
        QSizeF points;                  // the document's page
        int turn;                       // of the film on the sheet, clockwise
    } cases[] = {
        {true, false, QPageSize::A4, 1, false, TSides::OneSided,
         {"-o", "media=A4", "-o", "sides=one-sided"}, {595.276, 841.89}, 0},
        {true, true, QPageSize::A4, 2, true, TSides::Auto,
         {"-n", "2", "-o", "media=A4", "-o", "Collate=True", "-o", "sides=two-sided-short-edge"}, {595.276, 841.89}, 0},
        {false, false, QPageSize::Letter, 3, false, TSides::Auto,
         {"-n", "3", "-o", "media=Letter", "-o", "sides=two-sided-long-edge"}, {612, 792}, 270},
        {false, true, QPageSize::Letter, 1, true, TSides::LongEdge,
         {"-o", "media=Letter", "-o", "sides=two-sided-long-edge"}, {612, 792}, 270},
        {false, true, QPageSize::A4, 1, false, TSides::ShortEdge,
         {"-o", "media=A4", "-o", "sides=two-sided-short-edge"}, {595.276, 841.89}, 270},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.filmVertical ? "portrait" : "landscape") + " film on " +
                                 (c.landscape ? "landscape " : "portrait ") + std::to_string(int(c.size));
        w.Model().CurrentFilm().SetIsVertical(c.filmVertical);
        TSystemPrintSettings s;
        s.Printer = "Queue";
        s.PageSize = QPageSize(c.size);
        s.Landscape = c.landscape;
        s.Copies = c.copies;
        s.Collate = c.collate;
        s.Sides = c.sides;
        // What the dialog itself keeps for the job: its page range and turn are the document's.
        s.DialogOptions = {{"page-ranges", "1"}, {"landscape", ""}, {"job-priority", "60"}};
        std::vector<std::string> args = {"-d", "Queue", "-t", "Print films"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", "job-priority=60", "--", "doc.pdf"});
        EXPECT_EQ(PrintJobFor(s).ClientArgs("doc.pdf"), args) << what;

        s.Printer.clear();
        s.OutputFile = dir.path() / "sheet.pdf";
        ASSERT_EQ(PrintFilms(w.Model(), s).Printed, std::vector<int32_t>{0}) << what;
        const QSizeF points = PdfPageSize(s.OutputFile, dir.path());
        if (points.isEmpty()) GTEST_SKIP() << "pdfinfo not available";
        EXPECT_NEAR(points.width(), c.points.width(), 0.5) << what;
        EXPECT_NEAR(points.height(), c.points.height(), 0.5) << what;
        const QImage sheet = PdfSheet(s.OutputFile, 30, dir.path());
        if (sheet.isNull()) GTEST_SKIP() << "pdftoppm not available";
        EXPECT_EQ(FilmTurnOnSheet(sheet, FilmRaster(w.Model(), 0)), c.turn) << what;
    }
}

// A film prints at its true size, centred, where it fits the printable area
// (a smaller one is not enlarged: its ruler would lie); one larger is scaled
// down to fit, and the outcome says by how much and on what paper.
TEST(FormPrintComposer, FilmsPrintAtTheirTrueSize) {
    ScopedTempDir dir("korva_print_true_size");
    TfrmPrintComposer w;
    const struct {
        int32_t film;  // size id
        double widthMm, heightMm;
        int percent;  // 100: true size, nothing said of it
    } cases[] = {
        {10, 203.2, 254, 100},   // 8 x 10 inches
        {12, 210, 297, 100},     // A4
        {6, 355.6, 431.8, 59},   // 14 x 17 inches: 297 / 431.8 of it
    };
    for (const auto& c : cases) {
        w.Model().SetIdFilmSize(c.film);
        const fs::path pdf = dir.path() / ("film" + std::to_string(c.film) + ".pdf");
        const TPrintFilmsReport report = PrintFilms(w.Model(), ToPdf(pdf));
        ASSERT_EQ(report.Printed, std::vector<int32_t>{0}) << c.film;
        std::vector<std::string> texts = {"Printed to the file " + pdf.string()};
        if (c.percent < 100) texts.push_back("Film 1 printed at " + std::to_string(c.percent) + " % to fit A4");
        EXPECT_EQ(report.Texts(w.Model()), texts) << c.film;
        const auto images = PdfImageList(pdf, dir.path());
        if (images.empty()) GTEST_SKIP() << "pdfimages not available";
        ASSERT_GT(images[0].XPpi, 0) << c.film;
        EXPECT_NEAR(images[0].Width / images[0].XPpi * 25.4, c.widthMm * c.percent / 100, c.widthMm * 0.015) << c.film;
        EXPECT_NEAR(images[0].Height / images[0].YPpi * 25.4, c.heightMm * c.percent / 100, c.heightMm * 0.015)
            << c.film;
    }
}

// An outcome box carries the warning icon only when one of its texts warns.
TEST(FormPrintComposer, OnlyWarningsCarryTheWarningIcon) {
    TfrmPrintComposer w;
    for (const bool warning : {false, true}) {
        w.Say("Printed to the file films.pdf", TfrmPrintComposer::TSayKind::Outcome);
        if (warning) w.Say("Film 2 not printed: gone");
        QMessageBox* box = nullptr;
        for (int i = 0; i < 100 && !box; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            box = w.findChild<QMessageBox*>("msgComposer");
        }
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), warning ? QMessageBox::Warning : QMessageBox::Information);
        delete box;
    }
}

// The print dialog offers one page per film, so that "Pages" takes any film's number.
TEST(FormPrintComposer, ThePrintDialogCountsTheFilms) {
    TfrmPrintComposer w;
    for (int i = 0; i < 7; ++i) w.Model().AddFilm();
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dlg(&printer, &w);
    PreparePrintDialog(dlg, printer, w.Model().CountFilms());
    EXPECT_EQ(dlg.minPage(), 1);
    EXPECT_EQ(dlg.maxPage(), 8);
    EXPECT_TRUE(dlg.testOption(QPrintDialog::PrintPageRange));
}

// A film that can no longer be drawn costs no sheet: alone, no job begins;
// among others, only the films that draw are printed, and the texts say which.
TEST(FormPrintComposer, ARefusedFilmIsNamedAndCostsNoSheet) {
    ScopedTempDir dir("korva_print_refused");
    const auto images = SampleImages(KORVA_MAKESAMPLE_BIN, dir.path() / "sample", 3);
    {
        TfrmPrintComposer w;
        if (!FilmsWithOneRefused(w.Model(), {images.begin(), images.begin() + std::min<size_t>(images.size(), 2)},
                                 dir.path(), 0))
            GTEST_SKIP() << "no sample medium";
        w.Model().DeleteFilm(1);  // the refused film alone
        const fs::path pdf = dir.path() / "alone.pdf";
        const auto report = PrintFilms(w.Model(), ToPdf(pdf));
        EXPECT_FALSE(fs::exists(pdf));
        const auto texts = report.Texts(w.Model());
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].rfind("Film 1 not printed: ", 0), 0u) << texts[0];
        EXPECT_EQ(texts[1], msg::NoFilmPrinted);
    }
    TfrmPrintComposer w;
    ASSERT_TRUE(FilmsWithOneRefused(w.Model(), images, dir.path(), 1));
    const fs::path pdf = dir.path() / "three.pdf";
    {
        const auto report = PrintFilms(w.Model(), ToPdf(pdf));
        EXPECT_EQ(report.Printed, (std::vector<int32_t>{0, 2}));
        const auto texts = report.Texts(w.Model());
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[0].rfind("Film 2 not printed: ", 0), 0u) << texts[0];
        EXPECT_EQ(texts[1], "Films printed: Film 1, Film 3");
        EXPECT_EQ(texts[2], "Printed to the file " + pdf.string());
        EXPECT_FALSE(report.AllWell());
    }
    const int pages = PdfPages(pdf, dir.path());
    if (pages != -1) {
        EXPECT_EQ(pages, 2);
    }
}

// The view and orientation menus mark the current page's choice, one item each.
TEST(FormPrintComposer, ViewAndOrientationMenusMarkTheChoice) {
    TfrmPrintComposer w;
    const auto checked = [](QMenu* menu) {
        std::vector<std::string> names;
        for (QAction* a : menu->actions())
            if (a->isCheckable() && a->isChecked()) names.push_back(a->text().toStdString());
        return names;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(checked(w.popTypeView), V{"All page"});
    EXPECT_EQ(checked(w.popFilmOrientation), V{"Portrait"});
    w.findChild<QAction*>("acHeightPage")->trigger();
    EXPECT_EQ(checked(w.popTypeView), V{"Height page"});
    for (QAction* a : w.popTypeView->actions())
        if (a->text() == "120%") a->trigger();
    EXPECT_EQ(checked(w.popTypeView), V{"120%"});
    w.findChild<QAction*>("acFilmOrizzontale")->trigger();
    EXPECT_EQ(checked(w.popFilmOrientation), V{"Landscape"});
    // The orientation button toggles; the marks follow.
    w.findChild<QAction*>("btnFilmOrientation")->trigger();
    EXPECT_EQ(checked(w.popFilmOrientation), V{"Portrait"});
    // A zoom no item offers marks none.
    w.Model().SetViewZoom(90);
    w.Aggiorna();
    EXPECT_EQ(checked(w.popTypeView), V{});
}

namespace {

// A composer on screen with sample images in a grid, and the mouse on its panels.
struct TComposerOnScreen : ::testing::Test {
    static inline ScopedTempDir* dir = nullptr;
    static inline std::vector<fs::path> images;
    static void SetUpTestSuite() {
        dir = new ScopedTempDir("korva_compose_panels");
        images = SampleImages(KORVA_MAKESAMPLE_BIN, dir->path(), 3);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    TfrmPrintComposer w;

    // False (the test skips) without the sample medium.
    bool Open(int32_t nx, int32_t count) {
        if (images.size() < static_cast<size_t>(count)) return false;
        w.resize(900, 700);
        w.show();
        w.SetPanelsCurrentFilm(nx, 1);
        for (int32_t i = 0; i < count; ++i)
            if (!w.OpenFileDicom(images[static_cast<size_t>(i)])) return false;
        QApplication::processEvents();
        return Panel(0) != nullptr;
    }
    TFilmPage& Page() { return w.Model().CurrentFilm(); }
    TChImage& Channel(int32_t i) { return Page().Channel(i); }
    TKORMonitor* Panel(int32_t i) { return w.FilmView() ? w.FilmView()->MonitorWidget(i) : nullptr; }
    // The widget point over image point p of panel i (as last drawn).
    QPoint At(int32_t i, TVector2f p) {
        Page().Core(i).UpdateDisplay();
        const TPoint d = Channel(i).Coord_MD_to_DC(p, Page().Core(i).Trasf());
        const int32_t b = Page().Monitor(i).Border();
        return {d.X + b, d.Y + b};
    }
    QPoint Middle(int32_t i) { return Panel(i)->rect().center(); }

    void Press(int32_t i, QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(Panel(i), b, {}, p); }
    void Release(int32_t i, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mouseRelease(Panel(i), b, {}, p);
    }
    void Move(int32_t i, QPoint p, Qt::MouseButtons held) {
        QMouseEvent e(QEvent::MouseMove, QPointF(p), Panel(i)->mapToGlobal(QPointF(p)), Qt::NoButton, held,
                      Qt::NoModifier);
        QApplication::sendEvent(Panel(i), &e);
    }
    void Drag(int32_t i, QPoint from, QPoint to, Qt::MouseButton b = Qt::LeftButton) {
        Press(i, from, b);
        for (int k = 1; k <= 4; ++k) Move(i, from + (to - from) * k / 4, b);
        Release(i, to, b);
    }
    void Click(int32_t i, QPoint p) { Drag(i, p, p); }

    // The channel's annotations of one kind.
    template <class T>
    std::vector<T*> Objs(int32_t i) {
        std::vector<T*> v;
        for (int32_t k = 0; k < Channel(i).CountGrafObjs(); ++k)
            if (auto* o = dynamic_cast<T*>(Channel(i).GrafObj(k))) v.push_back(o);
        return v;
    }
    static bool Selected(const TGrafObj* o) { return o->State() == TStateObj::soSelected; }
};

} // namespace

TEST_F(TComposerOnScreen, RightDragOnOnePanelMovesEveryWindowWhenAllSelected) {
    if (!Open(2, 2)) GTEST_SKIP() << "sample medium not available";
    Page().AllSelezione();  // placing selects none; "Select all" links the panels
    const float ww0 = Channel(0).WW(), ww1 = Channel(1).WW();
    // A right drag to the right over the left panel widens its window ...
    Drag(0, Middle(0), Middle(0) + QPoint(60, 0), Qt::RightButton);
    const float grown = Channel(0).WW() - ww0;
    EXPECT_GT(grown, 0);
    // ... and, all panels being selected, the other panel's by as much at the release.
    EXPECT_FLOAT_EQ(Channel(1).WW() - ww1, grown);
    EXPECT_TRUE(Page().IsAllSelect());

    // With one panel selected only that one changes.
    Page().SetSelezione(&Channel(1));
    Drag(1, Middle(1), Middle(1) + QPoint(60, 0), Qt::RightButton);
    EXPECT_FLOAT_EQ(Channel(0).WW() - ww0, grown);
    EXPECT_GT(Channel(1).WW() - ww1, grown);
}

// A left drag with the line tool draws a line over the panel (then the
// pointer is back); a click without a drag draws nothing; an angle takes its
// second arm from a right press during the drag; deleting the selected
// objects gives back the plain output.
TEST_F(TComposerOnScreen, ShapeToolsDrawByDragAndDeleteRemoves) {
    if (!Open(1, 1)) GTEST_SKIP() << "sample medium not available";
    const auto render = [&] {
        QImage img;
        Page().PrintFilmToBitmap(img);
        return img;
    };
    const QImage plain = render();
    const QPoint c = Middle(0);

    w.SetTool(TComposerTool::Line);
    Drag(0, c - QPoint(60, 0), c + QPoint(60, 0));
    ASSERT_EQ(Objs<TGOLine>(0).size(), 1u);
    const TGOLine* line = Objs<TGOLine>(0)[0];
    EXPECT_GT(line->P().x, 0);
    EXPECT_NEAR(line->P().y, 0, 1.0);
    EXPECT_EQ(w.Tool(), TComposerTool::Cursor);
    EXPECT_TRUE(Selected(line));
    Channel(0).UnselectAllGrafObj();  // as a later shape leaves it
    Channel(0).SetStatoModifyObjs();
    const QImage lined = render();
    EXPECT_NE(lined, plain);

    w.SetTool(TComposerTool::Rectangle);
    Click(0, c);
    EXPECT_TRUE(Objs<TGORectangle>(0).empty());
    EXPECT_EQ(Channel(0).CountGrafObjs(), 1);

    w.SetTool(TComposerTool::Angle);
    Press(0, c);
    Move(0, c + QPoint(60, -40), Qt::LeftButton);
    QTest::mousePress(Panel(0), Qt::RightButton, {}, c + QPoint(60, -40));
    Move(0, c + QPoint(-50, -40), Qt::LeftButton | Qt::RightButton);
    QTest::mouseRelease(Panel(0), Qt::RightButton, {}, c + QPoint(-50, -40));
    Release(0, c + QPoint(-50, -40));
    ASSERT_EQ(Objs<TGOAngolo>(0).size(), 1u);
    const TGOAngolo* ang = Objs<TGOAngolo>(0)[0];
    EXPECT_GT(ang->A().x, 0);
    EXPECT_LT(ang->B().x, 0);
    EXPECT_TRUE(Selected(ang));
    EXPECT_FALSE(Selected(line));

    // The selected angle goes, then the line once selected with the pointer.
    w.DeleteSelectedObjects();
    EXPECT_EQ(render(), lined);
    Click(0, c + QPoint(30, 0));
    ASSERT_TRUE(Selected(Objs<TGOLine>(0).at(0)));
    w.DeleteSelectedObjects();
    EXPECT_EQ(Channel(0).CountGrafObjs(), 0);
    EXPECT_EQ(render(), plain);
}

// The pointer moves a line dragged by its body and reshapes a rectangle
// dragged by a corner handle.
TEST_F(TComposerOnScreen, PointerMovesALineAndReshapesARectangle) {
    if (!Open(1, 1)) GTEST_SKIP() << "sample medium not available";
    const QPoint c = Middle(0);
    w.SetTool(TComposerTool::Line);
    Drag(0, c - QPoint(60, 40), c + QPoint(60, -40));
    ASSERT_EQ(Objs<TGOLine>(0).size(), 1u);
    TGOLine* line = Objs<TGOLine>(0)[0];
    const TVector2f pos = line->Pos(), p = line->P();
    const float length = line->LengthPixels();

    // Grabbed on its body (away from the ends and the text anchor in the
    // middle) and dragged 40 pixels down.
    ASSERT_EQ(w.Tool(), TComposerTool::Cursor);
    Drag(0, c - QPoint(30, 40), c - QPoint(30, 0));
    EXPECT_EQ(Objs<TGOLine>(0).size(), 1u);
    EXPECT_NEAR(line->Pos().x, pos.x, 0.5);
    EXPECT_GT(line->Pos().y, pos.y + 10);
    EXPECT_FLOAT_EQ(line->P().x, p.x);
    EXPECT_FLOAT_EQ(line->P().y, p.y);
    EXPECT_FLOAT_EQ(line->LengthPixels(), length);

    // A rectangle's far corner dragged out: the near corner stays.
    w.SetTool(TComposerTool::Rectangle);
    Drag(0, c + QPoint(-80, 60), c + QPoint(-20, 100));
    ASSERT_EQ(Objs<TGORectangle>(0).size(), 1u);
    TGORectangle* rect = Objs<TGORectangle>(0)[0];
    const TVector2f corner = rect->Pos(), size = rect->P();
    const QPoint handle = At(0, {corner.x + size.x, corner.y + size.y});
    Drag(0, handle, handle + QPoint(30, 20));
    EXPECT_FLOAT_EQ(rect->Pos().x, corner.x);
    EXPECT_FLOAT_EQ(rect->Pos().y, corner.y);
    EXPECT_GT(rect->P().x, size.x + 5);
    EXPECT_GT(rect->P().y, size.y + 5);
    EXPECT_TRUE(Selected(rect));
    EXPECT_FALSE(Selected(line));
    // The line was not moved by the drag on the rectangle.
    EXPECT_GT(line->Pos().y, pos.y + 10);
}

// A text label is made with the label window, is selected alone by a click
// on it, and is the one the Delete key removes; with nothing selected the
// key deletes nothing.
TEST_F(TComposerOnScreen, LabelSelectsAloneAndDeleteKeyRemovesTheSelection) {
    if (!Open(1, 1)) GTEST_SKIP() << "sample medium not available";
    int asked = 0;
    w.RunLabelDialog = [&asked](TfrmConfigLabel& dlg) {
        ++asked;
        dlg.edtEtichetta->setText("Lesion");
        return true;
    };
    const QPoint c = Middle(0);
    // The window takes the press's release: the label stays where the press
    // put it, whatever the pointer does next.
    w.SetTool(TComposerTool::Text);
    Drag(0, c - QPoint(0, 80), c + QPoint(50, 50));
    ASSERT_EQ(asked, 1);
    ASSERT_EQ(Objs<TGOLabel>(0).size(), 1u);
    TGOLabel* label = Objs<TGOLabel>(0)[0];
    const QPoint at = At(0, label->Pos());
    EXPECT_LE((at - (c - QPoint(0, 80))).manhattanLength(), 2);
    EXPECT_EQ(label->Caption, "Lesion");
    EXPECT_EQ(label->UnitHeight, TUnitLength::ul_mmDevice);
    EXPECT_EQ(w.Tool(), TComposerTool::Cursor);

    w.SetTool(TComposerTool::Line);
    Drag(0, c + QPoint(-60, 40), c + QPoint(60, 40));
    ASSERT_EQ(Objs<TGOLine>(0).size(), 1u);
    TGOLine* line = Objs<TGOLine>(0)[0];
    EXPECT_TRUE(Selected(line));
    EXPECT_FALSE(Selected(label));

    // A click on the label's text selects it and nothing else, also after
    // the page was rendered for output (the label drawn elsewhere there).
    QImage out;
    w.Model().RenderFilm(0, out);
    Click(0, c - QPoint(0, 80));
    EXPECT_TRUE(Selected(label));
    EXPECT_FALSE(Selected(line));
    EXPECT_EQ(Channel(0).CountObjsSelected(), 1);
    // The popup offers to edit it and to delete it.
    w.popMonitor->popup(QPoint(0, 0));
    EXPECT_TRUE(w.popMonitor->findChild<QAction*>("N21")->isEnabled());
    EXPECT_TRUE(w.popMonitor->findChild<QAction*>("Eliminaoggetto1")->isEnabled());
    w.popMonitor->hide();

    QTest::keyClick(&w, Qt::Key_Delete);
    ASSERT_EQ(Channel(0).CountGrafObjs(), 1);
    EXPECT_EQ(Objs<TGOLine>(0).size(), 1u);

    // A click on the bare image selects nothing; Delete then deletes nothing.
    Click(0, c - QPoint(100, 100));
    EXPECT_EQ(Channel(0).CountObjsSelected(), 0);
    QTest::keyClick(&w, Qt::Key_Delete);
    EXPECT_EQ(Channel(0).CountGrafObjs(), 1);
    w.popMonitor->popup(QPoint(0, 0));
    EXPECT_FALSE(w.popMonitor->findChild<QAction*>("Eliminaoggetto1")->isEnabled());
    EXPECT_FALSE(w.popMonitor->findChild<QAction*>("N21")->isEnabled());
    w.popMonitor->hide();
}

// "Delete images and trasle" moves panels across pages: every page's view
// then shows its own panels, each wired to repaint, and the emptied last
// page goes with its view.
TEST_F(TComposerOnScreen, PanelsMovedAcrossPagesStayShown) {
    if (!Open(1, 3)) GTEST_SKIP() << "sample medium not available";
    TComposerModel& m = w.Model();
    ASSERT_EQ(m.CountFilms(), 3);
    const auto visit = [&](int32_t f) {
        m.SetCurrentIdxFilm(f);
        w.Aggiorna();
        QApplication::processEvents();
    };
    for (int32_t f : {0, 1, 2, 0}) visit(f);
    m.DeleteImageAndShift(0, 0);
    w.Aggiorna();
    ASSERT_EQ(m.CountFilms(), 2);
    EXPECT_EQ(w.stkFilms->count(), 2);
    for (int32_t f : {0, 1}) visit(f);
    for (int32_t f : {0, 1}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(m.Film(f).Channel(0).PathFile(), images[static_cast<size_t>(f) + 1]);
        EXPECT_TRUE(static_cast<bool>(m.Film(f).Monitor(0).OnInvalidate));
        ASSERT_NE(w.FilmView(f), nullptr);
        EXPECT_EQ(&w.FilmView(f)->MonitorWidget(0)->Frame(), &m.Film(f).Monitor(0));
    }
}

// At 200 % the page scrolls; a click on the last panel, scrolled into
// sight, selects that panel alone.
TEST_F(TComposerOnScreen, ClickAfterScrollingSelectsThePanel) {
    if (!Open(2, 2)) GTEST_SKIP() << "sample medium not available";
    w.SetPanelsCurrentFilm(1, 2);
    QAction* zoom200 = nullptr;
    for (QAction* a : w.popTypeView->actions())
        if (a->data().toInt() == 200) zoom200 = a;
    ASSERT_NE(zoom200, nullptr);
    zoom200->trigger();
    QApplication::processEvents();
    TfrFilms* view = w.FilmView();
    ASSERT_NE(view, nullptr);
    ASSERT_GT(view->verticalScrollBar()->maximum(), 0);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());

    Page().SetSelezione(&Channel(0));
    const QPoint origin = Panel(1)->mapTo(view->viewport(), QPoint(0, 0));
    const QRect seen = QRect(origin, Panel(1)->size()).intersected(view->viewport()->rect());
    ASSERT_FALSE(seen.isEmpty());
    Click(1, seen.center() - origin);
    EXPECT_TRUE(Channel(1).Selected());
    EXPECT_FALSE(Channel(0).Selected());
}

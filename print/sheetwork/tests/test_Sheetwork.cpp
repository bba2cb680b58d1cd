// libSheetwork.so driven as a host drives it: loaded with dlopen, its
// exports resolved by name and called from the GUI thread of a Qt
// application. What the exports do not report is read from the window's
// object tree, as a user would see it.
#include <gtest/gtest.h>

#include <QAbstractPrintDialog>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPrinter>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QScreen>
#include <QGuiApplication>

#include <dlfcn.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include "print/params/SheetworkApi.h"
#include "print/composer/tests/composer_sample.h"
#include "testsupport/pdf_print.h"

using namespace korva;
using namespace korva::test;

namespace {

// Before the application starts: the print dialog lists the queues of the
// private CUPS daemon when one runs, else of no print server (never the machine's).
[[maybe_unused]] const bool kCups = UsePrivateCupsOrNone();
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QApplication>);

struct TLib {
    void* h = nullptr;
    SW_Init_fn Init;
    SW_Terminate_fn Terminate;
    SW_Show_fn Show;
    SW_Close_fn Close;
    SW_SetBounds_fn SetBounds;
    SW_OpenFileDicom_fn OpenFileDicom;
    SW_SetParams_fn SetParams;
    SW_GetInfo_fn GetInfo;
    SW_AggiornaLang_fn AggiornaLang;
    SW_ClearPrintersDicom_fn ClearPrintersDicom;
    SW_AddPrinterDicom_fn AddPrinterDicom;

    TLib() {
        // Kept mapped after dlclose, as the viewer keeps it: the library has
        // thread-local storage and registers types with Qt.
        h = dlopen(KORVA_SHEETWORK_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!h) return;
        auto get = [&](const char* name) { return dlsym(h, name); };
        Init = reinterpret_cast<SW_Init_fn>(get("SW_Init"));
        Terminate = reinterpret_cast<SW_Terminate_fn>(get("SW_Terminate"));
        Show = reinterpret_cast<SW_Show_fn>(get("SW_Show"));
        Close = reinterpret_cast<SW_Close_fn>(get("SW_Close"));
        SetBounds = reinterpret_cast<SW_SetBounds_fn>(get("SW_SetBounds"));
        OpenFileDicom = reinterpret_cast<SW_OpenFileDicom_fn>(get("SW_OpenFileDicom"));
        SetParams = reinterpret_cast<SW_SetParams_fn>(get("SW_SetParams"));
        GetInfo = reinterpret_cast<SW_GetInfo_fn>(get("SW_GetInfo"));
        AggiornaLang = reinterpret_cast<SW_AggiornaLang_fn>(get("SW_AggiornaLang"));
        ClearPrintersDicom = reinterpret_cast<SW_ClearPrintersDicom_fn>(get("SW_ClearPrintersDicom"));
        AddPrinterDicom = reinterpret_cast<SW_AddPrinterDicom_fn>(get("SW_AddPrinterDicom"));
    }
    ~TLib() {
        if (h) dlclose(h);
    }
};

QWidget* Composer() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frmPrintComposer") return w;
    return nullptr;
}

// Answers the next modal window with fn (polled from the event loop).
void AnswerModal(std::function<bool(QWidget*)> fn) {
    auto* t = new QTimer;
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, [t, fn] {
        QWidget* w = QApplication::activeModalWidget();
        if (w && fn(w)) {
            t->stop();
            t->deleteLater();
        }
    });
    t->start();
}

// The texts of the composer's message boxes shown since the last call (each
// closed here), after the event loop has run what the calls queued.
std::vector<std::string> SaidTexts() {
    QCoreApplication::processEvents();
    std::vector<std::string> texts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == "msgComposer" && box->isVisible()) {
            texts.push_back(box->text().toStdString());
            box->close();
        }
    QCoreApplication::processEvents();
    return texts;
}

// The composer's "Print" with its dialog answered: the PDF printer, output
// to file; accepted or cancelled.
void PrintThroughDialog(const fs::path& file, bool accept) {
    AnswerModal([file, accept](QWidget* w) {
        auto* d = qobject_cast<QAbstractPrintDialog*>(w);
        if (!d) return false;
        if (auto* printers = d->findChild<QComboBox*>("printers"))
            for (int i = 0; i < printers->count(); ++i)
                if (printers->itemText(i).contains("PDF")) printers->setCurrentIndex(i);
        if (auto* name = d->findChild<QLineEdit*>("filename")) name->setText(QString::fromStdString(file.string()));
        QMetaObject::invokeMethod(d, accept ? "accept" : "reject", Qt::QueuedConnection);
        return true;
    });
    Composer()->findChild<QAction*>("acPrintWindows")->trigger();
}

TComposerParams Params(const fs::path& overlay) {
    TComposerParams p = ComposerParamsDefaults();
    p.PathConfigOverlay.SetPath(overlay, "PathConfigOverlay");
    p.MaxFilms = 0;
    p.CountX = 2;
    p.CountY = 2;
    p.IdFilmSize = 12;
    p.IsVertical = 1;
    p.Left = 30;
    p.Top = 40;
    p.Width = 900;
    p.Height = 700;
    return p;
}

} // namespace

TEST(Sheetwork, ExportsExactlyTheElevenFunctions) {
    ScopedTempDir dir("korva_sw_nm");
    const fs::path out = dir.path() / "nm.txt";
    if (RunExitCode({"nm", "-D", "--defined-only", KORVA_SHEETWORK_PATH}, out) != 0) GTEST_SKIP() << "nm missing";
    std::set<std::string> names;
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) {
        std::istringstream in(line);
        std::string addr, type, name;
        in >> addr >> type >> name;
        // Lower-case types are local symbols (the sanitizer build lists some): not exported.
        const bool global = type.size() == 1 && ((type[0] >= 'B' && type[0] <= 'Z') || type[0] == 'u');
        if (!name.empty() && global) names.insert(name);
    }
    const std::set<std::string> want(std::begin(SheetworkExportNames), std::end(SheetworkExportNames));
    EXPECT_EQ(names, want);
}

TEST(Sheetwork, DrivesTheComposerThroughItsExports) {
    ScopedTempDir dir("korva_sw");
    const auto images = SampleImages(KORVA_MAKESAMPLE_BIN, dir.path(), 8);
    if (images.size() < 8) GTEST_SKIP() << "sample medium not available";
    const fs::path overlay = dir.Write("overlay.txt", "[CT]\n1:{0010,0010}\n");

    TLib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    lib.Init();
    lib.Init();  // a second start while the window exists does nothing
    ASSERT_NE(Composer(), nullptr);

    // First show without a record: not a 400 x 800 strip, but what shows
    // both tool bars whole and a film page, within the screen; later shows
    // keep where it is.
    lib.Show();
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    const int bars = std::max(Composer()->findChild<QToolBar*>("toolOperazioni")->sizeHint().width(),
                              Composer()->findChild<QToolBar*>("toolFilm")->sizeHint().width());
    EXPECT_EQ(lib.GetInfo(SWINFO_WIDTH), std::min(bars, avail.width()));
    EXPECT_LE(lib.GetInfo(SWINFO_HEIGHT), avail.height());
    EXPECT_GT(lib.GetInfo(SWINFO_HEIGHT), avail.height() / 2);
    EXPECT_GE(lib.GetInfo(SWINFO_LEFT), avail.left());
    EXPECT_LE(lib.GetInfo(SWINFO_LEFT) + lib.GetInfo(SWINFO_WIDTH), avail.right() + 1);
    lib.SetBounds(10, 20, 600, 500);
    lib.Close();
    lib.Show();
    EXPECT_EQ(lib.GetInfo(SWINFO_TOP), 20);
    EXPECT_EQ(lib.GetInfo(SWINFO_WIDTH), 600);
    EXPECT_EQ(lib.GetInfo(SWINFO_FILM), 1);  // the first film is current
    EXPECT_EQ(lib.GetInfo(99), 0);           // an unknown code

    // A missing corner-text model file is said and applies nothing.
    TComposerParams p = Params(dir.path() / "absent.txt");
    EXPECT_NO_THROW(lib.SetParams(&p));
    EXPECT_EQ(SaidTexts().size(), 1u);
    EXPECT_EQ(lib.GetInfo(SWINFO_COUNTX), 1);

    p = Params(overlay);
    lib.SetParams(&p);
    EXPECT_EQ(lib.GetInfo(SWINFO_COUNTX), 2);
    EXPECT_EQ(lib.GetInfo(SWINFO_COUNTY), 2);
    EXPECT_EQ(lib.GetInfo(SWINFO_IDFILMSIZE), 12);
    EXPECT_EQ(lib.GetInfo(SWINFO_ISVERTICAL), 1);
    // Out-of-range grid and unknown film size leave the page as it is.
    p.CountX = 9;
    p.IdFilmSize = 99;
    p.IsVertical = 0;
    lib.SetParams(&p);
    EXPECT_EQ(lib.GetInfo(SWINFO_COUNTX), 2);
    EXPECT_EQ(lib.GetInfo(SWINFO_IDFILMSIZE), 12);
    EXPECT_EQ(lib.GetInfo(SWINFO_ISVERTICAL), 0);
    p = Params(overlay);
    lib.SetParams(&p);

    // Six files on 2 x 2: page 1 full, page 2 current with two images.
    for (size_t i = 0; i < 6; ++i) lib.OpenFileDicom(images[i].c_str());
    auto* tabs = Composer()->findChild<QTabBar*>("pageFilm");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(tabs->tabText(1), "Film 2");
    EXPECT_NO_THROW(lib.OpenFileDicom((dir.path() / "absent.dcm").c_str()));
    EXPECT_EQ(SaidTexts(), std::vector<std::string>{"absent.dcm: File is not exsist"});
    for (size_t i = 6; i < 8; ++i) lib.OpenFileDicom(images[i].c_str());
    lib.OpenFileDicom(images[0].c_str());
    EXPECT_EQ(tabs->count(), 3);

    // Picture export of the three pages through the save dialog.
    auto* exportAction = Composer()->findChild<QAction*>("acExportJPeg");
    ASSERT_NE(exportAction, nullptr);
    const fs::path pngs = dir.path() / "films.png";
    AnswerModal([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (!d) return false;
        d->setDirectory(QString::fromStdString(dir.path().string()));
        if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit")) edit->setText("films.png");
        QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
        return true;
    });
    exportAction->trigger();
    for (int i = 1; i <= 3; ++i) {
        const fs::path f = dir.path() / ("films" + std::to_string(i) + ".png");
        EXPECT_EQ(FileHead(f, 4), "\x89PNG") << f;
        EXPECT_EQ(QImage(QString::fromStdString(f.string())).size(), QSize(1680, 2376));
    }

    // System printing through the print dialog, to a PDF file; a cancelled dialog prints nothing.
    auto* printAction = Composer()->findChild<QAction*>("acPrintWindows");
    ASSERT_NE(printAction, nullptr);
    const fs::path pdf = dir.path() / "films.pdf";
    PrintThroughDialog(pdf, false);
    EXPECT_FALSE(fs::exists(pdf));
    PrintThroughDialog(pdf, true);
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(FileHead(pdf, 5), "%PDF-");
    const int pages = PdfPages(pdf, dir.path());
    EXPECT_EQ(pages, 3);

    // DICOM printers: one menu item each, in order; cleared on request.
    lib.AddPrinterDicom("Dry film", "127.0.0.1", "PRINTSCP", 104, 0);
    lib.AddPrinterDicom("Colour", "127.0.0.1", "COLORSCP", 105, 1);
    auto* printers = Composer()->findChild<QMenu*>("popPrinterDicom");
    ASSERT_NE(printers, nullptr);
    ASSERT_EQ(printers->actions().size(), 2);
    EXPECT_EQ(printers->actions().at(1)->text(), "Colour");
    lib.ClearPrintersDicom();
    EXPECT_TRUE(printers->actions().isEmpty());

    lib.Terminate();
    EXPECT_EQ(Composer(), nullptr);
}

TEST(Sheetwork, FullComposerSaysSoOncePerRequest) {
    ScopedTempDir dir("korva_sw_full");
    const auto images = SampleImages(KORVA_MAKESAMPLE_BIN, dir.path(), 6);
    if (images.size() < 6) GTEST_SKIP() << "sample medium not available";
    const fs::path overlay = dir.Write("overlay.txt", "");
    TLib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    lib.Init();
    TComposerParams p = Params(overlay);
    p.MaxFilms = 1;
    p.CountX = p.CountY = 1;
    lib.SetParams(&p);
    // "Print all" of a series: one call per image, one message for them all.
    for (const fs::path& f : images) lib.OpenFileDicom(f.c_str());
    const auto said = SaidTexts();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("full"), std::string::npos) << said[0];
    EXPECT_EQ(said[0].find('\n'), std::string::npos) << said[0];
    EXPECT_EQ(Composer()->findChild<QTabBar*>("pageFilm")->count(), 1);
    // The next request is told again.
    lib.OpenFileDicom(images[1].c_str());
    EXPECT_EQ(SaidTexts().size(), 1u);
    lib.Terminate();
}

// What real media hold besides plain images: a compressed image, a report
// without pixels, and paths that name nothing. Each is refused with its
// message, once, and the composer goes on with the good image alone.
TEST(Sheetwork, FilesThatCannotBePlacedAreSaidAndLeaveNoPanel) {
    ScopedTempDir dir("korva_sw_refuse");
    const auto images = SampleImages(KORVA_MAKESAMPLE_BIN, dir.path(), 1);
    if (images.empty()) GTEST_SKIP() << "sample medium not available";
    const fs::path jpeg = dir.path() / "jpeg.dcm";
    if (RunExitCode({"dcmcjpeg", "+e1", images[0].string(), jpeg.string()}) != 0)
        GTEST_SKIP() << "dcmcjpeg not available";
    const fs::path srText = dir.Write("sr.txt",
                                      "(0008,0016) UI =ComprehensiveSRStorage\n(0008,0018) UI 1.2.3.9\n"
                                      "(0008,0060) CS [SR]\n(0020,000d) UI 1.2.3\n(0020,000e) UI 1.2.3.4\n");
    const fs::path sr = dir.path() / "sr.dcm";
    ASSERT_EQ(RunExitCode({"dump2dcm", srText.string(), sr.string()}), 0);
    const fs::path overlay = dir.Write("overlay.txt", "");
    TLib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    lib.Init();
    TComposerParams p = Params(overlay);
    p.CountX = 2;
    p.CountY = 1;
    lib.SetParams(&p);
    lib.Show();

    lib.OpenFileDicom(jpeg.c_str());
    lib.OpenFileDicom(sr.c_str());
    lib.OpenFileDicom("");
    lib.OpenFileDicom(nullptr);
    lib.OpenFileDicom(images[0].c_str());
    const auto said = SaidTexts();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0],
              "jpeg.dcm: Pixel data incapsulati (compressi): il frame non può essere letto direttamente\n"
              "sr.dcm: a structured report (SR), not an image: it has no pixels to print\nFile is not exsist");
    // A refresh, a picture export and a print: the process lives, and the
    // film holds the good image in its first panel and nothing else.
    lib.SetBounds(20, 20, 700, 500);
    QCoreApplication::processEvents();
    auto* tabs = Composer()->findChild<QTabBar*>("pageFilm");
    EXPECT_EQ(tabs->count(), 1);
    AnswerModal([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (!d) return false;
        d->setDirectory(QString::fromStdString(dir.path().string()));
        if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit")) edit->setText("film.png");
        QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
        return true;
    });
    Composer()->findChild<QAction*>("acExportJPeg")->trigger();
    const QImage film(QString::fromStdString((dir.path() / "film.png").string()));
    ASSERT_FALSE(film.isNull());
    EXPECT_TRUE(SaidTexts().empty());
    // The right half (the second panel) is the empty page: one colour throughout.
    const QRgb empty = film.pixel(film.width() * 3 / 4, film.height() / 2);
    for (int y = film.height() / 8; y < film.height(); y += film.height() / 8)
        for (int x = film.width() / 2 + 4; x < film.width(); x += film.width() / 16)
            EXPECT_EQ(film.pixel(x, y), empty) << x << "," << y;
    bool imageInFirst = false;
    for (int y = film.height() / 4; y < film.height() * 3 / 4 && !imageInFirst; y += 4)
        for (int x = film.width() / 8; x < film.width() * 3 / 8 && !imageInFirst; x += 4)
            imageInFirst = film.pixel(x, y) != empty;
    EXPECT_TRUE(imageInFirst);

    const fs::path pdf = dir.path() / "film.pdf";
    PrintThroughDialog(pdf, true);
    EXPECT_EQ(PdfPages(pdf, dir.path()), 1);
    EXPECT_EQ(SaidTexts(), std::vector<std::string>{"Printed to the file " + pdf.string()});
    // A print that cannot start (a file in a missing folder) is said, with why.
    PrintThroughDialog(dir.path() / "missing" / "film.pdf", true);
    const auto notStarted = SaidTexts();
    ASSERT_EQ(notStarted.size(), 1u);
    EXPECT_EQ(notStarted[0].rfind("The printer could not start the print: ", 0), 0u) << notStarted[0];
    EXPECT_NE(notStarted[0].find((dir.path() / "missing").string()), std::string::npos) << notStarted[0];
    lib.Terminate();
}

TEST(Sheetwork, LanguageFileNamesTabsAndActions) {
    ScopedTempDir dir("korva_sw_lang");
    dir.Write("Italiano.lang",
              "[frmPrintComposer]\r\nfrmPrintComposer=Compositore\r\nacAddFilm=Aggiungi film\r\n"
              "PREFIX_FILM=Pellicola\r\nmessage_str_0=Eliminare?\r\n.\r\n");
    TLib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    lib.Init();
    lib.AggiornaLang("Italiano", dir.path().c_str());
    QWidget* w = Composer();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->findChild<QTabBar*>("pageFilm")->tabText(0), "Pellicola 1");
    EXPECT_EQ(w->findChild<QAction*>("acAddFilm")->text(), "Aggiungi film");
    EXPECT_EQ(w->findChild<QAction*>("prone_100")->text(), "100 %");
    // A language without the window's section keeps its texts.
    lib.AggiornaLang("Nessuna", (dir.path() / "none").c_str());
    EXPECT_EQ(w->findChild<QAction*>("acAddFilm")->text(), "Aggiungi film");
    lib.Terminate();
}

// The viewer's print requests end to end: the real libSheetwork.so loaded by
// the viewer's binding, the composer opened on the first study of the sample
// medium, four images sent to an A4 2 x 2 film, and a picture of the window.
#include <gtest/gtest.h>

#include <QAbstractPrintDialog>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <functional>


#include <QMessageBox>

#include "testsupport/open_files.h"
#include "testsupport/pdf_print.h"
#include "testsupport/korva_test.h"
#include "viewer/ComposerRequests.h"
#include "viewer/ui/Kernel.h"
#include "viewer/SheetworkInterface.h"
#include "viewer/ui/SheetworkRequests.h"
#include "viewer/ui/ViewerMain.h"
#include "viewer/ui/formBrowser.h"
#include "viewer/ui/formMonitors.h"
#include "viewer/ui/korMonitor.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

// Before the application starts: the private CUPS daemon when one runs,
// else no print server at all (never the machine's).
const bool kCups = test::UsePrivateCupsOrNone();

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QApplication>);

QWidget* Composer() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frmPrintComposer") return w;
    return nullptr;
}

void Pump() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// Grey pixels brighter than a dark level in a rectangle.
int Lit(const QImage& img, QRect r) {
    int n = 0;
    r = r.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) > 60) ++n;
    return n;
}

// Answers the next modal dialog of type D with fn, once it shows.
template <class D>
void AnswerModal(std::function<void(D*)> fn) {
    auto* t = new QTimer;
    QObject::connect(t, &QTimer::timeout, [t, fn] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!d) return;
        t->stop();
        t->deleteLater();
        fn(d);
    });
    t->start(20);
}

// The viewer on the sample medium, written into its own folder, which is the
// working folder while it runs: the kernel, the first monitor wired to the
// print library, the browser with the first study loaded.
class TSampleViewer {
public:
    explicit TSampleViewer(const char* name) : dir(name) {}
    // False when the sample medium cannot be written.
    bool Start() {
        if (test::RunExitCode({KORVA_MAKESAMPLE_BIN, dir.path().string()}) != 0) return false;
        fs::current_path(dir.path());
        setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
        const char* argv[] = {"korvaViewer"};
        InitKernel(1, argv, host);
        started_ = true;
        chooser = std::make_unique<TfrmMonitors>();
        mon = chooser->Monitors().front();
        mon->StudyHost = &host;
        mon->setGeometry(0, 0, 1076, 836);
        mon->show();
        InstallSheetworkRequests(mon, KORVA_SHEETWORK_PATH, true);
        browser = std::make_unique<TfrmBrowser>(chooser->Monitors());
        browser->InitDicomDir();
        browser->LoadStudio();
        Pump();
        // The corner-text models the viewer installs beside the library.
        ComposerParams.PathConfigOverlay.SetPath(fs::path(KORVA_SHEETWORK_PATH).parent_path() / "OverlayComposer.config",
                                                 "PathConfigOverlay");
        return true;
    }
    ~TSampleViewer() {
        browser.reset();  // the browser's end stops the library
        chooser.reset();
        if (started_) {
            ComposerRequests() = {};
            DoneKernel();
        }
        fs::current_path(back_);
    }

    test::ScopedTempDir dir;
    TViewerHost host;
    std::unique_ptr<TfrmMonitors> chooser;
    TkorMonitor* mon = nullptr;
    std::unique_ptr<TfrmBrowser> browser;

private:
    fs::path back_ = fs::current_path();
    bool started_ = false;
};

} // namespace

TEST(ViewerComposer, StudyImagesOnAnA4TwoByTwoFilm) {
    TSampleViewer v("korva_viewer_composer");
    ASSERT_TRUE(v.Start());
    test::ScopedTempDir& dir = v.dir;
    {
        const auto& browser = v.browser;
        // An A4 film of 2 x 2, as the configuration file would set it.
        ComposerParams.CountX = 2;
        ComposerParams.CountY = 2;
        ComposerParams.IdFilmSize = 12;
        // The print command opens the composer, each image's Print sends it there.
        browser->ShowComposer();
        ASSERT_TRUE(SheetworkActive()) << SheetworkLastError();
        QWidget* composer = Composer();
        ASSERT_NE(composer, nullptr);
        ASSERT_GE(GlobalListImage->CountImage(), 4);
        for (int i = 0; i < 4; ++i) GlobalListImage->GetDatiImage(i)->Print();
        composer->setGeometry(40, 40, 1180, 860);
        Pump();
        EXPECT_EQ(composer->findChild<QTabBar*>("pageFilm")->count(), 1);

        const QImage shot = composer->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(shot.save(QString::fromStdString((fs::path(KORVA_BINARY_DIR) / "composer.png").string()), "PNG"));
        // The page sits in the view below the tool bar; each quarter of it shows a head.
        QWidget* view = composer->findChild<QWidget*>("frFilms");
        ASSERT_NE(view, nullptr);
        const QRect area(view->mapTo(composer, QPoint(0, 0)), view->size());
        const QPoint c = area.center();
        const int dx = area.height() / 5, dy = area.height() / 4;
        for (const QPoint q : {QPoint(-dx, -dy), QPoint(dx, -dy), QPoint(-dx, dy), QPoint(dx, dy)}) {
            SCOPED_TRACE(q.x() * 10000 + q.y());
            EXPECT_GT(Lit(shot, QRect(c + q - QPoint(20, 20), QSize(40, 40))), 200);
        }
        // What media also hold: a compressed image and a report without
        // pixels. Each is refused with a message; the viewer and the film go on.
        const fs::path first = GlobalListImage->GetDatiImage(0)->GetPathFile();
        const fs::path jpeg = dir.path() / "jpeg.dcm";
        const fs::path srText = dir.Write("sr.txt",
                                          "(0008,0016) UI =ComprehensiveSRStorage\n(0008,0018) UI 1.2.3.9\n"
                                          "(0008,0060) CS [SR]\n(0020,000d) UI 1.2.3\n(0020,000e) UI 1.2.3.4\n");
        const fs::path sr = dir.path() / "sr.dcm";
        if (test::RunExitCode({"dcmcjpeg", "+e1", first.string(), jpeg.string()}) == 0 &&
            test::RunExitCode({"dump2dcm", srText.string(), sr.string()}) == 0) {
            EXPECT_TRUE(ComposerPrintFile(jpeg.string()));
            EXPECT_TRUE(ComposerPrintFile(sr.string()));
            Pump();
            EXPECT_EQ(composer->findChild<QTabBar*>("pageFilm")->count(), 1);
            int boxes = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "msgComposer" && w->isVisible()) {
                    ++boxes;
                    w->close();
                }
            EXPECT_EQ(boxes, 1);
            // The film prints as one sheet: to the test's own CUPS queue when
            // a private daemon runs, else to a PDF file.
            const fs::path pdf = dir.path() / "film.pdf";
            const std::string queue = "KorvaViewer_" + std::to_string(getpid());
            const bool cups = kCups && test::AddCupsFileQueue(queue, pdf, dir.path());
            AnswerModal<QAbstractPrintDialog>([&](QAbstractPrintDialog* d) {
                if (auto* printers = d->findChild<QComboBox*>("printers"))
                    for (int i = 0; i < printers->count(); ++i)
                        if (cups ? printers->itemText(i) == QString::fromStdString(queue)
                                 : printers->itemText(i).contains("PDF"))
                            printers->setCurrentIndex(i);
                if (auto* name = d->findChild<QLineEdit*>("filename"))
                    name->setText(QString::fromStdString(pdf.string()));
                QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
            });
            composer->findChild<QAction*>("acPrintWindows")->trigger();
            EXPECT_EQ(test::WaitForPdfPages(pdf, dir.path()), 1);
            if (cups) test::RunExitCode({"lpadmin", "-x", queue});
        }
        v.browser.reset();  // the browser's end stops the library
        EXPECT_FALSE(SheetworkActive());
        EXPECT_EQ(Composer(), nullptr);
    }
}

// F2 sends every panel of the viewer to the composer, which opens on the
// configuration's default page (A4, 4 x 4, corner texts on); the film is
// saved as a picture (kept beside the tests as composer_f2.png to be looked
// at) with its corner texts in every placed cell, none reaching its cell's sides.
TEST(ViewerComposer, F2FillsTheDefaultPageWhoseCornerTextsStayInTheirCells) {
    TSampleViewer v("korva_viewer_composer_f2");
    ASSERT_TRUE(v.Start());
    test::ScopedTempDir& dir = v.dir;
    {
        EXPECT_EQ(ComposerParams.CountX, 4);
        EXPECT_EQ(ComposerParams.CountY, 4);
        EXPECT_EQ(ComposerParams.IdFilmSize, 12);
        QTest::keyClick(v.mon, Qt::Key_F2);
        Pump();
        QWidget* composer = Composer();
        ASSERT_NE(composer, nullptr) << SheetworkLastError();
        composer->setGeometry(40, 40, 1180, 860);
        Pump();

        AnswerModal<QFileDialog>([&](QFileDialog* d) {
            d->setDirectory(QString::fromStdString(dir.path().string()));
            if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit")) edit->setText("film.png");
            QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
        });
        composer->findChild<QAction*>("acExportJPeg")->trigger();
        fs::path png = dir.path() / "film.png";
        if (!fs::exists(png)) png = dir.path() / "film1.png";
        const QImage film(QString::fromStdString(png.string()));
        ASSERT_EQ(film.size(), QSize(1680, 2376));
        fs::copy_file(png, fs::path(KORVA_BINARY_DIR) / "composer_f2.png", fs::copy_options::overwrite_existing);
        // Corner-text pixels (coloured, the images are grey) per cell: some
        // in every placed cell, none within two pixels of its sides, and in
        // every line of text (each holds a left and a right text) a blank
        // of a third of the line's height at least between the two.
        const auto coloured = [&](int x, int y) {
            const QRgb p = film.pixel(x, y);
            return std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 100;
        };
        const int cw = film.width() / 4, ch = film.height() / 4;
        int placed = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                SCOPED_TRACE(r * 4 + c);
                if (Lit(film, QRect(c * cw + cw / 3, r * ch + ch / 3, cw / 3, ch / 3)) == 0) continue;  // empty
                ++placed;
                int text = 0, atSides = 0, lines = 0;
                std::vector<bool> columns(static_cast<size_t>(cw));
                int top = -1;  // first row of the line of text being read
                for (int y = r * ch; y <= (r + 1) * ch; ++y) {
                    bool any = false;
                    for (int x = c * cw; y < (r + 1) * ch && x < (c + 1) * cw; ++x)
                        if (coloured(x, y)) {
                            any = true;
                            ++text;
                            columns[static_cast<size_t>(x - c * cw)] = true;
                            if (x - c * cw < 2 || (c + 1) * cw - 1 - x < 2) ++atSides;
                        }
                    if (any && top < 0) top = y;
                    if (any || top < 0) continue;
                    // A line ends: its widest blank between its first and last text column.
                    const auto first = std::find(columns.begin(), columns.end(), true);
                    const auto last = std::find(columns.rbegin(), columns.rend(), true).base();
                    int blank = 0, run = 0;
                    for (auto it = first; it != last; ++it) blank = std::max(blank, run = *it ? 0 : run + 1);
                    EXPECT_GE(3 * blank, y - top) << "line at " << top;
                    ++lines;
                    top = -1;
                    std::fill(columns.begin(), columns.end(), false);
                }
                EXPECT_GT(text, 500);
                EXPECT_EQ(atSides, 0);
                EXPECT_EQ(lines, 3);
            }
        EXPECT_GT(placed, 0);
    }
}

// A print library that cannot be loaded, for whatever reason (no file there,
// no descriptor left to open it with), is said in a box over the window, and
// the request returns; nothing stays loaded, so a later request tries again.
TEST(ViewerComposer, ALibraryThatCannotLoadIsSaidInABox) {
    test::ScopedTempDir dir("korva_composer_noload");
    const fs::path missing = dir.path() / "libSheetwork.so";
    struct TCase {
        const char* name;
        rlim_t descriptors;  // the limit while the library is asked for
        const char* says;
    };
    for (const TCase& c : {TCase{"missing", RLIM_INFINITY, "No such file or directory"},
                           TCase{"no descriptor left", 0, "Too many open files"}}) {
        if (c.descriptors == 0 && !test::kNoDescriptorLeftIsTestable) continue;
        QWidget owner;
        owner.show();
        InstallSheetworkRequests(&owner, missing, false);
        {
            const test::TOpenFileLimit limit(c.descriptors);
            ComposerRequests().Show();
        }
        Pump();
        EXPECT_FALSE(SheetworkIsLoaded()) << c.name;
        auto* box = owner.findChild<QMessageBox*>("msgSheetwork");
        ASSERT_NE(box, nullptr) << c.name;
        EXPECT_TRUE(box->isVisible()) << c.name;
        EXPECT_TRUE(box->text().contains(QString::fromStdString(missing.string()))) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(QLatin1String(c.says))) << box->text().toStdString();
        ComposerRequests() = {};
    }
}

// F2 with the composer closed says in the viewer window what it added and
// where, each time, where it hides no panel's corner text: pressed again, the
// same four images go on the film again, and the count shows it.
TEST(ViewerComposer, F2SaysWhatItAddedToTheClosedComposer) {
    TSampleViewer v("korva_viewer_composer_said");
    ASSERT_TRUE(v.Start());
    QLabel* notice = v.mon->findChild<QLabel*>("lblNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());
    for (const char* said : {"4 immagini aggiunte al Film 1, che ora ne contiene 4",
                             "4 immagini aggiunte al Film 1, che ora ne contiene 8"}) {
        QTest::keyClick(v.mon, Qt::Key_F2);
        Pump();
        QWidget* composer = Composer();
        ASSERT_NE(composer, nullptr) << SheetworkLastError();
        EXPECT_FALSE(composer->isVisible());
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->text().toStdString(), said);
        // Beside the panels, whose corners all hold texts: within the window, over none of them.
        const QRect at = notice->geometry();
        EXPECT_FALSE(at.intersects(v.mon->pnlPanels->geometry())) << at.x() << "," << at.y();
        EXPECT_TRUE(v.mon->rect().contains(at)) << at.x() << "," << at.y();
    }
}

// The text of a run of places over one film and over two.
TEST(ViewerComposer, AddedTextNamesEachFilm) {
    EXPECT_EQ(ComposerAddedText({{1, 5}}), "1 immagine aggiunta al Film 1, che ora ne contiene 5");
    EXPECT_EQ(ComposerAddedText({{1, 15}, {1, 16}, {2, 1}}),
              "2 immagini aggiunte al Film 1, che ora ne contiene 16; 1 immagine aggiunta al Film 2, che ora ne contiene 1");
    EXPECT_EQ(ComposerAddedText({}), "");
}

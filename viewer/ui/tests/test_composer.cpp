// The viewer's print requests end to end: the real libSheetwork.so loaded by
// the viewer's binding, the composer opened on the first study of the sample
// medium, four images sent to an A4 2 x 2 film, and a picture of the window.
#include <gtest/gtest.h>

#include <QAbstractPrintDialog>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTimer>

#include <unistd.h>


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

// Before the application starts: the private CUPS daemon, when one runs.
const bool kCups = test::UsePrivateCups();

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

} // namespace

TEST(ViewerComposer, StudyImagesOnAnA4TwoByTwoFilm) {
    test::ScopedTempDir dir("korva_viewer_composer");
    ASSERT_EQ(test::RunExitCode({KORVA_MAKESAMPLE_BIN, dir.path().string()}), 0);
    const fs::path back = fs::current_path();
    fs::current_path(dir.path());
    setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    TViewerHost host;
    const char* argv[] = {"korvaViewer"};
    InitKernel(1, argv, host);
    {
        TfrmMonitors chooser;
        TkorMonitor* mon = chooser.Monitors().front();
        mon->StudyHost = &host;
        mon->setGeometry(0, 0, 1076, 836);
        mon->show();
        InstallSheetworkRequests(mon, KORVA_SHEETWORK_PATH, true);
        auto browser = std::make_unique<TfrmBrowser>(chooser.Monitors());
        browser->InitDicomDir();
        browser->LoadStudio();
        Pump();

        // An A4 film of 2 x 2, as the configuration file would set it.
        ComposerParams.CountX = 2;
        ComposerParams.CountY = 2;
        ComposerParams.IdFilmSize = 12;
        ComposerParams.PathConfigOverlay.SetPath(fs::path(KORVA_SHEETWORK_PATH).parent_path() / "OverlayComposer.config",
                                                 "PathConfigOverlay");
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
            auto* t = new QTimer;
            QObject::connect(t, &QTimer::timeout, [&, t] {
                auto* d = qobject_cast<QAbstractPrintDialog*>(QApplication::activeModalWidget());
                if (!d) return;
                t->stop();
                t->deleteLater();
                if (auto* printers = d->findChild<QComboBox*>("printers"))
                    for (int i = 0; i < printers->count(); ++i)
                        if (cups ? printers->itemText(i) == QString::fromStdString(queue)
                                 : printers->itemText(i).contains("PDF"))
                            printers->setCurrentIndex(i);
                if (auto* name = d->findChild<QLineEdit*>("filename"))
                    name->setText(QString::fromStdString(pdf.string()));
                QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
            });
            t->start(20);
            composer->findChild<QAction*>("acPrintWindows")->trigger();
            EXPECT_EQ(test::WaitForPdfPages(pdf, dir.path()), 1);
            if (cups) test::RunExitCode({"lpadmin", "-x", queue});
        }
        browser.reset();  // the browser's end stops the library
        EXPECT_FALSE(SheetworkActive());
        EXPECT_EQ(Composer(), nullptr);
    }
    ComposerRequests() = {};
    DoneKernel();
    fs::current_path(back);
}

// The viewer's windows on a medium written by korvaMakeSample: the study list,
// the first study in the panels with corner texts and previews, a scripted
// sequence of browser commands, window/level and a measurement by mouse, drops
// and enlargement; and korvaViewer itself on hostile media.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QThread>

#include <cstdlib>
#include <fstream>

#include "display/panels/PanelImage.h"
#include "display/panels/PanelSerie.h"
#include "testsupport/korva_test.h"
#include "viewer/Kernel.h"
#include "viewer/ui/Messages.h"
#include "viewer/ui/ViewerMain.h"
#include "viewer/ui/formBrowser.h"
#include "viewer/ui/formMonitors.h"
#include "viewer/ui/korMonitor.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QApplication>);

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sample medium, written once for the whole program.
const fs::path& Sample() {
    static const fs::path dir = [] {
        const fs::path d = test::FreshTempDir("korva_windows") / "sample";
        EXPECT_EQ(test::RunExitCode({KORVA_MAKESAMPLE_BIN, d.string()}), 0);
        return d;
    }();
    return dir;
}

// The viewer's windows on the medium in folder, as korvaViewer makes them; the
// panel area is 1000 x 700.
struct TViewer {
    fs::path back = fs::current_path();
    TViewerHost host;
    std::unique_ptr<TfrmMonitors> chooser;
    TkorMonitor* mon = nullptr;
    std::unique_ptr<TfrmBrowser> browser;

    explicit TViewer(const fs::path& folder) {
        fs::current_path(folder);
        setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
        const char* argv[] = {"korvaViewer"};
        InitKernel(1, argv, host);
        chooser = std::make_unique<TfrmMonitors>();
        mon = chooser->Monitors().front();
        mon->StudyHost = &host;
        mon->setGeometry(0, 0, 1000 + 76, 700 + 136);
        mon->show();
        browser = std::make_unique<TfrmBrowser>(chooser->Monitors());
        browser->InitDicomDir();
        browser->LoadStudio();
        Pump();
    }
    ~TViewer() {
        browser.reset();
        chooser.reset();
        DoneKernel();
        fs::current_path(back);
    }
    static void Pump() {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }
    void Cmd(int32_t code, int64_t arg) {
        PostCmdBrowser(code, arg);
        Pump();
    }
    std::vector<int32_t> Shown() {
        std::vector<int32_t> r;
        for (int i = 0; i < mon->GetCountPanels(); ++i) r.push_back(mon->Adapter(i).ImageIndex());
        return r;
    }
    TkorPanel& Panel(int i) { return mon->KorPanel(i); }
    TPanelImage& Image(int i) { return dynamic_cast<TPanelImage&>(Panel(i).CorePanel()); }
};

QImage Picture(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Pixels brighter than a dark grey in a rectangle.
int Lit(const QImage& img, QRect r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) > 60) ++n;
    return n;
}

void Mouse(QWidget& w, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(p), w.mapToGlobal(QPointF(p)), b, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

void Drag(QWidget& w, Qt::MouseButton b, QPoint from, QPoint to) {
    Mouse(w, QEvent::MouseButtonPress, from, b, b);
    for (int k = 1; k <= 4; ++k) Mouse(w, QEvent::MouseMove, from + (to - from) * k / 4, Qt::NoButton, b);
    Mouse(w, QEvent::MouseButtonRelease, to, b, Qt::NoButton);
}

bool DropOn(QWidget& w, int64_t tag) {
    QMimeData mime;
    mime.setData(SeriesTagMime, QByteArray::number(static_cast<qlonglong>(tag)));
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    return drop.isAccepted();
}

} // namespace

TEST(ViewerWindows, FirstStudyCornerTextsPreviewsAndScreenshot) {
    TViewer v(Sample());
    EXPECT_EQ(v.browser->StudyCount(), 3);
    EXPECT_EQ(v.browser->grdStudi->rowCount(), 3);
    EXPECT_EQ(v.browser->edtPgStudy->text(), QStringLiteral("1 / 1"));
    EXPECT_EQ(v.browser->grdSerie->rowCount(), 2);  // the CT and its report
    EXPECT_FALSE(v.browser->isVisible());
    EXPECT_EQ(v.browser->ShownStudyUID(), "1.2.826.0.1.3680043.9.7391.1");
    EXPECT_EQ(v.Shown(), (std::vector<int32_t>{0, 1, 2, 3}));
    ASSERT_EQ(v.mon->PreviewCount(), 2);
    EXPECT_EQ(v.mon->Preview(0)->Tag, TagImageSerie);
    EXPECT_EQ(v.mon->Preview(1)->Tag, TagObjectSerie + 1);
    EXPECT_EQ(v.mon->pcStudy->tabText(0), QStringLiteral("PHANTOM HEAD"));
    EXPECT_GT(Lit(v.mon->Preview(0)->pixmap().toImage(), QRect(20, 20, 56, 56)), 500);
    // Layout of the panel area: 2 x 2 of 1000 x 700.
    EXPECT_EQ(v.Panel(1).geometry(), QRect(501, 3, 496, 345));

    const QImage shot = Picture(*v.mon);
    const fs::path file = fs::path(KORVA_BINARY_DIR) / "viewer_windows.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG"));
    for (int i = 0; i < 4; ++i) {
        const QRect p = v.Panel(i).geometry().translated(v.mon->pnlPanels->pos());
        SCOPED_TRACE(i);
        // The head in the middle, corner texts in the top left and bottom right corners.
        EXPECT_GT(Lit(shot, QRect(p.center() - QPoint(60, 60), QSize(120, 120))), 5000);
        EXPECT_GT(Lit(shot, QRect(p.topLeft() + QPoint(8, 8), QSize(90, 24))), 20);
        EXPECT_GT(Lit(shot, QRect(p.bottomRight() - QPoint(70, 24), QSize(62, 16))), 20);
        // Between them, black.
        EXPECT_EQ(Lit(shot, QRect(p.topLeft() + QPoint(120, 60), QSize(60, 60))), 0);
    }
}

TEST(ViewerWindows, ScriptedCommandsGivePanelAssignment) {
    TViewer v(Sample());
    using V = std::vector<int32_t>;
    struct Step {
        int32_t code;
        int64_t arg;
        V shown;
    };
    for (const Step& s : {Step{15, 4, {4, 5, 6, 7}}, Step{15, 1, {5, 6, 7, 8}}, Step{15, 3, {39, -1, -1, -1}},
                          Step{15, 0, {0, 1, 2, 3}}, Step{16, 20, {20, 21, 22, 23}}, Step{15, 5, {16, 17, 18, 19}}}) {
        v.Cmd(s.code, s.arg);
        EXPECT_EQ(v.Shown(), s.shown) << s.code << "," << s.arg;
    }
    // Keys of the viewer window take the same way.
    QTest::keyClick(v.mon, Qt::Key_PageDown);
    TViewer::Pump();
    EXPECT_EQ(v.Shown(), (V{20, 21, 22, 23}));
    // 3 x 3 from the layout menu lays the images out again.
    v.mon->Set_Panels(3, 3);
    v.Cmd(1, 0);
    EXPECT_EQ(v.Shown(), (V{20, 21, 22, 23, 24, 25, 26, 27, 28}));
    EXPECT_EQ(v.Panel(4).geometry(), QRect(335, 235, 329, 229));
    v.mon->Set_Panels(4, 1);  // not a layout: kept
    EXPECT_EQ(v.mon->GetCountPanels(), 9);
    // Next study: the MR of twenty slices, from its first image.
    v.Cmd(12, 0);
    EXPECT_EQ(v.browser->CurrentStudy(), 1);
    EXPECT_EQ(v.browser->ShownStudyUID(), "1.2.826.0.1.3680043.9.7391.2");
    EXPECT_EQ(v.Shown(), (V{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    v.Cmd(11, 0);
    v.Cmd(11, 0);  // on the first row: nothing
    EXPECT_EQ(v.browser->CurrentStudy(), 0);
    // Series mode: the CT series in panel 0, the others empty; a preview dropped on panel 2.
    v.mon->Set_Panels(2, 2);
    v.mon->btnUnlinkSeries->click();
    TViewer::Pump();
    EXPECT_FALSE(SeriesLinked);
    EXPECT_EQ(v.mon->Adapter(0).Tag(), TagImageSerie);
    EXPECT_EQ(dynamic_cast<TPanelSerie&>(v.Panel(0).CorePanel()).List().CountImage(), 40);
    EXPECT_EQ(v.mon->Adapter(2).Tag(), 0);
    EXPECT_TRUE(DropOn(v.Panel(2), TagImageSerie));
    EXPECT_EQ(v.mon->Adapter(2).Tag(), TagImageSerie);
    EXPECT_FALSE(DropOn(v.Panel(3), TagObjectSerie + 1));
    EXPECT_FALSE(DropOn(v.Panel(3), 0x1FF0000));
    // Series-mode keys page the last used panel only.
    Mouse(v.Panel(2), QEvent::MouseButtonPress, {2, 2}, Qt::LeftButton, Qt::LeftButton);
    Mouse(v.Panel(2), QEvent::MouseButtonRelease, {2, 2}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(v.mon->IdxLastPanel(), 2);
    QTest::keyClick(v.mon, Qt::Key_Down);
    QTest::keyClick(v.mon, Qt::Key_Down);
    TViewer::Pump();
    EXPECT_EQ(dynamic_cast<TPanelSerie&>(v.Panel(2).CorePanel()).GetCurIdxImage(), 2);
    EXPECT_EQ(dynamic_cast<TPanelSerie&>(v.Panel(0).CorePanel()).GetCurIdxImage(), 0);
    // Back to tile mode.
    v.mon->btnUnlinkSeries->click();
    TViewer::Pump();
    EXPECT_TRUE(SeriesLinked);
    EXPECT_EQ(v.Shown(), (V{0, 1, 2, 3}));
    // A drop in tile mode lays the study out from the series' first image.
    v.Cmd(16, 30);
    EXPECT_TRUE(DropOn(v.Panel(3), TagImageSerie));
    EXPECT_EQ(v.Shown(), (V{0, 1, 2, 3}));
}

TEST(ViewerWindows, WindowLevelMeasurementAndEnlargement) {
    TViewer v(Sample());
    TkorPanel& p = v.Panel(0);
    TDatiImage& d = *v.Image(0).Dati();
    const float ww = d.WW, wl = d.WL;
    const QImage before = Picture(p);
    Drag(p, Qt::RightButton, {200, 150}, {260, 190});
    TViewer::Pump();
    EXPECT_NE(d.WW, ww);
    EXPECT_NE(d.WL, wl);
    const QImage windowed = Picture(p);
    EXPECT_NE(windowed, before);

    // A line drawn with the measure tool.
    v.mon->SetDrawGlyph(0);
    v.mon->PressTool(v.mon->btnDraw);
    TViewer::Pump();
    EXPECT_EQ(v.mon->PanelGetInfoInteger(1), 4);
    Drag(p, Qt::LeftButton, {150, 100}, {400, 250});
    TViewer::Pump();
    EXPECT_EQ(d.GetCountObjGraf(), 1);
    EXPECT_NE(Picture(p), windowed);

    // Double-click enlarges only while no tool is pressed; again restores.
    QTest::mouseDClick(&p, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(v.mon->IdxWidePanel(), -1);
    v.mon->PressTool(nullptr);
    QTest::mouseDClick(&p, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(v.mon->IdxWidePanel(), 0);
    EXPECT_EQ(p.geometry(), QRect(3, 3, 994, 694));
    EXPECT_FALSE(v.Panel(1).isVisible());
    QTest::mouseDClick(&p, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(v.mon->IdxWidePanel(), -1);
    EXPECT_TRUE(v.Panel(1).isVisible());
}

TEST(ViewerWindows, StudyListPagesBeyondAHundred) {
    test::ScopedTempDir tmp("korva_windows_many");
    // 230 studies of one image each, indexed by DCMTK.
    const fs::path src = Sample() / "DICOM" / "ST2" / "SE1";
    fs::path one;
    for (const auto& e : fs::directory_iterator(src)) one = e.path();
    fs::create_directories(tmp.path() / "IMG");
    for (int i = 0; i < 230; ++i) {
        const fs::path f = tmp.path() / "IMG" / ("I" + std::to_string(1000 + i));
        fs::copy_file(one, f);
        ASSERT_EQ(test::RunExitCode({"dcmodify", "-q", "-nb", "-gin", "-m",
                                     "(0020,000D)=1.2.826.0.1.3680043.9.7391.9." + std::to_string(i), "-m",
                                     "(0020,000E)=1.2.826.0.1.3680043.9.7391.8." + std::to_string(i), "-m",
                                     "(0010,0020)=P" + std::to_string(i), f.string()}),
                  0);
    }
    ASSERT_EQ(test::RunExitCode({"dcmmkdir", "-q", "+r", "-Pgp", "+id", tmp.path().string(), "+D",
                                 (tmp.path() / "DICOMDIR").string(), "IMG"}),
              0);
    TViewer v(tmp.path());
    EXPECT_EQ(v.browser->StudyCount(), 230);
    EXPECT_EQ(v.browser->grdStudi->rowCount(), 100);
    EXPECT_EQ(v.browser->edtPgStudy->text(), QStringLiteral("1 / 3"));
    v.browser->btnDownStudy->click();
    v.browser->btnDownStudy->click();
    EXPECT_EQ(v.browser->grdStudi->rowCount(), 30);
    EXPECT_FALSE(v.browser->btnDownStudy->isEnabled());
    // The last study loads; a click on a cell takes that cell's row.
    v.browser->grdStudi->cellClicked(29, 0);
    EXPECT_EQ(v.browser->CurrentStudy(), 229);
    PostMessage(TMessageTarget::Browser, MsgLoadCurrentStudy, 0, 0);
    TViewer::Pump();
    EXPECT_EQ(v.browser->ShownStudyUID(), v.browser->Study(229).StudyUID);
    // Next study from the last row of the first page turns the page.
    v.browser->SetCurrentStudy(99);
    v.Cmd(12, 0);
    EXPECT_EQ(v.browser->CurrentStudy(), 100);
    EXPECT_EQ(v.browser->Page(), 2);
}

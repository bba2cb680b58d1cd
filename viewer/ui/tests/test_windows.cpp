// The viewer's windows on a medium written by korvaMakeSample: the study list,
// the first study in the panels with corner texts and previews, a scripted
// sequence of browser commands, window/level and a measurement by mouse, drops
// and enlargement; and korvaViewer itself on hostile media.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <cstdlib>
#include <fstream>
#include <numeric>

#include "dicom/FileDicom.h"
#include "dicom/util/qt/LanguangeQt.h"
#include "display/panels/PanelImage.h"
#include "display/panels/PanelSerie.h"
#include "display/canvas.h"
#include "testsupport/dicomdir_writer.h"
#include "testsupport/korva_test.h"
#include "testsupport/sample_image.h"
#include "viewer/ui/Kernel.h"
#include "viewer/ui/tests/viewer_fixture.h"
#include "viewer/ui/Messages.h"
#include "viewer/ui/FormReport.h"
#include "viewer/ui/FormTagsDicom.h"
#include "viewer/ui/ViewerMain.h"
#include "viewer/ui/FormNota.h"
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

// Explicit VR little endian bytes.
struct Bytes {
    std::string b;
    void u16(uint16_t v) { b += static_cast<char>(v & 0xFF), b += static_cast<char>(v >> 8); }
    void u32(uint32_t v) { u16(static_cast<uint16_t>(v & 0xFFFF)), u16(static_cast<uint16_t>(v >> 16)); }
    void el(uint16_t g, uint16_t e, const char* vr, std::string v) {
        if (v.size() % 2) v += std::string_view(vr) == "UI" ? '\0' : ' ';
        u16(g), u16(e), b += vr, u16(static_cast<uint16_t>(v.size())), b += v;
    }
    void sq(uint16_t g, uint16_t e) { u16(g), u16(e), b += "SQ", u16(0), u32(0xFFFFFFFF); }
    void mark(uint16_t e, uint32_t len) { u16(0xFFFE), u16(e), u32(len); }
};

// A structured report whose content items nest depth levels deep.
std::string DeepReport(int depth) {
    const std::string cls = "1.2.840.10008.5.1.4.1.1.88.11", inst = "1.2.826.0.1.3680043.9.7391.77";
    Bytes meta;
    meta.u16(2), meta.u16(1), meta.b += "OB", meta.u16(0), meta.u32(2), meta.u16(0x0100);
    meta.el(2, 2, "UI", cls);
    meta.el(2, 3, "UI", inst);
    meta.el(2, 0x10, "UI", "1.2.840.10008.1.2.1");
    Bytes f;
    f.b.assign(128, '\0');
    f.b += "DICM";
    f.el(2, 0, "UL", "");
    f.b.resize(f.b.size() - 2);
    f.u16(4), f.u32(static_cast<uint32_t>(meta.b.size()));
    f.b += meta.b;
    f.el(8, 0x16, "UI", cls);
    f.el(8, 0x18, "UI", inst);
    f.el(8, 0x60, "CS", "SR");
    f.el(0x10, 0x10, "PN", "PHANTOM^HEAD");
    f.el(0x20, 0x0D, "UI", "1.2.826.0.1.3680043.9.7391.1");
    f.el(0x20, 0x0E, "UI", "1.2.826.0.1.3680043.9.7391.1.2.1");
    f.el(0x40, 0xA040, "CS", "CONTAINER");
    for (int i = 0; i < depth; ++i) {
        f.sq(0x40, 0xA730);
        f.mark(0xE000, 0xFFFFFFFF);
        f.el(0x40, 0xA040, "CS", "CONTAINER");
    }
    for (int i = 0; i < depth; ++i) f.mark(0xE00D, 0), f.mark(0xE0DD, 0);
    return f.b;
}

// The sample medium, written once for the whole program and removed at its end.
const fs::path& Sample() {
    static const test::ScopedTempDir root("korva_windows");
    static const fs::path dir = [] {
        const fs::path d = root.path() / "sample";
        EXPECT_EQ(test::RunExitCode({KORVA_MAKESAMPLE_BIN, d.string()}), 0);
        return d;
    }();
    return dir;
}

// A copy of the sample medium at m; the files of its first study's CT, in order.
std::vector<fs::path> CopySample(const fs::path& m) {
    fs::copy(Sample(), m, fs::copy_options::recursive);
    std::vector<fs::path> ct;
    for (const auto& e : fs::directory_iterator(m / "DICOM" / "ST1" / "SE1")) ct.push_back(e.path());
    std::sort(ct.begin(), ct.end());
    return ct;
}

// The viewer's windows on the medium in folder, as korvaViewer makes them; the
// panel area is 1000 x 700.
struct TViewer : test::TViewerWindows {
    TkorMonitor* mon = nullptr;

    explicit TViewer(const fs::path& folder) : TViewerWindows(folder) {
        mon = MakeChooser().Monitors().front();
        mon->setGeometry(0, 0, 1000 + 76, 700 + 136);
        mon->show();
        MakeBrowser();
        browser->InitDicomDir();
        browser->LoadStudio();
        Pump();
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

// Whether d's panel has drawn it, within a bound that only guards against a
// hang (the loader links a few headers).
bool Drawn(TDatiImage& d) {
    for (int i = 0; i < 1000 && d.Stato.load() != StatoCurrent; ++i) {
        QThread::msleep(10);
        TViewer::Pump();
    }
    return d.Stato.load() == StatoCurrent;
}

// The lines "Info dicom" shows for d (its tags window, closed at once).
std::vector<std::string> InfoDicom(TDatiImage& d) {
    std::vector<std::string> lines;
    QTimer::singleShot(0, [&] {
        if (auto* w = dynamic_cast<TfrmTagsDicom*>(QApplication::activeModalWidget())) {
            for (const QString& l : w->Memo->toPlainText().split('\n')) lines.push_back(l.toStdString());
            w->reject();
        }
    });
    d.TagsDicom();
    return lines;
}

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

bool DropOn(QWidget& w, int64_t tag, int fromPanel = -1) {
    QMimeData mime;
    mime.setData(SeriesTagMime, QByteArray::number(static_cast<qlonglong>(tag)));
    if (fromPanel >= 0) mime.setData(PanelSourceMime, QByteArray::number(fromPanel));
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
    // Message 1028 redraws a preview of the current previews only, by series index.
    v.mon->Preview(0)->setPixmap(QPixmap());
    for (int64_t series : {0, 1, 7, -1})
        PostMessage(TMessageTarget::Browser, MsgRefreshPreview, v.browser->PreviewGeneration() - 1, series);
    PostMessage(TMessageTarget::Browser, MsgRefreshPreview, v.browser->PreviewGeneration(), 7);
    TViewer::Pump();
    EXPECT_TRUE(v.mon->Preview(0)->pixmap().isNull());
    PostMessage(TMessageTarget::Browser, MsgRefreshPreview, v.browser->PreviewGeneration(), 0);
    TViewer::Pump();
    EXPECT_FALSE(v.mon->Preview(0)->pixmap().isNull());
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
    // In 3 x 3 the corner texts stay readable: the first line of the top left
    // corner (the patient's name, in capitals) stands at least 8 pixels high.
    v.mon->Set_Panels(3, 3);
    v.Cmd(1, 0);
    const QImage small = Picture(*v.mon);
    const QRect p = v.Panel(0).geometry().translated(v.mon->pnlPanels->pos());
    auto rowLit = [&](int y) { return Lit(small, QRect(p.left() + 6, y, 60, 1)) > 0; };
    int top = p.top() + 4;
    while (top < p.top() + 40 && !rowLit(top)) ++top;
    int bottom = top;
    while (bottom < p.top() + 60 && rowLit(bottom)) ++bottom;
    EXPECT_LT(top, p.top() + 40);
    EXPECT_GE(bottom - top, 8) << "rows " << top << " to " << bottom;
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
    // The wheel pages over the panels in tile mode, not over the preview strip.
    auto wheel = [](QWidget& w, int dy) {
        QWheelEvent e(QPointF(40, 40), w.mapToGlobal(QPointF(40, 40)), {}, QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&w, &e);
        TViewer::Pump();
    };
    wheel(v.Panel(0), -WheelNotch);
    EXPECT_EQ(v.Shown(), (V{21, 22, 23, 24}));
    wheel(*v.mon->Preview(0), -WheelNotch);
    EXPECT_EQ(v.Shown(), (V{21, 22, 23, 24}));
    wheel(v.Panel(2), WheelNotch);
    EXPECT_EQ(v.Shown(), (V{20, 21, 22, 23}));
    // 3 x 3 from the layout menu lays the images out again.
    v.mon->Set_Panels(3, 3);
    v.Cmd(1, 0);
    EXPECT_EQ(v.Shown(), (V{20, 21, 22, 23, 24, 25, 26, 27, 28}));
    EXPECT_EQ(v.Panel(4).geometry(), QRect(335, 235, 329, 229));
    v.mon->Set_Panels(4, 1);  // not a layout: kept
    EXPECT_EQ(v.mon->GetCountPanels(), 9);
    // The list button shows the browser; a double-click on a study loads it and hides the browser.
    v.mon->btnExplorerLista->click();
    TViewer::Pump();
    EXPECT_TRUE(v.browser->isVisible());
    v.browser->grdStudi->cellDoubleClicked(2, 0);
    EXPECT_FALSE(v.browser->isVisible());
    EXPECT_EQ(v.browser->ShownStudyUID(), "1.2.826.0.1.3680043.9.7391.3");
    v.Cmd(11, 0);
    v.Cmd(11, 0);
    EXPECT_EQ(v.browser->CurrentStudy(), 0);
    v.Cmd(1, 0);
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
    // A series panel dragged onto another panel; never onto itself.
    EXPECT_TRUE(DropOn(v.Panel(1), TagImageSerie, 0));
    EXPECT_EQ(v.mon->Adapter(1).Tag(), TagImageSerie);
    EXPECT_FALSE(DropOn(v.Panel(1), TagImageSerie, 1));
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
    EXPECT_FALSE(DropOn(v.Panel(3), TagImageSerie, 0));  // panels drag only in series mode

    // A double-click on the report's preview opens the report window on it.
    QTest::mouseDClick(v.mon->Preview(1), Qt::LeftButton);
    TViewer::Pump();
    ASSERT_TRUE(v.browser->frmReport->isVisible());
    EXPECT_EQ(v.browser->frmReport->TotSR, 1);
    for (int i = 0; i < 100 && v.browser->frmReport->rtfReferto->toPlainText().isEmpty(); ++i) {
        TViewer::Pump();
        QThread::msleep(20);
    }
    EXPECT_FALSE(v.browser->frmReport->rtfReferto->toPlainText().isEmpty());
    // Loading another study closes it.
    v.Cmd(12, 0);
    EXPECT_FALSE(v.browser->frmReport->isVisible());
}

TEST(ViewerWindows, WindowLevelMeasurementAndEnlargement) {
    TViewer v(Sample());
    TkorPanel& p = v.Panel(0);
    TDatiImage& d = *v.Image(0).Dati();
    const float ww = d.View.WW, wl = d.View.WL;
    const QImage before = Picture(p);
    Drag(p, Qt::RightButton, {200, 150}, {260, 190});
    TViewer::Pump();
    EXPECT_NE(d.View.WW, ww);
    EXPECT_NE(d.View.WL, wl);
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

    // The measure tool's own button releases it, and presses it again (a
    // menu it would open instead is closed, unanswered).
    const auto clickDraw = [&] {
        QTimer::singleShot(200, [] {
            if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
        });
        QTest::mouseClick(v.mon->btnDraw, Qt::LeftButton, {}, QPoint(8, 17));
        TViewer::Pump();
    };
    clickDraw();
    EXPECT_EQ(v.mon->PanelGetInfoInteger(1), 0);
    clickDraw();
    EXPECT_EQ(v.mon->PanelGetInfoInteger(1), 4);

    // Double-click enlarges while no tool or a measure tool is pressed, not
    // while a pointer tool is (zoom, pan, scroll); again restores.
    for (QToolButton* tool : {v.mon->btnZoom, v.mon->btnPan, v.mon->btnScrollImages}) {
        v.mon->PressTool(tool);
        QTest::mouseDClick(&p, Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_EQ(v.mon->IdxWidePanel(), -1) << tool->objectName().toStdString();
    }
    for (QToolButton* tool : {v.mon->btnDraw, static_cast<QToolButton*>(nullptr)}) {
        v.mon->PressTool(tool);
        QTest::mouseDClick(&p, Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_EQ(v.mon->IdxWidePanel(), 0);
        EXPECT_EQ(p.geometry(), QRect(3, 3, 994, 694));
        EXPECT_FALSE(v.Panel(1).isVisible());
        QTest::mouseDClick(&p, Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_EQ(v.mon->IdxWidePanel(), -1);
        EXPECT_TRUE(v.Panel(1).isVisible());
    }
    EXPECT_EQ(d.GetCountObjGraf(), 1);
}

namespace {

// The texts panel p draws when its image is drawn again.
std::vector<std::string> TextsDrawn(TkorPanel& p) {
    TRecordingCanvas rec(&p.Display().Dc());
    p.Display().SetDcTap(&rec);
    dynamic_cast<TPanelImage&>(p.CorePanel()).Dati()->LowerStato(StatoReadFrame);
    p.CorePanel().UpdateDisplay();
    p.Display().SetDcTap(nullptr);
    std::vector<std::string> texts;
    for (const std::string& op : rec.Ops)
        if (op.starts_with("TextOut(")) {
            const size_t comma = op.find(',', op.find(',') + 1);
            texts.push_back(op.substr(comma + 1, op.size() - comma - 2));
        }
    return texts;
}

bool Holds(const std::vector<std::string>& texts, std::string_view part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// The captions of panel p's W/L menu as a right click opens it; empty when the entry is hidden.
std::vector<std::string> PresetMenu(TkorPanel& p) {
    dynamic_cast<TPanelImage&>(p.CorePanel()).PreparePopup();
    std::vector<std::string> captions;
    const TMenuItem* wl = p.PopMenu.Find("wl");
    if (wl && wl->Visible)
        for (const TMenuItem& i : wl->Items) captions.push_back(i.Caption);
    return captions;
}

} // namespace

// A medium without a configuration offers CT's windows in the panel menu, and
// a file's own CT group replaces them. A preset width at the integer limit is
// taken at the widest window the viewer uses, said in the log, and menu and
// corner text show that width.
TEST(ViewerWindows, CtPresetsWithoutAConfigurationAndClampedWidths) {
    test::ScopedTempDir tmp("korva_windows_presets");
    struct Case {
        const char* name;
        const char* conf;  // none: no file
        std::vector<std::string> menu;
        std::string shown;  // the window text once the last preset is chosen
        std::string logged;
    };
    for (const Case& c : {Case{"none", nullptr,
                               {"Brain (80/40)", "Soft tissue (400/40)", "Mediastinum (350/50)", "Lung (1500/-600)",
                                "Liver (150/30)", "Bone (1800/400)"},
                               "W: 1800  L: 400", ""},
                          Case{"own", "{PRESET_WL}\n[CT]\nWide,2147483647,40\n", {"Wide (16777216/40)"},
                               "W: 16777216  L: 40", "{PRESET_WL}: the preset \"Wide,2147483647,40\" has a window"}}) {
        SCOPED_TRACE(c.name);
        const fs::path m = tmp.path() / c.name;
        CopySample(m);
        fs::remove(m / "korvaViewer.conf");
        if (c.conf) std::ofstream(m / "korvaViewer.conf") << c.conf;
        TViewer v(m);
        const std::vector<std::string> menu = PresetMenu(v.Panel(0));
        EXPECT_EQ(menu, c.menu);
        ASSERT_FALSE(menu.empty());
        v.Image(0).PopupClick("WL_" + std::to_string(menu.size() - 1));
        TViewer::Pump();
        const std::vector<std::string> texts = TextsDrawn(v.Panel(0));
        EXPECT_TRUE(Holds(texts, c.shown)) << ::testing::PrintToString(texts);
        const std::string log = ReadAll(m / "cache" / "KorvaBuffer" / "korvaViewer.log");
        EXPECT_EQ(log.find(c.logged.empty() ? "PRESET_WL" : c.logged) != std::string::npos, !c.logged.empty()) << log;
    }
}

// A radiograph from elsewhere, without patient ID and slice thickness, whose
// own window lies beyond the 32-bit range: the built-in corner texts show no
// label without its value, the name as the study tab reads it, and the window
// as it is, not wrapped.
TEST(ViewerWindows, BuiltInCornerTextsOfARadiographFromElsewhere) {
    test::ScopedTempDir tmp("korva_windows_cr");
    const fs::path m = tmp.path() / "cr";
    fs::create_directories(m / "DICOM");
    test::TSampleImage cr;
    cr.sopClass = "ComputedRadiographyImageStorage";
    cr.modality = "CR";
    cr.patientName = "Doe^Archibald";
    cr.instanceNumber = "1";
    cr.cols = cr.rows = 64;
    cr.window = "3000000000\\-3000000000";
    for (int i = 0; i < 64 * 64; ++i) cr.values.push_back(i % 4096);
    const fs::path made = test::WriteSampleImage(tmp.path(), "cr", cr);
    if (made.empty()) GTEST_SKIP() << "dump2dcm not available";
    fs::copy_file(made, m / "DICOM" / "IM1");
    ASSERT_EQ(test::RunExitCode({"dcmmkdir", "-q", "+r", "+I", "+id", m.string(), "+D", (m / "DICOMDIR").string()}), 0);
    TViewer v(m);
    EXPECT_EQ(v.mon->pcStudy->tabText(0).trimmed(), QStringLiteral("Doe Archibald"));
    const std::vector<std::string> texts = TextsDrawn(v.Panel(0));
    EXPECT_TRUE(std::find(texts.begin(), texts.end(), "Doe Archibald") != texts.end()) << ::testing::PrintToString(texts);
    EXPECT_TRUE(std::find(texts.begin(), texts.end(), "CR  Im: 1") != texts.end()) << ::testing::PrintToString(texts);
    EXPECT_TRUE(Holds(texts, "W: 3000000000  L: -3000000000")) << ::testing::PrintToString(texts);
    for (const char* absent : {"^", "ID:", "Sp:", "Se:", "-2147483648"})
        EXPECT_FALSE(Holds(texts, absent)) << absent << " in " << ::testing::PrintToString(texts);
}

// A study opened while a panel is enlarged starts from its first image in
// sight: the enlargement is left, in both modes.
TEST(ViewerWindows, StudyOpenedWhileAPanelIsEnlargedStartsInSight) {
    for (const bool tile : {true, false}) {
        SCOPED_TRACE(tile);
        TViewer v(Sample());
        if (!tile) v.Cmd(8, 0);
        QTest::mouseDClick(&v.Panel(3), Qt::LeftButton, {}, QPoint(100, 100));
        ASSERT_EQ(v.mon->IdxWidePanel(), 3);
        v.Cmd(12, 0);  // the next study
        EXPECT_EQ(v.mon->IdxWidePanel(), -1);
        EXPECT_TRUE(v.Panel(0).isVisible());
        if (tile) {
            EXPECT_EQ(v.Shown(), (std::vector<int32_t>{0, 1, 2, 3}));
        }
    }
}

// What the user did stays across "Serie" and "Sequenza": a line drawn in
// tile mode shows in series mode, and a line and a rotation made there are
// still there after switching twice; tile mode keeps its own view meanwhile.
TEST(ViewerWindows, SwitchingModesKeepsTheUsersWork) {
    TViewer v(Sample());
    TDatiImage& img = *v.Image(3).Dati();
    ASSERT_TRUE(Drawn(img));
    v.mon->SetDrawGlyph(0);
    v.mon->PressTool(v.mon->btnDraw);
    Drag(v.Panel(3), Qt::LeftButton, {60, 60}, {250, 160});
    TViewer::Pump();
    ASSERT_EQ(img.GetCountObjGraf(), 1);
    auto serie = [&]() -> TPanelSerie& { return dynamic_cast<TPanelSerie&>(v.Panel(0).CorePanel()); };
    auto toSeries = [&] {
        v.mon->btnUnlinkSeries->click();
        TViewer::Pump();
        serie().SetCurIdxImage(3);
        TViewer::Pump();
        return !SeriesLinked && serie().Dati() && Drawn(*serie().Dati());
    };
    ASSERT_TRUE(toSeries());
    EXPECT_EQ(serie().Dati()->GetCountObjGraf(), 1);
    Drag(v.Panel(0), Qt::LeftButton, {80, 200}, {300, 260});
    v.Cmd(21, 0);  // the panel clicked last is the one selected
    v.Cmd(3, 0);   // "Rotate right" on the selected panel
    ASSERT_EQ(serie().Dati()->GetCountObjGraf(), 2);
    const float turned = serie().Dati()->View.Rotate;
    EXPECT_NE(turned, 0.0f);
    v.mon->btnUnlinkSeries->click();  // back to tile mode
    TViewer::Pump();
    ASSERT_TRUE(SeriesLinked);
    EXPECT_EQ(v.Image(3).Dati(), &img);
    EXPECT_EQ(img.GetCountObjGraf(), 2);
    EXPECT_EQ(img.View.Rotate, 0.0f);
    ASSERT_TRUE(toSeries());
    EXPECT_EQ(serie().Dati()->GetCountObjGraf(), 2);
    EXPECT_EQ(serie().Dati()->View.Rotate, turned);
    v.mon->PressTool(nullptr);
}

// A medium whose files are touched while the viewer shows them (as a backup
// or indexing tool does) shows them on: in series mode and back in tile mode
// every panel draws its image, and "Info dicom" says nothing of a change. A
// file copied over by another image under its name is refused, naming the
// file, never drawn with the header read before.
TEST(ViewerWindows, TouchedFilesShowOnAnImageCopiedOverIsRefused) {
    test::ScopedTempDir tmp("korva_windows_touched");
    const fs::path m = tmp.path() / "medium";
    const std::vector<fs::path> ct = CopySample(m);
    ASSERT_GE(ct.size(), 8u);
    TViewer v(m);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(Drawn(*v.Image(i).Dati())) << i;
    const auto headShown = [&](int panel) {
        const QImage shot = Picture(*v.mon);
        const QRect p = v.Panel(panel).geometry().translated(v.mon->pnlPanels->pos());
        return Lit(shot, QRect(p.center() - QPoint(60, 60), QSize(120, 120))) > 5000;
    };
    const auto log = [] { return ReadAll(MainConfig.PathBuffer / "korvaViewer.log"); };
    const std::string changed = "File cambiato dopo la lettura della sua intestazione: ";

    for (const auto& e : fs::recursive_directory_iterator(m / "DICOM"))
        if (e.is_regular_file()) fs::last_write_time(e.path(), fs::last_write_time(e.path()) + std::chrono::hours(1));
    auto serie = [&]() -> TPanelSerie& { return dynamic_cast<TPanelSerie&>(v.Panel(0).CorePanel()); };
    v.mon->btnUnlinkSeries->click();
    TViewer::Pump();
    ASSERT_FALSE(SeriesLinked);
    ASSERT_TRUE(serie().Dati() && Drawn(*serie().Dati()));
    EXPECT_TRUE(headShown(0));
    v.mon->btnUnlinkSeries->click();
    TViewer::Pump();
    ASSERT_TRUE(SeriesLinked);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(Drawn(*v.Image(i).Dati())) << i;
        EXPECT_TRUE(headShown(i)) << i;
    }
    const std::vector<std::string> info = InfoDicom(*v.Image(0).Dati());
    EXPECT_GT(info.size(), 20u);
    EXPECT_EQ(std::count_if(info.begin(), info.end(), [&](const std::string& l) { return l.starts_with(changed); }), 0);
    EXPECT_EQ(log().find(changed), std::string::npos) << log();

    // Another slice copied over the first one's file.
    TDatiImage& first = *v.Image(0).Dati();
    const fs::path path = first.GetPathFile();
    const fs::path other = path == ct[7] ? ct[6] : ct[7];
    fs::copy_file(other, path, fs::copy_options::overwrite_existing);
    v.Cmd(16, 0);  // tile mode redrawn from the first image
    first.LowerStato(StatoReadFrame);
    v.Panel(0).CorePanel().UpdateDisplay();
    TViewer::Pump();
    EXPECT_FALSE(headShown(0));
    EXPECT_NE(log().find(": " + changed + path.string()), std::string::npos) << log();
    const std::vector<std::string> refused = InfoDicom(first);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.front(), changed + path.string());
}

// The CT series dropped into a second series panel is seen two ways: a
// window drag in one leaves the other's window and picture as they were,
// while a line drawn on the image shows in both.
TEST(ViewerWindows, OneSeriesInTwoPanelsKeepsTwoWindows) {
    TViewer v(Sample());
    // The picture within the border, which shows the selection.
    const auto Inside = [](QWidget& w) { return Picture(w).copy(w.rect().adjusted(4, 4, -4, -4)); };
    v.mon->btnUnlinkSeries->click();
    TViewer::Pump();
    ASSERT_FALSE(SeriesLinked);
    ASSERT_TRUE(DropOn(v.Panel(1), TagImageSerie));
    TViewer::Pump();
    auto dati = [&](int i) { return dynamic_cast<TPanelSerie&>(v.Panel(i).CorePanel()).Dati(); };
    ASSERT_TRUE(dati(0) && dati(1));
    ASSERT_EQ(dati(0)->DatiStream(), dati(1)->DatiStream());
    for (int i = 0; i < 1000 && (dati(0)->Stato.load() != StatoCurrent || dati(1)->Stato.load() != StatoCurrent); ++i) {
        QThread::msleep(10);
        TViewer::Pump();
    }
    const TViewState first = dati(0)->View;
    const QImage firstShown = Inside(v.Panel(0));
    // The press makes the panel the only one selected, as a hand's drag
    // gives the window time to before the button is released.
    Mouse(v.Panel(1), QEvent::MouseButtonPress, {200, 150}, Qt::RightButton, Qt::RightButton);
    TViewer::Pump();
    ASSERT_FALSE(v.mon->Adapter(0).Selected());
    for (int k = 1; k <= 4; ++k) Mouse(v.Panel(1), QEvent::MouseMove, QPoint(200 + 25 * k, 150 - 12 * k), Qt::NoButton, Qt::RightButton);
    Mouse(v.Panel(1), QEvent::MouseButtonRelease, {300, 100}, Qt::RightButton, Qt::NoButton);
    TViewer::Pump();
    EXPECT_NE(dati(1)->View.WW, first.WW);
    EXPECT_EQ(dati(0)->View, first);
    EXPECT_EQ(Inside(v.Panel(0)), firstShown);

    v.mon->SetDrawGlyph(0);
    v.mon->PressTool(v.mon->btnDraw);
    Drag(v.Panel(1), Qt::LeftButton, {60, 60}, {250, 160});
    TViewer::Pump();
    v.mon->PressTool(nullptr);
    EXPECT_EQ(dati(0)->GetCountObjGraf(), 1);
    EXPECT_NE(Inside(v.Panel(0)), firstShown);
}

TEST(ViewerWindows, StudyListPagesBeyondAHundred) {
    test::ScopedTempDir tmp("korva_windows_many");
    // 230 studies of one image each, written by our writer and indexed by DCMTK.
    const fs::path src = Sample() / "DICOM" / "ST2" / "SE1";
    fs::path one;
    for (const auto& e : fs::directory_iterator(src)) one = e.path();
    fs::create_directories(tmp.path() / "IMG");
    TReadFileStream in(one);
    TFileDicom f;
    f.Read(in, SYNTAX_UNDEF, LOAD_ALL);
    for (int i = 0; i < 230; ++i) {
        const std::string n = std::to_string(i);
        f.Dataset().UpdateValueAsString(0x0020000D, "1.2.826.0.1.3680043.9.7391.9." + n, VR_UNDEF);
        f.Dataset().UpdateValueAsString(0x0020000E, "1.2.826.0.1.3680043.9.7391.8." + n, VR_UNDEF);
        f.Dataset().UpdateValueAsString(0x00080018, "1.2.826.0.1.3680043.9.7391.7." + n, VR_UNDEF);
        f.MetaFile().UpdateValueAsString(0x00020003, "1.2.826.0.1.3680043.9.7391.7." + n, VR_UNDEF);
        f.Dataset().UpdateValueAsString(0x00100020, "P" + n, VR_UNDEF);
        f.Save(tmp.path() / "IMG" / ("I" + std::to_string(1000 + i)), SYNTAX_EXPLICIT_LE, true, false, 0);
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

// A medium whose DICOMDIR points at a missing, a truncated and a non-DICOM
// file, at images of absurd dimensions and at a report nested 10,000 deep: the
// panels and the log say what is wrong and the viewer keeps running.
TEST(ViewerWindows, SurvivesHostileMedia) {
    test::ScopedTempDir tmp("korva_windows_hostile");
    const fs::path m = tmp.path() / "medium";
    const std::vector<fs::path> ct = CopySample(m);
    ASSERT_GE(ct.size(), 6u);
    fs::resize_file(ct[0], 400);
    std::ofstream(ct[1], std::ios::binary | std::ios::trunc) << "This is no DICOM file.\n";
    fs::remove(ct[2]);
    ASSERT_EQ(test::RunExitCode({"dcmodify", "-q", "-nb", "-m", "(0028,0010)=65535", "-m", "(0028,0011)=65535",
                                 ct[3].string()}),
              0);
    ASSERT_EQ(test::RunExitCode({"dcmodify", "-q", "-nb", "-i", "(0028,0008)=2000000000", ct[4].string()}), 0);
    {
        std::ofstream(m / "DICOM" / "ST1" / "SE2" / "R0001", std::ios::binary | std::ios::trunc) << DeepReport(10000);
        std::ofstream(m / "korvaViewer.conf", std::ios::app) << "{MAIN}\nLOAD_CD_WITH_THREAD=1\n";
    }
    {
        TViewer v(m);
        EXPECT_EQ(v.browser->ShownStudyUID(), "1.2.826.0.1.3680043.9.7391.1");
        ASSERT_FALSE(v.browser->Problems().empty());
        EXPECT_EQ(v.browser->Problems().back(), "File mancanti sul supporto: 1");
        // The loader reads every item, the report too.
        auto loaded = [] {
            return GlobalListImage->IsReady() && GlobalListImage->CountObject() == 1 &&
                   GlobalListImage->GetDatiObject(0)->IsLink();
        };
        for (int i = 0; i < 1200 && !loaded(); ++i) {
            TViewer::Pump();
            QThread::msleep(50);
        }
        EXPECT_TRUE(loaded());
        TViewer::Pump();
        // One line in the log per image that could not be read, with its
        // reason, and one for the image of absurd dimensions, refused when
        // its panel draws it; each names the medium's folder and the file ID.
        int unreadable = 1;
        for (int32_t i = 0; i < GlobalListImage->CountImage(); ++i)
            if (!GlobalListImage->GetDatiImage(i)->UnreadableReason().empty()) ++unreadable;
        EXPECT_GE(unreadable, 1);
        const std::string log = ReadAll(MainConfig.PathBuffer / "korvaViewer.log");
        size_t lines = 0;
        for (size_t at = log.find("Immagine non leggibile: "); at != std::string::npos;
             at = log.find("Immagine non leggibile: ", at + 1))
            ++lines;
        EXPECT_EQ(lines, static_cast<size_t>(unreadable)) << log;
        EXPECT_NE(log.find("Immagine non leggibile: " + fs::absolute(m).lexically_normal().string() + ": DICOM\\ST1\\SE1\\" +
                           ct[3].filename().string() + ": Frame non contenuto"),
                  std::string::npos)
            << log;
        // The missing file is told on the viewer window, once for the study.
        auto boxes = [] {
            int n = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("msgFileMancanti") && w->isVisible()) ++n;
            return n;
        };
        EXPECT_EQ(boxes(), 1);
        v.Cmd(16, 0);
        const QImage shot = Picture(*v.mon);
        for (int i = 0; i < 4; ++i) {
            const QRect p = v.Panel(i).geometry().translated(v.mon->pnlPanels->pos());
            // The image, or the text saying why there is none.
            EXPECT_GT(Lit(shot, QRect(p.topLeft() + QPoint(6, 6), QSize(p.width() - 12, p.height() - 12))), 20) << i;
        }
        shot.save(QString::fromStdString((fs::path(KORVA_BINARY_DIR) / "viewer_hostile.png").string()), "PNG");
        v.Cmd(12, 0);
        EXPECT_EQ(v.browser->ShownStudyUID(), "1.2.826.0.1.3680043.9.7391.2");
        v.Cmd(11, 0);
        EXPECT_EQ(v.browser->ShownStudyUID(), "1.2.826.0.1.3680043.9.7391.1");
        EXPECT_EQ(boxes(), 1);
    }
    // korvaViewer itself, started on the medium.
    const fs::path out = tmp.path() / "out.txt", shot = tmp.path() / "shot.png";
    const fs::path back = fs::current_path();
    fs::current_path(m);
    setenv("KORVA_SCREENSHOT", shot.c_str(), 1);
    int status = 0;
    const bool ran = test::Spawn({"timeout", "120", KORVA_VIEWER_BIN}, out, status, true);
    unsetenv("KORVA_SCREENSHOT");
    fs::current_path(back);
    ASSERT_TRUE(ran);
    ASSERT_TRUE(WIFEXITED(status)) << ReadAll(out);
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(out);
    EXPECT_NE(ReadAll(out).find("File mancanti sul supporto: 1"), std::string::npos) << ReadAll(out);
    EXPECT_GT(fs::file_size(shot), 1000u);
}

// A series preview shows the readable image nearest the series' middle
// (image 19 of the CT's 40): past unreadable ones, whether the viewer reads
// them itself or its loader does; "Non leggibile" only when no image can be
// read. Its label keeps the series' number and modality in any case.
TEST(ViewerWindows, SeriesPreviewShowsTheReadableImageNearestItsMiddle) {
    struct TCase {
        std::vector<int> unreadable;  // images of the series, by index
        bool loader;
        int shown;  // the image previewed, -1 none
    };
    std::vector<int> every(40);
    std::iota(every.begin(), every.end(), 0);
    for (const TCase& c : {TCase{{19}, false, 20}, TCase{{18, 19, 20}, true, 21}, TCase{every, false, -1}}) {
        SCOPED_TRACE(c.unreadable.size());
        test::ScopedTempDir tmp("korva_windows_preview");
        const fs::path m = tmp.path() / "medium";
        const std::vector<fs::path> ct = CopySample(m);
        ASSERT_EQ(ct.size(), every.size());
        // Cut short in its header: the file cannot be read.
        for (int i : c.unreadable) fs::resize_file(ct[static_cast<size_t>(i)], 400);
        if (c.loader) std::ofstream(m / "korvaViewer.conf", std::ios::app) << "{MAIN}\nLOAD_CD_WITH_THREAD=1\n";
        TViewer v(m);
        ASSERT_GE(v.mon->PreviewCount(), 1);
        TSeriesPreview& pv = *v.mon->Preview(0);
        auto picture = [&pv] { return pv.pixmap().toImage().convertToFormat(QImage::Format_RGB32); };
        // Below the label: the picture, or black with a white text.
        const QRect below(0, 14, 96, 82);
        for (int i = 0; i < 600 && (c.shown >= 0) != (Lit(picture(), below) > 500); ++i) {
            TViewer::Pump();
            QThread::msleep(20);
        }
        EXPECT_EQ(pv.accessibleName(), QStringLiteral("2-CT-40"));
        if (c.shown < 0) {
            EXPECT_LT(Lit(picture(), below), 300);
            continue;
        }
        TMappa expected;
        ASSERT_TRUE(GlobalListImage->GetPreview(c.shown, TkorMonitor::PreviewSize, expected));
        const QImage shown = picture(), want = expected.AsQImage();
        int differ = 0;
        for (int y = below.top(); y <= below.bottom(); ++y)
            for (int x = below.left(); x <= below.right(); ++x) differ += (shown.pixel(x, y) ^ want.pixel(x, y)) & 0xFFFFFF ? 1 : 0;
        EXPECT_EQ(differ, 0);
    }
}

// UNLINK and AUTOCINE: the viewer starts in series mode on one panel, and cine
// runs once that panel's series has loaded.
TEST(ViewerWindows, StartSettingsSeriesModeAndAutoCine) {
    test::ScopedTempDir tmp("korva_windows_autocine");
    const fs::path m = tmp.path() / "medium";
    fs::copy(Sample(), m, fs::copy_options::recursive);
    std::ofstream(m / "korvaViewer.conf", std::ios::app) << "{MAIN}\nUNLINK=YES\nAUTOCINE=YES\nAUTOCINESPEED=5\n";
    TViewer v(m);
    EXPECT_FALSE(SeriesLinked);
    EXPECT_EQ(v.mon->GetCountPanels(), 1);
    auto& serie = dynamic_cast<TPanelSerie&>(v.Panel(0).CorePanel());
    for (int i = 0; i < 400 && !(serie.Timer() && serie.Timer()->Enabled); ++i) {
        TViewer::Pump();
        QThread::msleep(20);
    }
    ASSERT_NE(serie.Timer(), nullptr);
    EXPECT_TRUE(serie.Timer()->Enabled);
    EXPECT_EQ(serie.Timer()->Interval, 200);
}

// AUTOCINE in tile mode, the default: one panel, and the study plays in it
// from its first image once loading ends; a key hands the panel back to the user.
TEST(ViewerWindows, AutoCinePlaysInTileMode) {
    test::ScopedTempDir tmp("korva_windows_tilecine");
    const fs::path m = tmp.path() / "medium";
    fs::copy(Sample(), m, fs::copy_options::recursive);
    std::ofstream(m / "korvaViewer.conf", std::ios::app) << "{MAIN}\nAUTOCINE=YES\nAUTOCINESPEED=20\n";
    TViewer v(m);
    EXPECT_TRUE(SeriesLinked);
    EXPECT_EQ(v.mon->GetCountPanels(), 1);
    for (int i = 0; i < 500 && v.Shown() == std::vector<int32_t>{0}; ++i) {
        TViewer::Pump();
        QThread::msleep(20);
    }
    EXPECT_NE(v.Shown(), std::vector<int32_t>{0});
    EXPECT_TRUE(v.mon->TileCineRunning());
    QTest::keyClick(v.mon, Qt::Key_Home);
    TViewer::Pump();
    EXPECT_FALSE(v.mon->TileCineRunning());
    EXPECT_EQ(v.Shown(), std::vector<int32_t>{0});
}

// The first viewer window is the main window: closing it ends the message
// loop with the study list shown, and after a study was picked from it (the
// list hides). The windows of the start-up are all made.
TEST(ViewerWindows, ClosingTheMainWindowEndsTheProgram) {
    struct Case {
        bool pick, missing;
        const char* what;
    };
    for (const Case& c : {Case{false, false, "with the list shown"}, Case{true, false, "after picking a study"},
                          Case{false, true, "with the missing-file notice shown"}}) {
        SCOPED_TRACE(c.what);
        const bool pick = c.pick;
        test::ScopedTempDir tmp("korva_windows_close");
        const fs::path m = tmp.path() / "medium";
        fs::copy(Sample(), m, fs::copy_options::recursive);
        if (c.missing) fs::remove(m / "DICOM" / "ST1" / "SE1" / "I0003");
        test::TViewerWindows kernel(m);
        auto find = [](const char* name) -> QWidget* {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String(name)) return w;
            return nullptr;
        };
        bool hung = false;
        QTimer::singleShot(0, [&] {
            PostMessage(TMessageTarget::Browser, MsgToggleVisible, 0, 0);
            if (pick) PostMessage(TMessageTarget::Browser, MsgLoadCurrentStudy, 0, 0);
            QTimer::singleShot(200, [&] {
                QWidget* browser = find("frmBrowser");
                ASSERT_NE(browser, nullptr);
                // The MPR window is made at start-up with the others, hidden.
                ASSERT_NE(find("frmOpenMPR"), nullptr);
                EXPECT_FALSE(find("frmOpenMPR")->isVisible());
                EXPECT_EQ(browser->isVisible(), !pick);
                // A notice leaves the main window free: a modal box would
                // block the window manager's close until it was answered.
                QWidget* notice = find("msgFileMancanti");
                EXPECT_EQ(notice != nullptr && notice->isVisible(), c.missing);
                EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
                find("korMonitor")->close();
            });
        });
        // A loop still running long after the close has hung.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            hung = true;
            QCoreApplication::exit(9);
        });
        guard.start(60000);
        char name[] = "korvaViewer";
        char* argv[] = {name, nullptr};
        const int rc = ViewerMain(*qApp, kernel.host, 1, argv);
        EXPECT_FALSE(hung);
        EXPECT_EQ(rc, 0);
    }
}

// The study list: the image count in its "Immagini" column; a click in a
// right-hand column of another study scrolls back to the patient's name;
// paging keys pressed in the list page the images and still move in the list.
TEST(ViewerWindows, StudyListCountsScrollsBackAndForwardsPagingKeys) {
    TViewer v(Sample());
    QTableWidget& grid = *v.browser->grdStudi;
    int images = -1;
    for (int c = 0; c < grid.columnCount(); ++c)
        if (grid.horizontalHeaderItem(c)->data(LangFieldRole).toString() == QLatin1String("nInstance")) images = c;
    ASSERT_GE(images, 0);
    // The first study's records, as loaded: its images and its report.
    ASSERT_NE(grid.item(0, images), nullptr);
    EXPECT_EQ(grid.item(0, images)->text().toInt(), GlobalListImage->CountImage() + GlobalListImage->CountObject());

    v.browser->resize(320, 400);
    v.browser->show();
    TViewer::Pump();
    QScrollBar& across = *grid.horizontalScrollBar();
    ASSERT_GT(across.maximum(), 0);
    grid.scrollToItem(grid.item(0, images));
    TViewer::Pump();
    ASSERT_GT(across.value(), 0);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualItemRect(grid.item(1, images)).center());
    TViewer::Pump();
    EXPECT_EQ(grid.currentRow(), 1);
    EXPECT_EQ(across.value(), 0);
    // Still there once the view's delayed scroll to the clicked cell is due.
    QTest::qWait(QApplication::doubleClickInterval() + 300);
    EXPECT_EQ(across.value(), 0);
    // A click in the note cell of another study opens the study's note.
    int note = -1;
    for (int c = 0; c < grid.columnCount(); ++c)
        if (grid.horizontalHeaderItem(c)->data(LangFieldRole).toString() == QLatin1String("IsNote")) note = c;
    ASSERT_GE(note, 0);
    ASSERT_NE(grid.item(0, note), nullptr);
    grid.scrollToItem(grid.item(0, note));
    across.setValue(across.maximum());
    TViewer::Pump();
    ASSERT_GT(across.value(), 0);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualItemRect(grid.item(0, note)).center());
    TViewer::Pump();
    EXPECT_EQ(grid.currentRow(), 0);
    EXPECT_TRUE(v.browser->frmNota->isVisible());
    EXPECT_EQ(across.value(), 0);
    v.browser->frmNota->hide();

    // Down: the next image, and the next study in the list; End: the last image.
    grid.setCurrentCell(0, 0);
    ASSERT_EQ(v.Shown().front(), 0);
    QTest::keyClick(&grid, Qt::Key_Down);
    TViewer::Pump();
    EXPECT_EQ(grid.currentRow(), 1);
    EXPECT_EQ(v.Shown().front(), 1);
    QTest::keyClick(&grid, Qt::Key_End);
    TViewer::Pump();
    EXPECT_EQ(v.Shown().front(), GlobalListImage->CountImage() - 1);
    EXPECT_EQ(across.value(), 0);  // the names stay in view
    v.browser->hide();
}

// The search panel's fields page the images as the study list does, and keep
// moving their own cursor.
TEST(ViewerWindows, SearchFieldsForwardPagingKeys) {
    TViewer v(Sample());
    v.browser->pnlRicerca->show();
    v.browser->show();
    QLineEdit& field = *v.browser->edtDescrizione;
    field.setText(QStringLiteral("head"));
    field.setFocus();
    TViewer::Pump();
    ASSERT_EQ(v.Shown().front(), 0);
    const int last = GlobalListImage->CountImage() - 1;
    struct Case {
        Qt::Key key;
        int shown, cursor;
    };
    const int page = v.mon->GetCountPanels();
    for (const Case& c : {Case{Qt::Key_End, last, 4}, Case{Qt::Key_Home, 0, 0}, Case{Qt::Key_Down, 1, 0},
                          Case{Qt::Key_PageDown, 1 + page, 0}, Case{Qt::Key_PageUp, 1, 0}, Case{Qt::Key_Up, 0, 0}}) {
        SCOPED_TRACE(c.key);
        QTest::keyClick(&field, c.key);
        TViewer::Pump();
        EXPECT_EQ(v.Shown().front(), c.shown);
        EXPECT_EQ(field.cursorPosition(), c.cursor);
    }
    v.browser->hide();
}

// A damaged directory whose series share one list of images: the study loads
// each image once, quickly, however many series point at the list.
TEST(ViewerWindows, SharedImageListLoadsOnce) {
    test::ScopedTempDir tmp("korva_windows_shared");
    std::ofstream(tmp.path() / "DICOMDIR", std::ios::binary) << test::SharedListsDicomDir(40, 3);
    TViewer v(tmp.path());
    EXPECT_EQ(v.browser->StudyCount(), 40);
    EXPECT_EQ(GlobalListImage->CountImage(), 3);
}

// A DICOMDIR that cannot be read: the message names the file, then the reason.
TEST(ViewerWindows, UnreadableDicomDirNamesTheFile) {
    test::ScopedTempDir tmp("korva_windows_empty");
    std::ofstream(tmp.path() / "DICOMDIR").close();
    test::TViewerWindows w(tmp.path());
    const std::string message = w.MakeWindows().InitDicomDir();
    const std::string head = std::string(MsgDicomDirUnreadable) + ": " + (fs::current_path() / "DICOMDIR").string() + ": ";
    EXPECT_EQ(message.rfind(head, 0), 0u) << message;
    EXPECT_GT(message.size(), head.size()) << message;  // the reason
    EXPECT_EQ(w.browser->StudyCount(), 0);
}

// A DICOMDIR cut in its middle: the studies before the cut are listed, and
// the message says that the file was read up to its end and the list may
// be incomplete.
TEST(ViewerWindows, CutDicomDirSaysTheListMayBeIncomplete) {
    const fs::path corpus = test::SharedDataDir();
    if (corpus.empty() || !fs::is_regular_file(corpus / "dicomdirtests" / "DICOMDIR")) GTEST_SKIP() << "no DICOM corpus";
    std::string bytes;
    {
        std::ifstream in(corpus / "dicomdirtests" / "DICOMDIR", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    test::ScopedTempDir tmp("korva_windows_cut");
    std::ofstream(tmp.path() / "DICOMDIR", std::ios::binary) << bytes.substr(0, 5000);
    test::TViewerWindows w(tmp.path());
    const std::string message = w.MakeWindows().InitDicomDir();
    const std::string head = "DICOMDIR tronco: " + (fs::current_path() / "DICOMDIR").string() +
                             " letto fino alla sua fine (5000 byte), ma un record all'offset ";
    EXPECT_EQ(message.rfind(head, 0), 0u) << message;
    const std::string tail = " sta oltre: l'elenco degli studi può essere incompleto";
    ASSERT_GT(message.size(), head.size() + tail.size()) << message;
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    EXPECT_GT(w.browser->StudyCount(), 0);
}

// Cut inside the last root record, before its offsets: no offset leads past
// the end, yet that record's studies are missing, which the browser says.
TEST(ViewerWindows, DicomDirCutInsideARecordSaysTheListMayBeIncomplete) {
    const fs::path corpus = test::SharedDataDir();
    if (corpus.empty() || !fs::is_regular_file(corpus / "dicomdirtests" / "DICOMDIR")) GTEST_SKIP() << "no DICOM corpus";
    std::string bytes;
    {
        std::ifstream in(corpus / "dicomdirtests" / "DICOMDIR", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    test::ScopedTempDir tmp("korva_windows_cut_record");
    // The second PATIENT record stands at 3126: its first element whole, its second cut.
    std::ofstream(tmp.path() / "DICOMDIR", std::ios::binary) << bytes.substr(0, 3149);
    test::TViewerWindows w(tmp.path());
    EXPECT_EQ(w.MakeWindows().InitDicomDir(),
              "DICOMDIR tronco: " + (fs::current_path() / "DICOMDIR").string() +
                  " letto fino alla sua fine (3149 byte), ma il record all'offset 3126 vi è tagliato: l'elenco degli "
                  "studi può essere incompleto");
    EXPECT_GT(w.browser->StudyCount(), 0);
}

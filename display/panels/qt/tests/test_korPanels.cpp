// The panel widget on the offscreen platform: border, click routing, window
// and level by dragging, the popup against the drag threshold, the middle
// button's swap of zoom and pan, the scroll tool and the wheel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include "display/panels/ObjGrafs.h"
#include "display/panels/PanelImage.h"
#include "display/panels/qt/korPanels.h"
#include "testsupport/panel_fixture.h"

using namespace korva;
using namespace korva::test;

namespace {

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QApplication>);

void Send(QWidget& w, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(p), w.mapToGlobal(QPointF(p)), b, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// Presses b at from, moves through the points, releases at the last one.
void Drag(QWidget& w, Qt::MouseButton b, QPoint from, std::initializer_list<QPoint> path) {
    Send(w, QEvent::MouseButtonPress, from, b, b);
    QPoint last = from;
    for (QPoint p : path) {
        Send(w, QEvent::MouseMove, p, Qt::NoButton, b);
        last = p;
    }
    Send(w, QEvent::MouseButtonRelease, last, b, Qt::NoButton);
}

TEST(korPanel, BorderClickResizeAndWheel) {
    TFakePanelHost window;
    TkorPanel w;
    w.SetHost(&window);
    w.resize(100, 100);
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(2, 50));
    EXPECT_TRUE(w.Selected());
    EXPECT_EQ(window.borderClicked, (std::vector<TPanelFrame*>{&w}));
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(window.borderClicked.size(), 1u);
    EXPECT_EQ(w.Display().Width(), 92);
    w.resize(20, 200);
    EXPECT_EQ(w.Width(), 100);

    // The image renderer leaves the wheel to the viewer; steps below a notch add up.
    w.setCorePanel(CorePanelClass<TPanelImage>());
    QWheelEvent e(QPointF(50, 50), QPointF(50, 50), {}, QPoint(0, 60), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
    EXPECT_TRUE(e.isAccepted());  // half a notch: kept
    QApplication::sendEvent(&w, &e);
    EXPECT_FALSE(e.isAccepted());  // a whole notch reaches the renderer, which does not take it
}

// Makes the real measurements.
class TShapeHost : public TFakeHost {
public:
    std::unique_ptr<TObjGraf> NewObjGraf(int32_t kind) override { return korva::NewObjGraf(kind); }
};

struct TWidgetShown : TPanelStudy<TShapeHost> {
    TWidgetShown() : TPanelStudy("korva_panels_qt") {}
    TFakePanelHost window;
    TkorPanel w;
    int32_t& tool = window.tool;
    std::vector<std::pair<int32_t, std::vector<uint32_t>>>& windowCommands = window.windowCommands;

    bool Show(int images, int bits) {
        for (int i = 0; i < images; ++i) {
            TImageSpec sp;
            sp.instance = i + 1;
            sp.more = "(0028,1050) DS 100\n(0028,1051) DS 200\n";
            if (!Add("im" + std::to_string(i), sp, "1.2.3.9." + std::to_string(i))) return false;
        }
        w.resize(108, 108);
        w.SetHost(&window);
        w.setCorePanel(CorePanelClass<TPanelImage>());
        Panel().SetDati(list.GetDatiImage(0));
        Dati().ImagePixel.bitsStored = static_cast<uint16_t>(bits);  // the step follows the bits stored
        return true;
    }
    TPanelImage& Panel() { return static_cast<TPanelImage&>(w.CorePanel()); }
    TDatiImage& Dati() { return *Panel().Dati(); }
};

TEST(korPanel, WindowLevelDragAndPopup) {
    for (int bits : {16, 8}) {
        SCOPED_TRACE(bits);
        TWidgetShown s;
        if (!s.Show(1, bits)) GTEST_SKIP() << "dump2dcm not available";
        s.w.SeriesMode = true;
        const float ww = s.Dati().View.WW, wl = s.Dati().View.WL;
        // Right drag of 10 to the right, 4 up.
        Drag(s.w, Qt::RightButton, {50, 50}, {{52, 49}, {55, 48}, {60, 46}});
        const float k = bits == 16 ? 8 : 1;
        EXPECT_EQ(s.Dati().View.WW, ww + 10 * k);
        EXPECT_EQ(s.Dati().View.WL, wl + 4 * k);
        EXPECT_EQ(s.w.PopupMenu(), nullptr);
        ASSERT_EQ(s.windowCommands.size(), 1u);
        EXPECT_EQ(s.windowCommands[0].first, 51);
        EXPECT_EQ(WordToSingle(s.windowCommands[0].second[0]), s.Dati().View.WW);
    }
    // A right click opens the popup, items named as the renderer names them.
    TWidgetShown s;
    if (!s.Show(1, 16)) GTEST_SKIP();
    s.window.presets = {{"Bone", 2000, 500}};
    QTest::mouseClick(&s.w, Qt::RightButton, {}, QPoint(50, 50));
    ASSERT_NE(s.w.PopupMenu(), nullptr);
    QAction* preset = s.w.PopupMenu()->findChild<QAction*>("WL_0");
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->text().toStdString(), "Bone (2000/500)");
    for (const char* name : {"tags", "sheetwork", "print_one", "print_all", "cine_start_12", "linkmove", "mpr"})
        EXPECT_NE(s.w.PopupMenu()->findChild<QAction*>(name), nullptr) << name;
    EXPECT_FALSE(s.w.PopupMenu()->findChild<QAction*>("mpr")->isVisible());
    preset->trigger();
    EXPECT_EQ(s.Dati().View.WW, 2000);
    EXPECT_EQ(s.Dati().View.WL, 500);
    s.w.PopupMenu()->findChild<QAction*>("print_one")->trigger();
    EXPECT_EQ(s.host.Posted().back(), (TPosted{TMessageTarget::Browser, MsgBrowserCommand, 60, 1}));
}

TEST(korPanel, MiddleButtonSwapsZoomAndPan) {
    TWidgetShown s;
    if (!s.Show(1, 16)) GTEST_SKIP() << "dump2dcm not available";
    s.tool = TPanelImage::ToolZoom;
    Drag(s.w, Qt::MiddleButton, {50, 50}, {{55, 53}});
    EXPECT_EQ(s.Dati().View.Zoom, 1);
    EXPECT_EQ(s.Dati().View.Pan.x, 5);
    EXPECT_EQ(s.Dati().View.Pan.y, 3);
    s.tool = TPanelImage::ToolPan;
    Drag(s.w, Qt::MiddleButton, {50, 50}, {{60, 50}});
    EXPECT_FLOAT_EQ(s.Dati().View.Zoom, 1.1f);
    EXPECT_EQ(s.Dati().View.Pan.x, 5);
}

TEST(korPanel, ScrollToolAndPosition) {
    TWidgetShown s;
    if (!s.Show(4, 16)) GTEST_SKIP() << "dump2dcm not available";
    s.tool = TPanelImage::ToolScroll;
    auto index = [&] { return s.list.GetIndexDatiImage(s.Panel().Dati()); };
    Send(s.w, QEvent::MouseButtonPress, {50, 20}, Qt::LeftButton, Qt::LeftButton);
    Send(s.w, QEvent::MouseMove, {50, 22}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(index(), 1);  // lower: the next image
    Send(s.w, QEvent::MouseMove, {50, 21}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(index(), 0);
    // The right button jumps to the image at the pointer's height; the same
    // index on press, move and release.
    Send(s.w, QEvent::MouseButtonPress, {50, 79}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(index(), 3);
    Send(s.w, QEvent::MouseMove, {50, 58}, Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(index(), 2);
    Send(s.w, QEvent::MouseButtonRelease, {50, 58}, Qt::RightButton, Qt::LeftButton);
    EXPECT_EQ(index(), 2);
    EXPECT_EQ(s.Panel().Operazione(), TPanelImage::OpScroll);  // back to scrolling
    Send(s.w, QEvent::MouseButtonRelease, {50, 58}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(s.Panel().Operazione(), TPanelImage::OpNone);
    EXPECT_EQ(s.host.Posted().back(), (TPosted{TMessageTarget::Browser, MsgBrowserCommand, 16, 2 - s.w.IdxPanel}));
}

TEST(korPanel, LineToolDrawsAndClickSelects) {
    TWidgetShown s;
    if (!s.Show(1, 16)) GTEST_SKIP() << "dump2dcm not available";
    s.tool = TPanelImage::ToolLine;
    Drag(s.w, Qt::LeftButton, {30, 54}, {{50, 54}, {70, 54}});
    ASSERT_EQ(s.Dati().GetCountObjGraf(), 1);
    TObjGraf& g = *s.Dati().GetObjGraf(0);
    EXPECT_FALSE(g.Linee.empty());
    EXPECT_FALSE(g.IsSelect);
    // A click on it without moving: no new line, the line toggles its selection.
    QTest::mouseClick(&s.w, Qt::LeftButton, {}, QPoint(50, 54));
    EXPECT_EQ(s.Dati().GetCountObjGraf(), 1);
    EXPECT_TRUE(g.IsSelect);
    // Its end dragged by the handle.
    const float before = static_cast<TLineGraf&>(g).P.x;
    Drag(s.w, Qt::LeftButton, {70, 54}, {{80, 54}});
    EXPECT_GT(static_cast<TLineGraf&>(g).P.x, before);
    EXPECT_EQ(s.Dati().GetCountObjGraf(), 1);
}

} // namespace

namespace {

Qt::CursorShape Shape(const QWidget& w) { return w.testAttribute(Qt::WA_SetCursor) ? w.cursor().shape() : Qt::ArrowCursor; }

TEST(korPanel, CursorFollowsTheToolAndPressRule) {
    TWidgetShown s;
    if (!s.Show(1, 16)) GTEST_SKIP() << "dump2dcm not available";
    const std::pair<int32_t, Qt::CursorShape> tools[] = {{TPanelImage::ToolZoom, Qt::SizeVerCursor},
                                                         {TPanelImage::ToolPan, Qt::SizeAllCursor},
                                                         {TPanelImage::ToolScroll, Qt::DragCopyCursor},
                                                         {TPanelImage::ToolNone, Qt::ArrowCursor},
                                                         {TPanelImage::ToolLine, Qt::ArrowCursor}};
    for (const auto& [tool, shape] : tools) {
        s.tool = tool;
        Send(s.w, QEvent::MouseMove, {40, 40}, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(Shape(s.w), shape) << tool;
    }
    // Drawing tools: all directions over a measurement, a cross over a handle
    // of a selected one, the arrow elsewhere and outside the drawing area.
    s.tool = TPanelImage::ToolLine;
    Drag(s.w, Qt::LeftButton, {30, 54}, {{50, 54}, {70, 54}});
    ASSERT_EQ(s.Dati().GetCountObjGraf(), 1);
    Send(s.w, QEvent::MouseMove, {50, 54}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Shape(s.w), Qt::SizeAllCursor);
    s.Dati().GetObjGraf(0)->IsSelect = true;
    Send(s.w, QEvent::MouseMove, {70, 54}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Shape(s.w), Qt::CrossCursor);
    Send(s.w, QEvent::MouseMove, {2, 54}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Shape(s.w), Qt::ArrowCursor);

    // The measurement under the cursor went away: a press there starts no new
    // one but offers the panel for dragging.
    s.Dati().GetObjGraf(0)->IsSelect = false;
    Send(s.w, QEvent::MouseMove, {50, 54}, Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(s.w.Cursor(), TCursor::SizeAll);
    s.Dati().ClearObjGrafs();
    auto drags = [&] { return s.window.dragged.size(); };
    Drag(s.w, Qt::LeftButton, {50, 54}, {{60, 60}});
    EXPECT_EQ(s.Dati().GetCountObjGraf(), 0);
    EXPECT_EQ(drags(), 1u);
    // Over empty ground the arrow comes back and the tool draws again.
    Send(s.w, QEvent::MouseMove, {30, 30}, Qt::NoButton, Qt::NoButton);
    Drag(s.w, Qt::LeftButton, {30, 30}, {{40, 40}});
    EXPECT_EQ(s.Dati().GetCountObjGraf(), 1);
    EXPECT_EQ(drags(), 1u);
}

// A renderer with two popup items that writes down which was chosen.
class TMenuProbe : public TCorePanel {
public:
    explicit TMenuProbe(TPanelFrame& p) : TCorePanel(p) {
        p.PopMenu.Items = {{"first", "First", true, {}}, {"wl", "W/L", true, {}}};
    }
    void PopupClick(const std::string& name) override { Chosen.push_back(name); }
    std::vector<std::string> Chosen;
};

TEST(korPanel, PopupMenuIsMadeOnceAndFollowsTheRenderer) {
    TkorPanel w;
    w.setCorePanel(CorePanelClass<TMenuProbe>());
    QMenu* menu = w.ShowPopup({10, 10});
    QAction* first = menu->findChild<QAction*>("first");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("First"));

    // Only the window presets change between popups; the rest stays as made.
    w.PopMenu.Find("wl")->Items = {{"WL_0", "Bone (2000/500)", true, {}}};
    w.PopMenu.Find("first")->Visible = false;
    EXPECT_EQ(w.ShowPopup({10, 10}), menu);
    EXPECT_EQ(menu->findChild<QAction*>("first"), first);
    EXPECT_FALSE(first->isVisible());
    ASSERT_NE(menu->findChild<QAction*>("WL_0"), nullptr);
    menu->findChild<QAction*>("WL_0")->trigger();
    EXPECT_EQ(static_cast<TMenuProbe&>(w.CorePanel()).Chosen, std::vector<std::string>{"WL_0"});

    // A new renderer with the same items: the entries stay and reach the new one.
    w.setCorePanel(CorePanelClass<TMenuProbe>());
    EXPECT_EQ(w.ShowPopup({10, 10}), menu);
    EXPECT_EQ(menu->findChild<QAction*>("first"), first);
    EXPECT_TRUE(first->isVisible());
    first->trigger();
    EXPECT_EQ(static_cast<TMenuProbe&>(w.CorePanel()).Chosen, std::vector<std::string>{"first"});

    // The base renderer has no items.
    w.setCorePanel(nullptr);
    EXPECT_TRUE(w.ShowPopup({10, 10})->actions().isEmpty());
    EXPECT_EQ(w.PopupMenu(), menu);
}

} // namespace

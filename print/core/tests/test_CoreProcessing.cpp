// The panel grid cell without its widget (border, state, mouse routing) and
// the processing core's mouse operations on a channel.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cmath>

#include "print/core/CoreProcessing.h"
#include "print/core/GraphicObjs.h"
#include "print_fixture.h"

using namespace korva;
using korva::test::TRecordingCore;

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

namespace {

constexpr auto L = TMonitorButton::Left;
constexpr auto R = TMonitorButton::Right;

struct Panel {
    TMonitorFrame monitor;
    TChannelTrasform ch;
    TCoreProcessing* core = nullptr;
    int popups = 0;
    explicit Panel(uint16_t bitsStored = 8) {
        monitor.SetCoreMonitor([](TMonitorFrame& m) { return std::make_unique<TCoreProcessing>(m); });
        core = static_cast<TCoreProcessing*>(&monitor.Core());
        ch.ImageInfo.cols = ch.ImageInfo.rows = 97;
        ch.ImageInfo.photometricInterpretation = "MONOCHROME2";
        ch.ImageInfo.bitsStored = bitsStored;
        ch.SetWW(100);
        ch.SetWL(50);
        core->SetChTrasf(&ch);
        core->UpdateDisplay();
        monitor.OnPopup = [this] { ++popups; };
    }
    // A press, moves and a release through the frame (control coordinates).
    void Drag(TMonitorButton b, std::vector<TPoint> path, TMonitorShift held = msLeft) {
        monitor.MouseDown(b, held, path[0].X, path[0].Y);
        for (size_t i = 1; i < path.size(); ++i) monitor.MouseMove(held, path[i].X, path[i].Y);
        monitor.MouseUp(b, 0, path.back().X, path.back().Y);
    }
};

} // namespace

TEST(MonitorFrame, BorderSizesAndState) {
    TMonitorFrame m;
    EXPECT_EQ(m.InnerSize(), (TPoint{97, 97}));
    EXPECT_FALSE(m.SetBorder(51));
    EXPECT_FALSE(m.SetBorder(2));  // unchanged
    EXPECT_TRUE(m.SetBorder(5));
    EXPECT_EQ(m.Surface().Width(), 91);
    EXPECT_FALSE(m.SetBounds(10, 10));
    int changes = 0;
    m.OnChangeState = [&](TMonitorFrame&, int32_t, int32_t) { ++changes; };
    m.SetState(0);
    EXPECT_EQ(changes, 0);
    m.SetState(1);
    EXPECT_EQ(changes, 1);
    // A plain core paints black inside a red frame while the state is not 0.
    TQtCanvas c;
    c.Resize(101, 101);
    m.Core().UpdateDisplay();
    m.Paint(c);
    EXPECT_EQ(c.Image().pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(c.Image().pixel(50, 50) & 0xFFFFFF, 0u);
}

TEST(MonitorFrame, MouseRouting) {
    TMonitorFrame m;
    m.SetCoreMonitor([](TMonitorFrame& f) { return std::make_unique<TRecordingCore>(f); });
    auto& core = static_cast<TRecordingCore&>(m.Core());
    int borderClicks = 0;
    m.OnClickBorder = [&](TMonitorFrame&) { ++borderClicks; };
    // Press and release on the frame.
    m.MouseDown(L, msLeft, 0, 50);
    m.MouseUp(L, 0, 1, 50);
    EXPECT_EQ(borderClicks, 1);
    m.DblClick();  // the release before it was on the frame
    EXPECT_TRUE(core.calls.empty());
    // Inside: the core gets inner coordinates, no border click.
    m.MouseDown(L, msLeft, 10, 20);
    m.MouseUp(L, 0, 12, 22);
    m.DblClick();
    EXPECT_EQ(core.calls, (std::vector<std::string>{"down 8,18", "up 10,20", "dbl"}));
    EXPECT_EQ(borderClicks, 1);
    // A vetoed press: its right-button release inside is a border click.
    m.OnMouseInternal = [](TMonitorFrame&, TMonitorButton, TMonitorShift, int32_t, int32_t, bool& accept) {
        accept = false;
    };
    m.MouseDown(R, msRight, 30, 30);
    m.MouseUp(R, 0, 30, 30);
    EXPECT_EQ(borderClicks, 2);
    EXPECT_EQ(core.calls.size(), 3u);
    // A factory that raises refuses the change: the cell keeps its core and works.
    EXPECT_EQ(test::ErrorMessage([&] {
                  m.SetCoreMonitor([](TMonitorFrame&) -> std::unique_ptr<TCoreMonitor> { throw EKorva("no core"); });
              }),
              "no core");
    EXPECT_EQ(&m.Core(), &core);
    m.OnMouseInternal = nullptr;
    m.MouseDown(L, msLeft, 10, 20);
    EXPECT_EQ(core.calls.size(), 4u);
    // A null factory installs the plain core.
    m.SetCoreMonitor(nullptr);
    EXPECT_EQ(dynamic_cast<TRecordingCore*>(&m.Core()), nullptr);
}

TEST(CoreProcessing, WindowDragScalesWithBitsStored) {
    for (auto [bits, widened] : {std::pair{8, 10}, {12, 40}, {16, 80}}) {
        Panel p(static_cast<uint16_t>(bits));
        std::optional<double> reportedWW;
        int cmd = -1;
        p.core->OnAfterOpEvent = [&](TChannelTrasform&, int32_t, TPoint, TPoint, int32_t c, std::optional<double> a,
                                     std::optional<double>) {
            cmd = c;
            reportedWW = a;
        };
        p.Drag(L, {{20, 20}, {30, 20}});
        EXPECT_FLOAT_EQ(p.ch.WW(), 100.0f + widened) << bits;
        EXPECT_EQ(cmd, CMD_WINDOW);
        EXPECT_EQ(reportedWW, 100.0 + widened);
        EXPECT_EQ(p.core->Operazione(), OP_NONE);
    }
}

TEST(CoreProcessing, ZoomDragUsesTheDifferenceSinceTheLastMove) {
    Panel p;
    p.core->OpLeft = OP_ZOOM;
    p.monitor.MouseDown(L, msLeft, 20, 20);
    p.monitor.MouseMove(msLeft, 30, 10);
    EXPECT_NEAR(p.ch.Zoom(), 1.2f, 1e-5);
    p.monitor.MouseMove(msLeft, 40, 10);
    EXPECT_NEAR(p.ch.Zoom(), 1.32f, 1e-5);
    // A second button during the drag starts nothing.
    p.monitor.MouseDown(R, msLeft | msRight, 40, 10);
    EXPECT_EQ(p.core->Operazione(), OP_ZOOM);
    // The release happened outside: the next move without buttons ends it.
    p.monitor.MouseMove(0, 40, 10);
    EXPECT_EQ(p.core->Operazione(), OP_NONE);
}

TEST(CoreProcessing, RightClickOpensThePopupUnlessAKeyIsHeld) {
    Panel p;
    p.Drag(R, {{20, 20}}, msRight);
    EXPECT_EQ(p.popups, 1);
    p.monitor.MouseDown(R, msRight | msCtrl, 20, 20);
    p.monitor.MouseUp(R, msCtrl, 20, 20);
    EXPECT_EQ(p.popups, 1);
}

TEST(CoreProcessing, AnnotationsAreHeldByIdAcrossDeletion) {
    Panel p;
    p.core->OpLeft = OP_CREATE;
    p.core->OnCreateGrObj = [] { return std::make_unique<TGOLine>(); };
    p.monitor.MouseDown(L, msLeft, 20, 20);
    EXPECT_EQ(p.core->Operazione(), OP_MOVE_HANDLE);
    ASSERT_NE(p.core->GObj(), nullptr);
    p.monitor.MouseMove(msLeft, 40, 20);
    auto* line = dynamic_cast<TGOLine*>(p.ch.GrafObj(0));
    ASSERT_NE(line, nullptr);
    EXPECT_NEAR(line->P().x, 20, 1.01);
    // Deleting the annotation mid-drag leaves nothing dangling.
    p.ch.DeleteObjectsSelected();
    EXPECT_EQ(p.core->GObj(), nullptr);
    p.monitor.MouseMove(msLeft, 50, 30);
    p.monitor.MouseUp(L, 0, 50, 30);
    EXPECT_EQ(p.ch.CountGrafObjs(), 0);
    // A new annotation never takes the id of the deleted one.
    p.monitor.MouseDown(L, msLeft, 20, 20);
    p.monitor.MouseUp(L, 0, 30, 30);
    ASSERT_EQ(p.ch.CountGrafObjs(), 1);
    EXPECT_EQ(p.ch.GrafObj(0)->Id(), 2u);
    // The automatic operation finds the line's handle, then moves the line.
    p.core->OpLeft = OP_AUTO;
    const TPoint end = p.ch.Coord_MD_to_DC(p.ch.GrafObj(0)->Pos(), p.core->Trasf());
    p.monitor.MouseDown(L, msLeft, end.X + 2, end.Y + 2);
    EXPECT_EQ(p.core->Operazione(), OP_MOVE_HANDLE);
    p.monitor.MouseUp(L, 0, end.X + 2, end.Y + 2);
}

TEST(CoreProcessing, SwapRepointsChannelsAndPanelsWithoutChannelDoNothing) {
    Panel a, b;
    a.core->Swap(*b.core);
    EXPECT_EQ(a.ch.Core(), b.core);
    EXPECT_EQ(b.ch.Core(), a.core);
    EXPECT_EQ(a.core->ChTrasf(), &b.ch);
    TMonitorFrame empty;
    empty.SetCoreMonitor([](TMonitorFrame& m) { return std::make_unique<TCoreProcessing>(m); });
    empty.MouseDown(L, msLeft, 20, 20);
    empty.MouseMove(msLeft, 30, 30);
    empty.MouseUp(L, 0, 30, 30);
    EXPECT_EQ(static_cast<TCoreProcessing&>(empty.Core()).Operazione(), OP_NONE);
    // A channel destroyed while shown leaves the core empty.
    {
        TChannelTrasform gone;
        static_cast<TCoreProcessing&>(empty.Core()).SetChTrasf(&gone);
    }
    EXPECT_EQ(static_cast<TCoreProcessing&>(empty.Core()).ChTrasf(), nullptr);
}

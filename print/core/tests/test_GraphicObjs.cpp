#include <gtest/gtest.h>

#include <QGuiApplication>

#include <memory>
#include <string>
#include <vector>

#include "print/core/ChannelTrasform.h"
#include "print/core/GraphicObjs.h"
#include "print/core/tests/fake_core.h"
#include "testsupport/korva_test.h"

using namespace korva;

namespace {

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

using test::FakeCore;

// A 200 x 200 image shown 1:1 in a 200 x 200 panel: device pixels are image pixels.
struct Panel {
    TChannelTrasform ch;
    TRecDatiTrasf t;
    explicit Panel(float spacing = 0, const char* photometric = "MONOCHROME2") {
        ch.ImageInfo.cols = ch.ImageInfo.rows = 200;
        ch.ImageInfo.bitsAllocated = ch.ImageInfo.bitsStored = 16;
        ch.ImageInfo.highBit = 15;
        ch.ImageInfo.photometricInterpretation = photometric;
        if (spacing > 0) {
            ch.ImageInfo.PixelSize = {spacing, spacing};
            ch.ImageInfo.IsPixelSize = true;
        }
        ch.SetSystemCoord(1);
        ch.CalcTrasform({200, 200}, 0, t);
    }
    template <class T>
    T* Add(TVector2f pos) {
        auto o = std::make_unique<T>();
        T* p = o.get();
        ch.AddGrafObj(std::move(o));
        p->SetPos(pos);
        return p;
    }
};

std::vector<std::string> Shape(TGOShape* s, TVector2f p) {
    s->SetP(p);
    return s->Linee();
}

} // namespace

TEST(GraphicObjs, MeasurementTexts) {
    const struct {
        const char* name;
        float spacing;
        int kind;  // 0 line, 1 rectangle, 2 ellipse
        TVector2f p;
        std::vector<std::string> linee;
    } cases[] = {
        {"line in pixels", 0, 0, {30, 40}, {"50,0px"}},
        {"line in mm", 0.5f, 0, {50, 0}, {"25,0mm"}},
        {"rectangle in pixels", 0, 1, {100, 100}, {"A=10,0Kpxq"}},
        {"ellipse in pixels", 0, 2, {100, 100}, {"A=7,9Kpxq"}},
        {"rectangle in cm", 0.5f, 1, {-100, 100}, {"A=25,0cmq"}},
    };
    for (const auto& c : cases) {
        Panel panel(c.spacing);
        TGOShape* s = c.kind == 0 ? static_cast<TGOShape*>(panel.Add<TGOLine>({10, 10}))
                                  : c.kind == 1 ? static_cast<TGOShape*>(panel.Add<TGORectangle>({10, 10}))
                                                : static_cast<TGOShape*>(panel.Add<TGOEllisse>({10, 10}));
        s->SetFastCalcola(true);  // no statistics: only the geometry
        EXPECT_EQ(Shape(s, c.p), c.linee) << c.name;
    }
    const struct {
        TVector2f a, b;
        const char* text;
    } angles[] = {
        {{10, 0}, {0, 10}, "90°/270°"},
        {{10, 0}, {20, 0}, "0°/360°"},
        {{10, 0}, {10, 10}, "45°/315°"},
        {{-10, 0}, {10, 0}, "180°/180°"},
    };
    for (const auto& a : angles) {
        Panel panel;
        auto* ang = panel.Add<TGOAngolo>({100, 100});
        ang->SetA(a.a);
        ang->SetB(a.b);
        EXPECT_EQ(ang->Linee(), (std::vector<std::string>{a.text}));
    }
    TGOLine orphan;
    orphan.SetP({3, 4});
    EXPECT_TRUE(orphan.Linee().empty());
}

TEST(GraphicObjs, RegionStatistics) {
    Panel panel;
    FakeCore core;
    core.md.SetDims(ct::UINT16, 200, 200);
    core.md.Fill(int64_t{100});
    panel.ch.ImageInfo.RescaleSlope = 2;
    panel.ch.ImageInfo.RescaleIntercept = -50;
    panel.ch.SetCoreLink(&core);
    auto* r = panel.Add<TGORectangle>({10.5f, 10.5f});
    r->SetP({10, 10});
    EXPECT_EQ(r->Linee(), (std::vector<std::string>{"M=150", "min=150 max=150", "SD=0", "A=0,1Kpxq"}));
    EXPECT_GT(core.refreshes, 0);
    r->SetFastCalcola(true);  // while dragging: the area only
    EXPECT_EQ(r->Linee(), (std::vector<std::string>{"A=0,1Kpxq"}));

    // An ellipse whose box is far larger than the image counts the image's
    // pixels inside it (visiting only those); a box that is not a number counts none.
    auto* big = panel.Add<TGOEllisse>({-9900, -9900});
    big->SetP({20000, 20000});
    ASSERT_EQ(big->Linee().size(), 4u);
    EXPECT_EQ(big->Linee()[0], "M=150");
    auto* nan = panel.Add<TGOEllisse>({10, 10});
    nan->SetP({NAN, 5});
    for (const std::string& line : nan->Linee()) EXPECT_EQ(line.rfind("M=", 0), std::string::npos) << line;

    // No pixel counted (no image matrix yet): the figures are left out, never "M=NAN".
    FakeCore empty;
    Panel unloaded;
    unloaded.ch.SetCoreLink(&empty);
    auto* e = unloaded.Add<TGOEllisse>({10, 10});
    e->SetP({100, 100});
    EXPECT_EQ(e->Linee(), (std::vector<std::string>{"A=7,9Kpxq"}));
    unloaded.ch.SetCoreLink(nullptr);

    // Colour images show the area only.
    Panel rgb(0, "RGB");
    rgb.ch.SetCoreLink(&core);
    auto* c = rgb.Add<TGORectangle>({0, 0});
    c->SetP({100, 100});
    EXPECT_EQ(c->Linee(), (std::vector<std::string>{"A=10,0Kpxq"}));
    panel.ch.SetCoreLink(nullptr);
    rgb.ch.SetCoreLink(nullptr);
}

TEST(GraphicObjs, HitTestsAndHandles) {
    Panel panel;
    auto* rect = panel.Add<TGORectangle>({50, 50});
    rect->SetP({60, 40});
    EXPECT_TRUE(rect->PointOnObj({80, 51}, panel.t));   // on the top side
    EXPECT_TRUE(rect->PointOnObj({111, 70}, panel.t));  // the right side
    EXPECT_FALSE(rect->PointOnObj({80, 70}, panel.t));  // inside, far from the sides
    EXPECT_FALSE(rect->PointOnObj({80, 54}, panel.t));
    EXPECT_EQ(panel.ch.FindObjOnPoint({80, 51}, panel.t), rect);

    auto* ell = panel.Add<TGOEllisse>({0, 0});
    ell->SetP({100, 50});  // device box (0,0)-(100,50): centre (50,25), semi-axes 50 and 25
    EXPECT_TRUE(ell->PointOnObj({50, 0}, panel.t));
    EXPECT_TRUE(ell->PointOnObj({100, 25}, panel.t));
    EXPECT_FALSE(ell->PointOnObj({50, 25}, panel.t));

    // The last annotation wins where two overlap.
    auto* line = panel.Add<TGOLine>({40, 51});
    line->SetP({80, 0});
    EXPECT_EQ(panel.ch.FindObjOnPoint({80, 51}, panel.t), line);

    int32_t idx = -2;
    EXPECT_EQ(panel.ch.MouseOnPointObj({120, 52}, panel.t, idx), line);
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(panel.ch.MouseOnPointObj({5, 190}, panel.t, idx), nullptr);
    EXPECT_EQ(idx, -1);

    // Moving the start of a line leaves its end and its text where they were.
    const TVector2f end{line->Pos().x + line->P().x, line->Pos().y + line->P().y};
    line->SetTexP({0, -20});
    const TVector2f tex{line->Pos().x + line->TexP().x, line->Pos().y + line->TexP().y};
    line->MovePoint(0, {10, 10});
    EXPECT_EQ(line->Pos(), (TVector2f{10, 10}));
    EXPECT_EQ((TVector2f{line->Pos().x + line->P().x, line->Pos().y + line->P().y}), end);
    EXPECT_EQ((TVector2f{line->Pos().x + line->TexP().x, line->Pos().y + line->TexP().y}), tex);
    line->MovePoint(2, {0, 0});
    EXPECT_FALSE(line->IsAutoCalcText());

    // A label answers anywhere in its last drawn text and has no handles.
    TGOLabel* label = panel.ch.AddObjLabel("NEW LABEL", 6);
    label->SetPos({100, 150});
    TRecordingCanvas canvas;
    label->Draw(canvas, panel.t);
    ASSERT_GT(label->Rt.Width(), 0);
    EXPECT_TRUE(label->PointOnObj({label->Rt.Left + 1, label->Rt.Top + 1}, panel.t));
    EXPECT_FALSE(label->PointOnObj({label->Rt.Right + 3, label->Rt.Top}, panel.t));
    EXPECT_EQ(label->FindIndexPoint({100, 150}, panel.t), -1);
    EXPECT_EQ(label->DeviceHeight(panel.t), 6);  // 6 mm at 1 mm per pixel, 1:1

    // Selection and deletion.
    rect->SetState(TStateObj::soSelected);
    label->SetState(TStateObj::soSelected);
    EXPECT_EQ(panel.ch.CountObjsSelected(), 2);
    panel.ch.DeleteObjectsSelected();
    EXPECT_EQ(panel.ch.CountGrafObjs(), 2);
    EXPECT_TRUE(panel.ch.RemoveGrafObj(line));
    EXPECT_FALSE(panel.ch.RemoveGrafObj(line));
    panel.ch.ClearAllGrafObjs();
    EXPECT_EQ(panel.ch.CountGrafObjs(), 0);
}

TEST(GraphicObjs, LeaderAndTextPlacement) {
    Panel panel;
    auto* line = panel.Add<TGOLine>({20, 20});
    line->SetP({100, 0});
    EXPECT_EQ(line->TexP(), (TVector2f{50, 0}));  // the middle, while it follows the shape
    line->SetTexP({50, -30});
    EXPECT_EQ(line->CalcLinkText(), (TVector2f{70, 20}));

    auto* rect = panel.Add<TGORectangle>({10, 10});
    rect->SetP({40, 20});
    EXPECT_EQ(rect->TexP(), (TVector2f{40, 10}));  // the middle of the right side
    rect->SetTexP({20, -15});
    EXPECT_EQ(rect->CalcLinkText(), (TVector2f{30, 10}));  // nearest side: the top

    auto* ell = panel.Add<TGOEllisse>({0, 0});
    ell->SetP({40, 20});
    ell->SetTexP({60, 10});  // right of the centre (20, 10)
    EXPECT_EQ(ell->CalcLinkText(), (TVector2f{40, 10}));
    ell->SetP({0.5f, 20});   // a semi-axis below 1: the anchor itself
    EXPECT_EQ(ell->CalcLinkText(), (TVector2f{0, 0}));

    auto* ang = panel.Add<TGOAngolo>({100, 100});
    ang->SetA({40, 0});
    ang->SetB({0, 40});
    EXPECT_EQ(ang->TexP(), (TVector2f{20, 0}));

    // The text block: dotted leader, lines beside the anchor.
    TRecordingCanvas canvas;
    line->Draw(canvas, panel.t);
    const auto has = [&](const std::string& op) {
        return std::find(canvas.Ops.begin(), canvas.Ops.end(), op) != canvas.Ops.end();
    };
    EXPECT_TRUE(has("Line(20,20,120,20)"));
    EXPECT_TRUE(has("Line(70,20,70,-10)"));  // leader from the line to the text anchor
    EXPECT_TRUE(has("SelectPen(00FFFF,1,2)"));
}

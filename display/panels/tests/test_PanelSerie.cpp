// The series renderer: paging, cine by a timer fired by hand, linking, the
// wheel and the panel commands of series mode.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <fstream>
#include <numbers>
#include <stop_token>

#include "display/panels/ObjGrafs.h"
#include "display/panels/PanelSerie.h"
#include "testsupport/panel_fixture.h"

using namespace korva;
using namespace korva::test;

namespace {

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

// A study host whose measurements draw themselves, as the viewer's do.
struct TDrawingHost : TFakeHost {
    std::unique_ptr<TObjGraf> NewObjGraf(int32_t kind) override { return korva::NewObjGraf(kind); }
};

// A series of n 4 x 4 images in a study list; image multi (if any) holds 4 frames.
struct TSeries : TPanelStudy<TDrawingHost> {
    TSeries() : TPanelStudy("korva_panels_serie") {}
    bool Make(int n, int multi = -1) {
        for (int i = 0; i < n; ++i) {
            TImageSpec sp;
            sp.instance = i + 1;
            if (i == multi) sp.rows = 16;  // four frames' worth of pixels
            if (!Add("im" + std::to_string(i), sp, "1.2.3.9." + std::to_string(i))) return false;
        }
        list.prepareSerie();
        return true;
    }
};

// A series panel in a window faked by its host.
struct TSeriePanel {
    TFakePanelHost window;
    TPanelFrame frame;
    explicit TSeriePanel(TSeries& s, int multi = -1) {
        window.listHost = &s.host;
        frame.SetHost(&window);
        frame.SetSize(128, 128);
        frame.setCorePanel(CorePanelClass<TPanelSerie>());
        Serie().List().LoadSerieFromList(s.list, 0);
        if (multi >= 0) {
            TDatiImage& d = *Serie().List().GetDatiImage(multi);
            d.Link();
            d.ImagePixel.rows = 4;
            d.ImagePixel.frames = 4;
        }
        Serie().First();
    }
    TPanelSerie& Serie() { return static_cast<TPanelSerie&>(frame.CorePanel()); }
    // (image, frame) shown.
    std::pair<int, int> At() { return {Serie().GetCurIdxImage(), Serie().Dati() ? Serie().Dati()->View.IdxFrame : -1}; }
};

TEST(PanelSerie, CineSequencesAndSpeeds) {
    {
        TSeries s;
        if (!s.Make(3)) GTEST_SKIP() << "dump2dcm not available";
        TSeriePanel p(s);
        p.Serie().StartCine(12);
        ASSERT_NE(p.Serie().Timer(), nullptr);
        EXPECT_EQ(p.Serie().Timer()->Interval, 83);
        std::vector<int> shown;
        for (int i = 0; i < 4; ++i) {
            p.Serie().Timer()->OnTimer();
            shown.push_back(p.At().first);
        }
        EXPECT_EQ(shown, (std::vector<int>{1, 2, 0, 1}));
        p.Serie().StartCine(0);  // the slowest speed, not a division by zero
        EXPECT_EQ(p.Serie().Timer()->Interval, 1000);
        p.Serie().StopCine();
        EXPECT_EQ(p.Serie().Timer(), nullptr);
    }
    {
        TSeries s;
        if (!s.Make(3, 2)) GTEST_SKIP();
        TSeriePanel p(s, 2);
        p.Serie().StartCine(5);
        std::vector<std::pair<int, int>> seq{p.At()};
        for (int i = 0; i < 6; ++i) {
            p.Serie().Timer()->OnTimer();
            seq.push_back(p.At());
        }
        EXPECT_EQ(seq, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {0, 0}}));
    }
    {
        TSeries s;
        if (!s.Make(1)) GTEST_SKIP();
        TSeriePanel p(s);
        p.Serie().StartCine(20);
        p.Serie().Timer()->OnTimer();
        EXPECT_FALSE(p.Serie().Timer()->Enabled);  // nothing to page through
    }
}

TEST(PanelSerie, LinkingWheelAndEmptyList) {
    TSeries s;
    if (!s.Make(10)) GTEST_SKIP() << "dump2dcm not available";
    TSeriePanel a(s), b(s);
    a.window.onSyncronize = [&](TPanelFrame&) { b.Serie().SyncronizeLinkImage(a.Serie()); };
    b.window.onSyncronize = [&](TPanelFrame&) { a.Serie().SyncronizeLinkImage(b.Serie()); };
    a.Serie().SetCurIdxImage(2);
    b.Serie().SetCurIdxImage(5);
    a.Serie().LinkMoveToggle();
    b.Serie().LinkMoveToggle();
    a.Serie().SetCurIdxImage(4);
    EXPECT_EQ(b.Serie().GetCurIdxImage(), 7);
    b.Serie().SetCurIdxImage(0);
    EXPECT_EQ(a.Serie().GetCurIdxImage(), 0);  // -3 clamped

    // A notch towards the user shows the next image; half notches add up.
    a.Serie().LinkMoveToggle();
    a.frame.MouseWheel(0, -60, {});
    EXPECT_EQ(a.Serie().GetCurIdxImage(), 0);
    a.frame.MouseWheel(0, -60, {});
    EXPECT_EQ(a.Serie().GetCurIdxImage(), 1);
    a.frame.MouseWheel(0, 120, {});
    EXPECT_EQ(a.Serie().GetCurIdxImage(), 0);

    // An empty list: no image, Last posts nothing.
    TFakePanelHost window;
    window.listHost = &s.host;
    TPanelFrame e;
    e.SetHost(&window);
    e.setCorePanel(CorePanelClass<TPanelSerie>());
    auto& es = static_cast<TPanelSerie&>(e.CorePanel());
    EXPECT_EQ(es.GetCurIdxImage(), -1);
    const size_t posted = s.host.Posted().size();
    es.Last();
    EXPECT_EQ(s.host.Posted().size(), posted);
    EXPECT_FALSE(es.GetSelected());
}

TEST(PanelSerie, CommandsReachEveryImage) {
    TSeries s;
    if (!s.Make(3)) GTEST_SKIP() << "dump2dcm not available";
    TSeriePanel p(s);
    TListImage& l = p.Serie().List();
    const uint32_t wl[] = {SingleToWord(700), SingleToWord(-50)};
    p.frame.EseguiComando(51, wl);
    const uint32_t zoom[] = {SingleToWord(2.5f)};
    p.frame.EseguiComando(52, zoom);
    const uint32_t pan[] = {SingleToWord(3), SingleToWord(-4)};
    p.frame.EseguiComando(53, pan);
    p.frame.EseguiComando(9, {});
    for (int i = 0; i < l.CountImage(); ++i) {
        const TDatiImage& d = *l.GetDatiImage(i);
        EXPECT_EQ(d.View.WW, 700);
        EXPECT_EQ(d.View.WL, -50);
        EXPECT_EQ(d.View.Zoom, 2.5f);
        EXPECT_EQ(d.View.Pan, (TVector2f{3, -4}));
        EXPECT_TRUE(d.View.ActiveInvert);
    }
    p.frame.EseguiComando(57, {});
    EXPECT_EQ(p.Serie().GetCurIdxImage(), 2);
    p.frame.EseguiComando(55, {});
    EXPECT_EQ(p.Serie().GetCurIdxImage(), 1);
    p.frame.EseguiComando(56, {});
    EXPECT_EQ(p.Serie().GetCurIdxImage(), 0);
    p.frame.EseguiComando(54, {});
    EXPECT_EQ(p.Serie().GetCurIdxImage(), 1);
    p.frame.EseguiComando(51, std::span<const uint32_t>(wl, 1));  // too few values: ignored
    EXPECT_EQ(l.GetDatiImage(0)->View.WW, 700);
    EXPECT_EQ(s.host.Posted().back(), (TPosted{TMessageTarget::Browser, MsgBrowserCommand, 26, 0}));
}

} // namespace

// ---- Series mode: reference lines, the link marker, the loaded-image command

namespace {

// Four single-image series, 64 x 64 pixels 4 mm apart (256 mm square, centred
// on the patient origin): axial A, sagittal B, axial C parallel to A, and a
// sagittal D in another frame of reference.
struct TPlanes : TPanelStudy<> {
    TPlanes() : TPanelStudy("korva_panels_planes") {}
    bool Make() {
        struct TPlane {
            const char* position;
            const char* orientation;
            const char* frameOfReference;
        };
        const TPlane planes[] = {{"-126\\-126\\0", "1\\0\\0\\0\\1\\0", "1.2.3.77"},
                                 {"0\\-126\\126", "0\\1\\0\\0\\0\\-1", "1.2.3.77"},
                                 {"-126\\-126\\10", "1\\0\\0\\0\\1\\0", "1.2.3.77"},
                                 {"0\\-126\\126", "0\\1\\0\\0\\0\\-1", "1.2.3.78"}};
        int n = 0;
        for (const TPlane& pl : planes) {
            TImageSpec sp;
            sp.seriesUid = "1.2.3.5." + std::to_string(++n);
            sp.seriesNumber = n;
            sp.cols = sp.rows = 64;
            sp.spacing = "4\\4";
            sp.more = std::string("(0020,0032) DS ") + pl.position + "\n(0020,0037) DS " + pl.orientation +
                      "\n(0020,0052) UI " + pl.frameOfReference + "\n";
            if (!Add("plane" + std::to_string(n), sp, "1.2.3.9." + std::to_string(n))) return false;
        }
        list.prepareSerie();
        return true;
    }
};

// A series-mode panel of 256 x 256 showing series s of the study.
struct TPlanePanel {
    TFakePanelHost window;
    TPanelFrame frame;
    TPlanePanel(TPlanes& p, int s) {
        window.listHost = &p.host;
        frame.SetHost(&window);
        frame.SeriesMode = true;
        frame.SetSize(264, 264);
        frame.setCorePanel(CorePanelClass<TPanelSerie>());
        Serie().List().LoadSerieFromList(p.list, s);
        Serie().First();
    }
    TPanelSerie& Serie() { return static_cast<TPanelSerie&>(frame.CorePanel()); }
    // What the compose stage draws.
    std::vector<std::string> Record() {
        TRecordingCanvas rec(&frame.Display().Dc());
        frame.Display().SetDcTap(&rec);
        Serie().Dati()->LowerStato(StatoCompose);
        Serie().UpdateDisplay();
        frame.Display().SetDcTap(nullptr);
        return rec.Ops;
    }
};

std::vector<std::string> Lines(const std::vector<std::string>& ops) {
    std::vector<std::string> out;
    for (const std::string& op : ops)
        if (op.starts_with("Line(")) out.push_back(op);
    return out;
}

} // namespace

TEST(PanelSerie, ReferenceLinesOfTheLastClickedPanel) {
    TPlanes planes;
    if (!planes.Make()) GTEST_SKIP() << "dump2dcm not available";
    TPlanePanel a(planes, 0), b(planes, 1), c(planes, 2), d(planes, 3);
    TPanelFrame*& last = a.window.last;

    // The sagittal plane cuts the axial one in the vertical line through its
    // centre, 252 mm long: 1 mm per panel pixel, closed as a polygon.
    last = &b.frame;
    const std::vector<std::string> ops = a.Record();
    const std::vector<std::string> cut = Lines(ops);
    const auto first = std::find_if(ops.begin(), ops.end(), [](const std::string& op) { return op.starts_with("Line("); });
    ASSERT_GE(first - ops.begin(), 2);
    EXPECT_EQ(*(first - 2), "SelectPen(FFFFFF,1,0)");  // white, then no fill
    EXPECT_TRUE((first - 1)->ends_with(",1)")) << *(first - 1);
    EXPECT_EQ(cut, (std::vector<std::string>{"Line(128,2,128,254)", "Line(128,254,128,254)",
                                             "Line(128,254,128,2)", "Line(128,2,128,2)"}));

    // No line: no last panel, the panel itself, a parallel plane, another
    // frame of reference, a panel that is no series panel, tile mode.
    TPanelFrame imagePanel;
    imagePanel.setCorePanel(CorePanelClass<TPanelImage>());
    static_cast<TPanelImage&>(imagePanel.CorePanel()).SetDati(b.Serie().Dati());
    for (TPanelFrame* other : {static_cast<TPanelFrame*>(nullptr), &a.frame, &c.frame, &d.frame, &imagePanel}) {
        last = other;
        EXPECT_TRUE(Lines(a.Record()).empty()) << (other ? other->Width() : 0);
    }
    last = &b.frame;
    a.frame.SeriesMode = false;
    EXPECT_TRUE(Lines(a.Record()).empty());
    // Without a host there is no last panel.
    a.frame.SeriesMode = true;
    a.frame.SetHost(nullptr);
    EXPECT_TRUE(Lines(a.Record()).empty());
}

TEST(PanelSerie, LinkMarkerInSeriesModeOnly) {
    TPlanes planes;
    if (!planes.Make()) GTEST_SKIP() << "dump2dcm not available";
    TPlanePanel a(planes, 0);
    const std::string marker = "SetPixels(5,176,16,16,src 16x16,0,0)";  // height 256: 128 + 48
    auto has = [](const std::vector<std::string>& ops, const std::string& op) {
        return std::find(ops.begin(), ops.end(), op) != ops.end();
    };
    EXPECT_FALSE(has(a.Record(), marker));
    a.Serie().LinkMoveToggle();
    EXPECT_TRUE(has(a.Record(), marker));
    a.frame.SeriesMode = false;
    EXPECT_FALSE(has(a.Record(), marker));
}

// Command 30 names a study image by its index; a panel showing a copy of that
// image asks for its own refresh.
TEST(PanelSerie, LoadedImageCommandTakesAnIndex) {
    TSeries s;
    if (!s.Make(2)) GTEST_SKIP() << "dump2dcm not available";
    TSeriePanel p(s);
    p.frame.IdxMonitor = 0;
    p.frame.IdxPanel = 3;
    const uint32_t first[] = {0}, second[] = {1}, outside[] = {99};
    auto refreshes = [&] {
        int n = 0;
        for (const TPosted& m : s.host.Posted()) n += m == TPosted{TMessageTarget::Browser, MsgRefreshPanel, 0, 3};
        return n;
    };
    p.frame.EseguiComando(30, first);  // no host answer: nothing
    EXPECT_EQ(refreshes(), 0);
    p.window.study = &s.list;
    p.frame.EseguiComando(30, first);
    EXPECT_EQ(refreshes(), 1);
    for (std::span<const uint32_t> v : {std::span<const uint32_t>(second), std::span<const uint32_t>(outside),
                                        std::span<const uint32_t>()})
        p.frame.EseguiComando(30, v);
    EXPECT_EQ(refreshes(), 1);
}

// ---- One view and one set of measurements per image, whichever mode shows it

namespace {

// A line drawn with the line tool from (x0, y0) to (x1, y1) of the panel.
void DrawLine(TPanelFrame& f, TFakePanelHost& window, int x0, int y0, int x1, int y1) {
    window.tool = TPanelImage::ToolLine;
    f.MousePress(TMouseButton::mbLeft, 0, x0, y0);
    f.MouseMoveTo(0, x1, y1);
    f.MouseRelease(TMouseButton::mbLeft, 0, x1, y1);
    window.tool = TPanelImage::ToolNone;
}

// Where the image's measurements start, in its own pixel coordinates.
std::vector<TVector2f> Starts(const TDatiImage& d) {
    std::vector<TVector2f> v;
    for (int i = 0; i < d.GetCountObjGraf(); ++i) v.push_back(d.GetObjGraf(i)->C);
    return v;
}

// Images of one series, 4 x 4 pixels a frame, each frame a ramp of its own
// under a stored window that shows every value: any change of frame, window
// or geometry changes the picture.
bool MakeRamps(TSeries& s, int n, int frames) {
    for (int i = 0; i < n; ++i) {
        TImageSpec sp;
        sp.instance = i + 1;
        sp.frames = frames;
        sp.more = "(0028,0008) IS " + std::to_string(frames) + "\n(0028,1050) DS 200\n(0028,1051) DS 400\n";
        for (int f = 0; f < frames; ++f)
            for (int k = 0; k < 16; ++k) sp.pixels.push_back(static_cast<uint16_t>((k + 5 * f + 3 * i) % 16 * 25));
        if (!s.Add("ramp" + std::to_string(i), sp, "1.2.3.9." + std::to_string(i))) return false;
    }
    s.list.prepareSerie();
    return true;
}

// The picture a panel shows now, and the one it shows once drawn afresh from
// the level given.
QImage Shown(TPanelFrame& f) { return f.Display().Image().copy(); }
QImage Redrawn(TPanelSerie& p, int32_t level) {
    p.Dati()->LowerStato(level);
    p.UpdateDisplay();
    return Shown(p.korPanel());
}

// One panel of the viewer, on one frame whose renderer changes with the mode
// as the viewer's does ("Sequenza": an image; "Serie": series 0 of the study).
struct TModePanel {
    TSeries& s;
    TFakePanelHost window;
    TPanelFrame frame;
    explicit TModePanel(TSeries& series) : s(series) {
        window.listHost = &s.host;
        frame.SetHost(&window);
        frame.SetSize(128, 128);
    }
    TPanelImage& Tile(TDatiImage& img) {
        frame.SeriesMode = false;
        frame.setCorePanel(CorePanelClass<TPanelImage>());
        auto& p = static_cast<TPanelImage&>(frame.CorePanel());
        p.SetDati(&img);
        return p;
    }
    TPanelSerie& Series(int image) {
        frame.SeriesMode = true;
        frame.setCorePanel(CorePanelClass<TPanelSerie>());
        auto& p = static_cast<TPanelSerie&>(frame.CorePanel());
        p.List().LoadSerieFromList(s.list, 0);
        p.SetCurIdxImage(image);
        return p;
    }
};

} // namespace

// One series in two panels is seen two ways: a window drag and a zoom in one
// leave the other's views and picture as they were, while a line drawn on
// the image is the image's and shows, drawn anew, in both.
TEST(PanelSerie, OneSeriesInTwoPanelsIsSeenTwoWays) {
    TSeries s;
    if (!MakeRamps(s, 3, 1)) GTEST_SKIP() << "dump2dcm not available";
    TSeriePanel a(s), b(s);
    a.Serie().SetCurIdxImage(1);
    b.Serie().SetCurIdxImage(1);
    const QImage aBefore = Redrawn(a.Serie(), StatoReadFrame), bBefore = Redrawn(b.Serie(), StatoReadFrame);
    std::vector<TViewState> bViews;
    for (int i = 0; i < b.Serie().List().CountImage(); ++i) bViews.push_back(b.Serie().List().GetDatiImage(i)->View);

    a.frame.MousePress(TMouseButton::mbRight, 0, 40, 40);
    for (int k = 1; k <= 4; ++k) a.frame.MouseMoveTo(0, 40 + 10 * k, 40 - 5 * k);
    a.frame.MouseRelease(TMouseButton::mbRight, 0, 80, 20);
    const uint32_t zoom[] = {SingleToWord(2.5f)};
    a.frame.EseguiComando(52, zoom);
    const TViewState& av = a.Serie().Dati()->View;
    ASSERT_NE(av.WW, bViews[1].WW);
    ASSERT_EQ(av.Zoom, 2.5f);
    EXPECT_NE(Redrawn(a.Serie(), StatoReadFrame), aBefore);
    for (int i = 0; i < b.Serie().List().CountImage(); ++i)
        EXPECT_EQ(b.Serie().List().GetDatiImage(i)->View, bViews[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(Shown(b.frame), bBefore);
    EXPECT_EQ(Redrawn(b.Serie(), StatoReadFrame), bBefore);

    const int32_t composed = b.Serie().Counters().Compose;
    DrawLine(a.frame, a.window, 20, 20, 100, 90);
    ASSERT_EQ(a.Serie().Dati()->GetCountObjGraf(), 1);
    EXPECT_EQ(Starts(*b.Serie().Dati()), Starts(*a.Serie().Dati()));
    EXPECT_EQ(Starts(*s.list.GetDatiImage(1)), Starts(*a.Serie().Dati()));
    EXPECT_GT(b.Serie().Counters().Compose, composed);
    EXPECT_NE(Shown(b.frame), bBefore);
    // Only the image's panels: the other images of the series have no line.
    EXPECT_EQ(b.Serie().List().GetDatiImage(0)->GetCountObjGraf(), 0);
}

// A switch to tile mode and back gives each series panel the views its
// copies had, starts a panel's copies from the view tile mode left, and keeps
// every line: the tile-mode one, and the one made in series mode.
TEST(PanelSerie, SwitchingModesGivesEachPanelItsViewsBackAndKeepsEveryLine) {
    TSeries s;
    if (!MakeRamps(s, 5, 1)) GTEST_SKIP() << "dump2dcm not available";
    TDatiImage& img = *s.list.GetDatiImage(3);
    TModePanel one(s), two(s);
    one.Tile(img);
    DrawLine(one.frame, one.window, 30, 30, 90, 70);
    img.SetWindowLevel(300, 100);
    const std::vector<TVector2f> tileLine = Starts(img);
    ASSERT_EQ(tileLine.size(), 1u);
    two.Tile(*s.list.GetDatiImage(4));

    // "Serie": each panel's copy starts from the tile view and shows the line.
    for (TModePanel* m : {&one, &two}) {
        TPanelSerie& p = m->Series(3);
        EXPECT_EQ(p.Dati()->View, img.View);
        EXPECT_EQ(Starts(*p.Dati()), tileLine);
    }
    DrawLine(one.frame, one.window, 40, 90, 100, 110);
    one.frame.EseguiComando(3, {});  // rotate right
    const uint32_t zoom[] = {SingleToWord(3)};
    two.frame.EseguiComando(52, zoom);
    auto serie = [](TModePanel& m) -> TPanelSerie& { return static_cast<TPanelSerie&>(m.frame.CorePanel()); };
    const TViewState viewOne = serie(one).Dati()->View, viewTwo = serie(two).Dati()->View;
    EXPECT_FLOAT_EQ(viewOne.Rotate, std::numbers::pi_v<float> / 2);
    EXPECT_EQ(viewTwo.Rotate, 0);
    EXPECT_EQ(viewOne.Zoom, 1);
    const std::vector<TVector2f> both = Starts(*serie(two).Dati());
    ASSERT_EQ(both.size(), 2u);

    // "Sequenza": tile mode's own view, and both lines.
    one.Tile(img);
    two.Tile(*s.list.GetDatiImage(4));
    EXPECT_EQ(Starts(img), both);
    EXPECT_EQ(img.View.Rotate, 0);
    EXPECT_EQ(img.View.WW, 300);
    DrawLine(one.frame, one.window, 20, 100, 60, 110);
    const std::vector<TVector2f> three = Starts(img);
    ASSERT_EQ(three.size(), 3u);

    // "Serie" again: each panel has its views back, and every line.
    EXPECT_EQ(one.Series(3).Dati()->View, viewOne);
    EXPECT_EQ(Starts(*serie(one).Dati()), three);
    EXPECT_EQ(two.Series(3).Dati()->View, viewTwo);
    EXPECT_EQ(Starts(*serie(two).Dati()), three);
    EXPECT_EQ(serie(two).List().GetDatiImage(0)->View.Zoom, 3);
    EXPECT_EQ(serie(one).List().GetDatiImage(0)->View.Zoom, 1);
}

// Work done in tile mode reaches every image the series panel left as it
// found it; an image the panel changed comes back as the panel had it.
TEST(PanelSerie, TileModeWorkReachesTheImagesASeriesPanelLeftAlone) {
    TSeries s;
    if (!MakeRamps(s, 3, 1)) GTEST_SKIP() << "dump2dcm not available";
    TModePanel m(s);
    m.Series(0).Dati()->SetWindowLevel(100, 50);
    const TViewState panelView = static_cast<TPanelSerie&>(m.frame.CorePanel()).Dati()->View;
    // Cine through the series: it draws every copy, and changes none.
    for (int i = 0; i < 3; ++i) static_cast<TPanelSerie&>(m.frame.CorePanel()).CineNext();

    m.Tile(*s.list.GetDatiImage(0));
    for (int i = 0; i < 3; ++i) s.list.GetDatiImage(i)->SetWindowLevel(1500, -600);

    TPanelSerie& p = m.Series(0);
    EXPECT_EQ(p.List().GetDatiImage(0)->View, panelView);
    for (int i = 1; i < 3; ++i) EXPECT_EQ(p.List().GetDatiImage(i)->View, s.list.GetDatiImage(i)->View) << i;
}

// Cine in one of two panels on a multi-frame image leaves the other on its
// frame, drawing the frame its texts name.
TEST(PanelSerie, CineInOnePanelLeavesTheOtherOnItsFrame) {
    TSeries s;
    if (!MakeRamps(s, 2, 4)) GTEST_SKIP() << "dump2dcm not available";
    TSeriePanel a(s), b(s);
    ASSERT_EQ(a.Serie().Dati()->Frames(), 4);
    b.Serie().Dati()->SetFrame(2);
    const QImage shown = Shown(b.frame);
    // Through image 1's frames and back to image 0's first.
    bool left = false;
    for (int i = 0; i < 20 && !(left && a.Serie().GetCurIdxImage() == 0); ++i) {
        a.Serie().CineNext();
        left = left || a.Serie().GetCurIdxImage() == 1;
    }
    EXPECT_EQ(a.At(), (std::pair{0, 0}));
    EXPECT_EQ(b.At(), (std::pair{0, 2}));
    EXPECT_EQ(Shown(b.frame), shown);
    EXPECT_EQ(Redrawn(b.Serie(), StatoCompose), shown);
    EXPECT_EQ(Redrawn(b.Serie(), StatoReadFrame), shown);
}

// A series panel showing an image that cannot be read says why, as its tile
// panel does: a file that is not DICOM, and a remote image whose fetch failed
// (named by its instance UID).
TEST(PanelSerie, UnreadableImageSaysWhy) {
    TSeries s;
    if (!s.Make(1)) GTEST_SKIP() << "dump2dcm not available";
    const fs::path garbage = s.dir.path() / "garbage.dcm";
    std::ofstream(garbage) << "not a DICOM file";
    s.list.InsertImage(garbage.string(), "", "1.2.3.1", "1.2.3.9.50", kCT, 1, 50, 0, false, "");
    s.list.InsertImage("", "1.2.3", "1.2.3.1", "1.2.3.9.60", kCT, 1, 60, 0, true, "srv/60");
    TSeriePanel p(s);
    p.frame.SetSize(600, 400);  // wide enough that no text is wrapped
    for (int i : {1, 2}) {
        TDatiImage& src = *s.list.GetDatiImage(i);
        // No loader runs: the test links it as a loader does (a remote
        // image is fetched only with a loader's stop token).
        std::stop_source loader;
        src.Link(loader.get_token());
        std::string why = src.UnreadableReason();
        const std::string name = src.Name();
        if (!name.empty() && why.starts_with(name + ": ")) why.erase(0, name.size() + 2);
        ASSERT_FALSE(why.empty()) << i;
        p.Serie().SetCurIdxImage(i);
        TRecordingCanvas rec(&p.frame.Display().Dc());
        p.frame.Display().SetDcTap(&rec);
        p.Serie().UpdateDisplay();
        p.frame.Display().SetDcTap(nullptr);
        std::string shown;
        for (const std::string& op : rec.Ops)
            if (op.starts_with("TextOut(")) shown += op + "\n";
        EXPECT_NE(shown.find(why), std::string::npos) << shown;
        if (i == 2) {
            EXPECT_NE(shown.find("1.2.3.9.60: " + std::string(msg::FetchFailed)), std::string::npos) << shown;
        }
    }
}

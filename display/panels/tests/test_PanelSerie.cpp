// The series renderer: paging, cine by a timer fired by hand, linking, the
// wheel and the panel commands of series mode.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "display/panels/PanelSerie.h"
#include "display/study/tests/study_fixture.h"

using namespace korva;
using namespace korva::test;

namespace {

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

constexpr char kCT[] = "1.2.840.10008.5.1.4.1.1.2";

// A series of n 4 x 4 images in a study list; image multi (if any) holds 4 frames.
struct TSeries {
    ScopedTempDir dir{"korva_panels_serie"};
    TFakeHost host;
    TListImage study{host};
    bool Make(int n, int multi = -1) {
        for (int i = 0; i < n; ++i) {
            TImageSpec sp;
            sp.instance = i + 1;
            if (i == multi) sp.rows = 16;  // four frames' worth of pixels
            const fs::path p = MakeImage(dir.path(), "im" + std::to_string(i), sp);
            if (p.empty()) return false;
            study.InsertImage(p.string(), "", sp.seriesUid, "1.2.3.9." + std::to_string(i), kCT, 1, i + 1, 0, false, "");
        }
        study.prepareSerie();
        return true;
    }
};

struct TSeriePanel {
    TPanelFrame frame;
    explicit TSeriePanel(TSeries& s, int multi = -1) {
        frame.StudyHost = &s.host;
        frame.SetSize(128, 128);
        frame.setCorePanel(CorePanelClass<TPanelSerie>());
        Serie().List().LoadSerieFromList(s.study, 0);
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
    std::pair<int, int> At() { return {Serie().GetCurIdxImage(), Serie().Dati() ? Serie().Dati()->IdxFrame : -1}; }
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
    a.frame.OnSyncronizeLinking = [&](TPanelFrame&) { b.Serie().SyncronizeLinkImage(a.Serie()); };
    b.frame.OnSyncronizeLinking = [&](TPanelFrame&) { a.Serie().SyncronizeLinkImage(b.Serie()); };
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
    TPanelFrame e;
    e.StudyHost = &s.host;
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
        EXPECT_EQ(d.WW, 700);
        EXPECT_EQ(d.WL, -50);
        EXPECT_EQ(d.Zoom, 2.5f);
        EXPECT_EQ(d.Pan, (TVector2f{3, -4}));
        EXPECT_TRUE(d.ActiveInvert);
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
    EXPECT_EQ(l.GetDatiImage(0)->WW, 700);
    EXPECT_EQ(s.host.Posted().back(), (TPosted{TMessageTarget::Browser, MsgBrowserCommand, 26, 0}));
}

} // namespace

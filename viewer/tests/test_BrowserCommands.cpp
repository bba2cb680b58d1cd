// The browser's dispatcher over fake windows: the command table in tile and
// series mode, paging, drops, keys; the layout formulas; the study-list texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "viewer/BrowserCommands.h"

using namespace korva;

namespace {

constexpr char kCT[] = "1.2.840.10008.5.1.4.1.1.2";

struct TFakePanel : IViewerPanel {
    TListImage* study = nullptr;
    enum { None, Image, Serie } core = None;
    bool selected = false;
    int32_t shown = -2;  // image index shown (tile), -1 nothing, -2 never told
    int32_t serie = -1;  // series loaded (series mode)
    int32_t tag = 0;
    int32_t refreshed = 0, cine = 0;
    std::vector<std::pair<int32_t, std::vector<uint32_t>>> commands;
    std::vector<const IViewerPanel*> synced;

    void Command(int32_t cmd, std::span<const uint32_t> v) override { commands.push_back({cmd, {v.begin(), v.end()}}); }
    bool Selected() override { return selected; }
    void SetSelected(bool v) override { selected = v; }
    void SetNoCore() override { core = None, tag = 0, shown = -2, serie = -1; }
    void SetImageCore() override { core = Image, tag = 0, shown = -2, serie = -1; }
    void SetSerieCore() override { core = Serie, tag = 0, shown = -2, serie = -1; }
    void ShowImage(TDatiImage* d) override { shown = d ? study->GetIndexDatiImage(d) : -1; }
    void LoadSerie(TListImage&, int32_t s) override { serie = s; }
    int32_t ImageIndex() override { return shown; }
    int32_t Tag() const override { return tag; }
    void SetTag(int32_t t) override { tag = t; }
    void Refresh() override { ++refreshed; }
    void StartCine(int32_t fps) override { cine = fps; }
    void SyncronizeLink(IViewerPanel& from) override { synced.push_back(&from); }
};

struct TFakeMonitor : IViewerMonitor {
    std::array<TFakePanel, PanelsPerMonitor> panels;
    int32_t visible = 4, last = 0, underPointer = -1, selectCmds = 0;
    int32_t CountPanels() const override { return visible; }
    IViewerPanel& Panel(int32_t i) override { return panels.at(static_cast<size_t>(i)); }
    int32_t IdxLastPanel() const override { return last; }
    void ComandSelected() override { ++selectCmds; }
    int32_t PanelUnderPointer() override { return underPointer; }
};

struct TFakeActions : IBrowserActions {
    std::vector<std::string> calls;
    void PrevStudy() override { calls.push_back("prev"); }
    void NextStudy() override { calls.push_back("next"); }
    void ReopenDicomDir() override { calls.push_back("reopen"); }
    void ShowComposer() override { calls.push_back("composer"); }
};

// A study of the given series sizes (files are never read here) on one window.
struct TViewer {
    TListImage study;
    TFakeMonitor mon;
    TFakeActions actions;
    bool tileMode = true;
    TBrowserContext ctx{tileMode};
    TBrowserCommands cmd{study, ctx};
    explicit TViewer(std::vector<int> series, bool tile = true) : tileMode(tile) {
        int n = 0;
        for (size_t s = 0; s < series.size(); ++s)
            for (int i = 0; i < series[s]; ++i, ++n)
                study.InsertImage("/none/" + std::to_string(n), "1.2", "1.2." + std::to_string(s),
                                  "1.2.9." + std::to_string(n), kCT, static_cast<int32_t>(s + 1), i + 1, 0, false, "");
        study.prepareSerie();
        for (auto& p : mon.panels) p.study = &study;
        cmd.Monitors = {&mon};
        cmd.Actions = &actions;
        cmd.AggiornaStudio();
    }
    std::vector<int32_t> Shown() {
        std::vector<int32_t> r;
        for (int i = 0; i < mon.visible; ++i) r.push_back(mon.panels[static_cast<size_t>(i)].shown);
        return r;
    }
};

using V = std::vector<int32_t>;

} // namespace

TEST(Layout, GridThreePanelAndWide) {
    auto p = LayoutPanels(1000, 700, 3, 3, -1);
    for (int i = 0; i < 9; ++i) {
        const TPanelPlace& q = p[static_cast<size_t>(i)];
        EXPECT_EQ(q.Left, V({3, 335, 667})[static_cast<size_t>(i % 3)]) << i;
        EXPECT_EQ(q.Width, V({329, 329, 330})[static_cast<size_t>(i % 3)]) << i;
        EXPECT_EQ(q.Top, V({3, 235, 467})[static_cast<size_t>(i / 3)]) << i;
        EXPECT_EQ(q.Height, V({229, 229, 230})[static_cast<size_t>(i / 3)]) << i;
        EXPECT_TRUE(q.Visible);
        EXPECT_EQ(q.Left + q.Width + (i % 3 == 2 ? 3 : 0), i % 3 == 2 ? 1000 : p[static_cast<size_t>(i + 1)].Left - 3);
    }
    // Two stacked on the left, one tall on the right; and the mirror form.
    p = LayoutPanels(1000, 700, 1, 0, -1);
    EXPECT_EQ(p[0], (TPanelPlace{3, 3, 495, 345, true}));
    EXPECT_EQ(p[1], (TPanelPlace{3, 351, 495, 346, true}));
    EXPECT_EQ(p[2], (TPanelPlace{501, 3, 496, 694, true}));
    p = LayoutPanels(1000, 700, 2, 0, -1);
    EXPECT_EQ(p[0], (TPanelPlace{3, 3, 496, 694, true}));
    EXPECT_EQ(p[1], (TPanelPlace{501, 3, 496, 345, true}));
    EXPECT_EQ(p[2], (TPanelPlace{501, 351, 496, 346, true}));
    for (int i = 3; i < 9; ++i) EXPECT_FALSE(p[static_cast<size_t>(i)].Visible);
    p = LayoutPanels(1000, 700, 2, 2, 3);
    EXPECT_EQ(p[3], (TPanelPlace{3, 3, 994, 694, true}));
    EXPECT_FALSE(p[0].Visible);
    // A tiny area gives empty panels, never negative sizes.
    for (const auto& q : LayoutPanels(4, 4, 3, 3, -1)) EXPECT_GE(q.Width, 0);

    struct Case { int x, y; bool ok; int n; };
    for (const Case c : {Case{1, 1, true, 1}, Case{2, 1, true, 2}, Case{3, 3, true, 9}, Case{1, 0, true, 3},
                         Case{2, 0, true, 3}, Case{3, 0, false, 0}, Case{4, 1, false, 0}, Case{0, 2, false, 0}}) {
        EXPECT_EQ(ValidPanelLayout(c.x, c.y), c.ok) << c.x << "," << c.y;
        if (c.ok) {
            EXPECT_EQ(CountPanels(c.x, c.y), c.n);
        }
    }
}

TEST(BrowserCommands, TilePagingAndCursor) {
    TViewer v({10, 5});
    EXPECT_EQ(v.Shown(), V({0, 1, 2, 3}));
    EXPECT_EQ(v.mon.selectCmds, 1);
    struct Step { int code; int64_t arg; V shown; };
    for (const Step& s : {Step{15, 4, {4, 5, 6, 7}}, Step{15, 1, {5, 6, 7, 8}}, Step{15, 5, {1, 2, 3, 4}},
                          Step{15, 5, {0, 1, 2, 3}}, Step{15, 2, {0, 1, 2, 3}}, Step{15, 3, {14, -1, -1, -1}},
                          Step{15, 4, {14, -1, -1, -1}}, Step{15, 0, {0, 1, 2, 3}}, Step{16, -7, {0, 1, 2, 3}},
                          Step{16, 12, {12, 13, 14, -1}}, Step{16, 99, {14, -1, -1, -1}}}) {
        v.cmd.Dispatch(s.code, s.arg);
        EXPECT_EQ(v.Shown(), s.shown) << s.code << "," << s.arg;
    }
    // Past the end by a page: only panel 0 shows an image.
    v.cmd.Dispatch(16, 10);
    v.cmd.Dispatch(15, 4);
    EXPECT_EQ(v.Shown(), V({14, -1, -1, -1}));

    // A preview dropped on panel 2 puts the series' first image there; the
    // whole tag counts (0x1FF0000 is no series tag).
    EXPECT_TRUE(v.cmd.AcceptDrag(TagImageSerie + 1, false));
    EXPECT_FALSE(v.cmd.AcceptDrag(TagImageSerie + 1, true));
    EXPECT_FALSE(v.cmd.AcceptDrag(TagObjectSerie + 1, false));
    EXPECT_TRUE(v.cmd.Drop(0, 2, TagImageSerie + 1));
    EXPECT_EQ(v.Shown(), V({8, 9, 10, 11}));
    for (int64_t bad : {int64_t{TagImageSerie + 2}, int64_t{0x1FF0001}, int64_t{TagImageSerie + 0x101}})
        EXPECT_FALSE(v.cmd.Drop(0, 2, bad)) << bad;
    EXPECT_FALSE(v.cmd.Drop(0, 4, TagImageSerie));  // a hidden panel
    EXPECT_FALSE(v.cmd.Drop(1, 0, TagImageSerie));  // no such window

    // An empty study shows nothing.
    TViewer e({});
    e.cmd.Dispatch(16, -3);
    EXPECT_EQ(e.Shown(), V({-1, -1, -1, -1}));
    e.cmd.Dispatch(15, 3);
    EXPECT_EQ(e.study.IdxCursor, 0);
}

TEST(BrowserCommands, TileSelectionAndListOperations) {
    TViewer v({3, 3});
    v.cmd.Dispatch(23, 0);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(v.study.GetDatiImage(i)->Selected);
    v.mon.last = 1;  // shows image 1, of series 0
    v.cmd.Dispatch(21, 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v.study.GetDatiImage(i)->Selected, i < 3) << i;
    v.cmd.Dispatch(22, 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v.study.GetDatiImage(i)->Selected, i == 1) << i;
    v.cmd.Dispatch(9, 0);  // invert the selected only
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v.study.GetDatiImage(i)->View.ActiveInvert, i == 1) << i;
    v.cmd.Dispatch(4, 0);  // some unselected: all
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(v.study.GetDatiImage(i)->Selected);
    // Tile mode sends no panel commands for these; 28 and 29 go to every visible panel of window 0.
    v.cmd.Dispatch(28, 7);
    v.cmd.Dispatch(26, 0);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(v.mon.panels[static_cast<size_t>(i)].commands.size(), i < 4 ? 1u : 0u) << i;
    // Commands of the browser and unknown codes.
    for (int c : {11, 12, 90, 32, 77, -1}) v.cmd.Dispatch(c, 0);
    EXPECT_EQ(v.actions.calls, (std::vector<std::string>{"prev", "next", "reopen", "composer"}));
    // Message 1026 refreshes only a visible panel of an existing window.
    v.cmd.RefreshPanel(0, 3);
    v.cmd.RefreshPanel(0, 4);
    v.cmd.RefreshPanel(1, 0);
    v.cmd.RefreshPanel(0, -1);
    EXPECT_EQ(v.mon.panels[3].refreshed, 1);
    EXPECT_EQ(v.mon.panels[4].refreshed + v.mon.panels[0].refreshed, 0);
}

TEST(BrowserCommands, SeriesModeLayoutAndPanelCommands) {
    TViewer v({2, 3, 1, 4, 2, 1}, false);
    // One series per visible panel; the rest are not laid out.
    for (int i = 0; i < 9; ++i) {
        const TFakePanel& p = v.mon.panels[static_cast<size_t>(i)];
        EXPECT_EQ(p.core, TFakePanel::Serie) << i;
        EXPECT_EQ(p.serie, i < 4 ? i : -1) << i;
        EXPECT_EQ(p.tag, i < 4 ? TagImageSerie + i : 0) << i;
    }
    EXPECT_TRUE(v.mon.panels[0].selected);
    EXPECT_TRUE(v.cmd.AcceptDrag(TagImageSerie + 5, true));
    // Panel commands go to the selected visible panels only.
    v.mon.panels[2].selected = true;
    v.mon.panels[6].selected = true;
    v.cmd.Dispatch(9, 0);
    v.cmd.Dispatch(9, 1);  // no such window
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(v.mon.panels[static_cast<size_t>(i)].commands.size(), i == 0 || i == 2 ? 1u : 0u) << i;
    v.mon.last = 3;
    v.cmd.Dispatch(21, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v.mon.panels[static_cast<size_t>(i)].selected, i == 3) << i;
    v.cmd.Dispatch(20, 0);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(v.mon.panels[static_cast<size_t>(i)].selected);
    // 30 carries its argument as the one value; paging is tile-only.
    v.cmd.Dispatch(30, 42);
    EXPECT_EQ(v.mon.panels[1].commands.back(), (std::pair<int32_t, std::vector<uint32_t>>{30, {42u}}));
    v.cmd.Dispatch(15, 4);
    EXPECT_EQ(v.mon.panels[1].serie, 1);
    // A drop loads that series into the target panel.
    EXPECT_TRUE(v.cmd.Drop(0, 1, TagImageSerie + 5));
    EXPECT_EQ(v.mon.panels[1].serie, 5);
    EXPECT_EQ(v.mon.panels[1].tag, TagImageSerie + 5);
    // Linking follows the moved panel on the other visible panels.
    v.cmd.SyncronizeSerieLinking(v.mon.panels[0]);
    EXPECT_TRUE(v.mon.panels[0].synced.empty());
    EXPECT_EQ(v.mon.panels[3].synced.size(), 1u);
    EXPECT_TRUE(v.mon.panels[4].synced.empty());
    // AUTOCINE on a single panel once loading ends.
    TBrowserCommands cine(v.study, {v.tileMode, true, 5});
    cine.Monitors = {&v.mon};
    cine.Dispatch(31, 0);
    EXPECT_EQ(v.mon.panels[0].cine, 0);
    v.mon.visible = 1;
    cine.Dispatch(31, 0);
    EXPECT_EQ(v.mon.panels[0].cine, 5);
    v.mon.panels[0].cine = 0;
    v.cmd.Dispatch(31, 0);  // AUTOCINE off
    EXPECT_EQ(v.mon.panels[0].cine, 0);
    // Tile mode plays too.
    v.tileMode = true;
    cine.Dispatch(31, 0);
    EXPECT_EQ(v.mon.panels[0].cine, 5);
    v.mon.panels[0].cine = 0;
    v.tileMode = false;
    // Back to tile mode: image renderers from image 0.
    v.mon.visible = 4;
    v.cmd.Dispatch(7, 0);
    EXPECT_TRUE(v.tileMode);
    EXPECT_EQ(v.Shown(), V({0, 1, 2, 3}));
    EXPECT_EQ(v.mon.panels[0].core, TFakePanel::Image);
}

// A series shown in two selected panels is rotated once: the panels show
// the same images, with one view each.
TEST(BrowserCommands, SeriesInTwoPanelsTakesACommandOnce) {
    TViewer v({2, 3}, false);
    ASSERT_TRUE(v.cmd.Drop(0, 2, TagImageSerie));
    for (int i : {0, 1, 2}) v.mon.panels[static_cast<size_t>(i)].selected = true;
    v.cmd.Dispatch(3, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(v.mon.panels[static_cast<size_t>(i)].commands.size(), i < 2 ? 1u : 0u) << i;
}

TEST(Keys, BrowserAndViewerWindow) {
    EXPECT_EQ(BrowserKeyCommand(TKey::PageDown), (TCommand{15, 4}));
    EXPECT_EQ(BrowserKeyCommand(TKey::Left), (TCommand{15, 5}));
    EXPECT_EQ(BrowserKeyCommand(TKey::Cancel), (TCommand{28, 5}));
    EXPECT_FALSE(BrowserKeyCommand(TKey::F1));
    using A = TKeyAction;
    struct Case { TKey key; bool tile, wide; int last, visible; A want; };
    const A none{};
    for (const Case& c : {Case{TKey::PageUp, true, false, 0, 4, {A::PostCommand, {15, 5}}},
                          Case{TKey::PageUp, true, true, 0, 4, {A::PostCommand, {15, 2}}},
                          Case{TKey::Right, true, true, 0, 4, {A::PostCommand, {15, 1}}},
                          Case{TKey::F2, false, false, 0, 4, {A::PostCommand, {60, 2}}},
                          Case{TKey::Delete, false, false, 0, 4, {A::PostCommand, {28, 5}}},
                          Case{TKey::Up, false, false, 2, 4, {A::PanelCommand, {}, 2, 55}},
                          Case{TKey::End, false, false, 2, 4, {A::PanelCommand, {}, 2, 57}},
                          // the last used panel is hidden by a smaller layout: nothing
                          Case{TKey::Down, false, false, 5, 4, none},
                          Case{TKey::Down, false, false, -1, 4, none},
                          Case{TKey::Other, true, false, 0, 4, none}})
        EXPECT_EQ(MonitorKeyAction(c.key, c.tile, c.wide, c.last, c.visible), c.want)
            << static_cast<int>(c.key) << " " << c.tile << c.wide << c.last;
}

TEST(StudyList, TextsPagesAndLoadingBar) {
    EXPECT_EQ(PazienteText("ROSSI MARIO", "01/02/1950", "M"), "ROSSI MARIO (01/02/1950,M)");
    EXPECT_EQ(PazienteText("ROSSI MARIO", "", "M"), "ROSSI MARIO (M)");
    EXPECT_EQ(PazienteText("ROSSI MARIO", "", ""), "ROSSI MARIO");
    EXPECT_EQ(EtaText("15/06/1950", "14/06/2020", "070Y"), "69");
    EXPECT_EQ(EtaText("", "14/06/2020", "070Y"), "070Y");
    EXPECT_EQ(EtaText("99/99/1950", "14/06/2020", ""), "");
    // Born after the study (a wrong date): the stored age, or nothing.
    EXPECT_EQ(EtaText("15/06/2021", "14/06/2020", "045Y"), "045Y");
    EXPECT_EQ(EtaText("15/06/2020", "14/06/2020", ""), "");
    EXPECT_EQ(EtaText("14/06/2020", "14/06/2020", ""), "0");
    for (auto [n, pages] : std::vector<std::pair<int, int>>{{0, 1}, {100, 1}, {101, 2}, {250, 3}})
        EXPECT_EQ(StudyPageCount(n), pages) << n;
    // 10, 19, 27, ... up to 96, where it stays.
    int bar = 0;
    std::vector<int> steps;
    for (int i = 0; i < 250; ++i) steps.push_back(bar = NextLoadingStep(bar));
    EXPECT_EQ(std::vector<int>(steps.begin(), steps.begin() + 3), (std::vector<int>{10, 19, 27}));
    EXPECT_EQ(steps.back(), 96);
    EXPECT_LT(std::find(steps.begin(), steps.end(), 96) - steps.begin(), 35);
}

// Ages count whole calendar years: the year difference, one less before the
// birthday. A birth on 29 February has its birthday on 1 March in a common
// year. The oracle is the standard library's calendar: the most years n with
// birth + n years (29 February of a common year rolls over to 1 March) on or
// before the study.
TEST(StudyList, AgeCountsWholeCalendarYears) {
    using namespace std::chrono;
    struct TCase {
        const char *born, *study, *age;
    };
    for (const TCase& c : {TCase{"15/06/1980", "15/06/2023", "43"}, TCase{"15/06/1980", "14/06/2023", "42"},
                           TCase{"31/12/1999", "30/12/2000", "0"}, TCase{"01/01/2000", "31/12/2000", "0"},
                           TCase{"29/02/2000", "28/02/2001", "0"}, TCase{"29/02/2000", "01/03/2001", "1"},
                           TCase{"29/02/2000", "28/02/2004", "3"}, TCase{"29/02/2000", "29/02/2004", "4"},
                           TCase{"28/02/2001", "28/02/2004", "3"}, TCase{"01/03/2003", "29/02/2004", "0"}})
        EXPECT_EQ(EtaText(c.born, c.study, ""), c.age) << c.born << " " << c.study;
    auto text = [](const year_month_day& d) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", unsigned(d.day()), unsigned(d.month()), int(d.year()));
        return std::string(buf);
    };
    // Studies from two days before to two days after each birthday, and on
    // the last days of February, over sixty years.
    int checked = 0;
    for (const year_month_day born : {2000y / February / 29, 1980y / June / 15, 1999y / December / 31,
                                      1900y / March / 1, 2004y / February / 28, 1951y / January / 1}) {
        for (int n = 0; n <= 60; ++n) {
            const year_month_day birthday = born + years{n};
            std::vector<sys_days> studies;
            for (int k = -2; k <= 2; ++k) studies.push_back(sys_days(birthday) + days{k});
            for (const unsigned d : {28u, 29u}) studies.push_back(sys_days((born.year() + years{n}) / February / day{d}));
            for (const sys_days at : studies) {
                if (at < sys_days(born)) continue;
                int age = static_cast<int>((year_month_day(at).year() - born.year()).count());
                while (age > 0 && sys_days(born + years{age}) > at) --age;
                EXPECT_EQ(EtaText(text(born), text(year_month_day(at)), ""), std::to_string(age))
                    << text(born) << " " << text(year_month_day(at));
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 2000);
}

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <fstream>

#include "dicom/Dataset.h"
#include "dicom/FileDicom.h"
#include "platform/error.h"
#include "print/composer/ComposerModel.h"
#include "print/composer/tests/composer_sample.h"
#include "print/core/GraphicObjs.h"
#include "print/overlay/OverlayModels.h"
#include "print/params/ComposerParams.h"

using namespace korva;
using namespace korva::test;

namespace {

[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QGuiApplication>);

struct TSample : ::testing::Test {
    static inline ScopedTempDir* dir = nullptr;
    static std::vector<fs::path> images;
    static void SetUpTestSuite() {
        dir = new ScopedTempDir("korva_composer");
        images = SampleImages(KORVA_MAKESAMPLE_BIN, dir->path(), 12);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (images.size() < 12) GTEST_SKIP() << "sample medium not available";
    }
};
std::vector<fs::path> TSample::images;

// Which sample file each global panel holds ("-" for an empty one).
std::string Layout(TComposerModel& m, const std::vector<fs::path>& images) {
    std::string s;
    for (int32_t f = 0; f < m.CountFilms(); ++f) {
        if (f) s += "|";
        TFilmPage& page = m.Film(f);
        for (int32_t i = 0; i < page.CountPanels(); ++i) {
            s += page.IsEmpty(i) ? "-"
                                 : std::to_string(std::find(images.begin(), images.end(), page.Channel(i).PathFile()) -
                                                  images.begin());
            s += i + 1 < page.CountPanels() ? "," : "";
        }
    }
    return s;
}

QImage Render(TFilmPage& p) {
    QImage img;
    p.PrintFilmToBitmap(img);
    return img;
}

// m's film of one panel holding image, laid out on a screen.
TFilmPage& FilmOfOne(TComposerModel& m, const fs::path& image) {
    m.SetPanelsCurrentFilm(1, 1);
    m.OpenFileDicom(image);
    TFilmPage& p = m.CurrentFilm();
    p.LayoutFilm(420, 594);
    return p;
}

// A drag on panel idx of a laid-out page, in the panel's inner coordinates.
void Drag(TFilmPage& p, int32_t idx, TMonitorButton b, TPoint from, TPoint to) {
    TCoreProcessing& core = p.Core(idx);
    const TMonitorShift held = b == TMonitorButton::Left ? msLeft : b == TMonitorButton::Right ? msRight : msMiddle;
    core.MouseDown(b, held, from.X, from.Y);
    for (int k = 1; k <= 4; ++k)
        core.MouseMove(held, from.X + (to.X - from.X) * k / 4, from.Y + (to.Y - from.Y) * k / 4);
    core.MouseUp(b, 0, to.X, to.Y);
}

} // namespace

TEST(ComposerPage, OutputRasterSizes) {
    struct TCase {
        const char* name;
        int32_t sizeId, nx, ny, gap, border;
        bool vertical;
        int w, h;
    };
    const TCase cases[] = {
        {"A4 2x2", 12, 2, 2, 0, 0, true, 1680, 2376},
        // Every row, the last too, is followed by the gap.
        {"A4 2x2 gap 2mm", 12, 2, 2, 2, 0, true, 1680, 2376},
        {"14x17in landscape", 6, 1, 1, 0, 0, false, 3454, 2845},
        {"8.5x11in", 9, 1, 1, 0, 0, true, 1727, 2235},
        {"24x30cm", 8, 3, 1, 0, 0, true, 1920, 2400},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFilmSettings s;
        s.mmGap = c.gap;
        s.BorderTenthsMM = c.border;
        TFilmPage p(s);
        p.SetSize(*FindFilmSize(c.sizeId), c.vertical);
        p.SetPanels(c.nx, c.ny);
        const QImage img = Render(p);
        EXPECT_EQ(img.width(), c.w);
        EXPECT_EQ(img.height(), c.h);
    }
}

TEST(ComposerPage, EmptyPanelsAreBorderAroundBackground) {
    TFilmSettings s;
    s.mmGap = 2;
    s.BorderColor = 0x0000FF;  // red
    s.PageColor = 0x00FF00;    // green
    TFilmPage p(s);
    p.SetSize(*FindFilmSize(12), true);
    p.SetPanels(2, 2);
    for (int32_t border : {1, 0}) {
        SCOPED_TRACE(border);
        s.BorderTenthsMM = border;
        p.SetSettings(s);
        const QImage img = Render(p);
        // Cells of 832 x 1172 (A4, 2 mm gap).
        EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, border ? 0xFF0000u : 0x00FF00u);  // 0.8 px rounds to 1
        EXPECT_EQ(img.pixel(1, 1) & 0xFFFFFF, 0x00FF00u);
        EXPECT_EQ(img.pixel(831, 500) & 0xFFFFFF, border ? 0xFF0000u : 0x00FF00u);
        EXPECT_EQ(img.pixel(833, 500) & 0xFFFFFF, 0xFFFFFFu);  // the gap stays white
        // The second row starts after the first row's cell and gap: 1172 + 16.
        EXPECT_EQ(img.pixel(100, 1187) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(img.pixel(100, 1188) & 0xFFFFFF, border ? 0xFF0000u : 0x00FF00u);
    }
}

TEST(ComposerPage, GridAndZoomBounds) {
    TFilmPage p{TFilmSettings{}};
    p.SetPanels(3, 2);
    p.SetPanels(9, 1);
    p.SetPanels(0, 3);
    EXPECT_EQ(p.CountPanels(), 6);
    p.SetZoomOneOne(150);
    EXPECT_EQ(p.ZoomOneOne(), 110);
    p.SetZoomOneOne(10);
    EXPECT_EQ(p.ZoomOneOne(), 90);
    p.SetViewZoom(300);
    EXPECT_EQ(p.ViewZoom(), 150);
}

TEST(ComposerModel, PagesCaptionsAndMaximum) {
    TComposerModel m;
    m.MaxFilms = 2;
    EXPECT_NE(m.AddFilm(), nullptr);
    EXPECT_EQ(m.AddFilm(), nullptr);
    EXPECT_FALSE(m.CanAddFilm());
    EXPECT_EQ(m.CountFilms(), 2);
    EXPECT_EQ(m.FilmCaption(1), "Film 2");
    m.DeleteFilm(1);
    m.DeleteFilm(0);
    // Removing the only page leaves a fresh one.
    ASSERT_EQ(m.CountFilms(), 1);
    EXPECT_EQ(m.FilmCaption(0), "Film 1");
    EXPECT_EQ(m.CurrentIdxFilm(), 0);
    // New pages are A4 portrait until another size is chosen.
    EXPECT_EQ(m.CurrentFilm().Size().SizeNome, "A4");
}

TEST(ComposerModel, FilmSizeTurnsPagePortraitAndUnknownIdIsIgnored) {
    TComposerModel m;
    m.CurrentFilm().SetIsVertical(false);
    m.SetIdFilmSize(11);
    EXPECT_TRUE(m.CurrentFilm().IsVertical());
    EXPECT_EQ(m.CurrentFilm().SizeDicom(), "A3");
    m.SetIdFilmSize(99);
    EXPECT_EQ(m.IdFilmSize(), 11);
    EXPECT_EQ(m.CurrentFilm().SizeDicom(), "A3");
    EXPECT_EQ(FindFilmSize(9)->SizeDicom, "8_5INX11IN");
}

TEST(ComposerModel, ViewCodesAndTags) {
    TComposerModel m;
    struct TCase {
        int32_t code;
        TTypeFilmView view;
        int32_t zoom;
    };
    using enum TTypeFilmView;
    for (const TCase c : {TCase{2, twWidthFilm, 150}, {3, twHeightFilm, 150}, {4, twZoomFilm, 50},
                          {8, twZoomFilm, 200}, {1, twAllFilm, 200}}) {
        m.SetCodeView(c.code);
        EXPECT_EQ(m.TypeView(), c.view);
        EXPECT_EQ(m.ViewZoom(), c.zoom);
        EXPECT_EQ(m.CodeView(), c.code);
        EXPECT_EQ(m.CurrentFilm().TypeView(), c.view);
    }
    m.SetViewZoom(100);
    m.SetTypeView(TTypeFilmView::twZoomFilm);
    EXPECT_EQ(m.CodeView(), 0);
    m.CycleTypeView();
    EXPECT_EQ(m.TypeView(), TTypeFilmView::twWidthFilm);
    m.CycleTypeView();
    m.CycleTypeView();
    EXPECT_EQ(m.TypeView(), TTypeFilmView::twAllFilm);

    int32_t cols = 0, rows = 0;
    EXPECT_TRUE(DecodeGridTag(GridTag(3, 8), cols, rows));
    EXPECT_EQ(cols * 10 + rows, 38);
    EXPECT_FALSE(DecodeGridTag(9 + 2 * 256, cols, rows));
    EXPECT_FALSE(DecodeGridTag(2 + 9 * 256, cols, rows));
    EXPECT_FALSE(DecodeGridTag(0 + 2 * 256, cols, rows));
}

TEST(ComposerModel, GlobalNumbering) {
    TComposerModel m;
    m.SetPanelsCurrentFilm(2, 2);
    m.AddFilm();
    m.SetPanelsCurrentFilm(3, 3);
    EXPECT_EQ(m.CountGlobalPanels(), 13);
    EXPECT_EQ(m.GetIndexGlobal(1, 1), 5);
    m.AddFilm();
    EXPECT_EQ(m.GetIndexGlobal(2, 1), 14);
    int32_t f = 0, p = 0;
    m.GetGlobalPanel(13, f, p);
    EXPECT_EQ(f * 100 + p, 200);
    m.GetGlobalPanel(m.CountGlobalPanels(), f, p);
    EXPECT_EQ(f, -1);
    EXPECT_EQ(p, -1);
}

TEST_F(TSample, OpenFillsPagesInOrderAndReportsFull) {
    TComposerModel m;
    m.SetPanelsCurrentFilm(2, 2);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(m.OpenFileDicom(images[static_cast<size_t>(i)]));
    EXPECT_EQ(Layout(m, images), "0,1,2,3|4,5,-,-");
    EXPECT_EQ(m.CurrentIdxFilm(), 1);

    // A full page with the maximum reached takes nothing and says so.
    TComposerModel one;
    one.MaxFilms = 1;
    ASSERT_TRUE(one.OpenFileDicom(images[0]));
    EXPECT_FALSE(one.OpenFileDicom(images[1]));
    EXPECT_EQ(one.CountFilms(), 1);

    // Bad files raise and leave no page behind.
    EXPECT_EQ(ErrorMessage<EKorva>([&] { m.OpenFileDicom(dir->path() / "absent.dcm"); }),
              std::string("absent.dcm: ") + MsgFileNotExist);
    const fs::path junk = dir->Write("junk.dcm", "not a dicom file at all");
    m.SetPanelsCurrentFilm(1, 1);
    m.CurrentFilm().LoadImage(0, images[0]);
    const int32_t films = m.CountFilms();
    EXPECT_THROW(m.OpenFileDicom(junk), EKorva);
    EXPECT_EQ(m.CountFilms(), films);
}

TEST_F(TSample, DeleteAndShiftMovesLaterImagesBack) {
    TComposerModel m;
    m.SetPanelsCurrentFilm(2, 2);
    for (int i = 0; i < 5; ++i) m.OpenFileDicom(images[static_cast<size_t>(i)]);
    m.SetCurrentIdxFilm(0);
    m.DeleteImageAndShift(0, 1);
    // Page 2 became empty and is gone.
    EXPECT_EQ(Layout(m, images), "0,2,3,4");

    for (int i = 5; i < 10; ++i) m.OpenFileDicom(images[static_cast<size_t>(i)]);
    m.SetCurrentIdxFilm(0);
    EXPECT_EQ(Layout(m, images), "0,2,3,4|5,6,7,8|9,-,-,-");
    m.DeleteImageAndShift(0, 1);
    EXPECT_EQ(Layout(m, images), "0,3,4,5|6,7,8,9");
}

TEST_F(TSample, DragPropagatesOnlyWhenAllSelected) {
    TComposerModel m;
    m.SetPanelsCurrentFilm(2, 1);
    m.OpenFileDicom(images[0]);
    m.OpenFileDicom(images[1]);
    TFilmPage& p = m.CurrentFilm();
    p.LayoutFilm(600, 400);
    p.AllSelezione();  // placing selects none; "Select all" links the panels
    TChImage& a = p.Channel(0);
    TChImage& b = p.Channel(1);
    const float bww = b.WW(), bwl = b.WL();

    m.BeforeOp(0, OP_WINDOW);
    a.SetWW(a.WW() + 100);
    a.SetWL(a.WL() - 20);
    m.AfterOp(0, OP_WINDOW);
    EXPECT_FLOAT_EQ(b.WW(), bww + 100);
    EXPECT_FLOAT_EQ(b.WL(), bwl - 20);

    m.BeforeOp(0, OP_ZOOM);
    a.SetZoom(a.Zoom() * 2);
    m.AfterOp(0, OP_ZOOM);
    EXPECT_FLOAT_EQ(b.Zoom(), 2);

    // The panels' own cores do the same: a middle drag pans the dragged panel
    // and, at the release, the other one by as much of its own size.
    const TVector2f pan0 = b.Pan();
    Drag(p, 0, TMonitorButton::Middle, {50, 50}, {90, 30});
    EXPECT_NE(a.Pan().x, 0.0f);
    // (the grid's last column may be a pixel wider)
    EXPECT_NEAR(b.Pan().x - pan0.x, a.Pan().x, 0.01);
    EXPECT_NEAR(b.Pan().y - pan0.y, a.Pan().y, 0.01);
    EXPECT_EQ(m.LastIndexPanel, 0);

    // One panel selected: only that one changes.
    p.SetSelezione(&a);
    m.BeforeOp(0, OP_WINDOW);
    a.SetWW(a.WW() + 100);
    m.AfterOp(0, OP_WINDOW);
    EXPECT_FLOAT_EQ(b.WW(), bww + 100);
    // A drag on an unselected panel selects it alone.
    Drag(p, 1, TMonitorButton::Right, {50, 50}, {70, 50});
    EXPECT_TRUE(b.Selected());
    EXPECT_FALSE(a.Selected());
    EXPECT_GT(b.WW(), bww + 100);
    EXPECT_EQ(m.LastIndexPanel, 1);
}

TEST_F(TSample, ImagesRenderIntoTheirCells) {
    TComposerModel m;
    m.SetPanelsCurrentFilm(2, 2);
    m.OpenFileDicom(images[0]);
    const QImage img = Render(m.CurrentFilm());
    ASSERT_EQ(img.size(), QSize(1680, 2376));
    // The head phantom shows grey in the middle of the first cell; the empty
    // fourth cell is the black page background.
    const QRgb mid = img.pixel(420, 594);
    EXPECT_GT(qGray(mid), 20);
    EXPECT_EQ(img.pixel(1260, 1782) & 0xFFFFFF, 0u);
}

TEST_F(TSample, OutputFollowsTheViewOfEachImage) {
    TComposerModel m;
    m.SetPanelsCurrentFilm(1, 1);
    m.OpenFileDicom(images[0]);
    TFilmPage& p = m.CurrentFilm();
    TChImage& ch = p.Channel(0);
    const QImage plain = Render(p);

    // Both flips are a half turn.
    ch.FlipH();
    ch.FlipV();
    const QImage flipped = Render(p);
    ch.Reset();
    ch.RotateRight();
    ch.RotateRight();
    EXPECT_EQ(flipped, Render(p));
    EXPECT_NE(flipped, plain);
    ch.Reset();
    EXPECT_EQ(Render(p), plain);

    // Inversion turns the middle grey round.
    ch.SetIsInvert(true);
    const QImage inverted = Render(p);
    const int32_t x = plain.width() / 2, y = plain.height() / 2;
    EXPECT_NEAR(qGray(inverted.pixel(x, y)), 255 - qGray(plain.pixel(x, y)), 2);
    ch.Reset();

    // A label is drawn over the picture in its colour, on its background,
    // at a height in mm of the output.
    TGOLabel* label = ch.AddObjLabel("MMMMMMMM", 10);
    label->UnitHeight = TUnitLength::ul_mmDevice;
    label->SetPos({static_cast<float>(ch.ImageInfo.cols) / 2, static_cast<float>(ch.ImageInfo.rows) / 10});
    label->Font.Color = 0x0000FF;  // red
    label->Brush = {0x0000FF, TBrushStyle::bsSolid};
    ch.SetStatoModifyObjs();
    const QImage labelled = Render(p);
    int32_t red = 0;
    for (int32_t yy = 0; yy < labelled.height(); ++yy)
        for (int32_t xx = 0; xx < labelled.width(); ++xx)
            if ((labelled.pixel(xx, yy) & 0xFFFFFF) == 0xFF0000u && labelled.pixel(xx, yy) != plain.pixel(xx, yy))
                ++red;
    // 10 mm at 8 pixels a mm: at least 80 rows of a text several times as wide.
    EXPECT_GT(red, 80 * 200);
    EXPECT_EQ(labelled.pixel(x, y), plain.pixel(x, y));
}

TEST_F(TSample, ScreenKeepsTheFrameItReadAndAGoneFileFailsTheOutput) {
    const fs::path copy = dir->path() / "gone.dcm";
    fs::copy_file(images[0], copy, fs::copy_options::overwrite_existing);
    TComposerModel m;
    m.SetPanelsCurrentFilm(2, 1);
    m.OpenFileDicom(copy);
    TFilmPage& p = m.CurrentFilm();
    p.LayoutFilm(420, 594);
    const auto mid = [&](int32_t i) {
        p.Core(i).UpdateDisplay();
        const QImage& s = p.Monitor(i).Surface().Image();
        return s.pixel(s.width() / 2, s.height() / 2);
    };
    EXPECT_GT(qGray(mid(0)), 20);
    EXPECT_EQ(mid(1) & 0xFFFFFF, 0u);
    const TStageCounters before = p.Core(0).Counters();

    // Repaints, window changes and a change of grid that keeps the panel do
    // not read the file again: it may go away meanwhile.
    fs::remove(copy);
    p.Channel(0).SetWW(p.Channel(0).WW() * 2);
    EXPECT_GT(qGray(mid(0)), 20);
    m.SetPanelsCurrentFilm(1, 2);
    p.LayoutFilm(420, 594);
    EXPECT_GT(qGray(mid(0)), 20);
    EXPECT_EQ(p.Core(0).Counters().Reload, before.Reload);
    // The output reads every frame afresh, and says that the file is gone.
    EXPECT_THROW(Render(p), EKorva);
}

TEST_F(TSample, InfoStudyDropsPixelData) {
    TComposerModel m;
    m.LoadInfoStudyDicom(images[0]);
    ASSERT_NE(m.InfoDicom(), nullptr);
    EXPECT_EQ(m.InfoDicom()->Dataset().findElement(0x7FE00010), nullptr);
    EXPECT_NE(m.InfoDicom()->Dataset().findElement(0x00100010), nullptr);

    const fs::path cfg = dir->Write("info.txt", "0:Name\n1:Date\n0:Id\n7:ignored\nno colon\n");
    m.LoadConfigInfoStudy(cfg);
    ASSERT_EQ(m.InfoPrintRows.size(), 2u);
    EXPECT_EQ(m.InfoPrintRows[0], (std::vector<std::string>{"Name", "Id"}));
    EXPECT_EQ(m.InfoPrintRows[1], (std::vector<std::string>{"Date"}));
}

TEST_F(TSample, CornerTextsFollowTheModalityModel) {
    TModelliOverlay& models = GlobalModelliOverlay();
    const TModelliOverlay saved = models;
    models.Clear();
    models.LoadConfig("0:default\n[CT]\n1:Pat $(0010,0010)\n3:W #(0) L #(1)\n[MR]\n1:mr\n");
    TComposerModel m;
    m.OpenFileDicom(images[0]);
    TChImage& ch = m.CurrentFilm().Channel(0);
    const auto lines = [&ch](int32_t quad) {
        std::vector<std::string> v;
        for (int32_t i = 0; i < ch.OverlayLabel().GetCountLines(quad); ++i)
            v.push_back(ch.OverlayLabel().LineParam(quad, i));
        return v;
    };
    ASSERT_EQ(lines(1).size(), 1u);
    EXPECT_EQ(lines(1)[0].rfind("Pat PHANTOM", 0), 0u) << lines(1)[0];
    EXPECT_TRUE(lines(0).empty());
    ch.SetWW(400);
    ch.SetWL(-20);
    EXPECT_EQ(lines(3), (std::vector<std::string>{"W 400 L -20"}));

    // No model for the modality: the default model.
    models.Clear();
    models.LoadConfig("0:default\n[MR]\n1:mr\n");
    m.CurrentFilm().LoadImage(0, images[1]);
    EXPECT_EQ(lines(0), (std::vector<std::string>{"default"}));
    models = saved;
}

// Shapes drawn by drags on the panel's core show in the output raster where
// they were drawn, stay with the panel through a change of grid, and
// deleting the selected one gives back the plain page.
TEST_F(TSample, ShapesDrawnOnThePanelShowInTheOutputAndGoWhenDeleted) {
    TComposerModel m;
    TFilmPage& p = FilmOfOne(m, images[0]);
    TCoreProcessing& core = p.Core(0);
    core.UpdateDisplay();
    const QImage plain = Render(p);
    int32_t kind = 0;
    core.OnRequestOp = [](TMonitorButton, TMonitorShift) { return OP_CREATE; };
    core.OnCreateGrObj = [&kind]() -> std::unique_ptr<TGrafObj> {
        switch (kind) {
        case 0: return std::make_unique<TGOLine>();
        case 1: return std::make_unique<TGORectangle>();
        case 2: return std::make_unique<TGOEllisse>();
        default: return std::make_unique<TGOAngolo>();
        }
    };
    const TPoint size = core.Size();
    const TPoint from{size.X / 4, size.Y / 2}, to{size.X * 3 / 4, size.Y / 2};
    // Every shape passes through the middle of the drag: a line along it, the
    // top edge of a rectangle or ellipse, an angle's first arm.
    const TPoint ends[] = {to, {to.X, to.Y + size.Y / 10}, {to.X, to.Y + size.Y / 10}, to};
    const QPoint mid(840, 1188);  // the output point under the middle of the drag
    for (kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        Drag(p, 0, TMonitorButton::Left, from, ends[kind]);
        ASSERT_EQ(p.Channel(0).CountGrafObjs(), 1);
        const QImage drawn = Render(p);
        int32_t near = 0, far = 0;
        for (int32_t y = 0; y < drawn.height(); ++y)
            for (int32_t x = 0; x < drawn.width(); ++x)
                if (drawn.pixel(x, y) != plain.pixel(x, y)) {
                    if (std::abs(x - mid.x()) <= 30 && std::abs(y - mid.y()) <= 30) ++near;
                    if (y < drawn.height() / 4) ++far;
                }
        EXPECT_GT(near, 20);
        EXPECT_EQ(far, 0);

        m.SetPanelsCurrentFilm(1, 2);
        m.SetPanelsCurrentFilm(1, 1);
        EXPECT_EQ(Render(p), drawn);

        EXPECT_TRUE(m.HasSelectedObjects());
        EXPECT_TRUE(m.DeleteSelectedObjects());
        EXPECT_FALSE(m.DeleteSelectedObjects());
        EXPECT_EQ(Render(p), plain);
    }
}

// A film is no editing view: a label and the shapes just made are selected
// on the panel (selection colour, handles), yet the film shows them as they
// print, with no pixel of the selection colour.
TEST_F(TSample, FilmsDrawSelectedAnnotationsUnselected) {
    TComposerModel m;
    TFilmPage& p = FilmOfOne(m, images[0]);
    TCoreProcessing& core = p.Core(0);
    TChImage& ch = p.Channel(0);
    const uint32_t selection = ColorToRgb32(ch.ColorMisureSelez);
    const auto count = [selection](const QImage& im) {
        int64_t n = 0;
        for (int32_t y = 0; y < im.height(); ++y)
            for (int32_t x = 0; x < im.width(); ++x) n += (im.pixel(x, y) | 0xFF000000u) == selection;
        return n;
    };
    const QImage plain = Render(p);
    ASSERT_EQ(count(plain), 0);
    core.OnRequestOp = [](TMonitorButton, TMonitorShift) { return OP_CREATE; };
    core.OnCreateGrObj = []() -> std::unique_ptr<TGrafObj> { return std::make_unique<TGOLine>(); };
    const TPoint size = core.Size();
    Drag(p, 0, TMonitorButton::Left, {size.X / 4, size.Y / 2}, {size.X * 3 / 4, size.Y / 2});
    TGOLabel* label = ch.AddObjLabel("NEW LABEL", 6);
    label->SetPos({100, 100});
    label->SetState(TStateObj::soSelected);
    ASSERT_EQ(ch.CountObjsSelected(), 2);
    core.LowerStato(STATO_RELOAD);
    core.UpdateDisplay();
    EXPECT_GT(count(p.Monitor(0).Surface().Image()), 0);  // the panel shows the selection
    const QImage film = Render(p);
    EXPECT_NE(film, plain);  // the annotations print
    EXPECT_EQ(count(film), 0);
    EXPECT_EQ(ch.CountObjsSelected(), 2);  // and stay selected for editing
}

// The host's measurement settings reach the films: the page settings and
// every image placed afterwards take the record's font, height and colours.
TEST_F(TSample, RecordSettingsReachThePlacedImages) {
    TComposerParams p = ComposerParamsDefaults();
    p.fontMisure.Set("Liberation Serif");
    p.mmHeightMisure = 9;
    p.coloreMisure = 0x00FF00;
    p.coloreMisureSel = 0xFF0000;
    p.fontOverlay.Set("Liberation Mono");
    p.mmHeightOverlay = 3;
    p.coloreOverlay = 0x0000FF;
    p.IsSaveToner = 1;
    TComposerModel m;
    TFilmSettings st = m.Settings();
    SettingsFromParams(p, st);
    m.SetSettings(st);
    ASSERT_TRUE(m.OpenFileDicom(images[0]));
    TChImage& ch = m.CurrentFilm().Channel(0);
    EXPECT_EQ(ch.FontMisure().Font.Name, "Liberation Serif");
    EXPECT_EQ(ch.mmHeightMisure, 9);
    EXPECT_EQ(ch.FontMisure().Color, 0x00FF00u);
    EXPECT_EQ(ch.ColorMisureSelez, 0xFF0000u);
    EXPECT_EQ(ch.FontOverlay().Font.Name, "Liberation Mono");
    EXPECT_EQ(ch.mmHeightOverlay, 3);
    EXPECT_EQ(ch.FontOverlay().Color, 0x0000FFu);
    EXPECT_EQ(m.Settings().PageColor, 0xFFFFFFu);
}

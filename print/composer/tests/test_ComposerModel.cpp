#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>

#include <fstream>

#include "dicom/Dataset.h"
#include "dicom/FileDicom.h"
#include "platform/error.h"
#include "print/composer/ComposerModel.h"
#include "print/composer/tests/composer_sample.h"
#include "print/overlay/OverlayModels.h"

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
        for (int32_t i = 0; i < m.Film(f).CountPanels(); ++i) {
            const TComposerImage* im = m.Film(f).Image(i);
            s += im ? std::to_string(std::find(images.begin(), images.end(), im->Path()) - images.begin()) : "-";
            s += i + 1 < m.Film(f).CountPanels() ? "," : "";
        }
    }
    return s;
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
    TPageSettings s;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TComposerPage p;
        p.SetSize(*FindFilmSize(c.sizeId), c.vertical);
        p.SetPanels(c.nx, c.ny);
        s.mmGap = c.gap;
        s.dmmBorder = c.border;
        const QImage img = p.Render(s);
        EXPECT_EQ(img.width(), c.w);
        EXPECT_EQ(img.height(), c.h);
    }
}

TEST(ComposerPage, EmptyPanelsAreBorderAroundBackground) {
    TComposerPage p;
    p.SetSize(*FindFilmSize(12), true);
    p.SetPanels(2, 2);
    TPageSettings s;
    s.mmGap = 2;
    s.BorderColor = 0x0000FF;  // red
    s.PageColor = 0x00FF00;    // green
    for (int32_t border : {1, 0}) {
        SCOPED_TRACE(border);
        s.dmmBorder = border;
        const QImage img = p.Render(s);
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
    TComposerPage p;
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
    m.CurrentFilm().IsVertical = false;
    m.SetIdFilmSize(11);
    EXPECT_TRUE(m.CurrentFilm().IsVertical);
    EXPECT_EQ(m.CurrentFilm().Size().SizeDicom, "A3");
    m.SetIdFilmSize(99);
    EXPECT_EQ(m.IdFilmSize(), 11);
    EXPECT_EQ(m.CurrentFilm().Size().SizeDicom, "A3");
    EXPECT_EQ(FindFilmSize(9)->SizeDicom, "8_5INX11IN");
}

TEST(ComposerModel, ViewCodesAndTags) {
    TComposerModel m;
    struct TCase {
        int32_t code;
        TTypeFilmView view;
        int32_t zoom;
    };
    for (const TCase c : {TCase{2, twWidthFilm, 150}, {3, twHeightFilm, 150}, {4, twZoomFilm, 50},
                          {8, twZoomFilm, 200}, {1, twAllFilm, 200}}) {
        m.SetCodeView(c.code);
        EXPECT_EQ(m.TypeView(), c.view);
        EXPECT_EQ(m.ViewZoom(), c.zoom);
        EXPECT_EQ(m.CodeView(), c.code);
        EXPECT_EQ(m.CurrentFilm().TypeView, c.view);
    }
    m.SetViewZoom(100);
    m.SetTypeView(twZoomFilm);
    EXPECT_EQ(m.CodeView(), 0);
    m.CycleTypeView();
    EXPECT_EQ(m.TypeView(), twWidthFilm);
    m.CycleTypeView();
    m.CycleTypeView();
    EXPECT_EQ(m.TypeView(), twAllFilm);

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
    EXPECT_EQ(ErrorMessage<EKorva>([&] { m.OpenFileDicom(dir->path() / "absent.dcm"); }), msg::FileNotExist);
    const fs::path junk = dir->Write("junk.dcm", "not a dicom file at all");
    m.SetPanelsCurrentFilm(1, 1);
    m.CurrentFilm().SetImage(0, std::make_unique<TComposerImage>(images[0]));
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
    TComposerPage& p = m.CurrentFilm();
    TComposerImage& a = *p.Image(0);
    TComposerImage& b = *p.Image(1);
    const double bww = b.WW, bwl = b.WL;

    m.BeforeOp(0, OP_WINDOW);
    a.WW += 100;
    a.WL -= 20;
    m.AfterOp(0, OP_WINDOW);
    EXPECT_DOUBLE_EQ(b.WW, bww + 100);
    EXPECT_DOUBLE_EQ(b.WL, bwl - 20);

    m.BeforeOp(0, OP_ZOOM);
    a.Zoom *= 2;
    m.AfterOp(0, OP_ZOOM);
    EXPECT_DOUBLE_EQ(b.Zoom, 2);

    m.BeforeOp(0, OP_PAN);
    m.AfterOp(0, OP_PAN, 0.25, -0.5);
    EXPECT_EQ(b.Pan, QPointF(0.25, -0.5));

    // One panel selected: only that one changes.
    p.SetSelezione(0);
    m.BeforeOp(0, OP_WINDOW);
    a.WW += 100;
    m.AfterOp(0, OP_WINDOW);
    EXPECT_DOUBLE_EQ(b.WW, bww + 100);
    // A drag on an unselected panel selects it alone.
    m.BeforeOp(1, OP_ZOOM);
    EXPECT_TRUE(p.IsSelected(1));
    EXPECT_FALSE(p.IsSelected(0));
}

TEST_F(TSample, ImagesRenderIntoTheirCells) {
    TComposerModel m;
    m.SetPanelsCurrentFilm(2, 2);
    m.OpenFileDicom(images[0]);
    const QImage img = m.CurrentFilm().Render(m.Settings);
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
    TComposerPage& p = m.CurrentFilm();
    TComposerImage& im = *p.Image(0);
    const QImage plain = p.Render(m.Settings);

    // Both flips are a half turn.
    im.FlipH = im.FlipV = true;
    const QImage flipped = p.Render(m.Settings);
    im.FlipH = im.FlipV = false;
    im.Rotate = 2;
    EXPECT_EQ(flipped, p.Render(m.Settings));
    EXPECT_NE(flipped, plain);
    im.Reset();
    EXPECT_EQ(p.Render(m.Settings), plain);

    // Inversion turns the middle grey round.
    im.Invert = true;
    const QImage inverted = p.Render(m.Settings);
    const int32_t x = plain.width() / 2, y = plain.height() / 2;
    EXPECT_NEAR(qGray(inverted.pixel(x, y)), 255 - qGray(plain.pixel(x, y)), 2);
    im.Reset();

    // A label is drawn over the picture in its place, in its colour.
    TImageLabel label;
    label.Text = "MMMMMMMM";
    label.Pos = {0.5, 0.05};
    label.mmHeight = 10;
    label.Color = 0x0000FF;  // red
    label.Transparent = false;
    label.BkColor = 0x0000FF;
    im.Labels.push_back(label);
    const QImage labelled = p.Render(m.Settings);
    EXPECT_EQ(labelled.pixel(plain.width() / 2 + 4, plain.height() / 20 + 4) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(labelled.pixel(x, y), plain.pixel(x, y));
}

TEST_F(TSample, ScreenShowsThePictureAndAGoneFileLeavesThePanelEmpty) {
    const fs::path copy = dir->path() / "gone.dcm";
    fs::copy_file(images[0], copy, fs::copy_options::overwrite_existing);
    TComposerModel m;
    m.SetPanelsCurrentFilm(2, 1);
    m.OpenFileDicom(copy);
    TComposerPage& p = m.CurrentFilm();
    const QRect r(0, 0, 420, 594);
    QImage screen(r.size(), QImage::Format_RGB32);
    const auto draw = [&] {
        screen.fill(Qt::white);
        QPainter painter(&screen);
        p.DrawScaled(painter, r, m.Settings, -1);
    };
    draw();
    const QPoint mid = p.CellRect(r, 0, 0).center();
    EXPECT_GT(qGray(screen.pixel(mid)), 20);
    EXPECT_EQ(screen.pixel(p.CellRect(r, 1, 0).center()) & 0xFFFFFF, 0u);

    // The file goes away: the panel is drawn empty, the output says why;
    // the same when the panel is opened again after a change of grid.
    fs::remove(copy);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        draw();
        EXPECT_EQ(screen.pixel(mid) & 0xFFFFFF, 0u);
        EXPECT_THROW(p.Render(m.Settings), EKorva);
        m.SetPanelsCurrentFilm(1, 2);
        draw();
        m.SetPanelsCurrentFilm(2, 1);
    }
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
    TModelliOverlay models;
    models.LoadConfig("0:default\n[CT]\n1:Pat $(0010,0010)\n3:W #(0) L #(1)\n[MR]\n1:mr\n");
    TComposerModel m;
    m.OverlayModels = &models;
    m.OpenFileDicom(images[0]);
    TComposerImage& im = *m.CurrentFilm().Image(0);
    ASSERT_EQ(im.CornerTexts(1).size(), 1u);
    EXPECT_EQ(im.CornerTexts(1)[0].rfind("Pat PHANTOM", 0), 0u) << im.CornerTexts(1)[0];
    EXPECT_TRUE(im.CornerTexts(0).empty());
    im.WW = 400;
    im.WL = -20;
    EXPECT_EQ(im.CornerTexts(3), (std::vector<std::string>{"W 400 L -20"}));

    // No model for the modality: the default model.
    TModelliOverlay other;
    other.LoadConfig("0:default\n[MR]\n1:mr\n");
    m.OverlayModels = &other;
    m.CurrentFilm().LoadImage(0, images[1], &other);
    EXPECT_EQ(m.CurrentFilm().Image(0)->CornerTexts(0), (std::vector<std::string>{"default"}));
}

// Shapes drawn by a drag on the screen page show in the output raster where
// they were drawn, come back when the panel's channel is opened again, and
// deleting them gives back the plain page.
TEST_F(TSample, ShapesDrawnOnScreenShowInTheOutputAndGoWhenDeleted) {
    TComposerModel m;
    m.SetPanelsCurrentFilm(1, 1);
    m.OpenFileDicom(images[0]);
    TComposerPage& p = m.CurrentFilm();
    TComposerImage& im = *p.Image(0);
    const QImage plain = p.Render(m.Settings);
    const QRect r(0, 0, 420, 594);  // a quarter of the output's scale
    const QRect cell = p.CellRect(r, 0, 0);
    const QPointF from(cell.left() + cell.width() * 0.25, cell.center().y());
    const QPointF to(cell.left() + cell.width() * 0.75, cell.center().y());
    QPointF a, b;
    ASSERT_TRUE(p.PanelToImage(r, m.Settings, 0, from, a));
    ASSERT_TRUE(p.PanelToImage(r, m.Settings, 0, to, b));
    EXPECT_NEAR(a.x(), im.Cols() * 0.25, im.Cols() * 0.03);
    EXPECT_NEAR(b.x(), im.Cols() * 0.75, im.Cols() * 0.03);
    EXPECT_NEAR(a.y(), im.Rows() * 0.5, im.Rows() * 0.03);
    QPointF none;
    EXPECT_FALSE(p.PanelToImage(r, m.Settings, 1, from, none));
    EXPECT_EQ(p.ShapeAt(r, m.Settings, 0, (from + to) / 2), -1);

    // Every shape passes through the middle of the drag: a line along it, the
    // top edge of a rectangle or ellipse, an angle's first arm.
    const QPointF down(0, im.Rows() * 0.1), up(0, -im.Rows() * 0.25);
    const struct {
        TShapeKind kind;
        QPointF B, C;
    } cases[] = {{TShapeKind::Line, b, b},
                 {TShapeKind::Rectangle, b + down, b + down},
                 {TShapeKind::Ellipse, b + down, b + down},
                 {TShapeKind::Angle, b, a + up}};
    const QPoint mid = ((from + to) / 2 * 4).toPoint();  // the output point under the middle of the drag
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        im.Shapes = {{c.kind, a, c.B, c.C, false, 0}};
        const QImage drawn = p.Render(m.Settings);
        int32_t near = 0, far = 0;
        for (int32_t y = 0; y < drawn.height(); ++y)
            for (int32_t x = 0; x < drawn.width(); ++x)
                if (drawn.pixel(x, y) != plain.pixel(x, y)) {
                    if (std::abs(x - mid.x()) <= 30 && std::abs(y - mid.y()) <= 30) ++near;
                    if (y < drawn.height() / 4) ++far;
                }
        EXPECT_GT(near, 20);
        EXPECT_EQ(far, 0);
        EXPECT_EQ(p.ShapeAt(r, m.Settings, 0, (from + to) / 2), 0);

        // A change of grid opens the channel again: the shape is drawn anew.
        m.SetPanelsCurrentFilm(1, 2);
        m.SetPanelsCurrentFilm(1, 1);
        EXPECT_EQ(p.Render(m.Settings), drawn);

        im.Shapes[0].Selected = true;
        im.DeleteSelectedShapes();
        EXPECT_EQ(p.Render(m.Settings), plain);
    }
}

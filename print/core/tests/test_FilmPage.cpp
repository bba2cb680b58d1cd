// The film page: output raster sizes, clamped gaps and borders, empty and
// filled cells, and panel management.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "print/core/FilmPage.h"
#include "print_fixture.h"

using namespace korva;
using namespace korva::test;

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

namespace {

uint32_t Px(const QImage& im, int x, int y) { return im.pixel(x, y) & 0xFFFFFF; }

} // namespace

TEST(FilmPage, RasterSizesFollowTheFilmTable) {
    struct Case {
        int32_t sx, sy, unita;
        bool vertical;
        int32_t nx, ny, gap;
        int32_t W, H, cw, ch;
    };
    const Case cases[] = {
        {210, 297, UNIT_MM, true, 2, 2, 0, 1680, 2376, 840, 1188},
        // Every row, the last included, is followed by the gap.
        {210, 297, UNIT_MM, true, 2, 2, 2, 1680, 2376, 832, 1172},
        {14, 17, UNIT_INCH, false, 1, 1, 0, 3454, 2845, 3454, 2845},
        {24, 30, UNIT_CM, true, 3, 1, 0, 1920 / 3 * 3, 2400, 640, 2400},
        {85, 110, UNIT_TENTH_INCH, true, 1, 1, 0, 1727, 2235, 1727, 2235},
    };
    for (const Case& c : cases) {
        TFilmSettings s;
        s.mmGap = c.gap;
        TFilmPage page(s);
        page.SetSize(1, c.sx, c.sy, c.unita, "x", "x", c.vertical);
        page.SetPanels(c.nx, c.ny);
        QImage bmp;
        page.PrintFilmToBitmap(bmp);
        EXPECT_EQ(bmp.width(), c.W) << c.sx << "x" << c.sy;
        EXPECT_EQ(bmp.height(), c.H) << c.sx << "x" << c.sy;
        EXPECT_EQ(page.OutputCell(), (TPoint{c.cw, c.ch})) << c.sx << "x" << c.sy;
        EXPECT_EQ(bmp.format(), QImage::Format_RGB32);
    }
}

TEST(FilmPage, EmptyCellsShowBorderAroundThePageColour) {
    TFilmSettings s;
    s.BorderTenthsMM = 1;  // 0.8 pixels rounds to 1
    s.BorderColor = 0x0000FF;  // red
    s.PageColor = 0x000000;
    s.mmGap = 1;
    TFilmPage page(s);
    page.SetSize(12, 20, 20, UNIT_MM, "s", "s");
    page.SetPanels(2, 1);
    QImage bmp;
    page.PrintFilmToBitmap(bmp);
    // cw = (160 - 8) / 2 = 76, ch = 160 - 8 = 152.
    ASSERT_EQ(bmp.width(), 160);
    ASSERT_EQ(bmp.height(), 160);
    EXPECT_EQ(Px(bmp, 0, 0), 0xFF0000u);    // border, red as RGB
    EXPECT_EQ(Px(bmp, 1, 1), 0x000000u);    // page colour inside
    EXPECT_EQ(Px(bmp, 75, 10), 0xFF0000u);  // right border of cell 0
    EXPECT_EQ(Px(bmp, 78, 10), 0xFFFFFFu);  // the gap is white
    EXPECT_EQ(Px(bmp, 84, 10), 0xFF0000u);  // cell 1 starts after the gap
    EXPECT_EQ(Px(bmp, 10, 155), 0xFFFFFFu); // the gap after the last row
}

TEST(FilmPage, GapAndBorderAreClampedSoEveryCellKeepsAPixel) {
    TFilmSettings s;
    s.mmGap = 1000000;
    s.BorderTenthsMM = 100000;
    TFilmPage page(s);
    page.SetSize(12, 10, 10, UNIT_MM, "s", "s");
    page.SetPanels(8, 8);
    QImage bmp;
    page.PrintFilmToBitmap(bmp);
    const TPoint cell = page.OutputCell();
    EXPECT_GE(cell.X, 1);
    EXPECT_GE(cell.Y, 1);
    EXPECT_LE(bmp.width(), 80);
    EXPECT_LE(bmp.height(), 80);
    // Negative settings count as none.
    s.mmGap = -5;
    s.BorderTenthsMM = -3;
    TFilmPage neg(s);
    neg.SetSize(12, 10, 10, UNIT_MM, "s", "s");
    neg.SetPanels(2, 2);
    EXPECT_EQ(neg.OutputCell(), (TPoint{40, 40}));
}

TEST(FilmPage, PanelCountsAndLimits) {
    TFilmPage page(TFilmSettings{});
    EXPECT_EQ(page.CountPanels(), 1);
    page.SetPanels(3, 2);
    EXPECT_EQ(page.CountPanels(), 6);
    page.SetPanels(9, 1);
    page.SetPanels(0, 3);
    EXPECT_EQ(page.CountPanels(), 6);
    EXPECT_EQ(page.CountX(), 3);
    EXPECT_EQ(page.FindFirstEmpty(), 0);
    EXPECT_TRUE(page.IsAllEmpty());
    page.SetZoomOneOne(150);
    EXPECT_EQ(page.ZoomOneOne(), 110);
    page.SetViewZoom(300);
    EXPECT_EQ(page.ViewZoom(), 150);
    EXPECT_EQ(ErrorMessage([&] { page.LoadImage(0, "/nonexistent/x.dcm"); }),
              std::string("x.dcm: ") + MsgFileNotExist);
    EXPECT_TRUE(page.IsEmpty(0));
    EXPECT_TRUE(page.Channel(0).PathFile().empty());
}

TEST(FilmPage, DrawnOnADeviceKeepsItsProportions) {
    TFilmSettings s;
    s.PageColor = 0x00FF00;  // green empty panel
    TFilmPage page(s);
    page.SetSize(12, 10, 20, UNIT_MM, "s", "s");  // 80 x 160 pixels
    TQtCanvas dc;
    dc.Resize(100, 100);
    dc.FillRect({0, 0, 100, 100}, 0xFF0000);  // blue device
    page.PrintFilmToDC(dc, {100, 100}, nullptr, true);
    // 50 x 100, centred: columns 25..74.
    EXPECT_EQ(Px(dc.Image(), 24, 50), 0x0000FFu);
    EXPECT_EQ(Px(dc.Image(), 26, 50), 0x00FF00u);
    EXPECT_EQ(Px(dc.Image(), 73, 50), 0x00FF00u);
    EXPECT_EQ(Px(dc.Image(), 76, 50), 0x0000FFu);
    dc.FillRect({0, 0, 100, 100}, 0xFF0000);
    const TRect target{10, 10, 20, 30};  // width 20, height 30
    page.PrintFilmToDC(dc, {100, 100}, &target, false);
    EXPECT_EQ(Px(dc.Image(), 29, 39), 0x00FF00u);
    EXPECT_EQ(Px(dc.Image(), 31, 39), 0x0000FFu);
}

TEST(FilmPage, FilesWithoutADrawableImageLeaveNoPanel) {
    ScopedTempDir dir("korva_filmpage_refuse");
    TPrintImage im;
    im.values = {100, 200, 300};
    const fs::path good = MakePrintImage(dir.path(), "good", im);
    if (good.empty()) GTEST_SKIP() << "dump2dcm not available";
    // The same image JPEG-compressed (lossless), as media hold it.
    const fs::path jpeg = dir.path() / "jpeg.dcm";
    if (RunExitCode({"dcmcjpeg", "+e1", good.string(), jpeg.string()}) != 0) GTEST_SKIP() << "dcmcjpeg not available";
    // A structured report: no rows, no columns, no pixels.
    const fs::path srText = dir.Write("sr.txt",
                                      "(0008,0016) UI =ComprehensiveSRStorage\n(0008,0018) UI 1.2.3.9\n"
                                      "(0008,0060) CS [SR]\n(0020,000d) UI 1.2.3\n(0020,000e) UI 1.2.3.4\n"
                                      "(0040,a040) CS [CONTAINER]\n");
    const fs::path sr = dir.path() / "sr.dcm";
    ASSERT_EQ(RunExitCode({"dump2dcm", srText.string(), sr.string()}), 0);
    // An image header whose pixel data is missing: the good image's text without it.
    const fs::path noPixels = dir.path() / "nopixels.dcm";
    {
        std::ifstream in(dir.path() / "good.txt");
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const fs::path t = dir.Write("nopixels.txt", text.substr(0, text.find("(7fe0,0010)")));
        ASSERT_EQ(RunExitCode({"dump2dcm", t.string(), noPixels.string()}), 0);
    }
    const struct {
        const char* name;
        fs::path path;
        std::string message;
    } cases[] = {
        // Nothing to name.
        {"empty path", fs::path(), MsgFileNotExist},
        {"missing", dir.path() / "gone.dcm", std::string("gone.dcm: ") + MsgFileNotExist},
        {"compressed", jpeg,
         "jpeg.dcm: Pixel data incapsulati (compressi): il frame non può essere letto direttamente"},
        {"report", sr, std::string("sr.dcm: ") + MsgReportNotImage},
        {"no pixel data", noPixels, "nopixels.dcm: Frame non contenuto interamente nel file"},
    };
    for (const auto& c : cases) {
        TFilmPage page(TFilmSettings{});
        page.SetPanels(2, 1);
        page.LoadImage(0, good);
        EXPECT_EQ(ErrorMessage([&] { page.LoadImage(1, c.path); }), c.message) << c.name;
        EXPECT_TRUE(page.IsEmpty(1)) << c.name;
        EXPECT_TRUE(page.Channel(1).PathFile().empty()) << c.name;
        // Refreshing and printing the page go on with the good image alone.
        page.Core(0).UpdateDisplay();
        page.Core(1).UpdateDisplay();
        QImage bmp;
        EXPECT_NO_THROW(page.PrintFilmToBitmap(bmp)) << c.name;
        EXPECT_EQ(page.FindFirstEmpty(), 1) << c.name;
    }
}

TEST(FilmPage, PlacingImagesSelectsNoneSoDeleteKeepsThem) {
    ScopedTempDir dir("korva_filmpage_select");
    const fs::path good = MakePrintImage(dir.path(), "good", TPrintImage{});
    if (good.empty()) GTEST_SKIP() << "dump2dcm not available";
    TFilmPage page(TFilmSettings{});
    page.SetPanels(2, 2);
    ASSERT_TRUE(page.IsAllSelect());
    for (int32_t i = 0; i < 3; ++i) page.LoadImage(i, good);
    EXPECT_FALSE(page.IsAllSelect());
    page.Delete();
    for (int32_t i = 0; i < 3; ++i) EXPECT_FALSE(page.IsEmpty(i)) << i;
    // What the user selects is what goes.
    page.SetSelezione(&page.Channel(1));
    page.Delete();
    EXPECT_FALSE(page.IsEmpty(0));
    EXPECT_TRUE(page.IsEmpty(1));
    EXPECT_FALSE(page.IsEmpty(2));
    // "Select all" still takes every image.
    page.AllSelezione();
    page.Delete();
    EXPECT_TRUE(page.IsAllEmpty());
}

TEST(FilmPage, AnImageThatCannotBeDrawnRefusesThePage) {
    ScopedTempDir dir{"korva_print_filmpage_refuse"};
    TPrintImage good;
    good.values = std::vector<int32_t>(64, 100);
    good.window = "200\\100";
    const fs::path pg = MakePrintImage(dir.path(), "good", good);
    if (pg.empty()) GTEST_SKIP() << "dump2dcm not available";
    TPrintImage hsv = good;
    hsv.photometric = "HSV";
    hsv.bitsAllocated = hsv.bitsStored = 8;
    const fs::path ph = MakePrintImage(dir.path(), "hsv", hsv);
    TFilmPage page(TFilmSettings{});
    page.SetSize(12, 20, 10, UNIT_MM, "s", "s");
    page.SetPanels(2, 1);
    page.LoadImage(0, pg);
    page.LoadImage(1, ph);
    QImage bmp;
    EXPECT_EQ(ErrorMessage([&] { page.PrintFilmToBitmap(bmp); }),
              std::string(MsgImageNotPrintable) + "hsv.dcm (Photometric Interpretation \"HSV\" non disegnabile)");
    // The same page without it prints.
    page.ClearPanel(1);
    page.PrintFilmToBitmap(bmp);
    EXPECT_EQ(bmp.size(), QSize(160, 80));
}

TEST(FilmPage, AFileReplacedAfterPlacingRefusesThePage) {
    ScopedTempDir dir{"korva_print_filmpage_replaced"};
    TPrintImage a;
    a.values = std::vector<int32_t>(64, 100);
    TPrintImage b;
    b.values = std::vector<int32_t>(64, 3000);
    const fs::path pa = MakePrintImage(dir.path(), "placed", a), pb = MakePrintImage(dir.path(), "other", b);
    if (pa.empty() || pb.empty()) GTEST_SKIP() << "dump2dcm not available";
    TFilmPage page(TFilmSettings{});
    page.SetSize(12, 10, 10, UNIT_MM, "s", "s");
    page.LoadImage(0, pa);
    QImage bmp;
    page.PrintFilmToBitmap(bmp);
    fs::rename(pb, pa);
    EXPECT_EQ(ErrorMessage([&] { page.PrintFilmToBitmap(bmp); }),
              std::string(MsgImageNotPrintable) + "placed.dcm (" + MsgFileChanged + pa.string() + ")");
    // Gone since: its folder and the system's reason, spelt out.
    fs::remove(pa);
    EXPECT_EQ(ErrorMessage([&] { page.PrintFilmToBitmap(bmp); }),
              std::string(MsgImageNotPrintable) + "placed.dcm (Cannot open file \"" + pa.string() +
                  "\". No such file or directory)");
}

// At true size an image covers columns x spacing by rows x spacing on film:
// each pixel's whole extent is printed, the first and last included.
TEST(FilmPage, TrueSizePrintsTheWholeExtentOfThePixels) {
    ScopedTempDir dir{"korva_print_filmpage_truesize"};
    TPrintImage im;
    im.cols = 64;
    im.rows = 32;
    im.spacing = "0.5\\1";  // rows 0.5 mm apart, columns 1 mm: 64 x 16 mm
    im.window = "200\\100";
    im.values = std::vector<int32_t>(64 * 32, 1000);  // white through the window
    const fs::path p = MakePrintImage(dir.path(), "flat", im);
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    TFilmPage page(TFilmSettings{});
    page.SetSize(12, 100, 60, UNIT_MM, "s", "s");
    page.LoadImage(0, p);
    page.SetIsPrintOneOne(true);
    QImage bmp;
    page.PrintFilmToBitmap(bmp);
    const auto whiteRun = [&](int x, int y, int dx, int dy) {
        int n = 0;
        for (; x >= 0 && y >= 0 && x < bmp.width() && y < bmp.height(); x += dx, y += dy)
            n += Px(bmp, x, y) == 0xFFFFFFu;
        return n;
    };
    const int dpm = TFilmPage::OutputPixelsPerMM;
    EXPECT_EQ(whiteRun(0, bmp.height() / 2, 1, 0), 64 * 1 * dpm);
    EXPECT_EQ(whiteRun(bmp.width() / 2, 0, 0, 1), 32 * 0.5 * dpm);
}

namespace {

// A corner text as drawn: its box in the cell, measured from the text and
// the font the drawing chose.
struct TTextBox {
    TRect r;
    std::string text;
};

// The texts drawn on canvas ops, each boxed by its own extent in the font
// selected before it.
std::vector<TTextBox> TextBoxes(const std::vector<std::string>& ops) {
    std::vector<TTextBox> boxes;
    TFont font;
    uint32_t align = TA_LEFT;
    for (const std::string& op : ops) {
        const auto args = [&] { return op.substr(op.find('(') + 1, op.size() - op.find('(') - 2); };
        if (op.rfind("SelectFont(", 0) == 0) {
            const std::string a = args();
            font.Name = a.substr(0, a.rfind(','));
            font.Height = std::stoi(a.substr(a.rfind(',') + 1));
        } else if (op.rfind("SetTextAlign(", 0) == 0) {
            align = static_cast<uint32_t>(std::stoul(args()));
        } else if (op.rfind("ExtTextOut(", 0) == 0) {
            std::string a = args();
            int v[7];
            for (int& k : v) {
                k = std::stoi(a);
                a = a.substr(a.find(',') + 1);
            }
            if (a.empty()) continue;
            const TPoint ext = TextExtent(font, a);
            const int32_t left = (align & TA_RIGHT) ? v[0] - ext.X : v[0];
            boxes.push_back({{left, v[1], left + ext.X, v[1] + ext.Y}, a});
        }
    }
    return boxes;
}

bool Overlap(const TRect& a, const TRect& b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

} // namespace

// The corner texts of the viewer's model on the default page, with a long
// patient name: no two texts of a cell overlap, every text stays inside its
// cell with room to spare towards the next one, on paper and on screen.
TEST(FilmPage, CornerTextsOfACellAndOfItsNeighboursStayApart) {
    ScopedTempDir dir("korva_filmpage_corners");
    TSampleImage s;
    s.modality = "CT";
    s.patientName = "PHANTOMLONGFAMILYNAME^GIVENNAMESECONDXYZ";  // 40 characters
    ASSERT_EQ(s.patientName.size(), 40u);
    s.patientId = "KORVA0001";
    s.seriesNumber = "2";
    s.instanceNumber = "1";
    s.window = "80\\40";
    s.cols = s.rows = 16;
    s.more = "(0008,0020) DA [20240110]\n";
    const fs::path p = WriteSampleImage(dir.path(), "long", s);
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    struct TKeep {
        TModelliOverlay saved = GlobalModelliOverlay();
        ~TKeep() { GlobalModelliOverlay() = saved; }
    } keep;
    GlobalModelliOverlay().LoadConfig(
        "1:$(0010,0010)\n1:$(0010,0020)\n0:$(0008,0060)\n0:$(0008,0020)\n"
        "2:Se: $(0020,0011) Im: $(0020,0013)\n3:W: #(0) L: #(1)\n");

    for (const int n : {4, 2}) {
        SCOPED_TRACE("grid " + std::to_string(n));
        TFilmPage page(TFilmSettings{});
        page.SetSize(*FindFilmSize(12), true);  // A4
        page.SetPanels(n, n);
        page.SetOverlayVisible(true);
        for (int32_t i = 0; i < n * n; ++i) page.LoadImage(i, p);
        const TRect screen = page.LayoutFilm(700, 900);
        ASSERT_GT(screen.Right - screen.Left, 0);
        // On paper (the output cell at 8 pixels per mm) and on screen (the panel's surface).
        const TPoint paper = page.OutputCell();
        const TPoint panel{page.Monitor(0).Surface().Width(), page.Monitor(0).Surface().Height()};
        for (const bool onPaper : {true, false}) {
            SCOPED_TRACE(onPaper ? "paper" : "screen");
            const TPoint cell = onPaper ? paper : panel;
            TRecordingCanvas rec;
            if (onPaper) {
                ASSERT_TRUE(ImageOnCanvasMat(page.Channel(0), rec, cell, TFilmPage::OutputPixelsPerMM, false));
            } else {
                page.Core(0).LowerStato(STATO_RELOAD);
                page.Core(0).Draw(rec, cell);
            }
            const std::vector<TTextBox> boxes = TextBoxes(rec.Ops);
            ASSERT_EQ(boxes.size(), 6u);
            // Readable: the name keeps its start.
            EXPECT_EQ(boxes[2].text.substr(0, 8), "PHANTOML");
            for (const TTextBox& b : boxes) {
                EXPECT_GE(b.r.Bottom - b.r.Top, 8) << b.text;
                // Inside the cell, a quarter line height from its sides, so
                // that the texts of side-by-side cells stay apart as well.
                const int32_t room = (b.r.Bottom - b.r.Top) / 4;
                EXPECT_GE(b.r.Left, room - 1) << b.text;
                EXPECT_LE(b.r.Right, cell.X - room + 1) << b.text;
                EXPECT_GE(b.r.Top, 0) << b.text;
                EXPECT_LE(b.r.Bottom, cell.Y) << b.text;
            }
            for (size_t a = 0; a < boxes.size(); ++a)
                for (size_t b = a + 1; b < boxes.size(); ++b)
                    EXPECT_FALSE(Overlap(boxes[a].r, boxes[b].r)) << boxes[a].text << " / " << boxes[b].text;
        }
    }
}

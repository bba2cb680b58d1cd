/*
 * Exercises TDisplay, a drawing surface whose pixels are held in a QImage, together with the
 * TQtCanvas and TRecordingCanvas it draws through. The tests cover surface sizing, rectangle
 * outlines and fills, recorded calls, text placement, copies of maps, surfaces and bitmaps, line
 * end points, and clipping at extreme coordinates. Each test builds fresh surfaces and reads the
 * result back through Px and the Ink bounding box, or through the strings a recording canvas
 * collects. Colours are passed as COLORREF words and read back as QImage RGB words, so red and
 * blue trade places between what is drawn and what is checked.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;

namespace {

// The environment is registered during static initialisation, so gtest sets it up before any test
// creates an image or draws text.
[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

// The alpha byte is masked off, so every comparison sees only the RGB bits, with red in the high
// byte.
uint32_t Px(const TDisplay& d, int x, int y) { return d.Image().pixel(x, y) & 0xFFFFFF; }

// Pixels (as QImage words, RGB) that differ from bg, as a bounding box; empty when none.
struct Box {
    // The sentinels let the first inked pixel set all four edges through min and max; when nothing
    // is inked they stay unchanged and count stays 0.
    int l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    int count = 0;
    bool empty() const { return count == 0; }
};
// Every pixel is visited in row order, so the box is inclusive and count is the exact number of
// pixels that differ from bg, not the box area.
Box Ink(const TDisplay& d, uint32_t bg) {
    Box box;
    for (int y = 0; y < d.Height(); ++y)
        for (int x = 0; x < d.Width(); ++x)
            if (Px(d, x, y) != bg) {
                box.l = std::min(box.l, x);
                box.r = std::max(box.r, x);
                box.t = std::min(box.t, y);
                box.b = std::max(box.b, y);
                ++box.count;
            }
    return box;
}

// Runs f and returns the text of the EKorva error it raises, so refusals can be checked by their
// message.
std::string Message(auto&& f) { return test::ErrorMessage<EKorva>(f); }

} // namespace

// Sizes of zero or less are raised to 1 on each axis separately: {-5, 3} gives 1 x 3 and {7, 0}
// gives 7 x 1.
TEST(Display, SurfaceSizes) {
    struct Case {
        int w, h, ew, eh;
    } cases[] = {{0, 0, 1, 1}, {-5, 3, 1, 3}, {7, 0, 7, 1}, {640, 480, 640, 480}};
    for (const auto& c : cases) {
        TDisplay d(c.w, c.h);
        EXPECT_EQ(d.Dims(), (TVector2i{c.ew, c.eh})) << c.w << "x" << c.h;
        EXPECT_EQ(d.Image().size(), QSize(c.ew, c.eh));
        EXPECT_EQ(Px(d, c.ew - 1, c.eh - 1), 0u);  // a new surface is black
    }
    TDisplay d(0, 0);
    d.Clear(0xFFFFFF);
    d.SetDims(1, 1);  // the current size: the surface is kept
    EXPECT_EQ(Px(d, 0, 0), 0xFFFFFFu);
    d.SetDims(0, 0);  // compared before raising to 1: re-created
    EXPECT_EQ(d.Dims(), (TVector2i{1, 1}));
    EXPECT_EQ(Px(d, 0, 0), 0u);
    d.SetDims(3, 2);
    d.Clear(0x00FF00);
    // A size this large is refused by the constructor as well as by SetDims.
    EXPECT_EQ(Message([&] { d.SetDims(100000, 100000); }), "Non posso creare compatibile Bitmap");
    EXPECT_EQ(d.Dims(), (TVector2i{3, 2}));  // still usable at its old size
    EXPECT_EQ(Px(d, 2, 1), 0x00FF00u);
    EXPECT_EQ(Message([] { TDisplay big(2147483647, 2147483647); }), "Non posso creare compatibile Bitmap");
}

// Each count is the outline only: 10..20 inclusive has 11 pixels a side, 4 * 11 - 4 = 40; width 5,
// height 2 at (3, 4) is two full rows of 5, 10; the 3 x 3 outline is 9 - 1 = 8.
TEST(Display, RectangleOutlinesCoverTheirEdges) {
    struct Case {
        const char* name;
        std::function<void(TDisplay&)> draw;
        Box box;
    } cases[] = {
        // Inclusive rectangle 10..20: 11 x 11 pixels, right and bottom edges included.
        {"rect", [](TDisplay& d) { d.ContornRect(Rect(10, 10, 20, 20), 0x0000FF); }, {10, 10, 20, 20, 40}},
        {"xywh", [](TDisplay& d) { d.ContornRect(3, 4, 5, 2, 0x0000FF); }, {3, 4, 7, 5, 10}},
        {"selected", [](TDisplay& d) {
             // Changing Pen() alone draws nothing different until ApplyPen selects it; the null
             // brush keeps the inside unpainted for the ContornRect form that takes no colour.
             d.Pen().Color = 0x0000FF;
             d.ApplyPen();
             d.SetNullBrush();
             d.ContornRect(Rect(0, 0, 2, 2));
         }, {0, 0, 2, 2, 8}},
        {"one pixel", [](TDisplay& d) { d.ContornRect(Rect(5, 5, 5, 5), 0x0000FF); }, {5, 5, 5, 5, 1}},
    };
    for (const auto& c : cases) {
        TDisplay d(32, 32);
        c.draw(d);
        const Box b = Ink(d, 0);
        EXPECT_EQ(b.l, c.box.l) << c.name;
        EXPECT_EQ(b.t, c.box.t) << c.name;
        EXPECT_EQ(b.r, c.box.r) << c.name;
        EXPECT_EQ(b.b, c.box.b) << c.name;
        EXPECT_EQ(b.count, c.box.count) << c.name;
        EXPECT_EQ(Px(d, c.box.l, c.box.t), 0xFF0000u) << c.name;  // COLORREF red is the RGB word's red
    }
    // With the solid brush the inside is filled too, inside the outline.
    TDisplay d(8, 8);
    d.Pen().Color = 0x00FF00;
    d.ApplyPen();
    d.Brush().Color = 0x0000FF;
    d.ApplyBrush();
    // The outline takes the pen colour on rows and columns 1 and 4, the brush fills 2..3 inside
    // it, and (5, 5) is outside the inclusive rectangle.
    d.ContornRect(Rect(1, 1, 4, 4));
    EXPECT_EQ(Px(d, 1, 1), 0x00FF00u);
    EXPECT_EQ(Px(d, 2, 2), 0xFF0000u);
    EXPECT_EQ(Px(d, 4, 4), 0x00FF00u);
    EXPECT_EQ(Px(d, 5, 5), 0u);
}

// The tap records each canvas call as a string. The inclusive rectangle 10..20 is recorded with
// exclusive ends 21, 21; the empty Text with no rectangle records nothing; SetBackColor records
// the opaque mode before the colour.
TEST(Display, RecordedGeometry) {
    TDisplay d(40, 40);
    TRecordingCanvas rec;
    d.SetDcTap(&rec);
    d.ContornRect(Rect(10, 10, 20, 20), 0x0000FF);
    d.Circle({10.5f, 10.5f}, 2);  // 12.5 rounds to the even 12, 8.5 to 8
    d.SetColor(0xFFFFFF);
    d.SetBackColor(0x102030);
    d.SetTextAlign(TA_RIGHT | TA_BOTTOM);
    d.Text(30, 30, "");
    d.Text(30, 30, "ab");
    d.SetBackTrasparent();
    d.Text(1, 2, "", Rect(0, 0, 5, 5), true);
    EXPECT_EQ(rec.Ops, (std::vector<std::string>{
                           "SelectPen(0000FF,1,0)", "SelectBrush(000000,1)", "Rectangle(10,10,21,21)",
                           "Ellipse(8,8,12,12)", "SetTextColor(FFFFFF)", "SetBkMode(OPAQUE)", "SetBkColor(102030)",
                           "SetTextAlign(10)", "TextOut(30,30,ab)", "SetBkMode(TRANSPARENT)",
                           "ExtTextOut(1,2,4,0,0,5,5,)"}));
    // The tap passes every call on.
    EXPECT_EQ(Px(d, 10, 10), 0xFF0000u);
    // Once the tap is removed, Clear is not recorded, so the count stays at the 11 calls above.
    d.SetDcTap(nullptr);
    d.Clear(0);
    EXPECT_EQ(rec.Ops.size(), 11u);
}

// Empty opaque text with a rectangle paints that rectangle in the back colour, columns 2..7 by
// rows 3..5, 6 * 3 = 18 pixels; with the last argument true nothing is painted.
TEST(Display, EmptyOpaqueTextFillsItsRectangle) {
    TDisplay d(16, 16);
    d.SetBackColor(0x0000FF);
    d.Text(5, 5, "", Rect(2, 3, 8, 6), false);
    const Box b = Ink(d, 0);
    EXPECT_EQ(b.l, 2);
    EXPECT_EQ(b.t, 3);
    EXPECT_EQ(b.r, 7);  // Right and Bottom excluded
    EXPECT_EQ(b.b, 5);
    EXPECT_EQ(b.count, 18);
    EXPECT_EQ(Px(d, 2, 3), 0xFF0000u);
    TDisplay t(16, 16);
    t.SetBackColor(0x0000FF);
    t.Text(5, 5, "", Rect(2, 3, 8, 6), true);
    EXPECT_TRUE(Ink(t, 0).empty());
    t.Text(5, 5, "");  // nothing at all
    EXPECT_TRUE(Ink(t, 0).empty());
}

TEST(Display, TextAlignmentFromFontMetrics) {
    const auto draw = [](uint32_t align, int x, int y, bool opaque) {
        // Each call draws on its own surface, so the five alignments can be compared side by side.
        auto d = std::make_unique<TDisplay>(200, 60);
        d->Font().Name = "Arial";
        d->Font().Height = -20;
        d->ApplyFont();
        d->SetColor(0xFFFFFF);
        if (opaque)
            d->SetBackColor(0x0000FF);
        else
            d->SetBackTrasparent();
        d->SetTextAlign(align);
        d->Text(x, y, "WMW");
        return d;
    };
    const auto left = draw(TA_LEFT | TA_TOP, 100, 10, false);
    const auto right = draw(TA_RIGHT | TA_TOP, 100, 10, false);
    const auto center = draw(TA_CENTER | TA_TOP, 100, 10, false);
    const auto base = draw(TA_LEFT | TA_BASELINE, 100, 40, false);
    const auto bottom = draw(TA_LEFT | TA_BOTTOM, 100, 40, false);
    const Box bl = Ink(*left, 0), br = Ink(*right, 0), bc = Ink(*center, 0), bb = Ink(*base, 0), bo = Ink(*bottom, 0);
    ASSERT_FALSE(bl.empty());
    // The allowance of two pixels covers the side bearing of the first glyph.
    EXPECT_GE(bl.l, 100);
    EXPECT_LE(bl.l, 102);
    EXPECT_LT(br.r, 100);
    EXPECT_GE(br.r, 96);
    EXPECT_LT(bc.l, 100);
    EXPECT_GT(bc.r, 100);
    EXPECT_NEAR((bc.l + bc.r) / 2.0, 100, 2);
    // Capitals sit on the baseline; the top of the cell is above them.
    EXPECT_GE(bl.t, 10);
    EXPECT_LT(bb.b, 40);
    EXPECT_GE(bb.b, 37);
    EXPECT_LT(bo.b, bb.b);  // the bottom of the cell is below the baseline
    // Opaque background: the whole cell is painted, glyphs on top.
    const auto op = draw(TA_LEFT | TA_TOP, 100, 10, true);
    const Box cell = Ink(*op, 0);
    EXPECT_EQ(cell.l, 100);
    EXPECT_EQ(cell.t, 10);
    EXPECT_EQ(Px(*op, 100, 10), 0xFF0000u);
    // The inked count equals the box area, so every pixel in the cell, background and glyph alike,
    // differs from black.
    EXPECT_EQ(cell.count, (cell.r - cell.l + 1) * (cell.b - cell.t + 1));
    EXPECT_GE(cell.b - cell.t + 1, 20);
}

// The map words are 0x010101 * (i + 1): at offset (1, 1), map pixel (3, 2), index 11, lands on (4,
// 3) as 0x0C0C0C.
TEST(Display, CopiesOntoAndFromTheSurface) {
    TMappa map;
    map.SetDims(4, 3);
    for (int i = 0; i < 12; ++i) map.PtrDati()[i] = 0x00010101u * (i + 1);
    TDisplay d(6, 5);
    d.DrawMappa(1, 1, map);
    EXPECT_EQ(Px(d, 1, 1), 0x010101u);
    EXPECT_EQ(Px(d, 4, 3), 0x0C0C0Cu);
    EXPECT_EQ(Px(d, 5, 4), 0u);
    // A block of the map, partly outside the surface.
    d.Clear(0);
    // A 3 x 2 block from map (1, 1) placed at (4, 3): only 2 x 2 of it lies on the 6 x 5 surface;
    // (4, 3) takes map index 5, value 6, and (5, 4) takes index 10, value 11.
    d.DrawMappa(4, 3, 3, 2, map, 1, 1);
    EXPECT_EQ(Px(d, 4, 3), 0x060606u);
    EXPECT_EQ(Px(d, 5, 4), 0x0B0B0Bu);

    // Acquire: rows top-down, alpha 0, rectangle clipped to the surface.
    TMappa got;
    // Columns 4..5 and rows 3..4 remain after clipping; word 3 is the second row's second pixel,
    // (5, 4).
    d.AcquireToMappa(Rect(4, 3, 10, 10), got);
    EXPECT_EQ(got.Dims(), (TVector2i{2, 2}));
    EXPECT_EQ(got.PtrDati()[0], 0x060606u);
    EXPECT_EQ(got.PtrDati()[3], 0x0B0B0Bu);
    // A rectangle reaching only the corner (0, 0) still gives one pixel, since the corners are
    // inclusive; a right edge left of the left edge gives none.
    d.AcquireToMappa(Rect(-3, -3, 0, 0), got);
    EXPECT_EQ(got.Dims(), (TVector2i{1, 1}));
    d.AcquireToMappa(Rect(5, 0, 4, 0), got);
    EXPECT_EQ(got.PixelCount(), 0);
    d.AcquireToMappa(got);
    EXPECT_EQ(got.Dims(), (TVector2i{6, 5}));

    // Surface to surface, and a bitmap of another format.
    TDisplay e(6, 5);
    // An offset of (-4, -3) puts d's pixel (4, 3) at e's origin.
    e.DrawDisplay(-4, -3, d);
    EXPECT_EQ(Px(e, 0, 0), 0x060606u);
    // e's pixel (1, 0) receives the value that (0, 0) held before the copy.
    e.DrawDisplay(1, 0, e);  // overlapping copy within one surface
    EXPECT_EQ(Px(e, 1, 0), 0x060606u);
    QImage bmp(2, 2, QImage::Format_RGB888);
    bmp.fill(QColor(10, 20, 30));
    e.DrawBitmap(4, 3, bmp);
    // QColor(10, 20, 30) reads back as 0x0A141E after the RGB888 image is drawn onto the surface.
    EXPECT_EQ(Px(e, 5, 4), 0x0A141Eu);
    e.DrawBitmap(QImage());  // no bitmap: nothing
    EXPECT_EQ(Px(e, 5, 4), 0x0A141Eu);
}

// From 2 to 8 horizontally draws 2..7, six pixels; drawn leftward from 8 it draws 8..3; a line
// whose two ends coincide draws nothing.
TEST(Display, LinesLeaveOutTheirLastPoint) {
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        Box box;
    } cases[] = {
        {"horizontal", 2, 3, 8, 3, {2, 3, 7, 3, 6}},
        {"leftward", 8, 3, 2, 3, {3, 3, 8, 3, 6}},
        {"vertical", 4, 1, 4, 6, {4, 1, 4, 5, 5}},
        {"diagonal", 0, 0, 5, 5, {0, 0, 4, 4, 5}},
        {"point", 5, 5, 5, 5, {}},
    };
    for (const auto& c : cases) {
        TQtCanvas canvas;
        ASSERT_TRUE(canvas.Resize(16, 16));
        canvas.SelectPen({0xFFFFFF, 1, TPenStyle::psSolid});
        canvas.Line(c.x0, c.y0, c.x1, c.y1);
        Box b;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if ((canvas.Image().pixel(x, y) & 0xFFFFFF) != 0) {
                    b.l = std::min(b.l, x), b.r = std::max(b.r, x), b.t = std::min(b.t, y), b.b = std::max(b.b, y);
                    ++b.count;
                }
        EXPECT_EQ(b.count, c.box.count) << c.name;
        if (c.box.count == 0) continue;
        EXPECT_EQ(b.l, c.box.l) << c.name;
        EXPECT_EQ(b.t, c.box.t) << c.name;
        EXPECT_EQ(b.r, c.box.r) << c.name;
        EXPECT_EQ(b.b, c.box.b) << c.name;
    }
}

// Rectangles and coordinates at the ends of the 32-bit range are clipped to the
// surface without overflowing (the sanitizer build traps any signed overflow):
// what lies beyond the surface draws nothing, what covers it fills it.
TEST(Display, ExtremeCoordinatesAreClipped) {
    // A case with ink -1 checks only that drawing completes; its pixel count is not compared.
    constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    TMappa map;
    map.SetDims(2, 2);
    map.Fill(0x00FFFFFFu);
    struct Case {
        const char* name;
        std::function<void(TDisplay&)> draw;
        int ink;  // pixels drawn on the 8 x 8 surface
    } const cases[] = {
        {"outline around everything", [](TDisplay& d) { d.ContornRect(Rect(kMin, kMin, kMax, kMax), 0xFFFFFF); }, 0},
        {"outline by size", [](TDisplay& d) { d.ContornRect(kMax - 1, kMax - 1, kMax, kMax, 0xFFFFFF); }, 0},
        {"selected outline", [](TDisplay& d) {
             d.Pen().Color = 0xFFFFFF;
             d.Pen().Width = 3;
             d.ApplyPen();
             d.SetNullBrush();
             // With the edges beyond the surface, only the top and bottom edges cross it, each 3
             // pixels thick over 8 columns.
             d.ContornRect(Rect(kMin, 2, kMax, 5));
         }, 2 * 8 * 3},
        {"filled rectangle", [](TDisplay& d) {
             d.Brush().Color = 0xFFFFFF;
             d.ApplyBrush();
             d.Dc().Rectangle(kMin, kMin, kMax, kMax);
         }, 64},
        {"ellipse", [](TDisplay& d) { d.Dc().Ellipse(kMin, kMin, kMax, kMax); }, -1},
        {"circle", [](TDisplay& d) { d.Circle({3e9f, -3e9f}, 1e10f); }, -1},
        {"fill", [](TDisplay& d) { d.Dc().FillRect(Rect(kMin, kMin, kMax, kMax), 0xFFFFFF); }, 64},
        {"text", [](TDisplay& d) {
             d.SetBackColor(0xFFFFFF);
             d.SetTextAlign(TA_CENTER | TA_BOTTOM);
             d.Text(kMin, kMax, "x");
             d.Text(3, 3, "", Rect(kMin, kMin, kMax, kMax), false);
         }, 64},
        {"stretched pixels", [&](TDisplay& d) { d.Dc().StretchPixels(-(1 << 30), 0, kMax, 8, map.Pixels(), 0, 0, 2, 2); }, 64},
        {"copied pixels", [&](TDisplay& d) { d.Dc().SetPixels(kMax, kMin, kMax, kMax, map.Pixels(), kMin, kMin); }, 0},
        {"map stretched", [&](TDisplay& d) { map.StretchDrawToDC(d.Dc(), Rect(kMin / 2 + 1, kMin / 2 + 1, kMax / 2, kMax / 2)); }, 64},
        {"map stretched wider than an int", [&](TDisplay& d) { map.StretchDrawToDC(d.Dc(), Rect(kMin, kMin, kMax, kMax)); }, -1},
        // Centred on the middle of the rectangle, (-1, -1): one pixel shows.
        {"map 1:1", [&](TDisplay& d) { map.DrawToDc(d.Dc(), Rect(kMin, kMin, kMax, kMax), 0); }, 1},
        {"map fitted", [&](TDisplay& d) { map.DrawToDc(d.Dc(), Rect(kMin, 0, kMax, 7), 1); }, -1},
        {"map from a huge source", [&](TDisplay& d) { map.DrawToDc(Rect(kMin, kMin, kMax, kMax), d.Dc(), Rect(0, 0, 7, 7), 0); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDisplay d(8, 8);
        c.draw(d);
        if (c.ink >= 0) {
            EXPECT_EQ(Ink(d, 0).count, c.ink);
        }
    }
    // The fitted window/level into a map, from and to rectangles at the ends of the range.
    TMatrice2D m;
    m.SetDims(ct::UINT16, 2, 2);
    m.Fill(int64_t{100});
    TMappa fit;
    fit.SetDims(4, 4);
    for (const TRect& src : {Rect(kMin, kMin, kMax, kMax), Rect(0, 0, 1, 1)})
        for (const TRect& dst : {Rect(kMin, kMin, kMax, kMax), Rect(kMax - 1, 0, kMax, 3), Rect(-3, -3, kMax, kMax)}) {
            fit.Fill(0x11111111u);
            fit.AdattaWindowLevel(m, src, dst, 1, 0, 0, 200, true);
        }
}

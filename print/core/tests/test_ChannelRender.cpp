// Channel rendering: a zoom-1 render of fixtures written by dump2dcm equals a
// window/level computed here from the stored values; the stages redo only
// what a change invalidates; the faults of the drawing pass stay mended; the
// device-transform mode draws the picture of the matrix mode.
#include <gtest/gtest.h>

#include <algorithm>

#include <QGuiApplication>
#include <QImage>

#include <cmath>

#include "display/render/RenderFrame.h"
#include "print/core/ChImage.h"
#include "print/core/CoreProcessing.h"
#include "print/core/GraphicObjs.h"
#include "print_fixture.h"

using namespace korva;
using namespace korva::test;

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

namespace {

// The grey a linear window gives a rescaled value, computed from the window's
// ends as the standard ramp: 0 at or below the bottom, 255 at or above the top.
int Windowed(double v, double width, double centre) {
    const double lo = centre - width / 2, hi = centre + width / 2;
    if (v <= lo) return 0;
    if (v >= hi) return 255;
    return static_cast<int>(std::nearbyint((v - lo) * 255 / (hi - lo)));
}

struct TRendered {
    QImage image;
    bool drawn = false;
};

// The image of file drawn by a channel at the image's own size (zoom 1, texts off).
TRendered RenderAtOwnSize(TChImage& ch, int frame = 0) {
    ch.SetFrame(frame);
    TQtCanvas canvas;
    canvas.Resize(ch.ImageInfo.cols, ch.ImageInfo.rows);
    TRendered r;
    r.drawn = ImageOnCanvasMat(ch, canvas, {ch.ImageInfo.cols, ch.ImageInfo.rows}, 8, false);
    r.image = canvas.Image();
    return r;
}

class ChannelRender : public ::testing::Test {
protected:
    ScopedTempDir dir{"korva_print_render"};
    // Opens im in ch; false (test skipped) without dump2dcm.
    bool Open(TChImage& ch, const TPrintImage& im, const std::string& name) {
        const fs::path p = MakePrintImage(dir.path(), name, im);
        if (p.empty()) return false;
        ch.SetPathFile(p);
        ch.Open(nullptr);
        return true;
    }
};

std::vector<int32_t> Ramp(int n, int32_t from, int32_t step) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = from + i * step;
    return v;
}

} // namespace

TEST_F(ChannelRender, MonochromeFixturesEqualAnIndependentWindow) {
    struct Case {
        const char* name;
        std::string photometric;
        int bitsAllocated, bitsStored, pixelRepresentation;
        int32_t from, step;
        std::string window;
        double slope, intercept;
    };
    const Case cases[] = {
        {"m2_8", "MONOCHROME2", 8, 8, 0, 0, 4, "200\\100", 1, 0},
        {"m1_8", "MONOCHROME1", 8, 8, 0, 0, 4, "", 1, 0},
        // 12 of 16 bits: the window is in stored units, never against a shifted matrix.
        {"m2_12", "MONOCHROME2", 16, 12, 0, 0, 63, "3000\\2000", 1, 0},
        {"m1_12", "MONOCHROME1", 16, 12, 0, 0, 63, "", 1, 0},
        {"m2_16s", "MONOCHROME2", 16, 16, 1, -2000, 61, "2400\\0", 1, -1024},
        {"m1_16", "MONOCHROME1", 16, 16, 0, 0, 1000, "40000\\30000", 2, 10},
    };
    for (const Case& c : cases) {
        TPrintImage im;
        im.photometric = c.photometric;
        im.bitsAllocated = c.bitsAllocated;
        im.bitsStored = c.bitsStored;
        im.pixelRepresentation = c.pixelRepresentation;
        im.values = Ramp(64, c.from, c.step);
        im.window = c.window;
        if (c.slope != 1 || c.intercept != 0)
            im.more = "(0028,1052) DS " + std::to_string(static_cast<int>(c.intercept)) + "\n(0028,1053) DS " +
                      std::to_string(static_cast<int>(c.slope)) + "\n";
        TChImage ch;
        if (!Open(ch, im, c.name)) GTEST_SKIP() << "dump2dcm not available";
        const TRendered r = RenderAtOwnSize(ch);
        ASSERT_TRUE(r.drawn) << c.name;
        // The stored window; without one, the one spanning the rescaled values.
        double w = ch.ImageInfo.Window, l = ch.ImageInfo.Level;
        if (c.window.empty()) {
            const auto [lo, hi] = std::minmax_element(im.values.begin(), im.values.end());
            w = (*hi - *lo) * c.slope;
            l = (*hi + *lo) / 2.0 * c.slope + c.intercept;
        }
        int bad = 0;
        for (int i = 0; i < 64 && bad < 3; ++i) {
            const double v = static_cast<double>(im.values[static_cast<size_t>(i)]) * c.slope + c.intercept;
            int g = Windowed(v, w, l);
            if (c.photometric == "MONOCHROME1") g = 255 - g;
            const uint32_t expect = static_cast<uint32_t>(g) * 0x010101u;
            const uint32_t got = r.image.pixel(i % 8, i / 8) & 0xFFFFFF;
            if (got != expect) ++bad;
            EXPECT_EQ(got, expect) << c.name << " pixel " << i << " value " << v;
        }
    }
}

TEST_F(ChannelRender, RgbMultiFrameAndOverlays) {
    TPrintImage rgb;
    rgb.photometric = "RGB";
    rgb.samples = 3;
    rgb.bitsAllocated = rgb.bitsStored = 8;
    rgb.values = Ramp(8 * 8 * 3, 0, 1);
    TChImage c1;
    if (!Open(c1, rgb, "rgb")) GTEST_SKIP() << "dump2dcm not available";
    TRendered r = RenderAtOwnSize(c1);
    ASSERT_TRUE(r.drawn);
    for (int i = 0; i < 64; ++i) {
        const uint32_t red = static_cast<uint32_t>(3 * i), green = red + 1, blue = red + 2;
        EXPECT_EQ(r.image.pixel(i % 8, i / 8) & 0xFFFFFF, red << 16 | green << 8 | blue) << i;
    }

    TPrintImage mf;
    mf.frames = 3;
    mf.window = "256\\128";
    mf.values = Ramp(64 * 3, 0, 1);
    TChImage c2;
    ASSERT_TRUE(Open(c2, mf, "mf"));
    for (int f : {0, 2}) {
        r = RenderAtOwnSize(c2, f);
        const int v = 64 * f + 9;
        EXPECT_EQ(r.image.pixel(1, 1) & 0xFF, static_cast<uint32_t>(Windowed(v, 256, 128))) << f;
    }

    // One overlay plane of 8 x 8 with its first row set, on a MONOCHROME1 image.
    TPrintImage ov;
    ov.photometric = "MONOCHROME1";
    ov.values = std::vector<int32_t>(64, 0);
    ov.window = "100\\50";
    ov.more = "(6000,0010) US 8\n(6000,0011) US 8\n(6000,0040) CS G\n(6000,0050) SS 1\\1\n"
              "(6000,0100) US 1\n(6000,0102) US 0\n(6000,3000) OW 00ff\\0000\\0000\\0000\n";
    TChImage c3;
    ASSERT_TRUE(Open(c3, ov, "ov"));
    r = RenderAtOwnSize(c3);
    EXPECT_EQ(r.image.pixel(3, 0) & 0xFFFFFF, 0xFFFFFFu);  // overlay white
    EXPECT_EQ(r.image.pixel(3, 4) & 0xFFFFFF, 0xFFFFFFu);  // MONOCHROME1 zero shows white too
    ov.values = std::vector<int32_t>(64, 1000);
    TChImage c4;
    ASSERT_TRUE(Open(c4, ov, "ov2"));
    r = RenderAtOwnSize(c4);
    EXPECT_EQ(r.image.pixel(3, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(r.image.pixel(3, 4) & 0xFFFFFF, 0x000000u);
}

TEST_F(ChannelRender, NonSquarePixelsKeepTheirAspect) {
    // 8 columns of 1 mm by 8 rows of 0.5 mm: the picture is twice as wide as high.
    TPrintImage im;
    im.spacing = "0.5\\1.0";
    im.window = "256\\128";
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) im.values.push_back(32 * x);
    TChImage ch;
    if (!Open(ch, im, "aspect")) GTEST_SKIP() << "dump2dcm not available";
    TQtCanvas canvas;
    canvas.Resize(16, 8);
    ASSERT_TRUE(ImageOnCanvasMat(ch, canvas, {16, 8}, 8, false));
    const QImage& q = canvas.Image();
    // Columns keep their values; the 8 x 4 picture sits centred in 16 x 8.
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(q.pixel(4 + x, 4) & 0xFF, static_cast<uint32_t>(Windowed(32 * x, 256, 128))) << x;
    EXPECT_EQ(q.pixel(4 + 5, 0) & 0xFFFFFF, 0u);  // above the picture: surround
    EXPECT_EQ(q.pixel(4 + 5, 7) & 0xFFFFFF, 0u);
}

TEST_F(ChannelRender, WindowChangeRedoesOnlyTheGreyStage) {
    TPrintImage im;
    im.values = Ramp(64, 0, 100);
    TChImage ch;
    if (!Open(ch, im, "stages")) GTEST_SKIP() << "dump2dcm not available";
    TMonitorFrame monitor;
    monitor.SetCoreMonitor([](TMonitorFrame& m) { return std::make_unique<TCoreProcessing>(m); });
    auto& core = static_cast<TCoreProcessing&>(monitor.Core());
    core.SetChTrasf(&ch);
    core.UpdateDisplay();
    EXPECT_EQ(core.Counters(), (TStageCounters{1, 1, 1, 1}));
    ch.SetWW(500);
    core.UpdateDisplay();
    EXPECT_EQ(core.Counters(), (TStageCounters{1, 1, 2, 2}));
    ch.SetIsInvert(true);
    core.UpdateDisplay();
    EXPECT_EQ(core.Counters(), (TStageCounters{1, 1, 3, 3}));
    ch.SetZoom(2);
    core.UpdateDisplay();
    EXPECT_EQ(core.Counters(), (TStageCounters{1, 2, 4, 4}));
    ch.SetOverlayVisible(true);
    core.UpdateDisplay();
    EXPECT_EQ(core.Counters(), (TStageCounters{1, 2, 4, 5}));
    ch.SetFrame(0);
    core.UpdateDisplay();
    EXPECT_EQ(core.Counters(), (TStageCounters{2, 3, 5, 6}));
    // A channel opened from a path holds no descriptor between drawings.
    EXPECT_TRUE(ch.IsOpen());
    EXPECT_FALSE(ch.HoldsStream());
}

// A stored width below 1 is no window (real MR series store "0\\0"): the
// panel spans the pixels, as without one, and the corner texts say so.
TEST_F(ChannelRender, AWindowWidthBelowOneSpansThePixels) {
    for (const char* window : {"0\\100", "0.5\\100", "-3\\100"}) {
        SCOPED_TRACE(window);
        TPrintImage im;
        im.window = window;
        im.cols = 5;
        im.rows = 1;
        im.values = {50, 99, 100, 101, 150};
        TChImage ch;
        if (!Open(ch, im, "w0")) GTEST_SKIP() << "dump2dcm not available";
        const TRendered r = RenderAtOwnSize(ch);
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(r.image.pixel(x, 0) & 0xFF, static_cast<uint32_t>(Windowed(im.values[x], 100, 100))) << x;
        EXPECT_EQ(ch.WW(), 100.0f);
        EXPECT_EQ(ch.WL(), 100.0f);
    }
}

TEST_F(ChannelRender, UndrawnPhotometricGivesTheErrorColourAndFalse) {
    TPrintImage im;
    im.photometric = "HSV";
    im.bitsAllocated = im.bitsStored = 8;
    TChImage ch;
    if (!Open(ch, im, "hsv")) GTEST_SKIP() << "dump2dcm not available";
    const TRendered r = RenderAtOwnSize(ch);
    EXPECT_FALSE(r.drawn);
    EXPECT_EQ(r.image.pixel(2, 2) & 0xFFFFFF, RenderErrorColor);
    // A palette without its tables cannot be drawn: reading says why.
    im.photometric = "PALETTE COLOR";
    TChImage pal;
    ASSERT_TRUE(Open(pal, im, "palette_no_lut"));
    EXPECT_EQ(ErrorMessage([&] { RenderAtOwnSize(pal); }), "Palette color LUT non valida");
}

TEST(ChannelGrid, NeedsAPositiveFiniteStepAndDrawsBoundedLines) {
    TChImage ch;
    ch.ImageInfo.cols = ch.ImageInfo.rows = 512;
    ch.ImageInfo.photometricInterpretation = "MONOCHROME2";
    ch.ImageInfo.PixelSize = {0, 0};  // no scale: counts as 1 mm
    struct Case {
        float pitch;
        bool lines;
    };
    const Case cases[] = {{0, false}, {-4, false}, {NAN, false}, {INFINITY, false}, {1e-9f, true}, {40, true}};
    for (const Case& c : cases) {
        ch.SetIsGriglia(true);
        ch.SetGrigliammCell(c.pitch);
        TRecordingCanvas rec;
        TRenderBuffers b;
        TRecDatiTrasf t;
        ImageOnCanvasMat(ch, rec, {256, 256}, 8, false);
        ImageOnCanvasMat(ch, rec, {256, 256}, b, t, 8, false);
        size_t n = 0;
        for (const std::string& op : rec.Ops) n += op.rfind("Line(", 0) == 0;
        EXPECT_EQ(n > 0, c.lines) << c.pitch;
        EXPECT_LE(n, static_cast<size_t>(4 * MaxGridLines + 2) * 2) << c.pitch;
    }
}

TEST_F(ChannelRender, CoreLoadsAFrameItselfOrOnlyResets) {
    TPrintImage im;
    im.frames = 2;
    im.values = Ramp(128, 0, 3);
    const fs::path p = MakePrintImage(dir.path(), "core", im);
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    TMonitorFrame monitor;
    monitor.SetCoreMonitor([](TMonitorFrame& m) { return std::make_unique<TCoreProcessing>(m); });
    auto& core = static_cast<TCoreProcessing&>(monitor.Core());
    core.OpLeft = OP_ZOOM;
    core.LoadFromFile(p, 1);  // no channel: a reset and a black panel
    EXPECT_EQ(core.OpLeft, OP_WINDOW);
    EXPECT_TRUE(core.MD().IsEmpty());
    EXPECT_EQ(monitor.Surface().Image().pixel(5, 5) & 0xFFFFFF, 0u);
    TChannelTrasform ch;
    core.SetChTrasf(&ch);
    core.LoadFromFile(p, 1);
    EXPECT_EQ(ch.ImageInfo.frames, 2);
    ASSERT_EQ(core.MD().SizeX(), 8);
    EXPECT_EQ(core.MD().GetValue(0), 64 * 3);
    EXPECT_EQ(ErrorMessage([&] { core.LoadFromFile(dir.path() / "none.dcm", 0); }).rfind("Cannot open file", 0), 0u);
}

namespace {

// ch drawn at size in one mode, with the stage counters of a fresh pass.
QImage DrawIn(bool device, TChImage& ch, TPoint size, bool white = false) {
    TQtCanvas canvas;
    canvas.Resize(size.X, size.Y);
    TRenderBuffers b;
    TRecDatiTrasf trasf;
    if (device)
        ImageOnCanvasWin(ch, canvas, size, b, trasf, 8, white);
    else
        ImageOnCanvasMat(ch, canvas, size, b, trasf, 8, white);
    return canvas.Image().copy();
}

struct TDiff {
    int max = 0;
    double mean = 0;
};

// Per colour byte, over the rectangle r of both pictures.
TDiff Compare(const QImage& a, const QImage& b, QRect r) {
    TDiff d;
    int64_t sum = 0, n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            for (int sh : {0, 8, 16}) {
                const int e = std::abs(int(a.pixel(x, y) >> sh & 0xFF) - int(b.pixel(x, y) >> sh & 0xFF));
                d.max = std::max(d.max, e);
                sum += e;
                ++n;
            }
    d.mean = n ? double(sum) / double(n) : 0;
    return d;
}

// 16 x 12 RGB samples of 8 bits, a gradient in each colour.
TPrintImage RgbGradient() {
    TPrintImage rgb;
    rgb.photometric = "RGB";
    rgb.cols = 16;
    rgb.rows = 12;
    rgb.samples = 3;
    rgb.bitsAllocated = rgb.bitsStored = 8;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) rgb.values.insert(rgb.values.end(), {12 * x, 18 * y, 6 * (x + y)});
    return rgb;
}

} // namespace

TEST_F(ChannelRender, DeviceTransformModeDrawsTheMatrixModePicture) {
    TPrintImage mono;
    mono.cols = mono.rows = 16;
    mono.window = "4000\\2000";
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) mono.values.push_back(100 * x + 150 * y + (x * y) % 7);
    const TPrintImage rgb = RgbGradient();
    TChImage m, c;
    if (!Open(m, mono, "devmono")) GTEST_SKIP() << "dump2dcm not available";
    ASSERT_TRUE(Open(c, rgb, "devrgb"));

    // At the image's own size, unturned, both modes copy the pixels: equal.
    for (TChImage* ch : {&m, &c}) {
        const TPoint own{ch->ImageInfo.cols, ch->ImageInfo.rows};
        EXPECT_EQ(DrawIn(true, *ch, own), DrawIn(false, *ch, own)) << ch->ImageInfo.photometricInterpretation;
    }

    // Turns, mirrors, zooms and pans: the same picture up to the two ways of
    // interpolating (stored values before the window, colours after it, with
    // the painter's coarser smoothing weights), within 2.5 levels on average;
    // the image's outline is left out (the modes differ in how much of the
    // edge pixels' outer halves they show).
    struct Case {
        TChImage* ch;
        int rotate;
        bool flip, invert;
        float zoom;
        TVector2f pan;
        TPoint size;
    } cases[] = {
        {&m, 1, false, false, 1, {0, 0}, {16, 16}},  {&m, 2, true, false, 1, {0, 0}, {16, 16}},
        {&m, 3, false, true, 1, {0, 0}, {16, 16}},   {&m, 0, false, false, 1, {0, 0}, {40, 40}},
        {&m, 1, true, false, 1.5f, {0.1f, 0}, {40, 30}}, {&c, 0, false, false, 1, {0, 0}, {48, 36}},
        {&c, 1, true, true, 1, {0, -0.05f}, {36, 48}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.ch->ImageInfo.photometricInterpretation << " turn " << k.rotate << " flip " << k.flip
                                        << " zoom " << k.zoom << " size " << k.size.X << "x" << k.size.Y);
        k.ch->SetRotate(k.rotate);
        k.ch->SetIsFlipH(k.flip);
        k.ch->SetIsInvert(k.invert);
        k.ch->SetZoom(k.zoom);
        k.ch->SetPan(k.pan);
        const QImage dev = DrawIn(true, *k.ch, k.size), mat = DrawIn(false, *k.ch, k.size);
        // The image's device rectangle less two pixels on every side.
        TRecDatiTrasf t;
        t.tipo = TIPO_DEVICE_TRANSFORM;
        k.ch->CalcTrasform(k.size, 1.0f / 8, t);
        const QRect outline = k.ch->ImageToDevice(t).mapRect(QRectF(0, 0, k.ch->ImageInfo.cols, k.ch->ImageInfo.rows)).toAlignedRect();
        const QRect inner = outline.adjusted(2, 2, -2, -2) & QRect(0, 0, k.size.X, k.size.Y);
        ASSERT_FALSE(inner.isEmpty());
        const TDiff d = Compare(dev, mat, inner);
        EXPECT_LE(d.mean, 2.5);
        EXPECT_LE(d.max, 12);
        // Outside the image both show the surround.
        if (outline.left() > 0) {
            EXPECT_EQ(dev.pixel(0, k.size.Y / 2), mat.pixel(0, k.size.Y / 2));
        }
        k.ch->Reset();
    }
}

TEST_F(ChannelRender, DeviceTransformModeStagesAndSurround) {
    TPrintImage im;
    im.cols = 8;
    im.rows = 4;
    im.window = "800\\400";
    im.values = Ramp(32, 0, 25);
    TChImage ch;
    if (!Open(ch, im, "devstages")) GTEST_SKIP() << "dump2dcm not available";
    TMonitorFrame monitor;
    monitor.SetCoreMonitor([](TMonitorFrame& mf) { return std::make_unique<TCoreProcessing>(mf); });
    auto& core = static_cast<TCoreProcessing&>(monitor.Core());
    core.SetTipoUpdate(TIPO_DEVICE_TRANSFORM);
    core.SetChTrasf(&ch);
    core.UpdateDisplay();
    EXPECT_EQ(core.Counters(), (TStageCounters{1, 1, 1, 1}));
    // A turn redraws the same map through the new transform...
    ch.RotateRight();
    core.UpdateDisplay();
    EXPECT_EQ(core.Counters(), (TStageCounters{1, 1, 2, 2}));
    // ...and the picture is the turned one.
    const TPoint size = core.Size();
    ASSERT_GT(size.X, 0);
    EXPECT_EQ(monitor.Surface().Image().copy(0, 0, size.X, size.Y), DrawIn(true, ch, size));
    // Window and level rebuild the map.
    ch.SetWW(300);
    core.UpdateDisplay();
    EXPECT_EQ(core.Counters(), (TStageCounters{1, 2, 3, 3}));

    // The surround as the matrix mode shows it: black, white when inverted,
    // white on a white page.
    ch.Reset();
    const TPoint wide{24, 4};
    for (bool invert : {false, true})
        for (bool white : {false, true}) {
            ch.SetIsInvert(invert);
            const QImage dev = DrawIn(true, ch, wide, white), mat = DrawIn(false, ch, wide, white);
            EXPECT_EQ(dev.pixel(1, 2), mat.pixel(1, 2)) << invert << white;
            EXPECT_EQ(dev.pixel(1, 2) & 0xFFFFFF, invert != white ? 0xFFFFFFu : 0u) << invert << white;
        }
}

TEST_F(ChannelRender, TheSurroundIsBlackWhateverTheWindow) {
    // Values 1000..1150 under a window reaching far below 0: the stored
    // minimum (0) would window to grey 64; outside the image stays black.
    TPrintImage im;
    im.cols = 16;
    im.rows = 8;
    im.window = "4000\\1000";
    for (int i = 0; i < 16 * 8; ++i) im.values.push_back(1000 + i);
    for (const char* pi : {"MONOCHROME2", "MONOCHROME1"}) {
        im.photometric = pi;
        TChImage ch;
        if (!Open(ch, im, std::string("surround_") + pi)) GTEST_SKIP() << "dump2dcm not available";
        TQtCanvas canvas;
        canvas.Resize(32, 32);
        ASSERT_TRUE(ImageOnCanvasMat(ch, canvas, {32, 32}, 8, false));
        EXPECT_EQ(canvas.Image().pixel(16, 2) & 0xFFFFFF, 0u) << pi;   // above the picture
        EXPECT_NE(canvas.Image().pixel(16, 16) & 0xFFFFFF, 0u) << pi;  // the picture
        // White on a white page.
        ASSERT_TRUE(ImageOnCanvasMat(ch, canvas, {32, 32}, 8, true));
        EXPECT_EQ(canvas.Image().pixel(16, 2) & 0xFFFFFF, 0xFFFFFFu) << pi;
        // The preview's padding too.
        TMemoryStream bmp;
        ASSERT_TRUE(ch.GetPreview(32, 32, 0, bmp));
        QImage q;
        ASSERT_TRUE(q.loadFromData(bmp.Memory(), static_cast<int>(bmp.Size()), "BMP"));
        EXPECT_EQ(q.pixel(16, 2) & 0xFFFFFF, 0u) << pi;
    }
}

// The film output draws a colour image straight into its cell of the page (no
// map of the cell in between): the same pixels as through the map, also in a
// cell whose rows lie apart in a wider page, and nothing outside the cell.
TEST_F(ChannelRender, ColourCellDrawnInPlaceEqualsTheMapPath) {
    TPrintImage rgb = RgbGradient();
    rgb.window = "200\\100";  // a window that changes the samples
    TChImage c;
    if (!Open(c, rgb, "inplace")) GTEST_SKIP() << "dump2dcm not available";
    const TPoint cell{37, 29};
    TQtCanvas viaMap;
    viaMap.Resize(cell.X, cell.Y);
    TRenderBuffers kept;
    TRecDatiTrasf t1;
    ASSERT_TRUE(ImageOnCanvasMat(c, viaMap, cell, kept, t1, 8, false));

    QImage page(60, 40, QImage::Format_RGB32);
    page.fill(0x123456);
    const QPoint at(11, 5);
    TQtCanvas inPlace;
    inPlace.Image() = QImage(page.bits() + at.y() * page.bytesPerLine() + at.x() * 4, cell.X, cell.Y,
                             page.bytesPerLine(), QImage::Format_RGB32);
    TRenderBuffers once;
    once.KeepMap = false;
    TRecDatiTrasf t2;
    ASSERT_TRUE(ImageOnCanvasMat(c, inPlace, cell, once, t2, 8, false));
    inPlace.Image() = QImage();
    EXPECT_TRUE(once.Mappa.PtrDati() == nullptr || once.Mappa.PixelCount() == 0);  // no map was made
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QPoint p(x, y);
            const bool inside = QRect(at, QSize(cell.X, cell.Y)).contains(p);
            const QRgb want = inside ? viaMap.Image().pixel(p - at) : 0xFF123456u;
            ASSERT_EQ(page.pixel(p), want) << x << "," << y;
        }
}

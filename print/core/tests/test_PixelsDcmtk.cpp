// Pixels beside DCMTK: every photometric interpretation the page draws is
// rendered at its own size by a film-panel channel and by the preview, and
// compared with dcmj2pnm (same window, size and frame) in the interior.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "display/render/RenderFrame.h"
#include "print/core/ChImage.h"
#include "print/core/CoreProcessing.h"
#include "print_fixture.h"

using namespace korva;
using namespace korva::test;

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

namespace {

constexpr int N = 16;  // every fixture is N x N

struct TDiff {
    double mean = 0;
    int max = 0;
};

// Mean and largest channel difference over the interior (the outer pixel
// ring left out: resamplers may treat the edge differently).
TDiff Compare(const QImage& a, const QImage& b) {
    TDiff d;
    int n = 0;
    for (int y = 1; y < a.height() - 1; ++y)
        for (int x = 1; x < a.width() - 1; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (const int e : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))}) {
                d.mean += e;
                d.max = std::max(d.max, e);
                ++n;
            }
        }
    d.mean /= n;
    return d;
}

std::string Words(const std::vector<int32_t>& v) { return HexList(v, 2); }

struct TCase {
    const char* name;
    TPrintImage im;
    // YBR follows the standard's formula, rounded; DCMTK offsets the
    // chrominance by 127.5 and truncates: a level or two apart.
    double meanTolerance = 0.5;
    // Previews keep the window of the bits for a monochrome image without
    // one unless it shows nearly black; panels and films span the pixels.
    bool previewToo = true;
};

// dcmj2pnm's window options for im: its stored window when it has a width of
// at least 1, else (monochrome) the one spanning its values.
std::vector<std::string> DcmtkWindow(const TPrintImage& im) {
    if (!im.window.empty() && std::stod(im.window) >= 1) return {"+Wi", "1"};
    if (im.samples == 1 && im.photometric.rfind("MONOCHROME", 0) == 0) return {"+Wm"};
    return {};
}

// The panel's drawing of p at its own size beside dcmj2pnm's picture of it.
TDiff PanelBesideDcmtk(const fs::path& p, const fs::path& ref, const std::vector<std::string>& window,
                       TChImage& ch, bool& ran) {
    std::vector<std::string> args = {"dcmj2pnm"};
    args.insert(args.end(), window.begin(), window.end());
    args.insert(args.end(), {p.string(), ref.string()});
    ran = RunExitCode(args) == 0;
    if (!ran) return {};
    const QImage theirs(QString::fromStdString(ref.string()));
    EXPECT_FALSE(theirs.isNull());
    ch.SetPathFile(p);
    ch.Open(nullptr);
    TQtCanvas canvas;
    canvas.Resize(theirs.width(), theirs.height());
    EXPECT_TRUE(ImageOnCanvasMat(ch, canvas, {theirs.width(), theirs.height()}, 8, false));
    return Compare(canvas.Image(), theirs);
}

TPrintImage Base(const char* pi, int samples, int bitsAllocated, int bitsStored) {
    TPrintImage im;
    im.photometric = pi;
    im.samples = samples;
    im.cols = im.rows = N;
    im.bitsAllocated = bitsAllocated;
    im.bitsStored = bitsStored;
    return im;
}

// A colour picture of three independent ramps, samples of `bits` bits.
TPrintImage Rgb(int bitsAllocated, int bitsStored) {
    TPrintImage im = Base("RGB", 3, bitsAllocated, bitsStored);
    const int top = (1 << bitsStored) - 1;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            im.values.push_back(top * x / (N - 1));
            im.values.push_back(top * y / (N - 1));
            im.values.push_back(top * ((x + y) % N) / (N - 1));
        }
    return im;
}

TPrintImage Ybr() {
    TPrintImage im = Base("YBR_FULL", 3, 8, 8);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            im.values.push_back(16 * x + 8);
            im.values.push_back(128 + 9 * (y - 8));
            im.values.push_back(128 + 7 * (x - 8));
        }
    return im;
}

TPrintImage Ybr422() {
    TPrintImage im = Base("YBR_FULL_422", 3, 8, 8);
    im.sampleCount = N * N * 2;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; x += 2) {
            im.values.push_back(16 * x + 3);
            im.values.push_back(16 * x + 11);
            im.values.push_back(128 + 9 * (y - 8));
            im.values.push_back(128 + 14 * (x / 2 - 4));
        }
    return im;
}

// Indices 0..255 through three 256-entry tables of `bits`-bit entries.
TPrintImage Palette(int lutBits) {
    TPrintImage im = Base("PALETTE COLOR", 1, 8, 8);
    for (int i = 0; i < N * N; ++i) im.values.push_back(i);
    std::vector<int32_t> r, g, b;
    for (int k = 0; k < 256; ++k) {
        const int rr = k, gg = 255 - k, bb = (k * 37) % 256;
        if (lutBits == 16) {
            r.push_back(rr * 257);
            g.push_back(gg * 257);
            b.push_back(bb * 256 + 0x80);
        } else {
            r.push_back(rr);
            g.push_back(gg);
            b.push_back(bb);
        }
    }
    const std::string desc = "256\\0\\" + std::to_string(lutBits) + "\n";
    im.more = "(0028,1101) US " + desc + "(0028,1102) US " + desc + "(0028,1103) US " + desc +
              "(0028,1201) OW " + Words(r) + "\n(0028,1202) OW " + Words(g) + "\n(0028,1203) OW " + Words(b) + "\n";
    return im;
}

TPrintImage Mono(const char* pi, int bitsAllocated, int bitsStored, int repr, int32_t from, int32_t step,
                 const std::string& window, const std::string& rescale = {}) {
    TPrintImage im = Base(pi, 1, bitsAllocated, bitsStored);
    im.pixelRepresentation = repr;
    for (int i = 0; i < N * N; ++i) im.values.push_back(from + i * step);
    im.window = window;
    im.more = rescale;
    return im;
}

class PixelsDcmtk : public ::testing::Test {
protected:
    ScopedTempDir dir{"korva_print_pixels_dcmtk"};
};

} // namespace

TEST_F(PixelsDcmtk, PanelAndPreviewAgreeWithDcmj2pnm) {
    const std::vector<TCase> cases = {
        // Agreed before colour was mended; they stay in the table.
        {"mono2_8", Mono("MONOCHROME2", 8, 8, 0, 0, 1, "200\\100")},
        {"mono2_12", Mono("MONOCHROME2", 16, 12, 0, 0, 16, "3000\\2000")},
        {"mono2_16s_rescaled", Mono("MONOCHROME2", 16, 16, 1, -2000, 17, "2400\\0",
                                    "(0028,1052) DS -1024\n(0028,1053) DS 1\n")},
        {"mono1_16", Mono("MONOCHROME1", 16, 16, 0, 0, 250, "40000\\30000")},
        {"rgb_8", Rgb(8, 8)},
        // Mended: 12 and 16 bits a sample, YBR and palettes.
        {"rgb_16_16", Rgb(16, 16)},
        {"rgb_16_12", Rgb(16, 12)},
        {"ybr_full", Ybr(), 1.0},
        {"ybr_full_422", Ybr422(), 1.0},
        {"palette_lut16", Palette(16)},
        {"palette_lut8", Palette(8)},
        // No window to apply: a width of 0 (as real MR series store it) or
        // none at all spans the pixels, as dcmj2pnm +Wm does.
        {"mono2_16_width0", Mono("MONOCHROME2", 16, 16, 0, 100, 3, "0\\0")},
        {"mono1_16_width0", Mono("MONOCHROME1", 16, 16, 0, 100, 3, "0.5\\300")},
        {"mono2_12_nowindow", Mono("MONOCHROME2", 16, 12, 0, 1000, 2, ""), 0.5, false},
    };
    for (const TCase& c : cases) {
        const fs::path p = MakePrintImage(dir.path(), c.name, c.im);
        if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
        const fs::path ref = dir.path() / (std::string(c.name) + ".pnm");
        TChImage ch;
        bool ran = false;
        const TDiff panel = PanelBesideDcmtk(p, ref, DcmtkWindow(c.im), ch, ran);
        if (!ran) GTEST_SKIP() << "dcmj2pnm not available";
        const QImage theirs(QString::fromStdString(ref.string()));
        ASSERT_EQ(theirs.size(), QSize(N, N)) << c.name;

        TMemoryStream bmp;
        ASSERT_TRUE(ch.GetPreview(N, N, 0, bmp)) << c.name;
        QImage preview;
        ASSERT_TRUE(preview.loadFromData(bmp.Memory(), static_cast<int>(bmp.Size()), "BMP")) << c.name;
        const TDiff prev = Compare(preview, theirs);

        std::printf("dcmj2pnm %-20s panel mean %.3f max %d   preview mean %.3f max %d\n", c.name, panel.mean, panel.max,
                    prev.mean, prev.max);
        EXPECT_LE(panel.max, 2) << c.name;
        EXPECT_LE(panel.mean, c.meanTolerance) << c.name;
        if (c.previewToo) {
            EXPECT_LE(prev.max, 2) << c.name;
            EXPECT_LE(prev.mean, c.meanTolerance) << c.name;
        }
    }
}

// Real 32-bit dose grids store no window: the window of the bits (2^32)
// would print them black; the film spans the frame's doses as dcmj2pnm +Wm
// does, and the corner texts show that window.
TEST_F(PixelsDcmtk, ThirtyTwoBitDoseWithoutAWindowSpansItsValues) {
    const fs::path data = SharedDataDir() / "test_files";
    if (!fs::exists(data / "rtdose.dcm")) GTEST_SKIP() << "shared data not available";
    for (const char* name : {"rtdose.dcm", "rtdose_1frame.dcm"}) {
        SCOPED_TRACE(name);
        TChImage ch;
        bool ran = false;
        const TDiff d = PanelBesideDcmtk(data / name, dir.path() / (std::string(name) + ".pnm"), {"+Wm"}, ch, ran);
        if (!ran) GTEST_SKIP() << "dcmj2pnm not available";
        std::printf("dcmj2pnm %-20s panel mean %.3f max %d   window %g/%g\n", name, d.mean, d.max, ch.WW(), ch.WL());
        EXPECT_LE(d.max, 2);
        EXPECT_LE(d.mean, 0.5);
        EXPECT_LT(ch.WW(), 4294967296.0f);
        EXPECT_FALSE(ch.WindowFromPixels());
    }
}

// Enlarged twice, the preview (the resampler the viewer's zoom and the film
// cells share) covers the pixels' whole extent as DCMTK's scaling does: on a
// gentle ramp it agrees with dcmj2pnm's area scaling everywhere, the edge
// rows and columns included (they were the surround when the extent ended
// at the outer pixel centres).
TEST_F(PixelsDcmtk, ScaledPreviewAgreesWithDcmj2pnm) {
    TPrintImage im = Base("MONOCHROME2", 1, 16, 12);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) im.values.push_back(1024 + 16 * (x + y));
    im.window = "4096\\2048";
    const fs::path p = MakePrintImage(dir.path(), "scaled", im);
    if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
    const fs::path ref = dir.path() / "scaled.pnm";
    if (RunExitCode({"dcmj2pnm", "+Wi", "1", "+Sxv", std::to_string(2 * N), "+i", "1", p.string(), ref.string()}) != 0)
        GTEST_SKIP() << "dcmj2pnm not available";
    QImage theirs(QString::fromStdString(ref.string()));
    ASSERT_EQ(theirs.size(), QSize(2 * N, 2 * N));
    TChImage ch;
    ch.SetPathFile(p);
    ch.Open(nullptr);
    TMemoryStream bmp;
    ASSERT_TRUE(ch.GetPreview(2 * N, 2 * N, 0, bmp));
    QImage ours;
    ASSERT_TRUE(ours.loadFromData(bmp.Memory(), static_cast<int>(bmp.Size()), "BMP"));
    int worst = 0, worstEdge = 0;
    for (int y = 0; y < 2 * N; ++y)
        for (int x = 0; x < 2 * N; ++x) {
            const int e = std::abs(qGray(ours.pixel(x, y)) - qGray(theirs.pixel(x, y)));
            int& w = x == 0 || y == 0 || x == 2 * N - 1 || y == 2 * N - 1 ? worstEdge : worst;
            w = std::max(w, e);
        }
    std::printf("dcmj2pnm +Sxv %d: largest difference %d inside, %d on the edge\n", 2 * N, worst, worstEdge);
    EXPECT_LE(worst, 1);
    EXPECT_LE(worstEdge, 1);
}

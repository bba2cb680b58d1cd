// The panel frame and the image renderer, headless: pixels against DCMTK's
// dcm2pnm, geometry of texts, letters and ruler on the recording canvas.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "display/panels/ObjGrafs.h"
#include "display/panels/PanelImage.h"
#include "testsupport/panel_fixture.h"

using namespace korva;
using namespace korva::test;

namespace {

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

// A renderer that writes down the input it gets.
class TProbe : public TCorePanel {
public:
    using TCorePanel::TCorePanel;
    void MouseDown(TMouseButton b, TShiftState, int32_t x, int32_t y) override {
        Log.push_back("down " + std::to_string(int(b)) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void MouseUp(TMouseButton b, TShiftState, int32_t x, int32_t y, int32_t, int32_t) override {
        Log.push_back("up " + std::to_string(int(b)) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void MouseWheel(TShiftState, int32_t delta, TPoint, bool& handled) override {
        Log.push_back("wheel " + std::to_string(delta));
        handled = true;
    }
    bool GetSelected() override { return Sel; }
    void SetSelected(bool v) override { Sel = v; }
    std::vector<std::string> Log;
    bool Sel = false;
};

TEST(PanelFrame, SizeBorderClicksAndSelection) {
    TPanelFrame p;
    EXPECT_FALSE(p.SetSize(20, 200));
    EXPECT_EQ(p.Width(), 100);
    EXPECT_EQ(p.Display().Width(), 92);

    p.setCorePanel(CorePanelClass<TProbe>());
    auto& probe = static_cast<TProbe&>(p.CorePanel());
    TFakePanelHost window;
    p.SetHost(&window);
    auto borderClicks = [&] { return window.borderClicked.size(); };

    // A click on the border toggles the selection.
    p.MousePress(TMouseButton::mbLeft, 0, 2, 50);
    p.MouseRelease(TMouseButton::mbLeft, 0, 2, 50);
    EXPECT_TRUE(p.Selected());
    EXPECT_EQ(borderClicks(), 1u);
    // Pressed on the border, released inside with the left button: nothing.
    p.MousePress(TMouseButton::mbLeft, 0, 2, 50);
    p.MouseRelease(TMouseButton::mbLeft, 0, 50, 50);
    EXPECT_TRUE(p.Selected());
    EXPECT_EQ(borderClicks(), 1u);
    // Inside: the renderer gets surface coordinates.
    p.MousePress(TMouseButton::mbRight, 0, 50, 50);
    p.MouseRelease(TMouseButton::mbRight, 0, 50, 50);
    EXPECT_EQ(probe.Log, (std::vector<std::string>{"down 1 46,46", "up 1 46,46"}));
    EXPECT_EQ(borderClicks(), 1u);
    // The edges of the drawing area.
    EXPECT_FALSE(p.InDrawingArea(3, 50));
    EXPECT_TRUE(p.InDrawingArea(4, 50));
    EXPECT_TRUE(p.InDrawingArea(95, 95));
    EXPECT_FALSE(p.InDrawingArea(96, 50));

    // Wheel steps below a notch add up.
    probe.Log.clear();
    for (int i = 0; i < 4; ++i) p.MouseWheel(0, -40, {50, 50});
    EXPECT_EQ(probe.Log, (std::vector<std::string>{"wheel -120"}));

    // The selection kept by the renderer.
    p.SelectInCore = true;
    EXPECT_FALSE(p.Selected());
    p.SetSelected(true);
    EXPECT_TRUE(probe.Sel);

    // The base renderer: black, no menu.
    p.PopMenu.Items.push_back({"x", "x", true, {}});
    p.setCorePanel(nullptr);
    EXPECT_TRUE(p.PopMenu.Items.empty());
    EXPECT_EQ(p.Display().Image().pixel(10, 10) & 0xFFFFFF, 0u);
}

// The frame reaches its window only through its host: presses and border
// clicks are told to it, the renderer's questions go to it; a frame without a
// host (or whose host was taken away) gets the defaults.
TEST(PanelFrame, AsksItsWindowThroughTheHost) {
    TFakePanelHost window;
    TPanelFrame p;
    p.setCorePanel(CorePanelClass<TProbe>());
    auto click = [&p](int32_t x) {
        p.MousePress(TMouseButton::mbLeft, 0, x, 50);
        p.MouseRelease(TMouseButton::mbLeft, 0, x, 50);
    };
    EXPECT_EQ(p.CorePanel().GetInfoInteger(1), 0);
    click(50);

    p.SetHost(&window);
    window.tool = 4;
    EXPECT_EQ(p.CorePanel().GetInfoInteger(1), 4);
    EXPECT_EQ(p.CorePanel().GetInfoInteger(2), 0);
    click(50);
    click(2);
    EXPECT_EQ(window.pressed, (std::vector<TPanelFrame*>{&p, &p}));
    EXPECT_EQ(window.borderClicked, (std::vector<TPanelFrame*>{&p}));

    p.SetHost(nullptr);
    click(2);
    EXPECT_EQ(window.pressed.size(), 2u);
    EXPECT_EQ(p.CorePanel().GetInfoInteger(1), 0);
    EXPECT_EQ(&p.Host(), &NullPanelHost());
}

TEST(PanelFrame, PaintsBorderThenSurface) {
    TPanelFrame p;
    p.SetSize(30, 40);
    TRecordingCanvas rec;
    p.PaintTo(rec);
    // Outer frames in the border colour, the third in black, the copy at (4, 4).
    EXPECT_EQ(rec.Ops.front(), "FillRect(0,0,30,1,AAAAAA)");
    EXPECT_NE(std::find(rec.Ops.begin(), rec.Ops.end(), "FillRect(2,2,28,3,000000)"), rec.Ops.end());
    EXPECT_EQ(rec.Ops.back(), "BitBlt(4,4,22,32,0,0)");
    p.SetSelected(true);
    rec.Ops.clear();
    p.PaintTo(rec);
    EXPECT_EQ(rec.Ops.front(), "FillRect(0,0,30,1,3399DD)");

    // Straight onto a widget's painter: the same pixels as through a canvas,
    // whichever colour the painter's device held.
    p.Display().Dc().FillRect({3, 5, 9, 20}, 0x102030);
    TQtCanvas canvas;
    ASSERT_TRUE(canvas.Resize(30, 40));
    p.PaintTo(canvas);
    QImage direct(30, 40, QImage::Format_RGB32);
    direct.fill(Qt::white);
    {
        QPainter painter(&direct);
        p.PaintTo(painter);
    }
    EXPECT_EQ(direct, canvas.Image());
    EXPECT_EQ(direct.pixel(4 + 3, 4 + 5), 0xFF302010u);
}

// ---- The image renderer

struct TShown : TPanelStudy<> {
    TShown() : TPanelStudy("korva_panels") {}
    TPanelFrame frame;
    fs::path path;

    TPanelImage& Panel() { return static_cast<TPanelImage&>(frame.CorePanel()); }
    TDatiImage& Dati() { return *list.GetDatiImage(0); }

    // Shows the image on a surface of w x h; false when dump2dcm is missing.
    bool Show(const TImageSpec& sp, int w, int h) {
        const fs::path made = MakeImage(dir.path(), "im", sp);
        if (made.empty()) return false;
        ShowFile(made, w, h, sp.seriesUid);
        return true;
    }
    // Shows the file at p (a copy of the corpus, say) on a surface of w x h.
    void ShowFile(const fs::path& p, int w, int h, const std::string& seriesUid = "1.2.3.1") {
        path = p;
        list.InsertImage(path.string(), "", seriesUid, "1.2.3.9", kCT, 1, 1, 0, false, "");
        frame.SetSize(w + 8, h + 8);
        frame.setCorePanel(CorePanelClass<TPanelImage>());
        Panel().SetDati(&Dati());
    }
    uint8_t Grey(int x, int y) { return Panel().Map().Pixels().Bits[y * Panel().Map().Width() + x] & 0xFF; }
    std::vector<std::string> Record() {
        TRecordingCanvas rec(&frame.Display().Dc());
        frame.Display().SetDcTap(&rec);
        Dati().LowerStato(StatoReadFrame);
        Panel().UpdateDisplay();
        frame.Display().SetDcTap(nullptr);
        return rec.Ops;
    }
};

// A text drawn (TextOut), where.
struct TTextOut {
    int x, y;
    std::string text;
};
std::vector<TTextOut> TextsOf(const std::vector<std::string>& ops) {
    std::vector<TTextOut> out;
    for (const std::string& op : ops) {
        int x = 0, y = 0, n = 0;
        if (std::sscanf(op.c_str(), "TextOut(%d,%d,%n", &x, &y, &n) == 2 && n > 0 && op.ends_with(")"))
            out.push_back({x, y, op.substr(static_cast<size_t>(n), op.size() - static_cast<size_t>(n) - 1)});
    }
    return out;
}
// The lines of texts joined by blanks.
std::string Joined(const std::vector<TTextOut>& texts) {
    std::string all;
    for (const TTextOut& t : texts) all += (all.empty() ? "" : " ") + t.text;
    return all;
}

std::vector<uint16_t> Ramp(int n, int step) {
    std::vector<uint16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint16_t>((i * step) % 4096);
    return v;
}

// Reads a binary PGM; empty on failure.
std::vector<uint8_t> ReadPgm(const fs::path& p, int& w, int& h) {
    std::ifstream f(p, std::ios::binary);
    std::string magic;
    int maxv = 0;
    f >> magic;
    auto num = [&](int& v) {
        f >> std::ws;
        while (f.peek() == '#') {
            std::string line;
            std::getline(f, line);
            f >> std::ws;
        }
        f >> v;
    };
    num(w);
    num(h);
    num(maxv);
    f.get();
    if (magic != "P5" || maxv != 255 || w <= 0 || h <= 0) return {};
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    f.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
    return f ? px : std::vector<uint8_t>{};
}

// The largest difference between the panel's map (n x n, shown 1:1) and
// dcm2pnm's picture of the same file with the given window option; lo and hi
// are the darkest and brightest grey of the map. -1 when dcm2pnm fails.
int WorstAgainstDcm2pnm(TShown& s, int n, const std::vector<std::string>& window, int& lo, int& hi) {
    const fs::path pgm = s.dir.path() / "im.pgm";
    std::vector<std::string> args{"dcm2pnm"};
    args.insert(args.end(), window.begin(), window.end());
    args.insert(args.end(), {"+op", s.path.string(), pgm.string()});
    if (RunExitCode(args) != 0) return -1;
    int w = 0, h = 0;
    const std::vector<uint8_t> ref = ReadPgm(pgm, w, h);
    if (w != n || h != n) return -1;
    int worst = 0;
    lo = 255, hi = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int g = s.Grey(x, y);
            worst = std::max(worst, std::abs(g - int(ref[static_cast<size_t>(y * n + x)])));
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
    return worst;
}

TEST(PanelImage, OneToOnePixelsMatchDcm2pnm) {
    struct TCase {
        const char* name;
        std::string photometric;
        std::string more;
    };
    const std::vector<TCase> cases{
        {"CT", "MONOCHROME2", "(0028,1050) DS 1000\n(0028,1051) DS 2000\n(0028,1052) DS -1024\n(0028,1053) DS 1\n"},
        {"MONOCHROME1", "MONOCHROME1", "(0028,1050) DS 2048\n(0028,1051) DS 3000\n"},
        {"negative slope", "MONOCHROME2", "(0028,1050) DS -1000\n(0028,1051) DS 3000\n(0028,1052) DS 1000\n(0028,1053) DS -1\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TShown s;
        TImageSpec sp;
        sp.cols = sp.rows = 64;
        sp.photometric = c.photometric;
        sp.pixels = Ramp(64 * 64, 1);
        sp.more = c.more;
        if (!s.Show(sp, 0, 0)) GTEST_SKIP() << "dump2dcm not available";
        // 1:1 on a surface of the image's size.
        s.frame.SetSize(64 + 8, 64 + 8);
        s.Dati().View.Sistema = 1;
        s.Dati().LowerStato(StatoGeometry);
        s.Panel().UpdateDisplay();
        int lo = 0, hi = 0;
        const int worst = WorstAgainstDcm2pnm(s, 64, {"+Wi", "1"}, lo, hi);
        ASSERT_GE(worst, 0);
        EXPECT_LE(worst, 1);
        EXPECT_GT(hi - lo, 100);  // a ramp, not two tones
    }
}

// A stored window of width 0, a negative one, or none at all is no window:
// the panel spans the frame's own values, as dcm2pnm's min-max window does,
// when the image is first shown and again after Reset.
TEST(PanelImage, NoStoredWindowSpansThePixels) {
    struct TCase {
        const char* name;
        std::vector<std::string> modify;  // dcmodify arguments on the corpus MR; empty: a made image
    };
    const std::vector<TCase> cases{
        {"MR width 0", {"-m", "(0028,1051)=0"}},
        {"MR without a window", {"-e", "(0028,1051)", "-e", "(0028,1050)"}},
        {"made, width -5", {}},
    };
    const fs::path corpus = CorpusDir();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TShown s;
        const int n = 64;
        if (c.modify.empty()) {
            TImageSpec sp;
            sp.cols = sp.rows = n;
            sp.pixels = Ramp(n * n, 1);
            for (uint16_t& v : sp.pixels) v = static_cast<uint16_t>(300 + v / 8);  // 300 .. 811
            sp.more = "(0028,1050) DS 40\n(0028,1051) DS -5\n";
            if (!s.Show(sp, n, n)) GTEST_SKIP() << "dump2dcm not available";
        } else {
            if (corpus.empty() || !fs::exists(corpus / "test_files/MR_small.dcm")) continue;
            const fs::path p = s.dir.path() / "mr.dcm";
            fs::copy_file(corpus / "test_files/MR_small.dcm", p);
            std::vector<std::string> args{"dcmodify", "-nb"};
            args.insert(args.end(), c.modify.begin(), c.modify.end());
            args.push_back(p.string());
            ASSERT_EQ(RunExitCode(args), 0);
            s.ShowFile(p, n, n);
        }
        s.Dati().View.Sistema = 1;
        s.Dati().LowerStato(StatoGeometry);
        s.Panel().UpdateDisplay();
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(reset ? "after Reset" : "first shown");
            if (reset) {
                s.Dati().SetWindowLevel(5, 5);
                s.Dati().Reset();
                s.Dati().View.Sistema = 1;
                s.Dati().LowerStato(StatoGeometry);
                s.Panel().UpdateDisplay();
            }
            int lo = 0, hi = 0;
            const int worst = WorstAgainstDcm2pnm(s, n, {"+Wm"}, lo, hi);
            ASSERT_GE(worst, 0);
            EXPECT_LE(worst, 1);
            EXPECT_LE(lo, 1);
            EXPECT_GE(hi, 254);
        }
    }
}

TEST(PanelImage, Mono1InvertAndUnsupportedPhotometric) {
    TShown s;
    TImageSpec sp;
    sp.photometric = "MONOCHROME1";
    sp.cols = sp.rows = 16;
    sp.pixels = std::vector<uint16_t>(16 * 16, 4095);
    sp.pixels[0] = 0;
    sp.more = "(0028,1050) DS 2048\n(0028,1051) DS 4096\n";
    if (!s.Show(sp, 16, 16)) GTEST_SKIP() << "dump2dcm not available";
    s.Dati().View.Sistema = 1;
    s.Dati().LowerStato(StatoGeometry);
    s.Panel().UpdateDisplay();
    EXPECT_EQ(s.Grey(0, 0), 255);  // lowest value white
    EXPECT_EQ(s.Grey(5, 5), 0);
    s.Dati().Invert();
    EXPECT_EQ(s.Grey(0, 0), 0);
    EXPECT_EQ(s.Grey(5, 5), 255);

    // A photometric interpretation nothing draws: black with the message,
    // not what the panel showed before.
    TShown p;
    TImageSpec pal = sp;
    pal.photometric = "PALETTE COLOR";
    pal.pixels = std::vector<uint16_t>(16 * 16, 4095);
    if (!p.Show(pal, 120, 120)) GTEST_SKIP();
    const auto texts = TextsOf(p.Record());
    EXPECT_EQ(p.Grey(60, 60), 0);
    EXPECT_EQ(Joined(texts),
              "Immagine non leggibile: im.dcm Photometric Interpretation \"PALETTE COLOR\" non supportato o non valido");
}

// Compressed pixel data is not decoded: the panel says the image is
// compressed (not that its photometric interpretation is wrong), names the
// file, and the host's log gets one line for it however often it is drawn.
TEST(PanelImage, CompressedImagesSayTheyAreCompressed) {
    struct TCase {
        const char* photometric;
        std::vector<std::string> compress;  // the DCMTK tool and its switches
        const char* says;
        const char* relabel = nullptr;      // the photometric the compressed file then states
    };
    const std::vector<TCase> cases{
        {"PALETTE COLOR", {"dcmcrle"}, "(RLE, 1.2.840.10008.1.2.5)"},
        {"MONOCHROME2", {"dcmcjpeg"}, "(JPEG Lossless, 1.2.840.10008.1.2.4.70)"},
        {"MONOCHROME2", {"dcmcjpeg"}, "(JPEG Lossless, 1.2.840.10008.1.2.4.70)", "YBR_FULL_422"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.photometric);
        TShown s;
        TImageSpec sp;
        sp.photometric = c.photometric;
        sp.cols = sp.rows = 16;
        sp.pixels = Ramp(16 * 16, 9);
        const fs::path plain = MakeImage(s.dir.path(), "plain", sp);
        if (plain.empty()) GTEST_SKIP() << "dump2dcm not available";
        const fs::path packed = s.dir.path() / "IM0001";
        std::vector<std::string> args = c.compress;
        args.insert(args.end(), {"-q", plain.string(), packed.string()});
        ASSERT_EQ(RunExitCode(args), 0);
        if (c.relabel) {
            ASSERT_EQ(RunExitCode({"dcmodify", "-q", "-nb", "-m", std::string("(0028,0004)=") + c.relabel, packed.string()}), 0);
        }
        s.list.MediumFolder = "/media/cd";
        s.list.InsertImage(packed.string(), "", sp.seriesUid, "1.2.3.9", kCT, 1, 1, 0, false, "");
        s.Dati().FileId = "DICOM\\IM0001";
        s.frame.SetSize(208, 208);
        s.frame.setCorePanel(CorePanelClass<TPanelImage>());
        s.Panel().SetDati(&s.Dati());
        std::vector<TTextOut> texts;
        for (int pass = 0; pass < 2; ++pass) texts = TextsOf(s.Record());
        // From the middle down, raised to end within the panel, a line
        // apart, each within the panel's width.
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(Joined(texts), std::string("Immagine non leggibile: DICOM\\IM0001 Immagine compressa ") + c.says +
                                     ": le immagini compresse non vengono mostrate");
        const int lh = LineHeight(s.frame.Display().Font());
        EXPECT_EQ(texts.front().y, std::min(100, 200 - 2 - static_cast<int>(texts.size()) * (lh + 2)));
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(texts[i].x, 100);
            EXPECT_EQ(texts[i].y, texts.front().y + static_cast<int>(i) * (lh + 2));
            EXPECT_LE(TextExtent(s.frame.Display().Font(), texts[i].text).X, 200 - 2 * UnreadableTextMargin);
        }
        const std::vector<std::string> log = s.host.Unreadable();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].starts_with("/media/cd: DICOM\\IM0001: Immagine compressa")) << log[0];
    }
}

// The text saying why an image cannot be shown is wrapped to its panel in
// every layout of the viewer window (tool column 76 pixels, series strip 136,
// panels 3 apart with a border of 4) on small and large screens: no line is
// wider than the panel less its margins, no word is cut, and the lines stay
// within the panel's height.
// A file listed as an image whose own SOP Class UID names no image (or is
// missing, as in a file cut short after its header) is drawn black with the
// reason, never as a blank picture that passes for an empty image.
TEST(PanelImage, AFileWithNoImageClassSaysSo) {
    struct TCase {
        std::vector<std::string> modify;  // dcmodify switches on a made image
        const char* says;
    };
    const std::vector<TCase> cases{
        {{"-ea", "(0008,0016)"}, "assente"},
        {{"-m", "(0008,0016)=1.2.840.10008.5.1.4.1.1.88.11"}, "\"1.2.840.10008.5.1.4.1.1.88.11\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.says);
        TShown s;
        TImageSpec sp;
        sp.cols = sp.rows = 16;
        sp.pixels = Ramp(16 * 16, 9);
        const fs::path made = MakeImage(s.dir.path(), "im", sp);
        if (made.empty()) GTEST_SKIP() << "dump2dcm not available";
        std::vector<std::string> args{"dcmodify", "-q", "-nb"};
        args.insert(args.end(), c.modify.begin(), c.modify.end());
        args.push_back(made.string());
        ASSERT_EQ(RunExitCode(args), 0);
        s.ShowFile(made, 1000, 200);  // wide enough for the reason on one line
        EXPECT_EQ(Joined(TextsOf(s.Record())),
                  std::string("Immagine non leggibile: im.dcm il file non contiene un'immagine, SOP Class UID (0008,0016): ") +
                      c.says);
    }
}

TEST(PanelImage, RefusalTextsWrapToThePanelInEveryLayout) {
    TShown s;
    TImageSpec sp;
    sp.cols = sp.rows = 16;
    sp.pixels = Ramp(16 * 16, 9);
    const fs::path plain = MakeImage(s.dir.path(), "plain", sp);
    if (plain.empty()) GTEST_SKIP() << "dump2dcm not available";
    const fs::path packed = s.dir.path() / "IM0001";
    ASSERT_EQ(RunExitCode({"dcmcjpeg", "-q", plain.string(), packed.string()}), 0);
    s.list.InsertImage(packed.string(), "", sp.seriesUid, "1.2.3.9", kCT, 1, 1, 0, false, "");
    s.Dati().FileId = "DICOM\\ST000001\\SE000001\\IM0001";
    s.frame.setCorePanel(CorePanelClass<TPanelImage>());
    s.Panel().SetDati(&s.Dati());
    const std::string says = "Immagine non leggibile: DICOM\\ST000001\\SE000001\\IM0001 Immagine compressa (JPEG Lossless, "
                             "1.2.840.10008.1.2.4.70): le immagini compresse non vengono mostrate";
    for (const auto& [W, H] : {std::pair{1024, 768}, std::pair{1440, 900}, std::pair{1920, 1080}})
        for (const auto& [cols, rows] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{2, 2}, std::pair{3, 3}}) {
            const int w = (W - 76 - 3 * (cols + 1)) / cols - 8, h = (H - 136 - 3 * (rows + 1)) / rows - 8;
            SCOPED_TRACE(std::to_string(W) + " " + std::to_string(cols) + "x" + std::to_string(rows));
            s.frame.SetSize(w + 8, h + 8);
            const std::vector<TTextOut> texts = TextsOf(s.Record());
            const TFont& font = s.frame.Display().Font();
            ASSERT_FALSE(texts.empty());
            EXPECT_EQ(Joined(texts), says);
            for (const TTextOut& t : texts) {
                EXPECT_EQ(t.x, w / 2);
                EXPECT_LE(TextExtent(font, t.text).X, w - 2 * UnreadableTextMargin) << t.text;
            }
            EXPECT_GE(texts.front().y, 0);
            EXPECT_LE(texts.back().y + LineHeight(font), h);
        }
}

// A panel never waits for a loader reading its image (a huge file on a slow
// medium, see MakeHuge), nor for one about to: it says the image is
// loading, moves it to the top of the loading stack, and is refreshed when
// the loaders stop; with no loader running it reads the file itself.
TEST(PanelImage, WaitsForTheLoaderReadingAHugeFile) {
    TShown s;
    for (int i = 1; i <= 2; ++i) {
        TImageSpec sp;
        sp.instance = i;
        sp.cols = sp.rows = 16;
        sp.pixels = Ramp(16 * 16, 16);
        const fs::path p = MakeImage(s.dir.path(), "im" + std::to_string(i), sp);
        if (p.empty()) GTEST_SKIP() << "dump2dcm not available";
        if (i == 1) {
            MakeHuge(p);
            s.host.slowFile = p;
        }
        s.list.InsertImage(p.string(), "", sp.seriesUid, "1.2.3.9." + std::to_string(i), kCT, 1, i, 0, false, "");
    }
    s.frame.SetSize(208, 208);
    s.frame.IdxMonitor = 1;
    s.frame.IdxPanel = 2;
    s.frame.setCorePanel(CorePanelClass<TPanelImage>());
    s.list.LinkStart(false, 1);
    // The loader reads the huge image; the other waits on the stack.
    ASSERT_TRUE(WaitForStack(s.list, 1));
    const auto start = std::chrono::steady_clock::now();
    auto texts = [&] {
        std::vector<std::string> out;
        for (const std::string& op : s.Record())
            if (op.starts_with("TextOut(")) out.push_back(op);
        return out;
    };
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        s.Panel().SetDati(s.list.GetDatiImage(i));
        EXPECT_EQ(texts(), std::vector<std::string>{"TextOut(100,100,On loading...)"});
        EXPECT_EQ(s.Grey(50, 50), 0);
        EXPECT_FALSE(s.list.GetDatiImage(i)->IsLink());
    }
    EXPECT_EQ(s.list.LoadingStack(), std::vector<int32_t>{1});
    s.list.LinkStop();
    // A bound that only guards against a hang: the whole read takes some 20 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::vector<TPosted> refreshes;
    for (const TPosted& p : s.host.Posted())
        if (p.msg == MsgRefreshPanel) refreshes.push_back(p);
    ASSERT_FALSE(refreshes.empty());
    for (const TPosted& p : refreshes) EXPECT_EQ(p, (TPosted{TMessageTarget::Browser, MsgRefreshPanel, 1, 2}));
    EXPECT_FALSE(s.list.GetDatiImage(0)->IsLink());
    EXPECT_EQ(s.host.Unreadable(), std::vector<std::string>{});
    // Refreshed with no loader running: the panel reads its image itself.
    const std::vector<std::string> shown = texts();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "TextOut(100,100,On loading...)"), 0);
    EXPECT_GT(s.Grey(100, 100), 0);
    EXPECT_TRUE(s.list.GetDatiImage(1)->IsLink());
}

TEST(PanelImage, FitKeepsPixelAspectWithoutCropping) {
    TShown s;
    TImageSpec sp;
    sp.cols = sp.rows = 32;
    sp.spacing = "1\\0.5";  // rows 1 mm apart, columns 0.5 mm apart
    sp.pixels = std::vector<uint16_t>(32 * 32, 4000);
    sp.more = "(0028,1050) DS 2000\n(0028,1051) DS 4000\n";
    if (!s.Show(sp, 64, 64)) GTEST_SKIP() << "dump2dcm not available";
    int minX = 64, maxX = -1, minY = 64, maxY = -1;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (s.Grey(x, y) > 128) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    // Twice as high as wide, the whole height used.
    // (bilinear samples stop at the centres of the outer pixels)
    EXPECT_NEAR(maxY - minY + 1, 64, 2);
    EXPECT_NEAR(maxX - minX + 1, 32, 1);
}

TEST(PanelImage, RulerLettersAndSmallPanel) {
    struct TCase {
        const char* name;
        std::string orientation;
        std::string top, bottom, left, right;
    };
    const std::vector<TCase> cases{
        {"axial", "1\\0\\0\\0\\1\\0", "A", "P", "R", "L"},
        {"sagittal", "0\\1\\0\\0\\0\\-1", "H", "F", "A", "P"},
        {"coronal", "1\\0\\0\\0\\0\\-1", "H", "F", "R", "L"},
        {"oblique", "0.7071068\\0.7071068\\0\\0\\0\\-1", "H", "F", "RA", "LP"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TShown s;
        TImageSpec sp;
        sp.cols = sp.rows = 128;
        sp.spacing = "2\\2";  // fit on 512 pixels: 0.5 mm per panel pixel, 256 mm high
        sp.more = "(0020,0032) DS 0\\0\\0\n(0020,0037) DS " + c.orientation + "\n";
        if (!s.Show(sp, 512, 512)) GTEST_SKIP() << "dump2dcm not available";
        const auto ops = s.Record();
        auto has = [&](const std::string& op) { return std::find(ops.begin(), ops.end(), op) != ops.end(); };
        EXPECT_TRUE(has("TextOut(256,5," + c.top + ")"));
        EXPECT_TRUE(has("TextOut(256,507," + c.bottom + ")"));
        EXPECT_TRUE(has("TextOut(5,256," + c.left + ")"));
        EXPECT_TRUE(has("TextOut(497,256," + c.right + ")"));
        // "4 cm", 80 pixels: bar from y 216 to 296, label below it.
        EXPECT_TRUE(has("FillRect(510,216,511,297,00FFFF)"));
        EXPECT_TRUE(has("FillRect(500,256,510,257,00FFFF)"));
        EXPECT_TRUE(has("FillRect(505,236,510,237,00FFFF)"));
        EXPECT_TRUE(has("TextOut(510,298,4 cm)"));
    }
    // Below 100 pixels: the picture alone.
    TShown s;
    TImageSpec sp;
    sp.more = "(0020,0032) DS 0\\0\\0\n(0020,0037) DS 1\\0\\0\\0\\1\\0\n";
    if (!s.Show(sp, 99, 300)) GTEST_SKIP();
    for (const std::string& op : s.Record()) EXPECT_EQ(op.find("Text"), std::string::npos) << op;
}

// Text sizes are points: corner texts (height / 50), orientation letters
// and the ruler (height / 40) and measurement texts (9) are drawn at the
// screen's resolution. A 2 x 2 layout panel 350 pixels high has 7-point
// corner texts, 9 pixels at 96 dpi.
TEST(PanelImage, TextSizesArePointsAtTheScreenResolution) {
    struct TCase {
        int32_t dpi;
        int32_t corner, letters, measure;  // pixels
    };
    // Texts over the picture: 7 and 8 points, but never below the readable
    // least of 12 pixels.
    for (const TCase& c : std::vector<TCase>{{96, 12, 12, 12}, {120, 12, 13, 15}, {144, 14, 16, 18}}) {
        SCOPED_TRACE(c.dpi);
        TShown s;
        s.host.model = {"1:$(0010,0010)"};
        TImageSpec sp;
        sp.cols = sp.rows = 64;
        sp.spacing = "2\\2";
        sp.more = "(0020,0032) DS 0\\0\\0\n(0020,0037) DS 1\\0\\0\\0\\1\\0\n";
        s.frame.Display().SetPixelsPerInch(c.dpi);
        if (!s.Show(sp, 400, 350)) GTEST_SKIP() << "dump2dcm not available";
        const auto ops = s.Record();
        auto g = NewObjGraf(1);
        static_cast<TLineGraf&>(*g).P = {10, 0};
        g->Linee = {"5,0mm"};
        TRecordingCanvas rec;
        s.frame.Display().SetDcTap(&rec);
        g->Draw(s.frame.Display(), s.Dati().refT);
        s.frame.Display().SetDcTap(nullptr);
        // The font chosen last before the first text that ends with what.
        auto fontOf = [](const std::vector<std::string>& ops, const std::string& what) {
            std::string font;
            for (const std::string& op : ops) {
                if (op.starts_with("SelectFont(")) font = op;
                if (op.starts_with("TextOut(") && op.ends_with("," + what + ")")) return font;
            }
            return std::string("no text " + what);
        };
        const auto px = [](int32_t n) { return "SelectFont(Tahoma,-" + std::to_string(n) + ")"; };
        EXPECT_EQ(fontOf(ops, "Doe^John"), px(c.corner));
        EXPECT_EQ(fontOf(ops, "A"), px(c.letters));
        EXPECT_EQ(fontOf(ops, "4 cm"), px(c.letters));
        EXPECT_EQ(fontOf(rec.Ops, "5,0mm"), px(c.measure));
    }
}

// A window/level or zoom drag on a panel that shows why its image cannot be
// read changes no other image; on a panel that shows its picture it hands
// its window to every selected image.
TEST(PanelImage, DragsHandOnOnlyAShownPicture) {
    for (const bool readable : {false, true}) {
        SCOPED_TRACE(readable);
        TShown s;
        TImageSpec first, other;
        first.photometric = readable ? "MONOCHROME2" : "PALETTE COLOR";
        first.pixels = Ramp(16, 200);
        other.instance = 2;
        other.pixels = Ramp(16, 100);
        if (!s.Add("first", first, "1.2.3.9.1") || !s.Add("other", other, "1.2.3.9.2")) GTEST_SKIP() << "dump2dcm not available";
        TDatiImage& o = *s.list.GetDatiImage(1);
        o.Link();
        const float ww = o.View.WW, wl = o.View.WL, zoom = o.View.Zoom;
        s.frame.SetSize(208, 208);
        s.frame.setCorePanel(CorePanelClass<TPanelImage>());
        s.Panel().SetDati(s.list.GetDatiImage(0));
        TFakePanelHost window;
        s.frame.SetHost(&window);
        for (const TMouseButton b : {TMouseButton::mbRight, TMouseButton::mbMiddle}) {
            window.tool = TPanelImage::ToolPan;  // the middle button zooms
            s.frame.MousePress(b, 0, 60, 60);
            for (int k = 1; k <= 4; ++k) s.frame.MouseMoveTo(0, 60 + 10 * k, 60 + 15 * k);
            s.frame.MouseRelease(b, 0, 100, 120);
        }
        EXPECT_EQ(o.View.WW != ww || o.View.WL != wl, readable);
        EXPECT_EQ(o.View.Zoom != zoom, readable);
    }
}

// A panel of a 3 x 3 layout: the corner texts keep capitals at least 8
// pixels high on the painted panel, and the lines that do not fit in half
// the height are dropped, never drawn over the other corner's.
TEST(PanelImage, CornerTextsStayReadableOnSmallPanels) {
    TShown s;
    for (int i = 0; i < 12; ++i) {
        s.host.model.push_back("1:HHHH " + std::to_string(i));
        s.host.model.push_back("2:HHHH " + std::to_string(i));
    }
    TImageSpec sp;
    sp.cols = sp.rows = 16;  // all zero: black under the texts
    if (!s.Show(sp, 240, 160)) GTEST_SKIP() << "dump2dcm not available";
    const auto ops = s.Record();
    std::vector<int> tops, bottoms;
    for (const std::string& op : ops) {
        int x = 0, y = 0;
        char text[64] = {};
        if (std::sscanf(op.c_str(), "TextOut(%d,%d,%63[^)])", &x, &y, text) == 3 && std::string(text).starts_with("HHHH"))
            (x == 2 && y < 80 ? tops : bottoms).push_back(y);
    }
    ASSERT_FALSE(tops.empty());
    EXPECT_EQ(tops.size(), bottoms.size());
    EXPECT_LT(tops.size(), 12u);
    const int lh = tops.size() > 1 ? tops[1] - tops[0] : 0;
    EXPECT_LE(tops.back() + lh, 80);
    EXPECT_GE(*std::min_element(bottoms.begin(), bottoms.end()), 80);
    // The first line's capitals, measured on the painted panel.
    TQtCanvas canvas;
    ASSERT_TRUE(canvas.Resize(s.frame.Width(), s.frame.Height()));
    s.frame.PaintTo(canvas);
    const QImage img = canvas.Image();
    int first = -1, last = -1;
    for (int y = 4; y < 4 + tops[0] + lh; ++y)
        for (int x = 4 + 2; x < 4 + 40; ++x)
            if (qGray(img.pixel(x, y)) > 64) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    ASSERT_GE(first, 0);
    EXPECT_GE(last - first + 1, 8);
}

// Corner texts read on any grey: on a white picture (a MONOCHROME1 image of
// zeros) and on a black one, the white texts and the black ones each show
// pixels of both brightnesses where they stand.
TEST(PanelImage, CornerTextsReadOnAnyGrey) {
    for (const char* photometric : {"MONOCHROME1", "MONOCHROME2"})
        for (const uint32_t color : {0xFFFFFFu, 0x000000u}) {
            SCOPED_TRACE(std::string(photometric) + " " + std::to_string(color));
            TShown s;
            s.host.model = {"1:HHHH HHHH", "3:HHHH HHHH"};
            TImageSpec sp;
            sp.cols = sp.rows = 16;  // all zero
            sp.photometric = photometric;
            if (!s.Show(sp, 240, 240)) GTEST_SKIP() << "dump2dcm not available";
            s.frame.Colors.OverlayColor = color;
            s.Dati().LowerStato(StatoReadFrame);
            s.Panel().UpdateDisplay();
            TQtCanvas canvas;
            ASSERT_TRUE(canvas.Resize(s.frame.Width(), s.frame.Height()));
            s.frame.PaintTo(canvas);
            const QImage img = canvas.Image();
            for (const QRect corner : {QRect(4, 4, 100, 24), QRect(4 + 240 - 100, 4 + 240 - 24, 100, 24)}) {
                int light = 0, dark = 0;
                for (int y = corner.top(); y <= corner.bottom(); ++y)
                    for (int x = corner.left(); x <= corner.right(); ++x) {
                        light += qGray(img.pixel(x, y)) > 192;
                        dark += qGray(img.pixel(x, y)) < 64;
                    }
                EXPECT_GT(light, 40) << corner.x();
                EXPECT_GT(dark, 40) << corner.x();
            }
        }
}

// A panel of a 3 x 3 layout: the orientation letters and the ruler's label
// keep the corner texts' readable least size, their capitals at least 8
// pixels high on the painted panel.
TEST(PanelImage, LettersAndRulerStayReadableOnSmallPanels) {
    TShown s;
    TImageSpec sp;
    sp.cols = sp.rows = 128;
    sp.spacing = "2\\2";  // 256 mm on 160 pixels: the "4 cm" ruler
    sp.more = "(0020,0032) DS 0\\0\\0\n(0020,0037) DS 1\\0\\0\\0\\1\\0\n";
    if (!s.Show(sp, 240, 160)) GTEST_SKIP() << "dump2dcm not available";
    const std::vector<TTextOut> texts = TextsOf(s.Record());
    TQtCanvas canvas;
    ASSERT_TRUE(canvas.Resize(s.frame.Width(), s.frame.Height()));
    s.frame.PaintTo(canvas);
    const QImage img = canvas.Image();
    for (const std::string what : {"A", "4 cm"}) {
        SCOPED_TRACE(what);
        const auto t = std::find_if(texts.begin(), texts.end(), [&](const TTextOut& o) { return o.text == what; });
        ASSERT_NE(t, texts.end());
        // The rows of the letters' yellow (the picture is grey) below the
        // text's point, left of it (the text is drawn by its top, centred
        // or ending there; the ruler's bar stands at the point).
        int first = -1, last = -1;
        for (int y = 4 + t->y; y < 4 + t->y + 24; ++y)
            for (int x = 4 + t->x - 30; x < 4 + t->x; ++x)
                if (const QRgb c = img.pixel(x, y); qRed(c) > 160 && qBlue(c) < 64) {
                    if (first < 0) first = y;
                    last = y;
                    break;
                }
        ASSERT_GE(first, 0);
        EXPECT_GE(last - first + 1, 8);
    }
}

// An image of several frames carries the cine marker under the corner texts;
// a single frame, or corner texts off, none.
TEST(PanelImage, CineMarkerOnMultiFrameImages) {
    TShown s;
    TImageSpec sp;
    sp.rows = 16;  // four frames' worth of pixels
    if (!s.Show(sp, 200, 200)) GTEST_SKIP() << "dump2dcm not available";
    const std::string marker = "SetPixels(5,130,16,16,src 16x16,0,0)";  // 200 / 2 + 30
    auto has = [&](const std::vector<std::string>& ops) { return std::find(ops.begin(), ops.end(), marker) != ops.end(); };
    EXPECT_FALSE(has(s.Record()));
    s.Dati().ImagePixel.rows = 4;
    s.Dati().ImagePixel.frames = 4;
    EXPECT_TRUE(has(s.Record()));
    s.Dati().SetOverlay();
    EXPECT_FALSE(has(s.Record()));
}

// 32 x 32 pixels that its stored window shows mid grey (0x808080) all over.
TImageSpec MidGrey() {
    TImageSpec sp;
    sp.cols = sp.rows = 32;
    sp.pixels = std::vector<uint16_t>(32 * 32, 1000);
    sp.more = "(0028,1050) DS 1000\n(0028,1051) DS 3000\n";
    return sp;
}

// An image whose header links but whose pixels cannot be read stays black
// with its message whatever setter runs: the panel's matrices still hold the
// image shown before, and none of its pixels may come back.
TEST(PanelImage, FailedImageNeverShowsThePreviousPicture) {
    TShown s;
    const TImageSpec sp = MidGrey();
    if (!s.Show(sp, 150, 150)) GTEST_SKIP() << "dump2dcm not available";
    const QRgb shown = s.frame.Display().Image().pixel(75, 75) & 0xFFFFFF;
    ASSERT_EQ(shown, 0x808080u);
    // The second image: a header that reads, with Bits Stored 17 of 16 allocated.
    const fs::path cut = MakeImage(s.dir.path(), "cut", sp);
    ASSERT_FALSE(cut.empty());
    {
        std::fstream f(cut, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const size_t at = bytes.find(std::string("\x28\x00\x01\x01US\x02\x00\x10\x00", 10));
        ASSERT_NE(at, std::string::npos);
        f.seekp(static_cast<std::streamoff>(at + 8));
        f.put('\x11');
    }
    s.list.InsertImage(cut.string(), "", sp.seriesUid, "1.2.3.8", kCT, 1, 2, 0, false, "");
    TDatiImage& bad = *s.list.GetDatiImage(1);
    s.Panel().SetDati(&bad);
    ASSERT_EQ(bad.Stato.load(), StatoFailed);
    auto noPixelOfA = [&](const char* step) {
        const QImage& img = s.frame.Display().Image();
        int found = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) found += (img.pixel(x, y) & 0xFFFFFF) == shown;
        EXPECT_EQ(found, 0) << step;
    };
    noPixelOfA("shown");
    const std::vector<std::pair<const char*, std::function<void()>>> setters{
        {"window", [&] { bad.SetWindowLevel(500, 1000); }},
        {"zoom", [&] { bad.SetZoom(2); }},
        {"pan", [&] { bad.SetPan(3, 4); }},
        {"rotation", [&] { bad.RotateRight(); }},
        {"overlay", [&] { bad.SetOverlay(); }},
        {"resize", [&] { s.frame.SetSize(140, 130); }},
        {"repaint", [&] { s.Panel().UpdateDisplay(); }},
    };
    for (const auto& [name, setter] : setters) {
        setter();
        noPixelOfA(name);
    }
}

// Out of descriptors, whether the image links then or is read again, the
// panel says that the image was not opened, never that it cannot be read; no
// refusal is logged, and shown again the image is drawn.
TEST(PanelImage, LackOfDescriptorsSaysNotOpened) {
    TShown s;
    const TImageSpec sp = MidGrey();
    if (!s.Show(sp, 150, 150)) GTEST_SKIP() << "dump2dcm not available";
    const auto grey = [&] { return s.frame.Display().Image().pixel(75, 75) & 0xFFFFFF; };
    ASSERT_EQ(grey(), 0x808080u);
    const std::string says =
        "Immagine non aperta: im.dcm Impossibile aprire file: troppi file aperti; sarà riaperto alla prossima "
        "visualizzazione";
    const std::vector<std::pair<const char*, std::function<void()>>> cases{
        {"read again", [] {}},
        {"linked then", [&] { s.Dati().UnLink(); }},
    };
    for (const auto& [name, prepare] : cases) {
        prepare();
        s.host.noDescriptorLeft = true;
        const std::vector<TTextOut> texts = TextsOf(s.Record());
        s.host.noDescriptorLeft = false;
        EXPECT_EQ(Joined(texts), says) << name;
        EXPECT_EQ(s.host.Unreadable(), std::vector<std::string>{}) << name;
        s.Panel().SetDati(nullptr);
        s.Panel().SetDati(&s.Dati());
        EXPECT_EQ(grey(), 0x808080u) << name;
    }
}

// The frame count is what the pixel data holds, at most what the header says;
// a header that gives no frame, or pixel data that holds none, is an image
// that cannot be read. Here the data holds three frames of 4 x 4.
TEST(PanelImage, FramesAreWhatThePixelDataHolds) {
    struct TCase {
        const char* numberOfFrames;  // empty: absent
        int32_t frames;              // 0: unreadable
    };
    const std::vector<TCase> cases{
        {"3", 3}, {"", 1}, {"5", 3}, {"2000000000", 3}, {"-5", 0}, {"0", 0}, {"70000", 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.numberOfFrames);
        TShown s;
        s.host.model = {"0:Fr: #(2) / #(3)"};
        TImageSpec sp;
        sp.frames = 3;
        if (*c.numberOfFrames) sp.more = std::string("(0028,0008) IS ") + c.numberOfFrames + "\n";
        if (!s.Show(sp, 200, 200)) GTEST_SKIP() << "dump2dcm not available";
        EXPECT_EQ(s.Dati().Frames(), c.frames);
        const auto ops = s.Record();
        auto has = [&](const std::string& part) {
            return std::any_of(ops.begin(), ops.end(), [&](const std::string& op) {
                return op.starts_with("TextOut(") && op.find(part) != std::string::npos;
            });
        };
        if (c.frames == 0) {
            EXPECT_TRUE(has("Immagine non leggibile"));
            EXPECT_FALSE(has("Fr: "));
            continue;
        }
        EXPECT_TRUE(has(",Fr: 1 / " + std::to_string(c.frames) + ")"));
        // Cine comes back to the first frame after the last one the data holds.
        for (int i = 1; i <= c.frames; ++i) {
            s.Panel().CineNext();
            EXPECT_EQ(s.Dati().View.IdxFrame, i % c.frames);
            EXPECT_NE(s.Dati().Stato.load(), StatoFailed);
        }
    }
}

TEST(PanelImage, StagesRedoOnlyWhatChanged) {
    TShown s;
    TImageSpec sp;
    sp.pixels = Ramp(16, 200);
    if (!s.Show(sp, 120, 120)) GTEST_SKIP() << "dump2dcm not available";
    TRenderCounters c = s.Panel().Counters();
    EXPECT_EQ(c.Read, 1);
    s.Dati().SetWindowLevel(500, 300);  // re-window only
    ++c.Window, ++c.Compose;
    EXPECT_EQ(s.Panel().Counters(), c);
    s.Dati().SetOverlay();  // texts only
    ++c.Compose;
    EXPECT_EQ(s.Panel().Counters(), c);
    s.Dati().SetZoom(2);  // resample and re-window, the frame stays read
    ++c.Geometry, ++c.Window, ++c.Compose;
    EXPECT_EQ(s.Panel().Counters(), c);
    s.Panel().UpdateDisplay();  // up to date: nothing
    EXPECT_EQ(s.Panel().Counters(), c);
    // Commands an image renderer leaves to the series renderer change nothing.
    const uint32_t wl[] = {SingleToWord(10), SingleToWord(20)};
    s.frame.EseguiComando(51, wl);
    EXPECT_EQ(s.Dati().View.WW, 500);
    EXPECT_EQ(s.Panel().Counters(), c);
}

} // namespace

// ---- Measurements

namespace {

TEST(Measures, TextsOfLineAreaAndAngle) {
    struct TSpacing {
        bool valid;
        TVector2f size;  // column spacing (across), row spacing (down)
        const char* line;
        const char* angle;
    };
    // Pixel Spacing 1\0.5: rows 1 mm apart, columns 0.5 mm apart; 30 columns
    // across and 40 rows down are 15 mm and 40 mm (swapped: 30 and 20).
    for (const TSpacing& sp : std::vector<TSpacing>{{true, {0.5f, 0.5f}, "25,0mm", "90°/270°"},
                                                    {false, {1, 1}, "50,0px", "90°/270°"},
                                                    {true, {0.5f, 1.0f}, "42,7mm", "127°/233°"}}) {
        SCOPED_TRACE(sp.line);
        TDatiImage d;
        d.ImagePixel.cols = d.ImagePixel.rows = 100;
        d.ImagePixel.IsPixelSize = sp.valid;
        d.ImagePixel.PixelSize = sp.size;
        auto line = NewObjGraf(1);
        static_cast<TLineGraf&>(*line).P = {30, 40};
        line->Calculate(d);
        EXPECT_EQ(line->Linee, std::vector<std::string>{sp.line});
        // Arms 45 degrees off the axes in pixels: the spacing opens the angle.
        auto arms = NewObjGraf(4);
        static_cast<TAngleGraf&>(*arms).A = {10, 10};
        static_cast<TAngleGraf&>(*arms).B = {10, -10};
        arms->Calculate(d);
        EXPECT_EQ(arms->Linee, std::vector<std::string>{sp.angle});

        d.ImagePixel.PixelSize = {1, 1};
        auto rect = NewObjGraf(3);
        static_cast<TSquareGraf&>(*rect).P = {20, 10};
        rect->Calculate(d);  // not shown in a panel: no statistics to read, no text
        EXPECT_TRUE(rect->Linee.empty());
    }
    TDatiImage d;
    d.ImagePixel.cols = d.ImagePixel.rows = 100;
    auto angle = NewObjGraf(4);
    auto& a = static_cast<TAngleGraf&>(*angle);
    struct TCase {
        TVector2f A, B;
        const char* text;
    };
    const float r = 20 * 3.14159265f / 180;
    for (const TCase& c : std::vector<TCase>{{{10, 0}, {0, 10}, "90°/270°"},
                                             {{10, 0}, {-10 * std::cos(r), -10 * std::sin(r)}, "160°/200°"}}) {
        a.A = c.A;
        a.B = c.B;
        angle->Calculate(d);
        EXPECT_EQ(angle->Linee, std::vector<std::string>{c.text});
    }
}

TEST(Measures, HandlesBeforeOutlineAndTextStaysWherePut) {
    auto g = NewObjGraf(1);
    auto& line = static_cast<TLineGraf&>(*g);
    line.P = {20, 0};
    line.AutoCalcTexPoint();
    const TVector2i dims{100, 100};
    // Display pixel of image point (0, 0) is (50, 50) on the unit view.
    EXPECT_EQ(g->MouseInPoint({51, 50}, dims, RefGlobaleIdentity), 1);
    EXPECT_EQ(g->MouseInPoint({70, 51}, dims, RefGlobaleIdentity), 2);
    EXPECT_EQ(g->MouseInPoint({60, 50}, dims, RefGlobaleIdentity), -1);  // the text, at the middle
    EXPECT_TRUE(g->MouseInObject({65, 51}, dims, RefGlobaleIdentity));
    EXPECT_FALSE(g->MouseInObject({65, 54}, dims, RefGlobaleIdentity));
    g->MovePoint(-1, {5, 30});
    g->MovePoint(2, {40, 40});
    EXPECT_EQ(line.TexP, (TVector2f{5, 30}));
    g->MovePoint(1, {10, 10});  // the start moves, end and text stay
    EXPECT_EQ(line.P, (TVector2f{30, 30}));
    EXPECT_EQ(line.TexP, (TVector2f{-5, 20}));
}

TEST(Measures, RegionStatisticsOfTheShownFrame) {
    TShown s;
    TImageSpec sp;
    sp.pixels = Ramp(16, 10);  // 0, 10, ... 150
    if (!s.Show(sp, 120, 120)) GTEST_SKIP() << "dump2dcm not available";
    auto g = NewObjGraf(3);
    auto& rect = static_cast<TSquareGraf&>(*g);
    rect.C = {-1.5f, -1.5f};  // centres of the corner pixels
    rect.P = {3, 3};
    g->Calculate(s.Dati());
    EXPECT_EQ(g->Linee, (std::vector<std::string>{"M=75", "min=0 max=150", "SD=46", "A=0,1cmq"}));
    // Drawn through the view frame, with its text beside it.
    TRecordingCanvas rec;
    s.frame.Display().SetDcTap(&rec);
    g->Draw(s.frame.Display(), s.Dati().refT);
    s.frame.Display().SetDcTap(nullptr);
    EXPECT_TRUE(std::any_of(rec.Ops.begin(), rec.Ops.end(), [](const std::string& op) { return op.starts_with("Rectangle("); }));
    EXPECT_TRUE(std::any_of(rec.Ops.begin(), rec.Ops.end(), [](const std::string& op) { return op.ends_with(",A=0,1cmq)"); }));
    // 20 x 10 pixels with spacing 1\1, and without a spacing.
    rect.P = {20, 10};
    g->Calculate(s.Dati());
    EXPECT_EQ(g->Linee.back(), "A=2,0cmq");
    s.Dati().ImagePixel.IsPixelSize = false;
    g->Calculate(s.Dati());
    EXPECT_EQ(g->Linee.back(), "A=200,0pxq");
}

} // namespace

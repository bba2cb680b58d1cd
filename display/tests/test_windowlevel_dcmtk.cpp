// Window and level of fixtures made with DCMTK's dump2dcm, against the
// greys of DCMTK's dcm2pnm with the same window at 1:1. The two differ by
// design in the ramp (DICOM's (x - c + 0.5) / (w - 1) against ours
// (x - min) / w): near the window's ends the gap is about 255 / (2 (w - 1))
// levels, so the windows here are at least 256 wide, where it stays within one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "display/mappa.h"
#include "testsupport/korva_test.h"

extern char** environ;

using namespace korva;
namespace fs = std::filesystem;

namespace {

// True only when the command exits with status 0; SetUp uses it with "--version" to probe for the
// tools, and Render uses it to run them.
bool RunTool(const std::vector<std::string>& args) { return test::RunExitCode(args) == 0; }

// A decoded PNM: channels is 1 for P5 and 3 for P6, and bytes holds w * h * channels samples row
// by row, with the channels of a pixel next to each other.
struct Pnm {
    int w = 0, h = 0, channels = 0;
    std::vector<uint8_t> bytes;
};

// A binary PGM (P5) or PPM (P6) with 8-bit samples.
bool ReadPnm(const fs::path& p, Pnm& out) {
    std::ifstream f(p, std::ios::binary);
    // The magic is read as a whitespace-delimited token, so anything but exactly "P5" or "P6" is
    // rejected before any header number is parsed.
    std::string magic;
    f >> magic;
    if (magic != "P5" && magic != "P6") return false;
    out.channels = magic == "P5" ? 1 : 3;
    int vals[3], n = 0;
    // Collects width, height and maxval in that order, skipping whole '#' comment lines between
    // them; a stream failure ends the loop early and leaves n below 3.
    while (n < 3 && f) {
        f >> std::ws;
        if (f.peek() == '#') {
            std::string line;
            std::getline(f, line);
            continue;
        }
        f >> vals[n++];
    }
    // Only maxval 255 is accepted, because every sample is then read as exactly one byte.
    if (n != 3 || vals[2] != 255) return false;
    f.get();  // the one whitespace byte before the samples
    out.w = vals[0];
    out.h = vals[1];
    // The expected size comes from the header alone, so a file shorter than w * h * channels bytes
    // makes gcount fall short and the read report failure.
    out.bytes.resize(static_cast<size_t>(out.w) * out.h * out.channels);
    f.read(reinterpret_cast<char*>(out.bytes.data()), static_cast<std::streamsize>(out.bytes.size()));
    return static_cast<size_t>(f.gcount()) == out.bytes.size();
}

// Each test gets its own fresh temporary directory, removed in TearDown, and is skipped when
// either DCMTK tool fails to run.
class WindowLevelAgainstDcmtk : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::FreshTempDir("korva_wl");
        if (!RunTool({"dump2dcm", "--version"}) || !RunTool({"dcm2pnm", "--version"})) GTEST_SKIP() << "DCMTK tools missing";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the attributes and the raw pixel bytes, makes the file with
    // dump2dcm and renders it with dcm2pnm (window args may be empty).
    Pnm Render(const std::string& name, const std::string& attrs, const std::vector<uint8_t>& raw, bool ob,
               const std::vector<std::string>& window) {
        // All four paths derive from name, so each render within one test needs a distinct name or
        // its files overwrite the previous case's.
        const fs::path rawPath = dir_ / (name + ".raw"), dump = dir_ / (name + ".dump"),
                       dcm = dir_ / (name + ".dcm"), pnm = dir_ / (name + ".pnm");
        std::ofstream(rawPath, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()),
                                                      static_cast<std::streamsize>(raw.size()));
        // The SOP instance UID is the same for every file, and the pixel data element uses the
        // "=path" form to name the raw file as its value; OB is chosen for 8-bit data and OW
        // otherwise.
        std::ofstream(dump) << "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.77]\n" << attrs
                            << "(7fe0,0010) " << (ob ? "OB" : "OW") << " =" << rawPath.string() << "\n";
        Pnm out;
        // These are EXPECTs, not ASSERTs, so a failed tool run still returns a Pnm, and its zero
        // size then makes the comparison fail.
        EXPECT_TRUE(RunTool({"dump2dcm", dump.string(), dcm.string()})) << name;
        std::vector<std::string> args{"dcm2pnm", "+op"};
        args.insert(args.end(), window.begin(), window.end());
        args.push_back(dcm.string());
        args.push_back(pnm.string());
        EXPECT_TRUE(RunTool(args)) << name;
        EXPECT_TRUE(ReadPnm(pnm, out)) << name;
        return out;
    }

    fs::path dir_;
};

// Builds the attributes of a single-sample greyscale image with bits allocated, bits stored and
// high bit set from bits, e.g. 16, 16 and 15. Rescale intercept and slope are written only when
// intercept is non-null, and slope must then be non-null too.
std::string Mono(const char* sop, const char* photometric, int w, int h, int bits, int signedPixels,
                 const char* intercept, const char* slope) {
    std::ostringstream s;
    s << "(0008,0016) UI [" << sop << "]\n"
      << "(0028,0002) US 1\n(0028,0004) CS [" << photometric << "]\n"
      << "(0028,0010) US " << h << "\n(0028,0011) US " << w << "\n"
      << "(0028,0100) US " << bits << "\n(0028,0101) US " << bits << "\n(0028,0102) US " << bits - 1 << "\n"
      << "(0028,0103) US " << signedPixels << "\n";
    if (intercept) s << "(0028,1052) DS [" << intercept << "]\n(0028,1053) DS [" << slope << "]\n";
    return s.str();
}

// W * H is 2747 pixels, so the ramp in Values covers 8 * 67 = 536 of them, and the RGB test has
// room for its 256 grey pixels.
constexpr int W = 67, H = 41;
const char* const kCT = "1.2.840.10008.5.1.4.1.1.2";
const char* const kSC = "1.2.840.10008.5.1.4.1.1.7";

// Values: a ramp across [lo, hi] in the first rows, random values after.
template <class T>
std::vector<T> Values(int lo, int hi) {
    // The first 536 pixels ramp linearly: value = lo + (hi - lo) * i / 535. For ct_soft, i = 0
    // gives -1024 and i = 535 gives 3071. The rest come from a generator with a fixed seed, so
    // every run and both renderers see the same data.
    std::vector<T> v(W * H);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> d(lo, hi);
    for (int i = 0; i < W * H; ++i)
        v[i] = static_cast<T>(i < 8 * W ? lo + static_cast<int64_t>(hi - lo) * i / (8 * W - 1) : d(rng));
    return v;
}

template <class T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
    // The copy keeps host byte order, and the same bytes go both into the raw file and into the
    // matrix.
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

template <class T>
void ToMatrix(TMatrice2D& m, uint8_t code, const std::vector<T>& v, int w, int h) {
    m.SetDims(code, w, h);
    std::memcpy(m.PtrDati(), v.data(), v.size() * sizeof(T));
}

// Largest difference of our grey (inverted for MONOCHROME1) from the PGM's.
int MaxGreyDiff(const TMappa& map, const Pnm& pgm, bool invert) {
    EXPECT_EQ(pgm.channels, 1);
    EXPECT_EQ(pgm.w, map.Width());
    EXPECT_EQ(pgm.h, map.Height());
    if (pgm.w != map.Width() || pgm.h != map.Height()) return 999;
    int worst = 0;
    for (int64_t i = 0; i < map.PixelCount(); ++i) {
        const uint32_t wd = map.PtrDati()[i];
        // Grey output must carry the same value in its two lowest bytes, and only the lowest byte
        // is then compared.
        EXPECT_EQ(wd & 0xFF, (wd >> 8) & 0xFF);
        int g = static_cast<int>(wd & 0xFF);
        if (invert) g = 255 - g;
        worst = std::max(worst, std::abs(g - pgm.bytes[static_cast<size_t>(i)]));
    }
    return worst;
}

// Default stream formatting writes whole numbers without a decimal point, e.g. 40 becomes "40" and
// 0.5 becomes "0.5".
std::string Num(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

} // namespace

// In each case, gain and offset repeat the slope and intercept as numbers. For fractional_slope,
// stored 4095 maps to 0.5 * 4095 - 10 = 2037.5, which lies above that case's window of 150 to 850.
TEST_F(WindowLevelAgainstDcmtk, Monochrome) {
    struct Case {
        const char* name;
        const char* sop;
        const char* photometric;
        int bits, signedPixels, lo, hi;
        const char *intercept, *slope;
        double gain, offset, centre, width;
    } cases[] = {
        {"ct_soft", kCT, "MONOCHROME2", 16, 1, -1024, 3071, "-1024", "1", 1, -1024, 40, 400},
        {"ct_bone", kCT, "MONOCHROME2", 16, 1, -1024, 3071, "-1024", "1", 1, -1024, 500, 2000},
        {"ct_signed_stored", kCT, "MONOCHROME2", 16, 1, -2000, 2000, "-1024", "1", 1, -1024, -600, 1500},
        {"mono1", kSC, "MONOCHROME1", 16, 0, 0, 4095, nullptr, nullptr, 1, 0, 2000, 1000},
        {"eight_bit", kSC, "MONOCHROME2", 8, 0, 0, 255, nullptr, nullptr, 1, 0, 100, 256},
        {"negative_slope", kCT, "MONOCHROME2", 16, 1, -1000, 1000, "100", "-1", -1, 100, 0, 600},
        {"fractional_slope", kCT, "MONOCHROME2", 16, 0, 0, 4095, "-10", "0.5", 0.5, -10, 500, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMatrice2D m;
        std::vector<uint8_t> raw;
        // The 8-bit case is stored as uint8 and written as OB. Signed 16-bit cases use int16 and
        // unsigned ones uint16, both written as OW.
        if (c.bits == 8) {
            const auto v = Values<uint8_t>(c.lo, c.hi);
            raw = Bytes(v);
            ToMatrix(m, ct::UINT8, v, W, H);
        } else if (c.signedPixels) {
            const auto v = Values<int16_t>(c.lo, c.hi);
            raw = Bytes(v);
            ToMatrix(m, ct::INT16, v, W, H);
        } else {
            const auto v = Values<uint16_t>(c.lo, c.hi);
            raw = Bytes(v);
            ToMatrix(m, ct::UINT16, v, W, H);
        }
        const Pnm pgm = Render(c.name, Mono(c.sop, c.photometric, W, H, c.bits, c.signedPixels, c.intercept, c.slope),
                               raw, c.bits == 8, {"+Ww", Num(c.centre), Num(c.width)});
        TMappa map;
        // The window is passed as its two ends, e.g. ct_soft (centre 40, width 400) gives -160 to
        // 240.
        map.SetFromWindowLevel(m, c.gain, c.offset, c.centre - c.width / 2, c.centre + c.width / 2, 0, 255, 255);
        // SetFromWindowLevel is not given the photometric interpretation, so for MONOCHROME1 our
        // grey is inverted before it is compared with dcm2pnm's output.
        EXPECT_LE(MaxGreyDiff(map, pgm, std::string(c.photometric) == "MONOCHROME1"), 1);
    }
}

TEST_F(WindowLevelAgainstDcmtk, RgbInterleavedAndPlanar) {
    std::vector<uint8_t> rgb(W * H * 3);
    std::mt19937 rng(5);
    for (auto& b : rgb) b = static_cast<uint8_t>(rng());
    // The first 256 pixels become equal-channel greys 0 to 255, so every sample value appears at
    // least once alongside the random colours.
    for (int i = 0; i < 256 && i < W * H; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<uint8_t>(i);
    for (const int planar : {0, 1}) {
        SCOPED_TRACE(planar);
        std::vector<uint8_t> raw = rgb;
        // The planar layout stores all red samples, then all green, then all blue, each block n =
        // 2747 bytes long.
        if (planar) {
            const size_t n = W * H;
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < 3; ++c) raw[c * n + i] = rgb[3 * i + c];
        }
        std::ostringstream a;
        a << "(0008,0016) UI [" << kSC << "]\n(0028,0002) US 3\n(0028,0004) CS [RGB]\n(0028,0006) US " << planar
          << "\n(0028,0010) US " << H << "\n(0028,0011) US " << W
          << "\n(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n";
        // Colour images are not windowed by DCMTK: the full range is the identity.
        const Pnm ppm = Render(planar ? "rgb_planar" : "rgb_interleaved", a.str(), raw, true, {});
        ASSERT_EQ(ppm.channels, 3);
        ASSERT_EQ(ppm.w, W);
        ASSERT_EQ(ppm.h, H);
        // The reader hands both layouts over as interleaved samples.
        TMatrice2D m;
        ToMatrix(m, ct::UINT8, rgb, 3 * W, H);
        TMappa map;
        // A window of 0 to 255 with gain 1 and offset 0 maps each 8-bit sample to itself, which is
        // why the expected worst difference is exactly 0.
        map.SetFromWindowLevelPlanes(m, 3, 1.0, 0.0, 0.0, 255.0, 0);
        int worst = 0;
        for (int64_t i = 0; i < map.PixelCount(); ++i) {
            const uint32_t w = map.PtrDati()[i];
            for (int c = 0; c < 3; ++c) {
                // Channel c sits at bit 16 - 8c: red in bits 16 to 23, green in 8 to 15 and blue
                // in 0 to 7, matching the R, G, B order of the PPM bytes.
                const int ours = static_cast<int>((w >> (16 - 8 * c)) & 0xFF);
                worst = std::max(worst, std::abs(ours - ppm.bytes[static_cast<size_t>(3 * i + c)]));
            }
        }
        EXPECT_EQ(worst, 0);
        // SetFromBGR (red first) renders the same samples the same way.
        TMappa bgr;
        bgr.SetFromBGR(m, 0);
        // Compares whole 32-bit words, so the top byte must match as well as the three colour
        // bytes.
        EXPECT_EQ(std::memcmp(bgr.PtrDati(), map.PtrDati(), static_cast<size_t>(map.PixelCount()) * 4), 0);
    }
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/sistemacoordinate.h"
#include "testsupport/korva_test.h"

using namespace korva;

extern char** environ;

TEST(Frames, PixelCoordinateConversions) {
    const TVector2i s4{4, 4};
    EXPECT_EQ(PixelIndexToCentred({0, 0}, s4), (TVector2f{-1.5f, -1.5f}));
    EXPECT_EQ(PixelIndexToCentred({3, 3}, s4), (TVector2f{1.5f, 1.5f}));
    EXPECT_EQ(TopLeftToCentred({2, 2}, s4), (TVector2f{0, 0}));
    EXPECT_EQ(CentredToTopLeft({0, 0}, {5, 3}), (TVector2f{2.5f, 1.5f}));
    EXPECT_EQ(PixelIndexToCentred({2, 1}, {5, 3}), (TVector2f{0, 0}));  // odd size: centre of a pixel
}

TEST(Frames, CentredToPixelIndexTable) {
    struct Case {
        float p;
        int32_t size;
        int32_t index;
    };
    const Case cases[] = {
        {-2.0f, 4, 0},  {-0.5f, 4, 1},  {0.0f, 4, 2},    {1.0f, 4, 2},  // t = 3: ties to the even 2
        {1.5f, 4, 3},   {-2.5f, 4, -1},                                  // not clamped
        {2.0f, 4, 4},   {0.25f, 4, 2},  {-0.25f, 4, 1},  {-1.0f, 4, 1},  // t = 1 from the left: floor
        {0.0f, 5, 2},   {0.5f, 5, 2},                                    // t = 3 from the right: even 2
        {1.5f, 5, 4},   {-2.5f, 5, 0},  {10.0f, 4, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "p=" << c.p << " size=" << c.size);
        EXPECT_EQ(CentredToPixelIndex({c.p, c.p}, {c.size, c.size}), (TVector2i{c.index, c.index}));
    }
    // Every pixel centre maps back to its own index.
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(CentredToPixelIndex(PixelIndexToCentred({i, i}, {7, 6}), {7, 6}), (TVector2i{i, i}));
}

TEST(Frames, BuildAndMap) {
    const TRefGlobale r = BuildRefGlobale(512, 512, {-100, -100, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.5f});
    EXPECT_EQ(r.Origine, (TVector3f{27.75f, 27.75f, 0}));
    EXPECT_EQ(r.AsseZ, (TVector3f{0, 0, 1}));
    EXPECT_EQ(r.PixelSize, (TVector3f{0.5f, 0.5f, 1}));
    EXPECT_EQ(PixelToGlobale({0, 0}, r), r.Origine);

    const TVector2i sz{512, 512};
    for (const TVector2f p : {TVector2f{0, 0}, TVector2f{10.5f, 300.25f}, TVector2f{511, 7}}) {
        const TVector2f q = MapPointBetweenRefs(p, r, r, sz, sz);
        EXPECT_NEAR(q.x, p.x, 1e-3);
        EXPECT_NEAR(q.y, p.y, 1e-3);
    }
    const TRefGlobale z = ZoomRefGlobale(r, 2, 4, 0.5f);
    EXPECT_EQ(z.PixelSize, (TVector3f{0.25f, 0.125f, 2}));
    EXPECT_EQ(z.Origine, r.Origine);
}

TEST(Frames, DeriveViewRef) {
    const TRefGlobale src = BuildRefGlobale(100, 80, {10, 20, 30}, {0, 1, 0}, {0, 0, -1}, {0.7f, 0.3f});
    const TRefGlobale zoomed = DeriveViewRef(src, false, 2, 2, 0, 0, 0);
    EXPECT_EQ(zoomed.Origine, src.Origine);
    EXPECT_EQ(zoomed.AsseX, src.AsseX);
    EXPECT_EQ(zoomed.AsseY, src.AsseY);
    EXPECT_EQ(zoomed.AsseZ, src.AsseZ);
    // Taken as the distance of two patient points in Single: exact up to their rounding.
    EXPECT_NEAR(zoomed.PixelSize.x, 0.35f, 1e-5);
    EXPECT_NEAR(zoomed.PixelSize.y, 0.15f, 1e-5);
    const TRefGlobale atOrigin = DeriveViewRef(RefGlobaleIdentity, false, 2, 4, 0, 0, 0);
    EXPECT_EQ(atOrigin.PixelSize, (TVector3f{0.5f, 0.25f, 1}));
    EXPECT_EQ(atOrigin.AsseX, RefGlobaleIdentity.AsseX);
    EXPECT_EQ(zoomed.PixelSize.z, src.PixelSize.z);

    const TRefGlobale flipped = DeriveViewRef(src, true, 1, 1, 0, 0, 0);
    EXPECT_EQ(flipped.AsseX, (TVector3f{-src.AsseX.x, -src.AsseX.y, -src.AsseX.z}));
    EXPECT_EQ(flipped.AsseY, src.AsseY);
    EXPECT_EQ(flipped.AsseZ, src.AsseZ);  // carried, though AsseX x AsseY is now -AsseZ

    // Panned by (10, -4) view pixels: the view centre shows image point (-10, 4).
    const TRefGlobale panned = DeriveViewRef(src, false, 1, 1, 0, 10, -4);
    const TVector3f expect = PixelToGlobale({-10, 4}, src);
    EXPECT_EQ(panned.Origine, expect);

    // A quarter turn: view x runs along the image's -y.
    const TVector2f q = ViewPointToImage({1, 0}, false, 1, 1, std::numbers::pi_v<float> / 2, 0, 0);
    EXPECT_NEAR(q.x, 0, 1e-6);
    EXPECT_NEAR(q.y, -1, 1e-6);
    const TRefGlobale turned = DeriveViewRef(src, false, 1, 1, std::numbers::pi_v<float> / 2, 0, 0);
    EXPECT_NEAR(turned.AsseX.z, 1, 1e-6);  // -AsseY of the source
    EXPECT_NEAR(turned.PixelSize.x, 0.3f, 1e-6);
}

TEST(Frames, DegenerateOrientationFallsBackToIdentityAxes) {
    const float nan = std::nanf("");
    const TVector3f bad[][2] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{1, 0, 0}, {0, 0, 0}},
        {{0, 1, 0}, {0, 2, 0}},   // parallel
        {{0, 1, 0}, {0, -1, 0}},  // anti-parallel
        {{nan, 0, 0}, {0, 1, 0}},
    };
    for (const auto& axes : bad) {
        const TRefGlobale r = BuildRefGlobale(4, 4, {1, 2, 3}, axes[0], axes[1], {2, 2});
        EXPECT_EQ(r.AsseX, (TVector3f{1, 0, 0}));
        EXPECT_EQ(r.AsseY, (TVector3f{0, 1, 0}));
        EXPECT_EQ(r.AsseZ, (TVector3f{0, 0, 1}));
        EXPECT_EQ(r.Origine, (TVector3f{4, 5, 3}));
        const TRefGlobale v = DeriveViewRef(r, true, 1.5f, 1.5f, 0.3f, 2, 1);
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(std::isfinite(v.AsseX[k]) && std::isfinite(v.AsseY[k]) && std::isfinite(v.Origine[k]));
        }
    }
    // Axes that are not unit but span a plane are kept as they are.
    const TRefGlobale r = BuildRefGlobale(4, 4, {0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {1, 1});
    EXPECT_EQ(r.AsseX, (TVector3f{2, 0, 0}));
    EXPECT_EQ(r.AsseZ, (TVector3f{0, 0, 6}));
}

// ---- Corners against DCMTK: a fixture made with dump2dcm, read back with dcmdump.

namespace {

// Runs argv with stdout to outPath; false when the program could not be started.
bool RunTool(const std::vector<std::string>& args, const std::filesystem::path& outPath, int& status) {
    return test::Spawn(args, outPath, status);
}

// Values of "(gggg,eeee) VR [a\b\c]" or "(gggg,eeee) US n" lines of dcmdump's text.
std::map<std::string, std::vector<double>> ParseDump(const std::string& text) {
    std::map<std::string, std::vector<double>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 15 || line[0] != '(') continue;
        const std::string tag = line.substr(1, 9);
        std::string val = line.substr(15);
        if (!val.empty() && val[0] == '[') val = val.substr(1, val.find(']') - 1);
        else val = val.substr(0, val.find(' '));
        std::vector<double> nums;
        size_t p = 0;
        while (p <= val.size()) {
            size_t q = val.find('\\', p);
            if (q == std::string::npos) q = val.size();
            double d = 0;
            const auto r = std::from_chars(val.data() + p, val.data() + q, d);
            if (r.ec != std::errc()) break;
            nums.push_back(d);
            p = q + 1;
        }
        out[tag] = nums;
    }
    return out;
}

} // namespace

TEST(Frames, CornersMatchDicomImagePlaneFromDcmdump) {
    const test::ScopedTempDir tmp("korva_frames");
    const auto& dir = tmp.path();
    {
        std::ofstream d(dir / "fx.dump");
        d << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n"
             "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.42]\n"
             "(0020,0032) DS [-120.5\\35.25\\-10.0]\n"
             // Oblique: rows turn 30 degrees in the axial plane, columns go to the feet.
             "(0020,0037) DS [0.8660254\\0.5\\0.0\\0.0\\0.0\\-1.0]\n"
             "(0028,0010) US 6\n"
             "(0028,0011) US 10\n"
             // Row spacing 0.5 (between rows), column spacing 0.8 (between columns).
             "(0028,0030) DS [0.5\\0.8]\n";
    }
    int st = 0;
    if (!RunTool({"dump2dcm", (dir / "fx.dump").string(), (dir / "fx.dcm").string()}, dir / "out1.txt", st) ||
        !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        GTEST_SKIP() << "dump2dcm not available";
    ASSERT_TRUE(RunTool({"dcmdump", (dir / "fx.dcm").string()}, dir / "dump.txt", st));
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    std::ifstream f(dir / "dump.txt");
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());

    auto a = ParseDump(text);
    const auto ipp = a["0020,0032"], iop = a["0020,0037"], ps = a["0028,0030"];
    ASSERT_EQ(ipp.size(), 3u);
    ASSERT_EQ(iop.size(), 6u);
    ASSERT_EQ(ps.size(), 2u);
    ASSERT_EQ(a["0028,0010"].size(), 1u);
    const int rows = static_cast<int>(a["0028,0010"][0]), cols = static_cast<int>(a["0028,0011"][0]);

    const auto f3 = [](const std::vector<double>& v, size_t o) {
        return TVector3f{static_cast<float>(v[o]), static_cast<float>(v[o + 1]), static_cast<float>(v[o + 2])};
    };
    // Column spacing (second value) along a row, row spacing (first) down a column.
    const TRefGlobale ref = BuildRefGlobale(cols, rows, f3(ipp, 0), f3(iop, 0), f3(iop, 3),
                                            {static_cast<float>(ps[1]), static_cast<float>(ps[0])});
    const TVector2i size{cols, rows};
    for (const auto& [i, j] : {std::pair{0, 0}, std::pair{cols - 1, 0}, std::pair{0, rows - 1},
                               std::pair{cols - 1, rows - 1}, std::pair{3, 2}}) {
        SCOPED_TRACE(testing::Message() << "pixel " << i << "," << j);
        // The DICOM image plane equation, in double.
        double expect[3];
        for (int k = 0; k < 3; ++k) expect[k] = ipp[k] + iop[k] * ps[1] * i + iop[3 + k] * ps[0] * j;
        const TVector3f got = PixelToGlobale(PixelIndexToCentred({i, j}, size), ref);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expect[k], 1e-4);
        // And back to the same pixel.
        const TVector3f P{static_cast<float>(expect[0]), static_cast<float>(expect[1]), static_cast<float>(expect[2])};
        EXPECT_EQ(CentredToPixelIndex(GlobaleToPixel(P, ref), size), (TVector2i{i, j}));
    }
}

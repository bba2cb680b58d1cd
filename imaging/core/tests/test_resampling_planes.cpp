#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/geometria.h"
#include "imaging/core/resampling.h"
#include "imaging/core/resampling_planes.h"
#include "imaging/core/resampling_planes_detail.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;

namespace {

std::string Message(auto&& f) { return test::ErrorMessage<EKorva>(f); }

template <class T>
std::vector<T> Elements(const TMatrice2D& m) {
    return {m.Data<T>(), m.Data<T>() + m.Count()};
}

} // namespace

TEST(ViewerGeometry, PointToPixelProjectionAndScale) {
    struct Case {
        TVector2f p;
        TVector2i pixel;
    } cases[] = {{{-0.2f, 2.5f}, {-1, 2}}, {{-1.5f, 0.4f}, {-2, 0}}, {{1.0f, 2.0f}, {0, 2}},
                 {{3.0f, 0.0f}, {2, 0}},   {{-1.0f, 0.5f}, {-1, 0}}, {{1.5f, 1e10f}, {1, INT32_MIN}}};
    for (const auto& c : cases) EXPECT_EQ(PointToPixel(c.p), c.pixel) << c.p.x << "," << c.p.y;

    EXPECT_EQ(ScaleVector3f({1, -2, 0.5f}, 3), (TVector3f{3, -6, 1.5f}));
    // Onto the plane z = 5 through (1, 1, 5).
    EXPECT_EQ(ProjectPointOnPlane({3, 4, 9}, {1, 1, 5}, {0, 0, 1}), (TVector3f{3, 4, 5}));
    // A tilted unit normal: the result lies on the plane.
    const float s = std::sqrt(0.5f);
    const TVector3f q = ProjectPointOnPlane({2, 0, 0}, {0, 0, 0}, {s, s, 0});
    EXPECT_NEAR(q.x, 1, 1e-6);
    EXPECT_NEAR(q.y, -1, 1e-6);
}

TEST(ReBin, RepeatsEveryElement) {
    TMatrice2D m, out;
    m.SetDims(ct::UINT8, 2, 1);
    m.Data<uint8_t>()[0] = 5;
    m.Data<uint8_t>()[1] = 7;
    ReBin(m, out, 2);
    EXPECT_EQ(out.Dims(), (TVector2i{4, 2}));
    EXPECT_EQ(Elements<uint8_t>(out), (std::vector<uint8_t>{5, 5, 7, 7, 5, 5, 7, 7}));
    EXPECT_EQ(Message([&] { ReBin(m, out, 0); }), "N non può essere nullo");
    // Wider elements bit for bit, in place too.
    TMatrice2D c;
    c.SetDims(ct::COMPLEX64, 1, 2);
    c.Data<Complex64>()[0] = {1.5, -2};
    c.Data<Complex64>()[1] = {3, 4};
    ReBin(c, c, 3);
    EXPECT_EQ(c.Dims(), (TVector2i{3, 6}));
    EXPECT_EQ(c.Data<Complex64>()[8], (Complex64{1.5, -2}));
    EXPECT_EQ(c.Data<Complex64>()[9], (Complex64{3, 4}));
    TMatrice2D s;
    s.SetDims(ct::STR, 2, 2);
    ReBin(s, out, 2);
    EXPECT_EQ(out.CodeType(), ct::STR);
    EXPECT_EQ(out.Dims(), (TVector2i{4, 4}));
    TMatrice2D wide;
    wide.SetDims(ct::UINT8, 20000000, 0);
    EXPECT_EQ(Message([&] { ReBin(wide, out, 200); }), "Dimensioni matrice troppo grandi");
}

TEST(CopyTo, PlacesTheOverlap) {
    TMatrice2D m, out;
    m.SetDims(ct::INT16, 3, 3);
    for (int i = 0; i < 9; ++i) m.Data<int16_t>()[i] = static_cast<int16_t>(10 + i);
    struct Case {
        int X, Y;
        std::vector<int16_t> out;
    } cases[] = {
        {-1, -1, {14, 15, 17, 18}}, {5, 5, {0, 0, 0, 0}}, {1, 0, {0, 10, 0, 13}}, {0, 0, {10, 11, 13, 14}},
        {-3, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        out.SetDims(ct::INT16, 2, 2);
        out.Fill(int64_t{0});
        CopyTo(m, out, c.X, c.Y);
        EXPECT_EQ(Elements<int16_t>(out), c.out) << c.X << "," << c.Y;
    }
    TMatrice2D other;
    other.SetDims(ct::UINT16, 2, 2);
    EXPECT_EQ(Message([&] { CopyTo(m, other, 0, 0); }), "Tipo diverso");
    // Texts are shared, not copied as raw words.
    TMatrice2D s, t;
    s.SetDims(ct::STR, 1, 1);
    MatStrSet(s.Data<MatStr>()[0], "abc");
    t.SetDims(ct::STR, 2, 1);
    CopyTo(s, t, 1, 0);
    s.Fill("zzz");
    EXPECT_EQ(MatStrText(t.Data<MatStr>()[1]), "abc");
    EXPECT_EQ(MatStrText(t.Data<MatStr>()[0]), "");
}

TEST(TrasformaMatriceWhitPlanes, ChecksAndIdenticalFrames) {
    TMatrice2D rgb, out;
    rgb.SetDims(ct::UINT8, 12, 3);  // 4 x 3 pixels
    for (int i = 0; i < rgb.Count(); ++i) rgb.Data<uint8_t>()[i] = static_cast<uint8_t>(3 * i + 1);
    out.SetDims(ct::UINT8, 12, 3);
    const TRefGlobale ref = BuildRefGlobale(4, 3, {5, 6, 7}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.5f});
    TrasformaMatriceWhitPlanes(rgb, ref, out, 3, ref, 200);
    // Every pixel, the last column and row included (as the grey resampling).
    EXPECT_EQ(Elements<uint8_t>(out), Elements<uint8_t>(rgb));

    // Each sample alone equals the grey resampling of that sample plane.
    const TRefGlobale view = DeriveViewRef(ref, true, 1.7f, 1.7f, 0.4f, 0.3f, -0.2f);
    TMatrice2D big;
    big.SetDims(ct::UINT8, 3 * 9, 7);
    TrasformaMatriceWhitPlanes(rgb, ref, big, 3, view, 9);
    for (int k = 0; k < 3; ++k) {
        TMatrice2D plane, planeOut;
        plane.SetDims(ct::UINT8, 4, 3);
        for (int i = 0; i < 12; ++i) plane.Data<uint8_t>()[i] = rgb.Data<uint8_t>()[3 * i + k];
        planeOut.SetDims(ct::UINT8, 9, 7);
        TrasformaMatrice(plane, ref, planeOut, view, 9);
        for (int i = 0; i < 63; ++i)
            EXPECT_EQ(big.Data<uint8_t>()[3 * i + k], planeOut.Data<uint8_t>()[i]) << "sample " << k << " pixel " << i;
    }

    // Outside value converted as the grey resampling does: -1 into UINT16 is 65535.
    TMatrice2D u16, u16o;
    u16.SetDims(ct::UINT16, 3, 1);
    u16.Fill(int64_t{7});
    u16o.SetDims(ct::UINT16, 6, 1);
    TrasformaMatriceWhitPlanes(u16, RefGlobaleIdentity, u16o, 3, ZoomRefGlobale(RefGlobaleIdentity, 0.25f, 1, 1), -1);
    EXPECT_EQ(Elements<uint16_t>(u16o), (std::vector<uint16_t>{65535, 65535, 65535, 65535, 65535, 65535}));

    TMatrice2D w10;
    w10.SetDims(ct::UINT8, 10, 1);
    EXPECT_EQ(Message([&] { TrasformaMatriceWhitPlanes(w10, ref, out, 3, ref, 0); }), "Size X non multipla di planes");
    EXPECT_EQ(Message([&] { TrasformaMatriceWhitPlanes(rgb, ref, out, 0, ref, 0); }), "Size X non multipla di planes");
    TMatrice2D f;
    f.SetDims(ct::FLOAT32, 12, 3);
    EXPECT_EQ(Message([&] { TrasformaMatriceWhitPlanes(f, ref, out, 3, ref, 0); }),
              "Le due matrici non sono dello stesso tipo");
    TMatrice2D c, co;
    c.SetDims(ct::COMPLEX32, 3, 1);
    co.SetDims(ct::COMPLEX32, 3, 1);
    EXPECT_EQ(Message([&] { TrasformaMatriceWhitPlanes(c, ref, co, 3, ref, 0); }), "Tipo non previsto");
}

// The fast loop for 8-bit samples gives the reference arithmetic's bytes on
// zooms that land on every kind of fraction (exact copies, ties at 0.5 and
// 0.25, arbitrary ones), quarter turns and mirrors of the axes, turns by any
// angle (a rounded quarter turn among them), images partly or wholly
// outside, and the one-pixel and one-line sources whose last column and row
// are inside.
TEST(TrasformaMatriceWhitPlanes, FastLoopEqualsReference) {
    struct Case {
        int sw, sh, planes, ow, oh;
        float zoom;
        int quarter;       // turns of the output axes
        bool flip;         // output columns run backwards
        float panX, panY;  // source pixels the output centre is moved by
        float angle = 0;   // a further turn, radians
    } cases[] = {
        {16, 12, 3, 16, 12, 1.0f, 0, false, 0, 0},     {16, 12, 3, 32, 24, 2.0f, 0, false, 0, 0},
        {16, 12, 3, 8, 6, 0.5f, 0, false, 0, 0},       {37, 23, 3, 103, 64, 2.7778f, 0, false, 0.3f, -0.2f},
        {37, 23, 3, 13, 9, 0.3711f, 0, true, 0, 0},    {37, 23, 4, 50, 41, 1.37f, 1, false, 1.5f, 0},
        {37, 23, 3, 61, 80, 2.1f, 2, true, 0, 2.25f},  {37, 23, 1, 70, 50, 1.9f, 3, false, 0, 0},
        {37, 23, 3, 45, 45, 1.5f, 1, true, 20, -9},    {20, 10, 3, 30, 30, 1.0f, 0, false, 100, 0},
        {1, 1, 3, 5, 4, 3.0f, 0, false, 0, 0},         {1, 9, 3, 6, 20, 2.2f, 0, false, 0, 0},
        {9, 1, 3, 20, 6, 2.2f, 1, false, 0, 0},        {300, 7, 3, 999, 23, 3.33f, 0, false, 0, 0},
        {37, 23, 3, 60, 50, 1.8f, 0, false, 0, 0, 0.5f}, {37, 23, 4, 30, 30, 0.8f, 0, true, 3, 2, -2.2f},
        {37, 23, 3, 64, 40, 2.0f, 0, false, 0, 0, 1.5707964f}, {16, 12, 3, 32, 24, 2.0f, 0, false, 0, 0, 1e-6f},
        {1, 9, 3, 6, 20, 2.2f, 0, false, 0, 0, 0.01f},
    };
    std::mt19937 rnd(21);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << "x" << c.planes << " to " << c.ow << "x" << c.oh
                                        << " zoom " << c.zoom << " turn " << c.quarter << " flip " << c.flip
                                        << " angle " << c.angle);
        TMatrice2D src, fast, ref;
        src.SetDims(ct::UINT8, c.sw * c.planes, c.sh);
        for (int i = 0; i < src.Count(); ++i) src.Data<uint8_t>()[i] = static_cast<uint8_t>(rnd());
        src.Data<uint8_t>()[0] = 255;  // the extremes reach the output unchanged
        src.Data<uint8_t>()[src.Count() - 1] = 0;
        // The mapping a view of the axes gives: output steps along turned unit vectors.
        const float s = 1 / c.zoom;
        const TVector2f units[4] = {{s, 0}, {0, s}, {-s, 0}, {0, -s}};
        TPixelMapping m;
        m.dx = units[c.quarter % 4];
        m.dy = units[(c.quarter + 1) % 4];
        if (c.angle != 0) {
            const float co = std::cos(c.angle), si = std::sin(c.angle);
            m.dx = {co * m.dx.x - si * m.dx.y, si * m.dx.x + co * m.dx.y};
            m.dy = {co * m.dy.x - si * m.dy.y, si * m.dy.x + co * m.dy.y};
        }
        if (c.flip) m.dx = {-m.dx.x, -m.dx.y};
        const float hx = (c.ow - 1) / 2.0f, hy = (c.oh - 1) / 2.0f;
        m.start = {(c.sw - 1) / 2.0f + c.panX - hx * m.dx.x - hy * m.dy.x,
                   (c.sh - 1) / 2.0f + c.panY - hx * m.dx.y - hy * m.dy.y};
        fast.SetDims(ct::UINT8, c.ow * c.planes, c.oh);
        ref.SetDims(ct::UINT8, c.ow * c.planes, c.oh);
        ASSERT_TRUE(resampling_detail::PlanesFastU8(src, fast, c.planes, m, 7));
        resampling_detail::PlanesReference(src, ref, c.planes, m, 7);
        const std::vector<uint8_t> a = Elements<uint8_t>(fast), b = Elements<uint8_t>(ref);
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(int(a[i]), int(b[i])) << "sample " << i % c.planes << " of pixel (" << i / c.planes % c.ow << ", "
                                            << i / c.planes / c.ow << ")";
    }
}

// Through the frames: a turned view and a mirrored zoom give the reference
// bytes; other sample types are left to the reference loop.
TEST(TrasformaMatriceWhitPlanes, FramesAgreeAndOtherTypesTakeTheReference) {
    TMatrice2D src, out, ref;
    src.SetDims(ct::UINT8, 3 * 19, 11);
    for (int i = 0; i < src.Count(); ++i) src.Data<uint8_t>()[i] = static_cast<uint8_t>(i * 37 + i / 5);
    const TRefGlobale view = DeriveViewRef(RefGlobaleIdentity, false, 2.3f, 2.3f, 0.5f, 1, -2);
    out.SetDims(ct::UINT8, 3 * 40, 30);
    ref.SetDims(ct::UINT8, 3 * 40, 30);
    const TPixelMapping m = BuildPixelMapping(RefGlobaleIdentity, {19, 11}, view, {40, 30}, 0.5f);
    TrasformaMatriceWhitPlanes(src, RefGlobaleIdentity, out, 3, view, 0);
    resampling_detail::PlanesReference(src, ref, 3, m, 0);
    EXPECT_EQ(Elements<uint8_t>(out), Elements<uint8_t>(ref));

    // A plain zoom through the frames takes the fast loop and agrees too.
    const TRefGlobale zoom = DeriveViewRef(RefGlobaleIdentity, true, 1.6f, 1.6f, 0, 0.5f, 0);
    const TPixelMapping mz = BuildPixelMapping(RefGlobaleIdentity, {19, 11}, zoom, {40, 30}, 0.5f);
    TMatrice2D scratch;
    scratch.SetDims(ct::UINT8, 3 * 40, 30);
    EXPECT_TRUE(resampling_detail::PlanesFastU8(src, scratch, 3, mz, 0));
    TrasformaMatriceWhitPlanes(src, RefGlobaleIdentity, out, 3, zoom, 0);
    resampling_detail::PlanesReference(src, ref, 3, mz, 0);
    EXPECT_EQ(Elements<uint8_t>(out), Elements<uint8_t>(ref));

    TMatrice2D u16, u16o;
    u16.SetDims(ct::UINT16, 6, 2);
    u16o.SetDims(ct::UINT16, 12, 4);
    EXPECT_FALSE(resampling_detail::PlanesFastU8(u16, u16o, 3, mz, 0));
}

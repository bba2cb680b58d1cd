#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "imaging/core/roistats.h"

using namespace korva;

namespace {

struct Stats {
    int64_t n;
    double media, sd, minVal, maxVal;
};

// Matrices are not movable: the fixtures are built by constructors.
struct Index3x3 : TMatrice2D {
    Index3x3() {
        SetDims(ct::UINT8, 3, 3);
        FillIndex();
    }
};

struct Constant : TMatrice2D {
    Constant(uint8_t code, int32_t sx, int32_t sy, double v) {
        SetDims(code, sx, sy);
        Fill(v);
    }
};

Stats Rect(const TMatrice2D& m, TRect r, double outVal) {
    Stats s{};
    s.n = GetRoiRectangle(m, r, s.media, s.sd, s.minVal, s.maxVal, outVal);
    return s;
}
Stats Ellipse(const TMatrice2D& m, TRect r, double outVal) {
    Stats s{};
    s.n = GetRoiEclisse(m, r, s.media, s.sd, s.minVal, s.maxVal, outVal);
    return s;
}
Stats Circle(const TMatrice2D& m, TPoint c, float r, double outVal) {
    Stats s{};
    s.n = GetRoiCircle(m, c, r, s.media, s.sd, s.minVal, s.maxVal, outVal);
    return s;
}

void ExpectStats(const Stats& s, int64_t n, double media, double sd, double mn, double mx) {
    EXPECT_EQ(s.n, n);
    EXPECT_DOUBLE_EQ(s.media, media);
    EXPECT_NEAR(s.sd, sd, 1e-12);
    EXPECT_EQ(s.minVal, mn);
    EXPECT_EQ(s.maxVal, mx);
}

} // namespace

TEST(RoiRectangle, Table) {
    const Index3x3 idx;
    const Constant tens(ct::INT16, 4, 4, 10);
    struct Case {
        const TMatrice2D* m;
        TRect r;
        double outVal;
        int64_t n;
        double media, sd, mn, mx;
    } cases[] = {
        {&idx, {0, 0, 2, 2}, 0, 9, 4, std::sqrt(60.0 / 9), 0, 8},
        {&tens, {2, 0, 5, 3}, 0, 16, 5, 5, 0, 10},      // half outside
        {&tens, {10, 10, 12, 12}, -3, 9, -3, 0, -3, -3},  // entirely outside
        {&idx, {1, 0, 1, 2}, 0, 3, 4, std::sqrt(6.0), 1, 7},  // one pixel wide measures its pixels
        {&idx, {2, 2, 2, 2}, 0, 1, 8, 0, 8, 8},
        {&idx, {2, 2, 1, 1}, 5, 0, 5, 0, 5, 5},  // inverted: nothing counted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.r.Left) + "," + std::to_string(c.r.Top) + "," + std::to_string(c.r.Right) +
                     "," + std::to_string(c.r.Bottom));
        ExpectStats(Rect(*c.m, c.r, c.outVal), c.n, c.media, c.sd, c.mn, c.mx);
    }
}

// A constant region whose variance comes out slightly negative from rounding
// reports sd 0, never NaN; wide types are read with their full range.
TEST(RoiRectangle, VarianceClampAndWideTypes) {
    const Stats s = Rect(Constant(ct::FLOAT64, 3, 1, 0.1), {0, 0, 2, 0}, 0);
    EXPECT_EQ(s.sd, 0.0);
    const Stats e = Ellipse(Constant(ct::FLOAT64, 9, 1, 3.3), {0, 0, 8, 0}, 0);
    EXPECT_EQ(e.n, 9);
    EXPECT_EQ(e.sd, 0.0);

    TMatrice2D u32;
    u32.SetDims(ct::UINT32, 2, 1);
    u32.Data<uint32_t>()[0] = 4000000000u;
    u32.Data<uint32_t>()[1] = 0;
    ExpectStats(Rect(u32, {0, 0, 1, 0}, 0), 2, 2e9, 2e9, 0, 4e9);
}

TEST(RoiEllipse, Table) {
    TMatrice2D m;
    m.SetDims(ct::FLOAT32, 5, 3);
    m.FillIndex();
    // a = 2, b = 1, foci (2 +- sqrt(3), 1): the centre row and the centre column's
    // neighbours count; the corners do not.
    const Stats s = Ellipse(m, {0, 0, 4, 2}, -1);
    EXPECT_EQ(s.n, 7);
    EXPECT_DOUBLE_EQ(s.media, (2 + 5 + 6 + 7 + 8 + 9 + 12) / 7.0);
    EXPECT_EQ(s.minVal, 2);
    EXPECT_EQ(s.maxVal, 12);
    // A 2x2 box counts no pixel: count 0, NaN figures, the start values kept.
    const Stats none = Ellipse(m, {0, 0, 1, 1}, 0);
    EXPECT_EQ(none.n, 0);
    EXPECT_TRUE(std::isnan(none.media));
    EXPECT_EQ(none.minVal, 1.7E308);
    EXPECT_EQ(none.maxVal, -1.7E308);
    // Partly outside: the outside pixels count with outVal.
    const Stats out = Ellipse(m, {3, 0, 5, 2}, 100);
    EXPECT_EQ(out.n, 5);  // a = b = 1: the centre (4, 1) and its four neighbours
    EXPECT_EQ(out.maxVal, 100);
    EXPECT_DOUBLE_EQ(out.media, (4 + 8 + 9 + 14 + 100) / 5.0);
    EXPECT_EQ(Ellipse(m, {4, 0, 0, 2}, 0).n, 0);  // Left > Right
}

TEST(RoiCircle, Table) {
    TMatrice2D m;
    m.SetDims(ct::INT32, 10, 10);
    m.FillIndex();
    ExpectStats(Circle(m, {5, 5}, 1.0f, 0), 1, 55, 0, 55, 55);
    const Stats s = Circle(m, {5, 5}, 1.5f, 0);  // the 3x3 block (corners at 2 < 2.25)
    EXPECT_EQ(s.n, 9);
    EXPECT_DOUBLE_EQ(s.media, 55);
    EXPECT_EQ(s.minVal, 44);
    EXPECT_EQ(s.maxVal, 66);
    const Stats edge = Circle(m, {0, 0}, 1.5f, -10);  // five of nine pixels outside
    EXPECT_EQ(edge.n, 9);
    EXPECT_EQ(edge.minVal, -10);
    EXPECT_DOUBLE_EQ(edge.media, (0 + 1 + 10 + 11 - 50) / 9.0);
    EXPECT_EQ(Circle(m, {5, 5}, 0.5f, 0).n, 1);
    EXPECT_EQ(Circle(m, {5, 5}, 0.0f, 0).n, 0);
    EXPECT_EQ(Circle(m, {5, 5}, std::nanf(""), 0).n, 0);

    // Complex pixels are not measured.
    TMatrice2D c;
    c.SetDims(ct::COMPLEX32, 3, 3);
    c.Fill(1.0);
    EXPECT_EQ(Circle(c, {1, 1}, 1.5f, 0).n, 0);
}

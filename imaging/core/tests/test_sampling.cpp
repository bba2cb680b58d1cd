/*
 * Tests the sampling helpers: reading a matrix value at a fractional position, extracting profiles
 * between two points, finding the data rectangle, stamping a bitmap into a matrix, and drawing
 * curves onto a line canvas. Each test builds small matrices with the Mat1 and Mat2 fixtures and
 * compares exact results. Errors are checked through the message that Raised captures, and curve
 * drawing is observed through Recorder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "imaging/core/sampling.h"
#include "imaging/core/tests/numeric_fixture.h"

using namespace korva;
using test::Mat1;
using test::Mat2;
using test::Raised;
using test::Values;

namespace {

// Keeps the end points of every Line call in call order, so a test can compare exactly what a
// drawing emitted.
struct Recorder : TLineCanvas {
    std::vector<std::pair<TPoint, TPoint>> lines;
    void Line(const TPoint& from, const TPoint& to) override { lines.emplace_back(from, to); }
};

} // namespace

// In one dimension, samples sit at pixel centres x = i + 0.5 and positions between them
// interpolate linearly, with zero past the ends. So x = 0 gives half of 10 and 0, that is 5, and x
// = 2 gives half of 20, that is 10. Half a pixel further out, or NaN, gives 0.
TEST(Sampling, Value32) {
    const Mat1<int16_t> m({10, 20});
    const std::pair<float, float> cases[] = {{0.5f, 10}, {1.0f, 15}, {1.5f, 20}, {0.0f, 5},  {2.5f, 0},
                                             {2.0f, 10}, {-0.5f, 0}, {-1.0f, 0}, {9.0f, 0}, {NAN, 0}};
    for (const auto& [x, expect] : cases) EXPECT_FLOAT_EQ(Value32(m, x), expect) << x;
    EXPECT_EQ(Value32(TMatrice1D{}, 0.5f), 0);

    // In two dimensions the position is truncated, not interpolated: 1.9, 1.9 reads column 1, row
    // 1, and 2 is already outside.
    const Mat2<double> d(2, 2, {1.25, 2, 3, 4});
    EXPECT_EQ(Value32(d, {-0.5f, 0}), 1.25f);  // toward zero: column 0
    EXPECT_EQ(Value32(d, {-1, 0}), 0);
    EXPECT_EQ(Value32(d, {1.9f, 1.9f}), 4);
    EXPECT_EQ(Value32(d, {2, 0}), 0);
    // For a complex element Value32 keeps only the real part, while ComplexValue32 keeps both and
    // gives zero outside.
    const Mat2<Complex64> z(1, 1, {{1.5, -2}});
    EXPECT_EQ(ComplexValue32(z, {0, 0}), (Complex32{1.5f, -2}));
    EXPECT_EQ(Value32(z, {0, 0}), 1.5f);
    EXPECT_EQ(ComplexValue32(z, {0, 1}), (Complex32{}));
}

TEST(Sampling, Profiles) {
    const Mat2<uint8_t> m(4, 1, {10, 20, 30, 40});
    TMatrice1D p;
    // Both end points are sampled: four samples from x 0 to 3 step by 1, two samples from 1 to 3
    // take x 1 and 3, and a single sample takes the start point.
    EstraiProfilo32(m, p, {0, 0}, {3, 0}, 4);
    EXPECT_EQ(p.CodeType(), ct::FLOAT32);
    EXPECT_EQ(Values<float>(p), (std::vector<float>{10, 20, 30, 40}));
    EstraiProfilo32(m, p, {1, 0}, {3, 0}, 2);
    EXPECT_EQ(Values<float>(p), (std::vector<float>{20, 40}));
    EstraiProfilo32(m, p, {2, 0}, {3, 0}, 1);
    EXPECT_EQ(Values<float>(p), (std::vector<float>{30}));
    EstraiProfilo32(m, p, {2, 0}, {3, 0}, 0);
    EXPECT_EQ(p.Count(), 0);
    EXPECT_EQ(Raised([&] { EstraiProfilo32(m, p, {0, 0}, {1, 0}, -1); }), "Count non può essere negativo");
    const Mat2<Complex32> z(2, 1, {{1, 2}, {3, 4}});
    // A complex source yields complex samples rather than the FLOAT32 type used for real sources.
    EstraiProfilo32(z, p, {0, 0}, {1, 0}, 2);
    EXPECT_EQ(Values<Complex32>(p), (std::vector<Complex32>{{1, 2}, {3, 4}}));
}

TEST(Sampling, GetRectDati) {
    // Black except a textured block at columns 3..6, rows 2..4.
    Mat2<int16_t> m(10, 8, std::vector<int16_t>(80, 0));
    for (int32_t y = 2; y <= 4; ++y)
        for (int32_t x = 3; x <= 6; ++x) m.At<int16_t>(x, y) = static_cast<int16_t>((x * 7 + y * 13) % 11 * 100);
    // The zero border is cut away, leaving the block's columns 3 to 6 and rows 2 to 4.
    EXPECT_EQ(GetRectDati(m), (TRect{3, 2, 6, 4}));
    Mat2<float> flat(3, 2, std::vector<float>(6, 5.0f));
    EXPECT_EQ(GetRectDati(flat), (TRect{0, 0, 2, 1}));  // nothing to trim
    EXPECT_EQ(GetRectDati(TMatrice2D{}), std::nullopt);  // explicitly empty, not inverted
}

TEST(Sampling, StampBMP) {
    const uint32_t bits[] = {1, 2, 3, 2, 1, 1};  // 3 x 2
    for (uint8_t code : {ct::UINT8, ct::FLOAT32, ct::INT64}) {
        TMatrice2D m;
        m.SetDims(code, 3, 3);
        m.Fill(int64_t{9});
        // The bitmap's top row lands on row 2 at columns 1 to 3. Column 3 and the bitmap's second
        // row are outside the matrix, so only elements 7 and 8 change.
        StampBMP(m, 1, 2, {bits, 3, 2}, 1, 2, 4.5, -1);  // the bitmap's second row falls outside
        std::vector<double> got;
        for (int32_t i = 0; i < m.Count(); ++i) got.push_back(m.GetValue(i));
        const double stamped = code == ct::FLOAT32 ? 4.5 : 4;  // 4.5 rounds half to even
        const double minus = code == ct::UINT8 ? 255 : -1;     // the element converter's low-order byte
        EXPECT_EQ(got, (std::vector<double>{9, 9, 9, 9, 9, 9, 9, stamped, minus})) << int(code);
    }
}

TEST(Sampling, Curves) {
    const Mat1<float> ramp({0, 10});
    Recorder rec;
    // Each column of the rect gets one vertical line, and each line starts at the rect's bottom
    // row, 10.
    DrawCurve(ramp, rec, {0, 0, 2, 10}, 0, 10);
    ASSERT_EQ(rec.lines.size(), 3u);
    // Positions 0, 1, 2: values 0, 5 (between the two centres), 10.
    EXPECT_EQ(rec.lines[0], (std::pair<TPoint, TPoint>{{0, 10}, {0, 11}}));
    EXPECT_EQ(rec.lines[1], (std::pair<TPoint, TPoint>{{1, 10}, {1, 6}}));
    EXPECT_EQ(rec.lines[2], (std::pair<TPoint, TPoint>{{2, 10}, {2, 6}}));
    // A constant profile with equal bounds draws at the bottom, no division by zero.
    rec.lines.clear();
    DrawCurve(Mat1<float>({3, 3}), rec, {5, 0, 6, 10}, 3, 3);
    EXPECT_EQ(rec.lines, (std::vector<std::pair<TPoint, TPoint>>{{{5, 10}, {5, 11}}, {{6, 10}, {6, 11}}}));
    rec.lines.clear();
    // With Left greater than Right there are no columns, so no line is recorded.
    DrawCurve(ramp, rec, {3, 0, 2, 10}, 0, 10);
    EXPECT_TRUE(rec.lines.empty());

    // Bars: two columns over four samples; the second is capped at the height.
    rec.lines.clear();
    DrawCurveInt(Mat1<int32_t>({1, 1, 50, 50}), rec, {0, 0, 1, 9}, 0, 9);
    ASSERT_EQ(rec.lines.size(), 2u);
    EXPECT_EQ(rec.lines[0], (std::pair<TPoint, TPoint>{{0, 8}, {0, 7}}));  // 2 / 10 * 10
    EXPECT_EQ(rec.lines[1], (std::pair<TPoint, TPoint>{{1, 8}, {1, -1}}));
    rec.lines.clear();
    DrawCurveInt(TMatrice1D{}, rec, {0, 0, 1, 9}, 0, 9);
    DrawCurveInt(Mat1<int32_t>({1}), rec, {0, 0, 1, 9}, 0, -1);  // zero range: no bar height from it
    EXPECT_EQ(rec.lines.size(), 2u);
}

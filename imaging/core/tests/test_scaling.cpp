#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "imaging/core/scaling.h"
#include "imaging/core/scaling_detail.h"
#include "imaging/core/tests/numeric_fixture.h"

using namespace korva;
using test::Mat1;
using test::Mat2;
using test::Raised;
using test::Values;

TEST(Scaling, ScaleToUInt8) {
    TMatrice1D out;
    ScaleToUInt8(Mat1<int16_t>({-100, 0, 50, 100, 200}), out, 0, 100, 0, 255);
    EXPECT_EQ(Values<uint8_t>(out), (std::vector<uint8_t>{0, 0, 128, 255, 255}));  // 127.5 -> 128
    // With a bottom above 0 the ramp runs from Bottom to Top and meets both ends.
    ScaleToUInt8(Mat1<float>({0, 1, 50, 99.99f, 100, NAN}), out, 0, 100, 100, 200);
    EXPECT_EQ(Values<uint8_t>(out), (std::vector<uint8_t>{100, 101, 150, 200, 200, 100}));
    // Large sources take the table path: the same results.
    TMatrice1D big;
    big.SetDims(ct::INT16, 70000);
    big.FillIndex();  // every INT16 value, wrapping
    ScaleToUInt8(big, out, -1000, 1000, 0, 255);
    for (int32_t i : {0, 999, 1000, 1001, 32767, 32768, 64536, 65535, 65536 + 500}) {
        const int16_t v = big.Data<int16_t>()[i];
        EXPECT_EQ(out.Data<uint8_t>()[i], std::clamp(RoundSingle(float(255.0 * (v + 1000) / 2000)), 0, 255)) << v;
    }
    // The vector paths of 16-bit sources (SSE2 and, where the processor has
    // them, AVX2 and AVX-512, on a source large enough for them) give what the
    // element-wise path gives on the same values held as FLOAT32. The wide
    // paths' quick ramp errs on a few values of some ramps (mended from the
    // exact table) and on many of others (the table serves all): the ramps
    // below take each way; the windows of 400 and 1105 values have exact
    // halves every 80 and 13 values.
    struct Ramp {
        double lo, hi;
        uint8_t bottom, top;
    } ramps[] = {{-1000, 1000, 0, 255}, {0, 100, 100, 200},    {5, 5.5, 0, 255},       {-30000, 30000, 255, 0},
                 {100, 1000, 7, 7},     {0, 1e-300, 0, 255},   {-40000, 70000, 0, 255}, {-160, 240, 0, 255},
                 {1822.5, 2927.5, 0, 255}, {894, 3172, 0, 255}, {30000, 30100, 0, 255}, {-32768, -32767.99, 0, 255}};
    const int widest = scaling_detail::WideScaleLevel();
    if (widest > 0) {
        int mended = 0, tabled = 0;
        for (const Ramp& r : ramps) {
            const int misses = scaling_detail::QuickRampMisses(true, r.lo, r.hi, r.bottom, r.top);
            mended += misses > 0 && misses <= 8;
            tabled += misses > 8;
        }
        EXPECT_TRUE(mended > 0 && tabled > 0) << "the ramps no longer take both ways past the quick ramp";
    }
    for (uint8_t code : {ct::INT16, ct::UINT16}) {
        TMatrice1D src, asFloat, viaFloat;
        src.SetDims(code, (1 << 20) + 37);
        src.FillIndex();  // every value, sixteen times over
        src.ConvertTo(asFloat, ct::FLOAT32);
        for (const Ramp& r : ramps) {
            ScaleToUInt8(asFloat, viaFloat, r.lo, r.hi, r.bottom, r.top);
            for (int level = 0; level <= widest; ++level) {
                scaling_detail::SetWideScaleLimit(level);
                ScaleToUInt8(src, out, r.lo, r.hi, r.bottom, r.top);
                EXPECT_EQ(Values<uint8_t>(out), Values<uint8_t>(viaFloat))
                    << int(code) << " " << r.lo << ".." << r.hi << " path " << level << " misses "
                    << scaling_detail::QuickRampMisses(code == ct::INT16, r.lo, r.hi, r.bottom, r.top);
            }
            scaling_detail::SetWideScaleLimit(2);
        }
    }
    TMatrice1D c;
    c.SetDims(ct::COMPLEX32, 1);
    EXPECT_EQ(Raised([&] { ScaleToUInt8(c, out, 0, 1, 0, 255); }), "Tipo matrice non compatibile con operazione richiesta");
}

TEST(Scaling, LinearAndStretches) {
    TMatrice1D out;
    LinearToFloat32(Mat1<uint16_t>({1000}), out, 2, -1024);
    EXPECT_EQ(Values<float>(out), (std::vector<float>{976.0f}));
    LinearToFloat32(Mat1<Complex64>({{3, 9}}), out, 2, 1);
    EXPECT_EQ(Values<float>(out), (std::vector<float>{7.0f}));
    TMatrice1D str;
    str.SetDims(ct::STR, 1);
    EXPECT_EQ(Raised([&] { LinearToFloat32(str, out, 1, 0); }), "Tipo matrice non compatibile con operazione richiesta");
    // Large 8- and 16-bit sources read their results from a table of every
    // value, in blocks: each element still gets its own value's result.
    for (uint8_t code : {ct::INT8, ct::UINT8, ct::INT16, ct::UINT16}) {
        TMatrice1D big;
        big.SetDims(code, 3 * 65536 + 7);
        big.FillIndex();
        LinearToFloat32(big, out, 0.3f, -7.25f);
        ASSERT_EQ(out.Count(), big.Count());
        const auto value = [&](int32_t i) -> long double {
            switch (code) {
            case ct::INT8: return big.Data<int8_t>()[i];
            case ct::UINT8: return big.Data<uint8_t>()[i];
            case ct::INT16: return big.Data<int16_t>()[i];
            default: return big.Data<uint16_t>()[i];
            }
        };
        for (int32_t i = 0; i < big.Count(); ++i) {
            const float want = static_cast<float>(static_cast<long double>(0.3f) * value(i) + -7.25L);
            ASSERT_EQ(out.Data<float>()[i], want) << int(code) << " at " << i;
        }
    }

    double lo, hi;
    ScaleIntegerToByte(Mat1<int16_t>({-10, 0, 10}), out, lo, hi);
    EXPECT_EQ(lo, -10);
    EXPECT_EQ(hi, 10);
    EXPECT_EQ(Values<uint8_t>(out), (std::vector<uint8_t>{0, 128, 255}));  // 127.5 -> 128
    ScaleIntegerToByte(Mat1<uint32_t>({7, 7}), out, lo, hi);  // constant: uniform, no division by zero
    EXPECT_EQ(Values<uint8_t>(out), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(Raised([&] { ScaleIntegerToByte(Mat1<float>({1}), out, lo, hi); }), "La matrice non è di tipo intera");

    // The stretch spans minVal..maxVal: the minimum is added back.
    ScaleFloat32ToInt(Mat1<float>({0, 0.5f, 1}), ct::INT16, -100, 100, out);
    EXPECT_EQ(out.CodeType(), ct::INT16);
    EXPECT_EQ(Values<int16_t>(out), (std::vector<int16_t>{-100, 0, 100}));
    ScaleFloat32ToInt(Mat1<float>({3, 3}), ct::UINT8, 10, 20, out);
    EXPECT_EQ(Values<uint8_t>(out), (std::vector<uint8_t>{10, 10}));
    EXPECT_EQ(Raised([&] { ScaleFloat32ToInt(Mat1<double>({1}), ct::INT16, 0, 1, out); }),
              "La matrice non è di tipo Float32");
    EXPECT_EQ(Raised([&] { ScaleFloat32ToInt(Mat1<float>({1}), ct::FLOAT64, 0, 1, out); }), "Tipo non previsto");

    Mat1<float> seven({7, 7});
    Scale(seven, 0, 1000);
    EXPECT_EQ(Values<float>(seven), (std::vector<float>{7, 7}));
    Mat1<uint8_t> bytes({10, 20, 30});
    Scale(bytes, 0, 300);
    EXPECT_EQ(Values<uint8_t>(bytes), (std::vector<uint8_t>{0, 150, 255}));  // 300 saturates
}

TEST(Scaling, Statistics) {
    const Mat1<int32_t> m({2, 4, 4, 4, 5, 5, 7, 9});
    double media, sd, lo, hi;
    StatisticaNormale(m, media, sd);
    EXPECT_EQ(media, 5);
    EXPECT_EQ(sd, 2);
    FindEstremi(Mat1<uint32_t>({4000000000u, 3}), lo, hi);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 4000000000.0);
    TMatrice1D empty;
    FindEstremi(empty, lo, hi);
    EXPECT_EQ(lo, std::numeric_limits<double>::infinity());
    EXPECT_EQ(hi, -std::numeric_limits<double>::infinity());
}

// A value's bin is its position less a half, rounded half to even, then
// clamped to the bins: the cases below pin that rounding at the ends, the
// ties and past the range, and every element counts exactly once.
TEST(Scaling, HistogramBins) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<double> v;
        double lo, hi;
        int32_t n;
        TIntegerDynArray expect;
    } cases[] = {
        // 0.5 - 0.5 = 0 and 1 - 0.5 = 0.5 both round to bin 0; 10 - 0.5 = 9.5 rounds to 10, clamped.
        {"worked example", {0, 0.5, 1, 9.99, 10}, 0, 10, 10, {3, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
        {"ties to even", {2, 3, 1.9, 4}, 0, 10, 10, {0, 1, 2, 0, 1, 0, 0, 0, 0, 0}},
        {"min and max", {-3, 5}, -3, 5, 4, {1, 0, 0, 1}},
        {"past the range, NaN", {-5, 50, 1e30, -1e30, inf, -inf, NAN}, 0, 10, 10, {4, 0, 0, 0, 0, 0, 0, 0, 0, 3}},
        {"one bin", {-1, 0, 4, 10, 11}, 0, 10, 1, {5}},
        {"all elements equal", {7, 7, 7}, 0, 10, 5, {0, 0, 0, 3, 0}},
        // An empty range: minVal itself is 0/0 (bin 0), anything above it the last bin.
        {"minVal = maxVal", {3, 3, 2, 4}, 3, 3, 3, {3, 0, 1}},
        {"no bins", {1}, 0, 10, 0, {}},
    };
    for (const Case& c : cases) {
        TIntegerDynArray h;
        Histogram(Mat1<double>(c.v), c.lo, c.hi, c.n, h);
        EXPECT_EQ(h, c.expect) << c.what;
        if (c.n > 0) {
            EXPECT_EQ(std::accumulate(h.begin(), h.end(), size_t{0}), c.v.size()) << c.what;
        }
    }
    // Integer sources bin the same way.
    TIntegerDynArray h;
    Histogram(Mat1<int16_t>({0, 1, 2, 3, 4}), 0, 4, 4, h);
    EXPECT_EQ(h, (TIntegerDynArray{2, 0, 2, 1}));  // 1: 0.5 -> 0; 2: 1.5 -> 2; 3: 2.5 -> 2; 4: 3.5 -> last
}

TEST(Scaling, Histograms) {
    TIntegerDynArray h;

    HistogramCount(Mat1<uint8_t>({0, 5, 9}), 2, 6, h);
    EXPECT_EQ(h, (TIntegerDynArray{1, 0, 0, 1, 1}));
    HistogramCount(Mat1<int64_t>({(int64_t{1} << 32) + 3, 3}), 0, 4, h);
    EXPECT_EQ(h, (TIntegerDynArray{0, 0, 0, 1, 1}));  // the whole 64-bit value counts
    HistogramCount(Mat1<int64_t>({std::numeric_limits<int64_t>::max()}), -1, 0, h);
    EXPECT_EQ(h, (TIntegerDynArray{0, 1}));
    HistogramCount(Mat1<uint8_t>({1}), 5, 4, h);
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(Raised([&] { HistogramCount(Mat1<uint8_t>({1}), std::numeric_limits<int64_t>::min(), 0, h); }),
              "Dimensioni matrice troppo grandi");

    const Mat2<uint16_t> img(3, 2, {1, 2, 3, 4, 5, 6});
    struct Case {
        TRect r;
        TIntegerDynArray expect;
    } cases[] = {
        {{0, 0, 2, 1}, {2, 1, 1, 2}},   // 1,2 -> bin 0 (below), 6 -> last
        {{1, 1, 5, 9}, {0, 0, 0, 2}},   // clipped to the matrix: 5 and 6
        {{-4, -4, -1, -1}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        MakeHistogram(img, c.r, h, 2, 4);
        EXPECT_EQ(h, c.expect);
    }
}

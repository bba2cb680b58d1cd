#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/core/convolution.h"
#include "imaging/core/tests/numeric_fixture.h"

using namespace korva;
using test::Mat1;
using test::Mat2;
using test::Raised;
using test::Values;

TEST(Convolution, SquareKernels) {
    // 4 x 3 UINT16; the centre kernel copies, the edges are the input's own values.
    const Mat2<uint16_t> m(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    TKernel centre(9, 0.0);
    centre[4] = 1;
    TMatrice2D out;
    Convolution(m, out, centre, 3);
    EXPECT_EQ(Values<uint16_t>(out), Values<uint16_t>(m));
    // A correlation: entry 0 weighs the top-left neighbour. Negative sums saturate at 0.
    TKernel topLeft(9, 0.0);
    topLeft[0] = -1;
    Convolution(m, out, topLeft, 3);
    EXPECT_EQ(Values<uint16_t>(out), (std::vector<uint16_t>{1, 2, 3, 4, 5, 0, 0, 8, 9, 10, 11, 12}));
    TKernel half(9, 0.0);
    half[0] = 0.5;
    ConvolFloat32(m, out, half, 3);
    EXPECT_EQ(out.CodeType(), ct::FLOAT32);
    EXPECT_EQ(Values<float>(out), (std::vector<float>{1, 2, 3, 4, 5, 0.5f, 1, 8, 9, 10, 11, 12}));
    Convolution(m, out, TKernel{2.5}, 1);  // dim 1: every pixel, 2.5 -> 2 (half to even)
    EXPECT_EQ(Values<uint16_t>(out)[0], 2);

    Mat2<float> f(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    Convolution(f, f, TKernel_3x3{0, 0, 0, 0, 1, 0, 0, 0, 1});  // in place; 3 x 3 form: zero frame
    EXPECT_EQ(Values<float>(f), (std::vector<float>{0, 0, 0, 0, 14, 0, 0, 0, 0}));

    EXPECT_EQ(Raised([&] { Convolution(m, out, TKernel(8), 3); }), "Dimensione kernel non compatibile con dim");
    EXPECT_EQ(Raised([&] { Convolution(m, out, TKernel(16), 4); }), "dim è pari");
    TMatrice2D c;
    c.SetDims(ct::COMPLEX32, 3, 3);
    EXPECT_EQ(Raised([&] { Convolution(c, out, centre, 3); }), "Tipo non previsto");
    EXPECT_EQ(Raised([&] { ConvolFloat32(c, out, centre, 3); }), "Tipo non previsto");
    EXPECT_EQ(Raised([&] { Convolution(c, out, TKernel_3x3{}); }), "Tipo non previsto");
}

TEST(Convolution, SymmetricKernels) {
    Mat2<float> flat(5, 4, std::vector<float>(20, 3.0f));
    TMatrice2D out;
    ConvolutionSym(flat, out, {0.25f, 0.5f, 0.25f}, {0.25f, 0.5f, 0.25f});
    for (float v : Values<float>(out)) EXPECT_FLOAT_EQ(v, 3.0f);  // the edges keep constants
    const Mat2<float> ramp(3, 1, {0, 4, 8});
    ConvolutionSym(ramp, out, {0, 1, 0}, {99, 0.5f, 0.25f});  // the left half is not read
    EXPECT_EQ(Values<float>(out), (std::vector<float>{1, 4, 7}));  // 0.5*0 + 0.25*(0 + 4)
    EXPECT_EQ(Raised([&] { ConvolutionSym(flat, out, {1}, {1, 2, 3}); }), "Kernel_col e kernel_row con lunghezze diverse");
    EXPECT_EQ(Raised([&] { ConvolutionSym(flat, out, {1, 2}, {1, 2}); }), "Kernel a lunghezza pari");
    EXPECT_EQ(Raised([&] { ConvolutionSym(Mat2<double>(1, 1, {1}), out, {1}, {1}); }), "Tipo matrice non è float32");
}

TEST(Convolution, GaussianKernel) {
    EXPECT_EQ(MakeGaussianKernel(2, 0.002, 100).Radius(), 9);
    for (double sd : {0.5, 2.0, 8.0}) {
        const THalfKernel hk = MakeGaussianKernel(sd, 0.002, 1000);
        double sum = hk.k[0];
        for (int32_t i = 1; i < hk.Radius(); ++i) sum += 2 * hk.k[size_t(i)];
        EXPECT_NEAR(sum, 1, 1e-6) << sd;
        EXPECT_NEAR(hk.s[0], (1 - hk.k[0]) / 2, 1e-6);
        EXPECT_NEAR(hk.s.back(), 0, 1e-6);
    }
}

namespace {

// The Gaussian of standard deviation sd applied by brute force along each
// axis, the lines extended by their end values, the weights summed to 1.
std::vector<double> BruteBlur(const std::vector<float>& in, int32_t W, int32_t H, double sd) {
    const int32_t K = static_cast<int32_t>(std::ceil(6 * sd));
    std::vector<double> g(size_t(K) + 1);
    double total = 0;
    for (int32_t j = 0; j <= K; ++j) total += (j ? 2 : 1) * (g[size_t(j)] = std::exp(-0.5 * j * j / (sd * sd)));
    const auto pass = [&](const std::vector<double>& src, bool rows) {
        std::vector<double> dst(src.size());
        const int32_t L = rows ? W : H, lines = rows ? H : W;
        for (int32_t l = 0; l < lines; ++l)
            for (int32_t i = 0; i < L; ++i) {
                double acc = 0;
                for (int32_t j = -K; j <= K; ++j) {
                    const int32_t p = std::clamp(i + j, 0, L - 1);
                    acc += g[size_t(std::abs(j))] * src[rows ? size_t(p + l * W) : size_t(l + p * W)];
                }
                dst[rows ? size_t(i + l * W) : size_t(l + i * W)] = acc / total;
            }
        return dst;
    };
    return pass(pass(std::vector<double>(in.begin(), in.end()), true), false);
}

} // namespace

// The blur against the brute-force Gaussian with the same edge rule: within
// 1% of the image's range, on the direct and on the downscaled path.
TEST(Convolution, BlurMatchesBruteForce) {
    const int32_t W = 230, H = 170;
    std::vector<float> img(size_t(W) * H);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(0, 1);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            img[size_t(x + y * W)] = noise(rng) * 0.3f + ((x / 40 + y / 30) % 2 ? 0.7f : 0.0f) + (x > 200 ? 0.2f : 0);
    const auto [lo, hi] = std::minmax_element(img.begin(), img.end());
    const double range = *hi - *lo;
    Mat2<float> m(W, H, img);
    for (double sd : {2.0, 8.0, 20.0, 50.0}) {
        for (double accuracy : {0.002, 0.01}) {
            TMatrice2D out;
            blurGaussian(m, out, sd, sd, accuracy);
            const std::vector<double> ref = BruteBlur(img, W, H, sd);
            double worst = 0;
            for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(out.Data<float>()[i] - ref[i]));
            EXPECT_LT(worst, 0.01 * range) << "sd " << sd << " accuracy " << accuracy;
        }
    }
}

// A deviation far beyond the image, up to infinity, gives the limit: every
// row (column) takes the same values, whatever the size.
TEST(Convolution, BlurWithHugeDeviations) {
    const int32_t W = 40, H = 30;
    std::vector<float> img(size_t(W) * H);
    for (size_t i = 0; i < img.size(); ++i) img[i] = float((i * 37) % 101);
    Mat2<float> m(W, H, img);
    TMatrice2D limit;
    blurGaussian(m, limit, 1e6, 1e6, 0.01);
    for (double sd : {8.6e9, 1e12, 1e300, HUGE_VAL}) {
        SCOPED_TRACE(sd);
        TMatrice2D out;
        blurGaussian(m, out, sd, sd, 0.01);
        const std::vector<float> a = Values<float>(out), b = Values<float>(limit);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_TRUE(std::isfinite(a[i]));
            ASSERT_NEAR(a[i], b[i], 0.01);
        }
    }
}

// A deviation too small to reach a neighbour leaves the image as it is, down
// to the smallest positive double (whose square is 0).
TEST(Convolution, BlurWithTinyDeviationsIsACopy) {
    const int32_t W = 7, H = 5;
    std::vector<float> img(size_t(W) * H);
    for (size_t i = 0; i < img.size(); ++i) img[i] = float((i * 13) % 17);
    Mat2<float> m(W, H, img);
    for (double sd : {1e-100, 1e-155, 1e-200, 4.9e-324}) {
        SCOPED_TRACE(sd);
        TMatrice2D out;
        blurGaussian(m, out, sd, sd, 0.01);
        EXPECT_EQ(Values<float>(out), img);
    }
}

TEST(Convolution, BlurDirectionsAndCopies) {
    Mat2<float> m(4, 3, {0, 0, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    TMatrice2D out;
    blurGaussian(m, out, 0, 0, 0.002);
    EXPECT_EQ(Values<float>(out), Values<float>(m));
    blurGaussian(m, out, 0, 1.5, 0.002);  // columns only: a row of constants stays so
    blurGaussian(m, out, 1.5, 0, 0.002);  // rows only
    EXPECT_NEAR(out.Data<float>()[4] + out.Data<float>()[5] + out.Data<float>()[6] + out.Data<float>()[7], 10, 0.5);
    Mat2<float> one(1, 1, {5});
    blurGaussian(one, one, 30, 30, 0.002);  // in place, a line shorter than the kernel
    EXPECT_FLOAT_EQ(Values<float>(one)[0], 5);
    EXPECT_EQ(Raised([&] { blurGaussian(Mat2<uint16_t>(1, 1, {1}), out, 1, 1, 0.01); }), "Tipo matrice non è float32");
}

TEST(Convolution, FreqTrasla) {
    TMatrice1D out1;
    freqTrasla(Mat1<int32_t>({1, 2, 3, 4}), out1);
    EXPECT_EQ(Values<int32_t>(out1), (std::vector<int32_t>{3, 4, 1, 2}));
    Mat1<int32_t> odd({1, 2, 3});
    freqTrasla(odd, odd);
    EXPECT_EQ(Values<int32_t>(odd), (std::vector<int32_t>{3, 1, 2}));
    const Mat2<Complex32> z(2, 3, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}});
    TMatrice2D out2;
    freqTrasla(z, out2);
    EXPECT_EQ(Values<Complex32>(out2), (std::vector<Complex32>{{6, 0}, {5, 0}, {2, 0}, {1, 0}, {4, 0}, {3, 0}}));
    freqTrasla(TMatrice1D{}, out1);
    EXPECT_EQ(out1.Count(), 0);
}

/*
 * Checks the element-wise arithmetic on one-dimensional matrices built with Mat1, read back with
 * Values, with refusal messages captured by Raised. Accumula, Combina and Mult keep the element
 * type, round half to even and saturate. Diff32, Sum32 and Div32 write FLOAT32, or COMPLEX32 for
 * complex operands. Fase32 and Modulo32 give phase and modulus. Operands of different type or
 * length, or with no numbers, raise an error and leave the output untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "imaging/core/matrixarith.h"
#include "imaging/core/tests/numeric_fixture.h"

using namespace korva;
using test::Mat1;
using test::Raised;
using test::Values;

TEST(Arithmetic, WeightedSumsRoundHalfToEvenAndSaturate) {
    Mat1<int16_t> v({10, 10, 32000, -32000});
    // Accumula adds 0.5 times the second matrix in place: 10 + 0.5 = 10.5 rounds to 10, 10 + 1.5 =
    // 11.5 to 12, and 32000 + 1000 clamps to 32767.
    Accumula(v, Mat1<int16_t>({1, 3, 2000, -2000}), 0.5f);
    EXPECT_EQ(Values<int16_t>(v), (std::vector<int16_t>{10, 12, 32767, -32768}));  // 10.5 -> 10, 11.5 -> 12

    TMatrice1D out;
    // With one weight w the expected values fit w*a + (1-w)*b: 0.25*0 + 0.75*100 = 75 and 0.25*200
    // + 0.75*100 = 125.
    Combina(out, Mat1<uint8_t>({0, 200}), Mat1<uint8_t>({100, 100}), 0.25f);
    EXPECT_EQ(out.CodeType(), ct::UINT8);
    EXPECT_EQ(Values<uint8_t>(out), (std::vector<uint8_t>{75, 125}));
    // Two weights give 1*a - 1*b: 200 - 100 = 100 and 10 - 20 = -10.
    Combina(out, Mat1<uint8_t>({200, 10}), Mat1<uint8_t>({100, 20}), 1.0f, -1.0f);
    EXPECT_EQ(Values<uint8_t>(out), (std::vector<uint8_t>{100, 0}));  // -10 saturates at 0
    // 2^40 + 1 needs 41 significant bits, more than a float mantissa holds.
    Combina(out, Mat1<int64_t>({int64_t{1} << 40}), Mat1<int64_t>({1}), 1.0f, 1.0f);
    EXPECT_EQ(Values<int64_t>(out), (std::vector<int64_t>{(int64_t{1} << 40) + 1}));  // every bit kept
    // 32-bit elements round straight from the extended value, not through Single (which gives 16777216).
    Mat1<int32_t> i32({16777216});
    Accumula(i32, Mat1<int32_t>({1}), 1.0f);
    EXPECT_EQ(Values<int32_t>(i32), (std::vector<int32_t>{16777217}));
    // 2*(1,2) + (3,4) = (5,8), real and imaginary parts weighted alike.
    Combina(out, Mat1<Complex32>({{1, 2}}), Mat1<Complex32>({{3, 4}}), 2.0f, 1.0f);
    EXPECT_EQ(Values<Complex32>(out), (std::vector<Complex32>{{5, 8}}));

    Mult(v, 2);
    EXPECT_EQ(Values<int16_t>(v), (std::vector<int16_t>{20, 24, 32767, -32768}));
    Mat1<uint32_t> u({7, 4000000000u});
    // 7 * 1.5 = 10.5 rounds to the even 10; 4e9 * 1.5 = 6e9 clamps to the UINT32 maximum.
    Mult(u, 1.5);
    EXPECT_EQ(Values<uint32_t>(u), (std::vector<uint32_t>{10, 4294967295u}));  // 10.5 -> 10; saturated
    Mat1<double> d({std::numeric_limits<double>::infinity()});
    Mult(d, 2);
    EXPECT_TRUE(std::isinf(Values<double>(d)[0]));
}

TEST(Arithmetic, Float32ResultsUseTheValues) {
    TMatrice1D out;
    // -32768 - 32767 = -65535 is outside INT16 but exact as a float, so nothing saturates.
    Diff32(out, Mat1<int16_t>({-32768}), Mat1<int16_t>({32767}));
    EXPECT_EQ(out.CodeType(), ct::FLOAT32);
    EXPECT_EQ(Values<float>(out), (std::vector<float>{-65535.0f}));
    Diff32(out, Mat1<uint32_t>({1}), Mat1<uint32_t>({2}));
    EXPECT_EQ(Values<float>(out), (std::vector<float>{-1.0f}));
    // 4294967295 + 1 = 2^32, which a float holds exactly.
    Sum32(out, Mat1<uint32_t>({4294967295u}), Mat1<uint32_t>({1}));
    EXPECT_EQ(Values<float>(out), (std::vector<float>{4294967296.0f}));
    // 1/0 gives infinity and 0/0 gives NaN, following IEEE division.
    Div32(out, Mat1<float>({1, 0}), Mat1<float>({0, 0}));
    EXPECT_TRUE(std::isinf(Values<float>(out)[0]));
    EXPECT_TRUE(std::isnan(Values<float>(out)[1]));
    for (uint8_t code : {ct::COMPLEX32, ct::COMPLEX64}) {
        TMatrice1D a, b;
        a.SetDims(code, 2);
        b.SetDims(code, 2);
        // CopyFromComplex32 fills both complex codes from Complex32 values. (1+2i)/i = 2 - i, and
        // the zero divisor is expected to give (0,0).
        a.CopyFromComplex32(std::vector<Complex32>{{1, 0}, {1, 2}}.data());
        b.CopyFromComplex32(std::vector<Complex32>{{0, 0}, {0, 1}}.data());
        Div32(out, a, b);
        EXPECT_EQ(out.CodeType(), ct::COMPLEX32);
        EXPECT_EQ(Values<Complex32>(out), (std::vector<Complex32>{{0, 0}, {2, -1}}));
    }
    // The result may be one of the operands, even when its code type changes.
    Mat1<int16_t> x({5, 7});
    Sum32(x, x, Mat1<int16_t>({1, 1}));
    EXPECT_EQ(Values<float>(x), (std::vector<float>{6, 8}));
}

TEST(Arithmetic, ModulusAndPhase) {
    TMatrice1D out;
    const Mat1<Complex32> z({{0, 1}, {-1, 0}, {3, 4}});
    // Fase32 and Modulo32 take the source first and the output second, the reverse of the other
    // functions.
    Fase32(z, out);
    EXPECT_EQ(Values<float>(out), (std::vector<float>{static_cast<float>(std::numbers::pi / 2),
                                                      static_cast<float>(std::numbers::pi), std::atan2(4.0f, 3.0f)}));
    Modulo32(z, out);
    EXPECT_EQ(Values<float>(out), (std::vector<float>{1, 1, 5}));
    // For a real element the modulus is the absolute value.
    Modulo32(Mat1<int8_t>({-3}), out);
    EXPECT_EQ(Values<float>(out), (std::vector<float>{3}));
}

TEST(Arithmetic, Refusals) {
    TMatrice1D out, str;
    str.SetDims(ct::STR, 1);
    const char* incompatible = "Le matrici M1 e M2 non hanno lo stesso tipo o dimensioni";
    // INT16 and UINT16 have the same element size but are still refused; a length mismatch gives
    // the same message.
    EXPECT_EQ(Raised([&] { Sum32(out, Mat1<int16_t>({1}), Mat1<uint16_t>({1})); }), incompatible);
    EXPECT_EQ(Raised([&] { Combina(out, Mat1<int16_t>({1}), Mat1<int16_t>({1, 2}), 0.5f); }), incompatible);
    const char* notNumeric = "Tipo matrice non compatibile con operazione richiesta";
    EXPECT_EQ(Raised([&] { Accumula(str, str, 1); }), notNumeric);
    EXPECT_EQ(Raised([&] { Mult(str, 2); }), notNumeric);
    EXPECT_EQ(Raised([&] { Modulo32(str, out); }), notNumeric);
    EXPECT_EQ(out.CodeType(), ct::UNDEFINED);  // untouched by the refusals
}

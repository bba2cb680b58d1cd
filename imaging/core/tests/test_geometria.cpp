/*
 * Checks the numeric ground the imaging core stands on: a standard floating-point environment at
 * start-up, products rounded before they are added, the float-to-integer rounding helpers, integer
 * powers, and the small vector routines. Out-of-range, NaN and infinite inputs to the 32-bit
 * rounding helpers all give kIndef, the most negative int32_t. RoundExtended returns the most
 * negative int64_t instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/core/geometria.h"
#include "platform/error.h"

using namespace korva;

namespace {
// What the 32-bit rounding helpers return for NaN, infinity and anything outside the int32_t
// range.
constexpr int32_t kIndef = std::numeric_limits<int32_t>::min();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
} // namespace

TEST(FloatEnvironment, StandardAtStartup) {
    EXPECT_TRUE(FloatEnvironmentIsStandard());
    EXPECT_NO_THROW(CheckFloatEnvironment());
    EXPECT_FALSE(Use3DNow);
}

// The build must not contract a*b+c into one fused operation: the numeric
// results are specified with a rounding after every product.
TEST(FloatEnvironment, NoFusedMultiplyAdd) {
    // volatile stops the compiler from folding the products, so the run-time arithmetic is what is
    // checked. (1 + 2^-27)^2 = 1 + 2^-26 + 2^-54, and rounding to double drops the 2^-54, leaving
    // exactly c.
    volatile double a = 1.0 + 0x1p-27, c = 1.0 + 0x1p-26;
    const double x = a, z = c;
    EXPECT_EQ(x * x - z, 0.0);  // fused: 2^-54
    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24. With 23 fraction bits, float drops the 2^-24.
    volatile float af = 1.0f + 0x1p-12f, cf = 1.0f + 0x1p-11f;
    const float xf = af, zf = cf;
    EXPECT_EQ(xf * xf - zf, 0.0f);  // fused: 2^-24
}

TEST(Rounding, Table) {
    struct Case {
        float x;
        int32_t round, trunc, ceil;
    };
    // -0.5 and -2.5 round half to even, to 0 and -2. -2147483648 is in range, but it equals
    // kIndef, so its result cannot be told apart from a failed one.
    const Case cases[] = {
        {2.5f, 2, 2, 3},
        {3.5f, 4, 3, 4},
        {-0.5f, 0, 0, 0},
        {-2.5f, -2, -2, -2},
        {-1.7f, -2, -1, -1},
        {1.2f, 1, 1, 2},
        {3.0f, 3, 3, 3},
        {2147483520.0f, 2147483520, 2147483520, 2147483520},  // largest float below 2^31
        {2147483648.0f, kIndef, kIndef, kIndef},
        {-2147483648.0f, kIndef, kIndef, kIndef},  // in range: the indefinite value itself
        {-3.0e9f, kIndef, kIndef, kIndef},
        {1.0e10f, kIndef, kIndef, kIndef},
        {kNaN, kIndef, kIndef, kIndef},
        {kInf, kIndef, kIndef, kIndef},
        {-kInf, kIndef, kIndef, kIndef},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(RoundSingle(c.x), c.round);
        EXPECT_EQ(TruncSingle(c.x), c.trunc);
        EXPECT_EQ(CeilSingle(c.x), c.ceil);
    }
    // The fraction keeps the sign of x: -1.25 gives -0.25.
    EXPECT_EQ(FracSingle(-1.25f), -0.25L);
    EXPECT_EQ(FracSingle(7.75f), 0.75L);
    EXPECT_TRUE(std::isnan(FracSingle(kNaN)));
    EXPECT_TRUE(std::isnan(FracSingle(kInf)));

    EXPECT_EQ(RoundExtended(2.5L), 2);
    EXPECT_EQ(RoundExtended(-3.5L), -4);
    // The result is 64-bit, so 3e9 fits and comes back exact.
    EXPECT_EQ(RoundExtended(3.0e9L), 3000000000LL);
    EXPECT_EQ(RoundExtended(1.0e30L), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(RoundExtended(std::numeric_limits<long double>::quiet_NaN()), std::numeric_limits<int64_t>::min());
}

// Constants the optimiser sees give what the processor gives at run time.
TEST(Rounding, ConstantArguments) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(TruncSingle(nan), kIndef);
    EXPECT_EQ(TruncSingle(inf), kIndef);
    EXPECT_EQ(TruncSingle(3.0e9f), kIndef);
    EXPECT_EQ(TruncSingle(-3.0e9f), kIndef);
    EXPECT_EQ(TruncSingle(-7.9f), -7);
    EXPECT_EQ(CeilSingle(nan), kIndef);
    EXPECT_EQ(CeilSingle(5.0e9f), kIndef);
    EXPECT_EQ(RoundSingle(nan), kIndef);
    EXPECT_EQ(RoundSingle(3.0e9f), kIndef);
    EXPECT_EQ(RoundDouble(static_cast<double>(nan)), kIndef);
    EXPECT_EQ(RoundDouble(-1.0e300), kIndef);
}

TEST(Vectors, PowerNormaliseCross) {
    // 0^0 is 1, 0^-1 is infinity, and 2 raised to the most negative int32_t underflows to 0.
    EXPECT_EQ(IntPowerSingle(0, 0), 1.0L);
    EXPECT_EQ(IntPowerSingle(2, -3), 0.125L);
    EXPECT_EQ(IntPowerSingle(0, -1), std::numeric_limits<long double>::infinity());
    EXPECT_EQ(IntPowerSingle(-2, 3), -8.0L);
    EXPECT_EQ(IntPowerSingle(3, 13), 1594323.0L);
    EXPECT_EQ(IntPowerSingle(2, std::numeric_limits<int32_t>::min()), 0.0L);

    // A zero vector has length 0, so normalising divides 0 by 0 and every component becomes NaN.
    TVector2f z2{0, 0};
    NormalizeVector2f(z2);
    EXPECT_TRUE(std::isnan(z2.x) && std::isnan(z2.y));
    TVector3f z3 = ZeroVector3f;
    NormalizeVector3f(z3);
    EXPECT_TRUE(std::isnan(z3.x) && std::isnan(z3.y) && std::isnan(z3.z));

    TVector3f v{3, 0, 4};
    NormalizeVector3f(v);
    EXPECT_EQ(v, (TVector3f{0.6f, 0, 0.8f}));
    TVector2f w{3, 4};
    NormalizeVector2f(w);
    EXPECT_EQ(w, (TVector2f{0.6f, 0.8f}));

    EXPECT_EQ(CrossVector3f({1, 0, 0}, {0, 1, 0}), (TVector3f{0, 0, 1}));
    EXPECT_EQ(DotVector3f({1, 2, 3}, {4, 5, 6}), 32.0L);
    EXPECT_EQ(LengthVector3f({2, 3, 6}), 7.0L);
}

// A combination sums the products in extended precision and rounds once:
// float arithmetic step by step would lose the small term.
TEST(Vectors, CombinationRoundsOnce) {
    const TVector3f a{1.0f, 0, 0}, b{0x1p-25f, 0, 0}, c{-1.0f, 0, 0};
    // 1 + 2^-25 - 1 in float steps gives 0; rounded once it is 2^-25.
    EXPECT_EQ(Combine3Vector3f(a, b, c, 1, 1, 1).x, 0x1p-25f);
    // Rounded once, 1 + 2^-25 is still 1 in float, because 2^-25 is under half the spacing of
    // floats near 1 (2^-24).
    EXPECT_EQ(CombineVector3f(a, b, 1, 1).x, 1.0f);
    EXPECT_EQ(AddVector3f({1, 2, 3}, {0.5f, 0.25f, -3}), (TVector3f{1.5f, 2.25f, 0}));
    EXPECT_EQ(ScaleVector2f({1, -2}, 0.5f), (TVector2f{0.5f, -1}));
}

// Number texts with "." as decimal separator, rounding and wrapping integer arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/numconv.h"

using namespace korva;
using namespace korva::numconv;

// Each case gives a text, whether TryTextToInt32 accepts it, and the value if it does. A "$" or
// "0x" prefix reads hexadecimal. A 32-bit pattern such as "$FFFFFFFF" wraps to -1, but one digit
// more is refused. Leading blanks are skipped, while trailing ones fail.
TEST(NumConv, TextToInt32) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0", true, 0},         {"-12", true, -12},           {"+7", true, 7},
        {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0},
        {"-2147483649", false, 0}, {"$1F", true, 31},         {"0x1f", true, 31},
        {"-$10", true, -16},     {"$FFFFFFFF", true, -1},     {"$100000000", false, 0},
        {"", false, 0},          {"-", false, 0},             {"$", false, 0},
        {" 1", true, 1} /* leading blanks, as StrToInt */, {"1 ", false, 0}, {"1.0", false, 0},
        {"99999999999999999999", false, 0}, {"007", true, 7},
    };
    for (const auto& c : cases) {
        int32_t v = 0;
        // Only accepted texts have their value compared, since a refused parse promises nothing
        // about v.
        EXPECT_EQ(TryTextToInt32(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // Blanks of every kind shown (tab, space, CR, LF) go from both ends, and the inner space
    // stays.
    EXPECT_EQ(TrimBlanks("\t a b \r\n"), "a b");
}

// Only "." separates decimals, so "1,5" fails, as do "inf", "nan", hexadecimal, a lone "." and
// "1e". An underflow such as "1e-400" reads as 0, while an overflow such as "1e400" is refused.
// Blanks around the number are accepted here, unlike in the integer parser.
TEST(NumConv, TextToFloat) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},   {"-0.25", true, -0.25}, {"+2", true, 2},     {".5", true, 0.5},
        {"5.", true, 5},      {"1e3", true, 1000},    {"1.5E-2", true, 0.015}, {"1e-400", true, 0},
        {"1e400", false, 0},  {"inf", false, 0},      {"nan", false, 0},   {"1,5", false, 0},
        {"", false, 0},       {".", false, 0},        {"1e", false, 0},    {"0x10", false, 0},
        {" 1 ", true, 1},
    };
    for (const auto& c : cases) {
        // v starts at -1, so the "1e-400" case proves that a 0 was really stored.
        double v = -1;
        EXPECT_EQ(TryTextToFloat(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// FloatToText keeps 15 significant digits, as in 1.23456789012346E17. FloatToTextExact keeps
// enough digits to read back the same double, 17 in that case. Both switch to E notation below
// 1E-4 and from 1E15, and only the exact form adds ".0" to whole numbers.
TEST(NumConv, FloatTexts) {
    struct Case {
        double x;
        const char* general;
        const char* exact;
    } cases[] = {
        {0, "0", "0.0"},
        {2.5, "2.5", "2.5"},
        {2, "2", "2.0"},
        {-1234.5, "-1234.5", "-1234.5"},
        {0.1, "0.1", "0.1"},
        {1.0 / 3, "0.333333333333333", "0.3333333333333333"},
        {0.0001, "0.0001", "0.0001"},
        {0.00001, "1E-5", "1E-5"},
        {1.5e-7, "1.5E-7", "1.5E-7"},
        {1e14, "100000000000000", "100000000000000.0"},
        {1e15, "1E15", "1E15"},
        {1e20, "1E20", "1E20"},
        {123456789012345678.0, "1.23456789012346E17", "1.2345678901234568E17"},
        {std::numeric_limits<double>::infinity(), "INF", "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF", "-INF"},
        {std::nan(""), "NAN", "NAN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToText(c.x), c.general) << c.general;
        EXPECT_EQ(FloatToTextExact(c.x), c.exact) << c.exact;
        double back = 0;
        // Infinities and NaN are skipped. Every finite exact text must parse back to the identical
        // double.
        if (std::isfinite(c.x)) {
            EXPECT_TRUE(TryTextToFloat(FloatToTextExact(c.x), back));
            EXPECT_EQ(back, c.x) << c.exact;
        }
    }
}

TEST(NumConv, RoundingAndWrapping) {
    // Halves round to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. A result outside int32, or
    // NaN, comes out as INT32_MIN. For example, 2147483647.5 rounds to 2147483648, which does not
    // fit. RoundToInt64 behaves the same way for 1e19.
    EXPECT_EQ(RoundToInt32(2.5), 2);
    EXPECT_EQ(RoundToInt32(3.5), 4);
    EXPECT_EQ(RoundToInt32(-2.5), -2);
    EXPECT_EQ(RoundToInt32(-2.6), -3);
    EXPECT_EQ(RoundToInt32(2147483647.4), INT32_MAX);
    EXPECT_EQ(RoundToInt32(2147483647.5), INT32_MIN);
    EXPECT_EQ(RoundToInt32(std::nan("")), INT32_MIN);
    EXPECT_EQ(RoundToInt64(1e19), INT64_MIN);
    EXPECT_EQ(RoundToInt64(-0.5), 0);
    // Arithmetic wraps modulo 2^32: 65536 * 65536 = 2^32 gives 0, and negating INT32_MIN yields
    // INT32_MIN.
    EXPECT_EQ(WrapAdd(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(WrapSub(INT32_MIN, 1), INT32_MAX);
    EXPECT_EQ(WrapMul(65536, 65536), 0);
    EXPECT_EQ(WrapNeg(INT32_MIN), INT32_MIN);
    // Division truncates toward zero, so -7 / 2 = -3 and the remainder -1 keeps the dividend's
    // sign. INT32_MIN / -1 wraps to INT32_MIN with remainder 0, and a zero divisor throws
    // EDivByZero.
    EXPECT_EQ(IntDiv(-7, 2), -3);
    EXPECT_EQ(IntMod(-7, 2), -1);
    EXPECT_EQ(IntDiv(INT32_MIN, -1), INT32_MIN);
    EXPECT_EQ(IntMod(INT32_MIN, -1), 0);
    EXPECT_THROW(IntDiv(1, 0), EDivByZero);
    EXPECT_THROW(IntMod(1, 0), EDivByZero);
}

/*
 * Tests the integer, floating-point and date routines of the platform layer. Integers are read in
 * decimal, `$` hexadecimal and `0x` hexadecimal forms. Floats are read with explicit decimal and
 * thousands separators, and where literal results would be too many to list, std::from_chars
 * serves as the reference. Floats are written in general, fixed, DICOM decimal and rounded-integer
 * forms. Dates are encoded as days from 1899-12-30 with the time as a fraction, then formatted and
 * decoded back. One test changes the process separators and restores them before it ends.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/convert.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;

// Hexadecimal text is read as a 32-bit pattern, so "$FFFFFFFF" is -1, while decimal "2147483648"
// overflows; "$100000000" has nine hex digits and overflows too. Leading blanks are accepted and
// trailing ones are not.
TEST(Convert, StrToIntAcceptsThePlatformForms) {
    struct Row {
        const char* text;
        bool ok;
        int32_t value;
    };
    const Row rows[] = {
        {"0", true, 0},           {"  42", true, 42},          {"-17", true, -17},
        {"+8", true, 8},          {"$FF", true, 255},          {"-$10", true, -16},
        {"$FFFFFFFF", true, -1},  {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"12 ", false, 0},           {"", false, 0},
        {"  ", false, 0},         {"-", false, 0},             {"$", false, 0},
        {"1e3", false, 0},        {"0x10", true, 16},          {"12a", false, 0},
        {"-0X1f", true, -31},     {"0x", false, 0},            {"$100000000", false, 0},
    };
    for (const auto& r : rows) {
        int32_t v = 0;
        // The text is streamed so a failure names its row.
        EXPECT_EQ(TryStrToInt(r.text, v), r.ok) << r.text;
        // The value is checked only on success; the test says nothing about what a failed parse
        // leaves in v.
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.text;
        }
    }
    int64_t w = 0;
    EXPECT_TRUE(TryStrToInt64("$FFFFFFFFFFFFFFFF", w));  // hexadecimal uses all 64 bits
    EXPECT_EQ(w, -1);
    // Only the sign bit is set, which reads as INT64_MIN. In decimal, 9223372036854775808 is one
    // above INT64_MAX and fails, yet with a minus it is exactly INT64_MIN.
    EXPECT_TRUE(TryStrToInt64("0x8000000000000000", w));
    EXPECT_EQ(w, INT64_MIN);
    EXPECT_FALSE(TryStrToInt64("9223372036854775808", w));
    EXPECT_TRUE(TryStrToInt64("-9223372036854775808", w));
    EXPECT_EQ(w, INT64_MIN);
    // ErrorMessage returns the message of the EConvertError that StrToInt raises; the message
    // quotes the text.
    EXPECT_EQ(test::ErrorMessage<EConvertError>([&] { StrToInt("12a"); }), "'12a' is not a valid integer value");
}

// The decimal separator is always passed and a thousands separator is optional; blanks around the
// number are allowed, as " 1.5 " shows.
TEST(Convert, StrToFloatTakesExplicitSeparators) {
    EXPECT_DOUBLE_EQ(StrToFloat(" 1.5 ", '.'), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloat("-2.5e3", '.'), -2500);
    EXPECT_DOUBLE_EQ(StrToFloat("1234,5", ','), 1234.5);
    // With ',' as the decimal separator and '.' for thousands, "1.234,5" is 1 group plus 234 plus
    // 5 tenths, giving 1234.5.
    EXPECT_DOUBLE_EQ(StrToFloat("1.234,5", ',', '.'), 1234.5);
    EXPECT_DOUBLE_EQ(StrToFloat("-12.345.678", ',', '.'), -12345678);
    EXPECT_DOUBLE_EQ(StrToFloat(".5", '.'), 0.5);
    double v = 0;
    // Thousands separators group three digits of the integer part, or the
    // text is no number (a stray one would multiply the value).
    for (const char* bad : {"72.5", "1.23,4", "1234.567", ".123", "1.234.", "1,5.000", "1..234"})
        EXPECT_FALSE(TryStrToFloat(bad, v, ',', '.')) << bad;
    // Here '.' is the decimal separator and ',' separates thousands, so ",01" is a group of two
    // digits and is refused.
    EXPECT_FALSE(TryStrToFloat("-0,01", v, '.', ','));
    size_t used = 0;
    // Reading stops where grouping breaks: ".23" is no group of three, so only "1" is taken (used
    // 1, value 1).
    EXPECT_TRUE(ReadFloatPrefix("1.23,4", v, used, ',', '.'));
    EXPECT_EQ(used, 1u);
    EXPECT_DOUBLE_EQ(v, 1);
    // With only '.' given, ',' is no part of a number; nan, inf and an exponent that overflows are
    // all refused.
    for (const char* bad : {"1,5", "", "e5", "1e", "1.5x", "nan", "inf", "1e999"})
        EXPECT_FALSE(TryStrToFloat(bad, v, '.')) << bad;
    EXPECT_EQ(test::ErrorMessage<EConvertError>([&] { StrToFloat("abc", '.'); }),
              "'abc' is not a valid floating point value");
}

// Every text reads to the very double the standard reader gives it (sign of
// zero included), whether short enough for the quick path or not.
TEST(Convert, FloatTextReadsAsTheStandardReaderDoes) {
    const char* texts[] = {"0", "-0", "-0.000", "+0.5", ".5", "5.", "-.25", "0.1", "0.3", "2.675", "1.005",
                           "0.703125", "-1234.5678", "123456789012345", "1234567890123456", "999999999999999.9",
                           "9007199254740993", "0.000000000000000000001", "1e22", "1e23", "-4.5E-22", "7e-23",
                           "123456789012345e22", "1.7976931348623157e308", "4.9e-324", "2.2250738585072014E-308",
                           "00000000000000000001.5", "0.1000000000000000055511151231257827", "5e-1", "12E+3"};
    for (const char* t : texts) {
        double got = 1, want = 1;
        ASSERT_TRUE(TryStrToFloat(t, got, '.')) << t;
        // std::from_chars does not accept a leading '+', so the reference reads the text without
        // it.
        const std::string_view sv(t[0] == '+' ? t + 1 : t);
        ASSERT_EQ(std::from_chars(sv.data(), sv.data() + sv.size(), want).ec, std::errc()) << t;
        // Exact equality is required, and signbit tells -0 from 0, which compare equal.
        EXPECT_EQ(got, want) << t;
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << t;
    }
}

// The shortest digits that read back are used. Plain notation holds for 123456789012345 but not
// for 1e15 ("1E15"), and for 0.0001 but not for 0.00001 ("1E-5").
TEST(Convert, FloatToStrIsShortestInTheGeneralForm) {
    struct Row {
        double x;
        const char* text;
    };
    const Row rows[] = {{0, "0"},          {1.5, "1.5"},       {-2, "-2"},         {0.1, "0.1"},
                        {1e20, "1E20"},    {1.5e-7, "1.5E-7"}, {0.0001, "0.0001"}, {123456789012345.0, "123456789012345"},
                        {1e15, "1E15"},    {1.0 / 3, "0.3333333333333333"}, {0.00001, "1E-5"}, {-0.00012, "-0.00012"}};
    for (const auto& r : rows) EXPECT_EQ(FloatToStr(r.x, '.'), r.text) << r.x;
    EXPECT_EQ(FloatToStr(2.25, ','), "2,25");
    // A float is shown by its own shortest digits, not by those of the double it widens to.
    EXPECT_EQ(FloatToStr(0.1f, '.'), "0.1");
    EXPECT_EQ(FloatToStr(std::nan(""), '.'), "NAN");
    // The value is rounded to 15 significant digits: 2/3 ends in ...667 and uses the given ','
    // separator.
    EXPECT_EQ(FormatFloatGeneral(2.0 / 3, kFloatToStrDigits, ','), "0,666666666666667");
    // At this size an exponent form is used, with 15 significant digits.
    EXPECT_EQ(FormatFloatGeneral(123456789012345678.0, kFloatToStrDigits, '.'), "1.23456789012346E17");
}

// used counts the characters taken. An 'e' without digits is not taken ("-2e" uses 2), leading
// blanks are not skipped, and an overflow fails yet still reports the 5 characters it read.
TEST(Convert, FloatPrefixStopsAtTheFirstCharacterThatIsNoPartOfTheNumber) {
    struct Row {
        const char* text;
        bool ok;
        size_t used;
        double value;
    };
    const Row rows[] = {
        {"1.5e3x", true, 5, 1500}, {"-2e", true, 2, -2},   {".5e+", true, 2, 0.5}, {"1,5", true, 1, 1},
        {"x1", false, 0, 0},       {"-", false, 0, 0},     {" 1", false, 0, 0},    {"1e999z", false, 5, 0},
        {"-1e-999", true, 7, 0},
    };
    for (const auto& r : rows) {
        // v and used start at values no row expects, so the test sees that they were written.
        double v = 7;
        size_t used = 99;
        EXPECT_EQ(ReadFloatPrefix(r.text, v, used, '.'), r.ok) << r.text;
        EXPECT_EQ(used, r.used) << r.text;
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.text;
        }
    }
    double v = 0;
    size_t used = 0;
    ASSERT_TRUE(ReadFloatPrefix("-1e-999", v, used, '.'));
    EXPECT_TRUE(std::signbit(v));  // too small reads as a zero of its sign
}

// FloatToDS makes text of at most 16 characters, always with '.', that reads back within a
// relative 1e-10.
TEST(Convert, DecimalStringsUseAPointAndFitSixteenCharacters) {
    const double values[] = {1.0 / 3, -1.0 / 3, 123456.789012345678, 1e-300 / 3, -1.5e300 / 7, 2.5, 0};
    for (double x : values) {
        const std::string s = FloatToDS(x);
        EXPECT_LE(s.size(), 16u) << s;
        EXPECT_EQ(s.find(','), std::string::npos) << s;
        const double back = StrToFloat(s, '.');
        // The tolerance scales with x, so 0 must read back exactly.
        EXPECT_NEAR(back, x, std::fabs(x) * 1e-10) << s;
    }
    EXPECT_EQ(FloatToDS(2.5), "2.5");
    // The process separator does not leak into DICOM text.
    SetProcessSeparators(',', '.');
    EXPECT_EQ(FloatToDS(0.5), "0.5");
    // Restores '.' as the decimal separator and ',' for thousands, so later code in the process
    // sees them again.
    SetProcessSeparators('.', ',');
}

// A rounded value shown as text is the value, also where it lies beyond the
// 32-bit range a conversion would wrap at.
TEST(Convert, RoundedIntTextNeverWraps) {
    // Ties round to even (2.5 gives 2, 3.5 gives 4), and -0.4 shows as "0". 2147483647.0f is the
    // float 2147483648, beyond INT32_MAX, and is shown whole.
    const struct {
        double x;
        const char* text;
    } cases[] = {{2.5, "2"},  {3.5, "4"}, {-2.5, "-2"}, {-0.4, "0"}, {1500, "1500"}, {-600, "-600"},
                 {2147483647.0, "2147483647"}, {-2147483648.0, "-2147483648"},
                 {static_cast<double>(2147483647.0f), "2147483648"}, {-4294967296.0, "-4294967296"},
                 {1e20, "1E20"}, {std::numeric_limits<double>::infinity(), "INF"}, {std::nan(""), "NAN"}};
    for (const auto& c : cases) EXPECT_EQ(RoundedIntText(c.x), c.text) << c.x;
}

// Values are rounded from their 15-significant-digit decimal form, with ties away from zero.
TEST(Convert, FixedTextRoundsFromFifteenDigits) {
    EXPECT_EQ(FloatToStrFixed(1234.5, 2, ','), "1234,50");
    EXPECT_EQ(FloatToStrFixed(0.125, 2, '.'), "0.13");  // decimal ties round away from zero
    EXPECT_EQ(FloatToStrFixed(1.005, 2, '.'), "1.01");  // 15 digits make it 1.00500000000000
    // A negative value that rounds to zero shows no minus sign.
    EXPECT_EQ(FloatToStrFixed(-0.001, 2, '.'), "0.00");
    EXPECT_EQ(FloatToStrFixed(7, 0, ','), "7");
    // Rounding carries into a new digit: 9.996 becomes 10.00.
    EXPECT_EQ(FloatToStrFixed(9.996, 2, '.'), "10.00");
    EXPECT_EQ(FloatToStrFixed(0.004, 2, '.'), "0.00");
    EXPECT_EQ(FloatToStrFixed(0.005, 2, '.'), "0.01");
    EXPECT_EQ(FloatToStrFixed(-1234.5678, 3, '.'), "-1234.568");
    // Values whose shortest text is longer or shorter than 15 digits, ties,
    // carries into a new digit, negative zero and the clamps of `decimals`.
    const struct {
        // decimals is clamped: -1 acts as 0, and 25 gives 18 decimals, as the row for 42 shows.
        double x;
        int decimals;
        const char* text;
    } cases[] = {{0.1, 1, "0.1"}, {2.675, 2, "2.68"}, {1e-7, 5, "0.00000"}, {1e-7, 10, "0.0000001000"},
                 {123456789012345.6, 1, "123456789012346.0"}, {999999999999999.5, 0, "1000000000000000"},
                 {0.1 + 0.2, 17, "0.30000000000000000"}, {1.0 / 3, 18, "0.333333333333333000"},
                 {2.0 / 3, 4, "0.6667"}, {-0.0, 2, "0.00"}, {-0.5, 0, "-1"}, {0.5, 0, "1"}, {2.5, 0, "3"},
                 {-2.5, 0, "-3"}, {5e-324, 18, "0.000000000000000000"}, {1e-300, 3, "0.000"},
                 {0.703125, 1, "0.7"}, {1e15, 2, "1E15"}, {9.999999999999999e14, 1, "1000000000000000.0"},
                 {12345.678901234567, 18, "12345.678901234600000000"}, {4.35, 1, "4.4"}, {0.045, 2, "0.05"},
                 {8.325, 2, "8.33"}, {-0.0049, 2, "0.00"}, {299.99999999999994, 2, "300.00"}, {0.95, 0, "1"},
                 {-99.95, 1, "-100.0"}, {1e-5, -1, "0"}, {42, 25, "42.000000000000000000"}};
    // Both the value and the decimals are streamed so the failing case is named.
    for (const auto& c : cases) EXPECT_EQ(FloatToStrFixed(c.x, c.decimals, '.'), c.text) << c.x << " " << c.decimals;
    double v = 0;
    // An exponent below the range reads as zero rather than failing.
    EXPECT_TRUE(TryStrToFloat("1e-999", v, '.'));
    EXPECT_EQ(v, 0);
    // An exponent past the range fails.
    EXPECT_FALSE(TryStrToFloat("0.001e999", v, '.'));
}

// The fixed text worked on the digits of a decimal text is the text of its
// value: FloatToStrFixed of what TryStrToFloat reads. Texts of other forms are
// left to that general path.
TEST(Convert, FixedTextOfADecimalTextIsTheFixedTextOfItsValue) {
    // A plain decimal text (an optional sign, digits, at most one point) is rounded on its own
    // digits. These rows put the edge at 15 digits in all: "99999999999999.9" is accepted while
    // "1234567890123456" and "0.000000000000001" are refused.
    const char* plain[] = {"1.25",  "-120.500", "2.675", "0.05",  "-0.04",  "-0.05", "999999999999999",
                           "0.00000000000001", "+3.", ".5", "-.25", "-0", "0.0", "000", "9.995", "99.95",
                           "-99.95", "0.703125", "1.005", "4.35", "8.325", "12345.6789012345", "5", "0.5",
                           "-0.5", "2.5", "0.976562", "-250.000", "99999999999999.9"};
    // For every accepted text and every decimals value, including the clamped -1 and 20, the
    // result must equal FloatToStrFixed of the value TryStrToFloat reads.
    for (const char* t : plain) {
        double x = 0;
        ASSERT_TRUE(TryStrToFloat(t, x, '.')) << t;
        for (int decimals : {-1, 0, 1, 2, 3, 6, 18, 20}) {
            // The sentinel shows whether the output is written; a refused text must leave it as it
            // is.
            std::string fixed = "unchanged";
            ASSERT_TRUE(TryDecimalTextToFixed(t, decimals, ',', fixed)) << t;
            EXPECT_EQ(fixed, FloatToStrFixed(x, decimals, ',')) << t << " " << decimals;
        }
    }
    const char* other[] = {"",     "-",     ".",   "+",     "1e5",  " 1",  "1 ",  "1.2.3", "1,5",
                           "0x10", "--1",   "1-",  "INF",   "1234567890123456", "0.000000000000001",
                           "1234567890123456.5"};
    for (const char* t : other) {
        std::string fixed = "unchanged";
        EXPECT_FALSE(TryDecimalTextToFixed(t, 2, ',', fixed)) << t;
        EXPECT_EQ(fixed, "unchanged") << t;
    }
}

// Short integer texts read at once give what the full reader gives (the
// standard reader as the reference), up to the 32-bit limits around them.
TEST(Convert, ShortIntegerTextsReadAsTheFullReaderReadsThem) {
    // TryStrToInt is checked against std::from_chars read into 64 bits and then limited to the
    // 32-bit range.
    const char* texts[] = {"0", "-0", "+7", "007", "-999999999", "999999999", "2147483647", "-2147483648",
                           "2147483648", "-2147483649", "1 2", "12a", "-", "+", "", " 5", "5 "};
    for (const char* t : texts) {
        const std::string_view sv(t);
        // The '+' is stripped because from_chars rejects it.
        const std::string_view digits = !sv.empty() && sv[0] == '+' ? sv.substr(1) : sv;
        int64_t want = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), want);
        const bool standard = r.ec == std::errc() && r.ptr == digits.data() + digits.size() && want >= INT32_MIN &&
                              want <= INT32_MAX && !(sv.size() > 1 && sv[0] == '+' && sv[1] == '-');
        int32_t got = 1;
        const bool ok = TryStrToInt(t, got);
        // from_chars does not skip blanks, so a text with a leading blank is only required to
        // parse.
        if (sv.empty() || sv[0] != ' ') {
            EXPECT_EQ(ok, standard) << t;
        } else {
            EXPECT_TRUE(ok) << t;  // leading blanks are allowed
        }
        // Values are compared only where both readers accept the text.
        if (ok && standard) {
            EXPECT_EQ(got, want) << t;
        }
    }
}

// A TDateTime counts days from 1899-12-30, with the time as a fraction: 2000-01-01 is day 36526
// and noon is 0.5.
TEST(DateTime, EncodesDaysFrom1899) {
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1), 36526);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    TDateTime d = 0;
    EXPECT_FALSE(TryEncodeDate(2021, 2, 29, d));
    EXPECT_TRUE(TryEncodeDate(2020, 2, 29, d));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, d));
    // Before the epoch the time stays a positive fraction of a negative day.
    const TDateTime t = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
    // Day -1 plus 6 hours gives -1.25: the fraction extends away from zero.
    EXPECT_DOUBLE_EQ(t, -1.25);
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss", t), "29/12/1899 06:00:00");
    EXPECT_EQ(FormatDateTime("yyyymmddhhnnss", ComposeDateTime(EncodeDate(2005, 12, 31), EncodeTime(23, 59, 58, 0))),
              "20051231235958");
    // One letter gives the value's own digits, more letters pad it with zeros.
    EXPECT_EQ(FormatDateTime("d/m/yy yyy h:n:s z zzz", ComposeDateTime(EncodeDate(2005, 3, 7), EncodeTime(9, 5, 4, 7))),
              "7/3/05 2005 9:5:4 7 007");
    // A pattern longer than the formatter's own buffer, and text between the fields.
    std::string longPattern, longText;
    // 40 copies of an 11-character pattern give 440 characters.
    for (int i = 0; i < 40; ++i) {
        longPattern += "yyyy-mm-dd ";
        longText += "2005-03-07 ";
    }
    EXPECT_EQ(FormatDateTime(longPattern, EncodeDate(2005, 3, 7)), longText);
    EXPECT_EQ(FormatDateTime("[zzz] at hh", EncodeTime(9, 5, 4, 7)), "[007] at 09");
    // The calendar's ends, and values beyond them (NaN, infinities, huge) decode to zeros.
    int y = -1, mo = -1, da = -1, h = -1, mi = -1, se = -1, ms = -1;
    DecodeDate(EncodeDate(1, 1, 1), y, mo, da);
    EXPECT_EQ(std::tie(y, mo, da), std::make_tuple(1, 1, 1));
    DecodeDate(EncodeDate(9999, 12, 31) + 0.99, y, mo, da);
    EXPECT_EQ(std::tie(y, mo, da), std::make_tuple(9999, 12, 31));
    // EncodeDate(1, 1, 1) - 1 lies before the first day the calendar holds.
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, EncodeDate(1, 1, 1) - 1}) {
        y = mo = da = h = mi = se = ms = -1;
        DecodeDate(bad, y, mo, da);
        EXPECT_EQ(std::tie(y, mo, da), std::make_tuple(0, 0, 0)) << bad;
        // The time is checked only for NaN and the infinities.
        if (!std::isfinite(bad)) {
            DecodeTime(bad, h, mi, se, ms);
            EXPECT_EQ(std::tie(h, mi, se, ms), std::make_tuple(0, 0, 0, 0)) << bad;
        }
    }
}

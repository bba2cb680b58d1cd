/*
 * Checks how matrix elements convert between code types, then shapes and classes, a failed
 * conversion, Fill and FillIndex, a round trip through every code type, and the complex-number
 * text form. Each table case builds a one-element source through a setter, converts it into a
 * second matrix and then in place, and compares both results. The comparison goes through Render,
 * which reads the destination through its own element type. What is compared is therefore the
 * stored value itself, with no second conversion in between. The allocator hook swapped in one
 * test is restored before any of that test's checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "imaging/core/matrixes.h"
#include "imaging/core/valuetext.h"
#include "platform/error.h"
#include "platform/stream.h"

using namespace korva;

namespace {

// Element i of m as text, read through the element type only (no conversion).
std::string Render(const TMatrice& m, int32_t i = 0) {
    // DispatchCodeType calls the lambda with a tag whose type is the element type of the code, and
    // a code with no element type (void) renders as "-". Integers print exactly with to_string.
    // Reals and complex parts are widened to double and printed with 17 significant digits, enough
    // to tell any two doubles apart, so an inexact float such as 0.1f shows as
    // 0.10000000149011612. Texts are quoted, so an empty text still shows as ''.
    return DispatchCodeType(m.CodeType(), [&](auto tag) -> std::string {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_void_v<T>) {
            return "-";
        } else {
            // i is not checked against the matrix's Count; callers pass only indices inside it.
            const T& e = m.Data<T>()[i];
            char b[80];
            if constexpr (IntegerElem<T>)
                return std::to_string(e);
            else if constexpr (RealElem<T>) {
                std::snprintf(b, sizeof b, "%.17g", static_cast<double>(e));
                return b;
            } else if constexpr (ComplexElem<T>) {
                std::snprintf(b, sizeof b, "(%.17g,%.17g)", static_cast<double>(e.re), static_cast<double>(e.im));
                return b;
            } else
                return "'" + std::string(MatStrText(e)) + "'";
        }
    });
}

// Returns a setter that makes m a one-element matrix of the given code and copies v's bytes into
// it unchanged, so a case can start from any bit pattern, NaN included. If the code's element size
// differs from sizeof v, the ASSERT fails and returns from the lambda before the memcpy runs.
template <class T>
std::function<void(TMatrice&)> Raw(uint8_t code, T v) {
    return [code, v](TMatrice& m) {
        m.SetCodeTypeAndCount(code, 1);
        ASSERT_EQ(static_cast<size_t>(m.sizeBytes()), sizeof v);
        std::memcpy(m.PtrDati(), &v, sizeof v);
    };
}
// Only the pointer is captured; every case passes a string literal, which lives for the whole
// program.
std::function<void(TMatrice&)> Text(const char* s) {
    return [s](TMatrice& m) {
        m.SetCodeTypeAndCount(ct::STR, 1);
        m.Fill(std::string_view(s));
    };
}

// NaN never compares equal, so the checks that use these constants test isnan on both sides
// instead of ==.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(Convert, ElementTable) {
    struct Case {
        const char* what;
        std::function<void(TMatrice&)> set;
        uint8_t to;
        std::string expect;
    };
    // Worked rows: 70000 to INT16 keeps the low 16 bits, 70000 - 65536 = 4464. 300.0 to UINT8
    // gives 300 - 256 = 44. 16777217 = 2^24 + 1 has no float form, so INT32 to FLOAT32 rounds it
    // to even, 16777216. COMPLEX32 (7.5,1) to INT32 drops the imaginary part and rounds 7.5 half
    // to even, 8. UINT64 all ones, read as signed, is -1, both as FLOAT64 and as text.
    const Case cases[] = {
        // Integers keep their low-order bytes.
        {"INT16 -1", Raw(ct::INT16, int16_t{-1}), ct::UINT8, "255"},
        {"UINT16 65535", Raw(ct::UINT16, uint16_t{65535}), ct::INT16, "-1"},
        {"INT32 70000", Raw(ct::INT32, int32_t{70000}), ct::INT16, "4464"},
        {"INT8 -5", Raw(ct::INT8, int8_t{-5}), ct::UINT64, "18446744073709551611"},
        {"UINT8 200", Raw(ct::UINT8, uint8_t{200}), ct::INT64, "200"},
        {"INT64 2^32+7", Raw(ct::INT64, int64_t{4294967303}), ct::INT32, "7"},
        // Reals round half to even.
        {"FLOAT32 2.5", Raw(ct::FLOAT32, 2.5f), ct::INT16, "2"},
        {"FLOAT32 3.5", Raw(ct::FLOAT32, 3.5f), ct::INT16, "4"},
        {"FLOAT32 -2.5", Raw(ct::FLOAT32, -2.5f), ct::INT8, "-2"},
        {"FLOAT64 300", Raw(ct::FLOAT64, 300.0), ct::UINT8, "44"},  // 8/16 bits: low-order bytes
        {"FLOAT32 NaN", Raw(ct::FLOAT32, std::nanf("")), ct::INT16, "0"},
        {"FLOAT64 1e10", Raw(ct::FLOAT64, 1e10), ct::UINT16, "0"},
        // 32 and 64 bits: rounded in 64 bits and saturated, never through the 32-bit step.
        {"FLOAT64 3e9", Raw(ct::FLOAT64, 3.0e9), ct::INT64, "3000000000"},
        {"FLOAT64 3e9", Raw(ct::FLOAT64, 3.0e9), ct::UINT32, "3000000000"},
        {"FLOAT64 3e9", Raw(ct::FLOAT64, 3.0e9), ct::INT32, "2147483647"},
        {"FLOAT64 -3e9", Raw(ct::FLOAT64, -3.0e9), ct::INT32, "-2147483648"},
        {"FLOAT64 -5", Raw(ct::FLOAT64, -5.0), ct::UINT32, "0"},
        {"FLOAT64 16777217", Raw(ct::FLOAT64, 16777217.0), ct::INT32, "16777217"},
        {"FLOAT64 2.5", Raw(ct::FLOAT64, 2.5), ct::INT64, "2"},
        {"FLOAT64 1e30", Raw(ct::FLOAT64, 1e30), ct::UINT64, "18446744073709551615"},
        {"FLOAT64 -1e30", Raw(ct::FLOAT64, -1e30), ct::INT64, "-9223372036854775808"},
        {"FLOAT64 2^63", Raw(ct::FLOAT64, 0x1p63), ct::UINT64, "9223372036854775808"},
        {"FLOAT64 NaN", Raw(ct::FLOAT64, kNaN), ct::INT32, "0"},
        {"COMPLEX32 (7.5,1)", Raw(ct::COMPLEX32, Complex32{7.5f, 1}), ct::INT32, "8"},
        // Integers to reals: UINT32 unsigned, 64-bit types signed.
        {"UINT32 4e9", Raw(ct::UINT32, uint32_t{4000000000u}), ct::FLOAT64, "4000000000"},
        {"UINT64 max", Raw(ct::UINT64, ~uint64_t{0}), ct::FLOAT64, "-1"},
        {"INT32 16777217", Raw(ct::INT32, int32_t{16777217}), ct::FLOAT32, "16777216"},
        {"FLOAT64 0.1", Raw(ct::FLOAT64, 0.1), ct::FLOAT32, "0.10000000149011612"},
        {"INT16 -3", Raw(ct::INT16, int16_t{-3}), ct::COMPLEX64, "(-3,0)"},
        {"COMPLEX64", Raw(ct::COMPLEX64, Complex64{0.1, -2}), ct::COMPLEX32, "(0.10000000149011612,-2)"},
        {"COMPLEX64", Raw(ct::COMPLEX64, Complex64{-4, 9}), ct::FLOAT64, "-4"},
        // Texts.
        {"'abc'", Text("abc"), ct::FLOAT32, "0"},
        {"'12'", Text("12"), ct::INT8, "12"},
        {"'-1'", Text("-1"), ct::UINT64, "18446744073709551615"},
        {"'3000000000'", Text("3000000000"), ct::INT64, "3000000000"},
        {"'3000000000'", Text("3000000000"), ct::INT32, "0"},  // not a 32-bit integer
        {"'1.5'", Text("1.5"), ct::INT16, "0"},                // not an integer text
        {"' 2.5 '", Text(" 2.5 "), ct::FLOAT64, "2.5"},
        {"'1.5+i2'", Text("1.5+i2"), ct::COMPLEX32, "(1.5,2)"},
        {"'-i2'", Text("-i2"), ct::COMPLEX32, "(0,-2)"},
        {"'x'", Text("x"), ct::COMPLEX64, "(0,0)"},
        {"'kept'", Text("kept"), ct::STR, "'kept'"},
        {"INT64", Raw(ct::INT64, int64_t{-9000000000}), ct::STR, "'-9000000000'"},
        {"UINT32", Raw(ct::UINT32, uint32_t{4000000000u}), ct::STR, "'4000000000'"},
        {"UINT64", Raw(ct::UINT64, ~uint64_t{0}), ct::STR, "'-1'"},
        {"FLOAT32 0.1", Raw(ct::FLOAT32, 0.1f), ct::STR, "'0.100000001490116'"},
        {"FLOAT64 1e20", Raw(ct::FLOAT64, 1e20), ct::STR, "'1E20'"},
        {"FLOAT64 -1.5e-7", Raw(ct::FLOAT64, -1.5e-7), ct::STR, "'-1.5E-7'"},
        {"FLOAT64 0.0001", Raw(ct::FLOAT64, 0.0001), ct::STR, "'0.0001'"},
        {"FLOAT64 123456789012345", Raw(ct::FLOAT64, 123456789012345.0), ct::STR, "'123456789012345'"},
        {"FLOAT64 1/3", Raw(ct::FLOAT64, 1.0 / 3), ct::STR, "'0.333333333333333'"},
        {"FLOAT64 -inf", Raw(ct::FLOAT64, -kInf), ct::STR, "'-INF'"},
        {"COMPLEX32 (1.5,-2)", Raw(ct::COMPLEX32, Complex32{1.5f, -2}), ct::STR, "'1.5-i2'"},
        {"COMPLEX64 (0,0)", Raw(ct::COMPLEX64, Complex64{0, 0}), ct::STR, "'0'"},
    };
    // Each case gets a fresh pair of matrices, so a STR destination from one row never carries
    // over into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " -> " << CodeTypeNames[c.to]);
        TMatrice1D src, dst;
        c.set(src);
        // ConvertTo leaves src as it was, which the in-place ConvertType below relies on: it
        // converts the same original value.
        src.ConvertTo(dst, c.to);
        EXPECT_EQ(Render(dst), c.expect);
        src.ConvertType(c.to);  // in place gives the same
        EXPECT_EQ(Render(src), c.expect);
    }
}

TEST(Convert, ShapesAndClasses) {
    TMatrice2D src, dst;
    // FillIndex sets element i to i, so element 5 of the 3 x 2 matrix is 5, and 5.0 once
    // converted.
    src.SetDims(ct::INT16, 3, 2);
    src.FillIndex();
    src.ConvertTo(dst, ct::FLOAT64);
    EXPECT_EQ(dst.Dims(), (TVector2i{3, 2}));
    EXPECT_EQ(dst.GetValue(5), 5.0);

    src.ConvertTo(dst, ct::UNDEFINED);  // empty result: sizes 0 x 0
    EXPECT_EQ(dst.Count(), 0);
    EXPECT_EQ(dst.Dims(), (TVector2i{0, 0}));
    TMatrice2D empty, out;
    empty.ConvertTo(out, ct::UNDEFINED);
    EXPECT_EQ(out.Dims(), (TVector2i{0, 0}));

    // Unlike ConvertTo to UNDEFINED above, which resets the sizes to 0 x 0.
    src.ConvertType(ct::UNDEFINED);  // in place: Count 0, sizes kept
    EXPECT_EQ(src.Count(), 0);
    EXPECT_EQ(src.Dims(), (TVector2i{3, 2}));

    // A 3-D destination for a 2-D source raises instead of reshaping. The catch checks the
    // message, and ADD_FAILURE records the case where nothing was raised.
    TMatrice3D v;
    try {
        src.ConvertTo(v, ct::INT8);
        ADD_FAILURE();
    } catch (const EKorva& e) {
        EXPECT_STREQ(e.what(), "Matrici di classe diversa");
    }

    // Into a STR matrix of the same Count, whose block (and old texts) is reused.
    TMatrice1D a, s;
    a.SetDims(ct::INT8, 2);
    a.FillIndex();
    s.SetDims(ct::STR, 2);
    s.Fill(std::string_view("old"));
    // Before this call element 1 held 'old'. Afterwards it reads '1', the INT8 value FillIndex
    // stored.
    a.ConvertTo(s, ct::STR);
    EXPECT_EQ(Render(s, 1), "'1'");
}

TEST(Convert, FailedConversionKeepsTheOldData) {
    TMatrice2D m;
    m.SetDims(ct::INT16, 4, 4);
    m.FillIndex();
    // An allocator that returns null makes the allocation of the new block fail. The previous
    // allocator is kept in prev and put back right after the call, so the checks below and later
    // tests allocate normally.
    const auto prev = testing_hooks::SetMatrixAllocator([](size_t) -> void* { return nullptr; });
    EXPECT_THROW(m.ConvertType(ct::FLOAT32), EKorva);
    testing_hooks::SetMatrixAllocator(prev);
    // The conversion raised, yet the type, the sizes and the last element (15 from FillIndex) are
    // as they were.
    EXPECT_EQ(m.CodeType(), ct::INT16);
    EXPECT_EQ(m.Dims(), (TVector2i{4, 4}));
    EXPECT_EQ(m.Data<int16_t>()[15], 15);
}

TEST(Convert, FillAndFillIndex) {
    struct Case {
        uint8_t code;
        std::function<void(TMatrice&)> fill;
        std::string expect;
    };
    // Worked rows: 300 into UINT8 keeps the low byte, 44. The text "6.5+i3" into INT16 reads as
    // the complex 6.5 + 3i, whose real part rounds half to even to 6. 0.1 stored as FLOAT64 prints
    // as 0.10000000000000001, its nearest double.
    const Case cases[] = {
        {ct::UINT8, [](TMatrice& m) { m.Fill(int64_t{300}); }, "44"},
        {ct::INT64, [](TMatrice& m) { m.Fill(int64_t{-5000000000}); }, "-5000000000"},
        {ct::FLOAT32, [](TMatrice& m) { m.Fill(int64_t{16777217}); }, "16777216"},
        {ct::STR, [](TMatrice& m) { m.Fill(int64_t{-7}); }, "'-7'"},
        {ct::INT16, [](TMatrice& m) { m.Fill(2.5); }, "2"},
        {ct::INT32, [](TMatrice& m) { m.Fill(3.0e9); }, "2147483647"},
        {ct::COMPLEX32, [](TMatrice& m) { m.Fill(0.1); }, "(0.10000000149011612,0)"},
        {ct::FLOAT64, [](TMatrice& m) { m.Fill(0.1); }, "0.10000000000000001"},
        {ct::STR, [](TMatrice& m) { m.Fill(0.25); }, "'0.25'"},
        {ct::INT8, [](TMatrice& m) { m.Fill(Complex32{3.5f, 9}); }, "4"},
        {ct::COMPLEX64, [](TMatrice& m) { m.Fill(Complex32{0.1f, -1}); }, "(0.10000000149011612,-1)"},
        {ct::STR, [](TMatrice& m) { m.Fill(Complex64{0, -2}); }, "'-i2'"},
        {ct::COMPLEX32, [](TMatrice& m) { m.Fill(Complex64{1.5, 2}); }, "(1.5,2)"},
        {ct::INT16, [](TMatrice& m) { m.Fill(std::string_view("6.5+i3")); }, "6"},
        {ct::FLOAT64, [](TMatrice& m) { m.Fill(std::string_view("nonsense")); }, "0"},
        {ct::COMPLEX64, [](TMatrice& m) { m.Fill(std::string_view("1.5-i2")); }, "(1.5,-2)"},
        {ct::STR, [](TMatrice& m) { m.Fill(std::string_view("as is")); }, "'as is'"},
    };
    // Elements 0 and 2, the first and the last of three, are both checked, so the fill must reach
    // the whole matrix and not only its first element.
    for (const Case& c : cases) {
        TMatrice1D m;
        m.SetDims(c.code, 3);
        c.fill(m);
        EXPECT_EQ(Render(m, 0), c.expect) << CodeTypeNames[c.code];
        EXPECT_EQ(Render(m, 2), c.expect) << CodeTypeNames[c.code];
    }
    TMatrice1D u;
    u.Fill(5);  // UNDEFINED: nothing to do
    EXPECT_EQ(u.Count(), 0);

    TMatrice1D s, f, z;
    s.SetDims(ct::STR, 12);
    s.FillIndex();
    EXPECT_EQ(Render(s, 11), "'11'");
    // 299 in UINT8 keeps its low byte, 299 - 256 = 43, the same wrap as Fill.
    f.SetDims(ct::UINT8, 300);
    f.FillIndex();
    EXPECT_EQ(Render(f, 299), "43");
    // A complex FillIndex puts the index in the real part and 0 in the imaginary part.
    z.SetDims(ct::COMPLEX32, 4);
    z.FillIndex();
    EXPECT_EQ(Render(z, 3), "(3,0)");
}

TEST(Convert, RoundTripThroughEveryType) {
    // Values that every code type holds exactly.
    const int16_t values[] = {0, 1, 2, 7, 42, 100, 127, 64};
    TMatrice2D start;
    // 4 x 2 holds exactly the eight values, which memcpy sets as raw INT16.
    start.SetDims(ct::INT16, 4, 2);
    std::memcpy(start.PtrDati(), values, sizeof values);

    // INT16 -> every type -> INT16, directly and as one chain through them all.
    TMatrice2D chain;
    start.CloneTo(chain);
    // Every code from INT8 to ct::Last is visited in order. Each must hold the eight values
    // exactly and give back the original bytes when converted back to INT16.
    for (uint8_t t = ct::INT8; t <= ct::Last; ++t) {
        SCOPED_TRACE(CodeTypeNames[t]);
        TMatrice2D there, back;
        start.ConvertTo(there, t);
        EXPECT_EQ(there.Dims(), (TVector2i{4, 2}));
        for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(there.GetValue(i), values[i]);
        there.ConvertTo(back, ct::INT16);
        EXPECT_EQ(std::memcmp(back.PtrDati(), values, sizeof values), 0);

        // chain converts from whatever type the previous step left, so by the end of the loop it
        // has passed through every type in turn.
        chain.ConvertType(t);
        for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(chain.GetValue(i), values[i]);

        // Every numeric type also survives the stream and the Complex32 copies.
        if (t != ct::STR) {
            TMemoryStream s;
            there.SaveToStream(s);
            // The stream is rewound before loading. The loaded matrix must come back with the same
            // code type and the same bytes.
            s.SetPosition(0);
            TMatrice2D loaded;
            loaded.LoadFromStream(s);
            EXPECT_EQ(loaded.CodeType(), t);
            EXPECT_EQ(std::memcmp(loaded.PtrDati(), there.PtrDati(), static_cast<size_t>(there.sizeBytes())), 0);

            std::vector<Complex32> c(8);
            // Element 4 of values is 42, so its Complex32 copy has real part 42. CopyFromComplex32
            // into a fresh matrix of type t must give the same bytes as there.
            there.CopyToComplex32(c.data());
            EXPECT_EQ(c[4].re, 42.0f);
            TMatrice2D from;
            from.SetDims(t, 4, 2);
            from.CopyFromComplex32(c.data());
            EXPECT_EQ(std::memcmp(from.PtrDati(), there.PtrDati(), static_cast<size_t>(there.sizeBytes())), 0);
        }
    }
    chain.ConvertType(ct::INT16);
    EXPECT_EQ(std::memcmp(chain.PtrDati(), values, sizeof values), 0);
}

TEST(ComplexText, WriteReadWithInfAndNaN) {
    struct W {
        double re, im;
        const char* text;
    };
    // The real part is written first, then the imaginary part with its sign and an 'i'. A zero
    // part is left out, except that 0 alone is '0'. A lone positive imaginary part keeps its '+'.
    // Infinities and NaN are written INF and NAN, and exponents use a capital E.
    const W writes[] = {
        {1.5, 2, "1.5+i2"},        {1.5, -2, "1.5-i2"},   {0, -2, "-i2"},          {3, 0, "3"},
        {0, 0, "0"},               {0, 0.5, "+i0.5"},     {kInf, 0, "INF"},        {0, -kInf, "-iINF"},
        {kNaN, 1, "NAN+i1"},       {1, kNaN, "1+iNAN"},   {-kInf, kInf, "-INF+iINF"},
        {kNaN, kNaN, "NAN+iNAN"},  {1e20, -1e-6, "1E20-i1E-6"},
    };
    for (const W& w : writes) {
        EXPECT_EQ(ComplexToStr(w.re, w.im), w.text);
        // Both start at 7, so a part that StrToComplex left unset would show in the check.
        double re = 7, im = 7;
        StrToComplex(w.text, 0, 0, re, im);  // and back, a missing part reading as 0
        EXPECT_TRUE(re == w.re || (std::isnan(re) && std::isnan(w.re))) << w.text << " re " << re;
        EXPECT_TRUE(im == w.im || (std::isnan(im) && std::isnan(w.im))) << w.text << " im " << im;
    }
    struct R {
        const char* text;
        double re, im;
    };
    // Defaults (-1, -2) where a part is not a number.
    const R reads[] = {
        {"i3", -1, 3},          {"abc", -1, 0},      {"x+iy", -1, -2},   {"2+i-3", 2, -2},
        {"inf", -1, -2},        {"-INF", -kInf, 0},  {"nan", kNaN, 0},   {" 4 ", 4, 0},
        {"1e3-i2.5e-1", 1000, -0.25},                {"", -1, 0},
    };
    // -1 and -2 are the defaults. A missing imaginary part gives 0, not -2 (as for 'abc' and '').
    // One that is present but unreadable takes -2 (as for 'x+iy' and '2+i-3'). Lowercase 'nan'
    // reads as NaN, while lowercase 'inf' takes both defaults.
    for (const R& r : reads) {
        double re = 7, im = 7;
        StrToComplex(r.text, -1, -2, re, im);
        EXPECT_TRUE(re == r.re || (std::isnan(re) && std::isnan(r.re))) << r.text << " re " << re;
        EXPECT_TRUE(im == r.im || (std::isnan(im) && std::isnan(r.im))) << r.text << " im " << im;
    }
}

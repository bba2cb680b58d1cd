#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "imaging/core/lookuptables.h"
#include "imaging/core/table_detail.h"
#include "imaging/core/tests/numeric_fixture.h"

using namespace korva;
using test::Mat1;
using test::Mat2;
using test::Raised;
using test::Values;

TEST(TableLUT, References) {
    TTableLUT lut;
    lut.AddRef(10, 0x0000FF);
    lut.AddRef(10, 0xFF0000);  // replaces
    lut.AddRef(5, 0x00FF00);   // inserted before
    ASSERT_EQ(lut.CountRef(), 2);
    EXPECT_EQ(lut.RefIndex(0), 5);
    EXPECT_EQ(lut.RefColour(1), 0xFF0000u);
    lut.DelRef(0);
    EXPECT_EQ(lut.RefIndex(0), 10);
    EXPECT_EQ(Raised([&] { lut.DelRef(1); }), "Indice riferimento LUT non valido");
    EXPECT_EQ(Raised([&] { lut.SetCount(-1); }), "Valore negativo di count LUT non accettato");
    EXPECT_EQ(Raised([&] { lut.SetCount(65537); }), "Valore di count LUT oltre 65536 non accettato");
    lut.SetCount(65536);
    lut.CalcolaLUT();  // the full count is used: the reference at 10 is reached
    EXPECT_EQ(lut.PtrLUT()[10], 0xFF0000u);
    lut.Clear();
    EXPECT_EQ(lut.Count(), 0);
    EXPECT_EQ(lut.PtrLUT(), nullptr);
}

TEST(TableLUT, CalcolaLUTRamps) {
    struct Case {
        int32_t count;
        std::vector<std::pair<uint16_t, uint32_t>> refs;
        std::vector<std::pair<int32_t, uint32_t>> expect;  // entry, colour
    } cases[] = {
        // From 0 up to the reference and back down to 0: entry 2 is 0.4*255 = 102 per byte.
        {11, {{5, 0xFFFFFFFF}}, {{0, 0}, {2, 0x66666666}, {5, 0xFFFFFFFF}, {10, 0}}},
        {3, {{0, 0x000000FF}, {2, 0x0000FF00}}, {{0, 0xFF}, {1, 0x8080}, {2, 0xFF00}}},  // 127.5 -> 128
        {1, {{0, 0x12345678}}, {{0, 0x12345678}}},  // one entry with its reference
        {4, {}, {{0, 0}, {3, 0}}},
        {3, {{2, 0xC8}}, {{0, 0}, {1, 0x64}, {2, 0xC8}}},  // reference on the last entry
    };
    for (const Case& c : cases) {
        TTableLUT lut;
        lut.SetCount(c.count);
        for (const auto& [i, col] : c.refs) lut.AddRef(i, col);
        lut.CalcolaLUT();
        for (const auto& [i, col] : c.expect) EXPECT_EQ(lut.PtrLUT()[i], col) << c.count << " entry " << i;
    }
}

TEST(ApplyLUT, ClampsIndices) {
    const TIntegerDynArray lut{7, 8, 9};
    TMatrice1D out;
    ApplyLUT(Mat1<int32_t>({9, 10, 11, 12, 100, std::numeric_limits<int32_t>::min()}), out, lut, 10);
    EXPECT_EQ(Values<int32_t>(out), (std::vector<int32_t>{7, 7, 8, 9, 9, 7}));
    Mat1<int64_t> wide({std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()});
    ApplyLUT(wide, wide, lut, 0);  // in place
    EXPECT_EQ(Values<int64_t>(wide), (std::vector<int64_t>{7, 9}));
    // Large 16-bit sources go through a table of every value: the same results.
    TMatrice1D big;
    big.SetDims(ct::UINT16, 70000);
    big.FillIndex();
    ApplyLUT(big, out, {300, 400, 500}, 65534);
    EXPECT_EQ(out.Data<uint16_t>()[0], 300);
    EXPECT_EQ(out.Data<uint16_t>()[65535], 400);
    EXPECT_EQ(out.Data<uint16_t>()[65536], 300);  // 0 once more

    ApplyLUTInterpolate(Mat1<uint8_t>({0, 5, 10, 200, 1}), out, {1, 2, 3}, 0, 10);
    EXPECT_EQ(Values<uint8_t>(out), (std::vector<uint8_t>{1, 2, 3, 3, 1}));  // 0.2 -> entry 0
    ApplyLUTInterpolate(Mat1<int16_t>({-5, 3}), out, {1, 2, 3}, 3, 3);  // an empty range: no NaN index
    EXPECT_EQ(Values<int16_t>(out), (std::vector<int16_t>{1, 1}));

    EXPECT_EQ(Raised([&] { ApplyLUT(Mat1<int8_t>({1}), out, {}, 0); }), "LUT vuota");
}

// A table maps integers: real, complex and text matrices come through with
// their values, into another matrix or in place, and nothing raises.
TEST(ApplyLUT, OtherCodeTypesAreLeftUnchanged) {
    const TIntegerDynArray lut{7, 8, 9};
    Mat2<float> f(3, 1, {1.5f, -2, 1e30f});
    TMatrice2D out;
    out.SetDims(ct::UINT8, 5, 5);
    ApplyLUT(f, out, lut, 0);
    EXPECT_EQ(out.CodeType(), ct::FLOAT32);
    EXPECT_EQ(out.Dims(), f.Dims());
    EXPECT_EQ(Values<float>(out), (std::vector<float>{1.5f, -2, 1e30f}));
    ApplyLUT(f, f, lut, 0);
    EXPECT_EQ(Values<float>(f), (std::vector<float>{1.5f, -2, 1e30f}));
    TMatrice1D out1;
    ApplyLUTInterpolate(Mat1<double>({0.25, 3}), out1, lut, 0, 10);
    EXPECT_EQ(Values<double>(out1), (std::vector<double>{0.25, 3}));
    ApplyLUT(Mat1<Complex32>({{1, 2}}), out1, {}, 0);  // an empty table is not read
    EXPECT_EQ(Values<Complex32>(out1), (std::vector<Complex32>{{1, 2}}));
    TMatrice1D text, copy;
    text.SetDims(ct::STR, 2);
    text.Fill("abc");
    ApplyLUT(text, copy, lut, 0);
    ASSERT_EQ(copy.CodeType(), ct::STR);
    EXPECT_EQ(MatStrText(copy.Data<MatStr>()[1]), "abc");
}

// The entries of a table: scattered, or along a line k -> a + b*k (in
// 32 bits, so that its results wrap in 16), or that line with its last entry
// one off.
enum class Shape { Scattered, Line, BentLine };

// Every 16-bit value, repeated to n elements, through ApplyLUT against the
// element-wise definition: d = v - minValX takes entry 0 when d <= 0, the last
// when d >= L - 1, else entry d, stored in the element's width. The cases
// steer the large sources every way: results along a line computed, values
// beyond the table's span clamped onto a short table (or, mostly beyond it on
// processors with AVX-512 VBMI2, only the others read), values within it read
// through a table of every value; each with the AVX-512 paths on and off;
// the largest are written around the caches; small ones go element by element.
template <class T>
void CheckEveryValue(int32_t n, int32_t minValX, int32_t length, bool onlySpan, Shape shape) {
    SCOPED_TRACE(testing::Message() << "n " << n << " minValX " << minValX << " L " << length
                                    << (onlySpan ? " span only" : "") << " shape " << static_cast<int>(shape));
    TIntegerDynArray lut(static_cast<size_t>(length));
    uint32_t x = 12345;
    for (int32_t k = 0; k < length; ++k)
        lut[static_cast<size_t>(k)] = shape == Shape::Scattered
                                          ? static_cast<int32_t>(x = x * 1664525u + 1013904223u)  // wider than T: truncated
                                          : 0x12345 - 16 * k;
    if (shape == Shape::BentLine) lut.back() += 1;
    const int64_t first = std::numeric_limits<T>::min(), last = int64_t{length} - 1;
    const int64_t lo = std::clamp<int64_t>(minValX, first, std::numeric_limits<T>::max());
    const int64_t hi = std::clamp<int64_t>(minValX + last, first, std::numeric_limits<T>::max());
    const auto rule = [&](T e) {
        const int64_t d = int64_t{e} - minValX;
        return static_cast<T>(lut[static_cast<size_t>(d <= 0 ? 0 : std::min(d, last))]);
    };
    // Lines are found (any span of one or two values is one), bent ones are not.
    EXPECT_EQ(table_detail::FindRamp16<T>(static_cast<T>(lo), static_cast<T>(hi), rule).has_value(),
              shape == Shape::Line || hi - lo <= 1);
    TMatrice1D m, out;
    m.SetDims(CodeOf<T>, n);
    T* v = m.Data<T>();
    for (int32_t i = 0; i < n; ++i)
        v[i] = static_cast<T>(onlySpan ? lo + i % (hi - lo + 1) : first + i % 65536);
    if (n >= (1 << 14) && (lo > first || hi < std::numeric_limits<T>::max())) {
        ASSERT_EQ(table_detail::SampleLeaves(v, n, static_cast<T>(lo), static_cast<T>(hi)), !onlySpan);
    }
    for (const bool wide : {true, false}) {
        table_detail::SetWideLookUps(wide);
        ApplyLUT(m, out, lut, minValX);
        table_detail::SetWideLookUps(true);
        ASSERT_EQ(out.CodeType(), CodeOf<T>);
        const T* r = out.Data<T>();
        for (int32_t i = 0; i < n; ++i) {
            const T want = rule(v[i]);
            if (r[i] != want)
                FAIL() << "value " << int64_t{v[i]} << " gives " << int64_t{r[i]} << ", not " << int64_t{want}
                       << (wide ? "" : " (AVX-512 paths off)");
        }
    }
}

TEST(ApplyLUT, EveryValueEveryPath) {
    constexpr int32_t kAll = 65536 + 5;      // every value and a tail shorter than a block
    constexpr int32_t kStreamed = 8 << 20;  // 16 MiB of results: written around the caches
    using enum Shape;
    struct Case {
        int32_t n, minValX, length;
        bool onlySpan;
        Shape shape;
    };
    const Case cases[] = {
        {kAll, 1000, 4096, false, Scattered},     // a 12-bit table inside the range
        {kAll, 0, 4096, true, Scattered},         // the source within the table's span
        {kAll, -40000, 65536, false, Scattered},  // a table reaching below the signed range
        {kAll, 65535, 3, false, Scattered},       // a span of one unsigned value (the signed range lies below it)
        {kAll, -70000, 1000, false, Scattered},   // the whole range above the table: every value takes the last entry
        {kAll, 0, 1, false, Scattered},           // a one-entry table
        {kAll, -20000, 60000, false, Scattered},  // a long table most values lie within
        {4099, 1000, 4096, false, Scattered},     // element by element
        {kStreamed, 100, 4096, false, Scattered},  // clamped, streamed
        {kStreamed, 0, 4096, true, Scattered},     // a table of every value, streamed
        // Lines: clamped, within the span, over the whole range, reaching below
        // the signed range, of two entries; streamed.
        {kAll, 1000, 4096, false, Line},
        {kAll, 0, 4096, true, Line},
        {kAll, -32768, 65536, false, Line},
        {kAll, -40000, 65536, false, Line},
        {kAll, 500, 2, false, Line},
        {kStreamed, 100, 4096, false, Line},
        // A line with its last entry bent is no line: clamped, within the span.
        {kAll, 1000, 4096, false, BentLine},
        {kAll, 0, 4096, true, BentLine},
    };
    for (const Case& c : cases) {
        CheckEveryValue<uint16_t>(c.n, c.minValX, c.length, c.onlySpan, c.shape);
        CheckEveryValue<int16_t>(c.n, c.minValX, c.length, c.onlySpan, c.shape);
    }
}

TEST(ApplyLUT, VolumeToColours) {
    TTableLUT lut;
    lut.SetCount(32);
    lut.AddRef(0, 0);
    lut.AddRef(31, 0x1F1F1F1F);  // entry i = i in every byte
    lut.CalcolaLUT();
    TMatrice3D v, out;
    v.SetDims(ct::INT16, 3, 1, 1);
    v.Data<int16_t>()[0] = 0;
    v.Data<int16_t>()[1] = 10;
    v.Data<int16_t>()[2] = 20;
    out.SetDims(ct::UINT8, 3, 1, 1);
    ApplyLUT_TO_RGBA(v, out, lut);
    // Each voxel is sampled at its index plus one half; the last one reads itself past the end.
    EXPECT_EQ(out.CodeType(), ct::UINT32);
    EXPECT_EQ(Values<uint32_t>(out), (std::vector<uint32_t>{0x05050505, 0x0F0F0F0F, 0x14141414}));
    lut.SetBaseTable(10);
    ApplyLUT_TO_RGBA(v, out, lut);
    EXPECT_EQ(Values<uint32_t>(out), (std::vector<uint32_t>{0, 0x05050505, 0x0A0A0A0A}));
    // Twice as many voxels: sample points 0.25, 0.75, ... of the source.
    out.SetDims(6, 2, 1);
    ApplyLUT_TO_RGBA(v, out, lut);
    EXPECT_EQ(out.SizeX(), 6);
    EXPECT_EQ(out.Data<uint32_t>()[5], 0x0A0A0A0Au);

    TMatrice3D f;
    f.SetDims(ct::FLOAT32, 1, 1, 1);
    EXPECT_EQ(Raised([&] { ApplyLUT_TO_RGBA(f, out, lut); }), "Tipo non previsto");
    EXPECT_EQ(out.CodeType(), ct::UINT32);
    EXPECT_EQ(Raised([&] { ApplyLUT_TO_RGBA(v, out, TTableLUT{}); }), "LUT vuota");
}

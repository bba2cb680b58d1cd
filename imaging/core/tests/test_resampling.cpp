#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "imaging/core/resampling.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;

namespace {

// Matrices are not movable: the fixtures are built by constructors.
template <class T>
struct Make : TMatrice2D {
    Make() = default;
    Make(int32_t sx, int32_t sy, const std::vector<T>& v) {
        SetDims(CodeOf<T>, sx, sy);
        for (int32_t i = 0; i < Count() && i < static_cast<int32_t>(v.size()); ++i) Data<T>()[i] = v[static_cast<size_t>(i)];
    }
};

template <class T>
std::vector<T> Values(const TMatrice2D& m) {
    return std::vector<T>(m.Data<T>(), m.Data<T>() + m.Count());
}

struct Out : TMatrice2D {
    Out() = default;
    Out(uint8_t code, int32_t sx, int32_t sy) {
        SetDims(code, sx, sy);
        Fill(int64_t{77});
    }
};

// A frame in the source's centred units whose pixels are `pixel` wide.
TRefGlobale Zoomed(float pixel) {
    TRefGlobale r = RefGlobaleIdentity;
    r.PixelSize = {pixel, pixel, 1};
    return r;
}

std::string Message(const std::function<void()>& f) { return test::ErrorMessage<EKorva>(f, ""); }

} // namespace

// Same frame, same size: every pixel is copied, the last row and column included.
TEST(Resampling, SameFrameCopiesEverything) {
    const Make<uint16_t> src(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 65535});
    Out out(ct::UINT16, 4, 3), mask;
    TrasformaMatrice(src, RefGlobaleIdentity, out, RefGlobaleIdentity, 0, &mask);
    EXPECT_EQ(Values<uint16_t>(out), Values<uint16_t>(src));
    EXPECT_EQ(mask.CodeType(), ct::UINT8);
    EXPECT_EQ(Values<uint8_t>(mask), std::vector<uint8_t>(12, 1));
    Out near(ct::UINT16, 4, 3);
    TrasformaMatriceRep(src, RefGlobaleIdentity, near, RefGlobaleIdentity, 0);
    EXPECT_EQ(Values<uint16_t>(near), Values<uint16_t>(src));
}

// 1x1 and 1xN sources render; around them the output is outVal and the mask 0.
TEST(Resampling, DegenerateSources) {
    const Make<int16_t> one(1, 1, {-5});
    Out out(ct::INT16, 3, 3), mask;
    TrasformaMatrice(one, RefGlobaleIdentity, out, RefGlobaleIdentity, 9, &mask);
    EXPECT_EQ(Values<int16_t>(out), (std::vector<int16_t>{9, 9, 9, 9, -5, 9, 9, 9, 9}));
    EXPECT_EQ(Values<uint8_t>(mask), (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0}));
    // Nearest sample repeats the one element over the area the frames map onto it.
    Out rep(ct::INT16, 4, 4);
    TrasformaMatriceRep(one, RefGlobaleIdentity, rep, Zoomed(0.5f), 9);
    EXPECT_EQ(Values<int16_t>(rep), (std::vector<int16_t>{9, 9, 9, 9, 9, -5, -5, 9, 9, -5, -5, 9, 9, 9, 9, 9}));

    const Make<uint8_t> column(1, 3, {10, 20, 30});
    Out col(ct::UINT8, 1, 3);
    TrasformaMatrice(column, RefGlobaleIdentity, col, RefGlobaleIdentity, 0);
    EXPECT_EQ(Values<uint8_t>(col), (std::vector<uint8_t>{10, 20, 30}));
    const Make<float> row(3, 1, {1.5f, 2.5f, 3.5f});
    Out r(ct::FLOAT32, 3, 1);
    TrasformaMatrice(row, RefGlobaleIdentity, r, RefGlobaleIdentity, 0);
    EXPECT_EQ(Values<float>(r), (std::vector<float>{1.5f, 2.5f, 3.5f}));
}

// Zoom x2 of a 2x2 source: the output covers the pixels' whole extent (2
// pixels make 4, as nearest sample gives them); inside the outer centres the
// points interpolate, beyond them the edge pixel repeats. Integer results
// round half to even.
TEST(Resampling, BilinearZoomRoundsHalfToEven) {
    const std::vector<uint16_t> px{0, 10, 20, 30};
    Out out(ct::UINT16, 4, 4), mask;
    TrasformaMatrice(Make<uint16_t>(2, 2, px), RefGlobaleIdentity, out, Zoomed(0.5f), 1, &mask);
    EXPECT_EQ(Values<uint16_t>(out), (std::vector<uint16_t>{0, 2, 8, 10, 5, 8, 12, 15, 15, 18, 22, 25, 20, 22, 28, 30}));
    EXPECT_EQ(Values<uint8_t>(mask), std::vector<uint8_t>(16, 1));
    // Bilinear and nearest sample cover the same area; outside it, outVal.
    const struct {
        int32_t size;
        float pixel;
    } cases[] = {{4, 0.5f}, {5, 0.5f}, {6, 0.5f}, {5, 1.0f / 3}, {7, 1.0f / 3}, {3, 1}};
    for (const auto& c : cases) {
        const Make<uint16_t> src(2, 2, px);
        Out bil(ct::UINT16, c.size, c.size), near(ct::UINT16, c.size, c.size), inside;
        TrasformaMatrice(src, RefGlobaleIdentity, bil, Zoomed(c.pixel), 99, &inside);
        TrasformaMatriceRep(src, RefGlobaleIdentity, near, Zoomed(c.pixel), 99);
        for (int32_t i = 0; i < bil.Count(); ++i)
            EXPECT_EQ(inside.Data<uint8_t>()[i] == 1, near.Data<uint16_t>()[i] != 99)
                << c.size << " at " << c.pixel << ", pixel " << i;
    }

    Out f(ct::FLOAT64, 4, 4);
    TrasformaMatrice(Make<double>(2, 2, {0, 10, 20, 30}), RefGlobaleIdentity, f, Zoomed(0.5f), -1);
    EXPECT_EQ(Values<double>(f)[5], 7.5);
    EXPECT_EQ(Values<double>(f)[6], 12.5);
    EXPECT_EQ(Values<double>(f)[10], 22.5);

    Out c(ct::COMPLEX32, 4, 4);
    TrasformaMatrice(Make<Complex32>(2, 2, {{0, 1}, {10, 2}, {20, 3}, {30, 4}}), RefGlobaleIdentity, c, Zoomed(0.5f),
                     0);
    EXPECT_EQ(Values<Complex32>(c)[5], (Complex32{7.5f, 1.75f}));
    EXPECT_EQ(Values<Complex32>(c)[0], (Complex32{0, 1}));
}

// 32- and 64-bit results keep their full range (no trip through a 32-bit
// float rounding) and saturate.
TEST(Resampling, WideIntegersKeepTheirValues) {
    const auto copy = [](auto tag, auto a, auto b) {
        using T = decltype(tag);
        Out out(CodeOf<T>, 2, 1);
        TrasformaMatrice(Make<T>(2, 1, {a, b}), RefGlobaleIdentity, out, RefGlobaleIdentity, 0);
        return Values<T>(out);
    };
    EXPECT_EQ(copy(int32_t{}, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()),
              (std::vector<int32_t>{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}));
    EXPECT_EQ(copy(uint32_t{}, 4000000000u, 4294967295u), (std::vector<uint32_t>{4000000000u, 4294967295u}));
    EXPECT_EQ(copy(int64_t{}, (int64_t{1} << 53) + 1, int64_t{-1} << 62),
              (std::vector<int64_t>{(int64_t{1} << 53) + 1, int64_t{-1} << 62}));
    EXPECT_EQ(copy(uint64_t{}, uint64_t{1} << 40, ~uint64_t{0}), (std::vector<uint64_t>{uint64_t{1} << 40, ~uint64_t{0}}));

    // Half way between two large INT32 values, then between the extremes.
    Out half(ct::INT32, 2, 1);
    // Two output pixels centred on three source pixels fall half way between them.
    TrasformaMatrice(Make<int32_t>(3, 1, {2147483645, 2147483647, -2147483647 - 1}), RefGlobaleIdentity, half,
                     RefGlobaleIdentity, 0);
    EXPECT_EQ(Values<int32_t>(half), (std::vector<int32_t>{2147483646, 0}));
}

struct OutValCase {
    uint8_t code;
    double outVal;
    double expected;
};

// The value for outside points: integer types keep the low bytes of the
// 64-bit rounding (half to even).
TEST(Resampling, OutsideValueConversion) {
    const OutValCase cases[] = {
        {ct::UINT16, -1, 65535}, {ct::INT16, 2.5, 2},      {ct::INT16, 3.5, 4},       {ct::UINT8, 256, 0},
        {ct::INT32, -7.5, -8},   {ct::UINT32, -1, 4294967295.0}, {ct::FLOAT32, 0.1, static_cast<float>(0.1)},
        {ct::FLOAT64, 0.1, 0.1}, {ct::COMPLEX64, -3.25, -3.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CodeTypeNames[c.code]);
        TMatrice2D src, out, rep;
        src.SetDims(c.code, 1, 1);
        src.Fill(int64_t{0});
        out.SetDims(c.code, 3, 1);
        rep.SetDims(c.code, 3, 1);
        TrasformaMatrice(src, RefGlobaleIdentity, out, RefGlobaleIdentity, c.outVal);
        TrasformaMatriceRep(src, RefGlobaleIdentity, rep, RefGlobaleIdentity, c.outVal);
        EXPECT_EQ(out.GetValue(0), c.expected);
        EXPECT_EQ(rep.GetValue(2), c.expected);
        EXPECT_EQ(out.GetValue(1), 0);
    }
}

TEST(Resampling, Errors) {
    Out u16(ct::UINT16, 2, 2), i16 (ct::INT16, 2, 2), mask;
    EXPECT_EQ(Message([&] { TrasformaMatrice(u16, RefGlobaleIdentity, i16, RefGlobaleIdentity, 0, &mask); }),
              "Le due matrici non sono dello stesso tipo");
    EXPECT_EQ(mask.Count(), 0);  // nothing changed
    EXPECT_EQ(Values<int16_t>(i16), std::vector<int16_t>(4, 77));
    EXPECT_EQ(Message([&] { TrasformaMatriceRep(u16, RefGlobaleIdentity, i16, RefGlobaleIdentity, 0); }),
              "Le due matrici non sono dello stesso tipo");
    for (uint8_t code : {ct::UNDEFINED, ct::STR}) {
        TMatrice2D a, b;
        a.SetDims(code, 2, 2);
        b.SetDims(code, 2, 2);
        EXPECT_EQ(Message([&] { TrasformaMatrice(a, RefGlobaleIdentity, b, RefGlobaleIdentity, 0, &mask); }),
                  "Tipo non previsto");
        EXPECT_EQ(Message([&] { TrasformaMatriceRep(a, RefGlobaleIdentity, b, RefGlobaleIdentity, 0); }),
                  "Tipo non previsto");
    }
}

// A parallelogram of a 4x4 source (element i = i) onto a 2x2 output, straight
// and turned by 90 degrees; the nearest form centres the output on corner 0.
TEST(Resampling, ParallelogramSource) {
    TMatrice2D src;
    src.SetDims(ct::FLOAT32, 4, 4);
    src.FillIndex();
    const TQudrilatero straight = {{1, 1}, {3, 1}, {3, 3}, {1, 3}};
    const TQudrilatero turned = {{3, 1}, {3, 3}, {1, 3}, {1, 1}};
    const std::pair<const TQudrilatero*, std::vector<float>> cases[] = {{&straight, {5, 6, 9, 10}},
                                                                       {&turned, {6, 10, 5, 9}}};
    for (const auto& [rect, expected] : cases) {
        Out out(ct::FLOAT32, 2, 2), mask;
        TrasformaMatriceFromRect(src, *rect, out, -1, &mask);
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(Values<float>(out)[i], expected[i], 1e-4) << i;
        EXPECT_EQ(Values<uint8_t>(mask), std::vector<uint8_t>(4, 1));
    }
    Out rep(ct::FLOAT32, 2, 2);
    TrasformaMatriceRepFromRect(src, straight, rep, -1);
    EXPECT_EQ(Values<float>(rep), (std::vector<float>{10, 11, 14, 15}));
    // A collapsed parallelogram reads nothing.
    const TQudrilatero flat = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    Out none(ct::FLOAT32, 2, 2);
    TrasformaMatriceFromRect(src, flat, none, -1);
    EXPECT_EQ(Values<float>(none), std::vector<float>(4, -1));
}

struct OverlayCase {
    int32_t dX, dY;
    std::vector<uint16_t> expected;  // 4x3 target after burning
};

TEST(Overlay, PlacementAndClipping) {
    // 2x2 overlay with one clear pixel at (1, 0).
    const Make<uint8_t> ov(2, 2, {1, 0, 255, 7});
    const OverlayCase cases[] = {
        {0, 0, {9, 0, 0, 0, 9, 9, 0, 0, 0, 0, 0, 0}},
        {2, 1, {0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 9, 9}},
        {3, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}},
        {-1, -1, {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-1, 0, {0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}},
        {5, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0, -2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dX) + "," + std::to_string(c.dY));
        Out m(ct::UINT16, 4, 3);
        m.Fill(int64_t{0});
        OverlayFrom(m, ov, c.dX, c.dY, 9);
        EXPECT_EQ(Values<uint16_t>(m), c.expected);
    }
}

TEST(Overlay, ValuesTargetsAndColour) {
    const Make<uint8_t> ov(1, 1, {1});
    Out u16(ct::UINT16, 1, 1), i8 (ct::INT8, 1, 1), f (ct::FLOAT32, 1, 1);
    OverlayFrom(u16, ov, 0, 0, 70000);  // low 16 bits
    OverlayFrom(i8, ov, 0, 0, 255);
    OverlayFrom(f, ov, 0, 0, 5);  // not drawn into
    EXPECT_EQ(Values<uint16_t>(u16)[0], 70000 & 0xFFFF);
    EXPECT_EQ(Values<int8_t>(i8)[0], -1);
    EXPECT_EQ(Values<float>(f)[0], 77);

    Out rgb(ct::UINT8, 6, 2);  // 2x2 pixels
    RGBOverlayFrom(rgb, Make<uint8_t>(2, 1, {0, 1}), 0, 1, 10, 20, 30);
    EXPECT_EQ(Values<uint8_t>(rgb), (std::vector<uint8_t>{77, 77, 77, 77, 77, 77, 77, 77, 77, 10, 20, 30}));

    Out bad(ct::UINT16, 1, 1);
    EXPECT_EQ(Message([&] { OverlayFrom(u16, bad, 0, 0, 1); }), "Mat overlay non è UNIT8");
    EXPECT_EQ(Message([&] { RGBOverlayFrom(rgb, bad, 0, 0, 1, 2, 3); }), "Mat overlay non è UNIT8");
}

TEST(DiffShift, EqualImagesAndMidLevel) {
    const std::vector<int16_t> a{100, -200, 300, 32767};
    Make<int16_t> m1(2, 2, a);
    DiffShift(m1, Make<int16_t>(2, 2, a), 1, {0, 0}, 16);
    EXPECT_EQ(Values<int16_t>(m1), std::vector<int16_t>(4, 0));

    const std::vector<uint16_t> u{0, 1000, 4095, 65535};
    Make<uint16_t> m2(2, 2, u);
    DiffShift(m2, Make<uint16_t>(2, 2, u), 1, {0, 0}, 12);
    EXPECT_EQ(Values<uint16_t>(m2), std::vector<uint16_t>(4, 2048));
}

// With a shift only the overlap is subtracted; every other element is scaled
// exactly once; results saturate at the 16-bit range.
TEST(DiffShift, ShiftScaleAndSaturation) {
    Make<int16_t> m1(3, 2, {100, 100, 100, 100, 100, 100});
    DiffShift(m1, Make<int16_t>(2, 2, {50, 50, 50, 50}), 1, {2, 1}, 0);
    // Overlap is element (2, 1) only: (100 - 50) * 0.499 = 24.95 -> 25; others 49.9 -> 50.
    EXPECT_EQ(Values<int16_t>(m1), (std::vector<int16_t>{50, 50, 50, 50, 50, 25}));

    Make<int16_t> far(2, 1, {10, 11});
    DiffShift(far, Make<int16_t>(1, 1, {0}), 1, {-5, 7}, 0);  // no overlap at all
    EXPECT_EQ(Values<int16_t>(far), (std::vector<int16_t>{5, 5}));

    Make<int16_t> s(2, 1, {0, 0});
    DiffShift(s, Make<int16_t>(2, 1, {-32768, 32767}), 10, {0, 0}, 0);
    EXPECT_EQ(Values<int16_t>(s), (std::vector<int16_t>{32767, -32768}));
    Make<uint16_t> us(2, 1, {65535, 0});
    DiffShift(us, Make<uint16_t>(2, 1, {65535, 65535}), -1, {0, 0}, 0);
    EXPECT_EQ(Values<uint16_t>(us), (std::vector<uint16_t>{65535, 65470}));
    Make<uint16_t> low(1, 1, {0});
    DiffShift(low, Make<uint16_t>(1, 1, {65535}), 2, {0, 0}, 0);
    EXPECT_EQ(Values<uint16_t>(low)[0], 0);

    Make<int16_t> other(1, 1, {4}), empty;
    empty.SetDims(ct::UINT16, 0, 0);
    DiffShift(other, empty, 1, {0, 0}, 0);  // nothing happens
    EXPECT_EQ(Values<int16_t>(other)[0], 4);
    EXPECT_EQ(Message([&] { DiffShift(other, Make<uint16_t>(1, 1, {1}), 1, {0, 0}, 0); }),
              "Le matrici M1 e M2 non hanno lo stesso tipo");
    Make<float> fl(1, 1, {4}), fl2 (1, 1, {1});
    DiffShift(fl, fl2, 1, {0, 0}, 0);
    EXPECT_EQ(Values<float>(fl)[0], 4);
}

struct ShiftCase {
    uint8_t code;
    bool left;
    uint8_t n;
    int64_t in, out;
};

TEST(BitShift, Table) {
    const ShiftCase cases[] = {
        {ct::UINT8, true, 4, 200, 128},      {ct::INT16, false, 1, -2, 32767},
        {ct::UINT8, true, 8, 200, 0},        {ct::UINT16, false, 16, 65535, 0},
        {ct::UINT16, false, 32, 65535, 65535}, {ct::INT32, false, 33, -2, 2147483647},
        {ct::INT8, false, 1, -128, 64},      {ct::UINT32, true, 31, 3, 2147483648},
        {ct::INT64, true, 64, 1, 0},         {ct::INT64, false, 63, -1, 1},
        {ct::UINT64, true, 40, 1, int64_t{1} << 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(CodeTypeNames[c.code]) + (c.left ? " << " : " >> ") + std::to_string(c.n));
        TMatrice2D m;
        m.SetDims(c.code, 1, 1);
        m.Fill(c.in);
        (c.left ? ShiftBitLeft : ShiftBitRight)(m, c.n);
        EXPECT_EQ(m.GetValue(0), static_cast<double>(c.out));
    }
    TMatrice2D f;
    f.SetDims(ct::FLOAT64, 1, 1);
    f.Fill(3.0);
    ShiftBitLeft(f, 2);
    EXPECT_EQ(f.GetValue(0), 3.0);
}

// Frames whose rows stay rows take the per-column path; a transposed output
// frame takes the general one. Both must give the same pixels (and mask).
TEST(Resampling, AxisAlignedPathEqualsGeneralPath) {
    Make<uint16_t> src(5, 4, {});
    src.SetDims(ct::UINT16, 5, 4);
    for (int32_t i = 0; i < 20; ++i) src.Data<uint16_t>()[i] = static_cast<uint16_t>((i * 7919) % 4096);
    TRefGlobale straight = Zoomed(0.375f), transposed = straight;
    transposed.AsseX = {0, 1, 0};
    transposed.AsseY = {1, 0, 0};
    for (bool bilinear : {true, false}) {
        SCOPED_TRACE(bilinear ? "bilinear" : "nearest");
        Out a(ct::UINT16, 13, 11), b(ct::UINT16, 11, 13), ma, mb;
        if (bilinear) {
            TrasformaMatrice(src, RefGlobaleIdentity, a, straight, 9, &ma);
            TrasformaMatrice(src, RefGlobaleIdentity, b, transposed, 9, &mb);
        } else {
            TrasformaMatriceRep(src, RefGlobaleIdentity, a, straight, 9);
            TrasformaMatriceRep(src, RefGlobaleIdentity, b, transposed, 9);
        }
        int inside = 0;
        for (int32_t y = 0; y < 11; ++y) {
            for (int32_t x = 0; x < 13; ++x) {
                EXPECT_EQ(a.At<uint16_t>(x, y), b.At<uint16_t>(y, x)) << x << "," << y;
                if (bilinear) {
                    EXPECT_EQ(ma.At<uint8_t>(x, y), mb.At<uint8_t>(y, x));
                    inside += ma.At<uint8_t>(x, y);
                }
            }
        }
        if (bilinear) {
            EXPECT_GT(inside, 60);
        }
    }
}

// One matrix as source and output (or as source and mask) gives what a separate
// copy of the source gives: the source is never read after being written.
TEST(Resampling, OneMatrixAsSourceAndOutput) {
    const std::vector<uint16_t> px{0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 11000};
    const TRefGlobale shifted = [] {
        TRefGlobale r = Zoomed(0.75f);
        r.Origine = {0.6f, -0.4f, 0};
        return r;
    }();
    struct Case {
        const char* name;
        std::function<void(const TMatrice2D& src, TMatrice2D& out)> run;
    } const cases[] = {
        {"bilinear", [&](const TMatrice2D& s, TMatrice2D& o) { TrasformaMatrice(s, RefGlobaleIdentity, o, shifted, 7); }},
        {"nearest", [&](const TMatrice2D& s, TMatrice2D& o) { TrasformaMatriceRep(s, RefGlobaleIdentity, o, shifted, 7); }},
        {"difference", [](const TMatrice2D& s, TMatrice2D& o) { DiffShift(o, s, 0.5f, {1, 1}, 16); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Make<uint16_t> src(4, 3, px);
        Make<uint16_t> expected(4, 3, px);
        c.run(src, expected);
        Make<uint16_t> same(4, 3, px);
        c.run(same, same);
        EXPECT_EQ(Values<uint16_t>(same), Values<uint16_t>(expected));
    }
    // The mask reshapes its matrix to UINT8: the source is read before that.
    Make<uint16_t> src(4, 3, px);
    Out out(ct::UINT16, 4, 3), expected(ct::UINT16, 4, 3), mask;
    TrasformaMatrice(src, RefGlobaleIdentity, expected, shifted, 7, &mask);
    TrasformaMatrice(src, RefGlobaleIdentity, out, shifted, 7, &src);
    EXPECT_EQ(Values<uint16_t>(out), Values<uint16_t>(expected));
    EXPECT_EQ(Values<uint8_t>(src), Values<uint8_t>(mask));
    // An overlay burnt into itself marks what it marked before, not its own marks again.
    Make<uint8_t> ov(3, 1, {1, 0, 0});
    OverlayFrom(ov, ov, 1, 0, 1);
    EXPECT_EQ(Values<uint8_t>(ov), (std::vector<uint8_t>{1, 1, 0}));
    Make<uint8_t> rgb(3, 1, {1, 0, 0});
    RGBOverlayFrom(rgb, rgb, 0, 0, 0, 5, 6);
    EXPECT_EQ(Values<uint8_t>(rgb), (std::vector<uint8_t>{0, 5, 6}));
}

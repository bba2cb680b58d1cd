/*
 * Tests TMappa, a map of 32-bit ARGB words that describes itself with a top-down 32-bit bitmap
 * header, and the ways it is filled, edited and drawn. Matrices become grey, colour or plane maps
 * through window and level, lookup tables and byte-order imports; pixel edits, overlays,
 * resampling between frames and bitmap export each get their own cases. Several tests compare one
 * path with another on identical data: the per-call table against element-by-element arithmetic,
 * and the wide AVX-512 path against the table, turned off and on through a shared switch. Make and
 * Words build matrices and read maps back.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "display/mappa.h"
#include "display/windowrun_detail.h"
#include "platform/error.h"
#include "platform/stream.h"
#include "testsupport/korva_test.h"

using namespace korva;

namespace {

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

// Sets the matrix size, then writes the values in row order from index 0; T is the element type
// that code selects.
template <class T>
void Make(TMatrice2D& m, uint8_t code, int w, int h, std::initializer_list<T> values) {
    m.SetDims(code, w, h);
    int i = 0;
    for (T v : values) m.Data<T>()[i++] = v;
}

// Copies all pixel words, so whole maps compare with one EXPECT_EQ and show their words when they
// differ.
std::vector<uint32_t> Words(const TMappa& m) { return {m.PtrDati(), m.PtrDati() + m.PixelCount()}; }

std::string Message(auto&& f) { return test::ErrorMessage<EKorva>(f); }

} // namespace

// ---- Size and buffer

TEST(Mappa, SizeHeaderAndBufferReuse) {
    // A map not yet sized has no buffer; the header then describes 32 bits per pixel with a
    // negative height, so rows run top-down.
    TMappa m;
    EXPECT_EQ(m.PtrDati(), nullptr);
    m.SetDims(10, 20);
    EXPECT_EQ(m.ImgInfo().biSize, 40u);
    EXPECT_EQ(m.ImgInfo().biWidth, 10);
    EXPECT_EQ(m.ImgInfo().biHeight, -20);
    EXPECT_EQ(m.ImgInfo().biBitCount, 32);
    for (int i = 0; i < 200; ++i) m.PtrDati()[i] = 0x01000000u + i;
    const uint32_t* before = m.PtrDati();
    m.SetDims(20, 10);  // same pixel count: same buffer, same content
    EXPECT_EQ(m.PtrDati(), before);
    EXPECT_EQ(m.Dims(), (TVector2i{20, 10}));
    EXPECT_EQ(m.PtrDati()[199], 0x01000000u + 199);
    // Size 0 x 0 releases the buffer.
    m.SetDims(0, 0);
    EXPECT_EQ(m.PtrDati(), nullptr);

    const char* size = "Width e Height specificati non corretti";
    EXPECT_EQ(Message([&] { m.SetDims(-1, 5); }), size);
    // The product overflows 32 bits: refused, not under-allocated.
    EXPECT_EQ(Message([&] { m.SetDims(65536, 65536); }), size);
    EXPECT_EQ(Message([&] { m.SetDims(2147483647, 2); }), size);
    // The refused calls leave the 0 x 0 size set before them.
    EXPECT_EQ(m.Dims(), (TVector2i{0, 0}));
}

// ---- Window and level

TEST(Mappa, WindowLevelEndsAndRoundingTies) {
    // Window 0..510: grey = 255 * v / 510 = v / 2.
    struct Case {
        int16_t v;
        uint8_t grey;
    } cases[] = {{-5, 0}, {0, 0}, {1, 0} /* 0.5 -> 0 */, {3, 2} /* 1.5 -> 2 */, {253, 126} /* 126.5 */,
                 {255, 128} /* 127.5 */, {509, 254}, {510, 255}, {600, 255}};
    // Each type holds the same nine values, so rounding must match whichever path a type takes;
    // ties go to the even grey, 1.5 to 2 and 126.5 to 126. Alpha 255 fills the top byte.
    for (const uint8_t code : {ct::INT16, ct::INT32, ct::FLOAT64}) {
        TMatrice2D m;
        m.SetDims(code, 9, 1);
        for (int i = 0; i < 9; ++i) {
            // The constexpr guard keeps the assignment from being compiled for element types it
            // does not fit.
            DispatchCodeType(code, [&](auto tag) {
                using T = typename decltype(tag)::type;
                if constexpr (ScalarElem<T>) m.Data<T>()[i] = static_cast<T>(cases[i].v);
            });
        }
        TMappa map;
        map.SetFromWindowLevel(m, 0.0, 510.0, 0, 255, 255);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(map.PtrDati()[i], 0xFF000000u | cases[i].grey * 0x010101u)
                << "code " << int(code) << " v " << cases[i].v;
    }
}

TEST(Mappa, WindowLevelReadsEachTypeAsItsValue) {
    // Signed 8-bit -1 is -1: inside the window -2..2, grey 255 * 1 / 4 = 63.75 -> 64.
    TMatrice2D s8;
    Make<int8_t>(s8, ct::INT8, 1, 1, {-1});
    TMappa map;
    // Alpha 0 leaves the top byte clear, so the word is the grey repeated in the three colour
    // bytes.
    map.SetFromWindowLevel(s8, -2.0, 2.0, 0, 255, 0);
    EXPECT_EQ(map.PtrDati()[0], 64u * 0x010101u);
    // UINT64 beyond 2^63 is a large positive value, above the window.
    TMatrice2D u64;
    Make<uint64_t>(u64, ct::UINT64, 1, 1, {(uint64_t{1} << 63) + 5});
    map.SetFromWindowLevel(u64, 0.0, 100.0, 0, 255, 0);
    EXPECT_EQ(map.PtrDati()[0], 0xFFFFFFu);
    // Unsupported types size the map and write nothing.
    TMatrice2D c;
    // The map is first filled at a different size so that an unwritten pixel keeps a recognisable
    // word.
    c.SetDims(ct::COMPLEX32, 2, 3);
    map.SetDims(6, 1);
    map.Fill(0x12345678);
    map.SetFromWindowLevel(c, 0.0, 1.0, 0, 255, 0);
    EXPECT_EQ(map.Dims(), (TVector2i{2, 3}));
    EXPECT_EQ(map.PtrDati()[5], 0x12345678u);
}

TEST(Mappa, NegativeSlopeIsAnInvertedRamp) {
    // u = -2 v + 100; window on u from 0 to 200 (v from 50 down to -50).
    TMatrice2D m;
    Make<int16_t>(m, ct::INT16, 7, 1, {-60, -50, -25, 0, 25, 50, 60});
    TMappa map;
    // The seven-argument form windows u = gain * v + offset: v = -25 gives u = 150 and grey 255 *
    // 150 / 200 = 191.25, and v = -60 gives u = 220, above the window, so 255.
    map.SetFromWindowLevel(m, -2.0, 100.0, 0.0, 200.0, 0, 255, 0);
    const uint8_t expect[] = {255, 255, 191 /* 191.25 */, 128 /* 127.5 */, 64 /* 63.75 */, 0, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(map.PtrDati()[i], expect[i] * 0x010101u) << i;
}

// Where the width is zero or negative the level is the mean of the two ends, and only values
// strictly above it turn white: with u = -v, 0 and -49 are above -50, while -50 itself is black.
TEST(Mappa, WindowWidthZeroOrLessIsAStepAtTheLevel) {
    TMatrice2D m;
    Make<int16_t>(m, ct::INT16, 4, 1, {0, 49, 50, 51});
    struct Case {
        double minVal, MaxVal, gain;
        uint32_t expect[4];
    } cases[] = {
        {50, 50, 1, {0, 0, 0, 0xFFFFFF}},                  // width 0
        {60, 40, 1, {0, 0, 0, 0xFFFFFF}},                  // width -20, level 50
        {-50, -50, -1, {0xFFFFFF, 0xFFFFFF, 0, 0}},        // negative slope: u = -v
    };
    for (const auto& c : cases) {
        TMappa map;
        map.SetFromWindowLevel(m, c.gain, 0.0, c.minVal, c.MaxVal, 0, 255, 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(map.PtrDati()[i], c.expect[i]) << c.minVal << " " << i;
    }
}

TEST(Mappa, TableOfSmallIntegersEqualsTheDirectArithmetic) {
    // The same values as INT16 (per-call table) and INT32 (element by element).
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-32768, 32767);
    TMatrice2D a, b;
    a.SetDims(ct::INT16, 256, 256);
    b.SetDims(ct::INT32, 256, 256);
    // The chained assignment stores the same cast int16 value in both matrices.
    for (int i = 0; i < a.Count(); ++i) b.Data<int32_t>()[i] = a.Data<int16_t>()[i] = static_cast<int16_t>(d(rng));
    // Let some values fall exactly on the window edges.
    a.Data<int16_t>()[0] = b.Data<int32_t>()[0] = 39;
    // With gain 1 and offset -1024, 39 and 439 land exactly on the first window's ends, -985 and
    // -585.
    a.Data<int16_t>()[1] = b.Data<int32_t>()[1] = 439;
    struct W {
        double gain, offset, lo, hi;
    } windows[] = {{1, -1024, -985, -585}, {1, 0, -32768, 32767}, {0.37, 12.5, -10, 3000.25}, {-1.5, 7, -500, 9000},
                   {2.0, 0, 100, 100},     {1, 0, 1e9, 2e9},     {0, 40, 0, 80},           {3.3, -2, -1e30, 1e30}};
    // One map kept over all windows (its table is refilled only where a
    // window moved), in both orders, beside fresh maps.
    TMappa kept;
    const auto check = [&](const W& w) {
        TMappa ma, mb;
        ma.SetFromWindowLevel(a, w.gain, w.offset, w.lo, w.hi, 0, 255, 255);
        mb.SetFromWindowLevel(b, w.gain, w.offset, w.lo, w.hi, 0, 255, 255);
        kept.SetFromWindowLevel(a, w.gain, w.offset, w.lo, w.hi, 0, 255, 255);
        EXPECT_EQ(Words(ma), Words(mb)) << w.gain << " " << w.lo << " " << w.hi;
        EXPECT_EQ(Words(kept), Words(mb)) << w.gain << " " << w.lo << " " << w.hi;
    };
    for (const auto& w : windows) check(w);
    for (int i = std::size(windows) - 1; i >= 0; --i) check(windows[i]);
    // Windows of width 300 shifted by 97 each step move the kept map's table only partly.
    for (double c = -900; c < 900; c += 97) check({1, 0, c - 150, c + 150});
    // A Bottom other than 0 wraps the ramp past 255: every entry is computed.
    TMappa ma, mb;
    ma.SetFromWindowLevel(a, 1.0, 0.0, -1000.0, 1000.0, 100, 255, 0);
    mb.SetFromWindowLevel(b, 1.0, 0.0, -1000.0, 1000.0, 100, 255, 0);
    EXPECT_EQ(Words(ma), Words(mb));
    // A small map: the clamped table of the window's range.
    TMatrice2D sa, sb;
    sa.SetDims(ct::INT16, 40, 30);
    sb.SetDims(ct::INT32, 40, 30);
    // The 1200 values run -600..599, covering both sides of the window -300..200.
    for (int i = 0; i < sa.Count(); ++i) sb.Data<int32_t>()[i] = sa.Data<int16_t>()[i] = static_cast<int16_t>(i - 600);
    ma.SetFromWindowLevel(sa, 1.0, 0.0, -300.0, 200.0, 0, 255, 7);
    mb.SetFromWindowLevel(sb, 1.0, 0.0, -300.0, 200.0, 0, 255, 7);
    EXPECT_EQ(Words(ma), Words(mb));
    // UINT16 and 8-bit types too.
    TMatrice2D u16, u32;
    u16.SetDims(ct::UINT16, 64, 64);
    u32.SetDims(ct::UINT32, 64, 64);
    // i * 17 overflows 16 bits for large i; the uint16 cast happens first, so both matrices hold
    // the same wrapped value.
    for (int i = 0; i < u16.Count(); ++i) u32.Data<uint32_t>()[i] = u16.Data<uint16_t>()[i] = static_cast<uint16_t>(i * 17);
    ma.SetFromWindowLevel(u16, 0.5, 3.0, 100.0, 20000.0, 0, 255, 0);
    mb.SetFromWindowLevel(u32, 0.5, 3.0, 100.0, 20000.0, 0, 255, 0);
    EXPECT_EQ(Words(ma), Words(mb));
}

TEST(Mappa, WidePathGivesTheBitsOfTheTable) {
    // Where the processor has the wide path, 16-bit maps are computed both
    // ways and beside the element-by-element arithmetic of INT32; an odd
    // pixel count leaves a tail for the table.
    if (!detail::WideWindowAvailable()) GTEST_SKIP() << "no AVX-512 on this processor";
    std::mt19937 rng(11);
    TMatrice2D s16, u16, s32, u32;
    // 131 * 61 = 7991 pixels, an odd count.
    for (TMatrice2D* m : {&s16, &u16}) m->SetDims(m == &s16 ? ct::INT16 : ct::UINT16, 131, 61);
    s32.SetDims(ct::INT32, 131, 61);
    u32.SetDims(ct::UINT32, 131, 61);
    std::uniform_int_distribution<int> d(-1500, 1500);
    for (int i = 0; i < s16.Count(); ++i) {
        // The first 1200 pixels cover -600..599, each value of every window below, before the
        // noise.
        const int v = i < 1200 ? i - 600 : d(rng);  // every value of the ramps below, then noise
        s32.Data<int32_t>()[i] = s16.Data<int16_t>()[i] = static_cast<int16_t>(v);
        // The unsigned copies are shifted up by 1500, so they stay within 0..3000.
        u32.Data<uint32_t>()[i] = u16.Data<uint16_t>()[i] = static_cast<uint16_t>(v + 1500);
    }
    struct W {
        double gain, offset, lo, hi;
        uint8_t bottom, top, alpha;
    } windows[] = {{1, 0, -200, 200, 0, 255, 255},      // ties at .5 (255 / 400)
                   {1, 0, -150.5, 249.5, 0, 255, 0},    {-1, 3, -300, 100, 0, 255, 255},
                   {0.75, -10.25, -100, 160, 0, 255, 7}, {2, 0, -400, 400, 30, 200, 255},
                   {1, 0, -100, 100, 100, 255, 0},      {1, 0, 0, 1, 0, 255, 255}};
    for (const W& w : windows) {
        for (auto [m16, m32] : {std::pair{&s16, &s32}, std::pair{&u16, &u32}}) {
            // Lowering the offset by 1500 * gain undoes the unsigned shift: gain * (v + 1500) +
            // offset - 1500 * gain equals gain * v + offset.
            const double shift = m16 == &u16 ? 1500 * w.gain : 0;
            TMappa wide, table, ref;
            wide.SetFromWindowLevel(*m16, w.gain, w.offset - shift, w.lo, w.hi, w.bottom, w.top, w.alpha);
            // The switch is shared, so it is turned back on before the reference map and for the
            // tests that follow.
            detail::SetWideWindowEnabled(false);
            table.SetFromWindowLevel(*m16, w.gain, w.offset - shift, w.lo, w.hi, w.bottom, w.top, w.alpha);
            detail::SetWideWindowEnabled(true);
            ref.SetFromWindowLevel(*m32, w.gain, w.offset - shift, w.lo, w.hi, w.bottom, w.top, w.alpha);
            EXPECT_EQ(Words(wide), Words(ref)) << w.gain << " " << w.lo << " " << w.hi << " " << int(w.bottom);
            EXPECT_EQ(Words(table), Words(ref)) << w.gain << " " << w.lo << " " << w.hi << " " << int(w.bottom);
        }
    }
}

TEST(Mappa, EightPlacementsOfAThreeByTwoMatrix) {
    // Element values 0..5 map to grey 0..5 in the window 0..255.
    TMatrice2D m;
    // The arguments after the matrix are flip and rotation, in quarter turns; rotation 1 gives 2 x
    // 3 with first row {3, 0}, column 0 of the matrix read from the bottom row up.
    Make<uint8_t>(m, ct::UINT8, 3, 2, {0, 1, 2, 3, 4, 5});
    struct Case {
        int rot;
        bool flip;
        int w, h;
        std::vector<uint32_t> grey;
    } cases[] = {
        {0, false, 3, 2, {0, 1, 2, 3, 4, 5}}, {0, true, 3, 2, {2, 1, 0, 5, 4, 3}},
        {1, false, 2, 3, {3, 0, 4, 1, 5, 2}}, {1, true, 2, 3, {0, 3, 1, 4, 2, 5}},
        {2, false, 3, 2, {5, 4, 3, 2, 1, 0}}, {2, true, 3, 2, {3, 4, 5, 0, 1, 2}},
        {3, false, 2, 3, {2, 5, 1, 4, 0, 3}}, {3, true, 2, 3, {5, 2, 4, 1, 3, 0}},
        // Any integer, taken modulo 4.
        {-1, false, 2, 3, {2, 5, 1, 4, 0, 3}}, {-2, true, 3, 2, {3, 4, 5, 0, 1, 2}},
        {-3, false, 2, 3, {3, 0, 4, 1, 5, 2}}, {5, false, 2, 3, {3, 0, 4, 1, 5, 2}},
    };
    for (const auto& c : cases) {
        TMappa map;
        map.SetFromWindowLevel(m, c.flip, c.rot, 0.0, 255.0, 0, 255, 0);
        EXPECT_EQ(map.Dims(), (TVector2i{c.w, c.h})) << c.rot << c.flip;
        std::vector<uint32_t> g;
        for (uint32_t w : Words(map)) g.push_back(w & 0xFF);
        EXPECT_EQ(g, c.grey) << "rot " << c.rot << " flip " << c.flip;
        // The rescaled form places the same way.
        TMappa map2;
        // The rescaled form with gain 1 and offset 0 windows the same values, so it must place
        // them the same way.
        map2.SetFromWindowLevel(m, c.flip, c.rot, 1.0, 0.0, 0.0, 255.0, 0, 255, 0);
        EXPECT_EQ(Words(map2), Words(map));
    }
}

TEST(Mappa, PlanesWindowLevel) {
    TMatrice2D m;
    Make<int16_t>(m, ct::INT16, 6, 1, {-10, 50, 100, 200, 25, 75});
    TMappa map;
    // Three samples make one pixel, so six values give 2 x 1. With gain 2 the window 0..200 on u
    // spans v 0..100, and the first sample lands in the red byte and the third in the low byte.
    map.SetFromWindowLevelPlanes(m, 3, 2.0, 0.0, 0.0, 200.0, 0x80);  // lo 0, hi 100, scale 2.55
    ASSERT_EQ(map.Dims(), (TVector2i{2, 1}));
    // 50 * 2.55 = 127.5 -> 128 (the product is rounded to Single, then to even).
    EXPECT_EQ(map.PtrDati()[0], 0x800080FFu);
    // The second pixel's samples 200, 25 and 75 map to 255, 64 and 191.
    EXPECT_EQ(map.PtrDati()[1], 0x80FF40BFu);  // 63.75 -> 64, 191.25 -> 191
    EXPECT_EQ(Message([&] { map.SetFromWindowLevelPlanes(m, 4, 1, 0, 0, 1, 0); }), "Planes 4 not supported");
    TMatrice2D w10;
    w10.SetDims(ct::UINT8, 10, 1);
    // Ten elements are not a multiple of three planes.
    EXPECT_EQ(Message([&] { map.SetFromWindowLevelPlanes(w10, 3, 1, 0, 0, 1, 0); }), "Size is not muptiple of planes");
}

TEST(Mappa, FittedWindowLevelClipsAndSamples) {
    // A constant 4 x 4 image at twice the width into a 6 x 4 map, starting
    // two columns left of it: the start point moves by the clipped columns.
    TMatrice2D m;
    m.SetDims(ct::UINT16, 4, 4);
    m.Fill(int64_t{100});
    for (const bool mono2 : {true, false}) {
        TMappa map;
        map.SetDims(6, 4);
        map.Fill(0x11111111);
        // Source rectangle 0..3 and destination -2..5 are inclusive; mono2 false inverts the grey.
        map.AdattaWindowLevel(m, Rect(0, 0, 3, 3), Rect(-2, 0, 5, 3), 1, 0, 0, 200, mono2);
        const uint32_t in = mono2 ? 0x808080 : 0x7F7F7F;  // 127.5 -> 128, inverted 127
        // Columns sample x = 1.25, 1.75, 2.25, 2.75, 3.25, 3.75; rows y = 0.5 .. 3.5:
        // all within the last column and row.
        EXPECT_EQ(Words(map), std::vector<uint32_t>(24, in)) << mono2;
    }
    // At 1:1 the last column and row are drawn, their neighbour held at the edge.
    {
        TMatrice2D ramp;
        ramp.SetDims(ct::UINT16, 3, 2);
        for (int i = 0; i < 6; ++i) ramp.Data<uint16_t>()[i] = static_cast<uint16_t>(i % 3 * 100);
        TMappa map;
        map.SetDims(4, 3);
        map.Fill(0x11111111);
        map.AdattaWindowLevel(ramp, Rect(0, 0, 2, 1), Rect(0, 0, 2, 1), 1, 0, 0, 400, true);
        // x = 0.5, 1.5, 2.5: 50, 150, 200 -> 31.875, 95.625, 127.5 -> 32, 96, 128; outside
        // the destination the map keeps its pixels.
        const std::vector<uint32_t> row{0x202020, 0x606060, 0x808080, 0x11111111};
        std::vector<uint32_t> expect;
        for (int y = 0; y < 2; ++y) expect.insert(expect.end(), row.begin(), row.end());
        expect.insert(expect.end(), 4, 0x11111111);
        EXPECT_EQ(Words(map), expect);
    }
    // A negative slope inverts; a destination beyond the map draws nothing.
    TMappa map;
    map.SetDims(2, 1);
    map.Fill(0x11111111);
    TMatrice2D two;
    two.SetDims(ct::UINT16, 3, 2);
    two.Fill(int64_t{10});
    // Gain -1 maps every value of 10 to u = -10, the middle of the window.
    map.AdattaWindowLevel(two, Rect(0, 0, 2, 0), Rect(0, 0, 2, 0), -1, 0, -20, 0, true);
    EXPECT_EQ(Words(map), (std::vector<uint32_t>{0x808080, 0x808080}));  // u = -10 in -20..0
    map.Fill(0x11111111);
    // Destination columns 5..9 all lie beyond the two-column map.
    map.AdattaWindowLevel(two, Rect(0, 0, 2, 0), Rect(5, 0, 9, 0), 1, 0, 0, 20, true);
    EXPECT_EQ(Words(map), (std::vector<uint32_t>{0x11111111, 0x11111111}));
}

// ---- Lookup tables and colour imports

TEST(Mappa, LutRangesAndEmptyLutInBothBuilds) {
    TMatrice2D m;
    Make<int16_t>(m, ct::INT16, 4, 1, {4, 5, 7, 8});
    // The table covers values 5..7: below 5 takes its first entry and above 7 its last, so 4 gives
    // 0x0A and 8 gives 0x1E; inverted entries are 255 minus the entry, 10 becoming 0xF5.
    const std::vector<uint8_t> lut{10, 20, 30};  // values 5..7
    struct Case {
        TMappaBuild build;
        bool empty, invert;
        std::vector<uint32_t> expect;
    } cases[] = {
        {TMappaBuild::Viewer, false, false, {0x0A0A0A, 0x0A0A0A, 0x1E1E1E, 0x1E1E1E}},
        {TMappaBuild::Viewer, false, true, {0xF5F5F5, 0xF5F5F5, 0xE1E1E1, 0xE1E1E1}},
        {TMappaBuild::Viewer, true, false, {0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
        {TMappaBuild::Viewer, true, true, {0xFFFFFF, 0, 0, 0}},
        {TMappaBuild::Print, true, false, {0, 0, 0, 0}},
        {TMappaBuild::Print, true, true, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
    };
    for (const auto& c : cases) {
        TMappa map(c.build);
        map.SetFromLUT(m, 5, c.empty ? std::span<const uint8_t>() : std::span<const uint8_t>(lut), c.invert);
        EXPECT_EQ(Words(map), c.expect) << int(c.build) << c.empty << c.invert;
    }
    // UINT32 compares unsigned: the largest value is above the table.
    TMatrice2D u;
    Make<uint32_t>(u, ct::UINT32, 2, 1, {0xFFFFFFFFu, 6});
    TMappa map;
    map.SetFromLUT(u, 5, lut, false);
    // 6 is the table's second entry, 20, or 0x14.
    EXPECT_EQ(Words(map), (std::vector<uint32_t>{0x1E1E1E, 0x141414}));
}

TEST(Mappa, ColourImportByteOrders) {
    TMatrice2D rgb;
    Make<uint8_t>(rgb, ct::UINT8, 3, 1, {10, 20, 30});
    TMatrice2D argb;
    Make<uint8_t>(argb, ct::UINT8, 4, 1, {10, 20, 30, 40});
    TMappa map;
    // SetFromRGB puts the first sample in the low byte and SetFromBGR puts it in the red byte; the
    // second argument becomes the alpha byte.
    map.SetFromRGB(rgb, 0);
    EXPECT_EQ(map.PtrDati()[0], 0x001E140Au);
    map.SetFromBGR(rgb, 0x7F);
    EXPECT_EQ(map.PtrDati()[0], 0x7F0A141Eu);
    map.SetFromARGB(argb);
    EXPECT_EQ(map.PtrDati()[0], 0x281E140Au);
    uint8_t bytes[4];
    std::memcpy(bytes, map.PtrDati(), 4);  // a straight copy of the samples
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
    map.SetFromABGR(argb);
    // ABGR swaps the first and third samples and keeps alpha from the fourth.
    EXPECT_EQ(map.PtrDati()[0], 0x280A141Eu);

    // Each sample type to one byte.
    TMatrice2D s16;
    // Signed samples are shifted by half their range before the top byte is taken: -32768, 0 and
    // 32767 become 0x00, 0x80 and 0xFF.
    Make<int16_t>(s16, ct::INT16, 3, 1, {-32768, 0, 32767});
    map.SetFromRGB(s16, 0);
    EXPECT_EQ(map.PtrDati()[0], 0x00FF8000u);
    TMatrice2D s8;
    Make<int8_t>(s8, ct::INT8, 3, 1, {-128, 0, 127});
    map.SetFromRGB(s8, 0);
    EXPECT_EQ(map.PtrDati()[0], 0x00FF8000u);
    TMatrice2D u16;
    Make<uint16_t>(u16, ct::UINT16, 3, 1, {0x00FF, 0x1234, 0xFF00});
    // Unsigned 16-bit samples keep their high byte: 0x1234 becomes 0x12.
    map.SetFromRGB(u16, 0);
    EXPECT_EQ(map.PtrDati()[0], 0x00FF1200u);
    TMatrice2D s32;
    Make<int32_t>(s32, ct::INT32, 3, 1, {INT32_MIN, -1, 0x7F000000});
    // -1 plus 2^31 is 0x7FFFFFFF, so 0x7F; 0x7F000000 becomes 0xFF.
    map.SetFromRGB(s32, 0);
    EXPECT_EQ(map.PtrDati()[0], 0x00FF7F00u);

    TMatrice2D bad;
    bad.SetDims(ct::UINT8, 4, 1);
    // A width of 4 bytes is not three samples per pixel.
    EXPECT_EQ(Message([&] { map.SetFromRGB(bad, 0); }), "dimensione X della matrice diversa da 3*Nx");
    bad.SetDims(ct::UINT8, 6, 1);
    EXPECT_EQ(Message([&] { map.SetFromABGR(bad); }), "dimensione X della matrice diversa da 4*Nx");
    bad.SetDims(ct::FLOAT32, 3, 1);
    EXPECT_EQ(Message([&] { map.SetFromBGR(bad, 0); }),
              "La matrice non è di tipo UINT8, INT8, UINT16, INT16, UINT32 o INT32");
    EXPECT_EQ(Message([&] { map.SetFromLuminance(bad, 0); }), "La matrice non è di tipo UINT8 o INT8");
    Make<int8_t>(s8, ct::INT8, 2, 1, {-1, 7});
    // Luminance takes the signed byte as it stands, -1 giving 0xFF, unlike the half-range shift of
    // SetFromRGB.
    map.SetFromLuminance(s8, 0x10);
    EXPECT_EQ(Words(map), (std::vector<uint32_t>{0x10FFFFFF, 0x10070707}));
}

// ---- Pixel-wise edits

TEST(Mappa, PixelEdits) {
    TMappa map;
    map.SetDims(2, 2);
    // Every case starts from these four words, so none depends on the one before.
    const auto reset = [&] {
        const uint32_t w[] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
        std::memcpy(map.PtrDati(), w, sizeof w);
    };
    TLut inc;
    // The uint8_t cast wraps 255 + 1 to 0, which ApplyMonoLUT shows as 0xFF becoming 0x00.
    for (int i = 0; i < 256; ++i) inc[i] = static_cast<uint8_t>(i + 1);
    TLut id;
    for (int i = 0; i < 256; ++i) id[i] = static_cast<uint8_t>(i);
    struct Case {
        const char* name;
        std::function<void()> op;
        std::vector<uint32_t> expect;
    } cases[] = {
        {"Fill", [&] { map.Fill(7); }, {7, 7, 7, 7}},
        {"FillColor", [&] { map.FillColor(0xAB010203); }, {0x11010203, 0x55010203, 0x99010203, 0xDD010203}},
        {"FillRed", [&] { map.FillRed(0); }, {0x11003344, 0x55007788, 0x9900BBCC, 0xDD00FF00}},
        {"FillGreen", [&] { map.FillGreen(0); }, {0x11220044, 0x55660088, 0x99AA00CC, 0xDDEE0000}},
        {"FillBlu", [&] { map.FillBlu(1); }, {0x11223301, 0x55667701, 0x99AABB01, 0xDDEEFF01}},
        {"FillAlpha", [&] { map.FillAlpha(0); }, {0x00223344, 0x00667788, 0x00AABBCC, 0x00EEFF00}},
        {"ApplyLUT", [&] { map.ApplyLUT(inc, id, id); }, {0x11233344, 0x55677788, 0x99ABBBCC, 0xDDEFFF00}},
        {"ApplyMonoLUT", [&] { map.ApplyMonoLUT(inc); }, {0x11233445, 0x55677889, 0x99ABBCCD, 0xDDEF0001}},
        {"InvertARGB", [&] { map.InvertARGB(); }, {0xEEDDCCBB, 0xAA998877, 0x66554433, 0x221100FF}},
        {"Swap_BR", [&] { map.Swap_BR(); }, {0x11443322, 0x55887766, 0x99CCBBAA, 0xDD00FFEE}},
        {"FlipY", [&] { map.FlipY(); }, {0x99AABBCC, 0xDDEEFF00, 0x11223344, 0x55667788}},
    };
    for (const auto& c : cases) {
        reset();
        c.op();
        EXPECT_EQ(Words(map), c.expect) << c.name;
    }
    // Grey is 0.299 R + 0.587 G + 0.114 B, rounded; alpha 0.
    map.SetDims(3, 1);
    // Pixel 0 is red with alpha set; alpha is ignored by every writer below.
    const uint32_t w[] = {0xFFFF0000, 0x0000FF00, 0x00FFFFFF};
    std::memcpy(map.PtrDati(), w, sizeof w);
    uint8_t lum[3], rgb[9], planar[9];
    map.WriteToMemoryLuminance(lum);
    map.WriteToMemoryRGB(rgb);
    map.WriteToMemoryRGBPlanar(planar);
    EXPECT_EQ(std::vector<uint8_t>(lum, lum + 3), (std::vector<uint8_t>{76, 150, 255}));  // 76.245, 149.685
    // Each pixel is written low byte first, so red comes out as 0, 0, 255.
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 9), (std::vector<uint8_t>{0, 0, 255, 0, 255, 0, 255, 255, 255}));
    // One plane per channel, red first: the red bytes of the three pixels are 255, 0, 255, then
    // green, then blue.
    EXPECT_EQ(std::vector<uint8_t>(planar, planar + 9), (std::vector<uint8_t>{255, 0, 255, 0, 255, 255, 0, 0, 255}));
    map.SetMonochrome();
    // SetMonochrome repeats each grey in the three colour bytes and clears alpha.
    EXPECT_EQ(Words(map), (std::vector<uint32_t>{0x4C4C4C, 0x969696, 0xFFFFFF}));
    // At 0x96 two of the three pixels, 0x969696 and 0xFFFFFF, reach the threshold; at 0x97 only
    // white does. An empty map gives 0.
    EXPECT_FLOAT_EQ(map.CountPixelsOn(0x96), 2.0f / 3);
    EXPECT_FLOAT_EQ(map.CountPixelsOn(0x97), 1.0f / 3);
    TMappa empty;
    EXPECT_EQ(empty.CountPixelsOn(0), 0.0f);

    TMatrice2D mask;
    Make<uint8_t>(mask, ct::UINT8, 3, 1, {1, 2, 1});
    // Pixels whose mask element equals 1 take the whole word 0xAA, alpha included, and the others
    // keep theirs.
    map.FillMask(mask, 1, 0xAA);
    EXPECT_EQ(Words(map), (std::vector<uint32_t>{0xAA, 0x969696, 0xAA}));
    mask.SetDims(ct::UINT8, 1, 3);
    EXPECT_EQ(Message([&] { map.FillMask(mask, 1, 0); }), "La matrice Mask non ha le stesse dimensioni di Self");
    mask.SetDims(ct::INT8, 3, 1);
    EXPECT_EQ(Message([&] { map.FillMask(mask, 1, 0); }), "La matrice Mask non è di tipo UINT8");
}

// ---- Overlays

TEST(Mappa, OverlayOffsets) {
    // Overlay 4 x 2 with every element set.
    TMatrice2D ov;
    // Map pixel (x, y) takes overlay element (x + X, y + Y); whatever falls outside the 4 x 2
    // overlay leaves the map pixel unchanged.
    Make<uint8_t>(ov, ct::UINT8, 4, 2, {1, 1, 1, 1, 1, 1, 1, 1});
    struct Case {
        int X, Y;
        const char* rows;  // map 3 x 3, '#' painted
    } cases[] = {
        {0, 0, "###"
               "###"
               "..."},
        {2, 0, "##."  // map column 0 from overlay column 2
               "##."
               "..."},
        {-1, -1, "..."
                 ".##"
                 ".##"},
        {0, 1, "###"
               "..."
               "..."},
        {4, 0, "..."
               "..."
               "..."},
    };
    for (const auto& c : cases) {
        TMappa map;
        map.SetDims(3, 3);
        map.Fill(0);
        map.CopyOverlayFrom(ov, 0xFF00FF, c.X, c.Y);
        std::string got;
        for (uint32_t w : Words(map)) got += w ? '#' : '.';
        EXPECT_EQ(got, c.rows) << c.X << "," << c.Y;
    }
    TMatrice2D o16;
    o16.SetDims(ct::INT16, 1, 1);
    TMappa map;
    map.SetDims(1, 1);
    EXPECT_EQ(Message([&] { map.CopyOverlayFrom(o16, 0, 0, 0); }), "La matrice overlay deve essere a 8 bit");
}

TEST(Mappa, WriteOverlayToMatrice) {
    TMappa map;
    map.SetDims(3, 1);
    const uint32_t w[] = {0xFFFF0000, 0x00FF00, 0x123456};
    std::memcpy(map.PtrDati(), w, sizeof w);
    for (const uint8_t code : {ct::UINT8, ct::INT16, ct::UINT32, ct::UINT64, ct::FLOAT64}) {
        TMatrice2D m;
        m.SetDims(code, 4, 1);
        m.Fill(int64_t{9});
        // The map goes into the matrix from column 1: a pixel equal to the first colour writes
        // 0x1FF, one equal to the second writes 0xABCDEF01, and the third pixel matches neither,
        // so column 3 keeps its 9 like column 0.
        map.WriteOverlayToMatrice(1, 0, m, 0xFFFF0000, 0x00FF00, 0x1FF, 0xABCDEF01);
        DispatchCodeType(code, [&](auto tag) {
            using T = typename decltype(tag)::type;
            if constexpr (ScalarElem<T>) {
                EXPECT_EQ(m.Data<T>()[0], T(9));
                // The expected values go through the same cast to T, so narrow types hold the
                // truncated value.
                EXPECT_EQ(m.Data<T>()[1], static_cast<T>(uint32_t{0x1FF}));
                EXPECT_EQ(m.Data<T>()[2], static_cast<T>(uint32_t{0xABCDEF01}));
                EXPECT_EQ(m.Data<T>()[3], T(9));
            }
        });
    }
    // The print build never matches a negative first colour.
    TMappa print(TMappaBuild::Print);
    map.CopyTo(print);
    TMatrice2D m;
    m.SetDims(ct::UINT8, 3, 1);
    m.Fill(int64_t{0});
    // At offset 0 the first pixel matches nothing and stays 0, while the second still writes 2.
    print.WriteOverlayToMatrice(0, 0, m, 0xFFFF0000, 0x00FF00, 1, 2);
    EXPECT_EQ(m.Data<uint8_t>()[0], 0);
    EXPECT_EQ(m.Data<uint8_t>()[1], 2);
}

// ---- Resampling

TEST(Mappa, ResamplingBetweenIdenticalFramesAndFromItsOwnRectangle) {
    // Identical frames copy every pixel, the last row and column included.
    TMappa src;
    src.SetDims(4, 3);
    for (int i = 0; i < 12; ++i) src.PtrDati()[i] = 0x01020304u * (i + 1);
    const uint32_t outVal = 0xDEADBEEF;
    // Source and output share one frame, so every output pixel samples the centre of its own
    // source pixel.
    const TRefGlobale ref = BuildRefGlobale(4, 3, {10, 20, 30}, {0, 1, 0}, {0, 0, -1}, {0.5f, 0.5f});
    TMappa out;
    out.SetDims(4, 3);
    src.TrasformaMappa(ref, out, ref, outVal);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(out.PtrDati()[y * 4 + x], src.PtrDati()[y * 4 + x]) << x << "," << y;
        }
    // The whole map as its own quadrilateral gives the same.
    const TQudrilatero q = {{0, 0}, {4, 0}, {4, 3}, {0, 3}};
    TMappa out2;
    out2.SetDims(4, 3);
    src.TrasformaMappaFromRect(q, out2, outVal);
    EXPECT_EQ(Words(out2), Words(out));
    // Half a pixel between two columns: each byte the mean, ties to even.
    TMappa two;
    two.SetDims(3, 2);
    const uint32_t w[] = {0x00000001, 0x02000004, 0, 0x00000001, 0x02000004, 0};
    std::memcpy(two.PtrDati(), w, sizeof w);
    // The single output pixel centre falls at source x = 1.0, midway between the centres of
    // columns 0 and 1.
    const TQudrilatero half = {{0.5f, 0}, {1.5f, 0}, {1.5f, 1}, {0.5f, 1}};
    TMappa one;
    one.SetDims(1, 1);
    two.TrasformaMappaFromRect(half, one, outVal);
    EXPECT_EQ(one.PtrDati()[0], 0x01000002u);  // alpha 0.5*2 = 1; blue 2.5 -> 2
    // A one-pixel map renders; beyond the centre of the last pixel is outside.
    TMappa dot;
    dot.SetDims(1, 1);
    dot.PtrDati()[0] = 0x00ABCDEF;
    TMappa big;
    big.SetDims(3, 3);
    // Output pixel centres sit at -0.5, 0.5 and 1.5 in source units; only 0.5 lies on the dot, so
    // the eight others take outVal.
    const TQudrilatero around = {{-1, -1}, {2, -1}, {2, 2}, {-1, 2}};
    dot.TrasformaMappaFromRect(around, big, outVal);
    std::vector<uint32_t> expect(9, outVal);
    expect[4] = 0x00ABCDEF;
    EXPECT_EQ(Words(big), expect);
}

// ---- Files and bitmaps

TEST(Mappa, BitmapFileHeaderAndPixelsReadBackByQt) {
    TMappa map;
    map.SetDims(5, 3);
    for (int i = 0; i < 15; ++i) map.PtrDati()[i] = 0x00102030u + 0x00010305u * i;
    TMemoryStream f;
    map.ToBitmap(f);
    const auto& b = f.Bytes();
    // 54 header bytes plus 5 * 3 pixels * 4 bytes; 114 is also the file size stored at offset 2.
    ASSERT_EQ(b.size(), 54u + 60);
    const auto u32 = [&](size_t o) { return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24; };
    const auto u16 = [&](size_t o) { return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8; };
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(u32(2), 114u);
    EXPECT_EQ(u32(6), 0u);
    // The pixel data starts at offset 54, after the 40-byte info header; 32 bits per pixel, with
    // every field from 30 to 53 zero.
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 5u);
    EXPECT_EQ(static_cast<int32_t>(u32(22)), -3);  // top-down
    EXPECT_EQ(u16(26), 1u);
    EXPECT_EQ(u16(28), 32u);
    for (size_t o = 30; o < 54; o += 4) EXPECT_EQ(u32(o), 0u) << o;
    EXPECT_EQ(b[54], 0x30);  // first pixel, blue first
    EXPECT_EQ(b[55], 0x20);
    EXPECT_EQ(b[56], 0x10);

    QImage img;
    // Qt reading the same pixels in the same rows confirms the negative height and the byte order.
    ASSERT_TRUE(img.loadFromData(b.data(), static_cast<int>(b.size()), "BMP"));
    ASSERT_EQ(img.width(), 5);
    ASSERT_EQ(img.height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(img.pixel(x, y) & 0xFFFFFFu, map.PtrDati()[y * 5 + x]) << x << "," << y;

    // And back into a map, rows top-down.
    TMappa back;
    back.ReadFromBitmap(img);
    ASSERT_EQ(back.Dims(), map.Dims());
    for (int i = 0; i < 15; ++i) EXPECT_EQ(back.PtrDati()[i] & 0xFFFFFF, map.PtrDati()[i]);
    // An empty image empties the map.
    back.ReadFromBitmap(QImage());
    EXPECT_EQ(back.PixelCount(), 0);
    // Another depth is converted first.
    QImage grey(2, 1, QImage::Format_Grayscale8);
    grey.fill(0x40);
    // Pixel 1 of the converted grey image reads back as the grey repeated in all three colour
    // bytes.
    back.ReadFromBitmap(grey);
    EXPECT_EQ(back.PtrDati()[1] & 0xFFFFFF, 0x404040u);
}

// ---- Drawing on a canvas

TEST(Mappa, DrawModesPlaceTheMap) {
    // Mode 0 centres at 1:1, mode 1 stretches to fit the smaller ratio, mode 2 resamples to the
    // fitted size and copies 1:1; the inclusive destination {0, 0, 99, 599} is 100 x 600 pixels.
    TMappa map;
    map.SetDims(512, 256);
    map.Fill(0x00336699);
    struct Case {
        uint8_t mode;
        TRect dest;
        std::string op;
    } cases[] = {
        // 1:1 centred: 100 columns of 512 are 206..305.
        {0, {0, 0, 99, 599}, "SetPixels(0,172,100,256,src 512x256,206,0)"},
        {0, {10, 20, 1033, 275}, "SetPixels(266,20,512,256,src 512x256,0,0)"},
        // Fit: rows limit (k = 0.5), columns narrowed about the centre.
        {1, {0, 0, 999, 127}, "StretchPixels(372,0,256,128,src 512x256,0,0,512,256)"},
        {1, {0, 0, 255, 999}, "StretchPixels(0,436,256,128,src 512x256,0,0,512,256)"},
        {1, {0, 0, 1023, 511}, "StretchPixels(0,0,1024,512,src 512x256,0,0,512,256)"},
        {2, {0, 0, 999, 127}, "SetPixels(372,0,256,128,src 256x128,0,0)"},
        {7, {0, 0, 9, 9}, ""},
    };
    for (const auto& c : cases) {
        TRecordingCanvas rec;
        map.DrawToDc(rec, c.dest, c.mode);
        EXPECT_EQ(rec.Ops.empty() ? "" : rec.Ops.back(), c.op) << int(c.mode);
    }
    TRecordingCanvas rec;
    // The inclusive rectangle 5..14 by 5..9 is 10 x 5 pixels.
    map.StretchDrawToDC(rec, {5, 5, 14, 9});
    EXPECT_EQ(rec.Ops.back(), "StretchPixels(5,5,10,5,src 512x256,0,0,512,256)");
}

TEST(Mappa, ResampledFitScalesTheWholeMapIncludingEqualRatios) {
    // A 4 x 4 map in a 8 x 8 rectangle: the ratios are equal and the map
    // doubles (it is not drawn at its own size with a black border).
    TMappa map;
    map.SetDims(4, 4);
    map.Fill(0x00808080);
    TQtCanvas canvas;
    ASSERT_TRUE(canvas.Resize(8, 8));
    // Mode 2 resamples even when the map and the rectangle have the same aspect.
    map.DrawToDc(canvas, {0, 0, 7, 7}, 2);
    const QImage& img = canvas.Image();
    // Scaled about the centre by 2 / 1.001, the map's pixels span 7.992 of the
    // 8: every output pixel's centre lies on them, the outermost ones included.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(img.pixel(x, y) & 0xFFFFFF, 0x808080u) << x << "," << y;
}

/*
 * Checks the sub-matrix helpers on small hand-built matrices: cutting a window with a fill value
 * for the outside, centring inside a zero frame, clipped copies between matrices, every quarter
 * turn with and without a mirror, and row or column extraction. Each test builds its input with
 * Mat2 (width, height, then values row by row), runs one helper into an output matrix and compares
 * the flat values and dimensions. Errors are checked by the message text that Raised returns.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/submatrix.h"
#include "imaging/core/tests/numeric_fixture.h"

using namespace korva;
using test::Mat1;
using test::Mat2;
using test::Raised;
using test::Values;

TEST(CutMatrice, FillsOutsideWithOutVal) {
    const Mat2<int16_t> m(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    TMatrice2D out;
    // The rectangle runs from (-1,-1) to (1,1) inclusive, so the 3x3 result is a first row and
    // first column of 7 around the matrix's top-left 2x2 block.
    CutMatrice(m, {-1, -1, 1, 1}, out, 7);
    EXPECT_EQ(out.Dims(), (TVector2i{3, 3}));
    EXPECT_EQ(Values<int16_t>(out), (std::vector<int16_t>{7, 7, 7, 7, 1, 2, 7, 4, 5}));
    // Every code type is written: reals, complex and texts too.
    const Mat2<float> f(2, 1, {1.5f, 2.5f});
    // The fill is given as a long double and lands in the float matrix as -0.25.
    CutMatrice(f, {1, 0, 2, 0}, out, -0.25L);
    EXPECT_EQ(Values<float>(out), (std::vector<float>{2.5f, -0.25f}));
    const Mat2<Complex64> c(1, 1, {{1, 2}});
    // For a complex matrix the fill becomes the real part, with a zero imaginary part.
    CutMatrice(c, {0, 0, 1, 0}, out, 3);
    EXPECT_EQ(Values<Complex64>(out), (std::vector<Complex64>{{1, 2}, {3, 0}}));
    TMatrice2D s;
    s.SetDims(ct::STR, 1, 1);
    s.Fill("ab");
    // For a text matrix the fill is written as its text, so the cell outside reads "4".
    CutMatrice(s, {0, 0, 0, 1}, out, 4);
    EXPECT_EQ(MatStrText(out.Data<MatStr>()[0]), "ab");
    EXPECT_EQ(MatStrText(out.Data<MatStr>()[1]), "4");
    // An empty span is an empty matrix; an inverted one raises.
    CutMatrice(m, {1, 1, 0, 2}, out, 0);
    EXPECT_EQ(out.Count(), 0);
    EXPECT_EQ(Raised([&] { CutMatrice(m, {2, 0, 0, 0}, out, 0); }), "Domensioni negative");
}

TEST(PadZero, CentresAndRefusesSmaller) {
    const Mat2<uint8_t> m(2, 2, {1, 2, 3, 4});
    TMatrice2D out;
    // The 2x2 source sits (5 - 2) / 2 = 1 column and (4 - 2) / 2 = 1 row in, so rows 1 and 2 read
    // 0 1 2 0 0 and 0 3 4 0 0.
    PadZero(m, 5, 4, out);
    EXPECT_EQ(Values<uint8_t>(out),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 0}));
    const Mat2<double> d(1, 1, {2.5});
    PadZero(d, 3, 1, out);
    EXPECT_EQ(Values<double>(out), (std::vector<double>{0, 2.5, 0}));
    // A new width of 1 is below the 2 columns, so this raises even though the height of 4 is
    // larger.
    EXPECT_EQ(Raised([&] { PadZero(m, 1, 4, out); }), "NewSize deve essere più grande");
}

TEST(CopyFromMatrix, ClipsBothSides) {
    const Mat2<int32_t> src(3, 2, {1, 2, 3, 4, 5, 6});
    struct Case {
        TRect rect;
        TPoint pos;
        std::vector<int32_t> expect;  // 3x2 destination, 0 before
    } cases[] = {
        {{0, 0, 2, 1}, {0, 0}, {1, 2, 3, 4, 5, 6}},
        {{0, 0, 2, 1}, {-1, 0}, {2, 3, 0, 5, 6, 0}},   // first source column skipped
        {{0, 0, 2, 1}, {1, 1}, {0, 0, 0, 0, 1, 2}},    // cut at this matrix's edge
        {{-1, 0, 1, 0}, {0, 0}, {0, 1, 2, 0, 0, 0}},   // rectangle before the source
        {{0, 0, 5, 5}, {0, 0}, {1, 2, 3, 4, 5, 6}},    // rectangle past the source
        {{0, 0, 2, 1}, {3, 0}, {0, 0, 0, 0, 0, 0}},    // beyond this matrix's width
        {{2, 1, 0, 0}, {0, 0}, {0, 0, 0, 0, 0, 0}},    // inverted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pos.X) + "," + std::to_string(c.pos.Y));
        // Each case starts from a zeroed destination, so any cell the clipped copy does not reach
        // stays 0.
        Mat2<int32_t> dst(3, 2, {0, 0, 0, 0, 0, 0});
        // Destination first, then the source, the source rectangle and the position in the
        // destination; at position (-1, 0) source column 0 falls before the destination and is
        // dropped.
        CopyFromMatrix(dst, src, c.rect, c.pos);
        EXPECT_EQ(Values<int32_t>(dst), c.expect);
    }
    Mat2<int16_t> other(1, 1, {0});
    // An int16 destination and an int32 source raise even for a single-pixel rectangle.
    EXPECT_EQ(Raised([&] { CopyFromMatrix(other, src, {0, 0, 0, 0}, {0, 0}); }),
              "Le matrici non sono dello stesso tipo");
}

TEST(RotateAndFlip, EveryTurnAndMirror) {
    // 3 x 2: rows 1 2 3 / 4 5 6.
    const Mat2<uint8_t> m(3, 2, {1, 2, 3, 4, 5, 6});
    struct Case {
        bool flip;
        int32_t rot;
        TVector2i dims;
        std::vector<uint8_t> expect;
    } cases[] = {
        {false, 0, {3, 2}, {1, 2, 3, 4, 5, 6}},
        {false, 1, {2, 3}, {4, 1, 5, 2, 6, 3}},
        {false, 2, {3, 2}, {6, 5, 4, 3, 2, 1}},
        {false, 3, {2, 3}, {3, 6, 2, 5, 1, 4}},
        {true, 0, {3, 2}, {3, 2, 1, 6, 5, 4}},
        {true, 1, {2, 3}, {1, 4, 2, 5, 3, 6}},
        {true, 2, {3, 2}, {4, 5, 6, 1, 2, 3}},
        {true, 3, {2, 3}, {6, 3, 5, 2, 4, 1}},
        {false, -1, {2, 3}, {3, 6, 2, 5, 1, 4}},  // one turn anticlockwise
        {false, 5, {2, 3}, {4, 1, 5, 2, 6, 3}},
    };
    // The turn is applied first, clockwise, then each row is mirrored: rot 1 gives 4 1 / 5 2 / 6
    // 3, and with flip that becomes 1 4 / 2 5 / 3 6. Turns count modulo 4, so -1 acts as 3 and 5
    // as 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flip) + " " + std::to_string(c.rot));
        TMatrice2D out;
        RotateAndFlip(m, out, c.flip, c.rot);
        EXPECT_EQ(out.Dims(), c.dims);
        EXPECT_EQ(Values<uint8_t>(out), c.expect);
    }
    // Other code types turn too, and in place.
    Mat2<Complex32> z(2, 1, {{1, 1}, {2, 2}});
    // Source and output are the same object here; a 2x1 row turned once clockwise becomes a 1x2
    // column in the same order.
    RotateAndFlip(z, z, false, 1);
    EXPECT_EQ(z.Dims(), (TVector2i{1, 2}));
    EXPECT_EQ(Values<Complex32>(z), (std::vector<Complex32>{{1, 1}, {2, 2}}));
}

TEST(EstraiRowCol, CopiesAndRangeChecks) {
    const Mat2<float> m(3, 2, {1, 2, 3, 4, 5, 6});
    TMatrice1D line;
    EstraiRow(m, 1, line);
    EXPECT_EQ(Values<float>(line), (std::vector<float>{4, 5, 6}));
    EstraiCol(m, 2, line);
    EXPECT_EQ(Values<float>(line), (std::vector<float>{3, 6}));
    // Column 3 is past the width of 3; for rows the 3 is swapped for 2, the first index past the
    // height of 2.
    for (int32_t bad : {-1, 3}) {
        EXPECT_EQ(Raised([&] { EstraiCol(m, bad, line); }), "Indice fuori dai limiti della matrice");
        EXPECT_EQ(Raised([&] { EstraiRow(m, bad == 3 ? 2 : bad, line); }), "Indice fuori dai limiti della matrice");
    }
}

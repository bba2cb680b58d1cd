// Sub-matrix copies, quarter-turn rotation with mirror, row and column extraction.
#include "imaging/core/submatrix.h"

#include <algorithm>
#include <limits>

#include "imaging/core/ImagingCoreMessages.h"
#include "imaging/core/numeric_detail.h"
#include "platform/error.h"

namespace korva {

namespace {

using numeric_detail::ForElements;

// Counts the inclusive span in 64 bits so that hi - lo + 1 cannot overflow before the check. For
// example, lo = 2 and hi = 5 give 4, while lo = 5 and hi = 2 give -2.
int32_t SpanOf(int32_t lo, int32_t hi) {
    const int64_t n = int64_t{hi} - lo + 1;
    if (n > std::numeric_limits<int32_t>::max()) throw EKorva(msg::MatrixTooLarge);
    return static_cast<int32_t>(n);  // negative for an inverted span: SetDims refuses it
}

// When outMat is M itself: f(tmp) makes the result in a matrix of its own,
// which is then copied into outMat; true when that was done.
template <class F>
bool ThroughCopyIfAliased(const TMatrice2D& M, TMatrice2D& outMat, F&& f) {
    // When the output is a different matrix, the caller writes into it directly. Only
    // self-aliasing pays for the temporary.
    if (&outMat != &M) return false;
    TMatrice2D tmp;
    f(tmp);
    // With no flip and rotation 0, the table entry {1, W, 0} maps each element to its own index.
    RotateAndFlip(tmp, outMat, false, 0);  // a plain copy
    return true;
}

} // namespace

void CutMatrice(const TMatrice2D& M, const TRect& RSorg, TMatrice2D& outMat, long double outVal) {
    // Both spans are checked before the alias test. An oversized rectangle therefore throws before
    // outMat or a temporary is touched.
    const int32_t w = SpanOf(RSorg.Left, RSorg.Right), h = SpanOf(RSorg.Top, RSorg.Bottom);
    // The recursive call writes into tmp, which is never M, so it does not recurse again.
    if (ThroughCopyIfAliased(M, outMat, [&](TMatrice2D& tmp) { CutMatrice(M, RSorg, tmp, outVal); })) return;
    outMat.SetDims(M.CodeType(), w, h);
    ForElements(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        T fill{};
        // The fill is converted from outVal to M's element type once, and then used for every
        // outside cell.
        ConvertElement(fill, static_cast<double>(outVal));
        TUtilMat<T>::CopyDati(M.Data<T>(), outMat.Data<T>(), {M.SizeX(), M.SizeY()}, RSorg, fill);
        // For STR, Assign shares the fill's text into the cells, so this local copy's reference is
        // released afterwards.
        if constexpr (StrElem<T>) MatStrRelease(fill);
    });
}

void PadZero(const TMatrice2D& M, int32_t NewSizeX, int32_t NewSizeY, TMatrice2D& outMat) {
    // Equal sizes are allowed and give a plain copy at offset 0.
    if (NewSizeX < M.SizeX() || NewSizeY < M.SizeY()) throw EKorva(msg::NewSizeSmaller);
    if (ThroughCopyIfAliased(M, outMat, [&](TMatrice2D& tmp) { PadZero(M, NewSizeX, NewSizeY, tmp); })) return;
    outMat.SetDims(M.CodeType(), NewSizeX, NewSizeY);
    // The whole output is zeroed first; the source is then pasted over the centre. Placing 3
    // columns in 6 puts the source at column 1, so the extra column falls on the right.
    outMat.Fill(int64_t{0});
    CopyFromMatrix(outMat, M, {0, 0, M.SizeX() - 1, M.SizeY() - 1},
                   {(NewSizeX - M.SizeX()) / 2, (NewSizeY - M.SizeY()) / 2});
}

void CopyFromMatrix(TMatrice2D& M, const TMatrice2D& Sorg, const TRect& rectSorg, const TPoint& posDest) {
    if (M.CodeType() != Sorg.CodeType()) throw EKorva(msg::MatricesNotSameType);
    // dy is the number of leading rows skipped so that both the source row and the destination row
    // are non-negative. For Top = -2 and posDest.Y = 1, dy = 2, giving top = 0 and destination row
    // 3.
    const int64_t dy = std::max<int64_t>({0, -int64_t{rectSorg.Top}, -int64_t{posDest.Y}});
    const int64_t dx = std::max<int64_t>({0, -int64_t{rectSorg.Left}, -int64_t{posDest.X}});
    const int64_t top = rectSorg.Top + dy, left = rectSorg.Left + dx;
    // Last source row and column: inside the source, the rectangle and this matrix.
    const int64_t bottom = std::min<int64_t>({rectSorg.Bottom, Sorg.SizeY() - int64_t{1},
                                              rectSorg.Top + (M.SizeY() - int64_t{1} - posDest.Y)});
    // The third term maps this matrix's last column back to source coordinates.
    const int64_t right = std::min<int64_t>({rectSorg.Right, Sorg.SizeX() - int64_t{1},
                                             rectSorg.Left + (M.SizeX() - int64_t{1} - posDest.X)});
    // If nothing overlaps, the function returns before any copy, including for empty matrices.
    if (bottom < top || right < left) return;
    // The destination start moves by the same amount that clipping moved the source start.
    const int64_t dstX = posDest.X + (left - rectSorg.Left), dstY0 = posDest.Y + (top - rectSorg.Top);
    // When a matrix pastes into itself, overlapping rows could be read after being overwritten, so
    // the source is cloned first. An empty overlap returned earlier without cloning.
    if (&M == &Sorg) {
        TMatrice2D copy;
        Sorg.CloneTo(copy);
        CopyFromMatrix(M, copy, rectSorg, posDest);
        return;
    }
    ForElements(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        for (int64_t y = top; y <= bottom; ++y) {
            const T* s = Sorg.Data<T>() + y * Sorg.SizeX() + left;
            T* d = M.Data<T>() + (dstY0 + (y - top)) * M.SizeX() + dstX;
            for (int64_t x = 0; x <= right - left; ++x) TUtilMat<T>::Assign(d[x], s[x]);
        }
    });
}

void RotateAndFlip(const TMatrice2D& M, TMatrice2D& outMat, bool flipOr, int32_t idxRotate) {
    if (ThroughCopyIfAliased(M, outMat, [&](TMatrice2D& tmp) { RotateAndFlip(M, tmp, flipOr, idxRotate); }))
        return;
    // Negative counts are normalised here: -1 gives ((-1 % 4) + 4) % 4 = 3, which is three
    // clockwise quarter turns.
    const int32_t r = ((idxRotate % 4) + 4) % 4;
    const ptrdiff_t W = M.SizeX(), H = M.SizeY();
    // Odd turns swap width and height.
    if (r % 2 == 0)
        outMat.SetDims(M.CodeType(), M.SizeX(), M.SizeY());
    else
        outMat.SetDims(M.CodeType(), M.SizeY(), M.SizeX());
    // Destination steps per source column (a) and row (b), and the start (c).
    struct Steps {
        ptrdiff_t a, b, c;
    };
    // Each source element (x, y) goes to index c + x*a + y*b. Take W = 3, H = 2 and one turn:
    // (0,0) goes to 1 (top-right of a 2-wide output), and (1,0) goes to 3 (row 1, column 1).
    const Steps table[2][4] = {
        {{1, W, 0}, {H, -1, H - 1}, {-1, -W, W * H - 1}, {-H, 1, (W - 1) * H}},
        {{-1, W, W - 1}, {H, 1, 0}, {1, -W, (H - 1) * W}, {-H, -1, W * H - 1}},
    };
    const Steps s = table[flipOr ? 1 : 0][r];
    // SetDims has already given outMat its shape, so an empty matrix only skips the element loop.
    if (M.Count() == 0) return;
    ForElements(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        TUtilMat<T>::RotateAndFlip(M.Data<T>(), outMat.Data<T>(), s.a, s.b, s.c, M.SizeX(), M.SizeY());
    });
}

namespace {

// out = n elements of M from index start, step apart.
void Extract(const TMatrice2D& M, ptrdiff_t start, ptrdiff_t step, int32_t n, TMatrice1D& out) {
    out.SetDims(M.CodeType(), n);
    ForElements(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* s = M.Data<T>() + start;
        T* d = out.Data<T>();
        // The step moves through the source: 1 along a row, SizeX down a column.
        for (int32_t i = 0; i < n; ++i, s += step) TUtilMat<T>::Assign(d[i], *s);
    });
}

} // namespace

void EstraiRow(const TMatrice2D& M, int32_t Y, TMatrice1D& row) {
    // Extract checks no bounds, so the index is validated here.
    if (Y < 0 || Y >= M.SizeY()) throw EKorva(msg::MatrixIndexOutOfRange);
    // The index is widened before multiplying, so Y * SizeX cannot overflow 32 bits.
    Extract(M, static_cast<ptrdiff_t>(Y) * M.SizeX(), 1, M.SizeX(), row);
}

void EstraiCol(const TMatrice2D& M, int32_t X, TMatrice1D& col) {
    if (X < 0 || X >= M.SizeX()) throw EKorva(msg::MatrixIndexOutOfRange);
    Extract(M, X, M.SizeX(), M.SizeY(), col);
}

} // namespace korva

// Sampling, profiles, data bounds and drawing between matrices and bitmaps.
#include "imaging/core/sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "imaging/core/numeric_detail.h"
#include "imaging/core/roistats.h"

namespace korva {

namespace {

using numeric_detail::ForElements;

// Element (x, y) as a complex value; (0, 0) outside and for UNDEFINED and STR.
Complex32 Lookup(const TMatrice2D& M, const TVector2f& P) {
    // Truncation, not rounding: the point (2.9, 0.1) reads element (2, 0), with no interpolation
    // between neighbours.
    const int32_t ix = TruncSingle(P.x), iy = TruncSingle(P.y);
    if (!M.PointInMatrice(ix, iy)) return {};
    Complex32 r{};
    ForElements(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        // Only numeric element types convert; for any other type r stays (0, 0).
        if constexpr (NumericElem<T>) ConvertElement(r, M.At<T>(ix, iy));
    });
    return r;
}

// A pixel count from a fraction of a height, in the int32 range (NaN: 0).
int32_t Pixels(double v) {
    if (std::isnan(v)) return 0;
    // The clamp keeps the value well inside the int32 range before it is rounded as a Single.
    return RoundSingle(static_cast<float>(std::clamp(v, -1e9, 1e9)));
}

int32_t Clamp32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

float Value32(const TMatrice1D& M, float x) {
    const int32_t n = M.SizeX();
    if (n == 0) return 0;
    // The index comes from rounding x - 1 and f is the distance past element i's centre. For x =
    // 1.2: i = 0 and f = 0.7, so the result is 0.3*v(0) + 0.7*v(1).
    const int32_t i = RoundSingle(ToSingle(static_cast<long double>(x) - 1));
    const double f = static_cast<double>(x) - 0.5 - i;
    if (i < -1 || i > n - 1) return 0;
    // Left edge: x = 0 gives i = -1 and f = 0.5, so the result is half of v(0).
    if (i == -1) return static_cast<float>(f * M.GetValue(0));
    // Right edge: the last element fades out with weight 1 - f, since there is no element n to
    // blend toward.
    if (i == n - 1) return static_cast<float>((1 - f) * M.GetValue(n - 1));
    return static_cast<float>((1 - f) * M.GetValue(i) + f * M.GetValue(i + 1));
}

float Value32(const TMatrice2D& M, const TVector2f& P) { return Lookup(M, P).re; }

Complex32 ComplexValue32(const TMatrice2D& M, const TVector2f& P) { return Lookup(M, P); }

void EstraiProfilo32(const TMatrice2D& M, TMatrice1D& outMat, const TVector2f& A, const TVector2f& B, int32_t N) {
    // A complex source keeps its complex samples. Every other type stores only the real part that
    // Lookup returns.
    const bool complex = M.CodeType() == ct::COMPLEX32 || M.CodeType() == ct::COMPLEX64;
    outMat.SetDims(complex ? ct::COMPLEX32 : ct::FLOAT32, N);
    TVector2f step{};
    // With N of 0 or 1 the step stays zero, which avoids a division by zero, and N = 1 samples A
    // alone.
    if (N > 1)
        step = {ToSingle((static_cast<long double>(B.x) - A.x) / (N - 1)),
                ToSingle((static_cast<long double>(B.y) - A.y) / (N - 1))};
    TVector2f p = A;
    for (int32_t k = 0; k < N; ++k) {
        const Complex32 v = Lookup(M, p);
        if (complex)
            outMat.Data<Complex32>()[k] = v;
        else
            outMat.Data<float>()[k] = v.re;
        // The step is added once per sample in Single precision, so for large N the last sample
        // reaches B only up to the accumulated rounding.
        p = {p.x + step.x, p.y + step.y};
    }
}

std::optional<TRect> GetRectDati(const TMatrice2D& M) {
    // An empty matrix also gives empty sd vectors, which would make the mean in bounds divide by
    // zero.
    if (M.IsEmpty()) return std::nullopt;
    // The first and last index whose deviation is not below a fifth of the mean.
    const auto bounds = [](const std::vector<double>& sd, int32_t& lo, int32_t& hi) {
        double sum = 0;
        for (double v : sd) sum += v;
        // Example: sds {0, 0, 5, 5, 0} have mean 2 and limit 0.4, so lo = 2 and hi = 3.
        const double limit = 0.2 * (sum / static_cast<double>(sd.size()));
        const auto n = static_cast<int32_t>(sd.size());
        lo = 0;
        while (lo < n && sd[size_t(lo)] < limit) ++lo;
        hi = n - 1;
        while (hi > lo && sd[size_t(hi)] < limit) --hi;
        return lo < n;
    };
    double media, sd, mn, mx;
    std::vector<double> rows(size_t(M.SizeY())), cols(size_t(M.SizeX()));
    for (int32_t y = 0; y < M.SizeY(); ++y) {
        // Each row is measured as a rectangle one pixel tall. It lies inside the matrix, so outVal
        // plays no part.
        GetRoiRectangle(M, {0, y, M.SizeX() - 1, y}, media, sd, mn, mx, 0);
        rows[size_t(y)] = sd;
    }
    for (int32_t x = 0; x < M.SizeX(); ++x) {
        GetRoiRectangle(M, {x, 0, x, M.SizeY() - 1}, media, sd, mn, mx, 0);
        cols[size_t(x)] = sd;
    }
    TRect r;
    // The row deviations give Top and Bottom, and the column deviations give Left and Right.
    if (!bounds(rows, r.Top, r.Bottom) || !bounds(cols, r.Left, r.Right)) return std::nullopt;
    return r;
}

void StampBMP(TMatrice2D& M, int32_t X, int32_t Y, const TBitmap32View& bmp, uint32_t col1, uint32_t col2,
              double val1, double val2) {
    ForElements(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        // Both values are converted to T once per call rather than once per pixel.
        T v1{}, v2{};
        ConvertElement(v1, val1);
        ConvertElement(v2, val2);
        for (int32_t r = 0; r < bmp.Height; ++r) {
            // The 64-bit sum keeps Y + r from overflowing near the int32 limits.
            const int64_t y = int64_t{Y} + r;
            if (y < 0 || y >= M.SizeY()) continue;
            const uint32_t* line = bmp.Bits + static_cast<ptrdiff_t>(r) * bmp.Width;
            for (int32_t i = 0; i < bmp.Width; ++i) {
                const int64_t x = int64_t{X} + i;
                if (x < 0 || x >= M.SizeX()) continue;
                T& e = M.At<T>(static_cast<int32_t>(x), static_cast<int32_t>(y));
                // col1 is tested first, so when col1 equals col2 those pixels take val1.
                if (line[i] == col1)
                    ConvertElement(e, v1);
                else if (line[i] == col2)
                    ConvertElement(e, v2);
            }
        }
        if constexpr (StrElem<T>) {
            // For string elements, the two values converted at the top are released once stamping
            // is done.
            MatStrRelease(v1);
            MatStrRelease(v2);
        }
    });
}

void DrawCurve(const TMatrice1D& M, TLineCanvas& B, const TRect& R, float minValue, float maxValue) {
    if (R.Right < R.Left) return;
    const int64_t span = int64_t{R.Right} - R.Left;
    const double range = static_cast<double>(maxValue) - minValue;
    const double height = static_cast<double>(R.Bottom) - R.Top;
    // Example: 10 elements drawn over Left 0..Right 4 give span 4 and step 2.5, so the positions
    // sampled are 0, 2.5, 5, 7.5 and 10.
    const float step = static_cast<float>(static_cast<double>(M.SizeX()) / static_cast<double>(span));
    float pos = 0;
    for (int64_t k = 0; k <= span; ++k, pos += step) {
        const double v = Value32(M, pos);
        // A flat range gives frac 0, which draws at the bottom.
        const double frac = range != 0 ? (v - minValue) / range : 0;
        const int32_t x = static_cast<int32_t>(R.Left + k);
        const int32_t y = Clamp32(int64_t{R.Bottom} - Pixels(frac * height));
        B.Line({x, R.Bottom}, {x, Clamp32(int64_t{y} + 1)});
    }
}

void DrawCurveInt(const TMatrice1D& M, TLineCanvas& B, const TRect& R, float minValue, float maxValue) {
    const int64_t W = int64_t{R.Right} - R.Left + 1;
    const int32_t n = M.SizeX();
    if (W <= 0 || n == 0) return;
    const double range = static_cast<double>(maxValue) - minValue + 1;
    const double height = static_cast<double>(R.Bottom) - R.Top + 1;
    for (int64_t k = 0; k < W; ++k) {
        // Column k covers the samples from k*n/W to (k+1)*n/W. For n = 10 and W = 4, column 1
        // spans 2.5..5 and sums 0.5*v(2) + v(3) + v(4).
        const float a = static_cast<float>(static_cast<double>(k) * n / static_cast<double>(W));
        const float b = static_cast<float>(static_cast<double>(k + 1) * n / static_cast<double>(W));
        // ia is capped at n - 1 in case float rounding pushes a to n on the last column.
        const int32_t ia = std::min(TruncSingle(a), n - 1), ib = TruncSingle(b);
        double v;
        if (ia == ib) {
            // When the column lies within one element, that element is weighted by the column's
            // width. For example, n = 2 and W = 4 give column 0 the value 0.5*v(0).
            v = M.GetValue(ia) * (static_cast<double>(b) - a);
        } else {
            v = M.GetValue(ia) * (1 - static_cast<double>(a) + ia);
            for (int32_t i = ia + 1; i < std::min(ib, n); ++i) v += M.GetValue(i);
            // On the last column b equals n, so element n is never read.
            if (b < static_cast<float>(n)) v += M.GetValue(ib) * (static_cast<double>(b) - ib);
        }
        const double hd = range != 0 ? (v - minValue) / range * height : 0;
        if (std::isnan(hd)) continue;
        // Bars are capped at the rectangle's height, and negative heights are skipped below.
        const int32_t h = static_cast<int32_t>(std::min<double>(Pixels(hd), height));
        if (h < 0) continue;
        const int32_t x = static_cast<int32_t>(R.Left + k);
        // The bar rises from one row above Bottom to Bottom - h.
        B.Line({x, Clamp32(int64_t{R.Bottom} - 1)}, {x, Clamp32(int64_t{R.Bottom} - h)});
    }
}

} // namespace korva

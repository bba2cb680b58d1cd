// Region statistics of the measurement tools.
#include "imaging/core/roistats.h"

#include <algorithm>
#include <cmath>

namespace korva {

namespace {

// Sentinels for the running extremes: the first counted value replaces both, and a region that
// counts nothing reports them unchanged.
constexpr double StartMin = 1.7E308;
constexpr double StartMax = -1.7E308;

// Running sums for one pass; mean and standard deviation come from sum and sumsq in Finish, and n
// counts every Add, off-matrix pixels included.
struct Accum {
    double sum = 0, sumsq = 0, minVal = StartMin, maxVal = StartMax;
    int64_t n = 0;
    void Add(double v) {
        sum += v;
        sumsq += v * v;
        if (v < minVal) minVal = v;
        if (v > maxVal) maxVal = v;
        ++n;
    }
};

// media and sd from the sums over n pixels; the variance is clamped at 0 so
// that a tiny negative value from rounding never gives NaN.
void Finish(double sum, double sumsq, double n, double& media, double& sd) {
    // Population form, divided by n and not n - 1: values 2 and 4 give sum 6, sumsq 20, media 3,
    // variance 10 - 9 = 1, sd 1.
    media = sum / n;
    const double var = sumsq / n - media * media;
    sd = std::sqrt(var < 0 ? 0.0 : var);
}

// Only scalar element types are read; for any other code type the dispatch does nothing and no
// pixel is counted.
template <class T>
inline constexpr bool IsMeasured = ScalarElem<T>;

// Visits the pixels (x, y) of a region row by row (the caller's order) with
// the value they count with; pred(x, y) selects them.
template <class Pred>
Accum Collect(const TMatrice2D& M, int64_t left, int64_t top, int64_t right, int64_t bottom, double outVal,
              Pred&& pred) {
    Accum a;
    DispatchCodeType(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (IsMeasured<T>) {
            const T* d = M.Data<T>();
            const int64_t sx = M.SizeX(), sy = M.SizeY();
            // Both bounds are inclusive and may lie off the matrix; a selected pixel there adds
            // outVal, so it still weighs in the mean and extremes.
            for (int64_t y = top; y <= bottom; ++y) {
                const bool rowIn = y >= 0 && y < sy;
                for (int64_t x = left; x <= right; ++x) {
                    if (!pred(x, y)) continue;
                    if (rowIn && x >= 0 && x < sx)
                        a.Add(static_cast<double>(ScalarValue(d[x + y * sx])));
                    else
                        a.Add(outVal);
                }
            }
        }
    });
    return a;
}

int64_t Report(const Accum& a, double& media, double& sd, double& minVal, double& maxVal) {
    minVal = a.minVal;
    maxVal = a.maxVal;
    Finish(a.sum, a.sumsq, static_cast<double>(a.n), media, sd);
    return a.n;
}

} // namespace

int64_t GetRoiRectangle(const TMatrice2D& M, const TRect& R, double& media, double& sd, double& minVal,
                        double& maxVal, double outVal) {
    // R is inclusive, so Left 0 and Right 3 give w 4; n is the whole rectangle's area, on the
    // matrix or not, and divides the sums.
    const int64_t w = int64_t{R.Right} - R.Left + 1, h = int64_t{R.Bottom} - R.Top + 1;
    const double n = static_cast<double>(w) * static_cast<double>(h);
    const int64_t left = std::max<int64_t>(R.Left, 0), top = std::max<int64_t>(R.Top, 0);
    const int64_t right = std::min<int64_t>(int64_t{R.Right} + 1, M.SizeX());
    const int64_t bottom = std::min<int64_t>(int64_t{R.Bottom} + 1, M.SizeY());
    // The returned count is n kept within the int64 range, and 0 for an inverted rectangle.
    const int64_t count = w > 0 && h > 0 ? static_cast<int64_t>(std::min(n, 9.2e18)) : 0;
    // No overlap with the matrix: every counted pixel would be outVal, so mean and extremes are
    // outVal and sd is 0.
    if (left >= right || top >= bottom) {
        media = minVal = maxVal = outVal;
        sd = 0;
        return count;
    }
    double sum = 0, sumsq = 0;
    minVal = StartMin;
    maxVal = StartMax;
    DispatchCodeType(M.CodeType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (IsMeasured<T>) {
            const T* d = M.Data<T>();
            const int64_t sx = M.SizeX();
            double s = 0, s2 = 0, mn = StartMin, mx = StartMax;
            for (int64_t y = top; y < bottom; ++y) {
                const T* row = d + y * sx;
                for (int64_t x = left; x < right; ++x) {
                    const double v = static_cast<double>(ScalarValue(row[x]));
                    s += v;
                    s2 += v * v;
                    if (v < mn) mn = v;
                    if (v > mx) mx = v;
                }
            }
            sum = s;
            sumsq = s2;
            minVal = mn;
            maxVal = mx;
        }
    });
    // k is the number of rectangle pixels off the matrix, added in closed form as k copies of
    // outVal: x from -1 to 2 and y 0 on a 3-wide matrix give n 4, 3 inside, k 1.
    const double k = n - static_cast<double>(right - left) * static_cast<double>(bottom - top);
    if (k > 0) {
        if (outVal < minVal) minVal = outVal;
        if (outVal > maxVal) maxVal = outVal;
        sum += outVal * k;
        sumsq += outVal * (outVal * k);
    }
    Finish(sum, sumsq, n, media, sd);
    return count;
}

namespace {
template <bool InsideOnly>
int64_t RoiEclisse(const TMatrice2D& M, const TRect& R, double& media, double& sd, double& minVal, double& maxVal,
                   double outVal) {
    // Semi-axes are half the rectangle's sides; fabs lets an inverted R give the same ellipse.
    const double a = std::fabs(static_cast<double>(R.Right) - R.Left) / 2;
    const double b = std::fabs(static_cast<double>(R.Bottom) - R.Top) / 2;
    const double cx = (static_cast<double>(R.Left) + R.Right) / 2, cy = (static_cast<double>(R.Top) + R.Bottom) / 2;
    double f1x = cx, f1y = cy, f2x = cx, f2y = cy, L;
    // The foci lie on the longer axis at c = sqrt(a² - b²) from the centre; a pixel is inside when
    // its two focal distances sum to at most L. For R 0..4 by 0..2: a 2, b 1, centre (2, 1), foci
    // at x 2 ± 1.732, L 4; pixel (0, 1) gives 3.732 + 0.268 = 4 and counts. A circle puts both
    // foci at the centre.
    if (a >= b) {
        const double c = std::sqrt(a * a - b * b);
        f1x = cx + c;
        f2x = cx - c;
        L = 2 * a;
    } else {
        const double c = std::sqrt(b * b - a * a);
        f1y = cy + c;
        f2y = cy - c;
        L = 2 * b;
    }
    int64_t left = R.Left, top = R.Top, right = R.Right, bottom = R.Bottom;
    // Clamped, the scan never visits pixels off the matrix, so outVal never enters; unclamped,
    // off-matrix pixels that pass the test count as outVal.
    if constexpr (InsideOnly) {
        left = std::max<int64_t>(left, 0);
        top = std::max<int64_t>(top, 0);
        right = std::min<int64_t>(right, int64_t{M.SizeX()} - 1);
        bottom = std::min<int64_t>(bottom, int64_t{M.SizeY()} - 1);
    }
    const Accum acc = Collect(M, left, top, right, bottom, outVal, [&](int64_t x, int64_t y) {
        const double xd = static_cast<double>(x), yd = static_cast<double>(y);
        return std::sqrt((xd - f1x) * (xd - f1x) + (yd - f1y) * (yd - f1y)) +
                   std::sqrt((xd - f2x) * (xd - f2x) + (yd - f2y) * (yd - f2y)) <=
               L;
    });
    return Report(acc, media, sd, minVal, maxVal);
}
} // namespace

int64_t GetRoiEclisse(const TMatrice2D& M, const TRect& R, double& media, double& sd, double& minVal,
                      double& maxVal, double outVal) {
    return RoiEclisse<false>(M, R, media, sd, minVal, maxVal, outVal);
}

int64_t GetRoiEclisseInside(const TMatrice2D& M, const TRect& R, double& media, double& sd, double& minVal,
                            double& maxVal) {
    // Nothing off the matrix is visited, so the 0 passed as outVal is not used.
    return RoiEclisse<true>(M, R, media, sd, minVal, maxVal, 0);
}

int64_t GetRoiCircle(const TMatrice2D& M, const TPoint& C, float R, double& media, double& sd, double& minVal,
                     double& maxVal, double outVal) {
    // Bounding box C ± R, rounded through single precision; Collect treats its edges as inclusive.
    const int64_t top = RoundSingle(ToSingle((long double)C.Y - R));
    const int64_t bottom = RoundSingle(ToSingle((long double)C.Y + R));
    const int64_t left = RoundSingle(ToSingle((long double)C.X - R));
    const int64_t right = RoundSingle(ToSingle((long double)C.X + R));
    const double r2 = static_cast<double>(R) * static_cast<double>(R);
    const Accum acc = Collect(M, left, top, right, bottom, outVal, [&](int64_t x, int64_t y) {
        const double dx = static_cast<double>(x - C.X), dy = static_cast<double>(y - C.Y);
        // Strict test: with C (5, 5) and R 2 the scan covers 3..7, but (7, 5), at dx² + dy² = 4,
        // is left out, unlike the ellipse's <=.
        return dx * dx + dy * dy < r2;
    });
    return Report(acc, media, sd, minVal, maxVal);
}

} // namespace korva

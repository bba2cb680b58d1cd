/*
 * Keeps the sample points of a function in ascending X and evaluates their cubic spline.
 * TFuncPoints stores the points in a vector whose size is the capacity, inserts each point in
 * order and sets FChange on every edit. TSpline adds end conditions. Its Prepare, reached through
 * Calcola, solves a tridiagonal system for the second derivative at each point into FM. f then
 * evaluates the cubic of the interval that holds x, and prepares first whenever FChange is set or
 * FM's size no longer matches the count.
 */
#include "imaging/core/splines.h"

#include <algorithm>
#include <cmath>

#include "platform/PlatformMessages.h"
#include "platform/error.h"

namespace korva {

namespace {

[[noreturn]] void RaiseRange() { throw EKorva(msg::RangeCheckError); }

} // namespace

// ---- TFuncPoints

TFuncPoints::TFuncPoints() { TFuncPoints::Clear(); }

const TVector2d& TFuncPoints::Point(int32_t idx) const {
    if (idx < 0 || idx >= FCount) RaiseRange();
    return FPoints[static_cast<size_t>(idx)];
}

void TFuncPoints::Clear() {
    FPoints.clear();
    // shrink_to_fit drops the capacity as well, so the next insert grows it from 0 to 4.
    FPoints.shrink_to_fit();
    FCount = 0;
    FChange = false;
}

void TFuncPoints::Grow() {
    const size_t cap = FPoints.size();
    // Capacity steps 0→4→8→12→28→44→60→76→95: by 4 up to 8, by 16 up to 64, then by a quarter.
    const size_t delta = cap <= 8 ? 4 : (cap <= 64 ? 16 : cap / 4);
    FPoints.resize(cap + delta);
}

int32_t TFuncPoints::AddPoint(double x, double y) {
    if (!std::isfinite(x)) return -1;
    // A linear scan finds the first point with X >= x, which keeps the points ordered without a
    // sort. With points at 1, 3, 5, adding 3 replaces the Y at index 1, and adding 4 inserts at
    // index 2 and moves 5 to index 3.
    int32_t i = 0;
    while (i < FCount && FPoints[static_cast<size_t>(i)].x < x) ++i;
    if (i < FCount && FPoints[static_cast<size_t>(i)].x == x) {
        FPoints[static_cast<size_t>(i)].y = y;
    } else {
        if (static_cast<size_t>(FCount) >= FPoints.size()) Grow();
        // copy_backward is used because the ranges overlap; it moves the tail right by one into
        // the slot that Grow ensured.
        std::copy_backward(FPoints.begin() + i, FPoints.begin() + FCount, FPoints.begin() + FCount + 1);
        FPoints[static_cast<size_t>(i)] = {x, y};
        ++FCount;
    }
    FChange = true;
    return i;
}

void TFuncPoints::RemovePoint(int32_t idx) {
    if (idx < 0 || idx >= FCount) RaiseRange();
    // The tail moves left over idx; the capacity stays the same.
    std::copy(FPoints.begin() + idx + 1, FPoints.begin() + FCount, FPoints.begin() + idx);
    --FCount;
    FChange = true;
}

void TFuncPoints::Calcola() {
    // Only the first FCount entries are sorted, since later slots are spare capacity. Prepare is
    // virtual, so on a TSpline this call solves the spline.
    std::stable_sort(FPoints.begin(), FPoints.begin() + FCount,
                     [](const TVector2d& a, const TVector2d& b) { return a.x < b.x; });
    Prepare();
}

int32_t TFuncPoints::CountAtOrBefore(double x) const {
    int32_t a = 0;
    while (a < FCount && FPoints[static_cast<size_t>(a)].x <= x) ++a;
    return a;
}

void TFuncPoints::Assign(const TFuncPoints& fp) {
    // The whole vector is copied, spare slots included, together with the count and the change
    // flag.
    FPoints = fp.FPoints;
    FCount = fp.FCount;
    FChange = fp.FChange;
}

// ---- TSpline

TSpline::TSpline() { TSpline::Clear(); }

void TSpline::Clear() {
    TFuncPoints::Clear();
    FM.clear();
    Fva = Fvb = 0;
    FTipo = TSplineType::ctNatural;
}

void TSpline::Assign(const TFuncPoints& fp) {
    TFuncPoints::Assign(fp);
    // Only a TSpline source passes on its FM and end conditions; with a plain TFuncPoints source,
    // this spline's type, Va and Vb stay as they were.
    if (const auto* sp = dynamic_cast<const TSpline*>(&fp)) {
        FM = sp->FM;
        Fva = sp->Fva;
        Fvb = sp->Fvb;
        FTipo = sp->FTipo;
    }
}

void TSpline::SetTipo(TSplineType t) {
    FTipo = t;
    FChange = true;
}
void TSpline::SetVa(double v) {
    Fva = v;
    FChange = true;
}
void TSpline::SetVb(double v) {
    Fvb = v;
    FChange = true;
}

double TSpline::M(int32_t i) const {
    return i >= 0 && static_cast<size_t>(i) < FM.size() ? FM[static_cast<size_t>(i)] : 0;
}

namespace {

// Solves the symmetric tridiagonal system of rows first..last (diag[i] on the
// diagonal, off[i] between rows i and i + 1, rhs[i] on the right) into M, by
// elimination without pivoting (the spline systems are diagonally dominant).
void SolveTridiagonal(std::vector<double> diag, std::vector<double> rhs, const std::vector<double>& off,
                      int32_t first, int32_t last, std::vector<double>& M) {
    const auto u = [](int32_t i) { return static_cast<size_t>(i); };
    for (int32_t i = first + 1; i <= last; ++i) {
        // m clears row i's sub-diagonal entry, which by symmetry equals off[i - 1]. diag and rhs
        // are copies, so the caller's vectors stay unchanged.
        const double m = off[u(i - 1)] / diag[u(i - 1)];
        diag[u(i)] -= m * off[u(i - 1)];
        rhs[u(i)] -= m * rhs[u(i - 1)];
    }
    M[u(last)] = rhs[u(last)] / diag[u(last)];
    for (int32_t i = last - 1; i >= first; --i) M[u(i)] = (rhs[u(i)] - off[u(i)] * M[u(i + 1)]) / diag[u(i)];
}

} // namespace

void TSpline::Prepare() {
    const int32_t n = FCount;
    // FM gets one slot per point and FChange is cleared first, so the n < 2 cases also count as
    // prepared.
    FM.assign(static_cast<size_t>(std::max(n, 0)), 0.0);
    FChange = false;
    if (n < 2) return;  // no interval: f gives the constant (or 0)
    const auto X = [&](int32_t i) { return FPoints[static_cast<size_t>(i)].x; };
    const auto Y = [&](int32_t i) { return FPoints[static_cast<size_t>(i)].y; };
    const auto h = [&](int32_t i) { return X(i + 1) - X(i); };
    const auto slope = [&](int32_t i) { return (Y(i + 1) - Y(i)) / h(i); };
    const size_t N = static_cast<size_t>(n);
    std::vector<double> diag(N), rhs(N), off(N);
    // Row i reads h(i-1)·M(i-1) + 2(h(i-1)+h(i))·M(i) + h(i)·M(i+1) = 6(slope(i) - slope(i-1)),
    // and 2(X(i+1) - X(i-1)) is that diagonal.
    for (int32_t i = 0; i + 1 < n; ++i) off[static_cast<size_t>(i)] = h(i);
    for (int32_t i = 1; i + 1 < n; ++i) {
        diag[static_cast<size_t>(i)] = 2 * (X(i + 1) - X(i - 1));
        rhs[static_cast<size_t>(i)] = 6 * (slope(i) - slope(i - 1));
    }
    if (FTipo == TSplineType::ctDerivatePrima) {
        // Both end slopes given: the end rows join the system.
        diag[0] = 2 * h(0);
        // Clamped end row: 2h(0)·M(0) + h(0)·M(1) = 6(slope(0) - Va), and the same form at the
        // last point with Vb.
        rhs[0] = 6 * (slope(0) - Fva);
        diag[N - 1] = 2 * h(n - 2);
        rhs[N - 1] = 6 * (Fvb - slope(n - 2));
        SolveTridiagonal(diag, rhs, off, 0, n - 1, FM);
        return;
    }
    // Second derivatives given at the ends (0 for the natural spline): the
    // interior rows only, with the known ends moved to the right side.
    const double ma = FTipo == TSplineType::ctNatural ? 0.0 : Fva;
    const double mb = FTipo == TSplineType::ctNatural ? 0.0 : Fvb;
    FM[0] = ma;
    FM[N - 1] = mb;
    // Two points leave no interior row, so the ends are all there is, and a natural spline is then
    // the straight line.
    if (n == 2) return;
    // With x = 0, 1, 2 and y = 0, 1, 0 (natural): rhs[1] = 6(-1 - 1) = -12 and diag[1] = 4, so
    // M(1) = -3.
    rhs[1] -= h(0) * ma;
    rhs[N - 2] -= h(n - 2) * mb;
    SolveTridiagonal(diag, rhs, off, 1, n - 2, FM);
}

double TSpline::f(double x) {
    // FM's size is checked as well, so a count edited without FChange still triggers a new
    // preparation.
    if (FChange || FM.size() != static_cast<size_t>(FCount)) Calcola();
    if (FCount == 0) return 0;
    const int32_t a = CountAtOrBefore(x);
    // An x before the first point, or a NaN, gives the first Y; an x at or beyond the last X gives
    // the last Y.
    if (a == 0) return FPoints[0].y;
    if (a == FCount) return FPoints[static_cast<size_t>(FCount - 1)].y;
    const TVector2d& p0 = FPoints[static_cast<size_t>(a - 1)];
    const TVector2d& p1 = FPoints[static_cast<size_t>(a)];
    const long double m0 = FM[static_cast<size_t>(a - 1)], m1 = FM[static_cast<size_t>(a)];
    const long double hh = (long double)p1.x - p0.x;
    const long double t = (long double)x - p0.x, u = (long double)p1.x - x;
    // The cubic of interval a-1..a, with t = x - x0 and u = x1 - x. In the example above at x =
    // 0.5: -3·0.125/6 + (1 + 3/6)·0.5 = 0.6875. At t = 0 it reduces to p0.y.
    const long double v = p0.y + (u * u * u * m0 + t * t * t * m1) / (6 * hh) +
                          (((long double)p1.y - p0.y) / hh - hh * (m1 - m0) / 6) * t - m0 * hh * hh / 6;
    return static_cast<double>(v);
}

} // namespace korva

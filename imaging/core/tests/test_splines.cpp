#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "imaging/core/splines.h"
#include "platform/error.h"

using namespace korva;

namespace {

// A cubic lies in the space of cubic splines: given its exact end conditions
// the spline reproduces it everywhere between the points, not just at them.
struct AnalyticCase {
    const char* name;
    TSplineType tipo;
    double va, vb;
    std::function<double(double)> fn;
};

TEST(Spline, ReproducesFunctionsInItsSpace) {
    const auto cube = [](double x) { return x * x * x; };
    const auto line = [](double x) { return 3 * x - 2; };
    const AnalyticCase cases[] = {
        {"clamped x^3 with exact end slopes", TSplineType::ctDerivatePrima, 0.0, 48.0, cube},
        {"x^3 with exact end second derivatives", TSplineType::ctDerivateSeconda, 0.0, 24.0, cube},
        {"natural line", TSplineType::ctNatural, 0, 0, line},
        {"clamped line", TSplineType::ctDerivatePrima, 3, 3, line},
    };
    const double xs[] = {0, 0.5, 1.5, 2, 3.25, 4};  // uneven steps
    for (const auto& c : cases) {
        TSpline sp;
        sp.SetTipo(c.tipo);
        sp.SetVa(c.va);
        sp.SetVb(c.vb);
        for (double x : xs) sp.AddPoint(x, c.fn(x));
        for (double x = 0; x <= 4; x += 0.0625) EXPECT_NEAR(sp.f(x), c.fn(x), 1e-9) << c.name << " at " << x;
    }
}

TEST(Spline, NaturalEndsHaveZeroCurvature) {
    // A fresh natural spline computes its own second derivatives (0 at the ends).
    TSpline sp;
    for (double x : {0.0, 1.0, 2.0, 3.0}) sp.AddPoint(x, std::sin(x));
    EXPECT_NEAR(sp.f(1.5), std::sin(1.5), 0.02);
    EXPECT_EQ(sp.M(0), 0);
    EXPECT_EQ(sp.M(3), 0);
    EXPECT_NE(sp.M(1), 0);
    // The natural spline through three points of a parabola: M1 = 6 * 2 / 4 = 3.
    TSpline p;
    for (double x : {-1.0, 0.0, 1.0}) p.AddPoint(x, x * x);
    p.f(0);
    EXPECT_DOUBLE_EQ(p.M(1), 3);
}

TEST(Spline, ClampedEdgeCases) {
    TSpline sp;
    sp.SetTipo(TSplineType::ctDerivatePrima);
    sp.SetVa(1);
    sp.SetVb(1);
    for (double x : {0.0, 1.0, 2.0}) sp.AddPoint(x, x);
    EXPECT_DOUBLE_EQ(sp.f(0.3), 0.3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(sp.M(i), 0, 1e-15);
    EXPECT_EQ(sp.f(-5), 0);  // held at the ends
    EXPECT_EQ(sp.f(7), 2);
    EXPECT_EQ(sp.f(2), 2);   // exactly the last X

    TSpline zig;
    zig.SetTipo(TSplineType::ctDerivatePrima);
    const double ys[] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i) zig.AddPoint(i, ys[i]);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(zig.f(i), ys[i], 1e-12);
}

TEST(Spline, FewerThanTwoPoints) {
    TSpline sp;
    EXPECT_EQ(sp.f(1), 0);
    sp.AddPoint(2, 7);
    EXPECT_EQ(sp.f(-1), 7);
    EXPECT_EQ(sp.f(2), 7);
    EXPECT_EQ(sp.f(9), 7);
    sp.SetTipo(TSplineType::ctDerivatePrima);
    EXPECT_EQ(sp.f(3), 7);
}

TEST(FuncPoints, PointEditing) {
    TSpline sp;
    EXPECT_EQ(sp.AddPoint(2, 4), 0);
    EXPECT_EQ(sp.AddPoint(0, 0), 0);
    EXPECT_EQ(sp.AddPoint(1, 1), 1);
    EXPECT_EQ(sp.AddPoint(1, 5), 1);  // same X: Y replaced, count kept
    EXPECT_EQ(sp.Count(), 3);
    EXPECT_EQ(sp.Point(1).y, 5);
    EXPECT_EQ(sp.AddPoint(NAN, 1), -1);
    EXPECT_EQ(sp.Count(), 3);
    EXPECT_EQ(sp.CountAtOrBefore(1), 2);
    EXPECT_EQ(sp.CountAtOrBefore(-1), 0);

    const double before = sp.f(1.5);
    sp.RemovePoint(1);  // the next evaluation prepares again: now a straight line
    EXPECT_TRUE(sp.Changed());
    EXPECT_DOUBLE_EQ(sp.f(1.5), 3);
    EXPECT_NE(before, 3);
    EXPECT_THROW(sp.RemovePoint(2), EKorva);
    EXPECT_THROW(sp.Point(-1), EKorva);

    // Capacity grows past its steps without losing order.
    TSpline many;
    for (int i = 99; i >= 0; --i) many.AddPoint(i, i);
    ASSERT_EQ(many.Count(), 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(many.Point(i).x, i);

    TSpline copy;
    sp.SetTipo(TSplineType::ctDerivateSeconda);
    sp.SetVa(2);
    copy.Assign(sp);
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Tipo(), TSplineType::ctDerivateSeconda);
    EXPECT_EQ(copy.Va(), 2);
    sp.Clear();
    EXPECT_EQ(sp.Count(), 0);
    EXPECT_EQ(sp.Tipo(), TSplineType::ctNatural);
}

} // namespace

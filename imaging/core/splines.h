#pragma once
// A function given by sample points (TFuncPoints) and its cubic-spline
// interpolant (TSpline). The print library builds custom grey tables from a
// spline; the points are kept in ascending X with no two equal X.
#include <cstdint>
#include <vector>

#include "imaging/core/geometria.h"

namespace korva {

class TFuncPoints {
public:
    TFuncPoints();
    virtual ~TFuncPoints() = default;
    TFuncPoints(const TFuncPoints&) = delete;
    TFuncPoints& operator=(const TFuncPoints&) = delete;

    int32_t Count() const { return FCount; }
    // Point idx (0..Count-1; raises "Range check error" otherwise).
    const TVector2d& Point(int32_t idx) const;
    // True when the points or the parameters changed since the last preparation.
    bool Changed() const { return FChange; }

    // Inserts (x, y) before the first point whose X is not below x, or replaces
    // that point's Y when its X equals x; returns the index. A non-finite x
    // cannot be ordered and is refused: -1, nothing changes.
    int32_t AddPoint(double x, double y);
    int32_t AddPoint(const TVector2d& p) { return AddPoint(p.x, p.y); }
    // An index outside 0..Count-1 raises "Range check error".
    void RemovePoint(int32_t idx);
    // Sorts the points by ascending X (stable), then prepares.
    void Calcola();
    // The number of leading points with X <= x (the index of the first with X > x).
    int32_t CountAtOrBefore(double x) const;

    virtual void Assign(const TFuncPoints& fp);
    // No points, no capacity, nothing changed.
    virtual void Clear();

protected:
    // Capacity grows by 4 up to 8 points, by 16 up to 64, then by a quarter.
    virtual void Grow();
    virtual void Prepare() {}

    std::vector<TVector2d> FPoints;  // size() is the capacity
    int32_t FCount = 0;
    bool FChange = false;
};

enum class TSplineType : uint8_t {
    ctDerivatePrima,    // Va, Vb: first derivatives at the two ends (clamped)
    ctDerivateSeconda,  // Va, Vb: second derivatives at the two ends
    ctNatural,          // second derivatives 0 at both ends
};

class TSpline : public TFuncPoints {
public:
    TSpline();

    TSplineType Tipo() const { return FTipo; }
    double Va() const { return Fva; }
    double Vb() const { return Fvb; }
    void SetTipo(TSplineType t);
    void SetVa(double v);
    void SetVb(double v);
    // Second derivative at point i after the last preparation (0 when none).
    double M(int32_t i) const;

    void Assign(const TFuncPoints& fp) override;
    void Clear() override;

    // The spline's value at x, preparing first when anything changed. Outside
    // the points the end values hold; no point gives 0, one point its Y.
    double f(double x);

protected:
    void Prepare() override;

private:
    std::vector<double> FM;
    double Fva = 0, Fvb = 0;
    TSplineType FTipo = TSplineType::ctNatural;
};

} // namespace korva

#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korva::detail {

// The window test shared by every window/level routine of the pixel map.
//
// The window [minVal, MaxVal] is given in output units u = v * gain + offset
// and compared in element units: lo = (minVal - offset) / gain and
// hi = (MaxVal - offset) / gain, each stored as a double. A negative gain
// turns the comparisons round (lo then lies above hi), so the image maps to
// an inverted ramp. A window of width zero or less is a step at its level.
// A gain of zero or NaN, or thresholds that overflow, are compared in output
// units element by element.
struct TWindowTest {
    enum Kind : uint8_t { Rising, Falling, StepRising, StepFalling, ByOutput };
    enum Side : uint8_t { Low, High, Inside };
    Kind kind = Rising;
    double lo = 0, hi = 0;
    double gain = 1, offset = 0, minVal = 0, MaxVal = 0, span = 0;
    long double level = 0;

    TWindowTest(double gain_, double offset_, double minVal_, double MaxVal_);

    Side Classify(long double v) const {
        switch (kind) {
        case Rising:
            if (v <= lo) return Low;
            if (v >= hi) return High;
            return Inside;
        case Falling:
            if (v >= lo) return Low;
            if (v <= hi) return High;
            return Inside;
        case StepRising: return v <= lo ? Low : High;
        case StepFalling: return v >= lo ? Low : High;
        default: {
            const long double u = (long double)offset + (long double)gain * v;
            if (!(span > 0)) return u <= level ? Low : High;
            if (u <= minVal) return Low;
            if (u >= MaxVal) return High;
            return Inside;
        }
        }
    }

    // The closed element range outside which every value classifies as the
    // nearer end; false when there is none (comparisons in output units).
    template <class T>
    bool SaturatedRange(int32_t& base, int32_t& top) const {
        if (kind == ByOutput) return false;
        constexpr int32_t tmin = std::numeric_limits<T>::min(), tmax = std::numeric_limits<T>::max();
        const double P = std::min(lo, hi), Q = std::max(lo, hi);
        // Strictly outside the thresholds: a value equal to one of them may
        // still classify differently from the values beyond it (a step).
        base = P < tmin ? tmin : P > tmax ? tmax : std::max(static_cast<int32_t>(std::ceil(P)) - 1, tmin);
        top = Q > tmax ? tmax : Q < tmin ? tmin : std::min(static_cast<int32_t>(std::floor(Q)) + 1, tmax);
        return true;
    }
};

} // namespace korva::detail

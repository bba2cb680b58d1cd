/*
 * Builds a window test: it takes the window's midpoint as the level, picks the kind from the
 * gain's sign and whether the window has width, and converts the ends to element units. A zero or
 * NaN gain, or non-finite thresholds, fall back to ByOutput.
 */
#include "display/windowtest.h"

namespace korva::detail {

TWindowTest::TWindowTest(double gain_, double offset_, double minVal_, double MaxVal_)
    : gain(gain_), offset(offset_), minVal(minVal_), MaxVal(MaxVal_) {
    span = MaxVal - minVal;
    const bool step = !(span > 0);
    // The sum is taken in long double, so two large doubles don't overflow before halving.
    level = ((long double)minVal + MaxVal) / 2;
    if (!(gain > 0) && !(gain < 0)) {
        kind = ByOutput;
        return;
    }
    if (step) {
        lo = hi = static_cast<double>((level - offset) / gain);
        kind = gain > 0 ? StepRising : StepFalling;
    } else {
        lo = static_cast<double>(((long double)minVal - offset) / gain);
        hi = static_cast<double>(((long double)MaxVal - offset) / gain);
        kind = gain > 0 ? Rising : Falling;
    }
    if (!std::isfinite(lo) || !std::isfinite(hi)) kind = ByOutput;
}

} // namespace korva::detail

// Window/level of 16-bit elements computed sixteen at a time with AVX-512,
// for processors that have it. The table path stays the definition: a run is
// taken only after its arithmetic has been checked against the table for
// every value between the window's ends, so both paths give the same bits.
#pragma once

#include <cstdint>

namespace korva::detail {

// The window as the wide path sees it: values up to base map to wBase, from
// top on to wTop, and in between to alpha | grey(round(single(v * a + b))).
struct TWideRamp {
    int32_t base = 0, top = 0;
    uint32_t wBase = 0, wTop = 0, alpha = 0;
    double a = 0, b = 0;
};

// True when the processor runs the wide path (and tests have not turned it off).
bool WideWindowAvailable();
// Tests compare the two paths on one machine.
void SetWideWindowEnabled(bool on);

// Checks the ramp against lut (indexed by the value's 16-bit pattern) for
// every value in [base, top]; when they agree, writes dst[i] for n elements
// and returns true. Returns false, writing nothing, when they disagree or
// the processor lacks the instructions.
bool WideWindowRun(const uint16_t* src, bool isSigned, uint32_t* dst, int64_t n, const TWideRamp& r,
                   const uint32_t* lut);

} // namespace korva::detail

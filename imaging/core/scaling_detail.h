// Internal to the numeric core, for its tests and benchmarks: the AVX2 path of
// ScaleToUInt8 over 16-bit sources, taken on processors that have it.
#pragma once

namespace korva::scaling_detail {

// True when the processor runs the AVX2 path (and it has not been turned off).
bool WideScaleAvailable();
// Tests and benchmarks compare the paths on one machine.
void SetWideScaleEnabled(bool on);

} // namespace korva::scaling_detail

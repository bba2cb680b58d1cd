// Internal to the numeric core, for its tests and benchmarks: the wide paths
// of ScaleToUInt8 over 16-bit sources, taken on processors that have them.
#pragma once

#include <cstdint>

namespace korva::scaling_detail {

// The path ScaleToUInt8 takes on large 16-bit sources: 0 the SSE2 path, 1
// AVX2, 2 AVX-512 (the widest the processor has, within the limit below).
int WideScaleLevel();
// Tests and benchmarks compare the paths on one machine: at most this level.
void SetWideScaleLimit(int level);
// How many 16-bit values the wide path's quick ramp gets wrong for this ramp
// (they are mended from the exact table; with too many, the table serves all).
int QuickRampMisses(bool isSigned, double minVal, double MaxVal, uint8_t Bottom, uint8_t Top);

} // namespace korva::scaling_detail

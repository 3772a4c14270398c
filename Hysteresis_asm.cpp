// Vectorised hysteresis kernel for SSE4.1 (module Hysteresis_asm): the
// labelling of simd/Hysteresis_simd.h, 16 pixels per vector, its bit counts
// without POPCNT.
#include "simd/Hysteresis_simd.h"

extern "C" int applyHysteresis_asm_impl(const Image* src, uint8_t* out, const HysteresisLimits* limits) {
    return sse41::labelEdges<false>(src, out, limits);
}

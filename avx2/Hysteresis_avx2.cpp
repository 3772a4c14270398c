// Vectorised hysteresis kernel for AVX2 (module Hysteresis_avx2): the run
// labelling of simd/Hysteresis_simd.h, 32 pixels per vector, with POPCNT.
#include "simd/Hysteresis_simd.h"

extern "C" int applyHysteresis_avx2_impl(const Image* src, uint8_t* out, const HysteresisLimits* limits) {
    return avx2::labelEdges(src, out, limits);
}

// Vectorised hysteresis kernel for AVX2 (module Hysteresis_avx2): the run
// labelling of simd/Hysteresis_simd.h, 32 pixels per vector, with POPCNT,
// and the runs' strengths as bits (PEXT, PDEP) unless the limits ask for bytes.
#include "simd/Hysteresis_simd.h"

extern "C" int applyHysteresis_avx2_impl(const Image* src, uint8_t* out, const HysteresisLimits* limits) {
    if (limits != nullptr && limits->strengths == kStrengthBytes) return avx2::labelEdges<false>(src, out, limits);
    return avx2::labelEdges<true>(src, out, limits);
}

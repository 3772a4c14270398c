// Vectorised hysteresis kernel for AVX-512 (module Hysteresis_avx512): the
// run labelling of simd/Hysteresis_simd.h, 64 pixels per vector (bitmaps
// straight from mask registers, bytes straight from them), with POPCNT, and
// the runs' strengths as bits (PEXT, PDEP) unless the limits ask for bytes.
#include "simd/Hysteresis_simd.h"

extern "C" int applyHysteresis_avx512_impl(const Image* src, uint8_t* out, const HysteresisLimits* limits) {
    if (limits != nullptr && limits->strengths == kStrengthBytes) return avx512::labelEdges<false>(src, out, limits);
    return avx512::labelEdges<true>(src, out, limits);
}

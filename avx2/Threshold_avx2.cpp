// Vectorised double-threshold kernel for AVX2 (module Threshold_avx2): the
// kernel of simd/Threshold_simd.h, 32 pixels per vector.
#include "simd/Threshold_simd.h"

extern "C" void applyThresholdLowHigh_avx2_impl_1bpp(const Image* src, unsigned char thresholdlow,
                                                      unsigned char thresholdHigh, unsigned char vlow,
                                                      unsigned char vHigh, Image* dst) {
    avx2::classifyLevels(src, thresholdlow, thresholdHigh, vlow, vHigh, dst);
}

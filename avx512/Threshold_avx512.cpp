// Vectorised double-threshold kernel for AVX-512 (module Threshold_avx512):
// the kernel of simd/Threshold_simd.h, 64 pixels per vector.
#include "simd/Threshold_simd.h"

extern "C" void applyThresholdLowHigh_avx512_impl_1bpp(const Image* src, unsigned char thresholdlow,
                                                        unsigned char thresholdHigh, unsigned char vlow,
                                                        unsigned char vHigh, Image* dst) {
    avx512::classifyLevels(src, thresholdlow, thresholdHigh, vlow, vHigh, dst);
}

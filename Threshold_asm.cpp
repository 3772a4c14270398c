// Vectorised double-threshold kernel for SSE4.1 (module Threshold_asm): the
// kernel of simd/Threshold_simd.h, 16 pixels per vector.
#include "simd/Threshold_simd.h"

extern "C" void applyThresholdLowHigh_asm_impl_1bpp(const Image* src, unsigned char thresholdlow,
                                                     unsigned char thresholdHigh, unsigned char vlow,
                                                     unsigned char vHigh, Image* dst) {
    sse41::classifyLevels(src, thresholdlow, thresholdHigh, vlow, vHigh, dst);
}

// The vectorised double-threshold kernel's entry point and the coverage it
// shares with its stage (applyThresholdLowHigh_asm).
#pragma once

#include <stdint.h>

#include "Implementations.h"
#include "Structs.h"

// Coverage of the vectorised stage for `pixels` one-byte pixels. The kernel
// classifies 16-pixel blocks while a block ends strictly before the last
// pixel, the bound compared as signed 32-bit (a count of 2^31 or more, which
// no loadable image reaches, takes no block); the scalar pass then
// classifies the last 16 pixels, or all of a smaller image.
inline KernelCoverage thresholdKernelCoverage(uint32_t pixels) {
    const int64_t count = int32_t(pixels);
    KernelCoverage coverage;
    coverage.kernelEnd = count > 16 ? uint32_t(16 * ((count - 1) / 16)) : 0;
    coverage.scalarBegin = pixels > 16 ? pixels - 16 : 0;
    return coverage;
}

// The SIMD kernel, one build per instruction set (modules Threshold_asm,
// Threshold_avx2, ...): sets dst's format, allocates its buffer (null data
// on a failed allocation) and classifies pixels [0, kernelEnd) of
// thresholdKernelCoverage with the greater-than rule. Every build gives the
// same bytes.
using ThresholdKernel = void (*)(const Image* src, unsigned char thresholdlow, unsigned char thresholdHigh,
                                 unsigned char vlow, unsigned char vHigh, Image* dst);
// applyThresholdLowHigh_asm_impl_1bpp, and applyThresholdLowHigh_<set>_impl_1bpp
// of each wider row (applyThresholdLowHigh_avx2_impl_1bpp).
#define STREVIK_THRESHOLD_KERNEL(set, ...)                                                                   \
    extern "C" void applyThresholdLowHigh_##set##_impl_1bpp(const Image* src, unsigned char thresholdlow,     \
                                                            unsigned char thresholdHigh, unsigned char vlow, \
                                                            unsigned char vHigh, Image* dst);
STREVIK_THRESHOLD_KERNEL(asm)
STREVIK_WIDER_ROWS(STREVIK_THRESHOLD_KERNEL)
#undef STREVIK_THRESHOLD_KERNEL

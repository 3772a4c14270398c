// Stage 5 (double threshold), a single threshold, and stage 6 (hysteresis).
#pragma once

#include <stdint.h>

#include "Structs.h"

// The scalar three-level rule, shared with the remainder pass of the vectorised stage.
inline uint8_t thresholdLevel(uint16_t lum, uint8_t low, uint8_t high, uint8_t vlow, uint8_t vHigh) {
    if (lum < low) return 0;
    if (lum >= high) return vHigh;
    return vlow;
}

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

void applyThresholdLowHigh_c(const Image* src, const unsigned char thresholdlow,
                             const unsigned char thresholdHigh, const unsigned char vlow,
                             const unsigned char vHigh, Image* dst);
void applyThresholdLowHigh_asm(const Image* src, const unsigned char thresholdlow,
                               const unsigned char thresholdHigh, const unsigned char vlow,
                               const unsigned char vHigh, Image* dst);
void applyThreshold(const Image* src, const unsigned char threshold, Image* dst);

// Stage 6: dst pixel = 255 for every edge pixel (any non-zero byte) whose
// 8-connected group of edge pixels holds a 255, 0 everywhere else.
void applyHysteresisThreshold(const Image* src, Image* dst);
// Link resolution of a table of group links (entry g: 0, or a larger group g
// belongs with): every entry becomes the end of its chain of increasing links.
void flattenConfilctMap(unsigned int* map, unsigned int size);
int maxValueForConflictGroup(unsigned int* map, unsigned int size, unsigned int index);

// SIMD kernel (module Threshold_asm): sets dst's format, allocates its buffer
// (null data on a failed allocation) and classifies pixels [0, kernelEnd) of
// thresholdKernelCoverage.
extern "C" void applyThresholdLowHigh_asm_impl_1bpp(const Image* src, unsigned char thresholdlow,
                                                     unsigned char thresholdHigh, unsigned char vlow,
                                                     unsigned char vHigh, Image* dst);

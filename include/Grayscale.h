// Stage 1: grey conversion (truncated mean of the first three channels).
#pragma once

#include <stdint.h>

#include "Structs.h"

// The scalar rule for one pixel: floor(sum of the first min(bpp, 3) bytes / that count).
// Shared by the scalar stage and the remainder pass of the vectorised one.
inline uint8_t grayOfPixel(const uint8_t* pixel, uint8_t bpp) {
    const uint16_t colorChannels = bpp <= 3 ? bpp : 3;
    uint16_t val = 0;
    for (uint8_t b = 0; b < colorChannels; b++) val += pixel[b];
    return static_cast<uint8_t>(val / colorChannels);
}

// Coverage of the vectorised stage for `pixels` pixels of `bpp` bytes. The
// kernel converts groups of 5 (3-byte) or 4 (4-byte) pixels, one 16-byte load
// each, the loads 15 or 16 bytes apart, while a load ends strictly before the
// last input byte (so no load reaches past the input). The scalar pass then
// converts the last 6 or 4 pixels (the fewest whole pixels spanning 16 bytes),
// or every pixel of an image not larger than that or of another pixel size.
// A zero pixel size has no bytes to convert.
inline KernelCoverage grayKernelCoverage(uint32_t pixels, uint8_t bpp) {
    uint32_t groupPixels = 0, step = 0, scalarPixels = bpp == 0 ? 0 : pixels;
    if (bpp == 3) {
        groupPixels = 5;
        step = 15;
        scalarPixels = 6;
    } else if (bpp == 4) {
        groupPixels = 4;
        step = 16;
        scalarPixels = 4;
    }
    const uint32_t total = pixels * bpp;
    KernelCoverage coverage;
    coverage.kernelEnd = groupPixels != 0 && total > 16 ? (total - 16 + step - 1) / step * groupPixels : 0;
    coverage.scalarBegin = pixels > scalarPixels ? pixels - scalarPixels : 0;
    return coverage;
}

void applyGrayscale_c(const Image* src, Image* dst);
// Per-pixel maximum of all bytes (alpha included); not used by the pipeline.
void applyGrayscaleMax(const Image* src, Image* dst);
void applyGrayscale_asm(const Image* src, Image* dst);

// SIMD kernel (module Grayscale_asm): allocates dst's buffer (null data on a
// failed allocation), sets dst's format, converts pixels [0, kernelEnd) of
// grayKernelCoverage.
extern "C" void applyGrayscale_asm_impl(const Image* src, Image* dst);

// The vectorised grey kernel's entry point and the coverage it shares with
// its stage (applyGrayscale_asm).
#pragma once

#include <stdint.h>

#include "Implementations.h"
#include "Structs.h"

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

// The SIMD kernel, one build per instruction set (modules Grayscale_asm,
// Grayscale_avx2, ...): allocates dst's buffer (null data on a failed
// allocation), sets dst's format, converts pixels [0, kernelEnd) of
// grayKernelCoverage. Every build gives the same bytes.
using GrayKernel = void (*)(const Image* src, Image* dst);
// applyGrayscale_asm_impl, and applyGrayscale_<set>_impl of each wider row
// (applyGrayscale_avx2_impl).
#define STREVIK_GRAY_KERNEL(set, ...) extern "C" void applyGrayscale_##set##_impl(const Image* src, Image* dst);
STREVIK_GRAY_KERNEL(asm)
STREVIK_WIDER_ROWS(STREVIK_GRAY_KERNEL)
#undef STREVIK_GRAY_KERNEL

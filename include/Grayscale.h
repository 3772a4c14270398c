// Stage 1: grey conversion (truncated mean of the first three channels).
#pragma once

#include <stdint.h>

#include "GrayscaleKernel.h"
#include "Implementations.h"
#include "Structs.h"

// The scalar rule for one pixel: floor(sum of the first min(bpp, 3) bytes / that count).
// Shared by the scalar stage and the remainder pass of the vectorised one.
inline uint8_t grayOfPixel(const uint8_t* pixel, uint8_t bpp) {
    const uint16_t colorChannels = bpp <= 3 ? bpp : 3;
    uint16_t val = 0;
    for (uint8_t b = 0; b < colorChannels; b++) val += pixel[b];
    return static_cast<uint8_t>(val / colorChannels);
}

void applyGrayscale_c(const Image* src, Image* dst);
// Per-pixel maximum of all bytes (alpha included); not used by the pipeline.
void applyGrayscaleMax(const Image* src, Image* dst);
// Vectorised twins, each the kernel's rounding then the scalar rule on the
// last pixels (SSE4.1, and each wider set); all give the same bytes.
void applyGrayscale_asm(const Image* src, Image* dst);
// applyGrayscale_<set> of each wider row (applyGrayscale_avx2, applyGrayscale_avx512).
#define STREVIK_GRAY_TWIN(set, ...) void applyGrayscale_##set(const Image* src, Image* dst);
STREVIK_WIDER_ROWS(STREVIK_GRAY_TWIN)
#undef STREVIK_GRAY_TWIN

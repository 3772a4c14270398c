// Stage 4: thinning of gradient ridges along their direction class.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Implementations.h"
#include "NonMaxSuppressionKernel.h"
#include "Structs.h"

void applyNonMaxSuppression(const Image* lum, const Image* angle, Image* dst);
// Vectorised twins: the same output, byte for byte (SSE4.1, and each wider set).
void applyNonMaxSuppression_asm(const Image* lum, const Image* angle, Image* dst);
// applyNonMaxSuppression_<set> of each wider row (applyNonMaxSuppression_avx2,
// applyNonMaxSuppression_avx512).
#define STREVIK_NONMAX_TWIN(set, ...) \
    void applyNonMaxSuppression_##set(const Image* lum, const Image* angle, Image* dst);
STREVIK_WIDER_ROWS(STREVIK_NONMAX_TWIN)
#undef STREVIK_NONMAX_TWIN
// 1 when byte bOffset of pixel (x, y) is not below both neighbours named by `angle`.
char isMax(const Image* image, const unsigned int x, const unsigned int y, const unsigned char angle,
           const unsigned char bOffset);

// The scalar rule for one pixel of the one-byte images: its magnitude when it
// is a maximum along its direction class, else 0. Both twins use it.
inline uint8_t thinnedPixel(const Image* lum, const Image* angle, uint32_t x, uint32_t y) {
    const size_t index = size_t(y) * lum->width + x;
    return isMax(lum, x, y, angle->data[index], 0) ? lum->data[index] : 0;
}

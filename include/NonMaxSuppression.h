// Stage 4: thinning of gradient ridges along their direction class.
#pragma once

#include <stdint.h>

#include "Structs.h"

void applyNonMaxSuppression(const Image* lum, const Image* angle, Image* dst);
// Vectorised twin: the same output, byte for byte.
void applyNonMaxSuppression_asm(const Image* lum, const Image* angle, Image* dst);
// 1 when byte bOffset of pixel (x, y) is not below both neighbours named by `angle`.
char isMax(const Image* image, const unsigned int x, const unsigned int y, const unsigned char angle,
           const unsigned char bOffset);

// Narrowest image whose rows the SIMD kernel takes: the two border columns
// and one 16-pixel block between them.
constexpr uint32_t nonMaxKernelMinWidth = 18;

// SIMD kernel (module NonMaxSuppression_asm): into dst, formatted like lum by
// the caller, writes columns 1 .. width - 2 of every row when the image is at
// least nonMaxKernelMinWidth wide, and nothing otherwise.
extern "C" void applyNonMaxSuppression_asm_impl(const Image* lum, const Image* angle, Image* dst);

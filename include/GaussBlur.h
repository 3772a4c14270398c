// Stage 2: Gaussian blur with an unnormalised kernel.
#pragma once

#include <stdint.h>

#include "GaussBlurKernel.h"
#include "Implementations.h"
#include "Structs.h"

float getGaussValue(int32_t x, int32_t y, float sigma);
// Packed mSize x mSize kernel; caller frees data.
SquareMatrix getMatrix(uint8_t mSize, float sigma);
// Padded kernel for the SIMD convolution: rows of 4 * (mSize / 4) + 4 floats.
SquareMatrix getMatrixAligned(uint8_t mSize, float sigma);

void applyGaussBlur_c(const Image* src, uint8_t mSize, float sigma, Image* dst);
// The vectorised blurs: interior from the SIMD convolution of their
// instruction set, frame from the scalar step; every one gives the same image.
void applyGaussBlur_asm(const Image* src, uint8_t mSize, float sigma, Image* dst);
// applyGaussBlur_<set> of each wider row (applyGaussBlur_avx2, applyGaussBlur_avx512).
#define STREVIK_BLUR_TWIN(set, ...) void applyGaussBlur_##set(const Image* src, uint8_t mSize, float sigma, Image* dst);
STREVIK_WIDER_ROWS(STREVIK_BLUR_TWIN)
#undef STREVIK_BLUR_TWIN

// Stage 3: Sobel gradient magnitude and direction classes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Structs.h"

SquareMatrix getXMat();
SquareMatrix getYMat();
// Padded (row stride 4) copies of the two kernels for the SIMD convolution.
SquareMatrix getXMatAligned();
SquareMatrix getYMatAligned();

// Direction class (0, 45, 90 or 135) of an angle in radians.
uint8_t normalizeAngle(const double angle);

void applySobelOperator_c(const Image* src, Image* dstLum, Image* dstAngle);
void applySobelOperator_asm(const Image* src, Image* dstLum, Image* dstAngle);
// X and Y responses as display images (min(|v|, 255)); caller frees data.
Image xSobel_c(const Image* image);
Image ySobel_c(const Image* image);
Image xSobel_asm(const Image* image);
Image ySobel_asm(const Image* image);

// Exact integer SIMD kernels (module Sobel_asm), equal to the scalar stage:
// the X and Y responses of every pixel of a one-byte image into
// width * height-element arrays,
extern "C" void sobel_responses_1bpp(const Image* src, int16_t* xResult, int16_t* yResult);
// and their magnitude and direction class into width * height-byte buffers.
extern "C" void sobel_gradient_1bpp(const Image* src, uint8_t* lum, uint8_t* angle);
// Magnitude and direction class of n pixels from their responses (+-1020)
// by the code of sobel_gradient_1bpp; for the tests.
extern "C" void sobel_gradient_of_responses_1bpp(const int16_t* xResult, const int16_t* yResult, size_t n,
                                                 uint8_t* lum, uint8_t* angle);

// SIMD gradient kernel (module Sobel_asm): magnitude min(255, |gx| + |gy|) and
// direction class, eight pixels per group. Not used by the pipeline.
extern "C" void apply_sobel_gradient_calculation_1bpp(const int16_t* xResult, const int16_t* yResult,
                                                      Image* dstLum, Image* dstAngle);

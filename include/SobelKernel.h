// The vectorised Sobel kernels' entry points, and the direction classes
// their stage shares with them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Implementations.h"
#include "Structs.h"

// Direction class (0, 45, 90 or 135) of an angle in radians. The constants
// are pi/8, 3pi/8, 5pi/8 and 7pi/8 rounded down to six digits; the scalar
// stage and the gradient kernel classify with this same function, so the
// boundaries (and their slight asymmetry between positive and negative
// angles) are shared by both paths. NaN fails every test and falls through to 0.
inline uint8_t normalizeAngle(const double angle) {
    if (angle > 0) {
        if (angle <= 0.392699) return 0;
        if (angle <= 1.17809) return 45;
        if (angle <= 1.96349) return 90;
        if (angle <= 2.74889) return 135;
        return 0;
    }
    if (angle >= -0.392699) return 0;
    if (angle >= -1.17809) return 135;
    if (angle >= -1.96349) return 90;
    if (angle >= -2.74889) return 45;
    return 0;
}

// Exact integer SIMD kernels, equal to the scalar stage, one build per
// instruction set (modules Sobel_asm for SSE4.1, Sobel_avx2, ...), every
// build giving the same bytes:
// the X and Y responses of every pixel of a one-byte image into
// width * height-element arrays,
using SobelResponsesKernel = void (*)(const Image* src, int16_t* xResult, int16_t* yResult);
// and their magnitude and direction class into width * height-byte buffers.
using SobelGradientKernel = void (*)(const Image* src, uint8_t* lum, uint8_t* angle);
// Magnitude and direction class of n pixels from their responses (+-1020)
// by the code of the gradient kernel of the same build; for the tests.
using SobelGradientOfResponsesKernel = void (*)(const int16_t* xResult, const int16_t* yResult, size_t n,
                                                uint8_t* lum, uint8_t* angle);
// sobel_responses_asm_1bpp, sobel_gradient_asm_1bpp and
// sobel_gradient_of_responses_asm_1bpp, and the same of each wider row
// (sobel_responses_avx2_1bpp, sobel_gradient_avx2_1bpp, ...).
#define STREVIK_SOBEL_KERNELS(set, ...)                                                                       \
    extern "C" void sobel_responses_##set##_1bpp(const Image* src, int16_t* xResult, int16_t* yResult);      \
    extern "C" void sobel_gradient_##set##_1bpp(const Image* src, uint8_t* lum, uint8_t* angle);             \
    extern "C" void sobel_gradient_of_responses_##set##_1bpp(const int16_t* xResult, const int16_t* yResult, \
                                                             size_t n, uint8_t* lum, uint8_t* angle);
STREVIK_SOBEL_KERNELS(asm)
STREVIK_WIDER_ROWS(STREVIK_SOBEL_KERNELS)
#undef STREVIK_SOBEL_KERNELS

// SIMD gradient kernel (module Sobel_asm): magnitude min(255, |gx| + |gy|) and
// direction class, eight pixels per group. Not used by the pipeline.
extern "C" void apply_sobel_gradient_calculation_1bpp(const int16_t* xResult, const int16_t* yResult,
                                                      Image* dstLum, Image* dstAngle);

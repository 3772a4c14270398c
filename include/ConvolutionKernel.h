// The vectorised convolution kernel's entry points (object module Convokern
// for SSE4.1, Convokern_<set> for each wider set: Convokern_avx2, ...).
#pragma once

#include <stdint.h>

#include "Implementations.h"
#include "Structs.h"

// SIMD interior convolution with a padded kernel of odd size 1..127. Writes
// only pixels whose whole kernel footprint lies inside the image (none for
// another size); returns null when the result array cannot be allocated.
// The stages fill the frame it leaves with fillConvolutionFrame (Common).
// One build per instruction set, all giving the same sums.
using ConvolutionKernel = int16_t* (*)(const Image* src, const SquareMatrix* mat);
// convolute_asm_1bpp, and convolute_<set>_1bpp of each wider row (convolute_avx2_1bpp).
#define STREVIK_CONVOLUTION_KERNEL(set, ...) \
    extern "C" int16_t* convolute_##set##_1bpp(const Image* src, const SquareMatrix* mat);
STREVIK_CONVOLUTION_KERNEL(asm)
STREVIK_WIDER_ROWS(STREVIK_CONVOLUTION_KERNEL)
#undef STREVIK_CONVOLUTION_KERNEL

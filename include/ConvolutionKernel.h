// The vectorised convolution kernel's entry points (object modules Convokern,
// Convokern_avx2 and Convokern_avx512).
#pragma once

#include <stdint.h>

#include "Structs.h"

// SIMD interior convolution with a padded kernel of odd size 1..127. Writes
// only pixels whose whole kernel footprint lies inside the image (none for
// another size); returns null when the result array cannot be allocated.
// The stages fill the frame it leaves with fillConvolutionFrame (Common).
// One build per instruction set, all giving the same sums.
using ConvolutionKernel = int16_t* (*)(const Image* src, const SquareMatrix* mat);
extern "C" int16_t* convolute_asm_1bpp(const Image* src, const SquareMatrix* mat);
extern "C" int16_t* convolute_avx2_1bpp(const Image* src, const SquareMatrix* mat);
extern "C" int16_t* convolute_avx512_1bpp(const Image* src, const SquareMatrix* mat);

// The vectorised convolution kernel's entry point (object module Convokern).
#pragma once

#include <stdint.h>

#include "Structs.h"

// SIMD interior convolution with a padded kernel of odd size 1..127. Writes
// only pixels whose whole kernel footprint lies inside the image (none for
// another size); returns null when the result array cannot be allocated.
// The stages fill the frame it leaves with fillConvolutionFrame (Common).
extern "C" int16_t* convolute_asm_1bpp(const Image* src, const SquareMatrix* mat);

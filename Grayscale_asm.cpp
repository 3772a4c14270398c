// Vectorised grey conversion kernel for SSE4.1 (module Grayscale_asm): the
// kernel of simd/Grayscale_simd.h, 16 pixels per block.
#include "simd/Grayscale_simd.h"

extern "C" void applyGrayscale_asm_impl(const Image* src, Image* dst) { sse41::convertToGrey(src, dst); }

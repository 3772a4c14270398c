// Vectorised grey conversion kernel for AVX2 (module Grayscale_avx2): the
// kernel of simd/Grayscale_simd.h, 32 pixels per block (16 in the blocks
// before the output's first 32-byte boundary and after the last whole block).
#include "simd/Grayscale_simd.h"

extern "C" void applyGrayscale_avx2_impl(const Image* src, Image* dst) { avx2::convertToGrey(src, dst); }

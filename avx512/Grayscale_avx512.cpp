// Vectorised grey conversion kernel for AVX-512 (module Grayscale_avx512):
// the kernel of simd/Grayscale_simd.h, 64 pixels per block (16 in the blocks
// before the output's first 64-byte boundary and after the last whole block).
#include "simd/Grayscale_simd.h"

extern "C" void applyGrayscale_avx512_impl(const Image* src, Image* dst) { convertToGrey(src, dst); }

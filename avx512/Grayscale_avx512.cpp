// Vectorised grey conversion kernel for AVX-512 (module Grayscale_avx512):
// the kernel of simd/Grayscale_simd.h, 64 pixels per block (one block from
// pixel 0 before the input's first 64-byte boundary, 16 pixels in the
// blocks after the last whole one).
#include "simd/Grayscale_simd.h"

extern "C" void applyGrayscale_avx512_impl(const Image* src, Image* dst) { avx512::convertToGrey(src, dst); }

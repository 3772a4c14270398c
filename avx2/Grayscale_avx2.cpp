// Vectorised grey conversion kernel for AVX2 (module Grayscale_avx2): the
// kernel of simd/Grayscale_simd.h, 32 pixels per block (one block from
// pixel 0 before the input's first 32-byte boundary, 16 pixels in the
// blocks after the last whole one).
#include "simd/Grayscale_simd.h"

extern "C" void applyGrayscale_avx2_impl(const Image* src, Image* dst) { convertToGrey(src, dst); }

// Vectorised grey conversion kernel for AVX2 (module Grayscale_avx2): the
// kernel of simd/Grayscale_simd.h, 32 pixels per block, then 16.
#include "simd/Grayscale_simd.h"

extern "C" void applyGrayscale_avx2_impl(const Image* src, Image* dst) { convertToGrey(src, dst); }

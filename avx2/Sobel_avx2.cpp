// Exact integer Sobel kernels for AVX2 (module Sobel_avx2): the kernels of
// simd/Sobel_simd.h, 32 pixels per block. The same bytes as Sobel_asm's.
#include "simd/Sobel_simd.h"

STREVIK_SOBEL_ENTRY_POINTS(sobel_responses_avx2_1bpp, sobel_gradient_avx2_1bpp, sobel_gradient_of_responses_avx2_1bpp)

// Exact integer Sobel kernels for AVX-512 (module Sobel_avx512): the kernels
// of simd/Sobel_simd.h, 64 pixels per block. The same bytes as Sobel_asm's.
#include "simd/Sobel_simd.h"

STREVIK_SOBEL_ENTRY_POINTS(sobel_responses_avx512_1bpp, sobel_gradient_avx512_1bpp,
                           sobel_gradient_of_responses_avx512_1bpp)

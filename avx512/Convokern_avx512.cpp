// Vectorised interior convolution of a one-byte image for AVX-512 (object
// module Convokern_avx512): the kernel of simd/Convokern_simd.h, 16 output
// pixels per vector, 32 per store. Exports convolute_avx512_1bpp alone and
// needs nothing but malloc; gives the sums of the SSE4.1 kernel (Convokern).
#include "simd/Convokern_simd.h"

extern "C" int16_t* convolute_avx512_1bpp(const Image* src, const SquareMatrix* mat) {
    return avx512::convoluteImage(src, mat);
}

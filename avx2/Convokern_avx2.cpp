// Vectorised interior convolution of a one-byte image for AVX2 (object
// module Convokern_avx2): the kernel of simd/Convokern_simd.h, 8 output
// pixels per vector, 16 per store. Exports convolute_avx2_1bpp alone and
// needs nothing but malloc; gives the sums of the SSE4.1 kernel (Convokern).
#include "simd/Convokern_simd.h"

extern "C" int16_t* convolute_avx2_1bpp(const Image* src, const SquareMatrix* mat) {
    return avx2::convoluteImage(src, mat);
}

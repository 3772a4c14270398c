// Vectorised non-maximum suppression kernel for AVX-512 (module
// NonMaxSuppression_avx512): the kernel of simd/NonMaxSuppression_simd.h, 64
// pixels per block (16 in rows narrower than 66 pixels).
#include "simd/NonMaxSuppression_simd.h"

extern "C" void applyNonMaxSuppression_avx512_impl(const Image* lum, const Image* angle, Image* dst) {
    avx512::thinMaxima(lum, angle, dst);
}

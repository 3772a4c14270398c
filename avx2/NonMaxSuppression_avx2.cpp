// Vectorised non-maximum suppression kernel for AVX2 (module
// NonMaxSuppression_avx2): the kernel of simd/NonMaxSuppression_simd.h, 32
// pixels per block (16 in rows narrower than 34 pixels).
#include "simd/NonMaxSuppression_simd.h"

extern "C" void applyNonMaxSuppression_avx2_impl(const Image* lum, const Image* angle, Image* dst) {
    avx2::thinMaxima(lum, angle, dst);
}

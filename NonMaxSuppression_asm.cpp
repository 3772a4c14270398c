// Vectorised non-maximum suppression kernel for SSE4.1 (module
// NonMaxSuppression_asm): the kernel of simd/NonMaxSuppression_simd.h, 16
// pixels per block.
#include "simd/NonMaxSuppression_simd.h"

extern "C" void applyNonMaxSuppression_asm_impl(const Image* lum, const Image* angle, Image* dst) {
    sse41::thinMaxima(lum, angle, dst);
}

// Vectorised Sobel kernels for SSE4.1 (module Sobel_asm).
//
// sobel_responses_asm_1bpp, sobel_gradient_asm_1bpp and
// sobel_gradient_of_responses_asm_1bpp are the exact integer kernels of
// simd/Sobel_simd.h, 16 pixels per block; the AVX2 and AVX-512 builds give
// the same bytes.
#include <math.h>
#include <stdint.h>

#include "SobelKernel.h"
#include "simd/Sobel_simd.h"

STREVIK_SOBEL_ENTRY_POINTS(sobel_responses_asm_1bpp, sobel_gradient_asm_1bpp, sobel_gradient_of_responses_asm_1bpp)

// apply_sobel_gradient_calculation_1bpp(xResult, yResult, dstLum, dstAngle),
// not used by the pipeline:
// the X and Y response arrays (int16, one per pixel, each starting on a
// 16-byte boundary: they are loaded aligned) and two one-byte images whose
// buffers already hold width * height bytes; N = width * height of dstLum.
// One group handles 8 pixels: one aligned load per response, one 8-byte
// magnitude store, then 8 scalar direction classifications. The final 1 to 8
// pixels (all of them when N <= 8) are not written; the caller completes them.
//
// Not identical to applySobelOperator_c, on purpose: the magnitude is
// min(255, |gx| + |gy|) instead of the Euclidean norm (larger whenever both
// responses are non-zero, unless both reach the clamp), and the direction
// comes from double-precision atan2 instead of atan2f, which can change the
// class only within rounding distance of a class boundary.

namespace {
namespace sse41 {

// Eight 16-bit words of 255 (ff 00 little-endian): the magnitude clamp.
alignas(16) const uint8_t shuffle_packed_word_255[16] = {
    0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00};

}  // namespace sse41
}  // namespace

extern "C" void apply_sobel_gradient_calculation_1bpp(const int16_t* xResult, const int16_t* yResult,
                                                      Image* dstLum, Image* dstAngle) {
    const uint32_t n = dstLum->width * dstLum->height;
    const __m128i clamp = _mm_load_si128(reinterpret_cast<const __m128i*>(sse41::shuffle_packed_word_255));
    // In bytes of the response arrays the bound is 2p + 16 < 2N: a group is
    // taken only while at least one pixel follows it.
    for (uint32_t p = 0; p + 8 < n; p += 8) {
        const __m128i gx = _mm_load_si128(reinterpret_cast<const __m128i*>(xResult + p));
        const __m128i gy = _mm_load_si128(reinterpret_cast<const __m128i*>(yResult + p));
        // pabsw turns -32768 into the unsigned word 32768, and the unsigned
        // saturating add keeps |gx| + |gy| at most 65535 before the clamp.
        const __m128i sum = _mm_adds_epu16(_mm_abs_epi16(gx), _mm_abs_epi16(gy));
        const __m128i clamped = _mm_min_epu16(sum, clamp);
        // [m0 .. m7 | m0 .. m7]; only the low 8 bytes are stored.
        const __m128i magnitudes = _mm_packus_epi16(clamped, clamped);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstLum->data + p), magnitudes);

        for (uint32_t k = 0; k < 8; k++) {
            const double angle = atan2(double(xResult[p + k]), double(yResult[p + k]));
            dstAngle->data[p + k] = normalizeAngle(angle);
        }
    }
}

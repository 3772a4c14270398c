// Vectorised conversion of the blur's int16 sums to pixel bytes (module GaussBlur_asm).
//
// replaceData_asm(src, dst): src holds the width * height * bpp sums of dst's
// format; dst's block receives byte i = min(|src[i]|, 255). One iteration
// converts 16 sums with two unaligned loads and one unaligned store; the last
// n % 16 take byteOfSum, the rule of replaceData. Bit-identical to replaceData.
#include <smmintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "GaussBlurKernel.h"

// Largest byte value in every 16-bit lane: [255 | 255 | 255 | 255 | 255 | 255 | 255 | 255]
alignas(16) static const uint16_t byte_max_8_words[8] = {255, 255, 255, 255, 255, 255, 255, 255};

// min(|v|, 255) of eight sums. pabsw leaves -32768 as 0x8000, which the
// unsigned minimum reads as 32768 and so clamps to 255 like every other
// large magnitude.
static inline __m128i magnitudes(__m128i sums, __m128i byteMax) {
    return _mm_min_epu16(_mm_abs_epi16(sums), byteMax);
}

extern "C" void replaceData_asm(const int16_t* src, Image* dst) {
    const size_t n = size_t(dst->width) * dst->height * dst->bpp;
    const size_t blocks = n / 16;
    const __m128i byteMax = _mm_load_si128(reinterpret_cast<const __m128i*>(byte_max_8_words));
    uint8_t* out = dst->data;
    for (size_t b = 0; b < blocks; b++) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * b));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * b + 8));
        // Bytes 0..7 from `low`, 8..15 from `high`; every word is 0..255, so
        // the unsigned saturation never changes a value.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b),
                         _mm_packus_epi16(magnitudes(low, byteMax), magnitudes(high, byteMax)));
    }
    for (size_t i = 16 * blocks; i < n; i++) out[i] = byteOfSum(src[i]);
}

// The blur's conversion of int16 sums to pixel bytes, written once over the
// vector width (see simd/Vector.h): GaussBlur_asm.cpp builds it for SSE4.1,
// avx2/GaussBlur_avx2.cpp for AVX2 and avx512/GaussBlur_avx512.cpp for AVX-512.
//
// sumsToBytes(src, dst): src holds the width * height * bpp sums of dst's
// format; dst's block receives byte i = min(|src[i]|, 255). One iteration
// converts one vector of bytes (16, 32 or 64) from two vectors of sums, with
// unaligned loads and stores; when the count is not a multiple of that, one
// more vector ends at the last element (converting some elements twice, with
// the same bytes), and fewer elements than one vector take byteOfSum, the rule
// of replaceData. Bit-identical to replaceData.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "GaussBlurKernel.h"
#include "simd/Vector.h"

namespace {
namespace STREVIK_SIMD_SET {

// min(|v|, 255) of one vector of sums. pabsw leaves -32768 as 0x8000, which
// the unsigned minimum reads as 32768 and so clamps to 255 like every other
// large magnitude.
inline simd::Ints magnitudes(simd::Ints sums, simd::Ints byteMax) {
    return SIMD(min_epu16)(SIMD(abs_epi16)(sums), byteMax);
}

// The bytes of the kBytes sums at `sums`: every magnitude is 0..255, so the
// unsigned saturation of the pack never changes a value.
inline void convertVector(const int16_t* sums, uint8_t* out, simd::Ints byteMax) {
    const simd::Ints low = simd::load(sums);
    const simd::Ints high = simd::load(sums + simd::kBytes / 2);
    simd::store(out, simd::packBytes(magnitudes(low, byteMax), magnitudes(high, byteMax)));
}

void sumsToBytes(const int16_t* src, Image* dst) {
    constexpr uint32_t W = simd::kBytes;
    const size_t n = size_t(dst->width) * dst->height * dst->bpp;
    const simd::Ints byteMax = SIMD(set1_epi16)(255);
    uint8_t* out = dst->data;
    if (n < W) {
        for (size_t i = 0; i < n; i++) out[i] = byteOfSum(src[i]);
        return;
    }
    size_t i = 0;
    for (; i + W <= n; i += W) convertVector(src + i, out + i, byteMax);
    if (i < n) convertVector(src + n - W, out + n - W, byteMax);
}

}  // namespace STREVIK_SIMD_SET
}  // namespace

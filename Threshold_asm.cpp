// Vectorised double-threshold kernel (module Threshold_asm).
//
// applyThresholdLowHigh_asm_impl_1bpp(src, low, high, vlow, vHigh, dst): src
// is a one-byte image starting on a 16-byte boundary; dst receives width and
// height of src, bpp 1 and a malloc'd block of width * height bytes (data
// null when the allocation fails). One pass of the main loop classifies 64
// pixels, four 16-pixel blocks with one aligned load and one aligned store
// each; single blocks follow while whole blocks remain. The kernel covers
// pixels [0, kernelEnd) of thresholdKernelCoverage (16 * floor((n - 1) / 16)
// of them) and leaves the rest to applyThresholdLowHigh_asm's scalar pass.
//
// Not bit-identical to applyThresholdLowHigh_c, on purpose: the kernel asks
// "greater than" where the scalar rule asks "at least": its rule is
// v > high -> vHigh, else v > low -> vlow, else 0. Values equal to a
// threshold, and values between high and low when high < low, get another
// level than the scalar twin gives them.
#include <smmintrin.h>
#include <stdint.h>
#include <stdlib.h>

#include "ThresholdKernel.h"

// One of the call's thresholds or levels in all 16 byte lanes.
static inline __m128i repeatedByte(unsigned char value) {
    return _mm_set1_epi8(static_cast<char>(value));
}

// 16 pixel values to their levels: vHigh where v > high, else vlow where
// v > low, else 0. All lanes are unsigned bytes: min_epu8(v, t) == v says
// v <= t, so no widening to words is needed for the unsigned order (the
// kernel once widened to use the signed pcmpgtw, 16 pixels in two halves).
static inline __m128i levelsOfBlock(__m128i values, __m128i low, __m128i high, __m128i weakLevel,
                                    __m128i strongLevel) {
    const __m128i notAboveHigh = _mm_cmpeq_epi8(_mm_min_epu8(values, high), values);
    const __m128i notAboveLow = _mm_cmpeq_epi8(_mm_min_epu8(values, low), values);
    const __m128i weak = _mm_andnot_si128(notAboveLow, weakLevel);
    // Lanes not above high keep their weak level (vlow or 0), the others take vHigh.
    return _mm_blendv_epi8(strongLevel, weak, notAboveHigh);
}

// Ordinary stores: non-temporal ones measured no faster, and would push the
// levels, which hysteresis reads next, out of the caches.
static inline void classifyBlock(const uint8_t* in, uint8_t* out, __m128i low, __m128i high, __m128i weakLevel,
                                 __m128i strongLevel) {
    const __m128i values = _mm_load_si128(reinterpret_cast<const __m128i*>(in));
    _mm_store_si128(reinterpret_cast<__m128i*>(out), levelsOfBlock(values, low, high, weakLevel, strongLevel));
}

extern "C" void applyThresholdLowHigh_asm_impl_1bpp(const Image* src, unsigned char thresholdlow,
                                                     unsigned char thresholdHigh, unsigned char vlow,
                                                     unsigned char vHigh, Image* dst) {
    dst->width = src->width;
    dst->height = src->height;
    dst->bpp = 1;
    const uint32_t n = src->width * src->height;
    // One byte at least, so an empty image still gets a block and null means
    // only a failed allocation.
    dst->data = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (dst->data == nullptr) return;

    const __m128i low = repeatedByte(thresholdlow);
    const __m128i high = repeatedByte(thresholdHigh);
    const __m128i weakLevel = repeatedByte(vlow);
    const __m128i strongLevel = repeatedByte(vHigh);

    const uint8_t* const in = src->data;
    uint8_t* const out = dst->data;
    const uint32_t end = thresholdKernelCoverage(n).kernelEnd;
    uint32_t o = 0;
    // Four blocks at a time, then single ones; end is a multiple of 16.
    for (; o + 64 <= end; o += 64) {
        classifyBlock(in + o, out + o, low, high, weakLevel, strongLevel);
        classifyBlock(in + o + 16, out + o + 16, low, high, weakLevel, strongLevel);
        classifyBlock(in + o + 32, out + o + 32, low, high, weakLevel, strongLevel);
        classifyBlock(in + o + 48, out + o + 48, low, high, weakLevel, strongLevel);
    }
    for (; o < end; o += 16) {
        classifyBlock(in + o, out + o, low, high, weakLevel, strongLevel);
    }
}

// Vectorised grey conversion kernel (module Grayscale_asm).
//
// applyGrayscale_asm_impl(src, dst): src is a 3- or 4-byte image (a 4-byte
// one must start on a 16-byte boundary: its groups are loaded aligned); dst
// receives width and height of src, bpp 1 and a malloc'd block of
// width * height bytes (data null when the allocation fails). One pass of the
// main loop converts 16 pixels (48 bytes in three unaligned loads, or 64
// bytes in four aligned ones).
//
// Coverage is pixels [0, kernelEnd) of grayKernelCoverage, the pixels of the
// kernel's original group loop (5 pixels per 16-byte load for 3-byte pixels,
// 4 for 4-byte ones): 16-pixel blocks first, then groups of the original
// shape for what is left. The last 6 (3-byte) or 4 (4-byte) pixels, or more,
// are left to applyGrayscale_asm's scalar pass; any other bpp converts nothing.
//
// Not bit-identical to applyGrayscale_c, on purpose: each channel's third is
// rounded to nearest before the three are added, giving
// round(c0/3) + round(c1/3) + round(c2/3) = floor((c0+1)/3) + floor((c1+1)/3)
// + floor((c2+1)/3) instead of floor((c0+c1+c2)/3). The two differ by at most
// one either way. The kernel once divided in single precision; the integer
// form below gives the same value for every channel byte (no third c/3 is a
// tie, and the tests compare all 2^24 channel triples of both pixel sizes).
#include <smmintrin.h>
#include <stdint.h>
#include <stdlib.h>

#include "GrayscaleKernel.h"

// pmulhrsw(c, third) = (c * 10923 + 2^14) >> 15 = floor(c/3 + 1/2 + c/98304).
// The fraction of c/3 + 1/2 is 1/2, 5/6 or 1/6, at least 1/6 below the next
// integer, and c/98304 < 1/300: so this is round(c/3) for every c in 0..255.
// Rejected, measured slower: a pmaddwd or phaddw horizontal add of the
// channel words, and a planar split of the channels (pshufb and unpacks).
// [10923 x 8], multiplier of every 16-bit lane.
alignas(16) static const uint16_t third[8] = {10923, 10923, 10923, 10923, 10923, 10923, 10923, 10923};
// [10923 | 0] per pixel: the odd-byte lanes of a 4-byte pixel hold [c1 | alpha];
// the zero multiplier drops alpha ((0 + 2^14) >> 15 = 0).
alignas(16) static const uint16_t third_no_alpha[8] = {10923, 0, 10923, 0, 10923, 0, 10923, 0};
// [0x00ff x 8]: the even bytes of a 4-byte pixel as words, [c0 | c2].
alignas(16) static const uint16_t even_bytes[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// [1 x 16]: pmaddubsw with it adds the two bytes of each word.
alignas(16) static const uint8_t byte_ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// 3-byte pixels k = 0..3 starting at byte 3k as zero-extended words, laid out
// like the 4-byte ones: [c0 | c2] (even) and [c1 | 0] (odd) per pixel
// (0x80 control bytes give zero).
alignas(16) static const uint8_t rgb_even_channels[16] = {
    0x00, 0x80, 0x02, 0x80, 0x03, 0x80, 0x05, 0x80, 0x06, 0x80, 0x08, 0x80, 0x09, 0x80, 0x0b, 0x80};
alignas(16) static const uint8_t rgb_odd_channels[16] = {
    0x01, 0x80, 0x80, 0x80, 0x04, 0x80, 0x80, 0x80, 0x07, 0x80, 0x80, 0x80, 0x0a, 0x80, 0x80, 0x80};
// The same for the four pixels in bytes 4..15 (the last pixels of a 48-byte block).
alignas(16) static const uint8_t rgb_even_channels_from_4[16] = {
    0x04, 0x80, 0x06, 0x80, 0x07, 0x80, 0x09, 0x80, 0x0a, 0x80, 0x0c, 0x80, 0x0d, 0x80, 0x0f, 0x80};
alignas(16) static const uint8_t rgb_odd_channels_from_4[16] = {
    0x05, 0x80, 0x80, 0x80, 0x08, 0x80, 0x80, 0x80, 0x0b, 0x80, 0x80, 0x80, 0x0e, 0x80, 0x80, 0x80};

static inline __m128i loadMask(const void* mask) {
    return _mm_load_si128(static_cast<const __m128i*>(mask));
}

// Four pixels as even words [c0 | c2] and odd words [c1 | alpha or 0] to
// [round(c0/3) + round(c1/3) | round(c2/3)] per pixel (each at most 170).
static inline __m128i pairedThirds(__m128i even, __m128i odd) {
    return _mm_add_epi16(_mm_mulhrs_epi16(even, loadMask(third)), _mm_mulhrs_epi16(odd, loadMask(third_no_alpha)));
}

static inline __m128i pairedThirdsOfRgba(__m128i pixels) {
    return pairedThirds(_mm_and_si128(pixels, loadMask(even_bytes)), _mm_srli_epi16(pixels, 8));
}

static inline __m128i pairedThirdsOfRgb(__m128i bytes) {
    return pairedThirds(_mm_shuffle_epi8(bytes, loadMask(rgb_even_channels)),
                        _mm_shuffle_epi8(bytes, loadMask(rgb_odd_channels)));
}

// Four vectors of paired thirds (pixels 0-3, 4-7, 8-11, 12-15) to the 16 grey
// bytes. Packing first gives byte pairs [r+g | b] per pixel; pmaddubsw adds
// each pair into a word (at most 255), and the last pack gives [g0 .. g15].
static inline __m128i greyBytes(__m128i p0, __m128i p1, __m128i p2, __m128i p3) {
    const __m128i pairs01 = _mm_packus_epi16(p0, p1);
    const __m128i pairs23 = _mm_packus_epi16(p2, p3);
    const __m128i ones = loadMask(byte_ones);
    return _mm_packus_epi16(_mm_maddubs_epi16(pairs01, ones), _mm_maddubs_epi16(pairs23, ones));
}

static inline __m128i load16(const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

static inline __m128i loadAligned16(const uint8_t* bytes) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

// 16 pixels of 4 bytes, 64 bytes from `in` (16-byte aligned).
static inline __m128i greyOfRgbaBlock(const uint8_t* in) {
    return greyBytes(pairedThirdsOfRgba(loadAligned16(in)), pairedThirdsOfRgba(loadAligned16(in + 16)),
                     pairedThirdsOfRgba(loadAligned16(in + 32)), pairedThirdsOfRgba(loadAligned16(in + 48)));
}

// 16 pixels of 3 bytes, 48 bytes from `in`: pixels 0-3 in bytes 0-11 of the
// first load, 4-7 and 8-11 brought to bytes 0-11 by palignr across two loads,
// 12-15 in bytes 4-15 of the third.
static inline __m128i greyOfRgbBlock(const uint8_t* in) {
    const __m128i a = load16(in);
    const __m128i b = load16(in + 16);
    const __m128i c = load16(in + 32);
    const __m128i pixels12to15 = pairedThirds(_mm_shuffle_epi8(c, loadMask(rgb_even_channels_from_4)),
                                              _mm_shuffle_epi8(c, loadMask(rgb_odd_channels_from_4)));
    return greyBytes(pairedThirdsOfRgb(a), pairedThirdsOfRgb(_mm_alignr_epi8(b, a, 12)),
                     pairedThirdsOfRgb(_mm_alignr_epi8(c, b, 8)), pixels12to15);
}

extern "C" void applyGrayscale_asm_impl(const Image* src, Image* dst) {
    const uint32_t pixels = src->width * src->height;
    // One byte at least, so an empty image still gets a block and null means
    // only a failed allocation.
    uint8_t* const out = static_cast<uint8_t*>(malloc(pixels ? pixels : 1));
    dst->width = src->width;
    dst->height = src->height;
    dst->bpp = 1;
    dst->data = out;
    if (out == nullptr) return;

    const uint8_t* const in = src->data;
    if (src->bpp == 3) {
        // Every converted pixel's group load ends before the last input
        // byte, so 3 * converted + 1 < 3 * pixels: the blocks (p + 16 <= converted) and
        // the groups (at most converted - 5) read only input bytes.
        const uint32_t converted = grayKernelCoverage(pixels, 3).kernelEnd;
        uint32_t p = 0;
        for (; p + 16 <= converted; p += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p), greyOfRgbBlock(in + 3 * p));
        }
        // Up to 15 pixels left, in groups of 5 from one load; the last group
        // is moved back to end on the last converted pixel, rewriting some.
        for (; p < converted; p += 5) {
            const uint32_t q = p + 5 <= converted ? p : converted - 5;
            const __m128i group = load16(in + 3 * q);
            const __m128i zero = _mm_setzero_si128();
            // [g0 g1 g2 g3 | g4 | 0 ...]: pixel 4 (bytes 12-14) shifted down to pixel 0's place.
            const __m128i grey = greyBytes(pairedThirdsOfRgb(group), pairedThirdsOfRgb(_mm_srli_si128(group, 12)),
                                           zero, zero);
            _mm_storeu_si32(out + q, grey);
            out[q + 4] = static_cast<uint8_t>(_mm_extract_epi8(grey, 4));
        }
    } else if (src->bpp == 4) {
        const uint32_t converted = grayKernelCoverage(pixels, 4).kernelEnd;
        uint32_t p = 0;
        // Ordinary stores: non-temporal ones measured no faster here, and
        // would push the grey image, which the blur reads next, out of the caches.
        for (; p + 16 <= converted; p += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p), greyOfRgbaBlock(in + 4 * p));
        }
        // Up to 12 pixels left, a group of 4 (one aligned load) at a time.
        for (; p < converted; p += 4) {
            const __m128i group = pairedThirdsOfRgba(loadAligned16(in + 4 * p));
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si32(out + p, greyBytes(group, zero, zero, zero));
        }
    }
}

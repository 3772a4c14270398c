// Vectorised grey conversion kernel (module Grayscale_asm).
//
// applyGrayscale_asm_impl(src, dst): src is a 3- or 4-byte image (a 4-byte
// one must start on a 16-byte boundary: its groups are loaded aligned); dst
// receives width and height of src, bpp 1 and a malloc'd block of
// width * height bytes (data null when the allocation fails). One pass of the
// loop converts 5 pixels (3-byte: 15 of the 16 loaded bytes) or 4 pixels
// (4-byte). The last 6 (3-byte) or 4 (4-byte) pixels, or more, are left to
// applyGrayscale_asm's remainder pass; any other bpp converts nothing.
//
// Not bit-identical to applyGrayscale_c, on purpose: each channel is divided
// by 3 in single precision and rounded to nearest before the three are
// added, giving floor((c0+1)/3) + floor((c1+1)/3) + floor((c2+1)/3) (no
// quotient c/3 is ever a tie) instead of floor((c0+c1+c2)/3). The two differ
// by at most one either way; the sum never exceeds 3 * 85 = 255, so keeping
// the low byte of each lane needs no saturation.
#include <smmintrin.h>
#include <stdint.h>
#include <stdlib.h>

#include "Grayscale.h"

// Per-pixel channel spreads: the pixel's bytes 0..2 to the 32-bit lanes 0..2,
// zero-extended; lane 3 = 0 (0x80 control bytes give zero).
// 3-byte group: [c0 | c1 | c2 | 0] of pixel k taken from bytes 3k..3k+2.
alignas(16) static const uint8_t shuffle_packed_bbp3_byte_0[16] = {
    0x00, 0x80, 0x80, 0x80, 0x01, 0x80, 0x80, 0x80, 0x02, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
alignas(16) static const uint8_t shuffle_packed_bbp3_byte_1[16] = {
    0x03, 0x80, 0x80, 0x80, 0x04, 0x80, 0x80, 0x80, 0x05, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
alignas(16) static const uint8_t shuffle_packed_bbp3_byte_2[16] = {
    0x06, 0x80, 0x80, 0x80, 0x07, 0x80, 0x80, 0x80, 0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
alignas(16) static const uint8_t shuffle_packed_bbp3_byte_3[16] = {
    0x09, 0x80, 0x80, 0x80, 0x0a, 0x80, 0x80, 0x80, 0x0b, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
// Byte 15 of the load (the next group's first byte) is not used.
alignas(16) static const uint8_t shuffle_packed_bbp3_byte_4[16] = {
    0x0c, 0x80, 0x80, 0x80, 0x0d, 0x80, 0x80, 0x80, 0x0e, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// 4-byte group: [c0 | c1 | c2 | 0] of pixel k from bytes 4k..4k+2; alpha (4k+3) dropped.
alignas(16) static const uint8_t shuffle_packed_bbp4_byte_0[16] = {
    0x00, 0x80, 0x80, 0x80, 0x01, 0x80, 0x80, 0x80, 0x02, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
alignas(16) static const uint8_t shuffle_packed_bbp4_byte_1[16] = {
    0x04, 0x80, 0x80, 0x80, 0x05, 0x80, 0x80, 0x80, 0x06, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
alignas(16) static const uint8_t shuffle_packed_bbp4_byte_2[16] = {
    0x08, 0x80, 0x80, 0x80, 0x09, 0x80, 0x80, 0x80, 0x0a, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
alignas(16) static const uint8_t shuffle_packed_bbp4_byte_3[16] = {
    0x0c, 0x80, 0x80, 0x80, 0x0d, 0x80, 0x80, 0x80, 0x0e, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// Low byte of each 32-bit lane to bytes 0..3: [g0 g1 g2 g3 | 0 ...].
alignas(16) static const uint8_t shufle_repack_1[16] = {
    0x00, 0x04, 0x08, 0x0c, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
// Low byte of lane 0 to byte 0: [g4 | 0 ...].
alignas(16) static const uint8_t shufle_repack_2[16] = {
    0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

static inline __m128i loadMask(const uint8_t* mask) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
}

// One pixel's channels [c0 | c1 | c2 | 0] as [round(c0/3) | round(c1/3) | round(c2/3) | 0]:
// single-precision division, conversion under the default rounding (nearest, ties to even).
static inline __m128i thirdsOfChannels(__m128i group, const uint8_t* mask, __m128 three) {
    const __m128i channels = _mm_shuffle_epi8(group, loadMask(mask));
    return _mm_cvtps_epi32(_mm_div_ps(_mm_cvtepi32_ps(channels), three));
}

extern "C" void applyGrayscale_asm_impl(const Image* src, Image* dst) {
    const uint32_t pixels = src->width * src->height;
    const uint32_t total = pixels * src->bpp;
    // One byte at least, so an empty image still gets a block and null means
    // only a failed allocation.
    uint8_t* const out = static_cast<uint8_t*>(malloc(pixels ? pixels : 1));
    dst->width = src->width;
    dst->height = src->height;
    dst->bpp = 1;
    dst->data = out;
    if (out == nullptr) return;

    const __m128 three = _mm_set1_ps(3.0f);
    const uint8_t* const in = src->data;
    uint8_t* position = out;
    // Both loops run while o + 16 < total, strictly: the group whose load would
    // end exactly on the last byte is left to the remainder pass, so no load
    // ever reaches past the input.
    if (src->bpp == 3) {
        for (uint32_t o = 0; o + 16 < total; o += 15) {  // loop_bpp3
            const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + o));
            const __m128i p0 = thirdsOfChannels(group, shuffle_packed_bbp3_byte_0, three);
            const __m128i p1 = thirdsOfChannels(group, shuffle_packed_bbp3_byte_1, three);
            const __m128i p2 = thirdsOfChannels(group, shuffle_packed_bbp3_byte_2, three);
            const __m128i p3 = thirdsOfChannels(group, shuffle_packed_bbp3_byte_3, three);
            const __m128i p4 = thirdsOfChannels(group, shuffle_packed_bbp3_byte_4, three);
            // [p0.0+p0.1, p0.2+0, p1.0+p1.1, p1.2+0], likewise p23 and p44
            const __m128i p01 = _mm_hadd_epi32(p0, p1);
            const __m128i p23 = _mm_hadd_epi32(p2, p3);
            const __m128i p44 = _mm_hadd_epi32(p4, p4);
            // [g0 | g1 | g2 | g3]
            const __m128i g0123 = _mm_hadd_epi32(p01, p23);
            // [g4 | g4 | g4 | g4]
            const __m128i g4 = _mm_hadd_epi32(p44, p44);
            _mm_storeu_si32(position, _mm_shuffle_epi8(g0123, loadMask(shufle_repack_1)));
            position[4] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(g4, loadMask(shufle_repack_2))));
            position += 5;
        }
    } else if (src->bpp == 4) {
        for (uint32_t o = 0; o + 16 < total; o += 16) {  // loop_bpp4
            const __m128i group = _mm_load_si128(reinterpret_cast<const __m128i*>(in + o));
            const __m128i p0 = thirdsOfChannels(group, shuffle_packed_bbp4_byte_0, three);
            const __m128i p1 = thirdsOfChannels(group, shuffle_packed_bbp4_byte_1, three);
            const __m128i p2 = thirdsOfChannels(group, shuffle_packed_bbp4_byte_2, three);
            const __m128i p3 = thirdsOfChannels(group, shuffle_packed_bbp4_byte_3, three);
            const __m128i p01 = _mm_hadd_epi32(p0, p1);
            const __m128i p23 = _mm_hadd_epi32(p2, p3);
            // [g0 | g1 | g2 | g3]
            const __m128i g0123 = _mm_hadd_epi32(p01, p23);
            _mm_storeu_si32(position, _mm_shuffle_epi8(g0123, loadMask(shufle_repack_1)));
            position += 4;
        }
    }
}

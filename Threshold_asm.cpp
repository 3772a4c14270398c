// Vectorised double-threshold kernel (module Threshold_asm).
//
// applyThresholdLowHigh_asm_impl_1bpp(src, low, high, vlow, vHigh, dst): src
// is a one-byte image starting on a 16-byte boundary; dst receives width and
// height of src, bpp 1 and a malloc'd block of width * height bytes (data
// null when the allocation fails). One pass classifies a block of 16 pixels
// with one aligned load and one aligned store; the kernel covers pixels
// 0 .. 16 * floor((n - 1) / 16) - 1 and leaves the rest to
// applyThresholdLowHigh_asm's remainder pass.
//
// Not bit-identical to applyThresholdLowHigh_c, on purpose: the kernel asks
// "greater than" (pcmpgtw) where the scalar rule asks "at least": its rule is
// v > high -> vHigh, else v > low -> vlow, else 0. Values equal to a
// threshold, and values between high and low when high < low, get another
// level than the scalar twin gives them.
#include <smmintrin.h>
#include <stdint.h>
#include <stdlib.h>

#include "Threshold.h"

// All bits set: XOR with it inverts a comparison mask.
alignas(16) static const uint8_t all_ones_128[16] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// Byte 0 zero-extended into every 16-bit lane: [b0 | b0 | b0 | b0 | b0 | b0 | b0 | b0].
alignas(16) static const uint8_t shuffle_rep_byte_to_8_words[16] = {
    0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80};
// Bytes 0..7 zero-extended into the lanes: [b0 | b1 | ... | b7]. Widening to
// words lets the signed pcmpgtw order the 0..255 values as unsigned bytes.
alignas(16) static const uint8_t shuffle_l_byte_to_word[16] = {
    0x00, 0x80, 0x01, 0x80, 0x02, 0x80, 0x03, 0x80, 0x04, 0x80, 0x05, 0x80, 0x06, 0x80, 0x07, 0x80};
// Bytes 8..15 zero-extended into the lanes: [b8 | b9 | ... | b15].
alignas(16) static const uint8_t shuffle_h_byte_to_word[16] = {
    0x08, 0x80, 0x09, 0x80, 0x0a, 0x80, 0x0b, 0x80, 0x0c, 0x80, 0x0d, 0x80, 0x0e, 0x80, 0x0f, 0x80};
// Low byte of lanes 0..7 into bytes 0..7: [l0 .. l7 | 0 x 8].
alignas(16) static const uint8_t shuffle_l_word_to_byte[16] = {
    0x00, 0x02, 0x04, 0x06, 0x08, 0x0a, 0x0c, 0x0e, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
// Low byte of lanes 0..7 into bytes 8..15: [0 x 8 | l0 .. l7].
alignas(16) static const uint8_t shuffle_h_word_to_byte[16] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x02, 0x04, 0x06, 0x08, 0x0a, 0x0c, 0x0e};

static inline __m128i loadMask(const uint8_t* mask) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
}

// Eight 16-bit lanes holding `value`.
static inline __m128i repeatedWord(unsigned char value) {
    return _mm_shuffle_epi8(_mm_cvtsi32_si128(value), loadMask(shuffle_rep_byte_to_8_words));
}

// Eight word lanes of 0..255 to their levels: 0, vlow or vHigh per lane.
static inline __m128i levelsOfWords(__m128i lanes, __m128i low, __m128i high, __m128i vlow,
                                    __m128i vHigh, __m128i allOnes) {
    const __m128i gtLow = _mm_cmpgt_epi16(lanes, low);
    const __m128i gtHigh = _mm_cmpgt_epi16(lanes, high);
    const __m128i weak = _mm_and_si128(gtLow, _mm_xor_si128(gtHigh, allOnes));
    return _mm_or_si128(_mm_and_si128(weak, vlow), _mm_and_si128(gtHigh, vHigh));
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

    const __m128i low = repeatedWord(thresholdlow);
    const __m128i high = repeatedWord(thresholdHigh);
    const __m128i weakLevel = repeatedWord(vlow);
    const __m128i strongLevel = repeatedWord(vHigh);
    const __m128i allOnes = loadMask(all_ones_128);
    const __m128i lowHalf = loadMask(shuffle_l_byte_to_word);
    const __m128i highHalf = loadMask(shuffle_h_byte_to_word);
    const __m128i lowBack = loadMask(shuffle_l_word_to_byte);
    const __m128i highBack = loadMask(shuffle_h_word_to_byte);

    const uint8_t* const in = src->data;
    uint8_t* const out = dst->data;
    // Strict and signed, as the loop was designed: a block ending exactly on
    // the last pixel is left to the remainder pass, and a count of 2^31 or
    // more classifies nothing.
    const int32_t count = static_cast<int32_t>(n);
    for (int32_t o = 0; o + 16 < count; o += 16) {  // loop
        const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(in + o));
        const __m128i lowLevels = levelsOfWords(_mm_shuffle_epi8(block, lowHalf), low, high, weakLevel,
                                                strongLevel, allOnes);
        const __m128i highLevels = levelsOfWords(_mm_shuffle_epi8(block, highHalf), low, high, weakLevel,
                                                 strongLevel, allOnes);
        // [levels 0..7 | levels 8..15]
        const __m128i levels = _mm_or_si128(_mm_shuffle_epi8(lowLevels, lowBack),
                                            _mm_shuffle_epi8(highLevels, highBack));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + o), levels);
    }
}

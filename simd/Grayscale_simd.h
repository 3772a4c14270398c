// The grey conversion kernel, written once over the vector width (see
// simd/Vector.h): Grayscale_asm.cpp builds it for SSE4.1,
// avx2/Grayscale_avx2.cpp for AVX2 and avx512/Grayscale_avx512.cpp for
// AVX-512.
//
// convertToGrey(src, dst): src is a 3- or 4-byte image (a 4-byte one must
// start on a 16-byte boundary: its groups are loaded aligned); dst receives
// width and height of src, bpp 1 and a malloc'd block of width * height bytes
// (data null when the allocation fails). One block converts one vector of
// pixels, 16, 32 or 64 (3 or 4 bytes each, in unaligned loads of one vector).
//
// Coverage is pixels [0, kernelEnd) of grayKernelCoverage, the pixels of the
// kernel's original group loop (5 pixels per 16-byte load for 3-byte pixels,
// 4 for 4-byte ones): blocks first (in the wider builds, blocks of one vector
// from the input's (AVX-512) or the output's (AVX2) first vector boundary,
// then 16-pixel ones, see convertAllBlocks), then groups of the original
// shape for what is left. The
// last 6 (3-byte) or 4 (4-byte) pixels, or more, are left to the stage's
// scalar pass; any other bpp converts nothing. Every load ends before the
// last input byte.
//
// Not bit-identical to applyGrayscale_c, on purpose: each channel's third is
// rounded to nearest before the three are added, giving
// round(c0/3) + round(c1/3) + round(c2/3) = floor((c0+1)/3) + floor((c1+1)/3)
// + floor((c2+1)/3) instead of floor((c0+c1+c2)/3). The two differ by at most
// one either way. The kernel once divided in single precision; the integer
// form below gives the same value for every channel byte (no third c/3 is a
// tie, and the tests compare all 2^24 channel triples of both pixel sizes).
// The three builds give the same bytes.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include "GrayscaleKernel.h"
#include "simd/Vector.h"

namespace {
namespace STREVIK_SIMD_SET {

// Each table is one 128-bit lane, the same in every lane of a wider vector.
// pmulhrsw(c, third) = (c * 10923 + 2^14) >> 15 = floor(c/3 + 1/2 + c/98304).
// The fraction of c/3 + 1/2 is 1/2, 5/6 or 1/6, at least 1/6 below the next
// integer, and c/98304 < 1/300: so this is round(c/3) for every c in 0..255.
// Rejected, measured slower: a pmaddwd or phaddw horizontal add of the
// channel words, and a planar split of the channels (pshufb and unpacks).
// [10923 x 8], multiplier of every 16-bit lane.
alignas(16) const uint16_t third[8] = {10923, 10923, 10923, 10923, 10923, 10923, 10923, 10923};
// [10923 | 0] per pixel: the odd-byte lanes of a 4-byte pixel hold [c1 | alpha];
// the zero multiplier drops alpha ((0 + 2^14) >> 15 = 0).
alignas(16) const uint16_t third_no_alpha[8] = {10923, 0, 10923, 0, 10923, 0, 10923, 0};
// [0x00ff x 8]: the even bytes of a 4-byte pixel as words, [c0 | c2].
alignas(16) const uint16_t even_bytes[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// [1 x 16]: pmaddubsw with it adds the two bytes of each word.
alignas(16) const uint8_t byte_ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// 3-byte pixels k = 0..3 starting at byte 3k of a lane as zero-extended
// words, laid out like the 4-byte ones: [c0 | c2] (even) and [c1 | 0] (odd)
// per pixel (0x80 control bytes give zero).
alignas(16) const uint8_t rgb_even_channels[16] = {
    0x00, 0x80, 0x02, 0x80, 0x03, 0x80, 0x05, 0x80, 0x06, 0x80, 0x08, 0x80, 0x09, 0x80, 0x0b, 0x80};
alignas(16) const uint8_t rgb_odd_channels[16] = {
    0x01, 0x80, 0x80, 0x80, 0x04, 0x80, 0x80, 0x80, 0x07, 0x80, 0x80, 0x80, 0x0a, 0x80, 0x80, 0x80};
// The same for the four pixels in bytes 4..15 of a lane.
alignas(16) const uint8_t rgb_even_channels_from_4[16] = {
    0x04, 0x80, 0x06, 0x80, 0x07, 0x80, 0x09, 0x80, 0x0a, 0x80, 0x0c, 0x80, 0x0d, 0x80, 0x0f, 0x80};
alignas(16) const uint8_t rgb_odd_channels_from_4[16] = {
    0x05, 0x80, 0x80, 0x80, 0x08, 0x80, 0x80, 0x80, 0x0b, 0x80, 0x80, 0x80, 0x0e, 0x80, 0x80, 0x80};

// Four pixels per lane as even words [c0 | c2] and odd words [c1 | alpha or 0]
// to [round(c0/3) + round(c1/3) | round(c2/3)] per pixel (each at most 170).
template <typename V>
inline V pairedThirds(V even, V odd) {
    return simd::add_epi16(simd::mulhrs_epi16(even, simd::everyLane<V>(third)),
                           simd::mulhrs_epi16(odd, simd::everyLane<V>(third_no_alpha)));
}

template <typename V>
inline V pairedThirdsOfRgba(V pixels) {
    return pairedThirds(simd::and_si(pixels, simd::everyLane<V>(even_bytes)), simd::srli_epi16(pixels, 8));
}

// The four 3-byte pixels of each lane, from byte 0 of the lane (the masks
// rgb_even_channels, rgb_odd_channels) or from byte 4 (the _from_4 ones).
template <typename V>
inline V pairedThirdsOfRgb(V quads, const uint8_t* evenMask, const uint8_t* oddMask) {
    return pairedThirds(simd::shuffle_epi8(quads, simd::everyLane<V>(evenMask)),
                        simd::shuffle_epi8(quads, simd::everyLane<V>(oddMask)));
}

// Four vectors of paired thirds (the pixels of one block, a quarter of the
// block each) to the block's grey bytes. Packing first gives byte pairs
// [r+g | b] per pixel; pmaddubsw adds each pair into a word (at most 255),
// and the last pack gives one byte per pixel, put in order across the lanes.
template <typename V>
inline V greyBytes(V p0, V p1, V p2, V p3) {
    const V pairs01 = simd::packus_epi16(p0, p1);
    const V pairs23 = simd::packus_epi16(p2, p3);
    const V ones = simd::everyLane<V>(byte_ones);
    return simd::inOrderAfterTwoPacks(
        simd::packus_epi16(simd::maddubs_epi16(pairs01, ones), simd::maddubs_epi16(pairs23, ones)));
}

// ---- 3-byte pixels into lanes, the per-width part. rgbQuarters(in, q): the
// four quarters of the block of sizeof(V) 3-byte pixels at `in` (3/4 of a
// vector each, 12 bytes = 4 pixels per lane): lane k of q[j] holds bytes
// 12k .. 12k + 15 of quarter j (its pixels from byte 0 of the lane) for j = 0,
// 1, 2, and bytes 12k - 4 .. 12k + 11 of quarter 3 (its pixels from byte 4),
// so that no byte past the block is read.
template <typename V>
void rgbQuarters(const uint8_t* in, V* q);
// Four loads, the last one 4 bytes back.
template <>
inline void rgbQuarters<simd::Xmm>(const uint8_t* in, simd::Xmm* q) {
    q[0] = simd::load<simd::Xmm>(in);
    q[1] = simd::load<simd::Xmm>(in + 12);
    q[2] = simd::load<simd::Xmm>(in + 24);
    q[3] = simd::load<simd::Xmm>(in + 32);
}
#if STREVIK_SIMD_BITS >= 256
// A load per quarter, lane 1 taking its bytes from 4-byte group 3 of it; the
// last load 8 bytes back, its lanes from groups 1 and 4.
template <>
inline void rgbQuarters<__m256i>(const uint8_t* in, __m256i* q) {
    const __m256i quads = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    q[0] = simd::permuteDwords(simd::load<__m256i>(in), quads);
    q[1] = simd::permuteDwords(simd::load<__m256i>(in + 24), quads);
    q[2] = simd::permuteDwords(simd::load<__m256i>(in + 48), quads);
    q[3] = simd::permuteDwords(simd::load<__m256i>(in + 64), _mm256_setr_epi32(1, 2, 3, 4, 4, 5, 6, 7));
}
#endif
#if STREVIK_SIMD_BITS == 512
// The block in three loads that do not overlap, each quarter's lanes picked
// from one or two of them: lane k of quarter j from 4-byte group 12j + 3k of
// the block (12j + 3k - 1 for the last quarter). A 64-byte load per 48-byte
// quarter, each overlapping the next, ran no faster than the SSE4.1 build on
// 4096 x 4096 images from memory (0.38 to 0.41 cycles per pixel against 0.36
// to 0.39 in the pipeline's buffers); these three loads, 0.31.
template <>
inline void rgbQuarters<__m512i>(const uint8_t* in, __m512i* q) {
    const __m512i a = simd::load<__m512i>(in), b = simd::load<__m512i>(in + 64), c = simd::load<__m512i>(in + 128);
    q[0] = simd::permuteDwords(a, _mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12));
    // Groups 16 and on are those of the second vector.
    q[1] = simd::permuteDwords(a, b, _mm512_setr_epi32(12, 13, 14, 15, 15, 16, 17, 18, 18, 19, 20, 21, 21, 22, 23, 24));
    q[2] = simd::permuteDwords(b, c, _mm512_setr_epi32(8, 9, 10, 11, 11, 12, 13, 14, 14, 15, 16, 17, 17, 18, 19, 20));
    q[3] = simd::permuteDwords(b, c, _mm512_setr_epi32(19, 20, 21, 22, 22, 23, 24, 25, 25, 26, 27, 28, 28, 29, 30, 31));
}
#endif

// One block: sizeof(V) pixels of 4 bytes, four loads from `in`.
template <typename V>
inline V greyOfRgbaBlock(const uint8_t* in) {
    constexpr uint32_t W = sizeof(V);
    return greyBytes(pairedThirdsOfRgba(simd::load<V>(in)), pairedThirdsOfRgba(simd::load<V>(in + W)),
                     pairedThirdsOfRgba(simd::load<V>(in + 2 * W)), pairedThirdsOfRgba(simd::load<V>(in + 3 * W)));
}

// One block: sizeof(V) pixels of 3 bytes from `in`, in quarters.
template <typename V>
inline V greyOfRgbBlock(const uint8_t* in) {
    V q[4];
    rgbQuarters(in, q);
    return greyBytes(pairedThirdsOfRgb(q[0], rgb_even_channels, rgb_odd_channels),
                     pairedThirdsOfRgb(q[1], rgb_even_channels, rgb_odd_channels),
                     pairedThirdsOfRgb(q[2], rgb_even_channels, rgb_odd_channels),
                     pairedThirdsOfRgb(q[3], rgb_even_channels_from_4, rgb_odd_channels_from_4));
}

template <typename V, uint32_t bpp>
inline V greyOfBlock(const uint8_t* in) {
    if constexpr (bpp == 3) return greyOfRgbBlock<V>(in);
    return greyOfRgbaBlock<V>(in);
}

// Blocks of 16 pixels of `bpp` bytes from pixel p while they end by pixel
// `end`; returns the first pixel after them.
template <uint32_t bpp>
inline uint32_t convert16PixelBlocks(const uint8_t* in, uint8_t* out, uint32_t p, uint32_t end) {
    for (; p + 16 <= end; p += 16) simd::store(out + p, greyOfBlock<simd::Xmm, bpp>(in + bpp * p));
    return p;
}

#if STREVIK_SIMD_BITS == 512
// The first pixel whose bytes start on a vector boundary (below one vector
// of pixels): bpp * p bytes span the distance from `in` to the boundary. 43
// is the inverse of 3 modulo 64. A 4-byte source off its 4-byte grid gets
// no aligned pixel; its loads are then merely slower.
template <uint32_t bpp>
inline uint32_t firstAlignedPixel(const uint8_t* in) {
    const uint32_t distance = uint32_t(-uintptr_t(in) % simd::kBytes);
    return bpp == 3 ? distance * 43 % simd::kBytes : distance / 4;
}

// Blocks of one vector from pixel p, whose bytes start on a vector boundary,
// while they end by pixel `end` (the first one must): every load aligned. A
// load across two cache lines costs a second access, and a 64-byte one at a
// 16-byte offset always crosses: on 4096 x 4096 images of 4-byte pixels at
// malloc's 16-byte alignment the blocks took 0.49 cycles per pixel, and 0.25
// from the boundaries. The output lies where it lies relative to the input,
// `lag` bytes past a boundary: each two consecutive blocks give the vector
// due on the boundary between them, stored non-temporally (15 to 18% faster
// than ordinary stores with 4-byte pixels, 11% with 3-byte ones; the blur
// after it measured no slower). The first block, and the last one's bytes
// past the last boundary, take ordinary stores. Returns the first pixel after
// the blocks.
template <uint32_t bpp>
inline uint32_t convertAlignedBlocks(const uint8_t* in, uint8_t* out, uint32_t p, uint32_t end) {
    constexpr uint32_t W = simd::kBytes;
    const uint32_t lag = uint32_t(uintptr_t(out + p) % W);
    const simd::ByteWindow window = simd::byteWindowAt(W - lag);
    simd::Ints previous = greyOfBlock<simd::Ints, bpp>(in + bpp * p);
    simd::store(out + p, previous);
    for (p += W; p + W <= end; p += W) {
        const simd::Ints current = greyOfBlock<simd::Ints, bpp>(in + bpp * p);
        simd::streamAligned(out + p - lag, simd::bytesOfWindow(previous, current, window));
        previous = current;
    }
    _mm_sfence();
    simd::store(out + p - W, previous);
    return p;
}
#endif

// The blocks: the SSE4.1 build's 16-pixel blocks with ordinary stores
// (non-temporal ones measured no faster there, and would push the grey
// image, which the blur reads next, out of the caches). The AVX-512 build
// converts the pixels before the input's first vector boundary in one block
// of unaligned loads (rewriting some of the pixels after it), then blocks of
// one vector from that boundary (convertAlignedBlocks). The AVX2 build, whose
// 32-byte loads cross a cache line only every other block, takes 16-pixel
// blocks until the output meets a vector boundary (at most one, malloc
// giving 16-byte alignment), then blocks of one vector streamed there. Both
// finish with 16-pixel blocks; a row too short for whole vectors takes
// 16-pixel blocks only. Returns the first pixel after them.
template <uint32_t bpp>
inline uint32_t convertAllBlocks(const uint8_t* in, uint8_t* out, uint32_t end) {
    uint32_t p = 0;
#if STREVIK_SIMD_BITS >= 256
    constexpr uint32_t W = simd::kBytes;
#endif
#if STREVIK_SIMD_BITS == 512
    const uint32_t first = firstAlignedPixel<bpp>(in);
    if (first + W <= end) {
        if (first != 0) simd::store(out, greyOfBlock<simd::Ints, bpp>(in));
        p = convertAlignedBlocks<bpp>(in, out, first, end);
    }
#elif STREVIK_SIMD_BITS == 256
    for (; p + 16 <= end && uintptr_t(out + p) % W != 0; p += 16) {
        simd::store(out + p, greyOfBlock<simd::Xmm, bpp>(in + bpp * p));
    }
    for (; p + W <= end; p += W) simd::streamAligned(out + p, greyOfBlock<simd::Ints, bpp>(in + bpp * p));
    _mm_sfence();
#endif
    return convert16PixelBlocks<bpp>(in, out, p, end);
}

void convertToGrey(const Image* src, Image* dst) {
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
    const simd::Xmm zero = _mm_setzero_si128();
    if (src->bpp == 3) {
        // Every converted pixel's group load ends before the last input
        // byte, so 3 * converted + 1 < 3 * pixels: the blocks (which end by
        // pixel converted) and the groups (at most converted - 5) read only
        // input bytes.
        const uint32_t converted = grayKernelCoverage(pixels, 3).kernelEnd;
        // Up to 15 pixels left, in groups of 5 from one load; the last group
        // is moved back to end on the last converted pixel, rewriting some.
        for (uint32_t p = convertAllBlocks<3>(in, out, converted); p < converted; p += 5) {
            const uint32_t q = p + 5 <= converted ? p : converted - 5;
            const simd::Xmm group = simd::load<simd::Xmm>(in + 3 * q);
            // [g0 g1 g2 g3 | g4 | 0 ...]: pixel 4 (bytes 12-14) shifted down to pixel 0's place.
            const simd::Xmm grey =
                greyBytes(pairedThirdsOfRgb(group, rgb_even_channels, rgb_odd_channels),
                          pairedThirdsOfRgb(_mm_srli_si128(group, 12), rgb_even_channels, rgb_odd_channels), zero,
                          zero);
            _mm_storeu_si32(out + q, grey);
            out[q + 4] = static_cast<uint8_t>(_mm_extract_epi8(grey, 4));
        }
    } else if (src->bpp == 4) {
        const uint32_t converted = grayKernelCoverage(pixels, 4).kernelEnd;
        // Up to 12 pixels left, a group of 4 (one aligned load) at a time.
        for (uint32_t p = convertAllBlocks<4>(in, out, converted); p < converted; p += 4) {
            const simd::Xmm group = _mm_load_si128(reinterpret_cast<const simd::Xmm*>(in + 4 * p));
            _mm_storeu_si32(out + p, greyBytes(pairedThirdsOfRgba(group), zero, zero, zero));
        }
    }
}

}  // namespace STREVIK_SIMD_SET
}  // namespace

// Vectorised non-maximum suppression kernel (module NonMaxSuppression_asm).
//
// applyNonMaxSuppression_asm_impl(lum, angle, dst): lum is the gradient
// magnitude, angle the direction class of each pixel, both one-byte images of
// the same size; dst is formatted like them by the caller. One pass of the
// inner loop thins 16 pixels of a row (unaligned loads: 8 of lum around the
// block, one of lum for the pixels themselves, one of angle). The kernel
// writes the columns of nonMaxKernelColumns (1 .. width - 2 of every row of an
// image at least nonMaxKernelMinWidth pixels wide) and nothing else: the first
// and last column of each row, and all of a narrower image, are left to
// applyNonMaxSuppression_asm, which finishes them with thinnedPixel.
//
// Bit-identical to applyNonMaxSuppression: a pixel is kept when it is not
// below the larger of the two neighbours its class names, which is the scalar
// rule B >= A && B >= C. Rows above and below are clamped onto the image
// exactly as isMax clamps them (the top row is its own upper neighbour, the
// bottom row its own lower one), so every row takes the same path; no
// column clamping is needed because the blocks never include the first or
// last column.
#include <smmintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "NonMaxSuppressionKernel.h"

// The four direction classes, each in all 16 lanes, compared with the class
// bytes of a block. Any other byte value matches none of them, so its
// neighbour maximum stays 0 and the pixel is kept, as isMax keeps it.
alignas(16) static const uint8_t class_0_lanes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
alignas(16) static const uint8_t class_45_lanes[16] = {45, 45, 45, 45, 45, 45, 45, 45,
                                                       45, 45, 45, 45, 45, 45, 45, 45};
alignas(16) static const uint8_t class_90_lanes[16] = {90, 90, 90, 90, 90, 90, 90, 90,
                                                       90, 90, 90, 90, 90, 90, 90, 90};
alignas(16) static const uint8_t class_135_lanes[16] = {135, 135, 135, 135, 135, 135, 135, 135,
                                                        135, 135, 135, 135, 135, 135, 135, 135};

static inline __m128i loadMask(const uint8_t* mask) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
}

static inline __m128i load16(const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// The 16 pixels of `mid` from column x: each kept (B) or 0.
// up/down are the rows above and below, already clamped onto the image.
static inline __m128i thinnedBlock(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                   const uint8_t* directions, uint32_t x, __m128i class0, __m128i class45,
                                   __m128i class90, __m128i class135) {
    const __m128i centre = load16(mid + x);
    const __m128i classes = load16(directions + x);
    // Per class, the larger of its two neighbours; max_epu8 orders the bytes
    // unsigned, as the scalar comparison does.
    const __m128i vertical = _mm_max_epu8(load16(up + x), load16(down + x));            // 0: above, below
    const __m128i falling = _mm_max_epu8(load16(up + x - 1), load16(down + x + 1));     // 45: up-left, down-right
    const __m128i horizontal = _mm_max_epu8(load16(mid + x - 1), load16(mid + x + 1));  // 90: left, right
    const __m128i rising = _mm_max_epu8(load16(down + x - 1), load16(up + x + 1));      // 135: down-left, up-right
    // The classes are distinct values, so at most one mask is set per lane
    // (a pblendvb chain in place of the and/or tree measured no faster).
    const __m128i strongestNeighbour =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(classes, class0), vertical),
                                  _mm_and_si128(_mm_cmpeq_epi8(classes, class45), falling)),
                     _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(classes, class90), horizontal),
                                  _mm_and_si128(_mm_cmpeq_epi8(classes, class135), rising)));
    // B >= max(A, C) exactly when max(B, max(A, C)) == B.
    const __m128i kept = _mm_cmpeq_epi8(_mm_max_epu8(centre, strongestNeighbour), centre);
    return _mm_and_si128(centre, kept);
}

extern "C" void applyNonMaxSuppression_asm_impl(const Image* lum, const Image* angle, Image* dst) {
    const uint32_t width = lum->width;
    const uint32_t height = lum->height;
    const ColumnSpan columns = nonMaxKernelColumns(width);
    if (columns.begin == columns.end) return;
    const __m128i class0 = loadMask(class_0_lanes);
    const __m128i class45 = loadMask(class_45_lanes);
    const __m128i class90 = loadMask(class_90_lanes);
    const __m128i class135 = loadMask(class_135_lanes);
    // The last block starts at lastX so that it ends on the last kernel
    // column, width - 2: its right neighbours then end on the row's last byte
    // and nothing beyond the row is read. It may overlap the block before it,
    // which only writes the same values again.
    const uint32_t lastX = columns.end - 16;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t* const mid = lum->data + size_t(y) * width;
        const uint8_t* const up = y > 0 ? mid - width : mid;
        const uint8_t* const down = y + 1 < height ? mid + width : mid;
        const uint8_t* const directions = angle->data + size_t(y) * width;
        uint8_t* const out = dst->data + size_t(y) * width;
        for (uint32_t x = columns.begin; x < lastX; x += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             thinnedBlock(up, mid, down, directions, x, class0, class45, class90, class135));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + lastX),
                         thinnedBlock(up, mid, down, directions, lastX, class0, class45, class90, class135));
    }
}

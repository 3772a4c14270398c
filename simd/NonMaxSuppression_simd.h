// The non-maximum suppression kernel, written once over the vector width
// (see simd/Vector.h): NonMaxSuppression_asm.cpp builds it for SSE4.1,
// avx2/NonMaxSuppression_avx2.cpp for AVX2 and
// avx512/NonMaxSuppression_avx512.cpp for AVX-512.
//
// thinMaxima(lum, angle, dst): lum is the gradient magnitude, angle the
// direction class of each pixel, both one-byte images of the same size; dst
// is formatted like them by the caller. One block thins one vector of
// pixels of a row, 16, 32 or 64 (unaligned loads: 8 of lum around the block,
// one of lum for the pixels themselves, one of angle). The kernel writes the
// columns of nonMaxKernelColumns (1 .. width - 2 of every row of an image at
// least nonMaxKernelMinWidth pixels wide) and nothing else: the first and
// last column of each row, and all of a narrower image, are left to the
// stage, which finishes them with thinnedPixel. Rows too narrow for one
// whole vector between their borders are thinned in 16-pixel blocks. The
// AVX-512 build loads and stores most blocks of a row otherwise (see
// thinWithShiftedNeighbours), with the same result.
//
// Bit-identical to applyNonMaxSuppression, and the builds to each other: a
// pixel is kept when it is not below the larger of the two neighbours its
// class names, which is the scalar rule B >= A && B >= C. Rows above and
// below are clamped onto the image exactly as isMax clamps them (the top row
// is its own upper neighbour, the bottom row its own lower one), so every row
// takes the same path; no column clamping is needed because the blocks never
// include the first or last column.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "NonMaxSuppressionKernel.h"
#include "simd/Vector.h"

namespace {
namespace STREVIK_SIMD_SET {

// The four direction classes, each in all 16 lanes (and every 128-bit lane
// of a wider vector), compared with the class bytes of a block. Any other
// byte value matches none of them, so its neighbour maximum stays 0 and the
// pixel is kept, as isMax keeps it.
alignas(16) const uint8_t class_0_lanes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
alignas(16) const uint8_t class_45_lanes[16] = {45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45};
alignas(16) const uint8_t class_90_lanes[16] = {90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90};
alignas(16) const uint8_t class_135_lanes[16] = {135, 135, 135, 135, 135, 135, 135, 135,
                                                 135, 135, 135, 135, 135, 135, 135, 135};

template <typename V>
struct ClassVectors {
    V class0, class45, class90, class135;
};

// One row's three lines of magnitudes (up and down already clamped onto the
// image), its classes and its output.
struct RowLines {
    const uint8_t* up;
    const uint8_t* mid;
    const uint8_t* down;
    const uint8_t* directions;
    uint8_t* out;
};

// One line of magnitudes around a block: at the block's columns, and one
// column to the left and to the right of them.
template <typename V>
struct LineAround {
    V left, centre, right;
};

template <typename V>
inline LineAround<V> loadAround(const uint8_t* line, uint32_t x) {
    return {simd::load<V>(line + x - 1), simd::load<V>(line + x), simd::load<V>(line + x + 1)};
}

// The block's pixels (mid.centre), each kept (B) or 0, from the three lines
// around it and its classes.
template <typename V>
inline V thinned(const LineAround<V>& up, const LineAround<V>& mid, const LineAround<V>& down, V classes,
                 const ClassVectors<V>& c) {
    // Per class, the larger of its two neighbours; max_epu8 orders the bytes
    // unsigned, as the scalar comparison does.
    const V vertical = simd::max_epu8(up.centre, down.centre);   // 0: above, below
    const V falling = simd::max_epu8(up.left, down.right);       // 45: up-left, down-right
    const V horizontal = simd::max_epu8(mid.left, mid.right);    // 90: left, right
    const V rising = simd::max_epu8(down.left, up.right);        // 135: down-left, up-right
    // The classes are distinct values, so at most one mask is set per lane
    // (a pblendvb chain in place of the and/or tree measured no faster).
    const V strongestNeighbour =
        simd::or_si(simd::or_si(simd::keepWhere(simd::equalBytes(classes, c.class0), vertical),
                                simd::keepWhere(simd::equalBytes(classes, c.class45), falling)),
                    simd::or_si(simd::keepWhere(simd::equalBytes(classes, c.class90), horizontal),
                                simd::keepWhere(simd::equalBytes(classes, c.class135), rising)));
    // B >= max(A, C) exactly when max(B, max(A, C)) == B.
    const V centre = mid.centre;
    return simd::keepWhere(simd::equalBytes(simd::max_epu8(centre, strongestNeighbour), centre), centre);
}

// The block of the row from column x, every line loaded at x - 1, x and x + 1.
template <typename V>
inline V thinnedBlock(const RowLines& row, uint32_t x, const ClassVectors<V>& c) {
    return thinned(loadAround<V>(row.up, x), loadAround<V>(row.mid, x), loadAround<V>(row.down, x),
                   simd::load<V>(row.directions + x), c);
}

#if STREVIK_SIMD_BITS == 512
// At 64 bytes, loading every line at x - 1, x and x + 1 for each block
// (loadAround) ran twice as fast as the SSE4.1 build in the caches, but on
// 4096 x 4096 images from memory at most 1.5 times (0.34 to 0.44 cycles per
// pixel against 0.52 to 0.60 in the pipeline's buffers) and slower with the
// buffers placed otherwise (0.42 to 0.50 against 0.34 to 0.44): unaligned
// loads overlapping each other on cache lines still in flight, and
// overlapping the output just stored at the same addresses modulo 4096. So
// after a row's first block each line, and the classes, are loaded once per
// block and one block ahead, the left and right neighbours shifted in from
// the vectors on either side. These blocks start where the output is 64-byte
// aligned and are stored non-temporally (6% off; the double threshold, which
// reads the output next, measured no slower). In the pipeline's buffers the
// stage now takes 0.23 to 0.26 where the SSE4.1 build takes 0.38 to 0.47. The
// blocks stop while the next block's vectors still end inside the row
// (before lastX + 64); returns the column after them, where the loaded
// blocks go on.
template <typename V>
inline uint32_t thinWithShiftedNeighbours(const RowLines& row, uint32_t x, uint32_t lastX, const ClassVectors<V>& c) {
    constexpr uint32_t W = sizeof(V);
    simd::store(row.out + x, thinnedBlock(row, x, c));
    // The next aligned column, 1 to 64 columns on: no column is skipped.
    x += W - uint32_t((uintptr_t(row.out) + x) % W);
    if (x + W >= lastX) return x;
    LineAround<V> up = loadAround<V>(row.up, x), mid = loadAround<V>(row.mid, x), down = loadAround<V>(row.down, x);
    V classes = simd::load<V>(row.directions + x);
    for (; x + W < lastX; x += W) {
        const V upNext = simd::load<V>(row.up + x + W);
        const V midNext = simd::load<V>(row.mid + x + W);
        const V downNext = simd::load<V>(row.down + x + W);
        const V classesNext = simd::load<V>(row.directions + x + W);
        up.right = simd::oneByteLater(up.centre, upNext);
        mid.right = simd::oneByteLater(mid.centre, midNext);
        down.right = simd::oneByteLater(down.centre, downNext);
        simd::streamAligned(row.out + x, thinned(up, mid, down, classes, c));
        up = {simd::oneByteEarlier(up.centre, upNext), upNext, up.right};
        mid = {simd::oneByteEarlier(mid.centre, midNext), midNext, mid.right};
        down = {simd::oneByteEarlier(down.centre, downNext), downNext, down.right};
        classes = classesNext;
    }
    return x;
}
#endif

// Every row, in blocks of sizeof(V) pixels; the row's kernel columns hold
// at least one block.
template <typename V>
void thinRows(const Image* lum, const Image* angle, Image* dst, ColumnSpan columns) {
    constexpr uint32_t W = sizeof(V);
    const uint32_t width = lum->width;
    const uint32_t height = lum->height;
    const ClassVectors<V> classes = {simd::everyLane<V>(class_0_lanes), simd::everyLane<V>(class_45_lanes),
                                     simd::everyLane<V>(class_90_lanes), simd::everyLane<V>(class_135_lanes)};
    // The last block starts at lastX so that it ends on the last kernel
    // column, width - 2: its right neighbours then end on the row's last byte
    // and nothing beyond the row is read. It may overlap the block before it,
    // which only writes the same values again.
    const uint32_t lastX = columns.end - W;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t* const mid = lum->data + size_t(y) * width;
        const RowLines row = {y > 0 ? mid - width : mid, mid, y + 1 < height ? mid + width : mid,
                              angle->data + size_t(y) * width, dst->data + size_t(y) * width};
        uint32_t x = columns.begin;
#if STREVIK_SIMD_BITS == 512
        if constexpr (W == 64) x = thinWithShiftedNeighbours(row, x, lastX, classes);
#endif
        for (; x < lastX; x += W) simd::store(row.out + x, thinnedBlock(row, x, classes));
        simd::store(row.out + lastX, thinnedBlock(row, lastX, classes));
    }
#if STREVIK_SIMD_BITS == 512
    if constexpr (W == 64) _mm_sfence();
#endif
}

void thinMaxima(const Image* lum, const Image* angle, Image* dst) {
    const ColumnSpan columns = nonMaxKernelColumns(lum->width);
    if (columns.begin == columns.end) return;
    if constexpr (simd::kBytes > 16) {
        if (columns.end - columns.begin < simd::kBytes) {
            thinRows<simd::Xmm>(lum, angle, dst, columns);
            return;
        }
    }
    thinRows<simd::Ints>(lum, angle, dst, columns);
}

}  // namespace STREVIK_SIMD_SET
}  // namespace

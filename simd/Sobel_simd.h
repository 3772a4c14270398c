// The exact integer Sobel kernels, written once over the vector width (see
// simd/Vector.h): Sobel_asm.cpp builds them for SSE4.1,
// avx2/Sobel_avx2.cpp for AVX2 and avx512/Sobel_avx512.cpp for AVX-512. A
// block is W = kBlock = simd::kBytes pixels of a row: 16, 32 or 64. Only
// the moves across 16-byte blocks and the choices by sign differ by width
// (simd/Vector.h); the column sums, the responses, the gradient and the
// block walk are the same code at every width.
//
// responsesOfImage(src, xResult, yResult): src a one-byte image, xResult
// and yResult arrays of width * height int16 (any alignment) that receive
// the X and Y responses of every pixel. One iteration handles a block: it
// loads the next W bytes of each of the three source rows (unaligned) and
// reuses the column sums of the block before. The first and last block of a
// row repeat the edge column by a byte move, the last blocks before it load
// both their column sets, and a row of at most W pixels is run from a padded
// copy. Bit-identical to convolute_c with the Sobel kernels: every sum of
// 8-bit pixels with these integer weights is an exact integer within +-1020,
// and rows and columns outside the image are substituted as the scalar step
// does.
//
// gradientOfImage(src, lum, angle): the same, with the responses kept in
// registers; lum and angle are width * height-byte buffers that receive the
// magnitude and direction class of every pixel. A block per iteration, the
// same block rules as above.
//
// gradientOfResponses(xResult, yResult, n, lum, angle): the magnitude and
// class of n pixels from their responses (each within +-1020), by the code
// gradientOfImage runs; W pixels per iteration, the tail run from
// zero-padded copies. Not used by the stage: it lets the tests run every
// pair of responses through that code.
//
// Every build gives the same bytes, and the magnitude and class are
// bit-identical to applySobelOperator_c's:
// - the magnitude is sqrtps of float(gx * gx + gy * gy), truncated and
//   clamped at 255. The sum (at most 2 * 1020^2 < 2^24) is exact in float,
//   and rounding the double square root to float gives the correctly rounded
//   float square root (53 >= 2 * 24 + 2 bits), so sqrtps matches
//   (float)sqrt((double)sum) exactly;
// - the class comes from exact integer slope tests in place of
//   normalizeAngle(atan2f(gx, gy)); see the constants below.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "SobelKernel.h"
#include "simd/Vector.h"

namespace {
namespace STREVIK_SIMD_SET {

using simd::Ints;

// Pixels of one block.
constexpr uint32_t kBlock = simd::kBytes;

// A dword of two 16-bit lanes: low in bits 0 .. 15, high in bits 16 .. 31.
constexpr int32_t wordPair(int16_t low, int16_t high) {
    return int32_t(uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16);
}

// Direction classes. Per pixel, with ax = |gx| and ay = |gy|, the class is
// 90 above the steep boundary, 0 at or below the shallow one, and in between
// 45 when gx and gy have the same sign, 135 otherwise. Each boundary is a
// slope N / D per sign of gy: the pixel lies above it when ax / ay > N / D
// (also for ay = 0 < ax; (0, 0) lies below). pmaddwd of [ax | gy] with
// [-D | N] gives gy * N - ax * D, negative exactly when above the gy >= 0
// slope or when gy < 0; with [-D' | -N'] it gives -gy * N' - ax * D',
// negative exactly when above the gy < 0 slope or when gy > 0, or gy = 0 <
// ax. Both are negative (the AND of the two keeps the sign bit) exactly when
// the pixel is above its own boundary, without choosing constants per pixel
// (choosing them by the sign of gy measured 3% faster with AVX2 but up to
// 20% slower with SSE4.1, whose blendvps takes its mask in xmm0 only).
// The fractions come from enumerating normalizeAngle(atan2f(gx, gy)) over
// every pair with 1 <= ax, ay <= 1020: per sign of gy and boundary, N / D is
// the simplest fraction strictly between the largest slope ax / ay classified
// below the boundary and the smallest classified above it. The gy < 0 rules
// differ because the constants lie below k * pi / 8, which on that side of
// the axis moves the boundaries to pi - 2.74889 and pi - 1.96349, above
// pi / 8 and 3 pi / 8 (the slivers hold pairs such as (169, 408)). Every
// (gx, gy) in [-1020, 1020]^2 is checked against atan2f by the tests.
// Each is [-D | N] (or [-D' | -N']) in every dword:
//   gy >= 0, shallow: 408/985 < 577/1393 < 169/408
constexpr int32_t shallow_gy_nonneg = wordPair(-1393, 577);
//   gy < 0, shallow:  169/408 < 437/1055 < 268/647
constexpr int32_t shallow_gy_neg = wordPair(-1055, -437);
//   gy >= 0, steep:   239/99 < 1125/466 < 886/367
constexpr int32_t steep_gy_nonneg = wordPair(-466, 1125);
//   gy < 0, steep:    915/379 < 1084/449 < 169/70
constexpr int32_t steep_gy_neg = wordPair(-449, -1084);

// Class bytes.
constexpr char class_45 = 45, class_90 = 90, class_135 = char(135);

// [e0 .. e7 | o0 .. o7] to [e0 o0 e1 o1 .. e7 o7] in each 16-byte block:
// even and odd columns back into pixel order.
alignas(16) const uint8_t shuffle_interleave_halves[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};

// Vertically weighted sums of the W columns starting where the three row
// pointers point (column c), split by parity: lanes k of the even results
// hold column c + 2k, of the odd ones column c + 2k + 1. (1, 2, 1) serves the
// X kernel (0 .. 1020), (-1, 0, 1) the Y kernel (-255 .. 255). The odd bytes
// come from a 16-bit logical shift and the even ones from a mask of the low
// byte, so a row splits into even and odd columns without a shuffle.
struct ColumnSums {
    Ints smoothEven, diffEven, smoothOdd, diffOdd;
};

inline ColumnSums columnSumsOf(Ints above, Ints centre, Ints below) {
    const Ints lowByte = SIMD(set1_epi16)(0x00ff);
    const Ints aEven = SIMD_SI(and)(above, lowByte), aOdd = SIMD(srli_epi16)(above, 8);
    const Ints cEven = SIMD_SI(and)(centre, lowByte), cOdd = SIMD(srli_epi16)(centre, 8);
    const Ints bEven = SIMD_SI(and)(below, lowByte), bOdd = SIMD(srli_epi16)(below, 8);
    ColumnSums sums;
    sums.smoothEven = SIMD(add_epi16)(SIMD(add_epi16)(aEven, bEven), SIMD(add_epi16)(cEven, cEven));
    sums.smoothOdd = SIMD(add_epi16)(SIMD(add_epi16)(aOdd, bOdd), SIMD(add_epi16)(cOdd, cOdd));
    sums.diffEven = SIMD(sub_epi16)(bEven, aEven);
    sums.diffOdd = SIMD(sub_epi16)(bOdd, aOdd);
    return sums;
}

inline ColumnSums columnSumsAt(const uint8_t* above, const uint8_t* centre, const uint8_t* below) {
    return columnSumsOf(simd::load(above), simd::load(centre), simd::load(below));
}

// The same W columns starting one column left of the three row pointers,
// where that column is outside the image: columns 0, 0, 1 .. W - 2.
inline ColumnSums columnSumsFromLeftEdge(const uint8_t* above, const uint8_t* centre, const uint8_t* below) {
    return columnSumsOf(simd::bytesUpRepeatingFirst(simd::load(above)),
                        simd::bytesUpRepeatingFirst(simd::load(centre)),
                        simd::bytesUpRepeatingFirst(simd::load(below)));
}

// The W columns starting one column right of the three row pointers, which
// point W columns before the end of the row: columns 1 .. W - 1, W - 1.
inline ColumnSums columnSumsToRightEdge(const uint8_t* above, const uint8_t* centre, const uint8_t* below) {
    return columnSumsOf(simd::bytesDownRepeatingLast(simd::load(above)),
                        simd::bytesDownRepeatingLast(simd::load(centre)),
                        simd::bytesDownRepeatingLast(simd::load(below)));
}

// The responses of one block starting at column x: lanes k hold pixel
// x + 2k (even) or x + 2k + 1 (odd).
struct Responses {
    Ints gxEven, gyEven, gxOdd, gyOdd;
};

// The block's responses from the column sums at x - 1 (left) and x + 1
// (right). Horizontal weights (-1, 0, 1) for X, (1, 2, 1) for Y: pixel x + 2k
// has its columns in left even, left odd and right even lane k; pixel
// x + 2k + 1 in left odd, right even and right odd lane k.
inline Responses responsesFromSums(const ColumnSums& left, const ColumnSums& right) {
    Responses r;
    r.gxEven = SIMD(sub_epi16)(right.smoothEven, left.smoothEven);
    r.gxOdd = SIMD(sub_epi16)(right.smoothOdd, left.smoothOdd);
    r.gyEven =
        SIMD(add_epi16)(SIMD(add_epi16)(left.diffEven, right.diffEven), SIMD(add_epi16)(left.diffOdd, left.diffOdd));
    r.gyOdd =
        SIMD(add_epi16)(SIMD(add_epi16)(left.diffOdd, right.diffOdd), SIMD(add_epi16)(right.diffEven, right.diffEven));
    return r;
}

// Column sums at c + 2 from those at c and at c + W: every set moves by one
// lane, the last lane coming from the next block's first.
inline ColumnSums shiftedByTwoColumns(const ColumnSums& current, const ColumnSums& next) {
    ColumnSums sums;
    sums.smoothEven = simd::alongOneWord(current.smoothEven, next.smoothEven);
    sums.diffEven = simd::alongOneWord(current.diffEven, next.diffEven);
    sums.smoothOdd = simd::alongOneWord(current.smoothOdd, next.smoothOdd);
    sums.diffOdd = simd::alongOneWord(current.diffOdd, next.diffOdd);
    return sums;
}

// Truncated magnitudes of the pixels in `pairs` = [|gx| | gy] per dword.
inline Ints magnitudeOfPairs(Ints pairs) {
    const Ints sumOfSquares = SIMD(madd_epi16)(pairs, pairs);
    return simd::truncated(simd::squareRoot(simd::toFloats(sumOfSquares)));
}

// Negative where the pixel lies above its boundary (see the constants).
inline Ints boundaryTestOfPairs(Ints pairs, Ints gyNonNegative, Ints gyNegative) {
    return SIMD_SI(and)(SIMD(madd_epi16)(pairs, gyNonNegative), SIMD(madd_epi16)(pairs, gyNegative));
}

// One vector of pixels' magnitudes (0 .. 1442) and both boundary tests
// (negative: above the boundary), as 16-bit lanes in the order of gx and gy.
// The unpacks and the packs both work within 16-byte blocks, so the second
// undoes the reordering of the first.
inline void gradientOfWords(Ints gx, Ints gy, Ints& magnitude, Ints& aboveShallow, Ints& aboveSteep) {
    const Ints ax = SIMD(abs_epi16)(gx);
    const Ints pairsLow = SIMD(unpacklo_epi16)(ax, gy);   // per block [ax0 gy0 | ax1 gy1 | ax2 gy2 | ax3 gy3]
    const Ints pairsHigh = SIMD(unpackhi_epi16)(ax, gy);  // per block pixels 4 .. 7
    magnitude = SIMD(packs_epi32)(magnitudeOfPairs(pairsLow), magnitudeOfPairs(pairsHigh));
    const Ints shallowNonNeg = SIMD(set1_epi32)(shallow_gy_nonneg);
    const Ints shallowNeg = SIMD(set1_epi32)(shallow_gy_neg);
    const Ints steepNonNeg = SIMD(set1_epi32)(steep_gy_nonneg);
    const Ints steepNeg = SIMD(set1_epi32)(steep_gy_neg);
    // Saturation keeps the sign of each test.
    aboveShallow = SIMD(packs_epi32)(boundaryTestOfPairs(pairsLow, shallowNonNeg, shallowNeg),
                                     boundaryTestOfPairs(pairsHigh, shallowNonNeg, shallowNeg));
    aboveSteep = SIMD(packs_epi32)(boundaryTestOfPairs(pairsLow, steepNonNeg, steepNeg),
                                   boundaryTestOfPairs(pairsHigh, steepNonNeg, steepNeg));
}

// Magnitude and class bytes of two vectors of pixels, A and B, as the 16-bit
// packs leave them: block i holds A's pixels 8i .. 8i + 7, then B's.
inline void gradientOfBlock(Ints gxA, Ints gyA, Ints gxB, Ints gyB, Ints& magnitude, Ints& direction) {
    Ints magnitudeA, shallowA, steepA, magnitudeB, shallowB, steepB;
    gradientOfWords(gxA, gyA, magnitudeA, shallowA, steepA);
    gradientOfWords(gxB, gyB, magnitudeB, shallowB, steepB);
    // Unsigned saturation is the clamp at 255.
    magnitude = SIMD(packus_epi16)(magnitudeA, magnitudeB);
    // Sign bits per byte: above each boundary; gx and gy of opposite signs.
    const Ints aboveShallow = SIMD(packs_epi16)(shallowA, shallowB);
    const Ints aboveSteep = SIMD(packs_epi16)(steepA, steepB);
    const Ints oppositeSigns = SIMD(packs_epi16)(SIMD_SI(xor)(gxA, gyA), SIMD_SI(xor)(gxB, gyB));
    // Between the boundaries gx and gy are both non-zero, so the sign test
    // decides the diagonal.
    const Ints diagonal = simd::chooseBySign(oppositeSigns, SIMD(set1_epi8)(class_135), SIMD(set1_epi8)(class_45));
    const Ints belowSteep = simd::chooseBySign(aboveShallow, diagonal, SIMD_SI(setzero)());
    direction = simd::chooseBySign(aboveSteep, SIMD(set1_epi8)(class_90), belowSteep);
}

// Runs block(offset, count, responses) for blocks of W pixels covering every
// pixel: offset is the block's first pixel index in the image, count the
// pixels to keep (W, or all of a row of at most W pixels, whose block reads a
// padded copy). Blocks may overlap; they then write the same values twice. As
// in performConvolutionStep, a row or column outside the image is replaced by
// the centre pixel's own row or column, so the integer sums equal the scalar
// step's on the border too.
template <typename Block>
void forEachRowBlock(const Image* src, Block block) {
    const uint32_t width = src->width;
    const uint32_t height = src->height;
    if (width == 0) return;
    auto emit = [&](const ColumnSums& left, const ColumnSums& right, size_t offset, uint32_t count) {
        block(offset, count, responsesFromSums(left, right));
    };
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t* centre = src->data + size_t(y) * width;
        const uint8_t* above = y > 0 ? centre - width : centre;
        const uint8_t* below = y + 1 < height ? centre + width : centre;
        const size_t rowStart = size_t(y) * width;
        if (width <= kBlock) {
            // Byte 1 + c holds column c, bytes 0 and width + 1 the substitutes.
            alignas(64) uint8_t rows[3][2 * kBlock] = {};
            const uint8_t* sources[3] = {above, centre, below};
            for (int r = 0; r < 3; r++) {
                memcpy(rows[r] + 1, sources[r], width);
                rows[r][0] = sources[r][0];
                rows[r][width + 1] = sources[r][width - 1];
            }
            emit(columnSumsAt(rows[0], rows[1], rows[2]), columnSumsAt(rows[0] + 2, rows[1] + 2, rows[2] + 2),
                 rowStart, width);
            continue;
        }
        // Columns 0 .. W - 1, whose left column -1 is substituted.
        emit(columnSumsFromLeftEdge(above, centre, below), columnSumsAt(above + 1, centre + 1, below + 1), rowStart,
             kBlock);
        // Columns W .. width - W - 1. A block at x reads columns x - 1 .. x + W.
        // Inside the row each block reuses the column sums the one before
        // loaded (x - 1 .. x + W - 2) and loads x + W - 1 .. x + 2W - 2 once,
        // which must lie in the row: x + 2W - 2 <= width - 1.
        uint32_t x = kBlock;
        if (x + 2 * kBlock - 1 <= width) {
            ColumnSums current = columnSumsAt(above + x - 1, centre + x - 1, below + x - 1);
            for (; x + 2 * kBlock - 1 <= width; x += kBlock) {
                const uint32_t n = x + kBlock - 1;
                const ColumnSums next = columnSumsAt(above + n, centre + n, below + n);
                emit(current, shiftedByTwoColumns(current, next), rowStart + x, kBlock);
                current = next;
            }
        }
        for (; x + kBlock + 1 <= width; x += kBlock) {
            emit(columnSumsAt(above + x - 1, centre + x - 1, below + x - 1),
                 columnSumsAt(above + x + 1, centre + x + 1, below + x + 1), rowStart + x, kBlock);
        }
        // Columns width - W .. width - 1, whose right column width is substituted.
        x = width - kBlock;
        emit(columnSumsAt(above + x - 1, centre + x - 1, below + x - 1),
             columnSumsToRightEdge(above + x, centre + x, below + x), rowStart + x, kBlock);
    }
}

void responsesOfImage(const Image* src, int16_t* xResult, int16_t* yResult) {
    forEachRowBlock(src, [&](size_t offset, uint32_t count, const Responses& r) {
        // Pixel order: pixels 0 .. W/2 - 1 and W/2 .. W - 1 of the block.
        Ints out[4];
        simd::interleaveWords(r.gxEven, r.gxOdd, out[0], out[1]);
        simd::interleaveWords(r.gyEven, r.gyOdd, out[2], out[3]);
        if (count == kBlock) {
            simd::store(xResult + offset, out[0]);
            simd::store(xResult + offset + kBlock / 2, out[1]);
            simd::store(yResult + offset, out[2]);
            simd::store(yResult + offset + kBlock / 2, out[3]);
        } else {
            memcpy(xResult + offset, &out[0], count * sizeof(int16_t));
            memcpy(yResult + offset, &out[2], count * sizeof(int16_t));
        }
    });
}

void gradientOfImage(const Image* src, uint8_t* lum, uint8_t* angle) {
    const Ints interleave = simd::everyLane<Ints>(shuffle_interleave_halves);
    forEachRowBlock(src, [&](size_t offset, uint32_t count, const Responses& r) {
        // Block i of the packs holds even pixels 8i .. 8i + 7, then the odd
        // ones: pixels 16i .. 16i + 15 once interleaved.
        Ints magnitude, direction;
        gradientOfBlock(r.gxEven, r.gyEven, r.gxOdd, r.gyOdd, magnitude, direction);
        magnitude = SIMD(shuffle_epi8)(magnitude, interleave);
        direction = SIMD(shuffle_epi8)(direction, interleave);
        if (count == kBlock) {
            simd::store(lum + offset, magnitude);
            simd::store(angle + offset, direction);
        } else {
            memcpy(lum + offset, &magnitude, count);
            memcpy(angle + offset, &direction, count);
        }
    });
}

// W pixels from gx and gy, W / 2 per vector.
inline void gradientOfPixels(const int16_t* gx, const int16_t* gy, Ints& magnitude, Ints& direction) {
    constexpr uint32_t half = kBlock / 2;
    gradientOfBlock(simd::load(gx), simd::load(gy), simd::load(gx + half), simd::load(gy + half), magnitude,
                    direction);
    magnitude = simd::blocksInOrder(magnitude);
    direction = simd::blocksInOrder(direction);
}

void gradientOfResponses(const int16_t* xResult, const int16_t* yResult, size_t n, uint8_t* lum, uint8_t* angle) {
    size_t p = 0;
    Ints magnitude, direction;
    for (; p + kBlock <= n; p += kBlock) {
        gradientOfPixels(xResult + p, yResult + p, magnitude, direction);
        simd::store(lum + p, magnitude);
        simd::store(angle + p, direction);
    }
    if (p == n) return;
    int16_t gx[kBlock] = {};
    int16_t gy[kBlock] = {};
    memcpy(gx, xResult + p, (n - p) * sizeof(int16_t));
    memcpy(gy, yResult + p, (n - p) * sizeof(int16_t));
    gradientOfPixels(gx, gy, magnitude, direction);
    memcpy(lum + p, &magnitude, n - p);
    memcpy(angle + p, &direction, n - p);
}

}  // namespace STREVIK_SIMD_SET
}  // namespace

// The three extern "C" entry points of the unit that includes this header,
// under the names of its build (declared in SobelKernel.h).
#define STREVIK_SOBEL_ENTRY_POINTS(responses, gradient, gradientOfResponsesName)                      \
    extern "C" void responses(const Image* src, int16_t* xResult, int16_t* yResult) {                 \
        STREVIK_SIMD_SET::responsesOfImage(src, xResult, yResult);                                    \
    }                                                                                                 \
    extern "C" void gradient(const Image* src, uint8_t* lum, uint8_t* angle) {                        \
        STREVIK_SIMD_SET::gradientOfImage(src, lum, angle);                                           \
    }                                                                                                 \
    extern "C" void gradientOfResponsesName(const int16_t* xResult, const int16_t* yResult, size_t n, \
                                            uint8_t* lum, uint8_t* angle) {                           \
        STREVIK_SIMD_SET::gradientOfResponses(xResult, yResult, n, lum, angle);                       \
    }

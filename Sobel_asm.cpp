// Vectorised Sobel kernels (module Sobel_asm).
//
// sobel_responses_1bpp(src, xResult, yResult): src a one-byte image,
// xResult and yResult arrays of width * height int16 (any alignment) that
// receive the X and Y responses of every pixel. One iteration handles 16
// pixels of a row: it loads the next 16 bytes of each of the three source
// rows (unaligned) and reuses the column sums of the block before. The first
// and last block of a row repeat the edge column by a shuffle, the last
// blocks before it load both their column sets, and a row of at most 16
// pixels is run from a padded copy.
// Bit-identical to convolute_c with the Sobel kernels: every sum of 8-bit
// pixels with these integer weights is an exact integer within +-1020, and
// rows and columns outside the image are substituted as the scalar step does.
//
// sobel_gradient_1bpp(src, lum, angle): the same, with the responses kept in
// registers; lum and angle are width * height-byte buffers that receive the
// magnitude and direction class of every pixel. 16 pixels per iteration, the
// same block rules as above.
//
// sobel_gradient_of_responses_1bpp(xResult, yResult, n, lum, angle): the
// magnitude and class of n pixels from their responses (each within +-1020),
// by the code sobel_gradient_1bpp runs; 16 pixels per iteration, the tail run
// from zero-padded copies. Not used by the stage: it lets the tests run every
// pair of responses through that code.
//
// The magnitude and class are bit-identical to applySobelOperator_c's:
// - the magnitude is sqrtps of float(gx * gx + gy * gy), truncated and
//   clamped at 255. The sum (at most 2 * 1020^2 < 2^24) is exact in float,
//   and rounding the double square root to float gives the correctly rounded
//   float square root (53 >= 2 * 24 + 2 bits), so sqrtps matches
//   (float)sqrt((double)sum) exactly;
// - the class comes from exact integer slope tests in place of
//   normalizeAngle(atan2f(gx, gy)); see the constants below.
#include <math.h>
#include <smmintrin.h>
#include <stdint.h>
#include <string.h>

#include "SobelKernel.h"

// Eight 16-bit lanes of 0x00ff: [b0 | b2 | .. | b14] of a 16-byte load,
// zero-extended. The odd bytes come from a 16-bit logical shift instead, so a
// row splits into even and odd columns without a shuffle.
alignas(16) static const uint16_t low_byte_of_word[8] = {0x00ff, 0x00ff, 0x00ff, 0x00ff,
                                                         0x00ff, 0x00ff, 0x00ff, 0x00ff};

// Direction classes. Per pixel, with ax = |gx| and ay = |gy|, the class is
// 90 above the steep boundary, 0 at or below the shallow one, and in between
// 45 when gx and gy have the same sign, 135 otherwise. Each boundary is a
// slope N / D per sign of gy: the pixel lies above it when ax / ay > N / D
// (also for ay = 0 < ax; (0, 0) lies below). pmaddwd of [ax | gy] with
// [-D | N] gives gy * N - ax * D, negative exactly when above the gy >= 0
// slope or when gy < 0; with [-D' | -N'] it gives -gy * N' - ax * D',
// negative exactly when above the gy < 0 slope or when gy > 0, or gy = 0 <
// ax. Both are negative (the AND of the two keeps the sign bit) exactly when
// the pixel is above its own boundary, without choosing constants per pixel.
// The fractions come from enumerating normalizeAngle(atan2f(gx, gy)) over
// every pair with 1 <= ax, ay <= 1020: per sign of gy and boundary, N / D is
// the simplest fraction strictly between the largest slope ax / ay classified
// below the boundary and the smallest classified above it. The gy < 0 rules
// differ because the constants lie below k * pi / 8, which on that side of
// the axis moves the boundaries to pi - 2.74889 and pi - 1.96349, above
// pi / 8 and 3 pi / 8 (the slivers hold pairs such as (169, 408)). Every
// (gx, gy) in [-1020, 1020]^2 is checked against atan2f by the tests.
//   gy >= 0, shallow: 408/985 < 577/1393 < 169/408
alignas(16) static const int16_t shallow_gy_nonneg[8] = {-1393, 577, -1393, 577, -1393, 577, -1393, 577};
//   gy < 0, shallow:  169/408 < 437/1055 < 268/647
alignas(16) static const int16_t shallow_gy_neg[8] = {-1055, -437, -1055, -437, -1055, -437, -1055, -437};
//   gy >= 0, steep:   239/99 < 1125/466 < 886/367
alignas(16) static const int16_t steep_gy_nonneg[8] = {-466, 1125, -466, 1125, -466, 1125, -466, 1125};
//   gy < 0, steep:    915/379 < 1084/449 < 169/70
alignas(16) static const int16_t steep_gy_neg[8] = {-449, -1084, -449, -1084, -449, -1084, -449, -1084};

// Class bytes, 16 lanes each.
alignas(16) static const uint8_t class_45[16] = {45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45};
alignas(16) static const uint8_t class_90[16] = {90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90};
alignas(16) static const uint8_t class_135[16] = {135, 135, 135, 135, 135, 135, 135, 135,
                                                  135, 135, 135, 135, 135, 135, 135, 135};

// [e0 .. e7 | o0 .. o7] to [e0 o0 e1 o1 .. e7 o7]: even and odd columns back
// into pixel order.
alignas(16) static const uint8_t shuffle_interleave_halves[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};

// A row's first 16 bytes moved up by one with byte 0 repeated, and its last
// 16 moved down by one with byte 15 repeated: the scalar step reads the
// centre column in place of a column outside the image.
alignas(16) static const uint8_t shuffle_repeat_first[16] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
alignas(16) static const uint8_t shuffle_repeat_last[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15};

static inline __m128i loadConstant(const void* constant) {
    return _mm_load_si128(static_cast<const __m128i*>(constant));
}

// Vertically weighted sums of the 16 columns starting where the three row
// pointers point (column c), split by parity: lanes k of the even results
// hold column c + 2k, of the odd ones column c + 2k + 1. (1, 2, 1) serves the
// X kernel (0 .. 1020), (-1, 0, 1) the Y kernel (-255 .. 255).
struct ColumnSums {
    __m128i smoothEven, diffEven, smoothOdd, diffOdd;
};

static inline ColumnSums columnSumsOf(__m128i above, __m128i centre, __m128i below) {
    const __m128i lowByte = loadConstant(low_byte_of_word);
    const __m128i aEven = _mm_and_si128(above, lowByte), aOdd = _mm_srli_epi16(above, 8);
    const __m128i cEven = _mm_and_si128(centre, lowByte), cOdd = _mm_srli_epi16(centre, 8);
    const __m128i bEven = _mm_and_si128(below, lowByte), bOdd = _mm_srli_epi16(below, 8);
    ColumnSums sums;
    sums.smoothEven = _mm_add_epi16(_mm_add_epi16(aEven, bEven), _mm_add_epi16(cEven, cEven));
    sums.smoothOdd = _mm_add_epi16(_mm_add_epi16(aOdd, bOdd), _mm_add_epi16(cOdd, cOdd));
    sums.diffEven = _mm_sub_epi16(bEven, aEven);
    sums.diffOdd = _mm_sub_epi16(bOdd, aOdd);
    return sums;
}

static inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

static inline ColumnSums columnSumsOf16(const uint8_t* above, const uint8_t* centre, const uint8_t* below) {
    return columnSumsOf(load16(above), load16(centre), load16(below));
}

// The same 16 columns starting one column left of the three row pointers,
// where that column is outside the image: columns 0, 0, 1 .. 14.
static inline ColumnSums columnSumsFromLeftEdge(const uint8_t* above, const uint8_t* centre, const uint8_t* below) {
    const __m128i repeatFirst = loadConstant(shuffle_repeat_first);
    return columnSumsOf(_mm_shuffle_epi8(load16(above), repeatFirst), _mm_shuffle_epi8(load16(centre), repeatFirst),
                        _mm_shuffle_epi8(load16(below), repeatFirst));
}

// The 16 columns starting one column right of the three row pointers, which
// point 16 columns before the end of the row: columns 1 .. 15, 15.
static inline ColumnSums columnSumsToRightEdge(const uint8_t* above, const uint8_t* centre, const uint8_t* below) {
    const __m128i repeatLast = loadConstant(shuffle_repeat_last);
    return columnSumsOf(_mm_shuffle_epi8(load16(above), repeatLast), _mm_shuffle_epi8(load16(centre), repeatLast),
                        _mm_shuffle_epi8(load16(below), repeatLast));
}

// Responses of the 16 pixels starting at column x from the column sums at
// x - 1 (left) and x + 1 (right); lanes k of the results hold pixel x + 2k
// (even) or x + 2k + 1 (odd). Horizontal weights (-1, 0, 1) for X, (1, 2, 1)
// for Y: pixel x + 2k has its columns in left even, left odd and right even
// lane k; pixel x + 2k + 1 in left odd, right even and right odd lane k.
static inline void responsesFromSums(const ColumnSums& left, const ColumnSums& right, __m128i& gxEven,
                                     __m128i& gyEven, __m128i& gxOdd, __m128i& gyOdd) {
    gxEven = _mm_sub_epi16(right.smoothEven, left.smoothEven);
    gxOdd = _mm_sub_epi16(right.smoothOdd, left.smoothOdd);
    gyEven = _mm_add_epi16(_mm_add_epi16(left.diffEven, right.diffEven), _mm_add_epi16(left.diffOdd, left.diffOdd));
    gyOdd = _mm_add_epi16(_mm_add_epi16(left.diffOdd, right.diffOdd), _mm_add_epi16(right.diffEven, right.diffEven));
}

// Column sums at c + 2 from those at c and at c + 16: every set moves by one
// lane, the last lane coming from the next block's first.
static inline ColumnSums shiftedByTwoColumns(const ColumnSums& current, const ColumnSums& next) {
    ColumnSums sums;
    sums.smoothEven = _mm_alignr_epi8(next.smoothEven, current.smoothEven, 2);
    sums.diffEven = _mm_alignr_epi8(next.diffEven, current.diffEven, 2);
    sums.smoothOdd = _mm_alignr_epi8(next.smoothOdd, current.smoothOdd, 2);
    sums.diffOdd = _mm_alignr_epi8(next.diffOdd, current.diffOdd, 2);
    return sums;
}

// Truncated magnitudes of the four pixels in `pairs` = [|gx| | gy] per dword.
static inline __m128i magnitudeOf4(__m128i pairs) {
    const __m128i sumOfSquares = _mm_madd_epi16(pairs, pairs);
    return _mm_cvttps_epi32(_mm_sqrt_ps(_mm_cvtepi32_ps(sumOfSquares)));
}

// Negative where the pixel lies above its boundary (see the constants).
static inline __m128i boundaryTestOf4(__m128i pairs, __m128i gyNonNegative, __m128i gyNegative) {
    return _mm_and_si128(_mm_madd_epi16(pairs, gyNonNegative), _mm_madd_epi16(pairs, gyNegative));
}

// Eight pixels' magnitudes (0 .. 1442) and both boundary tests (negative:
// above the boundary), as 16-bit lanes in the order of gx and gy.
static inline void gradientOf8(__m128i gx, __m128i gy, __m128i& magnitude, __m128i& aboveShallow,
                               __m128i& aboveSteep) {
    const __m128i ax = _mm_abs_epi16(gx);
    const __m128i pairsLow = _mm_unpacklo_epi16(ax, gy);   // [ax0 gy0 | ax1 gy1 | ax2 gy2 | ax3 gy3]
    const __m128i pairsHigh = _mm_unpackhi_epi16(ax, gy);  // pixels 4 .. 7
    magnitude = _mm_packs_epi32(magnitudeOf4(pairsLow), magnitudeOf4(pairsHigh));
    const __m128i shallowNonNeg = loadConstant(shallow_gy_nonneg);
    const __m128i shallowNeg = loadConstant(shallow_gy_neg);
    const __m128i steepNonNeg = loadConstant(steep_gy_nonneg);
    const __m128i steepNeg = loadConstant(steep_gy_neg);
    // Saturation keeps the sign of each test.
    aboveShallow = _mm_packs_epi32(boundaryTestOf4(pairsLow, shallowNonNeg, shallowNeg),
                                   boundaryTestOf4(pairsHigh, shallowNonNeg, shallowNeg));
    aboveSteep = _mm_packs_epi32(boundaryTestOf4(pairsLow, steepNonNeg, steepNeg),
                                 boundaryTestOf4(pairsHigh, steepNonNeg, steepNeg));
}

// Magnitude and class bytes of two groups of eight pixels: [A0 .. A7 | B0 .. B7].
static inline void gradientOf16(__m128i gxA, __m128i gyA, __m128i gxB, __m128i gyB, __m128i& magnitude,
                                __m128i& direction) {
    __m128i magnitudeA, shallowA, steepA, magnitudeB, shallowB, steepB;
    gradientOf8(gxA, gyA, magnitudeA, shallowA, steepA);
    gradientOf8(gxB, gyB, magnitudeB, shallowB, steepB);
    // Unsigned saturation is the clamp at 255.
    magnitude = _mm_packus_epi16(magnitudeA, magnitudeB);
    // Sign bits per byte: above each boundary; gx and gy of opposite signs.
    const __m128i aboveShallow = _mm_packs_epi16(shallowA, shallowB);
    const __m128i aboveSteep = _mm_packs_epi16(steepA, steepB);
    const __m128i oppositeSigns = _mm_packs_epi16(_mm_xor_si128(gxA, gyA), _mm_xor_si128(gxB, gyB));
    // Between the boundaries gx and gy are both non-zero, so the sign test
    // decides the diagonal.
    const __m128i diagonal = _mm_blendv_epi8(loadConstant(class_45), loadConstant(class_135), oppositeSigns);
    const __m128i belowSteep = _mm_blendv_epi8(_mm_setzero_si128(), diagonal, aboveShallow);
    direction = _mm_blendv_epi8(belowSteep, loadConstant(class_90), aboveSteep);
}

// Runs block(offset, count, gxEven, gyEven, gxOdd, gyOdd) for 16-pixel
// blocks covering every pixel: offset is the block's first pixel index in the
// image, count the pixels to keep (16, or all of a row of at most 16 pixels,
// whose block reads a padded copy). Blocks may overlap; they then write the
// same values twice. As in performConvolutionStep, a row or column outside
// the image is replaced by the centre pixel's own row or column, so the
// integer sums equal the scalar step's on the border too.
template <typename Block>
static void forEachRowBlock(const Image* src, Block block) {
    const uint32_t width = src->width;
    const uint32_t height = src->height;
    if (width == 0) return;
    __m128i gxEven, gyEven, gxOdd, gyOdd;
    auto emit = [&](const ColumnSums& left, const ColumnSums& right, size_t offset, uint32_t count) {
        responsesFromSums(left, right, gxEven, gyEven, gxOdd, gyOdd);
        block(offset, count, gxEven, gyEven, gxOdd, gyOdd);
    };
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t* centre = src->data + size_t(y) * width;
        const uint8_t* above = y > 0 ? centre - width : centre;
        const uint8_t* below = y + 1 < height ? centre + width : centre;
        const size_t rowStart = size_t(y) * width;
        if (width <= 16) {
            // Byte 1 + c holds column c, bytes 0 and width + 1 the substitutes.
            alignas(16) uint8_t rows[3][32] = {};
            const uint8_t* sources[3] = {above, centre, below};
            for (int r = 0; r < 3; r++) {
                memcpy(rows[r] + 1, sources[r], width);
                rows[r][0] = sources[r][0];
                rows[r][width + 1] = sources[r][width - 1];
            }
            emit(columnSumsOf16(rows[0], rows[1], rows[2]), columnSumsOf16(rows[0] + 2, rows[1] + 2, rows[2] + 2),
                 rowStart, width);
            continue;
        }
        // Columns 0 .. 15, whose left column -1 is substituted.
        emit(columnSumsFromLeftEdge(above, centre, below), columnSumsOf16(above + 1, centre + 1, below + 1), rowStart,
             16u);
        // Columns 16 .. width - 17. A block at x reads columns x - 1 .. x + 16.
        // Inside the row each block reuses the column sums the one before
        // loaded (x - 1 .. x + 14) and loads x + 15 .. x + 30 once, which must
        // lie in the row: x + 30 <= width - 1.
        uint32_t x = 16;
        if (x + 31 <= width) {
            ColumnSums current = columnSumsOf16(above + x - 1, centre + x - 1, below + x - 1);
            for (; x + 31 <= width; x += 16) {
                const ColumnSums next = columnSumsOf16(above + x + 15, centre + x + 15, below + x + 15);
                emit(current, shiftedByTwoColumns(current, next), rowStart + x, 16u);
                current = next;
            }
        }
        for (; x + 17 <= width; x += 16) {
            emit(columnSumsOf16(above + x - 1, centre + x - 1, below + x - 1),
                 columnSumsOf16(above + x + 1, centre + x + 1, below + x + 1), rowStart + x, 16u);
        }
        // Columns width - 16 .. width - 1, whose right column width is substituted.
        x = width - 16;
        emit(columnSumsOf16(above + x - 1, centre + x - 1, below + x - 1),
             columnSumsToRightEdge(above + x, centre + x, below + x), rowStart + x, 16u);
    }
}

extern "C" void sobel_responses_1bpp(const Image* src, int16_t* xResult, int16_t* yResult) {
    forEachRowBlock(src, [&](size_t offset, uint32_t count, __m128i gxEven, __m128i gyEven, __m128i gxOdd,
                             __m128i gyOdd) {
        // Pixel order: [p0 .. p7] and [p8 .. p15].
        const __m128i out[4] = {_mm_unpacklo_epi16(gxEven, gxOdd), _mm_unpackhi_epi16(gxEven, gxOdd),
                                _mm_unpacklo_epi16(gyEven, gyOdd), _mm_unpackhi_epi16(gyEven, gyOdd)};
        if (count == 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(xResult + offset), out[0]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(xResult + offset + 8), out[1]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(yResult + offset), out[2]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(yResult + offset + 8), out[3]);
        } else {
            memcpy(xResult + offset, &out[0], count * sizeof(int16_t));
            memcpy(yResult + offset, &out[2], count * sizeof(int16_t));
        }
    });
}

extern "C" void sobel_gradient_1bpp(const Image* src, uint8_t* lum, uint8_t* angle) {
    const __m128i interleave = loadConstant(shuffle_interleave_halves);
    forEachRowBlock(src, [&](size_t offset, uint32_t count, __m128i gxEven, __m128i gyEven, __m128i gxOdd,
                             __m128i gyOdd) {
        __m128i magnitude, direction;
        gradientOf16(gxEven, gyEven, gxOdd, gyOdd, magnitude, direction);
        magnitude = _mm_shuffle_epi8(magnitude, interleave);
        direction = _mm_shuffle_epi8(direction, interleave);
        if (count == 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lum + offset), magnitude);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(angle + offset), direction);
        } else {
            memcpy(lum + offset, &magnitude, count);
            memcpy(angle + offset, &direction, count);
        }
    });
}

extern "C" void sobel_gradient_of_responses_1bpp(const int16_t* xResult, const int16_t* yResult, size_t n,
                                                 uint8_t* lum, uint8_t* angle) {
    size_t p = 0;
    __m128i magnitude, direction;
    for (; p + 16 <= n; p += 16) {
        const __m128i* gx = reinterpret_cast<const __m128i*>(xResult + p);
        const __m128i* gy = reinterpret_cast<const __m128i*>(yResult + p);
        gradientOf16(_mm_loadu_si128(gx), _mm_loadu_si128(gy), _mm_loadu_si128(gx + 1), _mm_loadu_si128(gy + 1),
                     magnitude, direction);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lum + p), magnitude);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(angle + p), direction);
    }
    if (p == n) return;
    alignas(16) int16_t gx[16] = {};
    alignas(16) int16_t gy[16] = {};
    memcpy(gx, xResult + p, (n - p) * sizeof(int16_t));
    memcpy(gy, yResult + p, (n - p) * sizeof(int16_t));
    gradientOf16(loadConstant(gx), loadConstant(gy), loadConstant(gx + 8), loadConstant(gy + 8), magnitude,
                 direction);
    memcpy(lum + p, &magnitude, n - p);
    memcpy(angle + p, &direction, n - p);
}

// apply_sobel_gradient_calculation_1bpp(xResult, yResult, dstLum, dstAngle),
// not used by the pipeline:
// the X and Y response arrays (int16, one per pixel, each starting on a
// 16-byte boundary: they are loaded aligned) and two one-byte images whose
// buffers already hold width * height bytes; N = width * height of dstLum.
// One group handles 8 pixels: one aligned load per response, one 8-byte
// magnitude store, then 8 scalar direction classifications. The final 1 to 8
// pixels (all of them when N <= 8) are not written; the caller completes them.
//
// Not identical to applySobelOperator_c, on purpose: the magnitude is
// min(255, |gx| + |gy|) instead of the Euclidean norm (larger whenever both
// responses are non-zero, unless both reach the clamp), and the direction
// comes from double-precision atan2 instead of atan2f, which can change the
// class only within rounding distance of a class boundary.

// Eight 16-bit words of 255 (ff 00 little-endian): the magnitude clamp.
alignas(16) static const uint8_t shuffle_packed_word_255[16] = {
    0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00};

extern "C" void apply_sobel_gradient_calculation_1bpp(const int16_t* xResult, const int16_t* yResult,
                                                      Image* dstLum, Image* dstAngle) {
    const uint32_t n = dstLum->width * dstLum->height;
    const __m128i clamp = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle_packed_word_255));
    // In bytes of the response arrays the bound is 2p + 16 < 2N: a group is
    // taken only while at least one pixel follows it.
    for (uint32_t p = 0; p + 8 < n; p += 8) {
        const __m128i gx = _mm_load_si128(reinterpret_cast<const __m128i*>(xResult + p));
        const __m128i gy = _mm_load_si128(reinterpret_cast<const __m128i*>(yResult + p));
        // pabsw turns -32768 into the unsigned word 32768, and the unsigned
        // saturating add keeps |gx| + |gy| at most 65535 before the clamp.
        const __m128i sum = _mm_adds_epu16(_mm_abs_epi16(gx), _mm_abs_epi16(gy));
        const __m128i clamped = _mm_min_epu16(sum, clamp);
        // [m0 .. m7 | m0 .. m7]; only the low 8 bytes are stored.
        const __m128i magnitudes = _mm_packus_epi16(clamped, clamped);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstLum->data + p), magnitudes);

        for (uint32_t k = 0; k < 8; k++) {
            const double angle = atan2(double(xResult[p + k]), double(yResult[p + k]));
            dstAngle->data[p + k] = normalizeAngle(angle);
        }
    }
}

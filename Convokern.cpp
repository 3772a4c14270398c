// Vectorised interior convolution of a one-byte image (object module Convokern).
//
// convolute_asm_1bpp(src, mat): src is a one-byte image, mat a kernel of odd
// size 1..127 in the padded layout (rows of virtualSize = 4 * (size / 4) + 4
// floats, each row starting on a 16-byte boundary; the tail entries of a row
// carry no weight and may hold anything, NaN and infinity included: they are
// never multiplied). Returns a malloc'd array of width * height int16 sums in
// which only the interior pixels (whole footprint inside the image) are
// written; null when the allocation fails. An even size or one above 127,
// which no stage passes, leaves the array unwritten and reads no pixel.
//
// Lanes are output pixels: each weight is broadcast over four lanes and
// multiplies four consecutive pixels, so one vector holds the sums of four
// output pixels for one kernel row (a line sum); one iteration of the inner
// loops handles eight output pixels (two vectors, one int16 store). The
// image is walked in column strips; each source row of a strip is converted
// to floats once.
//
// Bit-identical to the former one-pixel-at-a-time kernel, whose rule is:
// per kernel row (top first), sections of four columns (left first) summed
// as (a0 + a1) + (a2 + a3), each product rounded first, section sums added
// into the line, lines added into the total; in the last section the columns
// past the footprint contribute +0. Here those +0 terms and the additions to
// the initial 0.0f are left out: adding +0 changes at most the sign of a
// zero, which the rounding to an integer cannot see, and never turns a value
// into NaN or infinity.
//
// Not bit-identical to convolute_c, on purpose:
//  - sums are grouped per section as (a0 + a1) + (a2 + a3), then added into a
//    per-row sum, then into the pixel total, where convolute_c keeps one
//    running sum; the last bits can differ, so can the result near a half;
//  - the total is rounded to nearest, ties to even (cvtps2dq under the
//    default MXCSR), where convolute_c truncates toward zero;
//  - both saturate to the int16 range and give 0 for NaN.
// With integer weights on 8-bit pixels (Sobel) every partial sum is exact and
// the two agree on every interior pixel.
//
// The module exports convolute_asm_1bpp alone and needs nothing but malloc:
// no library calls (no memcpy, no memset: the unit is built with
// -fno-tree-loop-distribute-patterns), and its scratch lives on the stack.
#include <smmintrin.h>
#include <stdint.h>
#include <stdlib.h>

#include "ConvolutionKernel.h"
#include "simd/StripPlan.h"

namespace {
namespace sse41 {

// Largest total that stays one in int16, in every lane:
// [32767.0f | 32767.0f | 32767.0f | 32767.0f]
alignas(16) const float int16_max_float[4] = {32767.0f, 32767.0f, 32767.0f, 32767.0f};

// Largest kernel side handled; the generic path's ring of rows is sized for it.
constexpr uint32_t kLargestSize = 127;
// Output pixels per store: two vectors of four sums, packed to eight int16.
constexpr uint32_t kStoreLanes = 8;
// The interior is done in bands of this many output rows, each band strip
// by strip: the pages a band touches stay within the TLB's reach while its
// strips revisit them, where whole-height strips walked the entire image
// anew (4096x4096, size 5: about 2.7 -> 2.4 cycles per pixel for the
// convolution). Each strip of a band first re-reads the size - 1 source rows
// above its first output row.
constexpr uint32_t kBandRows = 512;
// A strip walks its band with a stride of a whole image row, which the
// hardware prefetchers follow poorly: the source row and the output row this
// many steps ahead are prefetched (4096x4096, size 5: about 3.3 -> 2.6 cycles
// per pixel for the convolution with whole-height strips, a few percent
// within bands).
constexpr uint32_t kPrefetchRows = 8;
constexpr uintptr_t kCacheLine = 64;

// The column strips of the interior are planned by simd/StripPlan.h.

// Zeros at [pixels, pixels + kStoreLanes): the padding read by the lanes past
// an interior narrower than one store. Two fixed stores rather than a loop,
// which a compiler may turn into a memset call.
void zeroPadding(float* pixels) {
    _mm_storeu_ps(pixels, _mm_setzero_ps());
    _mm_storeu_ps(pixels + 4, _mm_setzero_ps());
}

// `count` pixel bytes to floats (exact).
void convertRow(const uint8_t* bytes, uint32_t count, float* pixels) {
    if (count < 16) {
        for (uint32_t i = 0; i < count; i++) pixels[i] = float(bytes[i]);
        return;
    }
    for (uint32_t i = 0;; i += 16) {
        // The last block is moved back to end at `count`, converting some
        // pixels twice, so no byte past the row's footprint is read.
        if (i + 16 > count) i = count - 16;
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        _mm_storeu_ps(pixels + i, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(block)));
        _mm_storeu_ps(pixels + i + 4, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(block, 4))));
        _mm_storeu_ps(pixels + i + 8, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(block, 8))));
        _mm_storeu_ps(pixels + i + 12, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(block, 12))));
        if (i + 16 == count) return;
    }
}

// One prefetch per cache line holding a byte of [block, block + bytes).
void prefetchBytes(const void* block, size_t bytes) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(block) + bytes;
    for (uintptr_t line = reinterpret_cast<uintptr_t>(block) & ~(kCacheLine - 1); line < end; line += kCacheLine)
        _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
}

// At step j of a strip (source row j converted, output row j - size / 2
// written once j >= size - 1), prefetches the rows of step j + kPrefetchRows
// if that step comes before `stepsEnd`.
void prefetchStripStep(const Image* src, int16_t* result, uint32_t size, uint32_t first, uint32_t pixelCount,
                       uint32_t columns, uint32_t j, uint32_t stepsEnd) {
    if (stepsEnd - j <= kPrefetchRows) return;
    const uint32_t ahead = j + kPrefetchRows;
    prefetchBytes(src->data + size_t(ahead) * src->width + first, pixelCount);
    if (ahead + 1 >= size)
        prefetchBytes(result + size_t(ahead - size / 2) * src->width + size / 2 + first, columns * sizeof(int16_t));
}

// Four products of weight `w` with the pixels starting at `pixels`.
inline __m128 products(__m128 w, const float* pixels) { return _mm_mul_ps(w, _mm_loadu_ps(pixels)); }

// Line sums of four consecutive output pixels for one kernel row of `size`
// columns: `pixels` points at the footprint's first column for lane 0, `w`
// holds the row's weights, each broadcast over the lanes. Sections
// (a0 + a1) + (a2 + a3), added left to right; the last section holds
// size % 4 (1 or 3) footprint columns. Always inlined, so that a constant
// size unrolls completely.
__attribute__((always_inline)) inline __m128 performConvolutionLine_1bpp(const float* pixels, const __m128* w,
                                                                         uint32_t size) {
    const uint32_t sections = size / 4;
    const uint32_t c = 4 * sections;
    __m128 last = products(w[c], pixels + c);
    if (size % 4 == 3) {
        last = _mm_add_ps(_mm_add_ps(last, products(w[c + 1], pixels + c + 1)), products(w[c + 2], pixels + c + 2));
    }
    if (sections == 0) return last;
    __m128 line = _mm_add_ps(_mm_add_ps(products(w[0], pixels), products(w[1], pixels + 1)),
                             _mm_add_ps(products(w[2], pixels + 2), products(w[3], pixels + 3)));
    for (uint32_t s = 1; s < sections; s++) {
        const float* p = pixels + 4 * s;
        const __m128 section = _mm_add_ps(_mm_add_ps(products(w[4 * s], p), products(w[4 * s + 1], p + 1)),
                                          _mm_add_ps(products(w[4 * s + 2], p + 2), products(w[4 * s + 3], p + 3)));
        line = _mm_add_ps(line, section);
    }
    return _mm_add_ps(line, last);
}

// Eight totals as eight int16: rounded to nearest, ties to even, saturated;
// NaN gives 0. NaN lanes are cleared first; the minimum keeps large positive
// totals off cvtps2dq's out-of-range answer INT32_MIN, which for large
// negative totals is already right once packssdw saturates it.
inline __m128i roundedSumsToInt16(__m128 low, __m128 high) {
    const __m128 limit = _mm_load_ps(int16_max_float);
    low = _mm_min_ps(_mm_and_ps(low, _mm_cmpord_ps(low, low)), limit);
    high = _mm_min_ps(_mm_and_ps(high, _mm_cmpord_ps(high, high)), limit);
    return _mm_packs_epi32(_mm_cvtps_epi32(low), _mm_cvtps_epi32(high));
}

// Stores the first `count` (1..8) int16 lanes of `sums` at `out`.
inline void storeSums(int16_t* out, __m128i sums, uint32_t count) {
    if (count >= kStoreLanes) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sums);
        return;
    }
    // Only when the whole interior is narrower than one store.
    if (count & 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), sums);
        out += 4;
        sums = _mm_srli_si128(sums, 8);
    }
    if (count & 2) {
        _mm_storeu_si32(out, sums);
        out += 2;
        sums = _mm_srli_si128(sums, 4);
    }
    if (count & 1) _mm_storeu_si16(out, sums);
}

// Bit pattern of one weight: rows are compared bitwise, so -0 and +0 or two
// NaN payloads count as different.
inline int32_t weightBits(const float* weight) { return _mm_cvtsi128_si32(_mm_castps_si128(_mm_load_ss(weight))); }

bool sameFootprintWeights(const float* a, const float* b, uint32_t size) {
    for (uint32_t c = 0; c < size; c++)
        if (weightBits(a + c) != weightBits(b + c)) return false;
    return true;
}

// Line sums of one kernel row class over a strip: `lanes` (a multiple of
// eight) output pixels, two vectors per iteration (measured faster than one:
// about 15% for size 3).
template <uint32_t SIZE>
void storeLineSums(const float* pixels, const __m128* weights, float* line, uint32_t lanes) {
    __m128 w[SIZE];
    for (uint32_t c = 0; c < SIZE; c++) w[c] = weights[c];
    for (uint32_t i = 0; i < lanes; i += 8) {
        _mm_store_ps(line + i, performConvolutionLine_1bpp(pixels + i, w, SIZE));
        _mm_store_ps(line + i + 4, performConvolutionLine_1bpp(pixels + i + 4, w, SIZE));
    }
}

// One output row of a strip: the line sums of the newest source row for the
// bottom kernel row are computed here (and kept for the rows below), and the
// totals add rowLines[0..SIZE-2] and then that line, top row first.
template <uint32_t SIZE>
void performConvolutionStep_1bpp(const float* pixels, const __m128* weights, const float* const* rowLines,
                                 float* newestLine, uint32_t lanes, uint32_t columns, int16_t* out) {
    __m128 w[SIZE];
    for (uint32_t c = 0; c < SIZE; c++) w[c] = weights[c];
    for (uint32_t i = 0; i < lanes; i += kStoreLanes) {
        const __m128 newestLow = performConvolutionLine_1bpp(pixels + i, w, SIZE);
        const __m128 newestHigh = performConvolutionLine_1bpp(pixels + i + 4, w, SIZE);
        _mm_store_ps(newestLine + i, newestLow);
        _mm_store_ps(newestLine + i + 4, newestHigh);
        __m128 low = newestLow;
        __m128 high = newestHigh;
        if constexpr (SIZE > 1) {
            low = _mm_load_ps(rowLines[0] + i);
            high = _mm_load_ps(rowLines[0] + i + 4);
            for (uint32_t r = 1; r + 1 < SIZE; r++) {
                low = _mm_add_ps(low, _mm_load_ps(rowLines[r] + i));
                high = _mm_add_ps(high, _mm_load_ps(rowLines[r] + i + 4));
            }
            low = _mm_add_ps(low, newestLow);
            high = _mm_add_ps(high, newestHigh);
        }
        storeSums(out + i, roundedSumsToInt16(low, high), columns - i);
    }
}

// The walk both paths share: the interior's output rows in bands of
// kBandRows, each band strip by strip, and within a strip every source row
// the band reads, top to bottom. Each source row is prefetched ahead and its
// strip's pixelCount bytes converted to floats at rowFloats(j); then
// visit(j, begin, first) does the row's work (begin: the band's first output
// row; first: the strip's first interior column). Output row y reads source
// rows y - h .. y + h, so source row j completes output row j - h once
// j >= begin + h.
template <typename RowFloats, typename Visit>
inline void walkBandsAndStrips(const Image* src, uint32_t size, const StripPlan& plan, uint32_t pixelCount,
                               int16_t* result, RowFloats rowFloats, Visit visit) {
    const uint32_t h = size / 2;
    for (uint32_t begin = h; begin < src->height - h; begin += kBandRows) {
        // Output rows [begin, end) read source rows [begin - h, end + h).
        const uint32_t end = src->height - h - begin > kBandRows ? begin + kBandRows : src->height - h;
        for (uint32_t k = 0; k < plan.count; k++) {
            const uint32_t first = plan.first(k);
            for (uint32_t j = begin - h; j < end + h; j++) {
                prefetchStripStep(src, result, size, first, pixelCount, plan.columns, j, end + h);
                convertRow(src->data + size_t(j) * src->width + first, pixelCount, rowFloats(j));
                visit(j, begin, first);
            }
        }
    }
}

// Specialised path, for the sizes 1..15 the stages use. Each source row,
// once converted, yields the line sums of every distinct kernel row (a
// class); kernel rows with bitwise-equal weights share them (a Gaussian
// kernel's rows r and size-1-r: measured 3.2 -> 2.3 cycles per pixel for size
// 5, 29 -> 16.5 for size 15), so the pixel total adds the very values an
// unshared computation would. The line sums of class k for source row j live
// in ring slot k * SIZE + j % SIZE until the last output row using them is
// written.
template <uint32_t SIZE>
void convoluteInterior(const Image* src, const float* weights, int16_t* result, float* scratch) {
    constexpr uint32_t h = SIZE / 2;
    constexpr uint32_t virtualSize = 4 * (SIZE / 4) + 4;

    uint32_t rowClass[SIZE];
    uint32_t classRow[SIZE];
    uint32_t classes = 0;
    for (uint32_t r = 0; r < SIZE; r++) {
        rowClass[r] = classes;
        for (uint32_t q = 0; q < r; q++) {
            if (sameFootprintWeights(weights + r * virtualSize, weights + q * virtualSize, SIZE)) {
                rowClass[r] = rowClass[q];
                break;
            }
        }
        if (rowClass[r] == classes) classRow[classes++] = r;
    }
    __m128 broadcast[SIZE][SIZE];
    for (uint32_t k = 0; k < classes; k++)
        for (uint32_t c = 0; c < SIZE; c++) broadcast[k][c] = _mm_set1_ps(weights[classRow[k] * virtualSize + c]);
    const uint32_t bottom = rowClass[SIZE - 1];

    const uint32_t width = src->width;
    const uint32_t interior = width - 2 * h;
    const uint32_t fixed = SIZE + 2 * kStoreLanes + 3;
    const StripPlan plan = planStrips(interior, maxStripColumns(1 + classes * SIZE, fixed, kStoreLanes), kStoreLanes);
    // One converted source row (and room for the padding); lane i of an
    // output vector reads from index i on.
    float* pixels = scratch;
    const uint32_t pixelCount = plan.columns + SIZE - 1;
    float* lines = scratch + alignUp(plan.lanes + SIZE - 1 + kStoreLanes, 4);
    if (plan.columns < plan.lanes) zeroPadding(pixels + pixelCount);

    walkBandsAndStrips(
        src, SIZE, plan, pixelCount, result, [pixels](uint32_t) { return pixels; },
        [&](uint32_t j, uint32_t begin, uint32_t first) {
            const uint32_t slot = j % SIZE;
            // The band's first output row needs SIZE source rows.
            const bool outputRow = j >= begin + h;
            for (uint32_t c = 0; c < classes; c++) {
                if (c == bottom && outputRow) continue;
                storeLineSums<SIZE>(pixels, broadcast[c], lines + size_t(c * SIZE + slot) * plan.lanes, plan.lanes);
            }
            if (!outputRow) return;

            // Output row y = j - h: kernel row r reads source row j + 1 - SIZE + r.
            const float* rowLines[SIZE];
            for (uint32_t r = 0; r < SIZE; r++)
                rowLines[r] = lines + size_t(rowClass[r] * SIZE + (j + 1 + r) % SIZE) * plan.lanes;
            performConvolutionStep_1bpp<SIZE>(pixels, broadcast[bottom], rowLines,
                                              lines + size_t(bottom * SIZE + slot) * plan.lanes, plan.lanes,
                                              plan.columns, result + size_t(j - h) * width + h + first);
        });
}

// Generic path for the odd sizes 17..kLargestSize: a ring of `size`
// converted rows; each output row adds its kernel rows' line sums into a row
// of totals, kernel row by kernel row (no sharing: no stage uses these sizes).
void convoluteInterior(const Image* src, const float* weights, uint32_t size, int16_t* result, float* scratch) {
    const uint32_t h = size / 2;
    const uint32_t virtualSize = 4 * (size / 4) + 4;
    const uint32_t width = src->width;
    const uint32_t interior = width - 2 * h;
    // Each ring row carries size - 1 columns beside the strip's, and room for the padding.
    const uint32_t ringExtra = alignUp(size - 1 + kStoreLanes, 4);
    const StripPlan plan = planStrips(interior, maxStripColumns(size + 1, size * ringExtra, kStoreLanes), kStoreLanes);
    const uint32_t pixelCount = plan.columns + size - 1;
    const uint32_t rowFloats = plan.lanes + ringExtra;
    float* ring = scratch;
    float* totals = scratch + size_t(size) * rowFloats;
    if (plan.columns < plan.lanes)
        for (uint32_t r = 0; r < size; r++) zeroPadding(ring + size_t(r) * rowFloats + pixelCount);

    __m128 w[kLargestSize];
    walkBandsAndStrips(
        src, size, plan, pixelCount, result,
        [ring, rowFloats, size](uint32_t j) { return ring + size_t(j % size) * rowFloats; },
        [&](uint32_t j, uint32_t begin, uint32_t first) {
            if (j < begin + h) return;
            for (uint32_t r = 0; r < size; r++) {
                for (uint32_t c = 0; c < size; c++) w[c] = _mm_set1_ps(weights[r * virtualSize + c]);
                const float* pixels = ring + size_t((j + 1 + r) % size) * rowFloats;
                for (uint32_t i = 0; i < plan.lanes; i += 4) {
                    const __m128 line = performConvolutionLine_1bpp(pixels + i, w, size);
                    _mm_store_ps(totals + i, r == 0 ? line : _mm_add_ps(_mm_load_ps(totals + i), line));
                }
            }
            int16_t* out = result + size_t(j - h) * width + h + first;
            for (uint32_t i = 0; i < plan.lanes; i += kStoreLanes) {
                const __m128i sums = roundedSumsToInt16(_mm_load_ps(totals + i), _mm_load_ps(totals + i + 4));
                storeSums(out + i, sums, plan.columns - i);
            }
        });
}

}  // namespace sse41
}  // namespace

extern "C" int16_t* convolute_asm_1bpp(const Image* src, const SquareMatrix* mat) {
    const size_t count = size_t(src->width) * src->height * src->bpp;
    // One byte at least, so an empty image still gets a block and null means
    // only a failed allocation.
    int16_t* result = static_cast<int16_t*>(malloc(count ? count * sizeof(int16_t) : 1));
    if (result == nullptr) return nullptr;

    const uint32_t size = mat->size;
    // Without interior (or for an even or too large size) nothing is read or written.
    if (size % 2 == 0 || size > sse41::kLargestSize || src->width < size || src->height < size) return result;

    alignas(16) float scratch[sse41::kScratchFloats];
    const float* w = mat->data;
    switch (size) {
        case 1: sse41::convoluteInterior<1>(src, w, result, scratch); break;
        case 3: sse41::convoluteInterior<3>(src, w, result, scratch); break;
        case 5: sse41::convoluteInterior<5>(src, w, result, scratch); break;
        case 7: sse41::convoluteInterior<7>(src, w, result, scratch); break;
        case 9: sse41::convoluteInterior<9>(src, w, result, scratch); break;
        case 11: sse41::convoluteInterior<11>(src, w, result, scratch); break;
        case 13: sse41::convoluteInterior<13>(src, w, result, scratch); break;
        case 15: sse41::convoluteInterior<15>(src, w, result, scratch); break;
        default: sse41::convoluteInterior(src, w, size, result, scratch); break;
    }
    return result;
}

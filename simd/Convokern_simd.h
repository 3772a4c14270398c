// The interior convolution of a one-byte image, written once over the vector
// width (see simd/Vector.h): Convokern.cpp builds it for SSE4.1,
// avx2/Convokern_avx2.cpp for AVX2 and avx512/Convokern_avx512.cpp for
// AVX-512. Each build is an object module of its own with one entry point.
//
// convoluteInterior(src, mat): src is a one-byte image, mat a kernel of odd
// size 1..127 in the padded layout (rows of virtualSize = 4 * (size / 4) + 4
// floats, each row starting on a 16-byte boundary; the tail entries of a row
// carry no weight and may hold anything, NaN and infinity included: they are
// never multiplied). Returns a malloc'd array of width * height int16 sums in
// which only the interior pixels (whole footprint inside the image) are
// written; null when the allocation fails. An even size or one above 127,
// which no stage passes, leaves the array unwritten and reads no pixel.
//
// Lanes are output pixels: each weight is broadcast over the lanes and
// multiplies as many consecutive pixels, so one vector holds the sums of
// kFloats output pixels (4, 8 or 16) for one kernel row (a line sum); one
// iteration of the inner loops handles two vectors, one int16 store (8, 16 or
// 32 output pixels). The image is walked in column strips; each source row of
// a strip is converted to floats once, into an aligned row of the stack.
//
// Every build gives the same sums, those of the former one-pixel-at-a-time
// kernel, whose rule is: per kernel row (top first), sections of four columns
// (left first) summed as (a0 + a1) + (a2 + a3), each product rounded first,
// section sums added into the line, lines added into the total; in the last
// section the columns past the footprint contribute +0. Here those +0 terms
// and the additions to the initial 0.0f are left out: adding +0 changes at
// most the sign of a zero, which the rounding to an integer cannot see, and
// never turns a value into NaN or infinity. The wider vectors only hold more
// output pixels; each lane does the same operations in the same order.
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
// A build needs nothing but malloc: no library calls (no memcpy, no memset:
// kernel units are built with -fno-tree-loop-distribute-patterns), and its
// scratch lives on the stack.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <utility>

#include "ConvolutionKernel.h"
#include "simd/Vector.h"

namespace {

using simd::Floats;
using simd::Ints;

// Floats per vector, and output pixels per int16 store (two vectors of sums).
constexpr uint32_t kLanes = simd::kFloats;
constexpr uint32_t kStoreLanes = 2 * kLanes;
// Stack scratch of one call (96 KB): converted pixel rows and line sums of one strip.
constexpr uint32_t kScratchFloats = 24 * 1024;
// Largest kernel side handled; the generic path's ring of rows is sized for it.
constexpr uint32_t kLargestSize = 127;
// Widest strip, in output columns. Wider strips mean fewer re-converted
// border columns, narrower ones keep a row step's data in the L1 cache.
constexpr uint32_t kMaxStripColumns = 256;
// The interior is done in bands of this many output rows, each band strip
// by strip: the pages a band touches stay within the TLB's reach while its
// strips revisit them, where whole-height strips walked the entire image
// anew (4096x4096, size 5: about 2.7 -> 2.4 cycles per pixel for the SSE4.1
// convolution). Each strip of a band first re-reads the size - 1 source rows
// above its first output row.
constexpr uint32_t kBandRows = 512;
// A strip walks its band with a stride of a whole image row, which the
// hardware prefetchers follow poorly: the source row and the output row this
// many steps ahead are prefetched (4096x4096, size 5: about 3.3 -> 2.6 cycles
// per pixel for the SSE4.1 convolution with whole-height strips, a few
// percent within bands).
constexpr uint32_t kPrefetchRows = 8;
constexpr uintptr_t kCacheLine = 64;

// Largest total that stays one in int16.
constexpr float kInt16MaxFloat = 32767.0f;

// Column strips of the interior: every strip is `columns` wide; strip k
// starts at interior column min(k * columns, interior - columns), so the last
// one may overlap its neighbour (it then writes the same values again).
struct StripPlan {
    uint32_t columns;  // interior columns each strip computes and writes
    uint32_t lanes;    // columns rounded up to whole stores (at least kStoreLanes)
    uint32_t count;    // number of strips
};

uint32_t roundDown(uint32_t value, uint32_t step) { return value - value % step; }
uint32_t roundUp(uint32_t value, uint32_t step) { return roundDown(value + step - 1, step); }

// `interior` >= 1 columns in strips of at most `maxColumns` (a multiple of
// kStoreLanes), as equal as whole stores allow.
StripPlan planStrips(uint32_t interior, uint32_t maxColumns) {
    // Narrower than one store: the lanes past the interior are computed on
    // zero padding and not stored.
    if (interior < kStoreLanes) return StripPlan{interior, kStoreLanes, 1};
    uint32_t count = (interior + maxColumns - 1) / maxColumns;
    uint32_t columns = roundUp((interior + count - 1) / count, kStoreLanes);
    if (columns > interior) {
        // One strip would reach past the interior: two overlapping ones instead.
        columns = roundDown(interior, kStoreLanes);
        count = (interior + columns - 1) / columns;
    }
    return StripPlan{columns, columns, count};
}

uint32_t stripStart(const StripPlan& plan, uint32_t interior, uint32_t k) {
    const uint32_t start = k * plan.columns;
    return start + plan.columns <= interior ? start : interior - plan.columns;
}

// Strip widths the scratch allows when each strip column needs `perColumn`
// floats beside `fixed` floats, capped at kMaxStripColumns.
uint32_t maxStripColumns(uint32_t perColumn, uint32_t fixed) {
    const uint32_t fit = roundDown((kScratchFloats - fixed) / perColumn, kStoreLanes);
    return fit < kMaxStripColumns ? fit : kMaxStripColumns;
}

// Zeros at [floats, floats + count), count a multiple of kLanes. A loop of
// vector stores, which the unit's flags keep from becoming a memset call.
void zeroFloats(float* floats, uint32_t count) {
    for (uint32_t i = 0; i < count; i += kLanes) simd::store(floats + i, SIMD(setzero_ps)());
}

// `count` pixel bytes to floats (exact).
void convertRow(const uint8_t* bytes, uint32_t count, float* pixels) {
    if (count < kLanes) {
        for (uint32_t i = 0; i < count; i++) pixels[i] = float(bytes[i]);
        return;
    }
    for (uint32_t i = 0;; i += kLanes) {
        // The last vector is moved back to end at `count`, converting some
        // pixels twice, so no byte past the row's footprint is read.
        if (i + kLanes > count) i = count - kLanes;
        simd::store(pixels + i, simd::bytesToFloats(bytes + i));
        if (i + kLanes == count) return;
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

// Line sums of kLanes consecutive output pixels for one kernel row of `size`
// columns: column(c) gives the pixels of footprint column c for every lane,
// `w` the row's weights, each broadcast over the lanes. Sections
// (a0 + a1) + (a2 + a3), added left to right; the last section holds
// size % 4 (1 or 3) footprint columns. Always inlined, so that a constant
// size unrolls completely.
template <typename Column>
__attribute__((always_inline)) inline Floats lineSum(Column column, const Floats* w, uint32_t size) {
    const auto product = [&](uint32_t c) { return SIMD(mul_ps)(w[c], column(c)); };
    const auto section = [&](uint32_t c) {
        return SIMD(add_ps)(SIMD(add_ps)(product(c), product(c + 1)), SIMD(add_ps)(product(c + 2), product(c + 3)));
    };
    const uint32_t sections = size / 4;
    const uint32_t c = 4 * sections;
    Floats last = product(c);
    if (size % 4 == 3) last = SIMD(add_ps)(SIMD(add_ps)(last, product(c + 1)), product(c + 2));
    if (sections == 0) return last;
    Floats line = section(0);
    for (uint32_t s = 1; s < sections; s++) line = SIMD(add_ps)(line, section(4 * s));
    return SIMD(add_ps)(line, last);
}

// 2 * kLanes totals as int16, in lane order: rounded to nearest, ties to
// even, saturated; NaN gives 0. NaN lanes are cleared first; the minimum
// keeps large positive totals off cvtps2dq's out-of-range answer INT32_MIN,
// which for large negative totals is already right once the pack saturates it.
inline Ints roundedSumsToInt16(Floats low, Floats high) {
    const Floats limit = SIMD(set1_ps)(kInt16MaxFloat);
    low = SIMD(min_ps)(simd::zeroNaN(low), limit);
    high = SIMD(min_ps)(simd::zeroNaN(high), limit);
    return simd::packInt16(SIMD(cvtps_epi32)(low), SIMD(cvtps_epi32)(high));
}

// Stores the first `count` (1..kStoreLanes) int16 lanes of `sums` at `out`.
inline void storeSums(int16_t* out, Ints sums, uint32_t count) {
    if (count >= kStoreLanes) {
        simd::store(out, sums);
        return;
    }
    // Only when the whole interior is narrower than one store.
    int16_t lanes[kStoreLanes];
    simd::store(lanes, sums);
    for (uint32_t i = 0; i < count; i++) out[i] = lanes[i];
}

// Bit pattern of one weight: rows are compared bitwise, so -0 and +0 or two
// NaN payloads count as different.
inline uint32_t weightBits(const float* weight) {
    uint32_t bits;
    __builtin_memcpy(&bits, weight, sizeof bits);
    return bits;
}

bool sameFootprintWeights(const float* a, const float* b, uint32_t size) {
    for (uint32_t c = 0; c < size; c++)
        if (weightBits(a + c) != weightBits(b + c)) return false;
    return true;
}

// The pixels of footprint column C for kLanes output pixels, from `window`:
// the aligned vectors holding the converted pixels from the first lane's
// footprint on. Built in registers, once per vector of output pixels, and
// shared by every kernel row class.
template <uint32_t C>
inline Floats footprintColumn(const Floats* window) {
    if constexpr (C % kLanes == 0) {
        return window[C / kLanes];
    } else {
        return simd::shiftAcross<C % kLanes>(window[C / kLanes], window[C / kLanes + 1]);
    }
}

template <uint32_t... C>
inline void footprintColumns(const Floats* window, Floats* columns, std::integer_sequence<uint32_t, C...>) {
    ((columns[C] = footprintColumn<C>(window)), ...);
}

// Vectors holding the footprints of kLanes output pixels: kLanes + SIZE - 1 pixels.
template <uint32_t SIZE>
constexpr uint32_t kWindowVectors = (kLanes + SIZE - 1 + kLanes - 1) / kLanes;

// Output vectors whose line sums are computed together, sharing each weight
// register: two where 32 vector registers hold both vectors' footprint
// columns besides the weights, one where 16 registers would spill them.
constexpr uint32_t kJointVectors = STREVIK_SIMD_BITS == 512 ? 2 : 1;

// The line sums of every row class k for the NV output vectors from `at`,
// stored at classLines + k * classStride + at; class 0 (that of the bottom
// kernel row) is also returned in `newest`. `pixels` is the converted row,
// aligned, lane i of an output vector reading from index i on.
template <uint32_t SIZE, uint32_t NV>
__attribute__((always_inline)) inline void classLinesOf(const float* pixels, const Floats (*weights)[SIZE],
                                                        uint32_t classes, float* classLines, size_t classStride,
                                                        uint32_t at, Floats* newest) {
    Floats columnPixels[NV][SIZE];
    for (uint32_t v = 0; v < NV; v++) {
        Floats window[kWindowVectors<SIZE>];
        for (uint32_t q = 0; q < kWindowVectors<SIZE>; q++)
            window[q] = simd::loadAligned(pixels + at + (v + q) * kLanes);
        footprintColumns(window, columnPixels[v], std::make_integer_sequence<uint32_t, SIZE>());
    }
    // The weights are read into registers once for the NV vectors, and
    // before the stores, which the compiler could not otherwise move them past.
    const auto lines = [&](uint32_t k, Floats* line) {
        Floats w[SIZE];
        for (uint32_t c = 0; c < SIZE; c++) w[c] = weights[k][c];
        for (uint32_t v = 0; v < NV; v++) line[v] = lineSum([&](uint32_t c) { return columnPixels[v][c]; }, w, SIZE);
        for (uint32_t v = 0; v < NV; v++) SIMD(store_ps)(classLines + k * classStride + at + v * kLanes, line[v]);
    };
    lines(0, newest);
    for (uint32_t k = 1; k < classes; k++) {
        Floats line[NV];
        lines(k, line);
    }
}

// One source row's work over a strip, for the specialised path: `lanes` (a
// multiple of kStoreLanes) output pixels from the converted row `pixels`
// (aligned, readable up to lanes - kLanes + kWindowVectors * kLanes). The
// line sums of every row class k go to classLines + k * classStride; class 0
// is that of the bottom kernel row. With OUTPUT, the output row is complete
// too: the totals add rowLines[0..SIZE-2] and then class 0's line just made,
// top row first, and the first `columns` go to `out`. Everything of one
// iteration stays in registers but the line sums kept for later rows.
template <uint32_t SIZE, bool OUTPUT>
void convoluteSourceRow(const float* pixels, const Floats (*weights)[SIZE], uint32_t classes, float* classLines,
                        size_t classStride, const float* const* rowLines, uint32_t lanes, uint32_t columns,
                        int16_t* out) {
    for (uint32_t i = 0; i < lanes; i += kStoreLanes) {
        Floats newest[2];
        for (uint32_t v = 0; v < 2; v += kJointVectors)
            classLinesOf<SIZE, kJointVectors>(pixels, weights, classes, classLines, classStride, i + v * kLanes,
                                              newest + v);
        if constexpr (OUTPUT) {
            Floats totals[2];
            for (uint32_t v = 0; v < 2; v++) {
                totals[v] = newest[v];
                if constexpr (SIZE > 1) {
                    const uint32_t at = i + v * kLanes;
                    totals[v] = SIMD(load_ps)(rowLines[0] + at);
                    for (uint32_t r = 1; r + 1 < SIZE; r++)
                        totals[v] = SIMD(add_ps)(totals[v], SIMD(load_ps)(rowLines[r] + at));
                    totals[v] = SIMD(add_ps)(totals[v], newest[v]);
                }
            }
            storeSums(out + i, roundedSumsToInt16(totals[0], totals[1]), columns - i);
        }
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
    const uint32_t interior = src->width - 2 * h;
    for (uint32_t begin = h; begin < src->height - h; begin += kBandRows) {
        // Output rows [begin, end) read source rows [begin - h, end + h).
        const uint32_t end = src->height - h - begin > kBandRows ? begin + kBandRows : src->height - h;
        for (uint32_t k = 0; k < plan.count; k++) {
            const uint32_t first = stripStart(plan, interior, k);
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
// 5, 29 -> 16.5 for size 15 with SSE4.1), so the pixel total adds the very
// values an unshared computation would. The line sums of class k for source
// row j live in ring slot k * SIZE + j % SIZE until the last output row using
// them is written.
template <uint32_t SIZE>
void convoluteInterior(const Image* src, const float* weights, int16_t* result, float* scratch) {
    constexpr uint32_t h = SIZE / 2;
    constexpr uint32_t virtualSize = 4 * (SIZE / 4) + 4;

    // Classes numbered from the bottom kernel row up, so that the bottom
    // row's is class 0.
    uint32_t rowClass[SIZE];
    uint32_t classRow[SIZE];
    uint32_t classes = 0;
    for (uint32_t r = SIZE; r-- > 0;) {
        rowClass[r] = classes;
        for (uint32_t q = r + 1; q < SIZE; q++) {
            if (sameFootprintWeights(weights + r * virtualSize, weights + q * virtualSize, SIZE)) {
                rowClass[r] = rowClass[q];
                break;
            }
        }
        if (rowClass[r] == classes) classRow[classes++] = r;
    }
    Floats broadcast[SIZE][SIZE];
    for (uint32_t k = 0; k < classes; k++)
        for (uint32_t c = 0; c < SIZE; c++) broadcast[k][c] = SIMD(set1_ps)(weights[classRow[k] * virtualSize + c]);

    const uint32_t width = src->width;
    const uint32_t interior = width - 2 * h;
    // One converted source row, with the window of the last vector readable
    // past it; lane i of an output vector reads from index i on.
    constexpr uint32_t windowExtra = kWindowVectors<SIZE> * kLanes - kLanes;
    const StripPlan plan =
        planStrips(interior, maxStripColumns(1 + classes * SIZE, windowExtra + 2 * kStoreLanes + classes * SIZE * kLanes));
    float* pixels = scratch;
    const uint32_t pixelCount = plan.columns + SIZE - 1;
    const uint32_t rowFloats = roundUp(plan.lanes + windowExtra, kStoreLanes);
    // Past the converted pixels: zeros for the lanes past a narrow interior,
    // and a defined tail for the windows of the last vector.
    const uint32_t padFrom = roundDown(pixelCount, kLanes);
    zeroFloats(pixels + padFrom, rowFloats - padFrom);
    float* lines = scratch + rowFloats;
    const size_t slotStride = plan.lanes + kLanes;
    const size_t classStride = size_t(SIZE) * slotStride;

    walkBandsAndStrips(
        src, SIZE, plan, pixelCount, result, [pixels](uint32_t) { return pixels; },
        [&](uint32_t j, uint32_t begin, uint32_t first) {
            float* classLines = lines + size_t(j % SIZE) * slotStride;
            // The band's first output row needs SIZE source rows.
            if (j < begin + h) {
                convoluteSourceRow<SIZE, false>(pixels, broadcast, classes, classLines, classStride, nullptr,
                                                plan.lanes, plan.columns, nullptr);
                return;
            }
            // Output row y = j - h: kernel row r reads source row j + 1 - SIZE + r.
            const float* rowLines[SIZE];
            for (uint32_t r = 0; r < SIZE; r++)
                rowLines[r] = lines + rowClass[r] * classStride + size_t((j + 1 + r) % SIZE) * slotStride;
            convoluteSourceRow<SIZE, true>(pixels, broadcast, classes, classLines, classStride, rowLines, plan.lanes,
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
    const uint32_t ringExtra = roundUp(size - 1 + kStoreLanes, kLanes);
    const StripPlan plan = planStrips(interior, maxStripColumns(size + 1, size * ringExtra));
    const uint32_t pixelCount = plan.columns + size - 1;
    const uint32_t rowFloats = plan.lanes + ringExtra;
    float* ring = scratch;
    float* totals = scratch + size_t(size) * rowFloats;
    if (plan.columns < plan.lanes) {
        const uint32_t padFrom = roundDown(pixelCount, kLanes);
        for (uint32_t r = 0; r < size; r++) zeroFloats(ring + size_t(r) * rowFloats + padFrom, rowFloats - padFrom);
    }

    Floats w[kLargestSize];
    walkBandsAndStrips(
        src, size, plan, pixelCount, result,
        [ring, rowFloats, size](uint32_t j) { return ring + size_t(j % size) * rowFloats; },
        [&](uint32_t j, uint32_t begin, uint32_t first) {
            if (j < begin + h) return;
            for (uint32_t r = 0; r < size; r++) {
                for (uint32_t c = 0; c < size; c++) w[c] = SIMD(set1_ps)(weights[r * virtualSize + c]);
                const float* pixels = ring + size_t((j + 1 + r) % size) * rowFloats;
                for (uint32_t i = 0; i < plan.lanes; i += kLanes) {
                    const Floats line =
                        lineSum([&](uint32_t c) { return simd::load<Floats>(pixels + i + c); }, w, size);
                    SIMD(store_ps)(totals + i, r == 0 ? line : SIMD(add_ps)(SIMD(load_ps)(totals + i), line));
                }
            }
            int16_t* out = result + size_t(j - h) * width + h + first;
            for (uint32_t i = 0; i < plan.lanes; i += kStoreLanes) {
                const Ints sums = roundedSumsToInt16(SIMD(load_ps)(totals + i), SIMD(load_ps)(totals + i + kLanes));
                storeSums(out + i, sums, plan.columns - i);
            }
        });
}

int16_t* convoluteImage(const Image* src, const SquareMatrix* mat) {
    const size_t count = size_t(src->width) * src->height * src->bpp;
    // One byte at least, so an empty image still gets a block and null means
    // only a failed allocation.
    int16_t* result = static_cast<int16_t*>(malloc(count ? count * sizeof(int16_t) : 1));
    if (result == nullptr) return nullptr;

    const uint32_t size = mat->size;
    // Without interior (or for an even or too large size) nothing is read or written.
    if (size % 2 == 0 || size > kLargestSize || src->width < size || src->height < size) return result;

    alignas(simd::kBytes) float scratch[kScratchFloats];
    const float* w = mat->data;
    switch (size) {
        case 1: convoluteInterior<1>(src, w, result, scratch); break;
        case 3: convoluteInterior<3>(src, w, result, scratch); break;
        case 5: convoluteInterior<5>(src, w, result, scratch); break;
        case 7: convoluteInterior<7>(src, w, result, scratch); break;
        case 9: convoluteInterior<9>(src, w, result, scratch); break;
        case 11: convoluteInterior<11>(src, w, result, scratch); break;
        case 13: convoluteInterior<13>(src, w, result, scratch); break;
        case 15: convoluteInterior<15>(src, w, result, scratch); break;
        default: convoluteInterior(src, w, size, result, scratch); break;
    }
    return result;
}

}  // namespace

// The interior convolution of a one-byte image for the wide vectors, written
// once over the width (see simd/Vector.h): avx2/Convokern_avx2.cpp builds it
// for AVX2, avx512/Convokern_avx512.cpp for AVX-512, each an object module of
// its own with one entry point. It gives the sums of the SSE4.1 kernel
// (Convokern.cpp) on every input. That kernel is not a build of this one:
// built for SSE4.1, this code measured no faster than it for size 5 and
// about 20% slower for size 15 (2.98 against 2.95 cycles per pixel at
// 4096x4096, 21.0 against 17.4 at 4096x1024), the 16 registers too few for
// the footprint columns it keeps, and 16-byte unaligned loads cheap.
//
// convoluteImage(src, mat): src is a one-byte image, mat a kernel of odd size
// 1..127 in the padded layout (rows of virtualSize = 4 * (size / 4) + 4
// floats; the entries of a row past `size` carry no weight and may hold
// anything, NaN and infinity included: they are never multiplied). Returns a
// malloc'd array of width * height int16 sums in which only the interior
// pixels (whole footprint inside the image) are written; null when the
// allocation fails. An even size or one above 127 leaves the array unwritten
// and reads no pixel.
//
// Lanes are output pixels: one vector holds the sums of kLanes consecutive
// output pixels (8 or 16), every weight broadcast over the lanes; one step of
// the inner loop makes two vectors, one int16 store (16 or 32 pixels). Each
// lane does what the SSE4.1 kernel does for its pixel, in the same order:
// per kernel row (top first), sections of four columns (left first) summed
// as (a0 + a1) + (a2 + a3), each product rounded first, the section sums
// added into the row's line sum, the line sums into the total; the total
// rounded to nearest, ties to even, saturated to int16, NaN giving 0.
//
// What differs is where the pixels come from. The SSE4.1 kernel loads each
// footprint column unaligned; a 64-byte load at a 4..60-byte offset always
// spans two cache lines. Here a source row is converted to floats once, into
// an aligned row of the stack; each vector's footprint columns are built in
// registers from aligned loads (valignd, or a lane permute and alignr), once,
// and serve every distinct kernel row.
//
// A build needs nothing but malloc: no library calls (no memcpy, no memset:
// kernel units are built with -fno-tree-loop-distribute-patterns), and its
// scratch lives on the stack.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <utility>

#include "ConvolutionKernel.h"
#include "simd/StripPlan.h"
#include "simd/Vector.h"

namespace {
namespace STREVIK_SIMD_SET {

using simd::Floats;
using simd::Ints;

// Floats per vector; output pixels per int16 store (two vectors of sums).
constexpr uint32_t kLanes = simd::kFloats;
constexpr uint32_t kStoreLanes = 2 * kLanes;
// Kernel sizes: the specialised ones (1..15, those of the stages) are
// unrolled whole; the larger odd ones up to kLargestSize take a plain path.
constexpr uint32_t kLargestSpecialised = 15;
constexpr uint32_t kLargestSize = 127;

// `count` (a multiple of kLanes) zeros at `floats`, in vector stores: the
// unit's flags keep the loop from becoming a memset call.
void clearFloats(float* floats, uint32_t count) {
    for (uint32_t i = 0; i < count; i += kLanes) simd::store(floats + i, SIMD(setzero_ps)());
}

// The `count` pixel bytes at `bytes` as floats (exact), at `floats`.
void bytesToFloatRow(const uint8_t* bytes, uint32_t count, float* floats) {
    uint32_t i = 0;
    for (; i + kLanes <= count; i += kLanes) simd::store(floats + i, simd::bytesToFloats(bytes + i));
    if (i == count) return;
    // The remainder: one more vector moved back to end at `count` (reading
    // no byte past it), or single pixels in a row narrower than a vector.
    if (count >= kLanes) {
        simd::store(floats + count - kLanes, simd::bytesToFloats(bytes + count - kLanes));
        return;
    }
    for (; i < count; i++) floats[i] = float(bytes[i]);
}

// Prefetches every cache line holding a byte of [from, from + bytes) into
// the cache level that `hint` names.
// The hint's type is the compiler's own (an enum in GCC, an int in clang).
template <decltype(_MM_HINT_T0) HINT>
void prefetchRange(const void* from, size_t bytes) {
    constexpr uintptr_t lineBytes = 64;
    const uintptr_t start = reinterpret_cast<uintptr_t>(from) & ~(lineBytes - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(from) + bytes;
    for (uintptr_t line = start; line < end; line += lineBytes)
        _mm_prefetch(reinterpret_cast<const char*>(line), HINT);
}

// Sums of kLanes consecutive output pixels for one kernel row of `size`
// columns (its line sum): column(c) gives the pixels of footprint column c
// for every lane, weight(c) the row's weight c in every lane. Sections
// (a0 + a1) + (a2 + a3), left to right; the last holds the size % 4 (1 or
// 3) columns left. Inlined always, so that a constant size unrolls whole.
template <typename Column, typename Weight>
__attribute__((always_inline)) inline Floats lineSum(Column column, Weight weight, uint32_t size) {
    const auto product = [&](uint32_t c) { return SIMD(mul_ps)(weight(c), column(c)); };
    const auto pair = [&](uint32_t c) { return SIMD(add_ps)(product(c), product(c + 1)); };
    const uint32_t whole = size / 4 * 4;
    Floats tail = product(whole);
    if (size - whole == 3) tail = SIMD(add_ps)(SIMD(add_ps)(tail, product(whole + 1)), product(whole + 2));
    if (whole == 0) return tail;
    Floats line = SIMD(add_ps)(pair(0), pair(2));
    for (uint32_t c = 4; c < whole; c += 4) line = SIMD(add_ps)(line, SIMD(add_ps)(pair(c), pair(c + 2)));
    return SIMD(add_ps)(line, tail);
}

// The int16 sums of two vectors of totals, in lane order: rounded to
// nearest, ties to even; NaN gives 0; saturated. Clearing NaN comes first,
// then the minimum keeps a large positive total off the conversion's
// out-of-range answer INT32_MIN, which the saturating pack already turns
// into -32768 for a large negative one.
inline Ints sumsOfTotals(Floats first, Floats second) {
    const Floats most = SIMD(set1_ps)(32767.0f);
    const Ints a = SIMD(cvtps_epi32)(SIMD(min_ps)(simd::zeroNaN(first), most));
    const Ints b = SIMD(cvtps_epi32)(SIMD(min_ps)(simd::zeroNaN(second), most));
    return simd::packInt16(a, b);
}

// Writes the first `count` sums of a store to `out`: all of them, or, for an
// interior narrower than one store, those lanes one by one.
inline void writeSums(int16_t* out, Ints sums, uint32_t count) {
    if (count >= kStoreLanes) {
        simd::store(out, sums);
        return;
    }
    int16_t lanes[kStoreLanes];
    simd::store(lanes, sums);
    for (uint32_t i = 0; i < count; i++) out[i] = lanes[i];
}

// Whether two kernel rows carry the same footprint weights, bit for bit (so
// -0 and +0, or two NaN payloads, differ): such rows have the same line sums.
bool sameRowBits(const float* a, const float* b, uint32_t size) {
    for (uint32_t c = 0; c < size; c++) {
        uint32_t bitsA, bitsB;
        __builtin_memcpy(&bitsA, a + c, sizeof bitsA);
        __builtin_memcpy(&bitsB, b + c, sizeof bitsB);
        if (bitsA != bitsB) return false;
    }
    return true;
}

// Footprint column C of kLanes output pixels from `window`, the aligned
// vectors of converted pixels from the first lane's footprint on.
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

// Aligned vectors spanning the footprints of one output vector: kLanes + SIZE - 1 pixels.
template <uint32_t SIZE>
constexpr uint32_t kWindowVectors = ceilDiv(kLanes + SIZE - 1, kLanes);

// The row classes of a specialised kernel: kernel rows with the same weights
// share one class, whose line sums of a source row are made once. Class 0 is
// that of the bottom kernel row, which completes an output row.
template <uint32_t SIZE>
struct RowClasses {
    uint32_t count;
    uint32_t ofRow[SIZE];       // the class of each kernel row
    Floats weights[SIZE][SIZE];  // each class's weights, broadcast
};

template <uint32_t SIZE>
void findRowClasses(const float* padded, RowClasses<SIZE>& classes) {
    constexpr uint32_t stride = 4 * (SIZE / 4) + 4;
    classes.count = 0;
    for (uint32_t r = SIZE; r-- > 0;) {
        uint32_t q = r + 1;
        while (q < SIZE && !sameRowBits(padded + r * stride, padded + q * stride, SIZE)) q++;
        if (q < SIZE) {
            classes.ofRow[r] = classes.ofRow[q];
            continue;
        }
        for (uint32_t c = 0; c < SIZE; c++) classes.weights[classes.count][c] = SIMD(set1_ps)(padded[r * stride + c]);
        classes.ofRow[r] = classes.count++;
    }
}

// The line sums of every class k for the two output vectors of the store
// from lane `at` of the converted row `pixels`, stored at
// lines + k * classStride + at; class 0's also returned in `bottom`. The two
// vectors share each weight register: against one vector at a time, about 5%
// faster for size 5 with either width, 15% for size 15 with AVX-512 (AVX2
// spills either way there).
template <uint32_t SIZE>
__attribute__((always_inline)) inline void makeLineSums(const float* pixels, const RowClasses<SIZE>& classes,
                                                        float* lines, size_t classStride, uint32_t at,
                                                        Floats* bottom) {
    Floats columns[2][SIZE];
    for (uint32_t v = 0; v < 2; v++) {
        Floats window[kWindowVectors<SIZE>];
        for (uint32_t q = 0; q < kWindowVectors<SIZE>; q++)
            window[q] = simd::loadAligned(pixels + at + (v + q) * kLanes);
        footprintColumns(window, columns[v], std::make_integer_sequence<uint32_t, SIZE>());
    }
    // A class's weights go to registers once for the two vectors, and before
    // the stores, past which the compiler could not move their loads.
    const auto classLines = [&](uint32_t k, Floats* line) {
        Floats w[SIZE];
        for (uint32_t c = 0; c < SIZE; c++) w[c] = classes.weights[k][c];
        for (uint32_t v = 0; v < 2; v++)
            line[v] = lineSum([&](uint32_t c) { return columns[v][c]; }, [&](uint32_t c) { return w[c]; }, SIZE);
        for (uint32_t v = 0; v < 2; v++) SIMD(store_ps)(lines + k * classStride + at + v * kLanes, line[v]);
    };
    classLines(0, bottom);
    for (uint32_t k = 1; k < classes.count; k++) {
        Floats line[2];
        classLines(k, line);
    }
}

// One source row of a strip, specialised path: the line sums of every class
// for the strip's `lanes` output pixels (a whole number of stores), into
// lines + k * classStride. With COMPLETES, the row is the bottom one of an
// output row: its totals add above[0..SIZE-2] (the line sums of the kernel
// rows above, top first) and then the bottom class's line sum, kept in
// registers; the first `columns` sums go to `out`.
template <uint32_t SIZE, bool COMPLETES>
void sourceRowStep(const float* pixels, const RowClasses<SIZE>& classes, float* lines, size_t classStride,
                   const float* const* above, uint32_t lanes, uint32_t columns, int16_t* out) {
    for (uint32_t i = 0; i < lanes; i += kStoreLanes) {
        Floats bottom[2];
        makeLineSums(pixels, classes, lines, classStride, i, bottom);
        if constexpr (COMPLETES) {
            Floats totals[2];
            for (uint32_t v = 0; v < 2; v++) {
                const uint32_t at = i + v * kLanes;
                totals[v] = bottom[v];
                if constexpr (SIZE > 1) {
                    totals[v] = SIMD(load_ps)(above[0] + at);
                    for (uint32_t r = 1; r < SIZE - 1; r++)
                        totals[v] = SIMD(add_ps)(totals[v], SIMD(load_ps)(above[r] + at));
                    totals[v] = SIMD(add_ps)(totals[v], bottom[v]);
                }
            }
            writeSums(out + i, sumsOfTotals(totals[0], totals[1]), columns - i);
        }
    }
}

// How a path walks the interior: output rows in bands, each band strip by
// strip, each strip down the source rows the band reads (from h above its
// first output row to h below its last). At each source row j the strip's
// columns + size - 1 pixels are converted into floats(j), then
// row(j, firstOutputRow, firstColumn) does the path's work; output row y
// reads source rows y - h .. y + h, so source row j completes output row
// j - h once j >= firstOutputRow + h.
template <typename RowOf, typename Row>
void walkInterior(const Image* src, uint32_t size, const StripPlan& strips, int16_t* sums, RowOf floats, Row row) {
    // Output rows per band. All strips of a band read the band's source
    // rows, which the first strip brings into the L2 cache whole, a few rows
    // ahead of its own reads: the later strips find them there, where each
    // would otherwise fetch a few lines of every row from memory (4096x4096,
    // size 5, AVX-512: about 1.43 -> 0.70 cycles per pixel; bands of 64 or
    // 256 rows measured the same).
    constexpr uint32_t bandRows = 128;
    // How many source rows ahead of the one it converts a strip prefetches
    // the row it will read and the output row it will write.
    constexpr uint32_t rowsAhead = 8;
    const uint32_t h = size / 2;
    const uint32_t width = src->width;
    const uint32_t pixelCount = strips.columns + size - 1;
    for (uint32_t top = h; top + h < src->height; top += bandRows) {
        const uint32_t bottom = lesser(top + bandRows, src->height - h);
        const uint32_t lastSource = bottom + h - 1;
        for (uint32_t k = 0; k < strips.count; k++) {
            const uint32_t first = strips.first(k);
            for (uint32_t j = top - h; j <= lastSource; j++) {
                const uint8_t* source = src->data + size_t(j) * width;
                if (j + rowsAhead <= lastSource) {
                    const uint32_t ahead = j + rowsAhead;
                    // The first strip brings whole rows into the L2 cache
                    // for the others; each strip its own pixels into L1.
                    if (k == 0) prefetchRange<_MM_HINT_T1>(source + size_t(rowsAhead) * width, width);
                    prefetchRange<_MM_HINT_T0>(source + size_t(rowsAhead) * width + first, pixelCount);
                    if (ahead >= top + h)
                        prefetchRange<_MM_HINT_T0>(sums + size_t(ahead - h) * width + h + first,
                                                   strips.columns * sizeof(int16_t));
                }
                bytesToFloatRow(source + first, pixelCount, floats(j));
                row(j, top, first);
            }
        }
    }
}

// Specialised path for the sizes 1..15. Each converted source row yields the
// line sums of every row class; the line sums of class k for source row j
// live in slot k * SIZE + j % SIZE of a ring until the last output row
// using them is written. A slot is a strip's lanes plus one vector, so that
// the slots of one step do not all sit a multiple of 4 KB apart (measured a
// few percent faster).
template <uint32_t SIZE>
void specialisedInterior(const Image* src, const float* padded, int16_t* sums, float* scratch) {
    constexpr uint32_t h = SIZE / 2;
    RowClasses<SIZE> classes;
    findRowClasses(padded, classes);

    // The converted row: the last vector's window reads past the strip's
    // lanes, up to windowExtra floats.
    constexpr uint32_t windowExtra = (kWindowVectors<SIZE> - 1) * kLanes;
    const uint32_t perColumn = 1 + classes.count * SIZE;
    const uint32_t fixed = windowExtra + kStoreLanes + classes.count * SIZE * kLanes;
    const StripPlan strips =
        planStrips(src->width - 2 * h, maxStripColumns(perColumn, fixed, kStoreLanes), kStoreLanes);
    const uint32_t rowFloats = alignUp(strips.lanes + windowExtra, kStoreLanes);
    float* pixels = scratch;
    // Zeros past the converted pixels, for the lanes past a narrow interior
    // and the window's tail; the conversion rewrites the part before them.
    const uint32_t converted = strips.columns + SIZE - 1;
    clearFloats(pixels + alignDown(converted, kLanes), rowFloats - alignDown(converted, kLanes));
    float* ring = scratch + rowFloats;
    const size_t slotFloats = strips.lanes + kLanes;
    const size_t classStride = SIZE * slotFloats;

    walkInterior(
        src, SIZE, strips, sums, [pixels](uint32_t) { return pixels; },
        [&](uint32_t j, uint32_t top, uint32_t first) {
            float* lines = ring + (j % SIZE) * slotFloats;
            if (j < top + h) {
                sourceRowStep<SIZE, false>(pixels, classes, lines, classStride, nullptr, strips.lanes, 0, nullptr);
                return;
            }
            // Output row j - h: kernel row r reads source row j - (SIZE - 1) + r.
            const float* above[SIZE];
            for (uint32_t r = 0; r + 1 < SIZE; r++)
                above[r] = ring + classes.ofRow[r] * classStride + ((j + 1 + r) % SIZE) * slotFloats;
            sourceRowStep<SIZE, true>(pixels, classes, lines, classStride, above, strips.lanes, strips.columns,
                                      sums + size_t(j - h) * src->width + h + first);
        });
}

// Path of the odd sizes above 15, which no stage uses: a ring of `size`
// converted rows; each output row's totals add the kernel rows' line sums
// one by one, with unaligned loads and the weights broadcast as they go.
void plainInterior(const Image* src, const float* padded, uint32_t size, int16_t* sums, float* scratch) {
    const uint32_t h = size / 2;
    const uint32_t stride = 4 * (size / 4) + 4;
    // A ring row holds a strip's lanes and the size - 1 columns past them,
    // whole vectors.
    const uint32_t extra = alignUp(size - 1, kLanes);
    const StripPlan strips =
        planStrips(src->width - 2 * h, maxStripColumns(size, size * (extra + kStoreLanes), kStoreLanes), kStoreLanes);
    const uint32_t rowFloats = strips.lanes + extra;
    const uint32_t converted = strips.columns + size - 1;
    for (uint32_t r = 0; r < size; r++) {
        float* row = scratch + size_t(r) * rowFloats;
        clearFloats(row + alignDown(converted, kLanes), rowFloats - alignDown(converted, kLanes));
    }

    walkInterior(
        src, size, strips, sums, [&](uint32_t j) { return scratch + size_t(j % size) * rowFloats; },
        [&](uint32_t j, uint32_t top, uint32_t first) {
            if (j < top + h) return;
            int16_t* out = sums + size_t(j - h) * src->width + h + first;
            for (uint32_t i = 0; i < strips.lanes; i += kStoreLanes) {
                Floats totals[2];
                for (uint32_t r = 0; r < size; r++) {
                    const float* row = scratch + size_t((j + 1 + r) % size) * rowFloats + i;
                    const float* w = padded + r * stride;
                    for (uint32_t v = 0; v < 2; v++) {
                        const auto column = [&](uint32_t c) { return simd::load<Floats>(row + v * kLanes + c); };
                        const Floats line = lineSum(column, [&](uint32_t c) { return SIMD(set1_ps)(w[c]); }, size);
                        totals[v] = r == 0 ? line : SIMD(add_ps)(totals[v], line);
                    }
                }
                writeSums(out + i, sumsOfTotals(totals[0], totals[1]), strips.columns - i);
            }
        });
}

using InteriorPath = void (*)(const Image*, const float*, int16_t*, float*);
// The specialised path of each odd size 1..15, at index size / 2.
constexpr InteriorPath kSpecialised[] = {specialisedInterior<1>,  specialisedInterior<3>,  specialisedInterior<5>,
                                         specialisedInterior<7>,  specialisedInterior<9>,  specialisedInterior<11>,
                                         specialisedInterior<13>, specialisedInterior<15>};

int16_t* convoluteImage(const Image* src, const SquareMatrix* mat) {
    // One element at least, so that null means a failed allocation only.
    const size_t elements = size_t(src->width) * src->height * src->bpp;
    int16_t* sums = static_cast<int16_t*>(malloc(sizeof(int16_t) * (elements > 0 ? elements : 1)));
    const uint32_t size = mat->size;
    // Nothing is read or written without interior, or for a size no path takes.
    const bool anyInterior = size <= src->width && size <= src->height;
    if (sums == nullptr || size % 2 == 0 || size > kLargestSize || !anyInterior) return sums;

    alignas(simd::kBytes) float scratch[kScratchFloats];
    if (size <= kLargestSpecialised) {
        kSpecialised[size / 2](src, mat->data, sums, scratch);
    } else {
        plainInterior(src, mat->data, size, sums, scratch);
    }
    return sums;
}

}  // namespace STREVIK_SIMD_SET
}  // namespace

// Vectorised interior convolution of a one-byte image (object module Convokern).
//
// convolute_asm_1bpp(src, mat): src is a one-byte image, mat a kernel of odd
// size in the padded layout (rows of virtualSize = 4 * (size / 4) + 4 floats,
// each row starting on a 16-byte boundary; the tail entries of a row carry no
// weight and may hold anything, NaN and infinity included). Returns a malloc'd
// array of width * height int16 sums in which only the interior pixels (whole
// footprint inside the image) are written; null when the allocation fails.
// One iteration of the inner loop handles one kernel row section: four kernel
// columns of one output pixel.
//
// Not bit-identical to convolute_c, on purpose:
//  - sums are grouped per section as (a0 + a1) + (a2 + a3), then added into a
//    per-row sum, then into the pixel total, where convolute_c keeps one
//    running sum; the last bits can differ, so can the result near a half;
//  - the total is rounded to nearest, ties to even (cvtss2si under the
//    default MXCSR), where convolute_c truncates toward zero;
//  - both saturate to the int16 range and give 0 for NaN.
// With integer weights on 8-bit pixels (Sobel) every partial sum is exact and
// the two agree on every interior pixel.
//
// The module exports convolute_asm_1bpp alone and needs nothing but malloc:
// no library calls (no memcpy, no lround), hence the intrinsic 16/32-bit loads
// and the hand-written saturation below.
#include <smmintrin.h>
#include <stdint.h>
#include <stdlib.h>

#include "Common.h"

// Pixel bytes 0..3 of the low dword to 32-bit lanes 0..3, zero-extended
// (the 0x80 control bytes give zero).
// lanes: [b0 0 0 0 | b1 0 0 0 | b2 0 0 0 | b3 0 0 0]
alignas(16) static const uint8_t shuffle_packed_4_byte_to_float[16] = {
    0x00, 0x80, 0x80, 0x80, 0x01, 0x80, 0x80, 0x80,
    0x02, 0x80, 0x80, 0x80, 0x03, 0x80, 0x80, 0x80};

// Float lanes: [keep | 0 | 0 | 0], for a last section holding one footprint column.
alignas(16) static const uint8_t and_keep_1_float[16] = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Float lanes: [keep | keep | keep | 0], for a last section holding three footprint columns.
alignas(16) static const uint8_t and_keep_3_float[16] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00};

// Four pixel bytes as four float lanes. `bytes` holds the pixels in its low
// dword; the shuffle zero-extends them and the conversion is exact.
static inline __m128 pixelsToFloats(__m128i bytes) {
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle_packed_4_byte_to_float));
    return _mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, shuffle));
}

// (a0 + a1) + (a2 + a3) of the products of one section.
static inline float sectionSum(__m128 weights, __m128 pixels) {
    const __m128 products = _mm_mul_ps(weights, pixels);
    // [a0+a1, a2+a3, a0+a1, a2+a3]
    const __m128 pairs = _mm_hadd_ps(products, products);
    // lane 0 = (a0+a1) + (a2+a3)
    return _mm_cvtss_f32(_mm_hadd_ps(pairs, pairs));
}

// Contribution of one kernel row to pixel column x: `row` is the first byte of
// the image row, `weights` the first weight of the padded kernel row.
static float performConvolutionLine_1bpp(const uint8_t* row, const float* weights, uint32_t x,
                                         uint8_t size) {
    const uint8_t* pixel = row + (x - size / 2);
    const uint32_t fullSections = size / 4;
    float line = 0.0f;
    for (uint32_t s = 0; s < fullSections; s++) {  // loop_sections
        const __m128 w = _mm_load_ps(weights + 4 * s);
        const __m128 q = pixelsToFloats(_mm_loadu_si32(pixel + 4 * s));
        line = line + sectionSum(w, q);
    }

    // is_last_section: it holds size mod 4 (1 or 3) footprint columns. Only
    // those bytes are loaded: a 4-byte load would reach up to 3 columns past
    // the footprint, which for the image's last row and column lies past the
    // end of the source buffer. The lanes beyond the footprint are therefore
    // zero pixels, but a zero pixel times a NaN or infinite tail weight is
    // NaN, so it is the weights that are masked: a cleared lane then adds +0.
    const uint8_t* last = pixel + 4 * fullSections;
    __m128 w = _mm_load_ps(weights + 4 * fullSections);
    __m128i bytes;
    if (size % 4 == 1) {  // keep_1_float
        bytes = _mm_cvtsi32_si128(last[0]);
        w = _mm_and_ps(w, _mm_load_ps(reinterpret_cast<const float*>(and_keep_1_float)));
    } else {
        bytes = _mm_insert_epi8(_mm_loadu_si16(last), last[2], 2);
        w = _mm_and_ps(w, _mm_load_ps(reinterpret_cast<const float*>(and_keep_3_float)));
    }
    line = line + sectionSum(w, pixelsToFloats(bytes));
    return line;
}

// Rounds to nearest (ties to even) and saturates to int16; NaN gives 0.
static inline int16_t roundedSumToInt16(float total) {
    const int32_t rounded = _mm_cvtss_si32(_mm_set_ss(total));
    // cvtss2si yields INT32_MIN for NaN and for every out-of-range total; the
    // sign of the total tells the two overflow directions apart.
    if (rounded == INT32_MIN) {
        if (total != total) return 0;
        return total > 0.0f ? INT16_MAX : INT16_MIN;
    }
    if (rounded > INT16_MAX) return INT16_MAX;
    if (rounded < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(rounded);
}

// Value of interior pixel (x, y), stored at *dst.
static void performConvolutionStep_1bpp(const Image* src, const SquareMatrix* mat, uint32_t x,
                                        uint32_t y, int16_t* dst) {
    const uint8_t size = mat->size;
    const uint32_t h = size / 2;
    const uint32_t virtualSize = 4 * (size / 4) + 4;
    const uint8_t* row = src->data + size_t(y - h) * src->width;
    const float* weights = mat->data;
    float total = 0.0f;
    for (uint32_t r = 0; r < size; r++) {  // convolution_line_loop
        total = total + performConvolutionLine_1bpp(row, weights, x, size);
        row += src->width;
        weights += virtualSize;
    }
    *dst = roundedSumToInt16(total);
}

extern "C" int16_t* convolute_asm_1bpp(const Image* src, const SquareMatrix* mat) {
    const size_t count = size_t(src->width) * src->height * src->bpp;
    // One byte at least, so an empty image still gets a block and null means
    // only a failed allocation.
    int16_t* result = static_cast<int16_t*>(malloc(count ? count * sizeof(int16_t) : 1));
    if (result == nullptr) return nullptr;

    const uint32_t h = mat->size / 2;
    // Strict bounds: the footprint's last row and column, y + h and x + h,
    // must be inside the image.
    for (uint32_t y = h; y + h < src->height; y++) {      // loop_y
        for (uint32_t x = h; x + h < src->width; x++) {   // loop_x
            performConvolutionStep_1bpp(src, mat, x, y, result + size_t(y) * src->width + x);
        }
    }
    return result;
}

// The vectorised non-maximum suppression kernel's entry point and the
// columns it shares with its stage (applyNonMaxSuppression_asm).
#pragma once

#include <stdint.h>

#include "Implementations.h"
#include "Structs.h"

// Narrowest image whose rows the SIMD kernel takes: the two border columns
// and one 16-pixel block between them.
constexpr uint32_t nonMaxKernelMinWidth = 18;

// Columns [begin, end) of every row that the SIMD kernel writes: all but the
// first and last (whose neighbours would need clamping), in an image at least
// nonMaxKernelMinWidth wide; none in a narrower one. The vectorised stage
// writes every other column with thinnedPixel.
struct ColumnSpan {
    uint32_t begin;
    uint32_t end;
};
inline ColumnSpan nonMaxKernelColumns(uint32_t width) {
    if (width < nonMaxKernelMinWidth) return ColumnSpan{0, 0};
    return ColumnSpan{1, width - 1};
}

// The SIMD kernel, one build per instruction set (modules
// NonMaxSuppression_asm, NonMaxSuppression_avx2, ...): into dst, formatted
// like lum by the caller, writes the columns of nonMaxKernelColumns in every
// row. Every build gives the same bytes.
using NonMaxKernel = void (*)(const Image* lum, const Image* angle, Image* dst);
// applyNonMaxSuppression_asm_impl, and applyNonMaxSuppression_<set>_impl of
// each wider row (applyNonMaxSuppression_avx2_impl).
#define STREVIK_NONMAX_KERNEL(set, ...) \
    extern "C" void applyNonMaxSuppression_##set##_impl(const Image* lum, const Image* angle, Image* dst);
STREVIK_NONMAX_KERNEL(asm)
STREVIK_WIDER_ROWS(STREVIK_NONMAX_KERNEL)
#undef STREVIK_NONMAX_KERNEL

#include "Grayscale.h"

#include <stddef.h>
#include <stdint.h>

#include "Common.h"

void applyGrayscale_c(const Image* src, Image* dst) {
    emptyImageWithFormat(src->width, src->height, 1, dst);
    const size_t totalSize = size_t(src->width) * src->height * src->bpp;
    size_t grayIndex = 0;
    // One pass in memory order; the loop bound is a byte count so that a
    // zero-sized image reads nothing (and bpp 0 cannot loop forever).
    for (size_t i = 0; i < totalSize; i += src->bpp) {
        dst->data[grayIndex] = grayOfPixel(src->data + i, src->bpp);
        grayIndex++;
    }
}

void applyGrayscaleMax(const Image* src, Image* dst) {
    emptyImageWithFormat(src->width, src->height, 1, dst);
    const size_t totalSize = size_t(src->width) * src->height * src->bpp;
    size_t grayIndex = 0;
    for (size_t i = 0; i < totalSize; i += src->bpp) {
        // Every byte competes, alpha included: an opaque image turns white.
        uint8_t val = 0;
        for (uint8_t b = 0; b < src->bpp; b++) {
            if (src->data[i + b] > val) val = src->data[i + b];
        }
        dst->data[grayIndex] = val;
        grayIndex++;
    }
}

// Every vectorised twin: the kernel allocates and formats dst itself; it
// leaves the last pixels (and every pixel of a size it has no path for) to
// the scalar rule.
static void grayWithKernel(GrayKernel kernel, const Image* src, Image* dst) {
    kernel(src, dst);
    const uint32_t pixels = src->width * src->height;
    checkAllocation(dst->data, pixels);
    const KernelCoverage coverage = grayKernelCoverage(pixels, src->bpp);
    for (uint32_t p = coverage.scalarBegin; p < pixels; p++) {
        dst->data[p] = grayOfPixel(src->data + size_t(p) * src->bpp, src->bpp);
    }
}

void applyGrayscale_asm(const Image* src, Image* dst) { grayWithKernel(applyGrayscale_asm_impl, src, dst); }

// applyGrayscale_<set> of each wider row (applyGrayscale_avx2, applyGrayscale_avx512).
#define STREVIK_GRAY_TWIN(set, ...) \
    void applyGrayscale_##set(const Image* src, Image* dst) { grayWithKernel(applyGrayscale_##set##_impl, src, dst); }
STREVIK_WIDER_ROWS(STREVIK_GRAY_TWIN)
#undef STREVIK_GRAY_TWIN

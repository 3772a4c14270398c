/*
 * Thresholds images in two ways. The double-threshold functions take one-byte pixels, two limits
 * and two output values, while applyThreshold compares the mean of a pixel's bytes with a single
 * limit. The scalar variant formats dst and then loops over the pixels; the vectorised ones differ
 * only in the kernel they hand to thresholdWithKernel, which runs it first and finishes the tail
 * with the scalar variant's thresholdLevel.
 */
#include "Threshold.h"

#include <assert.h>
#include <stddef.h>

#include "Common.h"

void applyThresholdLowHigh_c(const Image* src, const unsigned char thresholdlow,
                             const unsigned char thresholdHigh, const unsigned char vlow,
                             const unsigned char vHigh, Image* dst) {
    assert(src->bpp == 1);
    emptyImageWithFormat(src->width, src->height, 1, dst);
    const uint32_t count = src->width * src->height;
    for (uint32_t i = 0; i < count; i++) {
        // One byte per pixel (asserted above), so the byte is the pixel's value.
        const uint16_t lum = src->data[i];
        dst->data[i] = thresholdLevel(lum, thresholdlow, thresholdHigh, vlow, vHigh);
    }
}

// Every vectorised twin: the kernel allocates and formats dst itself; the
// last pixels take the scalar rule, overwriting the kernel's values where both
// wrote.
static void thresholdWithKernel(ThresholdKernel kernel, const Image* src, unsigned char thresholdlow,
                                unsigned char thresholdHigh, unsigned char vlow, unsigned char vHigh, Image* dst) {
    assert(src->bpp == 1);
    kernel(src, thresholdlow, thresholdHigh, vlow, vHigh, dst);
    const uint32_t pixels = src->width * src->height;
    // The kernel has only now set dst->data, so this check must come after it and before the loop
    // below writes through the pointer.
    checkAllocation(dst->data, pixels);
    const KernelCoverage coverage = thresholdKernelCoverage(pixels);
    // With 35 pixels and a scalarBegin of 32, pixels 32, 33 and 34 are done here; a scalarBegin
    // equal to the pixel count leaves nothing to do.
    for (uint32_t p = coverage.scalarBegin; p < pixels; p++) {
        dst->data[p] = thresholdLevel(src->data[p], thresholdlow, thresholdHigh, vlow, vHigh);
    }
}

void applyThresholdLowHigh_asm(const Image* src, const unsigned char thresholdlow,
                               const unsigned char thresholdHigh, const unsigned char vlow,
                               const unsigned char vHigh, Image* dst) {
    assert(src->bpp == 1);
    thresholdWithKernel(applyThresholdLowHigh_asm_impl_1bpp, src, thresholdlow, thresholdHigh, vlow, vHigh, dst);
}

// applyThresholdLowHigh_<set> of each wider row (applyThresholdLowHigh_avx2,
// applyThresholdLowHigh_avx512).
#define STREVIK_THRESHOLD_TWIN(set, ...)                                                                          \
    void applyThresholdLowHigh_##set(const Image* src, unsigned char thresholdlow, unsigned char thresholdHigh,    \
                                     unsigned char vlow, unsigned char vHigh, Image* dst) {                       \
        thresholdWithKernel(applyThresholdLowHigh_##set##_impl_1bpp, src, thresholdlow, thresholdHigh, vlow, vHigh, \
                            dst);                                                                                 \
    }
// The row's set is pasted into both the function's name and its kernel's, so a new row needs a
// kernel named to match; the macro ignores the row's other arguments.
STREVIK_WIDER_ROWS(STREVIK_THRESHOLD_TWIN)
#undef STREVIK_THRESHOLD_TWIN

void applyThreshold(const Image* src, const unsigned char threshold, Image* dst) {
    const uint32_t bpp = src->bpp;
    emptyImageWithFormat(src->width, src->height, src->bpp, dst);
    const uint32_t byteCount = src->width * src->height * bpp;
    for (uint32_t i = 0; i < byteCount; i += bpp) {
        // Every byte of the pixel counts towards the mean, alpha included.
        uint16_t lum = 0;
        for (uint32_t b = 0; b < bpp; b++) lum += src->data[i + b];
        // The division truncates: bytes 100, 100 and 102 sum to 302, giving 100, which passes a
        // threshold of 100 but not 101.
        const bool keep = lum / bpp >= threshold;
        // A rejected pixel has all its bytes zeroed, alpha too.
        for (uint32_t b = 0; b < bpp; b++) dst->data[i + b] = keep ? src->data[i + b] : 0;
    }
}

#include "Grayscale.h"

#include <stddef.h>
#include <stdint.h>

#include "Common.h"

void applyGrayscale_c(const Image* src, Image* dst) {
    const size_t pixelCount = size_t(src->width) * src->height;
    uint8_t* newData = static_cast<uint8_t*>(checkedMalloc(pixelCount));
    const size_t totalSize = pixelCount * src->bpp;
    size_t grayIndex = 0;
    // One pass in memory order; the loop bound is a byte count so that a
    // zero-sized image reads nothing (and bpp 0 cannot loop forever).
    for (size_t i = 0; i < totalSize; i += src->bpp) {
        newData[grayIndex] = grayOfPixel(src->data + i, src->bpp);
        grayIndex++;
    }
    dst->data = newData;
    dst->width = src->width;
    dst->height = src->height;
    dst->bpp = 1;
}

void applyGrayscaleMax(const Image* src, Image* dst) {
    const size_t pixelCount = size_t(src->width) * src->height;
    uint8_t* newData = static_cast<uint8_t*>(checkedMalloc(pixelCount));
    const size_t totalSize = pixelCount * src->bpp;
    size_t grayIndex = 0;
    for (size_t i = 0; i < totalSize; i += src->bpp) {
        // Every byte competes, alpha included: an opaque image turns white.
        uint8_t val = 0;
        for (uint8_t b = 0; b < src->bpp; b++) {
            if (src->data[i + b] > val) val = src->data[i + b];
        }
        newData[grayIndex] = val;
        grayIndex++;
    }
    dst->data = newData;
    dst->width = src->width;
    dst->height = src->height;
    dst->bpp = 1;
}

void applyGrayscale_asm(const Image* src, Image* dst) {
    applyGrayscale_asm_impl(src, dst);
    checkAllocation(dst->data, size_t(src->width) * src->height);
    const uint8_t bpp = src->bpp;
    const uint32_t totalSize = src->width * src->height * bpp;
    // The kernel converts 3- and 4-byte pixels in groups and stops at least
    // one group short of the end; the last span (the smallest multiple of bpp
    // of at least 16 bytes) is redone with the scalar rule. Other pixel sizes
    // have no vector path and are converted whole here.
    uint32_t span = totalSize;
    if (bpp == 3) span = 18;
    if (bpp == 4) span = 16;
    const uint32_t unalignedStart = totalSize >= span ? totalSize - span : 0;
    uint32_t grayIndex = bpp ? unalignedStart / bpp : 0;
    for (uint32_t i = unalignedStart; i < totalSize; i += bpp) {
        dst->data[grayIndex] = grayOfPixel(src->data + i, bpp);
        grayIndex++;
    }
}

#include "NonMaxSuppression.h"

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "Common.h"

void applyNonMaxSuppression(const Image* lum, const Image* angle, Image* dst) {
    assert(lum->bpp == 1 && angle->bpp == 1);
    const uint32_t width = lum->width;
    const uint32_t height = lum->height;
    emptyImageWithFormat(width, height, 1, dst);
    // Border pixels take the same path as the rest: isMax clamps their
    // neighbours onto the image, so there is no separate border pass.
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) dst->data[size_t(y) * width + x] = thinnedPixel(lum, angle, x, y);
    }
}

// Every vectorised twin: the kernel writes the columns of
// nonMaxKernelColumns into the stage's block.
static void thinWithKernel(NonMaxKernel kernel, const Image* lum, const Image* angle, Image* dst) {
    assert(lum->bpp == 1 && angle->bpp == 1);
    const uint32_t width = lum->width;
    const uint32_t height = lum->height;
    emptyImageWithFormat(width, height, 1, dst);
    kernel(lum, angle, dst);
    // The columns the kernel leaves (the two border columns, or all of a
    // narrow image) take the scalar rule, clamping included.
    const ColumnSpan columns = nonMaxKernelColumns(width);
    for (uint32_t y = 0; y < height; y++) {
        uint8_t* const row = dst->data + size_t(y) * width;
        for (uint32_t x = 0; x < columns.begin; x++) row[x] = thinnedPixel(lum, angle, x, y);
        for (uint32_t x = columns.end; x < width; x++) row[x] = thinnedPixel(lum, angle, x, y);
    }
}

void applyNonMaxSuppression_asm(const Image* lum, const Image* angle, Image* dst) {
    assert(lum->bpp == 1 && angle->bpp == 1);
    thinWithKernel(applyNonMaxSuppression_asm_impl, lum, angle, dst);
}

// applyNonMaxSuppression_<set> of each wider row (applyNonMaxSuppression_avx2,
// applyNonMaxSuppression_avx512).
#define STREVIK_NONMAX_TWIN(set, ...)                                                          \
    void applyNonMaxSuppression_##set(const Image* lum, const Image* angle, Image* dst) {      \
        thinWithKernel(applyNonMaxSuppression_##set##_impl, lum, angle, dst);                  \
    }
STREVIK_WIDER_ROWS(STREVIK_NONMAX_TWIN)
#undef STREVIK_NONMAX_TWIN

char isMax(const Image* image, const unsigned int x, const unsigned int y, const unsigned char angle,
           const unsigned char bOffset) {
    const uint32_t width = image->width;
    const uint32_t height = image->height;
    // A neighbour beyond the border is moved back onto the pixel's own row or column.
    const uint32_t xL = x > 0 ? x - 1 : x;
    const uint32_t xR = x + 1 < width ? x + 1 : x;
    const uint32_t yU = y > 0 ? y - 1 : y;
    const uint32_t yD = y + 1 < height ? y + 1 : y;

    // Any other direction value names no neighbours; comparing the pixel with
    // itself keeps it and reads nothing outside the image.
    uint32_t xA = x, yA = y, xC = x, yC = y;
    switch (angle) {
        case 0:
            yA = yU;
            yC = yD;
            break;
        case 45:
            xA = xL;
            yA = yU;
            xC = xR;
            yC = yD;
            break;
        case 90:
            xA = xL;
            xC = xR;
            break;
        case 135:
            xA = xL;
            yA = yD;
            xC = xR;
            yC = yU;
            break;
        default:
            break;
    }

    const size_t bpp = image->bpp;
    const size_t iB = (size_t(y) * width + x) * bpp + bOffset;
    const size_t iA = (size_t(yA) * width + xA) * bpp + bOffset;
    const size_t iC = (size_t(yC) * width + xC) * bpp + bOffset;
    const uint8_t pB = image->data[iB];
    const uint8_t pA = image->data[iA];
    // A stronger first neighbour settles it; the second is not read.
    if (pA > pB) return 0;
    const uint8_t pC = image->data[iC];
    return pB >= pC;
}

#include "Common.h"

#include <assert.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "GaussBlurKernel.h"

void* checkAllocation(void* block, size_t bytes) {
    if (block == nullptr) {
        printf("error: out of memory (could not allocate %zu bytes)\n", bytes);
        fflush(stdout);
        exit(1);
    }
    return block;
}

void* checkedMalloc(size_t bytes) {
    // malloc(0) may legally return null; ask for one byte so an empty image
    // still owns a block that free() accepts.
    return checkAllocation(malloc(bytes ? bytes : 1), bytes);
}

void* checkedCalloc(size_t count, size_t size) {
    void* block = calloc(count ? count : 1, size ? size : 1);
    if (block == nullptr) {
        // Report the real request even when count * size does not fit in size_t.
        printf("error: out of memory (could not allocate %zu blocks of %zu bytes)\n", count, size);
        fflush(stdout);
        exit(1);
    }
    return block;
}

void emptyImageWithFormat(uint16_t width, uint16_t height, uint8_t bpp, Image* dst) {
    dst->bpp = bpp;
    dst->width = width;
    dst->height = height;
    dst->data = static_cast<uint8_t*>(checkedMalloc(size_t(width) * height * bpp));
}

void replaceImage(const Image* src, Image* dst) {
    assert(dst->bpp == src->bpp);
    assert(dst->width == src->width);
    assert(dst->height == src->height);
    free(dst->data);
    dst->data = src->data;
}

void replaceData(const int16_t* src, Image* dst) {
    const size_t n = size_t(dst->width) * dst->height * dst->bpp;
    for (size_t i = 0; i < n; i++) dst->data[i] = byteOfSum(src[i]);
}

UI_Matrix getUI_Matrix(uint32_t width, uint32_t height) {
    UI_Matrix m;
    m.data = static_cast<uint32_t*>(checkedMalloc(size_t(width) * height * sizeof(uint32_t)));
    m.width = static_cast<uint16_t>(width);
    m.height = static_cast<uint16_t>(height);
    return m;
}

UI_Matrix getUI_Matrix_v(uint32_t width, uint32_t height, uint8_t defaultValue) {
    UI_Matrix m = getUI_Matrix(width, height);
    memset(m.data, defaultValue, size_t(width) * height * sizeof(uint32_t));
    return m;
}

int16_t convolutionSumToInt16(float sum) {
    if (isnan(sum)) return 0;
    // Clamping before the truncation gives the same result as truncating and
    // then saturating, and keeps the float-to-int conversion in range.
    if (sum >= 32767.0f) return 32767;
    if (sum <= -32768.0f) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(sum));
}

void performConvolutionStep(const Image* image, const SquareMatrix* mat, uint32_t x, uint32_t y,
                            int16_t* dst) {
    const int32_t h = mat->size / 2;
    const int64_t width = image->width;
    const int64_t height = image->height;
    const float* weight = mat->data;
    float sum = 0.0f;
    for (int32_t my = -h; my <= h; my++) {
        // Row substitution is decided once per kernel row: outside the image,
        // the centre pixel's own row is read.
        const int64_t yy = int64_t(y) + my;
        const uint32_t r = (yy >= 0 && yy < height) ? uint32_t(yy) : y;
        const uint8_t* row = image->data + size_t(r) * image->width;
        for (int32_t mx = -h; mx <= h; mx++) {
            const int64_t xx = int64_t(x) + mx;
            const uint32_t c = (xx >= 0 && xx < width) ? uint32_t(xx) : x;
            const float product = float(row[c]) * *weight++;
            sum = sum + product;
        }
    }
    *dst = convolutionSumToInt16(sum);
}

// The value at an interior pixel, whose whole footprint lies inside the image:
// no substitution is needed, but the products are added in the very order of
// performConvolutionStep, so the two agree bit for bit.
static inline int16_t interiorConvolutionValue(const uint8_t* topLeft, size_t stride, const float* weight,
                                               uint32_t size) {
    float sum = 0.0f;
    for (uint32_t r = 0; r < size; r++) {
        const uint8_t* row = topLeft + r * stride;
        for (uint32_t c = 0; c < size; c++) {
            const float product = float(row[c]) * *weight++;
            sum = sum + product;
        }
    }
    return convolutionSumToInt16(sum);
}

int16_t* convolute_c(const Image* src, const SquareMatrix* mat) {
    assert(src->bpp == 1);
    const uint32_t width = src->width;
    const uint32_t height = src->height;
    const uint32_t h = mat->size / 2;
    int16_t* result = static_cast<int16_t*>(checkedMalloc(size_t(width) * height * sizeof(int16_t)));
    for (uint32_t y = 0; y < height; y++) {
        int16_t* out = result + size_t(y) * width;
        const bool rowInterior = y >= h && y + h < height;
        for (uint32_t x = 0; x < width; x++) {
            if (rowInterior && x >= h && x + h < width) {
                const uint8_t* topLeft = src->data + size_t(y - h) * width + (x - h);
                out[x] = interiorConvolutionValue(topLeft, width, mat->data, mat->size);
            } else {
                performConvolutionStep(src, mat, x, y, out + x);
            }
        }
    }
    return result;
}

void fillConvolutionFrame(const Image* src, const SquareMatrix* mat, int16_t* result) {
    const uint32_t h = mat->size / 2;
    const uint32_t width = src->width;
    const uint32_t height = src->height;
    const uint32_t leftEnd = h < width ? h : width;
    const uint32_t rightStart = width > h ? width - h : 0;
    const uint32_t topEnd = h < height ? h : height;
    const uint32_t bottomStart = height > h ? height - h : 0;
    // Left and right bands of every row, then top and bottom bands of every
    // column; the corners are computed twice, with the same value.
    for (uint32_t y = 0; y < height; y++) {
        int16_t* row = result + size_t(y) * width;
        for (uint32_t x = 0; x < leftEnd; x++) performConvolutionStep(src, mat, x, y, row + x);
        for (uint32_t x = rightStart; x < width; x++) performConvolutionStep(src, mat, x, y, row + x);
    }
    for (uint32_t x = 0; x < width; x++) {
        for (uint32_t y = 0; y < topEnd; y++) performConvolutionStep(src, mat, x, y, result + size_t(y) * width + x);
        for (uint32_t y = bottomStart; y < height; y++) {
            performConvolutionStep(src, mat, x, y, result + size_t(y) * width + x);
        }
    }
}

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

// Frame values are performConvolutionStep's, made for a run of pixels at a
// time: every pixel keeps its own running sum, in the step's order, so that
// the sums of a run progress side by side (and four to a vector) where one
// pixel's additions would each wait for the last (4096x4096, cycles per
// pixel of the image: size 5 about 0.10 -> 0.05, size 15 about 3.2 -> 1.0).
namespace {

// Pixels per run.
constexpr uint32_t kFrameRun = 64;

// Row y, columns [x, x + count): each kernel row is substituted once for the
// whole run; columns are substituted pixel by pixel unless every footprint
// column of the run lies inside the image, when each kernel column reads a
// contiguous run of pixels.
void frameRowRun(const Image* src, const SquareMatrix* mat, uint32_t x, uint32_t y, uint32_t count, int16_t* out) {
    const int32_t h = mat->size / 2;
    const uint32_t width = src->width;
    const bool inside = x >= uint32_t(h) && x + count + h <= width;
    float sums[kFrameRun] = {};
    const float* weight = mat->data;
    for (int32_t my = -h; my <= h; my++) {
        const int64_t yy = int64_t(y) + my;
        const uint32_t r = (yy >= 0 && yy < int64_t(src->height)) ? uint32_t(yy) : y;
        const uint8_t* row = src->data + size_t(r) * width;
        for (int32_t mx = -h; mx <= h; mx++) {
            const float w = *weight++;
            if (inside) {
                const uint8_t* pixels = row + x + mx;
                for (uint32_t i = 0; i < count; i++) sums[i] = sums[i] + float(pixels[i]) * w;
                continue;
            }
            for (uint32_t i = 0; i < count; i++) {
                const int64_t xx = int64_t(x + i) + mx;
                const uint32_t c = (xx >= 0 && xx < int64_t(width)) ? uint32_t(xx) : x + i;
                sums[i] = sums[i] + float(row[c]) * w;
            }
        }
    }
    for (uint32_t i = 0; i < count; i++) out[i] = convolutionSumToInt16(sums[i]);
}

// The pixels of columns [first, first + span) and rows [top, top + rows) as
// floats, column by column: column c's run starts at c * rows.
void transposeColumns(const Image* src, uint32_t first, uint32_t span, uint32_t top, uint32_t rows, float* columns) {
    for (uint32_t r = 0; r < rows; r++) {
        const uint8_t* row = src->data + size_t(top + r) * src->width + first;
        for (uint32_t c = 0; c < span; c++) columns[size_t(c) * rows + r] = float(row[c]);
    }
}

// Column x, rows [y, y + count), all of whose kernel rows lie inside the
// image, from `columns`: the transposed pixels of rows y - h .. y + count +
// h - 1 of the image columns from `first` on, which hold every footprint
// column of the run. Each kernel column is substituted once for the run.
void frameColumnRun(const Image* src, const SquareMatrix* mat, uint32_t x, uint32_t y, uint32_t count,
                    const float* columns, uint32_t first, int16_t* result) {
    const int32_t h = mat->size / 2;
    const uint32_t width = src->width;
    const uint32_t rows = count + 2 * h;
    float sums[kFrameRun] = {};
    const float* weight = mat->data;
    for (int32_t my = -h; my <= h; my++) {
        for (int32_t mx = -h; mx <= h; mx++) {
            const float w = *weight++;
            const int64_t xx = int64_t(x) + mx;
            const uint32_t c = (xx >= 0 && xx < int64_t(width)) ? uint32_t(xx) : x;
            const float* pixels = columns + size_t(c - first) * rows + (my + h);
            for (uint32_t i = 0; i < count; i++) sums[i] = sums[i] + pixels[i] * w;
        }
    }
    for (uint32_t i = 0; i < count; i++) result[size_t(y + i) * width + x] = convolutionSumToInt16(sums[i]);
}

}  // namespace

void fillConvolutionFrame(const Image* src, const SquareMatrix* mat, int16_t* result) {
    const uint32_t h = mat->size / 2;
    const uint32_t width = src->width;
    const uint32_t height = src->height;
    // The rows of the top and bottom bands whole.
    for (uint32_t y = 0; y < height; y++) {
        if (y >= h && y + h < height) continue;
        for (uint32_t x = 0; x < width; x += kFrameRun) {
            const uint32_t count = width - x < kFrameRun ? width - x : kFrameRun;
            frameRowRun(src, mat, x, y, count, result + size_t(y) * width + x);
        }
    }
    if (height <= 2 * h || width == 0) return;
    // Then the left columns (x < h) and the right ones (x >= width - h) of the
    // rows between, in runs down each column. The footprints of a side's
    // columns lie within `span` image columns, transposed once per run of
    // rows for all of them.
    const uint32_t span = 2 * h < width ? 2 * h : width;
    const uint32_t leftEnd = h < width ? h : width;
    const uint32_t rightBegin = width > h && width - h > leftEnd ? width - h : leftEnd;
    float* columns = static_cast<float*>(checkedMalloc(size_t(span) * (kFrameRun + 2 * h) * sizeof(float)));
    struct Side {
        uint32_t first, begin, end;  // footprint columns from `first`; frame columns [begin, end)
    };
    const Side sides[] = {{0, 0, leftEnd}, {width - span, rightBegin, width}};
    for (const Side& side : sides) {
        if (side.begin == side.end) continue;
        for (uint32_t y = h; y < height - h; y += kFrameRun) {
            const uint32_t count = height - h - y < kFrameRun ? height - h - y : kFrameRun;
            transposeColumns(src, side.first, span, y - h, count + 2 * h, columns);
            for (uint32_t x = side.begin; x < side.end; x++)
                frameColumnRun(src, mat, x, y, count, columns, side.first, result);
        }
    }
    free(columns);
}

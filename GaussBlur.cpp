#include "GaussBlur.h"

#include <assert.h>
#include <math.h>
#include <stddef.h>
#include <stdlib.h>

#include "Common.h"

// The precisions below are part of the result: both blur twins and the tests
// rely on these exact bits, so each step is rounded where written.
float getGaussValue(int32_t x, int32_t y, float sigma) {
    const float squaredSigma = sigma * sigma;
    const float scale = static_cast<float>(1.0 / (static_cast<double>(squaredSigma) * 6.283185307179586));
    const float q = static_cast<float>(x * x + y * y) / (squaredSigma + squaredSigma);
    // pow of the double nearest e rather than exp(): the two may differ in
    // the last bit of the double, and so of the float weight, and the blurred
    // pixels of both twins are pinned to pow's weights.
    const float expTerm = static_cast<float>(pow(2.718281828459045, -static_cast<double>(q)));
    return scale * expTerm;
}

// The mSize x mSize weights, kernel row r starting at r * stride floats (the
// entries past mSize in a wider row are left unwritten). Counting rows and
// columns rather than offsets -h..h keeps the writes inside the block even
// for an even size, which callers reject anyway.
static SquareMatrix gaussKernel(uint8_t mSize, float sigma, size_t stride) {
    const int32_t h = mSize / 2;
    float* data = static_cast<float*>(checkedMalloc(size_t(mSize) * stride * sizeof(float)));
    for (int32_t row = 0; row < mSize; row++) {
        for (int32_t column = 0; column < mSize; column++) {
            data[size_t(row) * stride + size_t(column)] = getGaussValue(column - h, row - h, sigma);
        }
    }
    SquareMatrix mat;
    mat.size = mSize;
    mat.data = data;
    return mat;
}

SquareMatrix getMatrix(uint8_t mSize, float sigma) { return gaussKernel(mSize, sigma, mSize); }

SquareMatrix getMatrixAligned(uint8_t mSize, float sigma) {
    // Each row is widened to the next multiple of four floats strictly above
    // mSize, so every four-weight section is one aligned load; the tail
    // entries stay unwritten because the kernel masks them out.
    return gaussKernel(mSize, sigma, 4 * (mSize / 4) + 4);
}

void applyGaussBlur_c(const Image* src, uint8_t mSize, float sigma, Image* dst) {
    assert(mSize % 2 == 1);
    SquareMatrix mat = getMatrix(mSize, sigma);
    emptyImageWithFormat(src->width, src->height, src->bpp, dst);
    int16_t* convolutionData = convolute_c(src, &mat);
    // The kernel is not normalised: sums above 255 saturate here, they do not wrap.
    replaceData(convolutionData, dst);
    free(convolutionData);
    free(mat.data);
}

// Every vectorised blur: the interior from `convolute` with the padded
// kernel, the frame, whose footprints reach past the image, from the very
// step the scalar blur uses (so border pixels equal the scalar ones bit for
// bit), then the sums as bytes through `toBytes`.
static void blurWithKernels(ConvolutionKernel convolute, SumsToBytes toBytes, const Image* src, uint8_t mSize,
                            float sigma, Image* dst) {
    assert(mSize % 2 == 1);
    SquareMatrix mat = getMatrixAligned(mSize, sigma);
    emptyImageWithFormat(src->width, src->height, src->bpp, dst);
    assert(src->bpp == 1);
    const size_t count = size_t(src->width) * src->height;
    int16_t* convolutionData = static_cast<int16_t*>(checkAllocation(convolute(src, &mat), count * sizeof(int16_t)));
    SquareMatrix matBorder = getMatrix(mSize, sigma);
    fillConvolutionFrame(src, &matBorder, convolutionData);
    toBytes(convolutionData, dst);
    free(convolutionData);
    free(mat.data);
    free(matBorder.data);
}

void applyGaussBlur_asm(const Image* src, uint8_t mSize, float sigma, Image* dst) {
    assert(mSize % 2 == 1);
    assert(src->bpp == 1);
    blurWithKernels(convolute_asm_1bpp, replaceData_asm_impl, src, mSize, sigma, dst);
}

// applyGaussBlur_<set> of each wider row (applyGaussBlur_avx2, applyGaussBlur_avx512).
#define STREVIK_BLUR_TWIN(set, ...)                                                       \
    void applyGaussBlur_##set(const Image* src, uint8_t mSize, float sigma, Image* dst) { \
        blurWithKernels(convolute_##set##_1bpp, replaceData_##set##_impl, src, mSize, sigma, dst); \
    }
STREVIK_WIDER_ROWS(STREVIK_BLUR_TWIN)
#undef STREVIK_BLUR_TWIN

#include "SobelOperator.h"

#include <assert.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "Common.h"

// Both kernels are applied as correlations: row 0 weighs the row above the
// centre pixel, column 0 the column to its left.
static SquareMatrix kernelOf(const float (&weights)[9]) {
    SquareMatrix mat;
    mat.size = 3;
    mat.data = static_cast<float*>(checkedMalloc(sizeof weights));
    memcpy(mat.data, weights, sizeof weights);
    return mat;
}

static const float xWeights[9] = {-1, 0, 1,
                                  -2, 0, 2,
                                  -1, 0, 1};
static const float yWeights[9] = {-1, -2, -1,
                                   0,  0,  0,
                                   1,  2,  1};

SquareMatrix getXMat() { return kernelOf(xWeights); }

SquareMatrix getYMat() { return kernelOf(yWeights); }

// Magnitude and direction class of every pixel from its two responses; the
// vectorised kernels of Sobel_asm reproduce this rule exactly.
static void gradientFromResponses(const int16_t* xResult, const int16_t* yResult, Image* dstLum,
                                  Image* dstAngle) {
    const uint32_t count = dstLum->width * dstLum->height * dstLum->bpp;
    for (uint32_t i = 0; i < count; i++) {
        // Sobel responses of 8-bit input lie within +-1020, so the sum of
        // squares stays far below the int32 limit.
        const int32_t gx = xResult[i];
        const int32_t gy = yResult[i];
        const float v = static_cast<float>(sqrt(static_cast<double>(gx * gx + gy * gy)));
        dstLum->data[i] = v > 255.0f ? 255 : static_cast<uint8_t>(v);
        // gx first: the angle is measured from the downward axis towards +x.
        const double angle = atan2f(static_cast<float>(gx), static_cast<float>(gy));
        dstAngle->data[i] = normalizeAngle(angle);
    }
}

void applySobelOperator_c(const Image* src, Image* dstLum, Image* dstAngle) {
    assert(src->bpp == 1);
    SquareMatrix xMat = getXMat();
    SquareMatrix yMat = getYMat();
    int16_t* xResult = convolute_c(src, &xMat);
    int16_t* yResult = convolute_c(src, &yMat);
    emptyImageWithFormat(src->width, src->height, src->bpp, dstLum);
    emptyImageWithFormat(src->width, src->height, src->bpp, dstAngle);

    gradientFromResponses(xResult, yResult, dstLum, dstAngle);

    free(xResult);
    free(yResult);
    free(xMat.data);
    free(yMat.data);
}

// A display image of one kernel's response: min(|v|, 255) per pixel.
static Image sobelResponseImage(const Image* image, SquareMatrix mat) {
    Image result;
    emptyImageWithFormat(image->width, image->height, image->bpp, &result);
    int16_t* response = convolute_c(image, &mat);
    replaceData(response, &result);
    free(response);
    free(mat.data);
    return result;
}

Image xSobel_c(const Image* image) { return sobelResponseImage(image, getXMat()); }

Image ySobel_c(const Image* image) { return sobelResponseImage(image, getYMat()); }

// Padded copies for the vectorised convolution: rows of four floats, the
// fourth entry of each row and the fourth row left unwritten (they carry no
// weight; the kernel masks them out).
static SquareMatrix alignedKernelOf(const float (&weights)[9]) {
    SquareMatrix mat;
    mat.size = 3;
    mat.data = static_cast<float*>(checkedMalloc(16 * sizeof(float)));
    for (int row = 0; row < 3; row++) {
        for (int column = 0; column < 3; column++) mat.data[row * 4 + column] = weights[row * 3 + column];
    }
    return mat;
}

SquareMatrix getXMatAligned() { return alignedKernelOf(xWeights); }

SquareMatrix getYMatAligned() { return alignedKernelOf(yWeights); }

// Both responses from one build of the exact integer kernel, equal to
// convolute_c's.
static void vectorisedResponses(SobelResponsesKernel kernel, const Image* src, int16_t** xResult,
                                int16_t** yResult) {
    // The kernel would treat a wider pixel as several one-byte pixels; the
    // scalar twin refuses it the same way.
    assert(src->bpp == 1);
    const size_t bytes = size_t(src->width) * src->height * sizeof(int16_t);
    *xResult = static_cast<int16_t*>(checkedMalloc(bytes));
    *yResult = static_cast<int16_t*>(checkedMalloc(bytes));
    kernel(src, *xResult, *yResult);
}

// Every pixel from one build of the fused integer kernel: the responses stay
// in registers, no response arrays are written.
static void vectorisedGradient(SobelGradientKernel kernel, const Image* src, Image* dstLum, Image* dstAngle) {
    emptyImageWithFormat(src->width, src->height, src->bpp, dstLum);
    emptyImageWithFormat(src->width, src->height, src->bpp, dstAngle);
    kernel(src, dstLum->data, dstAngle->data);
}

// Each entry point asserts itself, so that the report names it.
void applySobelOperator_asm(const Image* src, Image* dstLum, Image* dstAngle) {
    assert(src->bpp == 1);
    vectorisedGradient(sobel_gradient_asm_1bpp, src, dstLum, dstAngle);
}

// applySobelOperator_<set> of each wider row (applySobelOperator_avx2,
// applySobelOperator_avx512).
#define STREVIK_SOBEL_TWIN(set, ...)                                                      \
    void applySobelOperator_##set(const Image* src, Image* dstLum, Image* dstAngle) {     \
        assert(src->bpp == 1);                                                            \
        vectorisedGradient(sobel_gradient_##set##_1bpp, src, dstLum, dstAngle);           \
    }
STREVIK_WIDER_ROWS(STREVIK_SOBEL_TWIN)
#undef STREVIK_SOBEL_TWIN

// The kernel yields both responses at once; the step images are not timed,
// so one of them is simply dropped.
static Image vectorisedResponseImage(SobelResponsesKernel kernel, const Image* image, bool xResponse) {
    Image result;
    int16_t* xResult;
    int16_t* yResult;
    vectorisedResponses(kernel, image, &xResult, &yResult);
    emptyImageWithFormat(image->width, image->height, image->bpp, &result);
    replaceData(xResponse ? xResult : yResult, &result);
    free(xResult);
    free(yResult);
    return result;
}

Image xSobel_asm(const Image* image) { return vectorisedResponseImage(sobel_responses_asm_1bpp, image, true); }

Image ySobel_asm(const Image* image) { return vectorisedResponseImage(sobel_responses_asm_1bpp, image, false); }

// xSobel_<set> and ySobel_<set> of each wider row (xSobel_avx2, ySobel_avx2,
// xSobel_avx512, ySobel_avx512).
#define STREVIK_SOBEL_IMAGES(set, ...)                                                                         \
    Image xSobel_##set(const Image* image) { return vectorisedResponseImage(sobel_responses_##set##_1bpp, image, true); } \
    Image ySobel_##set(const Image* image) { return vectorisedResponseImage(sobel_responses_##set##_1bpp, image, false); }
STREVIK_WIDER_ROWS(STREVIK_SOBEL_IMAGES)
#undef STREVIK_SOBEL_IMAGES

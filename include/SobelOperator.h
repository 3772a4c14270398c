// Stage 3: Sobel gradient magnitude and direction classes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Implementations.h"
#include "SobelKernel.h"
#include "Structs.h"

SquareMatrix getXMat();
SquareMatrix getYMat();
// The two kernels in the padded layout of convolute_asm_1bpp (rows of 4
// floats). No stage uses them: the vectorised Sobel kernels compute the
// responses in integers without a kernel record.
SquareMatrix getXMatAligned();
SquareMatrix getYMatAligned();

void applySobelOperator_c(const Image* src, Image* dstLum, Image* dstAngle);
void applySobelOperator_asm(const Image* src, Image* dstLum, Image* dstAngle);
// The same kernel built for each wider set: the same bytes, faster.
// applySobelOperator_<set> of each wider row (applySobelOperator_avx2,
// applySobelOperator_avx512).
#define STREVIK_SOBEL_TWIN(set, ...) void applySobelOperator_##set(const Image* src, Image* dstLum, Image* dstAngle);
STREVIK_WIDER_ROWS(STREVIK_SOBEL_TWIN)
#undef STREVIK_SOBEL_TWIN
// X and Y responses as display images (min(|v|, 255)); caller frees data.
Image xSobel_c(const Image* image);
Image ySobel_c(const Image* image);
Image xSobel_asm(const Image* image);
Image ySobel_asm(const Image* image);
// xSobel_<set> and ySobel_<set> of each wider row (xSobel_avx2, ySobel_avx2,
// xSobel_avx512, ySobel_avx512).
#define STREVIK_SOBEL_IMAGES(set, ...) \
    Image xSobel_##set(const Image* image); \
    Image ySobel_##set(const Image* image);
STREVIK_WIDER_ROWS(STREVIK_SOBEL_IMAGES)
#undef STREVIK_SOBEL_IMAGES

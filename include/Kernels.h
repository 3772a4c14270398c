// The raw SIMD kernels of one vectorised row, which its stage entry points
// wrap. The stages call their kernels directly; this record lets the tests
// reach every kernel of a row from the implementation table, so that a new
// row is tested everywhere without naming its kernels again.
//
// Every kernel is named stage, then set, then its kind: "_impl" for a kernel
// that fills a whole image record, "_1bpp" for one that works on one-byte
// images (both for the threshold kernel), with the set "asm" (SSE4.1), "avx2"
// or "avx512" (applyGrayscale_avx2_impl, convolute_asm_1bpp). Each lives in
// the kernel unit of its module and set (Grayscale_asm, avx2/Grayscale_avx2,
// avx512/Grayscale_avx512; the SSE4.1 convolution is Convokern).
#pragma once

#include "ConvolutionKernel.h"
#include "GaussBlurKernel.h"
#include "GrayscaleKernel.h"
#include "HysteresisKernel.h"
#include "NonMaxSuppressionKernel.h"
#include "SobelKernel.h"
#include "ThresholdKernel.h"

struct KernelEntryPoints {
    const char* set;  // the set's word in the kernels' and units' names: "asm", "avx2", "avx512"
    GrayKernel grayscale;
    ConvolutionKernel convolution;
    SumsToBytes blurBytes;
    SobelResponsesKernel sobelResponses;
    SobelGradientKernel sobelGradient;
    SobelGradientOfResponsesKernel sobelGradientOfResponses;
    NonMaxKernel nonMaxSuppression;
    ThresholdKernel thresholdLowHigh;
    HysteresisKernel hysteresis;
};

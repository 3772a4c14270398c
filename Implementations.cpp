/*
 * Builds the table that lets the program choose between the scalar code and its vectorised
 * counterparts at run time. Each row joins names, required processor features and stage functions;
 * vectorised rows also point to a record of their bare kernels, while the scalar row has null
 * there. A caller turns a word into a row index, checks that row against the detected features,
 * then calls through its pointers. The initialisers are positional, so their order must follow the
 * struct fields.
 */
#include "Implementations.h"

#include <string.h>

#include "CpuFeatures.h"
#include "GaussBlur.h"
#include "Grayscale.h"
#include "Hysteresis.h"
#include "Kernels.h"
#include "NonMaxSuppression.h"
#include "SobelOperator.h"
#include "Threshold.h"

// The kernels of a vectorised row, named stage, set, kind.
static const KernelEntryPoints asmKernels = {
    "asm", applyGrayscale_asm_impl, convolute_asm_1bpp, replaceData_asm_impl, sobel_responses_asm_1bpp,
    sobel_gradient_asm_1bpp, sobel_gradient_of_responses_asm_1bpp, applyNonMaxSuppression_asm_impl,
    applyThresholdLowHigh_asm_impl_1bpp, applyHysteresis_asm_impl};
// The set name is both pasted into the kernel names and stringised as the label; the list's
// remaining arguments are swallowed by the ellipsis.
#define STREVIK_KERNEL_RECORD(set, ...)                                                                         \
    static const KernelEntryPoints set##Kernels = {                                                            \
        #set, applyGrayscale_##set##_impl, convolute_##set##_1bpp, replaceData_##set##_impl,                   \
        sobel_responses_##set##_1bpp, sobel_gradient_##set##_1bpp, sobel_gradient_of_responses_##set##_1bpp,  \
        applyNonMaxSuppression_##set##_impl, applyThresholdLowHigh_##set##_impl_1bpp, applyHysteresis_##set##_impl};
// Must expand before the table, whose wider rows take the address of these records.
STREVIK_WIDER_ROWS(STREVIK_KERNEL_RECORD)
#undef STREVIK_KERNEL_RECORD

// A wider row: the entry points of its set (applyGrayscale_avx2, ...), which
// its stage modules make from the list too.
#define STREVIK_WIDER_ROW(set, name, lowerName, heading, cpuFeatures, kernelFlags, ...)                           \
    {name, lowerName, heading, cpuFeatures, kernelFlags, applyGrayscale_##set, applyGaussBlur_##set,                \
     applySobelOperator_##set, applyNonMaxSuppression_##set, applyThresholdLowHigh_##set, applyHysteresis_##set, \
     xSobel_##set, ySobel_##set, &set##Kernels},

const Implementation implementations[kImplCount] = {
    {"C", "c", "C (scalar)", 0, nullptr, applyGrayscale_c, applyGaussBlur_c, applySobelOperator_c,
     applyNonMaxSuppression, applyThresholdLowHigh_c, applyHysteresisThreshold, xSobel_c, ySobel_c, nullptr},
    {"ASM", "asm", "ASM (SSE2..SSE4.1)", kCpuSse41, STREVIK_KERNEL_FLAGS_SSE41, applyGrayscale_asm,
     applyGaussBlur_asm, applySobelOperator_asm, applyNonMaxSuppression_asm, applyThresholdLowHigh_asm,
     applyHysteresis_asm, xSobel_asm, ySobel_asm, &asmKernels},
    STREVIK_WIDER_ROWS(STREVIK_WIDER_ROW)
};
#undef STREVIK_WIDER_ROW

// Matching is exact against either spelling, so "ASM" and "asm" both give 1 but "Asm" gives -1.
int findImplementation(const char* word) {
    if (word == nullptr) return -1;
    for (uint8_t which = 0; which < kImplCount; which++) {
        if (strcmp(word, implementations[which].name) == 0 || strcmp(word, implementations[which].lowerName) == 0) {
            return which;
        }
    }
    return -1;
}

bool implementationSupported(uint8_t which, uint32_t cpuFeatures) { return lackedFeatures(which, cpuFeatures) == 0; }

// Keeps the required bits the processor does not have: needing 0b110 with 0b011 present leaves
// 0b100. The index is not checked, so it must be below kImplCount.
uint32_t lackedFeatures(uint8_t which, uint32_t cpuFeatures) { return implementations[which].cpuFeatures & ~cpuFeatures; }

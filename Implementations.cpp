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

static const KernelEntryPoints sse41Kernels = {
    "asm", applyGrayscale_asm_impl, convolute_asm_1bpp, replaceData_asm_impl, sobel_responses_asm_1bpp,
    sobel_gradient_asm_1bpp, sobel_gradient_of_responses_asm_1bpp, applyNonMaxSuppression_asm_impl,
    applyThresholdLowHigh_asm_impl_1bpp, nullptr};
static const KernelEntryPoints avx2Kernels = {
    "avx2", applyGrayscale_avx2_impl, convolute_avx2_1bpp, replaceData_avx2_impl, sobel_responses_avx2_1bpp,
    sobel_gradient_avx2_1bpp, sobel_gradient_of_responses_avx2_1bpp, applyNonMaxSuppression_avx2_impl,
    applyThresholdLowHigh_avx2_impl_1bpp, applyHysteresis_avx2_impl};
static const KernelEntryPoints avx512Kernels = {
    "avx512", applyGrayscale_avx512_impl, convolute_avx512_1bpp, replaceData_avx512_impl, sobel_responses_avx512_1bpp,
    sobel_gradient_avx512_1bpp, sobel_gradient_of_responses_avx512_1bpp, applyNonMaxSuppression_avx512_impl,
    applyThresholdLowHigh_avx512_impl_1bpp, applyHysteresis_avx512_impl};

const Implementation implementations[kImplCount] = {
    {"C", "c", "C (scalar)", 0, nullptr, applyGrayscale_c, applyGaussBlur_c, applySobelOperator_c,
     applyNonMaxSuppression, applyThresholdLowHigh_c, applyHysteresisThreshold, xSobel_c, ySobel_c, nullptr},
    {"ASM", "asm", "ASM (SSE2..SSE4.1)", kCpuSse41, STREVIK_KERNEL_FLAGS_SSE41, applyGrayscale_asm,
     applyGaussBlur_asm, applySobelOperator_asm, applyNonMaxSuppression_asm, applyThresholdLowHigh_asm,
     applyHysteresisThreshold, xSobel_asm, ySobel_asm, &sse41Kernels},
    {"ASM_Y", "asm_y", "ASM_Y (AVX2)", kCpuAvx2 | kCpuPopcnt, STREVIK_KERNEL_FLAGS_AVX2, applyGrayscale_avx2,
     applyGaussBlur_avx2, applySobelOperator_avx2, applyNonMaxSuppression_avx2, applyThresholdLowHigh_avx2,
     applyHysteresis_avx2,
     xSobel_avx2, ySobel_avx2, &avx2Kernels},
    {"ASM_Z", "asm_z", "ASM_Z (AVX-512)", kCpuAvx512F | kCpuAvx512BW | kCpuAvx512VL | kCpuPopcnt,
     STREVIK_KERNEL_FLAGS_AVX512, applyGrayscale_avx512, applyGaussBlur_avx512, applySobelOperator_avx512,
     applyNonMaxSuppression_avx512, applyThresholdLowHigh_avx512, applyHysteresis_avx512, xSobel_avx512, ySobel_avx512,
     &avx512Kernels},
};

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

uint32_t lackedFeatures(uint8_t which, uint32_t cpuFeatures) { return implementations[which].cpuFeatures & ~cpuFeatures; }

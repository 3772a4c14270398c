#include "Implementations.h"

#include <string.h>

#include "CpuFeatures.h"
#include "GaussBlur.h"
#include "Grayscale.h"
#include "NonMaxSuppression.h"
#include "SobelOperator.h"
#include "Threshold.h"

const Implementation implementations[kImplCount] = {
    {"C", "c", "C (scalar)", 0, nullptr, applyGrayscale_c, applyGaussBlur_c, applySobelOperator_c,
     applyNonMaxSuppression, applyThresholdLowHigh_c, xSobel_c, ySobel_c},
    {"ASM", "asm", "ASM (SSE2..SSE4.1)", kCpuSse41, STREVIK_KERNEL_FLAGS_SSE41, applyGrayscale_asm,
     applyGaussBlur_asm, applySobelOperator_asm, applyNonMaxSuppression_asm, applyThresholdLowHigh_asm, xSobel_asm,
     ySobel_asm},
};

const PlannedImplementation plannedImplementations[kPlannedImplementationCount] = {{"ASM_Y", "asm_y"}};

int findImplementation(const char* word) {
    if (word == nullptr) return -1;
    for (uint8_t which = 0; which < kImplCount; which++) {
        if (strcmp(word, implementations[which].name) == 0 || strcmp(word, implementations[which].lowerName) == 0) {
            return which;
        }
    }
    return -1;
}

bool implementationSupported(uint8_t which, uint32_t cpuFeatures) {
    const uint32_t needed = implementations[which].cpuFeatures;
    return (cpuFeatures & needed) == needed;
}

// Stage 5: the double threshold, and a single threshold.
#pragma once

#include <stdint.h>

#include "Implementations.h"
#include "Structs.h"
#include "ThresholdKernel.h"

// The scalar three-level rule, shared with the remainder pass of the vectorised stage.
inline uint8_t thresholdLevel(uint16_t lum, uint8_t low, uint8_t high, uint8_t vlow, uint8_t vHigh) {
    if (lum < low) return 0;
    if (lum >= high) return vHigh;
    return vlow;
}

void applyThresholdLowHigh_c(const Image* src, const unsigned char thresholdlow,
                             const unsigned char thresholdHigh, const unsigned char vlow,
                             const unsigned char vHigh, Image* dst);
void applyThresholdLowHigh_asm(const Image* src, const unsigned char thresholdlow,
                               const unsigned char thresholdHigh, const unsigned char vlow,
                               const unsigned char vHigh, Image* dst);
// The same with the AVX2 and the AVX-512 kernel; the same bytes as _asm.
// applyThresholdLowHigh_<set> of each wider row (applyThresholdLowHigh_avx2,
// applyThresholdLowHigh_avx512).
#define STREVIK_THRESHOLD_TWIN(set, ...)                                                                       \
    void applyThresholdLowHigh_##set(const Image* src, unsigned char thresholdlow, unsigned char thresholdHigh, \
                                     unsigned char vlow, unsigned char vHigh, Image* dst);
STREVIK_WIDER_ROWS(STREVIK_THRESHOLD_TWIN)
#undef STREVIK_THRESHOLD_TWIN
void applyThreshold(const Image* src, const unsigned char threshold, Image* dst);

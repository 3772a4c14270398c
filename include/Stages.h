// The six stages as the report, the comparison and the result files name them.
#pragma once

#include <stdint.h>

#include "Structs.h"

// grey, blur, Sobel, non-maximum suppression, double threshold, hysteresis
constexpr int kStageCount = 6;

// As the comparison table and the chart label them.
inline const char* const stageLabels[kStageCount] = {"Grayscale", "Gauss Blur", "Sobel",
                                                     "NonMax",    "LowHigh",    "Hysteresis"};
// As the result files key them.
inline const char* const stageKeys[kStageCount] = {"grayscale", "gauss", "sobel", "nonmax", "lowhigh", "hysteresis"};
// The record's fields in pipeline order, for the loops over stages.
inline uint64_t Benchmark::*const stageFields[kStageCount] = {
    &Benchmark::grayscale_t, &Benchmark::gauss_t,   &Benchmark::sobel_t,
    &Benchmark::nonMax_t,    &Benchmark::lowHigh_t, &Benchmark::hysteresis_t,
};

#include "Ceilings.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Common.h"
#include "CpuFeatures.h"
#include "Statistics.h"
#include "Utils.h"

StagePasses stagePasses(int stage, uint8_t bpp, uint8_t gaussRadius) {
    StagePasses p = {};
    switch (stage) {
        case 0: {
            // The mean of the colour channels, as a weighted sum of them.
            const uint32_t channels = bpp <= 3 ? bpp : 3;
            p = {bpp, 1, CeilingArithmetic::WeightedSum, channels, 0, channels, channels - 1, 0, 0, 0};
            break;
        }
        case 1: {
            const uint32_t side = 2u * gaussRadius + 1, taps = side * side;
            p = {1, 1, CeilingArithmetic::WeightedSum, taps, 0, taps, taps - 1, 0, 0, 0};
            break;
        }
        case 2:
            // Two 3 x 3 gradients of six weights each, their squares summed, the square root.
            p = {1, 2, CeilingArithmetic::Gradient, 0, 0, 14, 11, 1, 0, 0};
            break;
        case 3:
            // The direction picks a pair of neighbours (three compares and
            // selects), the magnitude is compared with both and kept or not.
            p = {2, 1, CeilingArithmetic::CompareSelect, 0, 5, 0, 0, 0, 5, 5};
            break;
        case 4:
            p = {1, 1, CeilingArithmetic::CompareSelect, 0, 2, 0, 0, 0, 2, 2};
            break;
        default:
            // Strong or weak, and the pixel's level.
            p = {1, 1, CeilingArithmetic::CompareSelect, 0, 2, 0, 0, 0, 2, 2};
            break;
    }
    return p;
}

static const CeilingKernels kKernels[] = {
    {"AVX-512", 16, 64, ceilingStream_avx512, ceilingWeightedSums_avx512, ceilingGradients_avx512,
     ceilingCompareSelect_avx512},
    {"AVX2", 8, 32, ceilingStream_avx2, ceilingWeightedSums_avx2, ceilingGradients_avx2, ceilingCompareSelect_avx2},
    {"SSE4.1", 4, 16, ceilingStream_sse41, ceilingWeightedSums_sse41, ceilingGradients_sse41,
     ceilingCompareSelect_sse41},
};

const CeilingKernels* widestCeilingKernels(uint32_t cpuFeatures) {
    const uint32_t avx512 = kCpuAvx512F | kCpuAvx512BW | kCpuAvx512VL;
    if ((cpuFeatures & avx512) == avx512) return &kKernels[0];
    if (cpuFeatures & kCpuAvx2) return &kKernels[1];
    if (cpuFeatures & kCpuSse41) return &kKernels[2];
    return nullptr;
}

namespace {

// Weights of the gradients pass: |gx| = 0.6 x and |gy| = 0.8 x, so the
// magnitude gives x back.
const float kGradientWeightValues[kGradientWeights] = {0.1f, 0.2f,  0.1f, 0.05f, 0.1f, 0.05f,
                                                       0.2f, 0.1f,  0.2f, 0.1f,  0.1f, 0.1f};
// Compare-select steps whose outcome differs between lanes.
const int8_t kThresholds[kMostSteps] = {0, 40, -40, 10, -10, 0, 20, -20};
const int8_t kIfAbove[kMostSteps] = {50, -30, 20, -5, 60, -60, 5, 30};
const int8_t kOtherwise[kMostSteps] = {-50, 30, -20, 45, -15, 25, -35, 0};

// Where the fold of the memory passes goes, so that their reads count.
volatile uint8_t foldSink;

struct Pass {
    const CeilingKernels* kernels;
    StagePasses shape;
    size_t pixels;
    const uint8_t* input;  // bytesIn planes of `pixels` bytes
    std::vector<float> weights;
};

uint64_t timeMemory(const Pass& pass) {
    uint8_t* outs[2] = {nullptr, nullptr};
    const uint64_t start = rdtsc();
    for (uint32_t q = 0; q < pass.shape.bytesOut; q++) outs[q] = static_cast<uint8_t*>(checkedMalloc(pass.pixels ? pass.pixels : 1));
    foldSink = pass.kernels->stream(pass.input, pass.shape.bytesIn, outs, pass.shape.bytesOut, pass.pixels);
    const uint64_t cycles = rdtsc() - start;
    for (uint8_t* out : outs) free(out);
    return cycles;
}

uint64_t timeArithmetic(const Pass& pass) {
    // Every run starts from the same values.
    alignas(64) float floats[kFloatStateSize];
    alignas(64) int8_t bytes[kByteStateSize];
    for (uint32_t e = 0; e < kFloatStateSize; e++) floats[e] = 1.0f + float(e) / 256.0f;
    for (uint32_t e = 0; e < kByteStateSize; e++) bytes[e] = int8_t(e * 37);
    const uint64_t start = rdtsc();
    switch (pass.shape.arithmetic) {
        case CeilingArithmetic::WeightedSum:
            pass.kernels->weightedSums(pass.weights.data(), pass.shape.weights, floats, pass.pixels);
            break;
        case CeilingArithmetic::Gradient:
            pass.kernels->gradients(kGradientWeightValues, floats, pass.pixels);
            break;
        case CeilingArithmetic::CompareSelect:
            pass.kernels->compareSelect(kThresholds, kIfAbove, kOtherwise, pass.shape.steps, bytes, pass.pixels);
            break;
    }
    const uint64_t cycles = rdtsc() - start;
    foldSink = uint8_t(floats[0] > 0) ^ uint8_t(bytes[0]);
    return cycles;
}

}  // namespace

void measureStageCeilings(const CeilingKernels* kernels, const CeilingSettings* settings, StageCeilings* ceilings) {
    *ceilings = {};
    if (kernels == nullptr || settings->runs == 0) return;
    const size_t pixels = size_t(settings->width) * settings->height;
    Pass passes[kStageCount];
    uint8_t mostIn = 1;
    for (int stage = 0; stage < kStageCount; stage++) {
        passes[stage].kernels = kernels;
        passes[stage].shape = stagePasses(stage, settings->bpp, settings->gaussRadius);
        passes[stage].pixels = pixels;
        const uint32_t count = passes[stage].shape.weights;
        // Weights summing to 1 keep the sums where they started.
        passes[stage].weights.assign(count, count ? 1.0f / float(count) : 0.0f);
        if (passes[stage].shape.bytesIn > mostIn) mostIn = passes[stage].shape.bytesIn;
    }
    // One input for all: a stage reads the first planes of it.
    uint8_t* input = static_cast<uint8_t*>(checkedMalloc(pixels * mostIn + 1));
    for (size_t i = 0; i < pixels * mostIn; i++) input[i] = uint8_t(i * 2654435761u >> 24);
    for (Pass& pass : passes) pass.input = input;

    ceilings->measured = true;
    ceilings->set = kernels->set;
    ceilings->runs = settings->runs;
    for (StageCeiling& stage : ceilings->stages) {
        stage.memoryRuns = static_cast<uint64_t*>(checkedMalloc(settings->runs * sizeof(uint64_t)));
        stage.arithmeticRuns = static_cast<uint64_t*>(checkedMalloc(settings->runs * sizeof(uint64_t)));
    }
    for (uint32_t round = 0; round < settings->warmup + settings->runs; round++) {
        const bool timed = round >= settings->warmup;
        for (int stage = 0; stage < kStageCount; stage++) {
            const uint64_t memory = timeMemory(passes[stage]);
            const uint64_t arithmetic = timeArithmetic(passes[stage]);
            if (!timed) continue;
            ceilings->stages[stage].memoryRuns[round - settings->warmup] = memory;
            ceilings->stages[stage].arithmeticRuns[round - settings->warmup] = arithmetic;
        }
    }
    free(input);
    const double divisor = pixels ? double(pixels) : 1.0;
    for (StageCeiling& stage : ceilings->stages) {
        const uint64_t* memory = stage.memoryRuns;
        const uint64_t* arithmetic = stage.arithmeticRuns;
        stage.memory = medianOf(std::vector<uint64_t>(memory, memory + settings->runs)) / divisor;
        stage.arithmetic = medianOf(std::vector<uint64_t>(arithmetic, arithmetic + settings->runs)) / divisor;
    }
}

void freeStageCeilings(StageCeilings* ceilings) {
    for (StageCeiling& stage : ceilings->stages) {
        free(stage.memoryRuns);
        free(stage.arithmeticRuns);
    }
    *ceilings = {};
}

double floorOf(const StageCeiling* stage) { return stage->memory >= stage->arithmetic ? stage->memory : stage->arithmetic; }

bool memoryBinds(const StageCeiling* stage) { return stage->memory >= stage->arithmetic; }

bool timesFloor(double cyclesPerPixel, const StageCeiling* stage, double* multiple) {
    const double floor = floorOf(stage);
    if (!(floor > 0)) return false;
    *multiple = cyclesPerPixel / floor;
    return true;
}

const char* standingOf(double multiple, const StageCeiling* stage) {
    if (multiple > kAtSpeedMultiple) return "";
    return memoryBinds(stage) ? "at memory speed" : "at arithmetic speed";
}

#include "Ceilings.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Common.h"
#include "CpuFeatures.h"
#include "Implementations.h"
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

// The passes of every set, narrowest first: SSE4.1's, then each wider row's,
// with the features their vectors need.
#define STREVIK_CEILING_KERNELS(set, name, lowerName, heading, cpuFeatures, kernelFlags, vectors, vectorFeatures, \
                                vectorBytes)                                                                    \
    {vectors, vectorBytes / 4, vectorBytes, ceilingStream_##set, ceilingWeightedSums_##set, ceilingGradients_##set, \
     ceilingCompareSelect_##set},
static const CeilingKernels kKernels[] = {
    {"SSE4.1", 4, 16, ceilingStream_sse41, ceilingWeightedSums_sse41, ceilingGradients_sse41,
     ceilingCompareSelect_sse41},
    STREVIK_WIDER_ROWS(STREVIK_CEILING_KERNELS)
};
#undef STREVIK_CEILING_KERNELS
#define STREVIK_VECTOR_FEATURES(set, name, lowerName, heading, cpuFeatures, kernelFlags, vectors, vectorFeatures, ...) \
    uint32_t(vectorFeatures),
static const uint32_t kKernelFeatures[] = {kCpuSse41, STREVIK_WIDER_ROWS(STREVIK_VECTOR_FEATURES)};
#undef STREVIK_VECTOR_FEATURES

const CeilingKernels* widestCeilingKernels(uint32_t cpuFeatures) {
    for (size_t set = sizeof kKernels / sizeof *kKernels; set-- > 0;) {
        if ((cpuFeatures & kKernelFeatures[set]) == kKernelFeatures[set]) return &kKernels[set];
    }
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
    std::vector<float> weights;
};

// The memory pass of one stage from `ins` into fresh blocks `outs`, allocated
// inside the window as the stage allocates its output.
uint64_t timeMemory(const Pass& pass, const uint8_t* const* ins, uint8_t** outs) {
    const uint64_t start = rdtsc();
    for (uint32_t q = 0; q < pass.shape.bytesOut; q++) {
        outs[q] = static_cast<uint8_t*>(checkedMalloc(pass.pixels ? pass.pixels : 1));
    }
    foldSink = pass.kernels->stream(ins, pass.shape.bytesIn, outs, pass.shape.bytesOut, pass.pixels);
    return rdtsc() - start;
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

// One round of every stage's two passes; the times go to run `run` when timed.
static void ceilingRound(StageCeilings* ceilings, bool timed, uint32_t run) {
    const CeilingSettings* settings = &ceilings->settings;
    const size_t pixels = size_t(settings->width) * settings->height;
    // Each stage reads what the one before it wrote, as in the pipeline, so
    // that its input is as warm in the caches as the stage's own; the blocks
    // of a round are freed at its end, as a run frees its images.
    uint8_t* blocks[kStageCount][2] = {};
    const uint8_t* ins[4];
    for (uint32_t p = 0; p < settings->bpp; p++) ins[p] = settings->source + p * pixels;
    for (int stage = 0; stage < kStageCount; stage++) {
        Pass pass = {ceilings->kernels, stagePasses(stage, settings->bpp, settings->gaussRadius), pixels, {}};
        // Weights summing to 1 keep the sums where they started.
        pass.weights.assign(pass.shape.weights, pass.shape.weights ? 1.0f / float(pass.shape.weights) : 0.0f);
        const uint64_t memory = timeMemory(pass, ins, blocks[stage]);
        const uint64_t arithmetic = timeArithmetic(pass);
        for (uint32_t q = 0; q < pass.shape.bytesOut; q++) ins[q] = blocks[stage][q];
        if (!timed) continue;
        ceilings->stages[stage].memoryRuns[run] = memory;
        ceilings->stages[stage].arithmeticRuns[run] = arithmetic;
    }
    for (auto& stageBlocks : blocks) {
        for (uint8_t* block : stageBlocks) free(block);
    }
}

void startStageCeilings(const CeilingKernels* kernels, const CeilingSettings* settings, StageCeilings* ceilings) {
    *ceilings = {};
    if (kernels == nullptr || settings->runs == 0) return;
    ceilings->measured = true;
    ceilings->set = kernels->set;
    ceilings->runs = settings->runs;
    ceilings->kernels = kernels;
    ceilings->settings = *settings;
    for (StageCeiling& stage : ceilings->stages) {
        stage.memoryRuns = static_cast<uint64_t*>(checkedMalloc(settings->runs * sizeof(uint64_t)));
        stage.arithmeticRuns = static_cast<uint64_t*>(checkedMalloc(settings->runs * sizeof(uint64_t)));
    }
    for (uint32_t round = 0; round < settings->warmup; round++) ceilingRound(ceilings, false, 0);
}

void timedCeilingRound(StageCeilings* ceilings) {
    if (!ceilings->measured || ceilings->timedRounds >= ceilings->runs) return;
    ceilingRound(ceilings, true, ceilings->timedRounds++);
}

void finishStageCeilings(StageCeilings* ceilings) {
    if (!ceilings->measured) return;
    // Rounds never run count as nothing measured.
    const uint32_t runs = ceilings->timedRounds;
    ceilings->runs = runs;
    if (runs == 0) ceilings->measured = false;
    const CeilingSettings* settings = &ceilings->settings;
    const double pixels = double(settings->width) * settings->height;
    const double divisor = pixels > 0 ? pixels : 1.0;
    for (StageCeiling& stage : ceilings->stages) {
        const uint64_t* memory = stage.memoryRuns;
        const uint64_t* arithmetic = stage.arithmeticRuns;
        stage.memory = runs ? medianOf(std::vector<uint64_t>(memory, memory + runs)) / divisor : 0;
        stage.arithmetic = runs ? medianOf(std::vector<uint64_t>(arithmetic, arithmetic + runs)) / divisor : 0;
    }
}

void measureStageCeilings(const CeilingKernels* kernels, const CeilingSettings* settings, StageCeilings* ceilings) {
    startStageCeilings(kernels, settings, ceilings);
    for (uint32_t run = 0; run < ceilings->runs; run++) timedCeilingRound(ceilings);
    finishStageCeilings(ceilings);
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

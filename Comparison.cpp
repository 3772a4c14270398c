#include "Comparison.h"

#include <assert.h>
#include <stddef.h>

#include <algorithm>

#include "Hysteresis.h"

static uint8_t byteDifference(uint8_t a, uint8_t b) {
    return a > b ? uint8_t(a - b) : uint8_t(b - a);
}

// Pixels at which a stage's one-byte outputs differ, and the largest
// difference. A stage with a second output (Sobel's direction) counts a pixel
// once when either output differs there.
static StageDifference differenceOf(const Image* scalar, const Image* vectorised,
                                    const Image* scalarSecond = nullptr, const Image* vectorisedSecond = nullptr) {
    assert(scalar->bpp == 1 && vectorised->bpp == 1);
    assert(scalar->width == vectorised->width && scalar->height == vectorised->height);
    assert((scalarSecond == nullptr) == (vectorisedSecond == nullptr));
    StageDifference difference = {0, 0};
    const size_t pixels = size_t(scalar->width) * scalar->height;
    for (size_t i = 0; i < pixels; i++) {
        uint8_t largest = byteDifference(scalar->data[i], vectorised->data[i]);
        if (scalarSecond != nullptr) {
            const uint8_t second = byteDifference(scalarSecond->data[i], vectorisedSecond->data[i]);
            if (second > largest) largest = second;
        }
        if (largest != 0) difference.pixels++;
        if (largest > difference.maxDifference) difference.maxDifference = largest;
    }
    return difference;
}

Comparison compareImplementations(const Image* src, const PipelineSettings* settings, uint8_t which) {
    Comparison comparison = {};
    StageImages scalar, vectorised;
    runPipeline(src, settings, kImplScalar, nullptr, nullptr, &scalar);
    runPipeline(src, settings, which, nullptr, nullptr, &vectorised);
    comparison.finalPixels = differenceOf(&scalar.result, &vectorised.result).pixels;
    const size_t pixels = size_t(src->width) * src->height;
    comparison.scalarEdges = uint64_t(std::count_if(scalar.result.data, scalar.result.data + pixels,
                                                    [](uint8_t level) { return level != 0; }));
    freeStageImages(&vectorised);

    // Each vectorised stage on the scalar stage's input, so a difference is
    // the stage's own and not carried over from an earlier one.
    const Implementation& row = implementations[which];
    StageImages stage;
    row.grayscale(src, &stage.grey);
    row.gaussBlur(&scalar.grey, kernelSideOf(settings), settings->gaussSigma, &stage.gauss);
    row.sobelOperator(&scalar.gauss, &stage.magnitude, &stage.direction);
    row.nonMaxSuppression(&scalar.magnitude, &scalar.direction, &stage.nonMax);
    row.thresholdLowHigh(&scalar.nonMax, settings->minThreshold, settings->maxThreshold, weakLevel, strongLevel,
                         &stage.lowHigh);
    // Hysteresis has one implementation, which both pipelines run.
    applyHysteresisThreshold(&scalar.lowHigh, &stage.result);

    comparison.stages[0] = differenceOf(&scalar.grey, &stage.grey);
    comparison.stages[1] = differenceOf(&scalar.gauss, &stage.gauss);
    comparison.stages[2] = differenceOf(&scalar.magnitude, &stage.magnitude, &scalar.direction, &stage.direction);
    comparison.stages[3] = differenceOf(&scalar.nonMax, &stage.nonMax);
    comparison.stages[4] = differenceOf(&scalar.lowHigh, &stage.lowHigh);
    comparison.stages[5] = differenceOf(&scalar.result, &stage.result);
    freeStageImages(&stage);
    freeStageImages(&scalar);
    return comparison;
}

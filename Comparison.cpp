/*
 * Measures how far chosen implementations stray from the scalar one on an image. Each chosen row
 * is run twice: as a whole pipeline, to compare the final edges, and stage by stage on the scalar
 * outputs, so that a difference is charged to the stage that makes it. The first chosen row is
 * kept as a second reference for the later ones. The stage images are freed here; a difference
 * image goes to the caller.
 */
#include "Comparison.h"

#include <assert.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "Common.h"
#include "Hysteresis.h"

// The smaller is taken from the larger, since 3 - 5 cast to a byte would be 254 instead of 2.
static uint8_t byteDifference(uint8_t a, uint8_t b) {
    return a > b ? uint8_t(a - b) : uint8_t(b - a);
}

// Counts the pixels that differ and finds the largest difference. With a second pair of images a
// pixel is counted once even if it differs in both: differences of 2 and 5 add one pixel, and 5 is
// held against the maximum. The sizes must be equal, because one index walks all the images.
StageDifference differenceOf(const Image* expected, const Image* actual, const Image* expectedSecond,
                             const Image* actualSecond) {
    assert(expected->bpp == 1 && actual->bpp == 1);
    assert(expected->width == actual->width && expected->height == actual->height);
    assert((expectedSecond == nullptr) == (actualSecond == nullptr));
    StageDifference difference = {0, 0};
    const size_t pixels = size_t(expected->width) * expected->height;
    for (size_t i = 0; i < pixels; i++) {
        uint8_t largest = byteDifference(expected->data[i], actual->data[i]);
        if (expectedSecond != nullptr) {
            const uint8_t second = byteDifference(expectedSecond->data[i], actualSecond->data[i]);
            if (second > largest) largest = second;
        }
        if (largest != 0) difference.pixels++;
        if (largest > difference.maxDifference) difference.maxDifference = largest;
    }
    return difference;
}

// Every stage's difference between two sets of stage outputs.
static void stageDifferences(const StageImages* expected, const StageImages* actual,
                             StageDifference (&stages)[kStageCount]) {
    stages[0] = differenceOf(&expected->grey, &actual->grey);
    stages[1] = differenceOf(&expected->gauss, &actual->gauss);
    // Magnitude and direction come from one operator, so they count as one stage.
    stages[2] = differenceOf(&expected->magnitude, &actual->magnitude, &expected->direction, &actual->direction);
    stages[3] = differenceOf(&expected->nonMax, &actual->nonMax);
    stages[4] = differenceOf(&expected->lowHigh, &actual->lowHigh);
    stages[5] = differenceOf(&expected->result, &actual->result);
}

// Each stage of row `which` on the scalar stage's input.
static StageImages stagesOnScalarInput(const Image* src, const PipelineSettings* settings, uint8_t which,
                                       const StageImages* scalar) {
    const Implementation& row = implementations[which];
    StageImages stage;
    row.grayscale(src, &stage.grey);
    // From here on the input is the scalar output, not this row's own, so a grey value off by one
    // does not spread into the blur's count.
    row.gaussBlur(&scalar->grey, kernelSideOf(settings), settings->gaussSigma, &stage.gauss);
    row.sobelOperator(&scalar->gauss, &stage.magnitude, &stage.direction);
    row.nonMaxSuppression(&scalar->magnitude, &scalar->direction, &stage.nonMax);
    row.thresholdLowHigh(&scalar->nonMax, settings->minThreshold, settings->maxThreshold, weakLevel, strongLevel,
                         &stage.lowHigh);
    // Hysteresis has one implementation, which every pipeline runs.
    applyHysteresisThreshold(&scalar->lowHigh, &stage.result);
    return stage;
}

void compareImplementations(const Image* src, const PipelineSettings* settings, const uint8_t* rows,
                            uint32_t count, Comparison* comparisons, Image* difference) {
    StageImages scalar;
    runPipeline(src, settings, kImplScalar, nullptr, nullptr, &scalar);
    const size_t pixels = size_t(src->width) * src->height;
    const uint64_t scalarEdges =
        uint64_t(std::count_if(scalar.result.data, scalar.result.data + pixels, [](uint8_t level) { return level != 0; }));
    // What the others are compared with: the first row's final edges and stage outputs.
    Image firstResult = {};
    // Zeroed so that with a count of 0 the clean-up at the end gets null pointers.
    StageImages firstStages = {};
    for (uint32_t k = 0; k < count; k++) {
        Comparison& comparison = comparisons[k];
        // The fields that compare with the first row stay clear for the first row itself.
        comparison = {};
        comparison.scalarEdges = scalarEdges;
        StageImages whole;
        runPipeline(src, settings, rows[k], nullptr, nullptr, &whole);
        comparison.finalPixels = differenceOf(&scalar.result, &whole.result).pixels;
        if (k == 0) {
            if (difference != nullptr) *difference = differenceImage(&scalar.result, &whole.result);
            firstResult = whole.result;
            // firstResult now owns these pixels; without the null, freeStageImages below would
            // release them while later rows still need them.
            whole.result.data = nullptr;
        } else {
            comparison.finalPixelsFromFirst = differenceOf(&firstResult, &whole.result).pixels;
        }
        freeStageImages(&whole);

        StageImages stages = stagesOnScalarInput(src, settings, rows[k], &scalar);
        stageDifferences(&scalar, &stages, comparison.stages);
        if (k == 0) {
            // The buffers pass to firstStages, which is freed once after the loop; later rows free
            // theirs at once.
            firstStages = stages;
        } else {
            stageDifferences(&firstStages, &stages, comparison.stagesFromFirst);
            freeStageImages(&stages);
        }
    }
    free(firstResult.data);
    freeStageImages(&firstStages);
    freeStageImages(&scalar);
}

Comparison compareImplementations(const Image* src, const PipelineSettings* settings, uint8_t which) {
    Comparison comparison;
    compareImplementations(src, settings, &which, 1, &comparison);
    return comparison;
}

// The caller owns the returned pixels. Any level other than 0 counts as an edge, so 128 against
// 255 gets kBothEdges here, although differenceOf counts it as a difference.
Image differenceImage(const Image* expected, const Image* actual) {
    assert(expected->bpp == 1 && actual->bpp == 1);
    assert(expected->width == actual->width && expected->height == actual->height);
    Image image;
    emptyImageWithFormat(expected->width, expected->height, 3, &image);
    const size_t pixels = size_t(expected->width) * expected->height;
    static const uint8_t kNeither[3] = {0, 0, 0};
    for (size_t i = 0; i < pixels; i++) {
        const bool inExpected = expected->data[i] != 0;
        const bool inActual = actual->data[i] != 0;
        const uint8_t* colour = inExpected ? (inActual ? kBothEdges : kOnlyExpected) : (inActual ? kOnlyActual : kNeither);
        memcpy(image.data + 3 * i, colour, 3);
    }
    return image;
}

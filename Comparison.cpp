#include "Comparison.h"

#include <assert.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "Common.h"

static uint8_t byteDifference(uint8_t a, uint8_t b) {
    return a > b ? uint8_t(a - b) : uint8_t(b - a);
}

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
    for (int s = 0; s < kStageCount; s++) {
        const StageOutput* outputs = stageList[s].outputs;
        const bool second = outputs[1].image != nullptr;
        stages[s] = differenceOf(&(expected->*outputs[0].image), &(actual->*outputs[0].image),
                                 second ? &(expected->*outputs[1].image) : nullptr,
                                 second ? &(actual->*outputs[1].image) : nullptr);
    }
}

// Each stage of row `which` on the scalar stage's input.
static StageImages stagesOnScalarInput(const Image* src, const PipelineSettings* settings, uint8_t which,
                                       const StageImages* scalar) {
    StageImages stage;
    for (int s = 0; s < kStageCount; s++) runStage(s, &implementations[which], src, scalar, &stage, settings);
    return stage;
}

// What a row's step images carry before ".png" in compare mode.
static std::string stepSuffixOf(uint8_t which) {
    return which == kImplScalar ? "" : std::string("-") + implementations[which].lowerName;
}

void compareImplementations(const Image* src, const PipelineSettings* settings, const uint8_t* rows,
                            uint32_t count, Comparison* comparisons, Image* difference, bool stepImages) {
    StageImages scalar;
    runPipeline(src, settings, kImplScalar, nullptr, stepImages ? stepSuffixOf(kImplScalar).c_str() : nullptr,
                &scalar);
    const size_t pixels = size_t(src->width) * src->height;
    const uint64_t scalarEdges =
        uint64_t(std::count_if(scalar.result.data, scalar.result.data + pixels, [](uint8_t level) { return level != 0; }));
    // What the others are compared with: the first row's final edges and stage outputs.
    Image firstResult = {};
    StageImages firstStages = {};
    for (uint32_t k = 0; k < count; k++) {
        Comparison& comparison = comparisons[k];
        comparison = {};
        comparison.scalarEdges = scalarEdges;
        StageImages whole;
        runPipeline(src, settings, rows[k], nullptr, stepImages ? stepSuffixOf(rows[k]).c_str() : nullptr, &whole);
        comparison.finalPixels = differenceOf(&scalar.result, &whole.result).pixels;
        if (k == 0) {
            if (difference != nullptr) *difference = differenceImage(&scalar.result, &whole.result);
            firstResult = whole.result;
            whole.result.data = nullptr;
        } else {
            comparison.finalPixelsFromFirst = differenceOf(&firstResult, &whole.result).pixels;
        }
        freeStageImages(&whole);

        StageImages stages = stagesOnScalarInput(src, settings, rows[k], &scalar);
        stageDifferences(&scalar, &stages, comparison.stages);
        if (k == 0) {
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

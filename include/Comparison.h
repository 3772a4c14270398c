// Where an implementation's pixels differ from the scalar one's.
#pragma once

#include <stdint.h>

#include "Implementations.h"
#include "Pipeline.h"
#include "Stages.h"
#include "Structs.h"

// Where two implementations differ in one stage, each given the scalar
// pipeline's input to it.
struct StageDifference {
    uint64_t pixels;         // output pixels that differ (Sobel: magnitude or direction)
    uint8_t maxDifference;   // largest absolute difference of an output byte
};
struct Comparison {
    StageDifference stages[kStageCount];
    uint64_t finalPixels;    // pixels of the final edge images that differ
    uint64_t scalarEdges;    // edge pixels of the scalar pipeline's final image
};
// Runs the scalar and row `which`'s whole pipeline once each, untimed, and
// each of the row's stages on the scalar stage's input, and counts the
// differences.
Comparison compareImplementations(const Image* src, const PipelineSettings* settings,
                                  uint8_t which = kImplVectorised);

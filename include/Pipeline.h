// One run of the six stages, each timed on its own.
#pragma once

#include <stdint.h>

#include "Structs.h"

// Everything one pipeline run needs besides its input.
struct PipelineSettings {
    uint8_t gaussRadius;   // 0 to 7
    float gaussSigma;
    uint8_t minThreshold;
    uint8_t maxThreshold;
};

// The levels of the double threshold: weak and strong edge pixels.
constexpr uint8_t weakLevel = 128;
constexpr uint8_t strongLevel = 255;

// Side of the blur kernel: 2 * radius + 1.
inline uint8_t kernelSideOf(const PipelineSettings* settings) { return uint8_t(2 * settings->gaussRadius + 1); }

// The output images of every stage of one run (each owns its data).
struct StageImages {
    Image grey, gauss, magnitude, direction, nonMax, lowHigh, result;
};
void freeStageImages(StageImages* images);

// Start stamp of the stage being timed.
extern uint64_t temp_t;

// The one pipeline behind every mode, with the stages of row `which` of the
// implementation table. With a record, each stage call alone is timed into
// it. With stepSuffix, the nine step images are written, the suffix before
// ".png". With keep, the stage outputs are handed over instead of freed.
void runPipeline(const Image* src, const PipelineSettings* settings, uint8_t which, Benchmark* benchmark,
                 const char* stepSuffix, StageImages* keep);

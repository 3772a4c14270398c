// One run of the six stages, each timed on its own.
#pragma once

#include <stdint.h>

#include "StageCounters.h"
#include "Structs.h"
#include "Utils.h"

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

// Runs `stage` and, given a record, times it into the record's field of
// `stageIndex`, the start stamp held in temp_t. `stage` holds the choice of
// implementation and the stage call alone: logging, file output and
// comparisons stay outside the window so they never enter the counts. Given
// `disturbances` too, the counters are read before the start stamp and after
// the end stamp, so their reading costs no cycles of the stage.
template <typename Stage>
void timeStage(Benchmark* benchmark, int stageIndex, RunDisturbances* disturbances, Stage stage) {
    CounterReading before = {}, after = {};
    const bool counting = benchmark && disturbances && readStageCounters(&before);
    if (benchmark) temp_t = rdtsc();
    stage();
    if (benchmark) benchmark->*stageFields[stageIndex] = rdtsc() - temp_t;
    if (benchmark && disturbances) {
        StageDisturbance& counts = disturbances->stages[stageIndex];
        counts = {};
        if (counting && readStageCounters(&after)) counts = disturbanceBetween(&before, &after);
    }
}

// The one pipeline behind every mode, with the stages of row `which` of the
// implementation table. With a record, each stage call alone is timed into
// it. With stepSuffix, the nine step images are written, the suffix before
// ".png". With keep, the stage outputs are handed over instead of freed.
// With a record and `disturbances`, the software counters are read around
// each timed stage, outside its time stamps, into the parallel record.
void runPipeline(const Image* src, const PipelineSettings* settings, uint8_t which, Benchmark* benchmark,
                 const char* stepSuffix, StageImages* keep, RunDisturbances* disturbances = nullptr);

// Called at the start of every pipeline run with its row and whether it is
// timed; null (the default) calls nothing. Lets the tests see the order in
// which the untimed and the timed runs happen.
typedef void (*PipelineObserver)(uint8_t which, bool timed);
extern PipelineObserver pipelineObserver;

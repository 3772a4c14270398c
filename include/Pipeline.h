// One run of the stages of the list, each timed on its own.
#pragma once

#include <stdint.h>

#include "StageCounters.h"
#include "Stages.h"
#include "Structs.h"
#include "Utils.h"

// Start stamp of the stage being timed.
extern uint64_t temp_t;

// Runs `work` and, given a record, times it into the field of stage
// `stageIndex` of the list, the start stamp held in temp_t. `work` holds the
// choice of implementation and the stage call alone: logging, file output and
// comparisons stay outside the window so they never enter the counts. Given
// `disturbances` too, the counters (software and hardware) are read before
// the start stamp and after the end stamp, so their reading costs no cycles
// of the stage.
template <typename Work>
void timeStage(Benchmark* benchmark, int stageIndex, RunDisturbances* disturbances, Work work) {
    CounterReading before = {}, after = {};
    HardwareReading hardwareBefore = {}, hardwareAfter = {};
    const bool counting = benchmark && disturbances && readStageCounters(&before);
    // Read nearest the window, so that the software group's read stays out of it.
    const bool countingHardware = benchmark && disturbances && readHardwareCounters(&hardwareBefore);
    if (benchmark) temp_t = rdtsc();
    work();
    if (benchmark) benchmark->*stageList[stageIndex].field = rdtsc() - temp_t;
    if (benchmark && disturbances) {
        StageHardware& hardware = disturbances->hardware[stageIndex];
        hardware = {};
        if (countingHardware && readHardwareCounters(&hardwareAfter)) {
            hardware = hardwareBetween(&hardwareBefore, &hardwareAfter);
        }
        StageDisturbance& counts = disturbances->stages[stageIndex];
        counts = {};
        if (counting && readStageCounters(&after)) counts = disturbanceBetween(&before, &after);
    }
}

// The one pipeline behind every mode, with the stages of row `which` of the
// implementation table. With a record, each stage call alone is timed into
// it. With stepSuffix, the step images are written, the suffix before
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

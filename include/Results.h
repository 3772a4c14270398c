// What one invocation measured: the records the report, the comparison table
// and the result files are made from.
#pragma once

#include <stdint.h>

#include "Ceilings.h"
#include "Comparison.h"
#include "Implementations.h"
#include "Options.h"
#include "StageCounters.h"
#include "Statistics.h"

struct BaselineTable;

// The 95 % interval of a speed-up; `known` is false where there is none
// (no kept run on either side).
struct SpeedupInterval {
    bool known;
    Interval interval;
};

// The runs of one implementation and what its report printed.
struct Measurement {
    uint8_t which;             // row of the implementation table
    Benchmark* runs;           // one record per run, in order
    uint32_t times;
    BenchmarkSummary summary;
    RunDisturbances* disturbances;  // parallel to runs: the counters inside each timed stage
    // In compare mode, for every measurement but the scalar one: the interval
    // of each stage's speed-up over the scalar runs, and of the total's.
    SpeedupInterval speedupIntervals[kStageCount + 1];
    bool ownsRuns = false;          // runs were allocated with the measurement and go with it
    // Each stage's mean cost as a multiple of its floor, where the floors
    // were measured; and its hardware rates, where the counters were read.
    struct {
        bool known;
        double multiple;
    } floorMultiples[kStageCount] = {};
    struct {
        bool known;
        HardwareRates rates;
    } hardwareRates[kStageCount] = {};
};

struct Results {
    const RunParameters* params;
    uint32_t width, height;              // of the input image
    Measurement measured[kImplCount];    // the implementations run, in table order
    uint32_t measuredCount;              // 0 without "-be" or "-cmp"
    bool compared;                       // "-cmp": comparisons are filled
    Comparison comparisons[kImplCount];  // entry m: measured[m] against measured[0], the scalar row (m >= 1)
    double tscHz;                        // time-stamp-counter ticks per second
    const BaselineTable* baseline;       // "-baseline": the run against the saved one; null otherwise
    StageCeilings ceilings;              // each stage's floor, measured after the runs
};

// Benchmark records for `times` runs (checked allocation).
Benchmark* allocateRuns(uint32_t times);
// The next measurement: row `which`, room for `times` runs and the counters
// of each. Its records are `runs` when given (the caller keeps them), else
// allocated here. freeMeasurements releases what was allocated here.
Measurement* addMeasurement(Results* results, uint8_t which, uint32_t times, Benchmark* runs = nullptr);
void freeMeasurements(Results* results);

// Once the runs are in: every measurement's outlier pass and summary and, when
// compared, its speed-up intervals, so that the report and the result files
// read the same figures without working them out twice.
void summarizeMeasurements(Results* results);

/*
 * Manages the measurements held in Results: adds them, derives their figures and frees them. Each
 * measurement has its run array, owned or borrowed, and its own disturbance records. Once the runs
 * are filled, summarizeMeasurements computes what the result writers read; freeMeasurements comes
 * last.
 */
#include "Results.h"

#include <stdlib.h>

#include "Common.h"

Benchmark* allocateRuns(uint32_t times) {
    return static_cast<Benchmark*>(checkedMalloc(size_t(times) * sizeof(Benchmark)));
}

// Passing null for `runs` allocates an array that the measurement owns; otherwise the caller's
// array is borrowed, must hold `times` entries and must outlive the measurement.
Measurement* addMeasurement(Results* results, uint8_t which, uint32_t times, Benchmark* runs) {
    Measurement* measured = &results->measured[results->measuredCount++];
    *measured = {};
    measured->which = which;
    measured->times = times;
    measured->ownsRuns = runs == nullptr;
    measured->runs = runs != nullptr ? runs : allocateRuns(times);
    measured->disturbances = static_cast<RunDisturbances*>(checkedMalloc(size_t(times) * sizeof(RunDisturbances)));
    return measured;
}

void freeMeasurements(Results* results) {
    for (uint32_t m = 0; m < results->measuredCount; m++) {
        Measurement* measured = &results->measured[m];
        // Borrowed runs stay with their owner; the pointer is merely cleared.
        if (measured->ownsRuns) free(measured->runs);
        free(measured->disturbances);
        measured->runs = nullptr;
        measured->disturbances = nullptr;
    }
    // Reset after the loop that depends on it, so a second call finds no measurements to free.
    results->measuredCount = 0;
    freeStageCeilings(&results->ceilings);
}

void summarizeMeasurements(Results* results) {
    for (uint32_t m = 0; m < results->measuredCount; m++) {
        Measurement* measured = &results->measured[m];
        measured->summary = summarizeBenchmarks(measured->runs, measured->times);
        const uint64_t pixels = uint64_t(results->width) * results->height;
        for (int stage = 0; stage < kStageCount; stage++) {
            auto& floor = measured->floorMultiples[stage];
            // The summary above must be ready, as its means are used here. The pixel test precedes
            // the division: 2,500,000 cycles over 1,000,000 pixels are 2.5 per pixel.
            floor.known = results->ceilings.measured && pixels > 0 &&
                          timesFloor(double(measured->summary.stageMeans[stage]) / double(pixels),
                                     &results->ceilings.stages[stage], &floor.multiple);
            auto& hardware = measured->hardwareRates[stage];
            hardware.known = keptHardwareRates(measured->runs, measured->disturbances, measured->times, stage, pixels,
                                               &hardware.rates);
        }
    }
    if (!results->compared) return;
    // After every outlier pass: the intervals are over the kept runs of both sides.
    const Measurement* reference = &results->measured[0];
    for (uint32_t m = 1; m < results->measuredCount; m++) {
        Measurement* measured = &results->measured[m];
        // Includes kStageCount, the slot for the total.
        for (int stage = 0; stage <= kStageCount; stage++) {
            SpeedupInterval* cell = &measured->speedupIntervals[stage];
            cell->known = keptSpeedupInterval(reference->runs, reference->times, measured->runs, measured->times,
                                              stage, &cell->interval);
        }
    }
}

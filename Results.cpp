/*
 * Reduces each measurement's runs to a summary, then, in compare mode, estimates the speedup of
 * every later measurement against the first.
 */
#include "Results.h"

void summarizeMeasurements(Results* results) {
    for (uint32_t m = 0; m < results->measuredCount; m++) {
        Measurement* measured = &results->measured[m];
        measured->summary = summarizeBenchmarks(measured->runs, measured->times);
    }
    if (!results->compared) return;
    // After every outlier pass: the intervals are over the kept runs of both sides.
    const Measurement* reference = &results->measured[0];
    for (uint32_t m = 1; m < results->measuredCount; m++) {
        Measurement* measured = &results->measured[m];
        // The bound is inclusive because index kStageCount selects the run's total.
        for (int stage = 0; stage <= kStageCount; stage++) {
            SpeedupInterval* cell = &measured->speedupIntervals[stage];
            // False, with the interval left unwritten, when either side kept no runs or a
            // resampled measured mean is zero.
            cell->known = keptSpeedupInterval(reference->runs, reference->times, measured->runs, measured->times,
                                              stage, &cell->interval);
        }
    }
}

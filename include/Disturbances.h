// What the counters and the run totals say about the trust a reader may put
// in the figures: runs interrupted inside a timed stage, and a first run far
// slower than the others (a cold run that the outlier pass kept).
#pragma once

#include <stdint.h>

#include <string>

#include "Results.h"

// The first run's total divided by the median total of the other runs, when
// there are at least 3 runs, the outlier pass kept the first one and the
// median is not 0; false otherwise.
bool firstRunSlowdown(const Benchmark* runs, uint32_t times, double* ratio);
// Above this slowdown the first run is reported as cold.
constexpr double kColdRunRatio = 1.5;

// Of the runs the outlier pass kept (every measured implementation's), how
// many were interrupted inside a timed stage.
struct InterruptedRuns {
    uint32_t interrupted;
    uint32_t kept;
};
InterruptedRuns interruptedKeptRuns(const Results* results);

// The warning lines for standard error, after the outlier pass: one when a
// kept run was interrupted, one when a first run was cold (the slowest of
// them in compare mode). Empty when there is nothing to say.
std::string disturbanceWarnings(const Results* results);

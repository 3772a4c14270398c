// Benchmark statistics: totals, mean, deviation and the outlier pass.
#pragma once

#include <stdint.h>

#include <vector>

#include "Stages.h"
#include "Structs.h"

// What the report prints for one list of runs.
struct BenchmarkSummary {
    uint64_t stageMeans[kStageCount];  // cycles, mean over the kept runs, truncated
    uint64_t totalMean;                // cycles, mean total of the kept runs
    double deviation;                  // population deviation of the kept totals, cycles
    double deviationPercent;           // of totalMean
    uint32_t outliers;                 // runs dropped
    float outlierPercent;              // of all runs
};

uint64_t getBenchmarkTotal(const Benchmark* benchmark);
uint64_t getMean(const Benchmark* benchmarkList, uint32_t size);
double getStdDeviation(const Benchmark* benchmarkList, uint32_t size, uint64_t mean);
// Outlier pass (sets each record's valid flag) and the report's figures.
BenchmarkSummary summarizeBenchmarks(Benchmark* list, uint32_t times);

// One stage's cycles of a run; stage kStageCount is the run's total.
uint64_t cyclesOf(const Benchmark* run, int stage);
// The median of a list (the mean of the middle two for an even count); 0 when empty.
double medianOf(std::vector<uint64_t> values);
// Median and minimum of one stage (kStageCount: the total) over the runs
// the outlier pass kept; both 0 when none is kept.
void keptMedianAndMinimum(const Benchmark* runs, uint32_t times, int stage, double* median, uint64_t* minimum);
// Speed-up of `cycles` over the reference's; false when there are no cycles
// to divide by.
bool speedupOf(uint64_t referenceCycles, uint64_t cycles, double* speedup);

// A 95 % interval of the ratio mean(reference) / mean(measured), by the
// percentile bootstrap: each of kBootstrapResamples resamples draws, with
// replacement, as many values from each list as it holds, but at most
// kBootstrapMaxDraws (a longer list then gets the interval that many runs
// would give: a little wider than all of them would, never narrower, at a
// bounded cost); the interval runs
// from the 2.5th to the 97.5th percentile of the resampled ratios. No
// distribution is assumed, and the draws come from a fixed seed, so the same
// lists always give the same interval. False when a list is empty or a
// resampled mean of `measured` is 0.
constexpr uint32_t kBootstrapResamples = 2000;
constexpr uint32_t kBootstrapMaxDraws = 1024;
struct Interval {
    double low, high;
};
bool ratioOfMeansInterval(const std::vector<uint64_t>& reference, const std::vector<uint64_t>& measured,
                          Interval* interval);
// The cycles of one stage (kStageCount: the total) of the runs the outlier
// pass kept.
std::vector<uint64_t> keptCycles(const Benchmark* runs, uint32_t times, int stage);
// The interval of the speed-up of one stage (kStageCount: the total):
// mean(reference) / mean(measured) over each list's kept runs.
bool keptSpeedupInterval(const Benchmark* referenceRuns, uint32_t referenceTimes, const Benchmark* runs,
                         uint32_t times, int stage, Interval* interval);

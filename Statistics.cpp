#include "Statistics.h"

#include <math.h>

#include <algorithm>
#include <vector>

uint64_t getBenchmarkTotal(const Benchmark* benchmark) {
    uint64_t total = 0;  // modulo 2^64, in pipeline order
    for (uint64_t Benchmark::*field : stageFields) total += benchmark->*field;
    return total;
}

uint64_t getMean(const Benchmark* benchmarkList, uint32_t size) {
    uint64_t result = 0;
    uint32_t validSize = size;
    for (uint32_t i = 0; i < size; i++) {
        if (benchmarkList[i].valid) {
            result += getBenchmarkTotal(&benchmarkList[i]);
        } else {
            validSize--;
        }
    }
    // No valid record (zero runs): report a mean of 0 rather than divide by zero.
    return validSize == 0 ? 0 : result / validSize;
}

static uint64_t absoluteDifference(uint64_t total, uint64_t mean) {
    const int64_t difference = int64_t(total - mean);
    // Negated in unsigned arithmetic so the most negative difference has a magnitude too.
    return difference < 0 ? 0 - uint64_t(difference) : uint64_t(difference);
}

double getStdDeviation(const Benchmark* benchmarkList, uint32_t size, uint64_t mean) {
    // Summed in 128 bits: one difference of 2^32 cycles (about a second)
    // already squares to 2^64. Exact while every difference stays below
    // 2^48 cycles, whatever the number of runs.
    unsigned __int128 stdDeviation_acc = 0;
    uint32_t validSize = size;
    for (uint32_t i = 0; i < size; i++) {
        if (!benchmarkList[i].valid) {
            validSize--;
            continue;
        }
        const uint64_t difference = absoluteDifference(getBenchmarkTotal(&benchmarkList[i]), mean);
        stdDeviation_acc += static_cast<unsigned __int128>(difference) * difference;
    }
    // No valid record: 0 instead of the NaN of 0 / 0, so the report stays numeric.
    if (validSize == 0) return 0.0;
    // A sum that fits 64 bits keeps the 64-bit conversion, so its deviation
    // stays bit-identical to the figures reported before the 128-bit sum.
    const double sum = stdDeviation_acc <= UINT64_MAX ? double(uint64_t(stdDeviation_acc))
                                                      : double(stdDeviation_acc);
    return sqrt(sum / double(validSize));
}

BenchmarkSummary summarizeBenchmarks(Benchmark* list, uint32_t times) {
    for (uint32_t i = 0; i < times; i++) list[i].valid = true;
    uint64_t mean = getMean(list, times);
    double stdDeviation = getStdDeviation(list, times, mean);

    // Every run is judged against the same first mean and deviation.
    for (uint32_t i = 0; i < times; i++) {
        const uint64_t difference = absoluteDifference(getBenchmarkTotal(&list[i]), mean);
        if (double(difference) > 2 * stdDeviation) list[i].valid = false;
    }
    mean = getMean(list, times);
    stdDeviation = getStdDeviation(list, times, mean);

    BenchmarkSummary summary = {};
    uint32_t realTimes = times;
    for (uint32_t i = 0; i < times; i++) {
        if (list[i].valid) {
            for (int stage = 0; stage < kStageCount; stage++) summary.stageMeans[stage] += list[i].*stageFields[stage];
        } else {
            summary.outliers++;
            realTimes--;
        }
    }
    // Zero runs, or none left valid: the averages stay 0 instead of dividing by zero.
    if (realTimes > 0) {
        for (uint64_t& stageMean : summary.stageMeans) stageMean /= realTimes;
    }
    summary.totalMean = mean;
    summary.deviation = stdDeviation;
    summary.deviationPercent = mean == 0 ? 0.0 : stdDeviation / double(mean) * 100;
    summary.outlierPercent = times == 0 ? 0.0f : float(summary.outliers) / float(times) * 100;
    return summary;
}

// One stage's cycles of a run; stage kStageCount is the run's total.
uint64_t cyclesOf(const Benchmark* run, int stage) {
    return stage == kStageCount ? getBenchmarkTotal(run) : run->*stageFields[stage];
}

std::vector<uint64_t> keptCycles(const Benchmark* runs, uint32_t times, int stage) {
    std::vector<uint64_t> kept;
    for (uint32_t i = 0; i < times; i++) {
        if (runs[i].valid) kept.push_back(cyclesOf(&runs[i], stage));
    }
    return kept;
}

double medianOf(std::vector<uint64_t> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? double(values[middle]) : (double(values[middle - 1]) + double(values[middle])) / 2;
}

void keptMedianAndMinimum(const Benchmark* runs, uint32_t times, int stage, double* median, uint64_t* minimum) {
    const std::vector<uint64_t> kept = keptCycles(runs, times, stage);
    *median = medianOf(kept);
    *minimum = kept.empty() ? 0 : *std::min_element(kept.begin(), kept.end());
}

bool speedupOf(uint64_t referenceCycles, uint64_t cycles, double* speedup) {
    if (cycles == 0) return false;
    *speedup = double(referenceCycles) / double(cycles);
    return true;
}

namespace {

// splitmix64: a small generator whose sequence is fixed by its seed on every
// platform, unlike the standard library's distributions.
struct Draws {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // An index below n, each (very nearly) equally likely.
    size_t below(size_t n) { return size_t((static_cast<unsigned __int128>(next()) * n) >> 64); }
};

// The mean of one resample: as many draws as the list holds, at most
// kBootstrapMaxDraws, so a list of a million runs costs what one of that many does.
double resampledMean(const std::vector<uint64_t>& values, Draws* draws) {
    const size_t count = std::min(values.size(), size_t(kBootstrapMaxDraws));
    double sum = 0;
    for (size_t k = 0; k < count; k++) sum += double(values[draws->below(values.size())]);
    return sum / double(count);
}

}  // namespace

bool ratioOfMeansInterval(const std::vector<uint64_t>& reference, const std::vector<uint64_t>& measured,
                          Interval* interval) {
    if (reference.empty() || measured.empty()) return false;
    Draws draws{0x5eed0f5eed0f5eedull};
    std::vector<double> ratios(kBootstrapResamples);
    for (double& ratio : ratios) {
        const double referenceMean = resampledMean(reference, &draws);
        const double measuredMean = resampledMean(measured, &draws);
        if (measuredMean == 0) return false;
        ratio = referenceMean / measuredMean;
    }
    std::sort(ratios.begin(), ratios.end());
    // Nearest-rank percentiles: the 50th and the 1950th of 2000 sorted ratios.
    interval->low = ratios[kBootstrapResamples / 40 - 1];
    interval->high = ratios[kBootstrapResamples - kBootstrapResamples / 40 - 1];
    return true;
}

bool keptSpeedupInterval(const Benchmark* referenceRuns, uint32_t referenceTimes, const Benchmark* runs,
                         uint32_t times, int stage, Interval* interval) {
    return ratioOfMeansInterval(keptCycles(referenceRuns, referenceTimes, stage), keptCycles(runs, times, stage),
                                interval);
}

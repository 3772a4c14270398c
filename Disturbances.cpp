/*
 * Looks through finished benchmark results for signs that the timings were disturbed and words
 * them as warnings. Two signs are checked independently: valid runs flagged as interrupted, and a
 * first run much slower than the median of the later ones. disturbanceWarnings combines both into
 * zero, one or two lines, so an empty string means nothing to report.
 */
#include "Disturbances.h"

#include <stdio.h>

#include <vector>

#include "Implementations.h"

// Needs three runs, so that the median rests on at least two others. Totals of 300, 100, 120 and
// 110 give 300 / 110, about 2.7. On false, ratio is left unwritten.
bool firstRunSlowdown(const Benchmark* runs, uint32_t times, double* ratio) {
    if (times < 3 || !runs[0].valid) return false;
    std::vector<uint64_t> others;
    for (uint32_t i = 1; i < times; i++) others.push_back(getBenchmarkTotal(&runs[i]));
    const double median = medianOf(others);
    if (median == 0) return false;
    *ratio = double(getBenchmarkTotal(&runs[0])) / median;
    return true;
}

InterruptedRuns interruptedKeptRuns(const Results* results) {
    InterruptedRuns count = {0, 0};
    for (uint32_t m = 0; m < results->measuredCount; m++) {
        const Measurement& measured = results->measured[m];
        for (uint32_t i = 0; i < measured.times; i++) {
            if (!measured.runs[i].valid) continue;
            count.kept++;
            // Without disturbance records a valid run still counts as kept, just never as
            // interrupted.
            if (measured.disturbances != nullptr && runInterrupted(&measured.disturbances[i])) count.interrupted++;
        }
    }
    return count;
}

std::string disturbanceWarnings(const Results* results) {
    std::string text;
    char line[256];
    const InterruptedRuns runs = interruptedKeptRuns(results);
    if (runs.interrupted > 0) {
        snprintf(line, sizeof line,
                 "warning: %u of %u runs were interrupted inside a timed stage; their figures include other work\n",
                 runs.interrupted, runs.kept);
        text += line;
    }
    double worst = 0;
    uint32_t worstAt = 0;
    for (uint32_t m = 0; m < results->measuredCount; m++) {
        double ratio = 0;
        // The strict comparison keeps the earliest measurement when two ratios tie.
        if (firstRunSlowdown(results->measured[m].runs, results->measured[m].times, &ratio) && ratio > worst) {
            worst = ratio;
            worstAt = m;
        }
    }
    if (worst > kColdRunRatio) {
        // In compare mode the line names the implementation whose first run it was.
        const std::string of = results->params != nullptr && results->params->compare
                                   ? std::string(" of ") + implementations[results->measured[worstAt].which].name
                                   : "";
        snprintf(line, sizeof line,
                 "warning: the first run%s took %.1fx the median of the others; warm-up runs (-w N) keep it out\n",
                 of.c_str(), worst);
        text += line;
    }
    return text;
}

#include "Report.h"

#include <stdio.h>

#include <string>

#include "Log.h"

void printSummary(const BenchmarkSummary* summary) {
    log_info("Grayscale\tTime %lld \n", (long long)summary->stageMeans[0]);
    log_info("Gauss Blur\tTime %lld \n", (long long)summary->stageMeans[1]);
    log_info("Sobel\t\tTime %lld \n", (long long)summary->stageMeans[2]);
    log_info("NonMax\t\tTime %lld \n", (long long)summary->stageMeans[3]);
    log_info("LowHigh\t\tTime %lld \n", (long long)summary->stageMeans[4]);
    log_info("Hysteresis\tTime %lld \n", (long long)summary->stageMeans[5]);
    log_info("\nTotal: \t\t%lld \n", (long long)summary->totalMean);
    log_info("\nDeviation:\t%f (%.02f%%)\n", summary->deviation, summary->deviationPercent);
    log_info("\nOutliers:\t%d (%.02f%%)\n", int(summary->outliers), double(summary->outlierPercent));
}

void reportBenchmarks(Benchmark* list, uint32_t times) {
    const BenchmarkSummary summary = summarizeBenchmarks(list, times);
    printSummary(&summary);
}

// A stage's mean, or the mean total for stage kStageCount.
static uint64_t meanOf(const Measurement* measured, int stage) {
    return stage == kStageCount ? measured->summary.totalMean : measured->summary.stageMeans[stage];
}

static std::string nameOf(const Measurement* measured) { return implementations[measured->which].name; }

// Columns: every implementation's cycles, each vectorised one's speed-up over
// the scalar one, every implementation's cycles per pixel, then where the
// first vectorised implementation's pixels differ from the scalar ones.
void printComparison(const Results* results) {
    const Measurement* measured = results->measured;
    const uint32_t count = results->measuredCount;
    const std::string scalarName = nameOf(&measured[0]);
    const uint64_t pixels = uint64_t(results->width) * results->height;
    log_info("\nComparison on %u x %u = %llu pixels (differing pixels: each %s stage given the %s stages' input)\n",
             results->width, results->height, (unsigned long long)pixels, nameOf(&measured[1]).c_str(),
             scalarName.c_str());
    log_info("%-12s", "Stage");
    for (uint32_t m = 0; m < count; m++) log_info("%14s", (nameOf(&measured[m]) + " cycles").c_str());
    for (uint32_t m = 1; m < count; m++) log_info("%9s", (scalarName + "/" + nameOf(&measured[m])).c_str());
    for (uint32_t m = 0; m < count; m++) log_info("%12s", (nameOf(&measured[m]) + " cyc/px").c_str());
    log_info("%12s%10s\n", "Differing", "Max diff");
    for (int stage = 0; stage <= kStageCount; stage++) {
        const bool total = stage == kStageCount;
        log_info("%-12s", total ? "Total" : stageLabels[stage]);
        for (uint32_t m = 0; m < count; m++) log_info("%14llu", (unsigned long long)meanOf(&measured[m], stage));
        for (uint32_t m = 1; m < count; m++) {
            double speedup = 0;
            char speedupText[32] = "-";
            if (speedupOf(meanOf(&measured[0], stage), meanOf(&measured[m], stage), &speedup)) {
                snprintf(speedupText, sizeof speedupText, "%.2fx", speedup);
            }
            log_info("%9s", speedupText);
        }
        for (uint32_t m = 0; m < count; m++) log_info("%12.2f", double(meanOf(&measured[m], stage)) / double(pixels));
        if (total) {
            log_info("\n");
        } else {
            const StageDifference* difference = &results->comparisons[1].stages[stage];
            log_info("%12llu%10u\n", (unsigned long long)difference->pixels, unsigned(difference->maxDifference));
        }
    }
    const Comparison* comparison = &results->comparisons[1];
    const double edgeShare =
        comparison->scalarEdges == 0 ? 0.0 : double(comparison->finalPixels) / double(comparison->scalarEdges) * 100;
    log_info("Final edge pixels differing: %llu (%.2f%% of all pixels, %.2f%% of the %llu %s edge pixels)\n",
             (unsigned long long)comparison->finalPixels, double(comparison->finalPixels) / double(pixels) * 100,
             edgeShare, (unsigned long long)comparison->scalarEdges, scalarName.c_str());
}

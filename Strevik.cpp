#include "Strevik.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "Baseline.h"
#include "Comparison.h"
#include "CpuFeatures.h"
#include "Implementations.h"
#include "Log.h"
#include "Pipeline.h"
#include "PngIO.h"
#include "Preflight.h"
#include "Report.h"
#include "ResultFiles.h"
#include "Results.h"
#include "TscClock.h"

uint8_t impl = kImplScalar;
bool benchmarkEnabled = false;
bool outputImages = false;
Benchmark* benchmarkList = nullptr;

char* getCmdOption(char** begin, char** end, const char* option) {
    for (char** word = begin; word != end; word++) {
        if (strcmp(*word, option) == 0) {
            // The value is the next word; an option standing last has none.
            return word + 1 != end ? *(word + 1) : nullptr;
        }
    }
    return nullptr;
}

bool cmdOptionExists(char** begin, char** end, const char* option) {
    for (char** word = begin; word != end; word++) {
        if (strcmp(*word, option) == 0) return true;
    }
    return false;
}

void applyCanny(const Image* src, uint8_t gaussRadius, float gaussSigma, uint8_t minThreshold,
                uint8_t maxThreshold, Benchmark* benchmark, RunDisturbances* disturbances) {
    const PipelineSettings settings = {gaussRadius, gaussSigma, minThreshold, maxThreshold};
    runPipeline(src, &settings, impl, benchmarkEnabled ? benchmark : nullptr, outputImages ? "" : nullptr,
                nullptr, benchmarkEnabled ? disturbances : nullptr);
}

static PipelineSettings settingsOf(const RunParameters* params) {
    return {params->gaussRadius, params->gaussSigma, params->minThreshold, params->maxThreshold};
}

// `count` untimed runs of each measured implementation, alternating like the
// timed runs: the first run of a process pays the page faults of every fresh
// buffer, which would otherwise land in the first timed run. They write no
// step image, draw no progress line and leave no record.
static void warmUp(const Image* src, const PipelineSettings* settings, const Results* results, uint32_t count) {
    for (uint32_t w = 0; w < count; w++) {
        for (uint32_t m = 0; m < results->measuredCount; m++) {
            runPipeline(src, settings, results->measured[m].which, nullptr, nullptr, nullptr);
        }
    }
}

// The stages' floors, measured with the widest vectors the features allow:
// the warm-up rounds now, then one timed round after each timed run.
static void startCeilings(const Image* src, const RunParameters* params, Results* results) {
    const CeilingSettings ceilings = {src->width, src->height, src->bpp, params->gaussRadius, params->warmup,
                                      params->times, src->data};
    startStageCeilings(widestCeilingKernels(params->cpuFeatures), &ceilings, &results->ceilings);
}

// Compare mode: every implementation the processor supports, each with its
// own records; a note on standard error for each it cannot run. The untimed
// warm-up of each, which also counts the differing pixels and so runs even
// with "-w 0" (and writes the step images with "-oe"), then the other "-w"
// warm-up runs, then `times` timed runs of each, alternating run by run so
// that all meet the same state of the machine.
static void runComparison(const Image* src, const RunParameters* params, Results* results) {
    for (uint8_t which = 0; which < kImplCount; which++) {
        if (implementationSupported(which, params->cpuFeatures)) {
            addMeasurement(results, which, params->times);
        } else {
            fprintf(stderr, "note: %s left out: this processor lacks %s\n", implementations[which].name,
                    cpuFeatureList(lackedFeatures(which, params->cpuFeatures)).c_str());
        }
    }
    const PipelineSettings settings = settingsOf(params);
    uint8_t vectorised[kImplCount];
    for (uint32_t m = 1; m < results->measuredCount; m++) vectorised[m - 1] = results->measured[m].which;
    Image difference = {};
    compareImplementations(src, &settings, vectorised, results->measuredCount - 1, results->comparisons + 1,
                           params->outputImages ? &difference : nullptr, params->outputImages);
    results->compared = true;
    if (params->outputImages) {
        encodePng("07-Difference.png", &difference);
        free(difference.data);
    }
    if (params->times > 0 && params->warmup > 1) warmUp(src, &settings, results, params->warmup - 1);
    startCeilings(src, params, results);
    for (uint32_t i = 0; i < params->times; i++) {
        for (uint32_t m = 0; m < results->measuredCount; m++) {
            runPipeline(src, &settings, results->measured[m].which, &results->measured[m].runs[i], nullptr, nullptr,
                        &results->measured[m].disturbances[i]);
        }
        timedCeilingRound(&results->ceilings);
        log_progress(float(i) / float(params->times));
    }
    finishStageCeilings(&results->ceilings);
}

// One implementation, as the switches choose: with "-be" each run is timed
// into benchmarkList, after the warm-up runs.
static void runSelected(const Image* src, const RunParameters* params, Results* results) {
    RunDisturbances* disturbances = nullptr;
    if (benchmarkEnabled) {
        // Only an earlier call in the same process can have left a list behind.
        free(benchmarkList);
        benchmarkList = allocateRuns(params->times);
        disturbances = addMeasurement(results, impl, params->times, benchmarkList)->disturbances;
        // Nothing to warm up for without a timed run.
        const PipelineSettings settings = settingsOf(params);
        if (params->times > 0) warmUp(src, &settings, results, params->warmup);
        startCeilings(src, params, results);
    }
    for (uint32_t i = 0; i < params->times; i++) {
        applyCanny(src, params->gaussRadius, params->gaussSigma, params->minThreshold, params->maxThreshold,
                   benchmarkEnabled ? &benchmarkList[i] : nullptr, benchmarkEnabled ? &disturbances[i] : nullptr);
        if (benchmarkEnabled) timedCeilingRound(&results->ceilings);
        const float progress = float(i) / float(params->times);
        log_progress(progress);
    }
    finishStageCeilings(&results->ceilings);
}

// After the runs: the summaries, the reports, the baseline (checked before
// the runs) and the result files, each one call into its module. Returns the
// process status.
static int deliverResults(Results* results, const SavedBaseline* saved) {
    const RunParameters* params = results->params;
    summarizeMeasurements(results);
    printReports(results);
    BaselineTable baseline;
    if (params->baseline.requested) {
        compareWithSaved(saved, results, &baseline);
        printBaselineTable(&baseline);
        results->baseline = &baseline;
    }
    const bool writingResults = params->json.requested || params->csv.requested || params->svg.requested;
    const int status = writingResults ? writeResultFiles(results) : 0;
    results->baseline = nullptr;
    return status;
}

int runStrevik(const RunParameters* params) {
    impl = params->impl;
    benchmarkEnabled = params->benchmark;
    outputImages = params->outputImages;

    log_info("Starting...\n");
    Image* src = decodePng(params->src_path, params->load_bpp);
    if (src == nullptr) return 1;
    log_info("Image loaded successfully\n");
    SavedBaseline baseline;
    if (!checkBeforeRuns(params, src->width, src->height, &baseline)) {
        free(src->data);
        free(src);
        return 1;
    }
    log_info("Starting Processing %u times\n", params->times);
    // Counted only where something is timed; opened outside every window.
    if ((params->benchmark || params->compare) && params->times > 0) openStageCounters();
    const ClockReading start = readClocks();

    Results results = {};
    results.params = params;
    results.width = src->width;
    results.height = src->height;
    if (params->compare) {
        runComparison(src, params, &results);
    } else {
        runSelected(src, params, &results);
    }
    log_progress(1.0f);
    log_info("\n");
    if (params->json.requested || params->csv.requested || params->svg.requested) {
        results.tscHz = tscFrequencySince(&start);
    }
    free(src->data);
    free(src);

    const int status = deliverResults(&results, &baseline);
    log_info("COMPLTED\n\n");
    freeMeasurements(&results);
    return status;
}

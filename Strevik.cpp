#include "Strevik.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "Baseline.h"
#include "Comparison.h"
#include "Common.h"
#include "CpuFeatures.h"
#include "Implementations.h"
#include "Log.h"
#include "Pipeline.h"
#include "PngIO.h"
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
                uint8_t maxThreshold, Benchmark* benchmark) {
    const PipelineSettings settings = {gaussRadius, gaussSigma, minThreshold, maxThreshold};
    runPipeline(src, &settings, impl, benchmarkEnabled ? benchmark : nullptr, outputImages ? "" : nullptr,
                nullptr);
}

static PipelineSettings settingsOf(const RunParameters* params) {
    return {params->gaussRadius, params->gaussSigma, params->minThreshold, params->maxThreshold};
}

// What a row's step images carry before ".png" in compare mode: nothing for
// the scalar row, "-" and its lower-case name for the others ("-asm").
static std::string stepSuffixOf(uint8_t which) {
    return which == kImplScalar ? "" : std::string("-") + implementations[which].lowerName;
}

// Compare mode: every implementation the processor supports, each with its
// own records. The untimed warm-up of each, which also counts the differing
// pixels, then `times` timed runs of each, alternating run by run so that all
// meet the same state of the machine.
static void runComparison(const Image* src, const RunParameters* params, Results* results) {
    for (uint8_t which = 0; which < kImplCount; which++) {
        if (!implementationSupported(which, params->cpuFeatures)) continue;
        Measurement* measured = &results->measured[results->measuredCount++];
        measured->which = which;
        measured->times = params->times;
        measured->runs = static_cast<Benchmark*>(checkedMalloc(size_t(params->times) * sizeof(Benchmark)));
    }
    const PipelineSettings settings = settingsOf(params);
    uint8_t vectorised[kImplCount];
    for (uint32_t m = 1; m < results->measuredCount; m++) vectorised[m - 1] = results->measured[m].which;
    Image difference = {};
    compareImplementations(src, &settings, vectorised, results->measuredCount - 1, results->comparisons + 1,
                           params->outputImages ? &difference : nullptr);
    results->compared = true;
    if (params->outputImages) {
        encodePng("07-Difference.png", &difference);
        free(difference.data);
    }
    for (uint32_t i = 0; i < params->times; i++) {
        for (uint32_t m = 0; m < results->measuredCount; m++) {
            const uint8_t which = results->measured[m].which;
            const std::string suffix = stepSuffixOf(which);
            runPipeline(src, &settings, which, &results->measured[m].runs[i],
                        params->outputImages ? suffix.c_str() : nullptr, nullptr);
        }
        log_progress(float(i) / float(params->times));
    }
}

int runStrevik(const RunParameters* params) {
    impl = params->impl;
    benchmarkEnabled = params->benchmark;
    outputImages = params->outputImages;

    log_info("Starting...\n");
    Image* src = decodePng(params->src_path, params->load_bpp);
    if (src == nullptr) return 1;
    log_info("Image loaded successfully\n");
    log_info("Starting Processing %u times\n", params->times);
    const ClockReading start = readClocks();

    Results results = {};
    results.params = params;
    results.width = src->width;
    results.height = src->height;
    if (params->compare) {
        runComparison(src, params, &results);
    } else {
        if (benchmarkEnabled) {
            // Only an earlier call in the same process can have left a list behind.
            free(benchmarkList);
            benchmarkList =
                static_cast<Benchmark*>(checkedMalloc(size_t(params->times) * sizeof(Benchmark)));
            results.measured[0] = {impl, benchmarkList, params->times, {}};
            results.measuredCount = 1;
        }
        for (uint32_t i = 0; i < params->times; i++) {
            applyCanny(src, params->gaussRadius, params->gaussSigma, params->minThreshold,
                       params->maxThreshold, benchmarkEnabled ? &benchmarkList[i] : nullptr);
            const float progress = float(i) / float(params->times);
            log_progress(progress);
        }
    }
    log_progress(1.0f);
    log_info("\n");
    const bool writingResults = params->json.requested || params->csv.requested || params->svg.requested;
    if (writingResults) results.tscHz = tscFrequencySince(&start);

    free(src->data);
    free(src);

    for (uint32_t m = 0; m < results.measuredCount; m++) {
        Measurement* measured = &results.measured[m];
        if (params->compare) log_info("%s=== %s ===\n", m == 0 ? "" : "\n", implementations[measured->which].heading);
        measured->summary = summarizeBenchmarks(measured->runs, measured->times);
        printSummary(&measured->summary);
    }
    if (params->compare) printComparison(&results);
    BaselineTable baseline;
    RunParameters written = *params;
    bool baselineRefused = false;
    if (params->baseline.requested) {
        bool keepJson = true;
        baselineRefused = !applyBaseline(&results, &baseline, &keepJson);
        written.json.requested &= keepJson;
    }
    results.params = &written;
    const int status = (writingResults ? writeResultFiles(&results) : 0) | (baselineRefused ? 1 : 0);
    log_info("COMPLTED\n\n");
    if (params->compare) {
        for (uint32_t m = 0; m < results.measuredCount; m++) free(results.measured[m].runs);
    }
    return status;
}

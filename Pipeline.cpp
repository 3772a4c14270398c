#include "Pipeline.h"

#include <stdio.h>
#include <stdlib.h>

#include "Hysteresis.h"
#include "Implementations.h"
#include "Log.h"
#include "PngIO.h"
#include "Utils.h"

uint64_t temp_t = 0;

void freeStageImages(StageImages* images) {
    free(images->grey.data);
    free(images->gauss.data);
    free(images->magnitude.data);
    free(images->direction.data);
    free(images->nonMax.data);
    free(images->lowHigh.data);
    free(images->result.data);
}

// The nine step images of one run, each name carrying `suffix` before ".png".
static void writeStepImages(const StageImages* images, uint8_t which, const char* suffix) {
    const Implementation& row = implementations[which];
    const Image yS = row.ySobel(&images->gauss);
    const Image xS = row.xSobel(&images->gauss);
    log_verbose("Outputing Steps\n");
    const struct {
        const char* name;
        const Image* image;
    } steps[] = {
        {"01-Grayscale", &images->grey},  {"02-Gauss", &images->gauss},        {"03A-SobelX", &xS},
        {"03B-SobelY", &yS},              {"03C-Sobel", &images->magnitude},   {"03D-Sobel", &images->direction},
        {"04-NonMax", &images->nonMax},   {"05-LowHigh", &images->lowHigh},    {"06-Result", &images->result},
    };
    for (const auto& step : steps) {
        char filename[64];
        snprintf(filename, sizeof filename, "%s%s.png", step.name, suffix);
        encodePng(filename, step.image);
    }
    free(xS.data);
    free(yS.data);
}

// Runs `stage` and, given a record, times it into the record's `field`, the
// start stamp held in temp_t. `stage` holds the choice of implementation and
// the stage call alone: logging, file output and comparisons stay outside the
// window so they never enter the counts.
template <typename Stage>
static void timeStage(Benchmark* benchmark, uint64_t Benchmark::*field, Stage stage) {
    if (benchmark) temp_t = rdtsc();
    stage();
    if (benchmark) benchmark->*field = rdtsc() - temp_t;
}

void runPipeline(const Image* src, const PipelineSettings* settings, uint8_t which, Benchmark* benchmark,
                 const char* stepSuffix, StageImages* keep) {
    StageImages out;
    const uint8_t kernelSize = kernelSideOf(settings);
    // Each window reads the row's entry point and calls it: the choice of
    // implementation lies inside the window, as it always has.
    const Implementation* row = &implementations[which];

    timeStage(benchmark, &Benchmark::grayscale_t, [&] { row->grayscale(src, &out.grey); });
    log_verbose("Grayscale completed\n");

    timeStage(benchmark, &Benchmark::gauss_t,
              [&] { row->gaussBlur(&out.grey, kernelSize, settings->gaussSigma, &out.gauss); });
    log_verbose("Gauss Blur completed\n");

    timeStage(benchmark, &Benchmark::sobel_t,
              [&] { row->sobelOperator(&out.gauss, &out.magnitude, &out.direction); });
    log_verbose("Sobel Operator completed\n");

    timeStage(benchmark, &Benchmark::nonMax_t,
              [&] { row->nonMaxSuppression(&out.magnitude, &out.direction, &out.nonMax); });
    log_verbose("NonMax Supression completed\n");

    timeStage(benchmark, &Benchmark::lowHigh_t, [&] {
        row->thresholdLowHigh(&out.nonMax, settings->minThreshold, settings->maxThreshold, weakLevel, strongLevel,
                              &out.lowHigh);
    });
    log_verbose("LowHigh Thresshold completed\n");

    // Hysteresis has one implementation.
    timeStage(benchmark, &Benchmark::hysteresis_t, [&] { applyHysteresisThreshold(&out.lowHigh, &out.result); });
    log_verbose("Hysteresis completed\n");

    if (stepSuffix != nullptr) writeStepImages(&out, which, stepSuffix);
    if (keep != nullptr) {
        *keep = out;
    } else {
        freeStageImages(&out);
    }
}

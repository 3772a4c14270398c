/*
 * Runs the six stages of the edge detector on one image, each inside timeStage, using the
 * functions of the implementations row that `which` selects. Each stage reads what earlier ones
 * left in a StageImages, from grey to result, so their order is fixed. At the end the step images
 * are written if a suffix was given, and the buffers then either pass to the caller through `keep`
 * or are freed.
 */
#include "Pipeline.h"

#include <stdio.h>
#include <stdlib.h>

#include "Hysteresis.h"
#include "Implementations.h"
#include "Log.h"
#include "PngIO.h"
#include "Utils.h"

uint64_t temp_t = 0;
// Null means nobody is listening. Otherwise runPipeline calls it before the first stage, outside
// the timed windows, and passes true when the run has a Benchmark.
PipelineObserver pipelineObserver = nullptr;

// Frees the pixel buffers but not the struct. The pointers are not cleared, so call it once per
// set of images.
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
    // The pipeline keeps only magnitude and direction, so both gradients are computed again from
    // the blurred image. Their buffers belong to this function.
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
        // The longest step name has 12 characters, so with ".png" and the final zero a suffix of
        // up to 47 fits; a longer one is cut off.
        snprintf(filename, sizeof filename, "%s%s.png", step.name, suffix);
        encodePng(filename, step.image);
    }
    free(xS.data);
    free(yS.data);
}

void runPipeline(const Image* src, const PipelineSettings* settings, uint8_t which, Benchmark* benchmark,
                 const char* stepSuffix, StageImages* keep, RunDisturbances* disturbances) {
    if (pipelineObserver != nullptr) pipelineObserver(which, benchmark != nullptr);
    StageImages out;
    const uint8_t kernelSize = kernelSideOf(settings);
    // Each window reads the row's entry point and calls it: the choice of
    // implementation lies inside the window, as it always has.
    const Implementation* row = &implementations[which];

    timeStage(benchmark, 0, disturbances, [&] { row->grayscale(src, &out.grey); });
    log_verbose("Grayscale completed\n");

    timeStage(benchmark, 1, disturbances,
              [&] { row->gaussBlur(&out.grey, kernelSize, settings->gaussSigma, &out.gauss); });
    log_verbose("Gauss Blur completed\n");

    timeStage(benchmark, 2, disturbances,
              [&] { row->sobelOperator(&out.gauss, &out.magnitude, &out.direction); });
    log_verbose("Sobel Operator completed\n");

    timeStage(benchmark, 3, disturbances,
              [&] { row->nonMaxSuppression(&out.magnitude, &out.direction, &out.nonMax); });
    log_verbose("NonMax Supression completed\n");

    timeStage(benchmark, 4, disturbances, [&] {
        row->thresholdLowHigh(&out.nonMax, settings->minThreshold, settings->maxThreshold, weakLevel, strongLevel,
                              &out.lowHigh);
    });
    log_verbose("LowHigh Thresshold completed\n");

    // Hysteresis has one implementation.
    timeStage(benchmark, 5, disturbances, [&] { applyHysteresisThreshold(&out.lowHigh, &out.result); });
    log_verbose("Hysteresis completed\n");

    // Comes after the last window, so encoding never counts as stage time, and before the buffers
    // may be freed.
    if (stepSuffix != nullptr) writeStepImages(&out, which, stepSuffix);
    if (keep != nullptr) {
        *keep = out;
    } else {
        freeStageImages(&out);
    }
}

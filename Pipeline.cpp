#include "Pipeline.h"

#include <stdio.h>
#include <stdlib.h>

#include <utility>

#include "Implementations.h"
#include "Log.h"
#include "PngIO.h"
#include "Utils.h"

uint64_t temp_t = 0;
// Null means nobody is listening. Otherwise runPipeline calls it before the first stage, outside
// the timed windows, and passes true when the run has a Benchmark.
PipelineObserver pipelineObserver = nullptr;

void freeStageImages(StageImages* images) {
    for (const Stage& stage : stageList) {
        for (const StageOutput& output : stage.outputs) {
            if (output.image != nullptr) free((images->*output.image).data);
        }
    }
}

static void writeStepImage(const char* name, const char* suffix, const Image* image) {
    char filename[64];
    snprintf(filename, sizeof filename, "%s%s.png", name, suffix);
    encodePng(filename, image);
}

// The step images of one run in the list's order, each stage's drawn ones
// before its outputs, each name carrying `suffix` before ".png".
static void writeStepImages(const StageImages* images, uint8_t which, const char* suffix) {
    const Implementation* row = &implementations[which];
    // The images made for the step files alone, all before the first file is
    // written, the second of a stage first (the y response before the x one).
    Image drawn[kStageCount][2] = {};
    for (int s = 0; s < kStageCount; s++) {
        for (int k = 1; k >= 0; k--) {
            const DrawnStep& step = stageList[s].drawn[k];
            if (step.draw != nullptr) drawn[s][k] = (row->*step.draw)(&(images->*stageList[s].inputs[0]));
        }
    }
    log_verbose("Outputing Steps\n");
    for (int s = 0; s < kStageCount; s++) {
        for (int k = 0; k < 2; k++) {
            const DrawnStep& step = stageList[s].drawn[k];
            if (step.draw != nullptr) writeStepImage(step.stepName, suffix, &drawn[s][k]);
        }
        for (const StageOutput& output : stageList[s].outputs) {
            if (output.image != nullptr) writeStepImage(output.stepName, suffix, &(images->*output.image));
        }
    }
    for (const auto& stage : drawn) {
        for (const Image& image : stage) free(image.data);
    }
}

// Stage S of the run in its timed window: the operands are made before the
// first time stamp, so the window holds the read of the row's entry point
// and the call alone; S is a constant, so nothing of the list is read inside.
template <int S>
static void timedStage(const Implementation* row, const Image* src, StageImages* out,
                       const PipelineSettings* settings, Benchmark* benchmark, RunDisturbances* disturbances) {
    const StageCall call = stageCall(S, src, out, out, settings);
    timeStage(benchmark, S, disturbances, [&] { stageList[S].call(row, &call); });
    log_verbose("%s", stageList[S].doneMessage);
}

template <int... S>
static void timedStages(std::integer_sequence<int, S...>, const Implementation* row, const Image* src,
                        StageImages* out, const PipelineSettings* settings, Benchmark* benchmark,
                        RunDisturbances* disturbances) {
    (timedStage<S>(row, src, out, settings, benchmark, disturbances), ...);
}

void runPipeline(const Image* src, const PipelineSettings* settings, uint8_t which, Benchmark* benchmark,
                 const char* stepSuffix, StageImages* keep, RunDisturbances* disturbances) {
    if (pipelineObserver != nullptr) pipelineObserver(which, benchmark != nullptr);
    StageImages out;
    // Each window reads the row's entry point and calls it: the choice of
    // implementation lies inside the window, as it always has.
    const Implementation* row = &implementations[which];
    timedStages(std::make_integer_sequence<int, kStageCount>(), row, src, &out, settings, benchmark, disturbances);

    if (stepSuffix != nullptr) writeStepImages(&out, which, stepSuffix);
    if (keep != nullptr) {
        *keep = out;
    } else {
        freeStageImages(&out);
    }
}

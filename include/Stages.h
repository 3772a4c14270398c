// The six stages in one list: what each is called in the report and the
// result files, where its cycles go, which images it reads and writes, its
// step images, and how it calls a row's entry point. The timed pipeline, the
// comparison, the step images and the freeing all walk this list, so a new
// stage is one entry here (and its column in the implementation table).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <utility>

#include "Implementations.h"
#include "Structs.h"

// grey, blur, Sobel, non-maximum suppression, double threshold, hysteresis
constexpr int kStageCount = 6;

// Everything one pipeline run needs besides its input.
struct PipelineSettings {
    uint8_t gaussRadius;   // 0 to 7
    float gaussSigma;
    uint8_t minThreshold;
    uint8_t maxThreshold;
};

// The levels of the double threshold: weak and strong edge pixels.
constexpr uint8_t weakLevel = 128;
constexpr uint8_t strongLevel = 255;

// Side of the blur kernel: 2 * radius + 1.
inline uint8_t kernelSideOf(const PipelineSettings* settings) { return uint8_t(2 * settings->gaussRadius + 1); }

// The output images of every stage of one run (each owns its data).
struct StageImages {
    Image grey, gauss, magnitude, direction, nonMax, lowHigh, result;
};

// One stage call's operands besides the row: its images, taken from the
// list, and the settings as the entry points take them. Made before the
// stage's timed window, so the window holds the call alone.
struct StageCall {
    const Image* in[2];   // what the stage reads (the second one null for most)
    Image* out[2];        // what it writes
    uint8_t kernelSide;   // the blur's
    float sigma;          // the blur's
    uint8_t low, high;    // the double threshold's
};

// An image a stage writes, and the name of its step image before the suffix and ".png".
struct StageOutput {
    Image StageImages::*image;
    const char* stepName;
};

// A step image a row draws from the stage's first input besides the stage's
// outputs (Sobel's two directional responses), written before them.
struct DrawnStep {
    Image (*Implementation::*draw)(const Image* image);
    const char* stepName;
};

struct Stage {
    const char* label;              // the report's, the comparison table's and the chart's
    const char* key;                // the result files'
    uint64_t Benchmark::*field;     // where its cycles go
    // What it reads, null where it reads nothing more; a stage that reads no
    // image of the run (grey) reads the run's source image.
    Image StageImages::*inputs[2];
    StageOutput outputs[2];         // what it writes, the second one null for most
    DrawnStep drawn[2];             // null for most
    // Calls the row's entry point of this stage with the call's operands.
    void (*call)(const Implementation* row, const StageCall* call);
    const char* doneMessage;        // for log_verbose, after the stage
};

namespace stagecalls {
inline void grey(const Implementation* row, const StageCall* c) { row->grayscale(c->in[0], c->out[0]); }
inline void blur(const Implementation* row, const StageCall* c) {
    row->gaussBlur(c->in[0], c->kernelSide, c->sigma, c->out[0]);
}
inline void sobel(const Implementation* row, const StageCall* c) { row->sobelOperator(c->in[0], c->out[0], c->out[1]); }
inline void nonMax(const Implementation* row, const StageCall* c) {
    row->nonMaxSuppression(c->in[0], c->in[1], c->out[0]);
}
inline void lowHigh(const Implementation* row, const StageCall* c) {
    row->thresholdLowHigh(c->in[0], c->low, c->high, weakLevel, strongLevel, c->out[0]);
}
inline void hysteresis(const Implementation* row, const StageCall* c) { row->hysteresis(c->in[0], c->out[0]); }
}  // namespace stagecalls

// In pipeline order: each stage reads only what an earlier one wrote.
inline constexpr Stage stageList[kStageCount] = {
    {"Grayscale", "grayscale", &Benchmark::grayscale_t, {}, {{&StageImages::grey, "01-Grayscale"}}, {},
     stagecalls::grey, "Grayscale completed\n"},
    {"Gauss Blur", "gauss", &Benchmark::gauss_t, {&StageImages::grey}, {{&StageImages::gauss, "02-Gauss"}}, {},
     stagecalls::blur, "Gauss Blur completed\n"},
    {"Sobel", "sobel", &Benchmark::sobel_t, {&StageImages::gauss},
     {{&StageImages::magnitude, "03C-Sobel"}, {&StageImages::direction, "03D-Sobel"}},
     {{&Implementation::xSobel, "03A-SobelX"}, {&Implementation::ySobel, "03B-SobelY"}}, stagecalls::sobel,
     "Sobel Operator completed\n"},
    {"NonMax", "nonmax", &Benchmark::nonMax_t, {&StageImages::magnitude, &StageImages::direction},
     {{&StageImages::nonMax, "04-NonMax"}}, {}, stagecalls::nonMax, "NonMax Supression completed\n"},
    {"LowHigh", "lowhigh", &Benchmark::lowHigh_t, {&StageImages::nonMax}, {{&StageImages::lowHigh, "05-LowHigh"}},
     {}, stagecalls::lowHigh, "LowHigh Thresshold completed\n"},
    {"Hysteresis", "hysteresis", &Benchmark::hysteresis_t, {&StageImages::lowHigh},
     {{&StageImages::result, "06-Result"}}, {}, stagecalls::hysteresis, "Hysteresis completed\n"},
};

namespace stagecolumns {
template <typename T, size_t... S>
constexpr std::array<T, kStageCount> column(T Stage::*member, std::index_sequence<S...>) {
    return {{stageList[S].*member...}};
}
}  // namespace stagecolumns

// The list's columns, for the loops over stages.
inline constexpr std::array<const char*, kStageCount> stageLabels =
    stagecolumns::column(&Stage::label, std::make_index_sequence<kStageCount>());
inline constexpr std::array<const char*, kStageCount> stageKeys =
    stagecolumns::column(&Stage::key, std::make_index_sequence<kStageCount>());
inline constexpr std::array<uint64_t Benchmark::*, kStageCount> stageFields =
    stagecolumns::column(&Stage::field, std::make_index_sequence<kStageCount>());

// The operands of stage `stage` reading `inputs` (or `source`, for grey) and
// writing into `outputs`; `inputs` and `outputs` may be the same run.
inline StageCall stageCall(int stage, const Image* source, const StageImages* inputs, StageImages* outputs,
                           const PipelineSettings* settings) {
    const Stage& s = stageList[stage];
    StageCall call = {};
    for (int k = 0; k < 2; k++) {
        if (s.inputs[k] != nullptr) call.in[k] = &(inputs->*s.inputs[k]);
        if (s.outputs[k].image != nullptr) call.out[k] = &(outputs->*s.outputs[k].image);
    }
    if (s.inputs[0] == nullptr) call.in[0] = source;
    call.kernelSide = kernelSideOf(settings);
    call.sigma = settings->gaussSigma;
    call.low = settings->minThreshold;
    call.high = settings->maxThreshold;
    return call;
}

// Runs stage `stage` of `row` on `inputs` (`source` for grey) into `outputs`.
// The timed pipeline makes the call before its window and times
// stageList[stage].call alone; the comparison runs each stage of a row on the
// scalar run's images through here.
inline void runStage(int stage, const Implementation* row, const Image* source, const StageImages* inputs,
                     StageImages* outputs, const PipelineSettings* settings) {
    const StageCall call = stageCall(stage, source, inputs, outputs, settings);
    stageList[stage].call(row, &call);
}

// Every image a stage of the run wrote, freed.
void freeStageImages(StageImages* images);

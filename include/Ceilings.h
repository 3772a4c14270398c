// Each stage's two ceilings on this machine: what moving its bytes costs
// (a plain streaming pass over its input and output bytes, at this image's
// size) and what its arithmetic costs (its operations alone, in registers),
// both at the widest vectors the processor has. The larger is the stage's
// floor: no implementation of the stage can be much faster than it.
#pragma once

#include <stdint.h>

#include "CeilingKernel.h"
#include "Stages.h"

// What a stage's ceiling passes do per pixel.
enum class CeilingArithmetic : uint8_t { WeightedSum, Gradient, CompareSelect };
struct StagePasses {
    uint8_t bytesIn, bytesOut;  // the memory pass: bytes read and written per pixel, one plane each
    CeilingArithmetic arithmetic;
    uint32_t weights;           // products of a weighted sum
    uint32_t steps;             // compare-select steps
    uint32_t multiplications, additions, squareRoots, compares, selects;  // per pixel
};
// Stage `stage` of an image of `bpp` bytes a pixel, blurred with `gaussRadius`.
StagePasses stagePasses(int stage, uint8_t bpp, uint8_t gaussRadius);

// The kernels of the widest set that the features in `cpuFeatures` offer;
// null without SSE4.1.
const CeilingKernels* widestCeilingKernels(uint32_t cpuFeatures);

// One stage's ceilings, in cycles per pixel: the median of its runs.
struct StageCeiling {
    double memory, arithmetic;
    uint64_t* memoryRuns;      // cycles of each run
    uint64_t* arithmeticRuns;
};
struct CeilingSettings {
    uint32_t width, height;
    uint8_t bpp;
    uint8_t gaussRadius;
    uint32_t warmup, runs;  // untimed rounds, then timed ones
    // What the first pass reads: the stages' source image, its bpp bytes a
    // pixel read as bpp planes of width * height bytes (the same bytes, as
    // warm in the caches as the stage finds them).
    const uint8_t* source;
};

struct StageCeilings {
    bool measured;    // false: no vectors to measure with, or no timed run
    const char* set;  // the instruction set of the passes
    uint32_t runs;
    StageCeiling stages[kStageCount];
    // While the rounds are run: what they run with, and how many are timed.
    const CeilingKernels* kernels;
    CeilingSettings settings;
    uint32_t timedRounds;
};
// Times every stage's two passes with `kernels`: `warmup` untimed rounds, then
// `runs` timed ones, a round running each stage's memory pass, then its
// arithmetic pass, stage by stage. As in the pipeline, each memory pass reads
// what the one before it wrote (the first reads the source), and a round's
// blocks are freed at its end. Each timed window
// holds the pass and, for the memory pass, the allocation of its output, as a
// stage's window holds its own. Nothing is measured with no kernels or no run.
void measureStageCeilings(const CeilingKernels* kernels, const CeilingSettings* settings, StageCeilings* ceilings);
// The same in steps, so that the timed rounds can alternate with the stages'
// own runs and meet the same state of the machine: start runs the warm-up
// rounds (and does nothing with no kernels or no run), each timedRound one
// timed round (up to settings->runs of them), finish works out the medians.
void startStageCeilings(const CeilingKernels* kernels, const CeilingSettings* settings, StageCeilings* ceilings);
void timedCeilingRound(StageCeilings* ceilings);
void finishStageCeilings(StageCeilings* ceilings);
void freeStageCeilings(StageCeilings* ceilings);

// The floor: the larger ceiling. Memory binds when its ceiling is the larger
// (or the two are equal).
double floorOf(const StageCeiling* stage);
bool memoryBinds(const StageCeiling* stage);
// A stage's cost as a multiple of its floor; false where the floor is 0.
bool timesFloor(double cyclesPerPixel, const StageCeiling* stage, double* multiple);
// Within this multiple of its floor a stage runs at the speed of what binds.
constexpr double kAtSpeedMultiple = 1.3;
// "at memory speed" or "at arithmetic speed" within kAtSpeedMultiple, else "".
const char* standingOf(double multiple, const StageCeiling* stage);

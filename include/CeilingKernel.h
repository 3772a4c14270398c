// The ceiling passes' kernels, one build per instruction set (modules
// Ceilings_asm, Ceilings_avx2, ...): what a stage's bytes cost to
// move and what its arithmetic costs in registers, with nothing else.
//
// Each pass runs over `pixels` pixels at the unit's width and keeps its
// results observable, so that the compiler cannot drop the work:
// - stream: ins[p] for p < inPlanes are planes of `pixels` bytes each;
//   output plane q (outs[q], `pixels` bytes) receives a copy of input plane
//   q % inPlanes. Every input byte is read once; the XOR of all of them is
//   returned.
// - weightedSums: chains x lanes independent values in `state`; each pass
//   over kFloatChains * floatLanes pixels replaces every value x by the sum
//   of the `count` products x * weights[k]: from four products on, summed
//   into four partial sums (product k into partial k % 4, each starting
//   with its first product), then (p0 + p1) + (p2 + p3); fewer are added in
//   order. count multiplications and count - 1 additions per pixel.
// - gradients: the same over the values, with gx the sum of x * weights[k]
//   for k < 6 and gy for 6 <= k < 12 (each summed as partials of the even and
//   odd products, then added), x replaced by sqrt(gx * gx + gy * gy): 14
//   multiplications, 11 additions, 1 square root per pixel.
// - compareSelect: kByteChains x byteLanes signed bytes in `state`; each pass
//   over them replaces every byte x, for step j < steps, by
//   x > thresholds[j] ? ifAbove[j] : otherwise[j]: one compare and one select
//   per pixel and step.
// The number of passes is the least that covers `pixels`.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Implementations.h"

// Independent chains of vectors per pass: enough that the latency of one
// chain hides behind the others.
constexpr uint32_t kFloatChains = 8;
constexpr uint32_t kByteChains = 8;
// Sizes of the state arrays, for the widest set (16 floats, 64 bytes a vector).
constexpr uint32_t kFloatStateSize = kFloatChains * 16;
constexpr uint32_t kByteStateSize = kByteChains * 64;
// Products of a weighted sum, at most (a blur of radius 7: 15 x 15), and
// compare-select steps.
constexpr uint32_t kMostWeights = 225;
constexpr uint32_t kMostSteps = 8;
// Weights of the gradients pass.
constexpr uint32_t kGradientWeights = 12;

struct CeilingKernels {
    const char* set;      // the instruction set, as the reports name it
    uint32_t floatLanes;  // floats per vector
    uint32_t byteLanes;   // bytes per vector
    uint8_t (*stream)(const uint8_t* const* ins, uint32_t inPlanes, uint8_t* const* outs, uint32_t outPlanes,
                      size_t pixels);
    void (*weightedSums)(const float* weights, uint32_t count, float* state, size_t pixels);
    void (*gradients)(const float* weights, float* state, size_t pixels);
    void (*compareSelect)(const int8_t* thresholds, const int8_t* ifAbove, const int8_t* otherwise, uint32_t steps,
                          int8_t* state, size_t pixels);
};

// The passes of SSE4.1 (ceilingStream_sse41, ...) and of each wider row's set
// (ceilingStream_avx2, ceilingStream_avx512, ...).
#define STREVIK_CEILING_ENTRIES(set, ...)                                                                      \
    extern "C" uint8_t ceilingStream_##set(const uint8_t* const* ins, uint32_t inPlanes, uint8_t* const* outs, \
                                           uint32_t outPlanes, size_t pixels);                             \
    extern "C" void ceilingWeightedSums_##set(const float* weights, uint32_t count, float* state, size_t pixels); \
    extern "C" void ceilingGradients_##set(const float* weights, float* state, size_t pixels);              \
    extern "C" void ceilingCompareSelect_##set(const int8_t* thresholds, const int8_t* ifAbove,             \
                                               const int8_t* otherwise, uint32_t steps, int8_t* state,      \
                                               size_t pixels);
STREVIK_CEILING_ENTRIES(sse41)
STREVIK_WIDER_ROWS(STREVIK_CEILING_ENTRIES)
#undef STREVIK_CEILING_ENTRIES

// The ceiling passes, written once over the vector width (see simd/Vector.h
// and include/CeilingKernel.h for what each computes): Ceilings_asm.cpp
// builds them for SSE4.1, avx2/Ceilings_avx2.cpp for AVX2 and
// avx512/Ceilings_avx512.cpp for AVX-512.
//
// The arithmetic passes feed each result back as the next pass's input: the
// work of one pass depends on the last, so none of it can be hoisted out of
// the loop or left undone, and the chains side by side keep the units busy
// while each waits for its own results. The weights sum to about 1 where the
// driver sets them, so the values neither grow nor sink into subnormals.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "CeilingKernel.h"
#include "simd/Vector.h"

namespace {
namespace STREVIK_SIMD_SET {

using simd::Floats;
using simd::Ints;

inline Floats broadcast(float value) { return SIMD(set1_ps)(value); }
inline Floats times(Floats a, Floats b) { return SIMD(mul_ps)(a, b); }
inline Floats plus(Floats a, Floats b) { return SIMD(add_ps)(a, b); }

// ---- the memory pass

// Bytes [from, to) of every plane, one at a time; returns their fold.
template <uint32_t In, uint32_t Out>
uint8_t streamBytes(const uint8_t* const* ins, uint8_t* const* outs, size_t from, size_t to) {
    uint8_t folded = 0;
    for (size_t at = from; at < to; at++) {
        for (uint32_t p = 0; p < In; p++) folded ^= ins[p][at];
        for (uint32_t q = 0; q < Out; q++) outs[q][at] = ins[q % In][at];
    }
    return folded;
}

// Whole vectors from the first output's first vector boundary on, as a
// stage's kernel stores them: a store across two cache lines would cost the
// pass what no stage pays. (malloc gives every large block the same offset,
// so the other planes are then aligned too.)
template <uint32_t In, uint32_t Out>
uint8_t streamPlanes(const uint8_t* const* ins, uint8_t* const* outs, size_t pixels) {
    const size_t toBoundary = (simd::kBytes - uintptr_t(outs[0]) % simd::kBytes) % simd::kBytes;
    const size_t head = toBoundary < pixels ? toBoundary : pixels;
    const size_t end = head + (pixels - head) / simd::kBytes * simd::kBytes;
    Ints fold = SIMD_SI(setzero)();
    // Four vectors a step, as the stages' kernels take them.
#pragma GCC unroll 4
    for (size_t at = head; at < end; at += simd::kBytes) {
        Ints planes[In];
        for (uint32_t p = 0; p < In; p++) {
            planes[p] = simd::load(ins[p] + at);
            fold = SIMD_SI(xor)(fold, planes[p]);
        }
        for (uint32_t q = 0; q < Out; q++) simd::store(outs[q] + at, planes[q % In]);
    }
    uint8_t bytes[simd::kBytes];
    simd::store(bytes, fold);
    uint8_t folded = streamBytes<In, Out>(ins, outs, 0, head) ^ streamBytes<In, Out>(ins, outs, end, pixels);
    for (uint8_t b : bytes) folded ^= b;
    return folded;
}

uint8_t stream(const uint8_t* const* ins, uint32_t inPlanes, uint8_t* const* outs, uint32_t outPlanes, size_t pixels) {
    // The planes of every stage: one to four in, one or two out.
    switch (inPlanes * 4 + outPlanes) {
        case 1 * 4 + 1: return streamPlanes<1, 1>(ins, outs, pixels);
        case 1 * 4 + 2: return streamPlanes<1, 2>(ins, outs, pixels);
        case 2 * 4 + 1: return streamPlanes<2, 1>(ins, outs, pixels);
        case 2 * 4 + 2: return streamPlanes<2, 2>(ins, outs, pixels);
        case 3 * 4 + 1: return streamPlanes<3, 1>(ins, outs, pixels);
        case 3 * 4 + 2: return streamPlanes<3, 2>(ins, outs, pixels);
        case 4 * 4 + 1: return streamPlanes<4, 1>(ins, outs, pixels);
        case 4 * 4 + 2: return streamPlanes<4, 2>(ins, outs, pixels);
        default: return 0;
    }
}

// Passes over chains x lanes pixels that cover `pixels`.
inline size_t passesFor(size_t pixels, uint32_t perPass) { return (pixels + perPass - 1) / perPass; }

// ---- the weighted sum of the blur (and of grey)

inline Floats weightedSum(Floats x, const Floats* w, uint32_t count) {
    if (count == 1) return times(x, w[0]);
    if (count == 2) return plus(times(x, w[0]), times(x, w[1]));
    if (count == 3) return plus(plus(times(x, w[0]), times(x, w[1])), times(x, w[2]));
    Floats p0 = times(x, w[0]), p1 = times(x, w[1]), p2 = times(x, w[2]), p3 = times(x, w[3]);
    uint32_t k = 4;
    for (; k + 4 <= count; k += 4) {
        p0 = plus(p0, times(x, w[k]));
        p1 = plus(p1, times(x, w[k + 1]));
        p2 = plus(p2, times(x, w[k + 2]));
        p3 = plus(p3, times(x, w[k + 3]));
    }
    if (k < count) p0 = plus(p0, times(x, w[k]));
    if (k + 1 < count) p1 = plus(p1, times(x, w[k + 1]));
    if (k + 2 < count) p2 = plus(p2, times(x, w[k + 2]));
    return plus(plus(p0, p1), plus(p2, p3));
}

// Every chain's vector of `state` through `step`, pass after pass, over
// enough passes to cover `pixels`.
template <typename Step>
void runFloatChains(float* state, size_t pixels, Step step) {
    Floats x[kFloatChains];
    for (uint32_t c = 0; c < kFloatChains; c++) x[c] = simd::load<Floats>(state + c * simd::kFloats);
    const size_t passes = passesFor(pixels, kFloatChains * simd::kFloats);
    for (size_t n = 0; n < passes; n++) {
#pragma GCC unroll 8
        for (uint32_t c = 0; c < kFloatChains; c++) x[c] = step(x[c]);
    }
    for (uint32_t c = 0; c < kFloatChains; c++) simd::store(state + c * simd::kFloats, x[c]);
}

void weightedSums(const float* weights, uint32_t count, float* state, size_t pixels) {
    if (count == 0 || count > kMostWeights) return;
    Floats w[kMostWeights];
    for (uint32_t k = 0; k < count; k++) w[k] = broadcast(weights[k]);
    runFloatChains(state, pixels, [&](Floats x) { return weightedSum(x, w, count); });
}

// ---- the gradient and its magnitude (Sobel)

inline Floats gradientOf(Floats x, const Floats* w) {
    const Floats even = plus(plus(times(x, w[0]), times(x, w[2])), times(x, w[4]));
    const Floats odd = plus(plus(times(x, w[1]), times(x, w[3])), times(x, w[5]));
    return plus(even, odd);
}

void gradients(const float* weights, float* state, size_t pixels) {
    Floats w[kGradientWeights];
    for (uint32_t k = 0; k < kGradientWeights; k++) w[k] = broadcast(weights[k]);
    runFloatChains(state, pixels, [&](Floats x) {
        const Floats gx = gradientOf(x, w), gy = gradientOf(x, w + 6);
        return simd::squareRoot(plus(times(gx, gx), times(gy, gy)));
    });
}

// ---- compares and selects (non-maximum suppression, the thresholds, hysteresis)

#if STREVIK_SIMD_BITS == 512
inline simd::ByteMask aboveBytes(Ints a, Ints b) { return _mm512_cmpgt_epi8_mask(a, b); }
#else
inline simd::ByteMask aboveBytes(Ints a, Ints b) { return SIMD(cmpgt_epi8)(a, b); }
#endif

void compareSelect(const int8_t* thresholds, const int8_t* ifAbove, const int8_t* otherwise, uint32_t steps,
                   int8_t* state, size_t pixels) {
    if (steps == 0 || steps > kMostSteps) return;
    Ints t[kMostSteps], a[kMostSteps], b[kMostSteps];
    for (uint32_t j = 0; j < steps; j++) {
        t[j] = SIMD(set1_epi8)(char(thresholds[j]));
        a[j] = SIMD(set1_epi8)(char(ifAbove[j]));
        b[j] = SIMD(set1_epi8)(char(otherwise[j]));
    }
    Ints x[kByteChains];
    for (uint32_t c = 0; c < kByteChains; c++) x[c] = simd::load(state + c * simd::kBytes);
    const size_t passes = passesFor(pixels, kByteChains * simd::kBytes);
    for (size_t n = 0; n < passes; n++) {
        for (uint32_t j = 0; j < steps; j++) {
#pragma GCC unroll 8
            for (uint32_t c = 0; c < kByteChains; c++) x[c] = simd::choose(aboveBytes(x[c], t[j]), a[j], b[j]);
        }
    }
    for (uint32_t c = 0; c < kByteChains; c++) simd::store(state + c * simd::kBytes, x[c]);
}

}  // namespace STREVIK_SIMD_SET
}  // namespace

// The unit's entry points.
#define STREVIK_CEILING_UNIT(set)                                                                               \
    extern "C" uint8_t ceilingStream_##set(const uint8_t* const* ins, uint32_t inPlanes, uint8_t* const* outs, \
                                           uint32_t outPlanes, size_t pixels) {                                \
        return set::stream(ins, inPlanes, outs, outPlanes, pixels);                                                  \
    }                                                                                                          \
    extern "C" void ceilingWeightedSums_##set(const float* weights, uint32_t count, float* state, size_t pixels) { \
        set::weightedSums(weights, count, state, pixels);                                                           \
    }                                                                                                          \
    extern "C" void ceilingGradients_##set(const float* weights, float* state, size_t pixels) {                 \
        set::gradients(weights, state, pixels);                                                                     \
    }                                                                                                          \
    extern "C" void ceilingCompareSelect_##set(const int8_t* thresholds, const int8_t* ifAbove,                 \
                                               const int8_t* otherwise, uint32_t steps, int8_t* state,          \
                                               size_t pixels) {                                                \
        set::compareSelect(thresholds, ifAbove, otherwise, steps, state, pixels);                                   \
    }

// The vectorised hysteresis kernel's entry points and the limits its stage
// sets on the work of one image (applyHysteresis_avx2, ...).
#pragma once

#include <stdint.h>

#include "Implementations.h"
#include "Structs.h"

// What a run of the kernel did.
enum HysteresisOutcome : int {
    kHysteresisLabelled = 0,  // every pixel of the output written
    kHysteresisNoMemory = 2,  // a table could not be allocated: nothing written
};

// How the kernel chooses, for each band of `bandPairs` pairs of rows, between
// its two labellings. The first pass counts, per band, the events of the
// labelling of runs (runs, runs of strong pixels, contacts between runs that
// can join two runs not yet joined) and the 2x2 blocks holding an edge; the
// band is labelled by runs when eventCost * events <= blockCost * blocks,
// else by blocks, with the scalar labelling's rule and decisions per block.
//
// The costs, measured on bench_hysteresis's inputs and the photographs (AVX2,
// 4096 x 4096, cycles past the count and the passes over the bitmaps): an
// event costs the runs 6 to 10 on lines, bricks and photographs, 17 to 19 on
// diagonal chains and noise; a block costs the blocks 2 to 6 where it takes
// the group above (combs, serpentines along the columns), 9 to 12 on
// diagonal chains and bands, 15 to 25 on bricks, noise and photographs; the
// scalar labelling 6 to 11 on regular patterns, about 40 on noise and
// photographs. Patterns of one-pixel lines and chains have exactly 2 events
// a block (a run and a contact each) and are 1.4x to 2.4x slower as runs
// than the scalar labelling: they must go to the blocks, where they cost
// about half of it. Photographs average 1.2 to 1.35 events a block, and
// there the runs are 1.5x to 2.6x faster than the blocks, as events and
// blocks both get dear together (branches mispredicted). Hence the limit,
// 1.9 events a block, just under the regular patterns. A dense texture such
// as a brick wall (2.07) goes to the blocks although its events are cheap
// and the runs about 10 % faster: the counts do not tell its events from a
// comb's. Either way a band costs the count (0.2 to 0.3 cycles a
// pixel, the bitmaps both need) and then about what the scalar labelling
// spends on it at most: the blocks do its work per block with none of its
// work per pixel (1.1x to 2.2x its speed, count included, where events are
// many; 0.9x to 1.1x on some inputs of almost no events, which go to the runs),
// and the runs are taken only below the events per block where they
// stopped paying. `blockBands` forces bands to the blocks for
// tests. The bands are 16 pairs (32 rows): long enough for the count's
// verdict to hold, short enough that a dense stretch of an image is found
// and labelled by blocks wherever it is.
//
// `strengths` says how the wider kernels keep the strength of their runs: as
// a bit per run, moved by PEXT and PDEP, or as a byte per run where the
// processor runs those two as microcode (hysteresisStrengths: only processors
// without AVX-512). The SSE4.1 kernel, without BMI2, always keeps bytes.
enum HysteresisStrengths : uint32_t {
    kStrengthBits = 0,
    kStrengthBytes = 1,
};
struct HysteresisLimits {
    uint32_t bandPairs;
    uint32_t eventCost;
    uint32_t blockCost;
    uint64_t blockBands;  // for tests: bands 0 to 63 whose bit is set are labelled by blocks whatever their counts
    HysteresisStrengths strengths;
};
constexpr uint32_t kHysteresisBandPairs = 16;
constexpr uint32_t kHysteresisEventCost = 10;
constexpr uint32_t kHysteresisBlockCost = 19;
// Bytes on AMD's processors (and Hygon's) before Zen 3, families 15h to 18h,
// which run PEXT and PDEP as microcode; bits elsewhere. From the processor's
// vendor string (CPUID leaf 0) and family (leaf 1, with its extension).
HysteresisStrengths hysteresisStrengthsFor(const char vendor[12], uint32_t family);
// hysteresisStrengthsFor this processor, asked once when the program starts.
HysteresisStrengths hysteresisStrengths();
inline HysteresisLimits hysteresisLimits() {
    return {kHysteresisBandPairs, kHysteresisEventCost, kHysteresisBlockCost, 0, hysteresisStrengths()};
}

// The kernel, one build per vectorised row (modules Hysteresis_asm,
// Hysteresis_avx2, Hysteresis_avx512, ...): writes the width * height bytes at
// out (255 for each edge pixel whose 8-connected group of edge pixels holds a
// 255, 0 elsewhere, exactly as applyHysteresisThreshold), unless a table
// cannot be allocated. Every band is labelled by runs when `limits` is null.
// Every build gives the same bytes.
using HysteresisKernel = int (*)(const Image* src, uint8_t* out, const HysteresisLimits* limits);
// applyHysteresis_asm_impl and applyHysteresis_<set>_impl of each wider row (applyHysteresis_avx2_impl).
#define STREVIK_HYSTERESIS_KERNEL(set, ...) \
    extern "C" int applyHysteresis_##set##_impl(const Image* src, uint8_t* out, const HysteresisLimits* limits);
STREVIK_HYSTERESIS_KERNEL(asm)
STREVIK_WIDER_ROWS(STREVIK_HYSTERESIS_KERNEL)
#undef STREVIK_HYSTERESIS_KERNEL

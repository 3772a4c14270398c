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
// Measured on the synthetic inputs of bench_hysteresis (AVX2, 4096 x 4096),
// the labelling of runs spends about 6 to 20 cycles per event, the least on
// regular patterns, and the labelling of blocks about 4 to 28 per block
// holding an edge (the scalar labelling 8 to 55, the same decisions with its
// work per pixel on top); per block the costs go together: where an event
// is dear (mispredicted branches, on noise) so is a block. The ratio of the
// two costs was 0.8 to 1.5 per input, so bands of up to 1.5 events a block
// go to the runs: on the inputs at the limit (noise, 0.9 to 1.1 events a
// block) the runs are faster than the blocks, on those above it (combs,
// diagonal chains, 2 events a block) the blocks are. Whichever is chosen, a
// band costs at most about what the scalar labelling spends on it: the
// blocks do its work per block without its work per pixel, the runs are
// chosen only where they cost less than the blocks. The count itself, about
// 0.2 to 0.3 cycles a pixel, is part of both. `blockBands` forces bands to
// the blocks for tests. The bands are 16 pairs (32 rows): long enough for
// the count's verdict to hold on photographs, short enough that a dense
// stretch of an image is found and labelled by blocks wherever it is.
struct HysteresisLimits {
    uint32_t bandPairs;
    uint32_t eventCost;
    uint32_t blockCost;
    uint64_t blockBands;  // for tests: bands 0 to 63 whose bit is set are labelled by blocks whatever their counts
};
constexpr uint32_t kHysteresisBandPairs = 16;
constexpr uint32_t kHysteresisEventCost = 2;
constexpr uint32_t kHysteresisBlockCost = 3;
inline HysteresisLimits hysteresisLimits() {
    return {kHysteresisBandPairs, kHysteresisEventCost, kHysteresisBlockCost, 0};
}

// The kernel, one build per wider instruction set (modules Hysteresis_avx2,
// Hysteresis_avx512, ...): writes the width * height bytes at
// out (255 for each edge pixel whose 8-connected group of edge pixels holds a
// 255, 0 elsewhere, exactly as applyHysteresisThreshold), unless a table
// cannot be allocated. Every band is labelled by runs when `limits` is null.
// Every build gives the same bytes.
using HysteresisKernel = int (*)(const Image* src, uint8_t* out, const HysteresisLimits* limits);
// applyHysteresis_<set>_impl of each wider row (applyHysteresis_avx2_impl).
#define STREVIK_HYSTERESIS_KERNEL(set, ...) \
    extern "C" int applyHysteresis_##set##_impl(const Image* src, uint8_t* out, const HysteresisLimits* limits);
STREVIK_WIDER_ROWS(STREVIK_HYSTERESIS_KERNEL)
#undef STREVIK_HYSTERESIS_KERNEL

// The vectorised hysteresis kernel's entry points and the limits its stage
// sets on the work of one image (applyHysteresis_avx2, ...).
#pragma once

#include <stdint.h>

#include "Implementations.h"
#include "Structs.h"

// What a run of the kernel did.
enum HysteresisOutcome : int {
    kHysteresisLabelled = 0,  // every pixel of the output written
    kHysteresisTooDense = 1,  // more work than the limits allow: nothing written
    kHysteresisNoMemory = 2,  // a table could not be allocated: nothing written
};

// The kernel counts its work on an image before it labels: the runs of edge
// pixels of each pair of rows, the runs of strong pixels among them, and the
// contacts between runs of neighbouring pairs that can join two runs not yet
// joined (events). Each costs the run labelling some scalar steps, about 8
// to 24 cycles measured; the scalar labelling spends about 10 to 60 per 2x2
// block holding an edge, the least on regular patterns, where an event costs
// the run labelling about as much as a block costs it. The run labelling is
// used only where it has at most eventsPer1024Pixels / 1024 events per pixel
// and at most eventsPer4Blocks / 4 per block holding an edge, beyond a small
// allowance (slack events, 1/256 a pixel of the whole image). The count
// checks both after each pair of rows, the first against the pixels of the
// rows so far, and stops at the first excess; the stage then gives the image
// to the scalar labelling, having spent only the count of the rows before.
struct HysteresisLimits {
    uint32_t eventsPer1024Pixels;
    uint32_t eventsPer4Blocks;
    uint64_t slack;
};
constexpr uint32_t kHysteresisEventsPer1024Pixels = 150;
constexpr uint32_t kHysteresisEventsPer4Blocks = 6;
inline HysteresisLimits hysteresisLimits(uint32_t width, uint32_t height) {
    return {kHysteresisEventsPer1024Pixels, kHysteresisEventsPer4Blocks, uint64_t(width) * height / 256};
}

// The kernel, one build per wider instruction set (modules Hysteresis_avx2,
// Hysteresis_avx512, ...): writes the width * height bytes at
// out (255 for each edge pixel whose 8-connected group of edge pixels holds a
// 255, 0 elsewhere, exactly as applyHysteresisThreshold), unless the image
// holds more work than `limits` allow (none when null) or a table cannot be
// allocated. Every build gives the same bytes.
using HysteresisKernel = int (*)(const Image* src, uint8_t* out, const HysteresisLimits* limits);
// applyHysteresis_<set>_impl of each wider row (applyHysteresis_avx2_impl).
#define STREVIK_HYSTERESIS_KERNEL(set, ...) \
    extern "C" int applyHysteresis_##set##_impl(const Image* src, uint8_t* out, const HysteresisLimits* limits);
STREVIK_WIDER_ROWS(STREVIK_HYSTERESIS_KERNEL)
#undef STREVIK_HYSTERESIS_KERNEL

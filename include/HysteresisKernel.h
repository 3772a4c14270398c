// The vectorised hysteresis kernel's entry points and the limit its stage
// sets on the work of one image (applyHysteresis_asm, _avx2, _avx512).
#pragma once

#include <stdint.h>

#include "Structs.h"

// What a run of the kernel did.
enum HysteresisOutcome : int {
    kHysteresisLabelled = 0,  // every pixel of the output written
    kHysteresisTooDense = 1,  // more work than the limit: nothing written
    kHysteresisNoMemory = 2,  // a table could not be allocated: nothing written
};

// The kernel counts its work on an image before it labels: the runs of edge
// pixels of each pair of rows, the runs of strong pixels among them, and the
// contacts between the runs of neighbouring pairs. Each costs the labelling
// some scalar steps (about 9 to 24 cycles, measured), where the scalar
// labelling spends about 10 to 60 per 2x2 block holding an edge. Up to this
// many units per pixel the run labelling is faster on every input measured;
// past it the stage gives the image to the scalar labelling. In 1/1024 of a
// unit per pixel.
constexpr uint64_t kHysteresisEventsPer1024Pixels = 150;
inline uint64_t hysteresisEventLimit(uint32_t width, uint32_t height) {
    return uint64_t(width) * height * kHysteresisEventsPer1024Pixels / 1024;
}

// The kernel, one build per instruction set (modules Hysteresis_asm,
// Hysteresis_avx2, Hysteresis_avx512): writes the width * height bytes at
// out (255 for each edge pixel whose 8-connected group of edge pixels holds a
// 255, 0 elsewhere, exactly as applyHysteresisThreshold), unless the image
// holds more than maxEvents units of work or a table cannot be allocated.
// All three give the same bytes.
using HysteresisKernel = int (*)(const Image* src, uint8_t* out, uint64_t maxEvents);
extern "C" int applyHysteresis_asm_impl(const Image* src, uint8_t* out, uint64_t maxEvents);
extern "C" int applyHysteresis_avx2_impl(const Image* src, uint8_t* out, uint64_t maxEvents);
extern "C" int applyHysteresis_avx512_impl(const Image* src, uint8_t* out, uint64_t maxEvents);

// Plain records shared by every stage of the pipeline.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// Invariant checks are part of the program's behaviour: they must fire in
// every build, so a build that defines NDEBUG is refused outright.
#ifdef NDEBUG
#error "Strevik must be built without NDEBUG: its assertions are part of its behaviour"
#endif

// Interleaved 8-bit raster, rows packed with no gap: byte c of pixel (x, y)
// is at (y * width + x) * bpp + c.
struct Image {
    uint32_t width;   // pixels per row
    uint32_t height;  // rows
    uint8_t bpp;      // bytes per pixel: 3 or 4 for decoded input, 1 afterwards
    uint8_t* data;    // width * height * bpp bytes, malloc'd, owned by the holder
};

// Square kernel of single-precision weights, side `size` (odd).
// Packed layout: size * size floats, weight (r, c) at r * size + c.
// Padded layout (vectorised path): rows widened to a multiple of four floats.
struct SquareMatrix {
    uint8_t size;  // side length, odd
    float* data;   // malloc'd weights
};

// 2-D table of 32-bit values, value (x, y) at y * width + x, made by
// getUI_Matrix and printed by log_im; no stage keeps its data in one.
struct UI_Matrix {
    uint16_t width;
    uint16_t height;
    uint32_t* data;
};

// How a vectorised stage with a one-dimensional kernel splits its output:
// the kernel writes pixels [0, kernelEnd), then the stage writes
// [scalarBegin, count) with its scalar single-pixel rule, overwriting the
// kernel's values where both wrote. For every image the decoder accepts
// (fewer than 2^30 pixels) scalarBegin <= kernelEnd, so no pixel is left out.
struct KernelCoverage {
    uint32_t kernelEnd;    // pixels written by the kernel
    uint32_t scalarBegin;  // first pixel of the scalar pass
};

// Time-stamp-counter cycles of one run, per stage, in pipeline order.
struct Benchmark {
    uint64_t grayscale_t;
    uint64_t gauss_t;
    uint64_t sobel_t;
    uint64_t nonMax_t;
    uint64_t lowHigh_t;
    uint64_t hysteresis_t;
    bool valid;  // takes part in the statistics (set by the outlier pass)
};

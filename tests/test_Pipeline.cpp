// Tests of one pipeline run (module Pipeline), in-process through applyCanny
// (Strevik.cpp), which runs it as the switches choose: every shape, radius,
// pixel size and implementation completes, with every cycle field of its
// record written and the input left alone; without benchmarking nothing is
// timed. The step images it writes are checked in test_Program.cpp.

#include "Pipeline.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "Strevik.h"
#include "driver_support.h"
#include "test_support.h"

namespace {

// Far beyond any cycle count: a field that still holds it was not written.
const uint64_t kSentinel = 0xdeadbeefcafef00dull;

// Every shape of the shared sweep (each size up to 24 x 24, long single rows
// and columns, a few odd larger shapes) and long strips two or fifteen pixels
// across, with every radius, both pixel sizes and both implementations,
// through the whole pipeline in-process. Sigma and thresholds cycle through
// degenerate values (zero sigma, a kernel whose sum exceeds 1, equal and
// swapped thresholds). The stages must not crash or trip the sanitizers, must
// fill every cycle field of the record and must leave the input alone.
TEST(ApplyCanny, EveryShapeRadiusPixelSizeAndImplementationRuns) {
    std::vector<std::pair<uint32_t, uint32_t>> shapes = sweepShapes();
    // A strip 15 pixels across is one pixel short of a vector group.
    for (const auto& s : std::vector<std::pair<uint32_t, uint32_t>>{{2, 301}, {301, 2}, {15, 200}, {200, 15}}) {
        shapes.push_back(s);
    }
    const float sigmas[] = {1.4f, 0.3f, 0.0f, 5.0f};
    const std::pair<uint8_t, uint8_t> thresholds[] = {{30, 120}, {0, 0},     {255, 0},
                                                      {0, 255},  {128, 128}, {1, 254}};
    outputImages = false;
    size_t call = 0;
    for (const auto& shape : shapes) {
        const uint32_t width = shape.first, height = shape.second;
        for (uint8_t bpp : {3, 4}) {
            const std::vector<uint8_t> bytes =
                randomPixels(width, height, bpp, width * 1000 + height * 10 + bpp, false);
            OwnedImage src(width, height, bpp, bytes);
            for (uint8_t which : {0, 1}) {
                impl = which;
                for (uint8_t radius = 0; radius <= 7; radius++, call++) {
                    const float sigma = sigmas[call % 4];
                    const auto& t = thresholds[call % 6];
                    const std::string label = std::to_string(width) + " x " + std::to_string(height) +
                                              " bpp " + std::to_string(bpp) + " impl " +
                                              std::to_string(which) + " radius " + std::to_string(radius) +
                                              " sigma " + std::to_string(sigma) + " thresholds " +
                                              std::to_string(t.first) + "/" + std::to_string(t.second);
                    benchmarkEnabled = true;
                    Benchmark b = record(kSentinel, kSentinel, kSentinel, kSentinel, kSentinel, kSentinel);
                    applyCanny(&src.img, radius, sigma, t.first, t.second, &b);
                    EXPECT_NE(kSentinel, b.grayscale_t) << label;
                    EXPECT_NE(kSentinel, b.gauss_t) << label;
                    EXPECT_NE(kSentinel, b.sobel_t) << label;
                    EXPECT_NE(kSentinel, b.nonMax_t) << label;
                    EXPECT_NE(kSentinel, b.lowHigh_t) << label;
                    EXPECT_NE(kSentinel, b.hysteresis_t) << label;
                    EXPECT_FALSE(b.valid) << label;
                }
                // Without benchmarking there is no record at all.
                benchmarkEnabled = false;
                applyCanny(&src.img, uint8_t((width + height) % 8), 1.4f, 30, 120, nullptr);
            }
            EXPECT_EQ(bytes, imageBytes(src.img)) << width << " x " << height << " bpp " << int(bpp);
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
    }
    impl = 0;
}

TEST(ApplyCanny, WithoutBenchmarkingNoRecordFieldOrStartStampIsWritten) {
    OwnedImage src(9, 7, 4, randomPixels(9, 7, 4, 5, false));
    outputImages = false;
    benchmarkEnabled = false;
    for (uint8_t which : {0, 1}) {
        impl = which;
        Benchmark b = record(kSentinel, kSentinel, kSentinel, kSentinel, kSentinel, kSentinel);
        temp_t = kSentinel;
        applyCanny(&src.img, 2, 1.4f, 30, 120, &b);
        EXPECT_EQ(kSentinel, temp_t) << "impl " << int(which);
        for (uint64_t field :
             {b.grayscale_t, b.gauss_t, b.sobel_t, b.nonMax_t, b.lowHigh_t, b.hysteresis_t}) {
            EXPECT_EQ(kSentinel, field) << "impl " << int(which);
        }
        EXPECT_FALSE(b.valid);
    }
    impl = 0;
}

}  // namespace

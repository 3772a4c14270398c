// Tests of one pipeline run (module Pipeline), in-process through applyCanny
// (Strevik.cpp), which runs it as the switches choose: every shape, radius,
// pixel size and implementation completes, with every cycle field of its
// record written and the input left alone; without benchmarking nothing is
// timed. The step images it writes are checked in test_Program.cpp.

#include "Pipeline.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "CpuFeatures.h"
#include "Implementations.h"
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

// The list is a pipeline: the first stage reads the source image, every
// other one only images an earlier stage wrote; every image of a run is
// written by exactly one stage (so the freeing and the differences reach
// them all), and every cycle field of the record by one stage.
TEST(StageList, EachStageReadsWhatAnEarlierOneWroteAndEveryImageAndFieldHasOneStage) {
    // Member pointers have no order, so plain lists stand in for sets.
    std::vector<Image StageImages::*> written;
    std::vector<uint64_t Benchmark::*> fields;
    const auto wrote = [&written](Image StageImages::*image) {
        return std::find(written.begin(), written.end(), image) != written.end();
    };
    for (int s = 0; s < kStageCount; s++) {
        const Stage& stage = stageList[s];
        EXPECT_EQ(s == 0, stage.inputs[0] == nullptr) << stage.label;
        for (Image StageImages::*input : stage.inputs) {
            EXPECT_TRUE(input == nullptr || wrote(input)) << stage.label << " reads an image no earlier stage made";
        }
        for (const DrawnStep& drawn : stage.drawn) {
            EXPECT_TRUE(drawn.draw == nullptr || stage.inputs[0] != nullptr) << stage.label;
        }
        ASSERT_NE(nullptr, stage.outputs[0].image) << stage.label;
        for (const StageOutput& output : stage.outputs) {
            if (output.image == nullptr) continue;
            EXPECT_FALSE(wrote(output.image)) << stage.label << " writes an image another stage writes";
            written.push_back(output.image);
        }
        EXPECT_EQ(fields.end(), std::find(fields.begin(), fields.end(), stage.field)) << stage.label;
        fields.push_back(stage.field);
        EXPECT_NE(nullptr, stage.call) << stage.label;
    }
    EXPECT_EQ(sizeof(StageImages) / sizeof(Image), written.size());
    EXPECT_EQ(offsetof(Benchmark, valid) / sizeof(uint64_t), fields.size());
}

// The comparison runs each stage through runStage, the timed pipeline through
// the same list entry inside its windows: on the pipeline's own images, each
// stage of every row this processor runs gives exactly the pipeline's
// outputs, so the two cannot drift apart.
TEST(RunStage, OnThePipelinesOwnImagesGivesItsOutputsForEveryRow) {
    const PipelineSettings settings = {2, 1.4f, 30, 120};
    for (uint8_t bpp : {3, 4}) {
        OwnedImage src(37, 23, bpp, randomPixels(37, 23, bpp, 40 + bpp, false));
        for (uint8_t which = 0; which < kImplCount; which++) {
            if (!implementationSupported(which, detectCpuFeatures())) continue;
            StageImages pipeline, staged;
            runPipeline(&src.img, &settings, which, nullptr, nullptr, &pipeline);
            for (int s = 0; s < kStageCount; s++) {
                runStage(s, &implementations[which], &src.img, &pipeline, &staged, &settings);
                for (const StageOutput& output : stageList[s].outputs) {
                    if (output.image == nullptr) continue;
                    EXPECT_EQ(imageBytes(pipeline.*output.image), imageBytes(staged.*output.image))
                        << implementations[which].name << " bpp " << int(bpp) << " " << output.stepName;
                }
            }
            freeStageImages(&pipeline);
            freeStageImages(&staged);
        }
    }
}

}  // namespace

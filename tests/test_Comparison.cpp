// Tests of the comparison of the implementations (module Comparison): the
// count of differing pixels and largest difference of two outputs, every
// pixel included; each stage's, and the final count, on images built so that
// they are known, and on random pictures against the stage rules applied to
// the scalar pipeline's images; every wider implementation against ASM; and
// the difference image of two final edge images.

#include "Comparison.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "GaussBlur.h"
#include "Implementations.h"
#include "Pipeline.h"
#include "driver_support.h"
#include "test_support.h"

namespace {

// The stages as failure messages name them.
const char* const kStageNames[kStageCount] = {"grey", "blur", "Sobel", "non-maximum", "double threshold",
                                              "hysteresis"};

// An image whose pixel i is (2, 2, 2) when i % period == 0, else (3, 3, 3):
// the scalar grey of (2, 2, 2) is 2 and the vectorised one 1 + 1 + 1 = 3;
// (3, 3, 3) is grey 3 in both.
std::vector<uint8_t> greyStepPixels(uint32_t width, uint32_t height, uint8_t bpp, uint32_t period) {
    std::vector<uint8_t> bytes(size_t(width) * height * bpp, 255);
    for (size_t i = 0; i < size_t(width) * height; i++) {
        for (int c = 0; c < 3; c++) bytes[i * bpp + c] = i % period == 0 ? 2 : 3;
    }
    return bytes;
}

// Images built so that the number of differing pixels of each stage is known.
// A zero sigma blurs everything to 0 in both implementations, so the grey
// stage alone differs unless a threshold equals 0: the vectorised double
// threshold tests "greater than" outside its last 16 pixels, where the scalar
// one tests "at least", so a 0 pixel there is 0 instead of weak or strong.
TEST(CompareImplementations, KnownDifferencesPerStage) {
    struct Case {
        uint32_t width, height;
        uint8_t bpp;
        uint32_t period;
        uint8_t low, high;
        uint64_t pixels[kStageCount];
        uint8_t maxDifference[kStageCount];
        uint64_t finalPixels, scalarEdges;
    };
    const Case cases[] = {
        // Every pixel but the last 4 (RGBA) or 6 (RGB), which the vectorised
        // grey stage leaves to its scalar pass.
        {24, 8, 4, 1, 30, 120, {188, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, 0, 0},
        {24, 8, 3, 1, 30, 120, {186, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, 0, 0},
        // Pixels 0, 3, ..., 186 (RGBA) or ..., 183 (RGB).
        {24, 8, 4, 3, 30, 120, {63, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, 0, 0},
        {24, 8, 3, 3, 30, 120, {62, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, 0, 0},
        // Low threshold 0: weak (128) in C, 0 in ASM but for the last 16;
        // no strong pixel, so no edge in either result.
        {24, 8, 4, 1, 0, 120, {188, 0, 0, 0, 176, 0}, {1, 0, 0, 0, 128, 0}, 0, 0},
        // Both thresholds 0: strong (255) everywhere in C, and so every pixel
        // is an edge; in ASM only the last 16.
        {24, 8, 4, 1, 0, 0, {188, 0, 0, 0, 176, 0}, {1, 0, 0, 0, 255, 0}, 176, 192},
        {24, 8, 3, 2, 0, 0, {93, 0, 0, 0, 176, 0}, {1, 0, 0, 0, 255, 0}, 176, 192},
        // Too small for any vector group: everything is scalar.
        {1, 1, 4, 1, 0, 0, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0, 1},
        {4, 4, 4, 1, 0, 0, {12, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, 0, 16},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.width) + " x " + std::to_string(c.height) + " bpp " +
                                  std::to_string(c.bpp) + " period " + std::to_string(c.period) + " thresholds " +
                                  std::to_string(c.low) + "/" + std::to_string(c.high);
        OwnedImage src(c.width, c.height, c.bpp, greyStepPixels(c.width, c.height, c.bpp, c.period));
        const PipelineSettings settings = {2, 0.0f, c.low, c.high};
        const Comparison got = compareImplementations(&src.img, &settings);
        for (int stage = 0; stage < kStageCount; stage++) {
            EXPECT_EQ(c.pixels[stage], got.stages[stage].pixels) << label << " " << kStageNames[stage];
            EXPECT_EQ(c.maxDifference[stage], got.stages[stage].maxDifference) << label << " " << kStageNames[stage];
        }
        EXPECT_EQ(c.finalPixels, got.finalPixels) << label;
        EXPECT_EQ(c.scalarEdges, got.scalarEdges) << label;
    }
}

struct Difference {
    uint64_t pixels = 0;
    int largest = 0;
};

Difference referenceDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Difference d;
    for (size_t i = 0; i < a.size(); i++) {
        const int delta = abs(int(a[i]) - int(b[i]));
        d.pixels += delta != 0;
        d.largest = std::max(d.largest, delta);
    }
    return d;
}

// Random pictures with a real blur: each stage's count is that of the stage
// rules applied to the scalar pipeline's images (grey: the rounded thirds
// outside the scalar remainder; blur: the two blur stages; double threshold:
// the two comparison rules), the Sobel and non-maximum stages agree, and the
// final count is that of the two whole pipelines.
TEST(CompareImplementations, RandomPicturesMatchTheStageRulesOnTheScalarInput) {
    struct Case {
        uint32_t width, height;
        uint8_t bpp, radius;
        float sigma;
        uint8_t low, high;
    };
    const Case cases[] = {
        {37, 23, 4, 2, 1.4f, 30, 120},
        {30, 17, 3, 1, 0.8f, 10, 40},
        {64, 9, 4, 3, 2.0f, 5, 20},
        {19, 31, 3, 7, 3.0f, 2, 6},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.width) + " x " + std::to_string(c.height) + " bpp " +
                                  std::to_string(c.bpp) + " radius " + std::to_string(c.radius);
        const std::vector<uint8_t> bytes = randomBytes(size_t(c.width) * c.height * c.bpp, c.width * 31 + c.height);
        OwnedImage src(c.width, c.height, c.bpp, bytes);
        const PipelineSettings settings = {c.radius, c.sigma, c.low, c.high};
        StageImages scalar, vectorised;
        runPipeline(&src.img, &settings, 0, nullptr, nullptr, &scalar);
        runPipeline(&src.img, &settings, 1, nullptr, nullptr, &vectorised);

        const size_t pixels = size_t(c.width) * c.height;
        const size_t greyRemainder = c.bpp == 4 ? 4 : 6;
        Difference grey;
        for (size_t i = 0; i + greyRemainder < pixels; i++) {
            const uint8_t* p = &bytes[i * c.bpp];
            const int delta = abs((p[0] + 1) / 3 + (p[1] + 1) / 3 + (p[2] + 1) / 3 - (p[0] + p[1] + p[2]) / 3);
            grey.pixels += delta != 0;
            grey.largest = std::max(grey.largest, delta);
        }
        OwnedImage blurred;
        applyGaussBlur_asm(&scalar.grey, uint8_t(2 * c.radius + 1), c.sigma, &blurred.img);
        const Difference blur = referenceDifference(imageBytes(scalar.gauss), imageBytes(blurred.img));
        const std::vector<uint8_t> nonMax = imageBytes(scalar.nonMax);
        const Difference lowHigh =
            referenceDifference(expectedLowHigh(nonMax, c.low, c.high, false), expectedLowHigh(nonMax, c.low, c.high, true));
        const Difference final = referenceDifference(imageBytes(scalar.result), imageBytes(vectorised.result));
        freeStageImages(&scalar);
        freeStageImages(&vectorised);

        const Comparison got = compareImplementations(&src.img, &settings);
        const Difference want[kStageCount] = {grey, blur, {}, {}, lowHigh, {}};
        for (int stage = 0; stage < kStageCount; stage++) {
            EXPECT_EQ(want[stage].pixels, got.stages[stage].pixels) << label << " " << kStageNames[stage];
            EXPECT_EQ(want[stage].largest, got.stages[stage].maxDifference) << label << " " << kStageNames[stage];
        }
        EXPECT_EQ(final.pixels, got.finalPixels) << label;
        // The cases are chosen so that the rules do differ somewhere.
        EXPECT_GT(grey.pixels, 0u) << label;
        EXPECT_GT(blur.pixels + lowHigh.pixels, 0u) << label;
    }
}

}  // namespace

// Two outputs that differ in one pixel, at each place of a row of shapes,
// the first and the last pixel included: one differing pixel and its
// difference; with a second output (Sobel's direction), a pixel counts once
// whichever output differs, with the larger difference.
TEST(DifferenceOf, EveryPixelCountsTheFirstAndTheLastIncluded) {
    const uint32_t shapes[][2] = {{1, 1}, {7, 1}, {1, 7}, {5, 3}, {16, 16}, {33, 2}};
    for (const auto& s : shapes) {
        const uint32_t n = s[0] * s[1];
        for (const uint32_t p : {0u, n / 2, n - 1}) {
            const std::string where = std::to_string(s[0]) + "x" + std::to_string(s[1]) + ", pixel " + std::to_string(p);
            OwnedImage a(s[0], s[1], 1, 40), b(s[0], s[1], 1, 40), c(s[0], s[1], 1, 90), d(s[0], s[1], 1, 90);
            b.img.data[p] = 49;
            StageDifference one = differenceOf(&a.img, &b.img);
            EXPECT_EQ(1u, one.pixels) << where;
            EXPECT_EQ(9, one.maxDifference) << where;
            one = differenceOf(&b.img, &a.img);
            EXPECT_EQ(1u, one.pixels) << where;
            EXPECT_EQ(9, one.maxDifference) << where;
            d.img.data[p] = 255;
            const StageDifference both = differenceOf(&a.img, &b.img, &c.img, &d.img);
            EXPECT_EQ(1u, both.pixels) << where;
            EXPECT_EQ(165, both.maxDifference) << where;
            const StageDifference second = differenceOf(&a.img, &a.img, &c.img, &d.img);
            EXPECT_EQ(1u, second.pixels) << where;
            EXPECT_EQ(165, second.maxDifference) << where;
            const StageDifference none = differenceOf(&a.img, &a.img, &c.img, &c.img);
            EXPECT_EQ(0u, none.pixels) << where;
            EXPECT_EQ(0, none.maxDifference) << where;
        }
    }
}

// White where both have an edge (any non-zero level), red where only the
// first one does, cyan where only the second, black where neither; the last
// pixel too.
TEST(DifferenceImage, ColoursEachPixelByWhichImagesHaveAnEdgeThere) {
    OwnedImage scalar(3, 2, 1, std::vector<uint8_t>{255, 255, 0, 0, 7, 255});
    OwnedImage vectorised(3, 2, 1, std::vector<uint8_t>{255, 0, 255, 0, 1, 0});
    const Image difference = differenceImage(&scalar.img, &vectorised.img);
    ASSERT_TRUE(hasFormat(difference, 3, 2, 3));
    const std::vector<uint8_t> want = {255, 255, 255, 255, 0, 0, 0, 255, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0};
    EXPECT_EQ(want, std::vector<uint8_t>(difference.data, difference.data + want.size()));
    free(difference.data);
}

// Every wider implementation this processor has gives ASM's pixels: in
// every stage, each given the scalar stages' input, and in the final edges;
// and its differences from C are ASM's.
TEST(CompareImplementations, WiderImplementationsGiveAsmsPixels) {
    std::vector<uint8_t> rows;
    for (uint8_t which = kImplVectorised; which < kImplCount; which++) {
        if (implementationSupported(which, detectCpuFeatures())) rows.push_back(which);
    }
    if (rows.size() < 2) GTEST_SKIP() << "this processor has no vectorised implementation beyond ASM";
    struct Case {
        uint32_t width, height;
        uint8_t bpp, radius;
        float sigma;
        uint8_t low, high;
    };
    const Case cases[] = {{97, 61, 4, 2, 1.4f, 30, 120}, {130, 77, 3, 7, 2.5f, 10, 60}, {64, 64, 4, 0, 1.4f, 0, 0},
                          {33, 129, 4, 1, 0.8f, 200, 100}, {5, 300, 3, 3, 1.25f, 1, 2}};
    uint32_t seed = 70;
    for (const Case& c : cases) {
        OwnedImage src(c.width, c.height, c.bpp, randomPixels(c.width, c.height, c.bpp, seed++, false));
        const PipelineSettings settings = {c.radius, c.sigma, c.low, c.high};
        std::vector<Comparison> comparisons(rows.size());
        compareImplementations(&src.img, &settings, rows.data(), uint32_t(rows.size()), comparisons.data());
        const std::string shape = std::to_string(c.width) + "x" + std::to_string(c.height);
        for (size_t k = 1; k < rows.size(); k++) {
            const std::string label = shape + ", " + implementations[rows[k]].name;
            for (int stage = 0; stage < kStageCount; stage++) {
                EXPECT_EQ(0u, comparisons[k].stagesFromFirst[stage].pixels) << label << " " << kStageNames[stage];
                EXPECT_EQ(comparisons[0].stages[stage].pixels, comparisons[k].stages[stage].pixels)
                    << label << " " << kStageNames[stage];
            }
            EXPECT_EQ(0u, comparisons[k].finalPixelsFromFirst) << label;
            EXPECT_EQ(comparisons[0].finalPixels, comparisons[k].finalPixels) << label;
        }
    }
}

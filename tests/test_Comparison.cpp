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

#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BitmapFont.h"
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

namespace {

// A difference image and its pixels, freed with it.
struct DifferencePicture {
    Image image;
    DifferencePicture(const Image* expected, const Image* actual, const char* expectedName = "C",
                      const char* actualName = "ASM")
        : image(differenceImage(expected, actual, expectedName, actualName)) {}
    ~DifferencePicture() { free(image.data); }
    DifferencePicture(const DifferencePicture&) = delete;
    DifferencePicture& operator=(const DifferencePicture&) = delete;
    std::vector<uint8_t> at(uint32_t x, uint32_t y) const {
        const uint8_t* p = image.data + 3 * (size_t(y) * image.width + x);
        return {p[0], p[1], p[2]};
    }
};

std::vector<uint8_t> rgb(const uint8_t (&colour)[3]) { return {colour[0], colour[1], colour[2]}; }

// The colour of pixel (x, y) of the image area by the rule, worked out
// directly: an edge's colour by which images have one; otherwise the ring of
// the nearest differing pixel at a distance of kRingInner to kRingOuter (red
// first when two are as near), else black.
std::vector<uint8_t> expectedColour(const OwnedImage& a, const OwnedImage& b, uint32_t x, uint32_t y) {
    const bool inA = a.at(x, y) != 0, inB = b.at(x, y) != 0;
    if (inA || inB) return rgb(inA ? (inB ? kBothEdges : kOnlyExpected) : kOnlyActual);
    uint32_t nearest = kRingOuter + 1;
    bool cyan = false;
    for (uint32_t v = 0; v < a.img.height; v++) {
        for (uint32_t u = 0; u < a.img.width; u++) {
            if ((a.at(u, v) != 0) == (b.at(u, v) != 0)) continue;
            const uint32_t distance = std::max(u > x ? u - x : x - u, v > y ? v - y : y - v);
            if (distance < kRingInner || distance > kRingOuter) continue;
            const bool isCyan = b.at(u, v) != 0;
            if (distance < nearest || (distance == nearest && !isCyan)) {
                nearest = distance;
                cyan = isCyan;
            }
        }
    }
    if (nearest > kRingOuter) return {0, 0, 0};
    return rgb(cyan ? kRingActual : kRingExpected);
}

}  // namespace

// White where both have an edge (any non-zero level), red where only the
// first one does, cyan where only the second, black where neither; a pixel
// without an edge two away from a red and a cyan one takes red's ring.
TEST(DifferenceImage, ColoursEachPixelByWhichImagesHaveAnEdgeThere) {
    OwnedImage scalar(3, 2, 1, std::vector<uint8_t>{255, 255, 0, 0, 7, 255});
    OwnedImage vectorised(3, 2, 1, std::vector<uint8_t>{255, 0, 255, 0, 1, 0});
    const DifferencePicture difference(&scalar.img, &vectorised.img);
    ASSERT_EQ(3u, difference.image.bpp);
    ASSERT_GE(difference.image.width, 3u);
    ASSERT_GT(difference.image.height, 2u);
    const std::vector<std::vector<uint8_t>> want = {{255, 255, 255}, {255, 0, 0}, {0, 255, 255},
                                                    {160, 0, 0},     {255, 255, 255}, {255, 0, 0}};
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(want[i], difference.at(i % 3, i / 3)) << "pixel " << i;
}

// A lone differing pixel gets a ring of its colour, darker, at distances 2
// and 3, cut at the image's border; the pixels next to it stay black. Rings
// never cover a pixel with an edge, and on random edge images every pixel
// of the image area has the colour the rule gives.
TEST(DifferenceImage, RingsMarkEveryDifferenceWithoutCoveringEdges) {
    struct Lone {
        uint32_t x, y;
        bool inScalar;
        size_t ringPixels;
    };
    const Lone lone[] = {{5, 5, true, 7 * 7 - 3 * 3}, {0, 0, false, 4 * 4 - 2 * 2}, {10, 3, true, 4 * 7 - 2 * 3}};
    for (const Lone& c : lone) {
        OwnedImage scalar(11, 11, 1), vectorised(11, 11, 1);
        (c.inScalar ? scalar : vectorised).at(c.x, c.y) = 255;
        const DifferencePicture difference(&scalar.img, &vectorised.img);
        const std::vector<uint8_t> ring = rgb(c.inScalar ? kRingExpected : kRingActual);
        size_t ringPixels = 0;
        for (uint32_t y = 0; y < 11; y++) {
            for (uint32_t x = 0; x < 11; x++) {
                ringPixels += difference.at(x, y) == ring;
                EXPECT_EQ(expectedColour(scalar, vectorised, x, y), difference.at(x, y)) << x << "," << y;
            }
        }
        EXPECT_EQ(c.ringPixels, ringPixels) << c.x << "," << c.y;
    }

    // Edges in both around a differing pixel keep their white.
    OwnedImage scalar(9, 9, 1, 255), vectorised(9, 9, 1, 255);
    scalar.at(4, 4) = 0;
    const DifferencePicture covered(&scalar.img, &vectorised.img);
    for (uint32_t i = 0; i < 81; i++) {
        EXPECT_EQ(rgb(i == 40 ? kOnlyActual : kBothEdges), covered.at(i % 9, i / 9)) << "pixel " << i;
    }

    uint32_t seed = 90;
    for (const auto& [width, height] : std::vector<std::pair<uint32_t, uint32_t>>{{40, 30}, {7, 23}, {64, 5}}) {
        std::vector<uint8_t> a = randomPixels(width, height, 1, seed++, false), b = a;
        // About one pixel in six an edge, one in twenty of those differing.
        for (size_t i = 0; i < a.size(); i++) {
            a[i] = a[i] % 6 == 0 ? 255 : 0;
            b[i] = a[i] != 0 && b[i] % 20 == 1 ? 0 : a[i] == 0 && b[i] % 97 == 2 ? 255 : a[i];
        }
        OwnedImage one(width, height, 1, a), two(width, height, 1, b);
        const DifferencePicture difference(&one.img, &two.img);
        size_t rings = 0;
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                ASSERT_EQ(expectedColour(one, two, x, y), difference.at(x, y))
                    << width << "x" << height << " at " << x << "," << y;
                rings += difference.at(x, y) == rgb(kRingExpected) || difference.at(x, y) == rgb(kRingActual);
            }
        }
        EXPECT_GT(rings, 0u) << width << "x" << height;
    }
}

// Below the image a band names the pair and shows every colour: its first
// line reads "C AGAINST ASM:" (with the names given) in the band's text
// colour, at a scale that grows with the image; the band holds only its own
// colours; an image narrower than the legend gets a canvas as wide as it
// needs, the band's grey beside the image.
TEST(DifferenceImage, LegendBandNamesThePairAndEveryColour) {
    struct Case {
        uint32_t width, height;
        const char* actualName;
    };
    const Case cases[] = {{3, 2, "ASM"}, {64, 20, "ASM_Y"}, {300, 8, "ASM"}, {700, 4, "ASM_Z"}};
    for (const Case& c : cases) {
        OwnedImage scalar(c.width, c.height, 1), vectorised(c.width, c.height, 1);
        scalar.at(0, 0) = 255;
        vectorised.at(c.width - 1, c.height - 1) = 255;
        const DifferencePicture difference(&scalar.img, &vectorised.img, "C", c.actualName);
        const Image& image = difference.image;
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height);
        ASSERT_GE(image.width, c.width) << label;
        ASSERT_GT(image.height, c.height) << label;
        const uint32_t scale = legendScale(c.width);
        EXPECT_EQ(c.width >= 640 ? 3u : c.width >= 384 ? 2u : 1u, scale) << label;

        // The title and the entries that name a row, as the font draws them,
        // searched for in the band.
        const std::string title = legendTitle("C", c.actualName);
        EXPECT_EQ("C AGAINST " + std::string(c.actualName) + ":", title);
        for (const std::string& text : {title, std::string("C ONLY"), std::string(c.actualName) + " ONLY"}) {
            OwnedImage drawn(textWidth(text, scale), kGlyphHeight * scale, 3);
            for (uint32_t i = 0; i < drawn.img.width * drawn.img.height; i++) {
                for (int k = 0; k < 3; k++) drawn.img.data[3 * i + k] = kLegendBackground[k];
            }
            drawText(&drawn.img, 0, 0, scale, text, kLegendText);
            bool found = false;
            for (uint32_t y = c.height; y + drawn.img.height <= image.height && !found; y++) {
                for (uint32_t x = 0; x + drawn.img.width <= image.width && !found; x++) {
                    bool same = true;
                    for (uint32_t v = 0; v < drawn.img.height && same; v++) {
                        same = memcmp(image.data + 3 * (size_t(y + v) * image.width + x),
                                      drawn.img.data + 3 * v * drawn.img.width, 3 * drawn.img.width) == 0;
                    }
                    found = same;
                }
            }
            EXPECT_TRUE(found) << label << ": no \"" << text << "\" in the band";
        }

        std::set<std::vector<uint8_t>> bandColours;
        for (uint32_t y = c.height; y < image.height; y++) {
            for (uint32_t x = 0; x < image.width; x++) bandColours.insert(difference.at(x, y));
        }
        const std::set<std::vector<uint8_t>> own = {rgb(kLegendBackground), rgb(kLegendText), rgb(kBothEdges),
                                                    rgb(kOnlyExpected),     rgb(kOnlyActual),  rgb(kRingExpected),
                                                    rgb(kRingActual),       {0, 0, 0}};
        EXPECT_EQ(own, bandColours) << label;
        for (uint32_t y = 0; y < c.height; y++) {
            for (uint32_t x = c.width; x < image.width; x++) {
                ASSERT_EQ(rgb(kLegendBackground), difference.at(x, y)) << label << " at " << x << "," << y;
            }
        }
    }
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

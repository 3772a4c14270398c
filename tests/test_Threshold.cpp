#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CpuFeatures.h"
#include "Threshold.h"
#include "test_support.h"

// ---------------------------------------------------------------- double threshold

TEST(ThresholdLowHigh, ThreeLevelRule) {
    struct Case {
        uint8_t low, high, vlow, vHigh;
        std::vector<std::pair<uint8_t, uint8_t>> valueToLevel;
    };
    const Case cases[] = {
        {30, 120, 128, 255, {{0, 0}, {29, 0}, {30, 128}, {119, 128}, {120, 255}, {255, 255}}},
        {30, 120, 1, 2, {{29, 0}, {30, 1}, {119, 1}, {120, 2}}},
        // Low 0: nothing is background; with high 0 too, everything is strong.
        {0, 120, 128, 255, {{0, 128}, {1, 128}, {119, 128}, {120, 255}}},
        {0, 0, 128, 255, {{0, 255}, {17, 255}, {255, 255}}},
        // Equal thresholds: no weak level.
        {77, 77, 128, 255, {{0, 0}, {76, 0}, {77, 255}, {78, 255}}},
        // Low above high: the low test comes first, so nothing is weak.
        {200, 100, 128, 255, {{99, 0}, {100, 0}, {150, 0}, {199, 0}, {200, 255}, {255, 255}}},
        // High 255: only 255 is strong.
        {30, 255, 128, 255, {{30, 128}, {254, 128}, {255, 255}}},
    };
    for (const Case& c : cases) {
        const uint32_t n = uint32_t(c.valueToLevel.size());
        OwnedImage src(n, 1, 1);
        std::vector<uint8_t> expected;
        for (uint32_t i = 0; i < n; i++) {
            src.at(i, 0) = c.valueToLevel[i].first;
            expected.push_back(c.valueToLevel[i].second);
        }
        const std::string what = "low " + std::to_string(c.low) + " high " + std::to_string(c.high) + " levels " +
                                 std::to_string(c.vlow) + "/" + std::to_string(c.vHigh);
        OwnedImage dst;
        applyThresholdLowHigh_c(&src.img, c.low, c.high, c.vlow, c.vHigh, &dst.img);
        EXPECT_TRUE(sameImages(OwnedImage(n, 1, 1, expected).img, dst.img, what));
        for (uint32_t i = 0; i < n; i++) {
            EXPECT_EQ(thresholdLevel(c.valueToLevel[i].first, c.low, c.high, c.vlow, c.vHigh), expected[i])
                << what << ", thresholdLevel(" << int(c.valueToLevel[i].first) << ")";
        }
    }
}

// Every pixel of every shape goes through the shared single-pixel rule.
TEST(ThresholdLowHigh, AppliesTheRuleToEveryPixelOfEveryShape) {
    const uint32_t shapes[][2] = {{1, 1}, {1, 9}, {9, 1}, {17, 5}, {16, 16}, {0, 4}, {4, 0}, {0, 0}};
    uint32_t seed = 7;
    for (const auto& s : shapes) {
        OwnedImage src(s[0], s[1], 1, randomBytes(size_t(s[0]) * s[1], seed++));
        OwnedImage expected(s[0], s[1], 1);
        for (size_t i = 0; i < size_t(s[0]) * s[1]; i++) {
            expected.img.data[i] = thresholdLevel(src.img.data[i], 30, 120, 128, 255);
        }
        OwnedImage dst;
        applyThresholdLowHigh_c(&src.img, 30, 120, 128, 255, &dst.img);
        EXPECT_TRUE(sameImages(expected.img, dst.img, "levels 128/255 of thresholds 30/120"));
    }
}

// ---------------------------------------------------------------- single threshold

TEST(SingleThreshold, KeepsOrZeroesWholePixelsByTheirTruncatedMean) {
    struct Case {
        uint8_t bpp, threshold;
        std::vector<uint8_t> pixel;
        bool kept;
    };
    const Case cases[] = {
        {3, 20, {10, 20, 31}, true},        // sum 61, mean 20
        {3, 20, {10, 20, 29}, false},       // sum 59, mean 19
        {4, 20, {10, 20, 30, 20}, true},    // sum 80, mean 20
        {4, 20, {10, 20, 30, 19}, false},   // the fourth byte counts: sum 79, mean 19
        {4, 20, {10, 20, 29, 255}, true},   // and can lift the mean
        {3, 255, {255, 255, 254}, false},
        {3, 255, {255, 255, 255}, true},
        {1, 1, {0}, false},
        {1, 0, {0}, true},
    };
    for (const Case& c : cases) {
        // The pixel under test sits between two pixels that are always kept.
        std::vector<uint8_t> bytes(c.bpp, 255);
        bytes.insert(bytes.end(), c.pixel.begin(), c.pixel.end());
        bytes.insert(bytes.end(), c.bpp, 255);
        OwnedImage src(3, 1, c.bpp, bytes);
        OwnedImage dst;
        applyThreshold(&src.img, c.threshold, &dst.img);
        ASSERT_EQ(dst.img.width, 3u);
        ASSERT_EQ(dst.img.height, 1u);
        ASSERT_EQ(dst.img.bpp, c.bpp);
        std::vector<uint8_t> expected = bytes;
        if (!c.kept) std::fill(expected.begin() + c.bpp, expected.begin() + 2 * c.bpp, 0);
        EXPECT_EQ(imageBytes(dst.img), expected) << "bpp " << int(c.bpp) << " threshold " << int(c.threshold);
    }
}

TEST(SingleThreshold, ThresholdZeroCopiesAOneByteImage) {
    const std::vector<uint8_t> bytes = randomBytes(13 * 7, 3);
    OwnedImage src(13, 7, 1, bytes);
    OwnedImage dst;
    applyThreshold(&src.img, 0, &dst.img);
    EXPECT_TRUE(sameImages(src.img, dst.img, "threshold 0"));
}

// ---------------------------------------------------------------- assertions

TEST(ThresholdDeathTest, StageRejectsMultiByteImages) {
    OwnedImage rgb(4, 2, 3, 100);
    Image dst{};
    EXPECT_DEATH(applyThresholdLowHigh_c(&rgb.img, 30, 120, 128, 255, &dst), "src->bpp == 1");
}

// ---------------------------------------------------------------- vectorised double threshold

namespace {

// Mostly the thresholds and their neighbours, where the two rules part, with
// some values from the whole range in between.
std::vector<uint8_t> thresholdInput(size_t count, uint8_t low, uint8_t high, std::mt19937& rng) {
    const uint8_t near[] = {uint8_t(low - 1), low, uint8_t(low + 1), uint8_t(high - 1), high, uint8_t(high + 1)};
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) b = rng() % 4 == 0 ? uint8_t(rng()) : near[rng() % 6];
    return bytes;
}

struct ThresholdPair {
    uint8_t low, high;
};

using ThresholdStage = void (*)(const Image*, unsigned char, unsigned char, unsigned char, unsigned char, Image*);

const std::vector<VectorisedStage<ThresholdStage>> kVectorised =
    vectorisedStages(RowSet::Vectorised, &Implementation::thresholdLowHigh);

using ThresholdLowHigh_asm = VectorisedRowTest<VectorisedStage<ThresholdStage>>;
using ThresholdAsmDeathTest = ThresholdLowHigh_asm;

std::string describe(uint32_t width, uint32_t height, const ThresholdPair& p) {
    return std::to_string(width) + "x" + std::to_string(height) + ", thresholds " + std::to_string(p.low) + "/" +
           std::to_string(p.high);
}

}  // namespace

// The vectorised stage against the scalar one on every shape (and on images
// without pixels, whose null data proves nothing is read). Each row says
// whether pixels may sit on a threshold: where they may, the pixels before
// the scalar pass carry the kernel's greater-than level; where none does and
// low < high, the two rules agree and the stages give the same image.
TEST_P(ThresholdLowHigh_asm, AgreesWithTheScalarStageOnEveryShape) {
    struct Case {
        std::vector<ThresholdPair> pairs;
        bool onThresholds;
        uint32_t seed;
    };
    const Case cases[] = {
        {{{30, 120}, {0, 0}, {200, 100}, {77, 77}, {0, 255}}, true, 31},
        {{{30, 120}, {0, 255}, {1, 254}}, false, 37},
    };
    std::vector<std::pair<uint32_t, uint32_t>> shapes = sweepShapes();
    for (const auto& empty : {std::pair<uint32_t, uint32_t>{0, 4}, {4, 0}, {0, 0}}) shapes.push_back(empty);
    for (const Case& c : cases) {
        std::mt19937 rng(c.seed);
        for (const auto& [width, height] : shapes) {
            for (const ThresholdPair& p : c.pairs) {
                std::vector<uint8_t> bytes = thresholdInput(size_t(width) * height, p.low, p.high, rng);
                for (uint8_t& b : bytes) {
                    if (!c.onThresholds && (b == p.low || b == p.high)) b = uint8_t(p.low + 1);
                }
                OwnedImage owned(width, height, 1, bytes);
                const Image src{width, height, 1, bytes.empty() ? nullptr : owned.img.data};
                const uint32_t kernelPart = c.onThresholds ? thresholdKernelCoverage(width * height).scalarBegin : 0;
                ASSERT_TRUE(twinsAgree(
                    [&](Image* dst) { applyThresholdLowHigh_c(&src, p.low, p.high, 128, 255, dst); },
                    [&](Image* dst) { GetParam().stage(&src, p.low, p.high, 128, 255, dst); }, {&src},
                    describe(width, height, p), kernelPart,
                    [&](size_t i) { return thresholdKernelRule(src.data[i], p.low, p.high, 128, 255); }));
            }
        }
    }
}

// 64 pixels: the scalar pass takes the last 16, from pixel 48; pixels 0 and 1
// carry the kernel's level, 48 and 63 the scalar rule's.
TEST_P(ThresholdLowHigh_asm, ThresholdValuesInKernelPartAndRemainder) {
    OwnedImage src(8, 8, 1, 50);
    src.img.data[0] = 30;
    src.img.data[1] = 120;
    src.img.data[48] = 30;
    src.img.data[63] = 120;
    OwnedImage dst;
    GetParam().stage(&src.img, 30, 120, 128, 255, &dst.img);
    const std::pair<size_t, int> expected[] = {{0, 0}, {1, 128}, {2, 128}, {47, 128}, {48, 128}, {63, 255}};
    for (const auto& [i, level] : expected) {
        EXPECT_EQ(dst.img.data[i], level) << "pixel " << i << " (" << i % 8 << ", " << i / 8 << "), value "
                                          << int(src.img.data[i]);
    }
}

TEST(ThresholdDeathTest, VectorisedStageRejectsMultiByteImages) {
    OwnedImage rgb(4, 2, 3, 100);
    Image dst{};
    EXPECT_DEATH(applyThresholdLowHigh_asm(&rgb.img, 30, 120, 128, 255, &dst),
                 "applyThresholdLowHigh_asm.*src->bpp == 1");
}

TEST_P(ThresholdAsmDeathTest, EveryVectorisedStageRejectsMultiByteImages) {
    OwnedImage rgb(4, 2, 3, 100);
    Image dst{};
    EXPECT_DEATH(GetParam().stage(&rgb.img, 30, 120, 128, 255, &dst), "src->bpp == 1");
}

INSTANTIATE_TEST_SUITE_P(Rows, ThresholdLowHigh_asm, ::testing::ValuesIn(kVectorised), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, ThresholdAsmDeathTest, ::testing::ValuesIn(kVectorised), RowName());

#include "Grayscale.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "CpuFeatures.h"
#include "test_support.h"

namespace {

struct PixelCase {
    std::vector<uint8_t> bytes;  // one pixel, bpp bytes
    uint8_t expected;
};

// Lays the cases out as one row of pixels, converts it once and checks each pixel,
// so the output order is tested along with the values.
void expectRow(void (*convert)(const Image*, Image*), uint8_t bpp, const std::vector<PixelCase>& cases) {
    std::vector<uint8_t> bytes;
    for (const PixelCase& c : cases) bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    OwnedImage src(uint32_t(cases.size()), 1, bpp, bytes);
    OwnedImage dst;
    convert(&src.img, &dst.img);
    ASSERT_EQ(dst.img.width, cases.size());
    ASSERT_EQ(dst.img.height, 1u);
    ASSERT_EQ(dst.img.bpp, 1);
    for (uint32_t x = 0; x < cases.size(); x++) {
        std::string pixel;
        for (uint8_t b : cases[x].bytes) pixel += std::to_string(b) + " ";
        EXPECT_EQ(dst.at(x, 0), cases[x].expected) << "pixel (" << pixel << ") at (" << x << ", 0), bpp " << int(bpp);
    }
}

}  // namespace

TEST(ApplyGrayscale_c, ThreeBytesGiveTheTruncatedMean) {
    expectRow(applyGrayscale_c, 3,
              {{{255, 255, 255}, 255},
               {{1, 1, 0}, 0},
               {{0, 0, 2}, 0},
               {{10, 20, 30}, 20},
               {{254, 254, 254}, 254},
               {{4, 4, 4}, 4},
               // Pixels where the vectorised kernel's per-channel rounding differs:
               // the scalar rule divides the plain sum.
               {{2, 0, 0}, 0},
               {{1, 1, 1}, 1},
               {{5, 5, 5}, 5},
               {{0, 0, 0}, 0},
               {{255, 255, 254}, 254}});
}

TEST(ApplyGrayscale_c, FourthByteIsIgnored) {
    expectRow(applyGrayscale_c, 4,
              {{{10, 20, 30, 255}, 20},
               {{10, 20, 30, 0}, 20},
               {{255, 255, 255, 0}, 255},
               {{0, 0, 0, 255}, 0},
               {{1, 1, 1, 200}, 1}});
}

TEST(ApplyGrayscale_c, OneTwoAndFiveBytesPerPixel) {
    expectRow(applyGrayscale_c, 1, {{{0}, 0}, {{1}, 1}, {{128}, 128}, {{255}, 255}});
    expectRow(applyGrayscale_c, 2, {{{255, 254}, 254}, {{1, 0}, 0}, {{3, 4}, 3}, {{255, 255}, 255}});
    // Only the first three bytes count, whatever follows them.
    expectRow(applyGrayscale_c, 5, {{{10, 20, 30, 255, 255}, 20}, {{3, 3, 3, 0, 9}, 3}});
}

TEST(ApplyGrayscale_c, MatchesThePlainMeanOnRandomImages) {
    const uint32_t sides[][2] = {{1, 1}, {1, 7}, {7, 1}, {5, 3}, {16, 9}, {33, 17}};
    for (const uint8_t bpp : {uint8_t(3), uint8_t(4)}) {
        for (const auto& side : sides) {
            const uint32_t width = side[0], height = side[1];
            OwnedImage src(width, height, bpp, randomBytes(size_t(width) * height * bpp, width * 131 + height + bpp));
            OwnedImage dst;
            applyGrayscale_c(&src.img, &dst.img);
            ASSERT_EQ(dst.img.width, width);
            ASSERT_EQ(dst.img.height, height);
            ASSERT_EQ(dst.img.bpp, 1);
            for (uint32_t y = 0; y < height; y++) {
                for (uint32_t x = 0; x < width; x++) {
                    const int expected = (src.at(x, y, 0) + src.at(x, y, 1) + src.at(x, y, 2)) / 3;
                    ASSERT_EQ(dst.at(x, y), expected)
                        << "at (" << x << ", " << y << ") of " << width << "x" << height << ", bpp " << int(bpp);
                }
            }
        }
    }
}

TEST(ApplyGrayscaleMax, TakesTheLargestByteAlphaIncluded) {
    expectRow(applyGrayscaleMax, 3, {{{10, 200, 30}, 200}, {{0, 0, 0}, 0}, {{255, 1, 2}, 255}, {{7, 8, 9}, 9}});
    // An opaque image becomes white throughout.
    expectRow(applyGrayscaleMax, 4, {{{10, 20, 30, 255}, 255}, {{10, 20, 30, 0}, 30}, {{0, 0, 0, 5}, 5}});
    expectRow(applyGrayscaleMax, 1, {{{0}, 0}, {{77}, 77}});
    expectRow(applyGrayscaleMax, 2, {{{3, 250}, 250}, {{250, 3}, 250}});
}

namespace {

// A conversion on images without pixels: a null source proves that no byte
// is read, and the output record is set whole whatever it held.
void expectZeroSizedImagesReadNothing(const std::string& name, void (*convert)(const Image*, Image*)) {
    for (const auto& side : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}, {0, 0}, {0, 3}}) {
        for (const uint8_t bpp : {uint8_t(3), uint8_t(4)}) {
            const Image src{side.first, side.second, bpp, nullptr};
            OwnedImage dst;
            dst.img = Image{99, 99, 3, nullptr};
            convert(&src, &dst.img);
            const std::string what = name + ", " + std::to_string(side.first) + "x" + std::to_string(side.second) +
                                     ", bpp " + std::to_string(bpp);
            EXPECT_EQ(dst.img.width, side.first) << what;
            EXPECT_EQ(dst.img.height, side.second) << what;
            EXPECT_EQ(dst.img.bpp, 1) << what;
            EXPECT_NE(dst.img.data, nullptr) << what;
        }
    }
}

using VectorisedGray = VectorisedStage<void (*)(const Image*, Image*)>;
const std::vector<VectorisedGray> kVectorised = vectorisedStages(RowSet::Vectorised, &Implementation::grayscale);
using ApplyGrayscale_asm = VectorisedRowTest<VectorisedGray>;

}  // namespace

// The scalar variants; the vectorised ones below, one per row.
TEST(ApplyGrayscale, ZeroSizedImageReadsNothingInEveryVariant) {
    expectZeroSizedImagesReadNothing("scalar", applyGrayscale_c);
    expectZeroSizedImagesReadNothing("maximum", applyGrayscaleMax);
}

TEST_P(ApplyGrayscale_asm, ZeroSizedImageReadsNothing) {
    expectZeroSizedImagesReadNothing(GetParam().row, GetParam().stage);
}

// ---------------------------------------------------------------- vectorised stage

// The vectorised stage against the scalar one on every shape: the kernel's
// rounding (grayKernelRule) before the scalar pass's first pixel, the scalar
// value from there on; 1-, 2- and 5-byte images take the scalar rule
// throughout. The output record is filled whole and the input kept.
TEST_P(ApplyGrayscale_asm, KernelValuesThenScalarTailOnEveryShape) {
    uint32_t seed = 1;
    for (const uint8_t bpp : {uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4), uint8_t(5)}) {
        bool same = true;
        forEachSweepImage(bpp, seed, [&](const Image& src, const std::string& label) {
            if (!same) return;
            const uint32_t scalarBegin = grayKernelCoverage(src.width * src.height, bpp).scalarBegin;
            same = twinsAgree([&src](Image* dst) { applyGrayscale_c(&src, dst); },
                              [&src](Image* dst) { GetParam().stage(&src, dst); }, {&src},
                              label + ", bpp " + std::to_string(bpp), scalarBegin,
                              [&src](size_t i) { return grayKernelRule(src.data + i * src.bpp); });
            EXPECT_TRUE(same);
        });
        if (!same) return;
        seed += 1000;
    }
}

// Pixels whose kernel value (each third rounded, then added) differs from
// the scalar one (the sum's third, truncated), at the last pixel the kernel's
// value survives in and the first the scalar pass overwrites, in a row of 16
// pixels: the scalar pass starts at pixel 10 (3-byte) or 12 (4-byte), the
// fewest whole pixels spanning the 16 bytes no kernel load may cover. Also in
// a row of 144, where the wider builds' blocks of 32 or 64 take the first
// pixels and their 16-pixel blocks or groups the last kernel pixel.
TEST_P(ApplyGrayscale_asm, KernelAndTailValuesWhereTheRulesPart) {
    struct Case {
        uint8_t c0, c1, c2;
        uint8_t kernel, scalar;
    };
    const Case cases[] = {{2, 0, 0, 1, 0},       {1, 1, 1, 0, 1},     {5, 5, 5, 6, 5},    {4, 4, 4, 3, 4},
                          {254, 254, 254, 255, 254}, {255, 255, 255, 255, 255}, {10, 20, 30, 20, 20}};
    const std::pair<uint8_t, uint32_t> tailOf[] = {{3, 6}, {4, 4}};
    for (const uint32_t n : {16u, 144u}) {
        for (const auto& [bpp, tail] : tailOf) {
            const uint32_t firstScalar = n - tail;
            for (const Case& c : cases) {
                std::vector<uint8_t> bytes(size_t(n) * bpp, 0);
                for (const uint32_t at : {0u, firstScalar - 1, firstScalar, n - 1}) {
                    bytes[size_t(at) * bpp] = c.c0;
                    bytes[size_t(at) * bpp + 1] = c.c1;
                    bytes[size_t(at) * bpp + 2] = c.c2;
                    if (bpp == 4) bytes[size_t(at) * bpp + 3] = uint8_t(at * 37);  // alpha never matters
                }
                OwnedImage src(n, 1, bpp, bytes);
                OwnedImage dst;
                GetParam().stage(&src.img, &dst.img);
                for (const uint32_t at : {0u, firstScalar - 1, firstScalar, n - 1}) {
                    const int expected = at < firstScalar ? c.kernel : c.scalar;
                    EXPECT_EQ(dst.at(at, 0), expected) << "(" << int(c.c0) << ", " << int(c.c1) << ", "
                                                       << int(c.c2) << ") at pixel " << at << " of " << n
                                                       << ", bpp " << int(bpp);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ApplyGrayscale_asm, ::testing::ValuesIn(kVectorised), RowName());

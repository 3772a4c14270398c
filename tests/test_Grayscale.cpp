#include "Grayscale.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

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
    ImageGuard dst;
    convert(&src, &dst.img);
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
            ImageGuard dst;
            applyGrayscale_c(&src, &dst.img);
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

TEST(ApplyGrayscale_c, ZeroSizedImageReadsNothing) {
    for (const auto& side : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}, {0, 0}}) {
        // A null source block proves that no byte is read; dst's old contents are ignored.
        const Image src{side.first, side.second, 4, nullptr};
        ImageGuard dst;
        dst.img = Image{99, 99, 3, nullptr};
        applyGrayscale_c(&src, &dst.img);
        EXPECT_EQ(dst.img.width, side.first);
        EXPECT_EQ(dst.img.height, side.second);
        EXPECT_EQ(dst.img.bpp, 1);
        EXPECT_NE(dst.img.data, nullptr);
    }
}

TEST(ApplyGrayscaleMax, TakesTheLargestByteAlphaIncluded) {
    expectRow(applyGrayscaleMax, 3, {{{10, 200, 30}, 200}, {{0, 0, 0}, 0}, {{255, 1, 2}, 255}, {{7, 8, 9}, 9}});
    // An opaque image becomes white throughout.
    expectRow(applyGrayscaleMax, 4, {{{10, 20, 30, 255}, 255}, {{10, 20, 30, 0}, 30}, {{0, 0, 0, 5}, 5}});
    expectRow(applyGrayscaleMax, 1, {{{0}, 0}, {{77}, 77}});
    expectRow(applyGrayscaleMax, 2, {{{3, 250}, 250}, {{250, 3}, 250}});
}

TEST(ApplyGrayscaleMax, ZeroSizedImageReadsNothing) {
    const Image src{0, 3, 4, nullptr};
    ImageGuard dst;
    applyGrayscaleMax(&src, &dst.img);
    EXPECT_EQ(dst.img.width, 0u);
    EXPECT_EQ(dst.img.height, 3u);
    EXPECT_EQ(dst.img.bpp, 1);
    EXPECT_NE(dst.img.data, nullptr);
}

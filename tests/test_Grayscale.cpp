#include "Grayscale.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <utility>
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

TEST(ApplyGrayscale_c, ZeroSizedImageReadsNothing) {
    for (const auto& side : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}, {0, 0}}) {
        // A null source block proves that no byte is read; dst's old contents are ignored.
        const Image src{side.first, side.second, 4, nullptr};
        OwnedImage dst;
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
    OwnedImage dst;
    applyGrayscaleMax(&src, &dst.img);
    EXPECT_EQ(dst.img.width, 0u);
    EXPECT_EQ(dst.img.height, 3u);
    EXPECT_EQ(dst.img.bpp, 1);
    EXPECT_NE(dst.img.data, nullptr);
}

// ---------------------------------------------------------------- vectorised stage

namespace {

// The kernel rounds each third before adding: round(c / 3) = floor((c + 1) / 3).
uint8_t kernelGray(const uint8_t* pixel) {
    return uint8_t((pixel[0] + 1) / 3 + (pixel[1] + 1) / 3 + (pixel[2] + 1) / 3);
}

// Pixels left to the scalar remainder pass: those within the last span of at
// least 16 bytes (6 three-byte or 4 four-byte pixels); every pixel otherwise.
size_t scalarTail(uint8_t bpp) { return bpp == 3 ? 6 : bpp == 4 ? 4 : SIZE_MAX; }

}  // namespace

// The last 6 (3-byte) or 4 (4-byte) pixels carry the scalar value, every
// earlier one the kernel's; 1- and 2-byte images are converted by the scalar
// rule throughout. The output record is filled whole and the input kept.
TEST(ApplyGrayscale_asm, KernelValuesThenScalarTailOnEveryShape) {
    uint32_t seed = 1;
    for (const uint8_t bpp : {uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4)}) {
        for (const auto& [width, height] : sweepShapes()) {
            const std::vector<uint8_t> bytes = randomBytes(size_t(width) * height * bpp, seed++);
            OwnedImage src(width, height, bpp, bytes);
            OwnedImage dst;
            dst.img = Image{12345, 678, 9, nullptr};
            applyGrayscale_asm(&src.img, &dst.img);
            const std::string what =
                std::to_string(width) + "x" + std::to_string(height) + ", bpp " + std::to_string(bpp);
            ASSERT_EQ(dst.img.width, width) << what;
            ASSERT_EQ(dst.img.height, height) << what;
            ASSERT_EQ(dst.img.bpp, 1) << what;
            ASSERT_NE(dst.img.data, nullptr) << what;
            ASSERT_EQ(imageBytes(src.img), bytes) << what << ": the input changed";
            const size_t n = size_t(width) * height;
            const size_t firstScalar = n > scalarTail(bpp) ? n - scalarTail(bpp) : 0;
            int mismatches = 0;
            for (size_t i = 0; i < n; i++) {
                const uint8_t* pixel = bytes.data() + i * bpp;
                const bool scalar = i >= firstScalar;
                const int expected = scalar ? grayOfPixel(pixel, bpp) : kernelGray(pixel);
                if (dst.img.data[i] != expected && ++mismatches <= 5) {
                    ADD_FAILURE() << what << " at (" << i % width << ", " << i / width << "): vectorised "
                                  << int(dst.img.data[i]) << ", expected " << expected
                                  << (scalar ? " (scalar rule)" : " (kernel rule)");
                }
            }
            if (mismatches) return;
        }
    }
}

// The documented pixels, placed once where the kernel converts them and once
// in the scalar tail.
TEST(ApplyGrayscale_asm, KernelAndTailValuesOfDocumentedPixels) {
    struct Case {
        uint8_t c0, c1, c2;
        uint8_t kernel, scalar;
    };
    const Case cases[] = {{2, 0, 0, 1, 0},       {1, 1, 1, 0, 1},     {5, 5, 5, 6, 5},    {4, 4, 4, 3, 4},
                          {254, 254, 254, 255, 254}, {255, 255, 255, 255, 255}, {10, 20, 30, 20, 20}};
    for (const uint8_t bpp : {uint8_t(3), uint8_t(4)}) {
        // 16 pixels: 0 to 9 (3-byte) or 0 to 11 (4-byte) from the kernel.
        const uint32_t n = 16;
        const uint32_t firstScalar = uint32_t(n - scalarTail(bpp));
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
            applyGrayscale_asm(&src.img, &dst.img);
            for (const uint32_t at : {0u, firstScalar - 1, firstScalar, n - 1}) {
                const int expected = at < firstScalar ? c.kernel : c.scalar;
                EXPECT_EQ(dst.at(at, 0), expected) << "(" << int(c.c0) << ", " << int(c.c1) << ", " << int(c.c2)
                                                   << ") at pixel " << at << " of 16, bpp " << int(bpp);
            }
        }
    }
}

TEST(ApplyGrayscale_asm, ZeroSizedImage) {
    for (const auto& side : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}, {0, 0}}) {
        for (const uint8_t bpp : {uint8_t(3), uint8_t(4)}) {
            const Image src{side.first, side.second, bpp, nullptr};
            OwnedImage dst;
            dst.img = Image{99, 99, 3, nullptr};
            applyGrayscale_asm(&src, &dst.img);
            EXPECT_EQ(dst.img.width, side.first);
            EXPECT_EQ(dst.img.height, side.second);
            EXPECT_EQ(dst.img.bpp, 1);
            EXPECT_NE(dst.img.data, nullptr);
        }
    }
}

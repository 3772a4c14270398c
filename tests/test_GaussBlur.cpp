#include "GaussBlur.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The weight written out in its stated order of precisions, step by step.
float referenceGauss(int32_t x, int32_t y, float sigma) {
    const float squaredSigma = sigma * sigma;
    const double widenedSquare = squaredSigma;
    const double scaleWide = 1.0 / (widenedSquare * 6.283185307179586);
    const float scale = static_cast<float>(scaleWide);
    const int32_t distance = x * x + y * y;
    const float numerator = static_cast<float>(distance);
    const float denominator = squaredSigma + squaredSigma;
    const float q = numerator / denominator;
    const double expWide = pow(2.718281828459045, -static_cast<double>(q));
    const float expTerm = static_cast<float>(expWide);
    return scale * expTerm;
}

bool sameBits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

// The blur written plainly: unnormalised kernel, correlation with the
// centre-row / centre-column border rule, truncation, saturation to 0..255.
uint8_t referenceBlurPixel(const Image& img, int size, float sigma, int x, int y) {
    const int h = size / 2;
    const int width = int(img.width);
    const int height = int(img.height);
    float sum = 0.0f;
    for (int my = -h; my <= h; my++) {
        int r = y + my;
        if (r < 0 || r >= height) r = y;
        for (int mx = -h; mx <= h; mx++) {
            int c = x + mx;
            if (c < 0 || c >= width) c = x;
            const float product = float(img.data[r * width + c]) * referenceGauss(mx, my, sigma);
            sum = sum + product;
        }
    }
    if (std::isnan(sum)) return 0;
    const float magnitude = std::fabs(std::trunc(sum));
    return magnitude > 255.0f ? 255 : uint8_t(magnitude);
}

// Blurs src and checks the format and that every pixel equals `expected(x, y)`.
template <typename Expected>
void expectBlur(OwnedImage& src, uint8_t mSize, float sigma, Expected expected) {
    ImageGuard dst;
    applyGaussBlur_c(&src, mSize, sigma, &dst.img);
    ASSERT_EQ(dst.img.width, src.img.width);
    ASSERT_EQ(dst.img.height, src.img.height);
    ASSERT_EQ(dst.img.bpp, 1);
    int mismatches = 0;
    for (uint32_t y = 0; y < src.img.height; y++) {
        for (uint32_t x = 0; x < src.img.width; x++) {
            const int want = expected(x, y);
            if (dst.at(x, y) != want && ++mismatches <= 5) {
                ADD_FAILURE() << "mSize " << int(mSize) << ", sigma " << sigma << ", " << src.img.width << "x"
                              << src.img.height << ": at (" << x << ", " << y << ") got " << int(dst.at(x, y))
                              << ", expected " << want;
            }
        }
    }
}

void expectUniformBlur(uint32_t width, uint32_t height, uint8_t value, uint8_t mSize, float sigma, uint8_t expected) {
    OwnedImage src(width, height, 1, value);
    expectBlur(src, mSize, sigma, [&](uint32_t, uint32_t) { return int(expected); });
}

}  // namespace

TEST(GetGaussValue, FollowsTheStatedPrecisions) {
    for (const float sigma : {1.4f, 1.0f, 0.5f, 0.3f, 0.7f, 2.5f, 3.3f, 10.0f, 0.01f}) {
        for (int32_t y = -7; y <= 7; y++) {
            for (int32_t x = -7; x <= 7; x++) {
                const float got = getGaussValue(x, y, sigma);
                const float want = referenceGauss(x, y, sigma);
                EXPECT_TRUE(sameBits(got, want))
                    << "offset (" << x << ", " << y << "), sigma " << sigma << ": got " << got << " (" << std::hexfloat
                    << got << "), expected " << want << " (" << want << ")" << std::defaultfloat;
            }
        }
    }
}

TEST(GetGaussValue, KnownValues) {
    // 1 / (2 pi) rounded to float; with sigma 1.4 the centre weight alone is about 0.0812.
    EXPECT_EQ(getGaussValue(0, 0, 1.0f), 0x1.45f306p-3f);
    EXPECT_EQ(getGaussValue(1, 0, 1.0f), 0x1.8b6582p-4f);
    EXPECT_EQ(getGaussValue(2, 1, 1.4f), 0x1.73911cp-6f);
    EXPECT_NEAR(getGaussValue(0, 0, 1.4f), 0.0812015, 1e-7);
    // Symmetric in the two offsets and their signs.
    EXPECT_EQ(getGaussValue(3, -2, 1.4f), getGaussValue(-2, 3, 1.4f));
    EXPECT_EQ(getGaussValue(-3, 2, 1.4f), getGaussValue(3, 2, 1.4f));
}

TEST(GetGaussValue, SigmaZeroGivesNaN) {
    EXPECT_TRUE(std::isnan(getGaussValue(0, 0, 0.0f)));
    EXPECT_TRUE(std::isnan(getGaussValue(1, 2, 0.0f)));
}

TEST(GetMatrix, PackedRowsOfGaussValues) {
    for (uint8_t mSize = 1; mSize <= 15; mSize += 2) {
        const SquareMatrix mat = getMatrix(mSize, 1.4f);
        const int h = mSize / 2;
        EXPECT_EQ(mat.size, mSize);
        for (int row = 0; row < mSize; row++) {
            for (int column = 0; column < mSize; column++) {
                const float weight = mat.data[row * mSize + column];
                EXPECT_TRUE(sameBits(weight, getGaussValue(column - h, row - h, 1.4f)))
                    << "mSize " << int(mSize) << " row " << row << " column " << column << ": " << weight;
            }
        }
        free(mat.data);
    }
}

TEST(GetMatrix, KernelIsNotNormalised) {
    struct Case {
        uint8_t mSize;
        float sigma;
        double total;
    };
    for (const Case c : {Case{5, 1.4f, 0.8686}, Case{7, 1.4f, 0.9788}, Case{1, 1.4f, 0.0812}, Case{3, 0.5f, 1.0279},
                         Case{3, 0.3f, 1.7958}}) {
        const SquareMatrix mat = getMatrix(c.mSize, c.sigma);
        double total = 0.0;
        for (int i = 0; i < c.mSize * c.mSize; i++) total += mat.data[i];
        EXPECT_NEAR(total, c.total, 1e-4) << "mSize " << int(c.mSize) << ", sigma " << c.sigma;
        free(mat.data);
    }
}

TEST(GetMatrix, NegativeSigmaGivesTheSameKernel) {
    for (const float sigma : {1.4f, 0.5f, 3.0f}) {
        const SquareMatrix positive = getMatrix(7, sigma);
        const SquareMatrix negative = getMatrix(7, -sigma);
        EXPECT_EQ(memcmp(positive.data, negative.data, 49 * sizeof(float)), 0) << "sigma " << sigma;
        free(positive.data);
        free(negative.data);
    }
}

TEST(ApplyGaussBlur_c, UniformImagesWithKnownResults) {
    struct Case {
        uint8_t value;
        uint8_t mSize;
        float sigma;
        uint8_t expected;
    };
    const Case cases[] = {
        {200, 5, 1.4f, 173},  // the defaults
        {255, 5, 1.4f, 221},
        {255, 1, 1.4f, 20},   // one weight of about 0.0812
        {100, 3, 0.5f, 102},  // total above 1 brightens...
        {255, 3, 0.5f, 255},  // ...and saturates: the sum 262 does not wrap to 6
        {255, 3, 0.3f, 255},  // 457 does not wrap to 201
        {200, 5, 0.0f, 0},    // sigma 0: every weight NaN
        {0, 5, 1.4f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("uniform " + std::to_string(c.value));
        // Larger than the kernel, so both the frame and the interior are covered.
        expectUniformBlur(11, 9, c.value, c.mSize, c.sigma, c.expected);
    }
}

TEST(ApplyGaussBlur_c, NegativeSigmaBlursLikePositive) {
    OwnedImage src(12, 7, 1, randomBytes(12 * 7, 5));
    ImageGuard positive;
    ImageGuard negative;
    applyGaussBlur_c(&src, 5, 1.4f, &positive.img);
    applyGaussBlur_c(&src, 5, -1.4f, &negative.img);
    EXPECT_EQ(imageBytes(positive.img), imageBytes(negative.img));
}

TEST(ApplyGaussBlur_c, OnePixelImageSumsTheWholeKernel) {
    // Every kernel element reads the one pixel: 100 times the totals above, truncated.
    struct Case {
        uint8_t mSize;
        float sigma;
        uint8_t expected;
    };
    for (const Case c : {Case{1, 1.4f, 8}, Case{3, 1.4f, 52}, Case{5, 1.4f, 86}, Case{7, 1.4f, 97},
                         Case{3, 0.5f, 102}, Case{3, 0.3f, 179}}) {
        SCOPED_TRACE("mSize " + std::to_string(c.mSize));
        expectUniformBlur(1, 1, 100, c.mSize, c.sigma, c.expected);
    }
}

TEST(ApplyGaussBlur_c, MatchesThePlainReferenceOnRandomImages) {
    const uint32_t sides[][2] = {{1, 1}, {1, 6}, {6, 1}, {3, 3}, {10, 4}, {19, 13}};
    std::mt19937 rng(11);
    for (uint8_t mSize = 1; mSize <= 15; mSize += 2) {
        for (const float sigma : {1.4f, 0.5f, 0.3f, 2.2f}) {
            for (const auto& side : sides) {
                OwnedImage src(side[0], side[1], 1, randomBytes(size_t(side[0]) * side[1], rng()));
                expectBlur(src, mSize, sigma, [&](uint32_t x, uint32_t y) {
                    return int(referenceBlurPixel(src.img, mSize, sigma, int(x), int(y)));
                });
            }
        }
    }
}

TEST(ApplyGaussBlur_c, ZeroSizedImage) {
    const Image src{0, 4, 1, nullptr};
    ImageGuard dst;
    applyGaussBlur_c(&src, 5, 1.4f, &dst.img);
    EXPECT_EQ(dst.img.width, 0u);
    EXPECT_EQ(dst.img.height, 4u);
    EXPECT_EQ(dst.img.bpp, 1);
}

TEST(ApplyGaussBlur_cDeathTest, RejectsEvenSizeAndMultiByteSource) {
    OwnedImage grey(4, 4, 1, 10);
    Image out{};
    EXPECT_DEATH(applyGaussBlur_c(&grey, 4, 1.4f, &out), "applyGaussBlur_c.*mSize % 2 == 1");
    EXPECT_DEATH(applyGaussBlur_c(&grey, 0, 1.4f, &out), "applyGaussBlur_c.*mSize % 2 == 1");
    OwnedImage colour(4, 4, 3, 10);
    EXPECT_DEATH(applyGaussBlur_c(&colour, 5, 1.4f, &out), "convolute_c.*src->bpp == 1");
}

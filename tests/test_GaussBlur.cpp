#include "GaussBlur.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <utility>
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
    OwnedImage dst;
    applyGaussBlur_c(&src.img, mSize, sigma, &dst.img);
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
    OwnedImage positive;
    OwnedImage negative;
    applyGaussBlur_c(&src.img, 5, 1.4f, &positive.img);
    applyGaussBlur_c(&src.img, 5, -1.4f, &negative.img);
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
    OwnedImage dst;
    applyGaussBlur_c(&src, 5, 1.4f, &dst.img);
    EXPECT_EQ(dst.img.width, 0u);
    EXPECT_EQ(dst.img.height, 4u);
    EXPECT_EQ(dst.img.bpp, 1);
}

TEST(ApplyGaussBlur_cDeathTest, RejectsEvenSizeAndMultiByteSource) {
    OwnedImage grey(4, 4, 1, 10);
    Image out{};
    EXPECT_DEATH(applyGaussBlur_c(&grey.img, 4, 1.4f, &out), "applyGaussBlur_c.*mSize % 2 == 1");
    EXPECT_DEATH(applyGaussBlur_c(&grey.img, 0, 1.4f, &out), "applyGaussBlur_c.*mSize % 2 == 1");
    OwnedImage colour(4, 4, 3, 10);
    EXPECT_DEATH(applyGaussBlur_c(&colour.img, 5, 1.4f, &out), "convolute_c.*src->bpp == 1");
}

// ---------------------------------------------------------------- vectorised stage

namespace {

bool isFramePixel(const Image& img, uint8_t mSize, uint32_t x, uint32_t y) {
    const uint32_t h = mSize / 2;
    return x < h || y < h || x + h >= img.width || y + h >= img.height;
}

// The vectorised rule for an interior pixel, written out slowly: per kernel
// row, sections of four products summed as (a0 + a1) + (a2 + a3) into the row
// sum, row sums into the total, all in single precision; lanes past the
// footprint add nothing. The total is rounded to nearest (ties to even),
// saturated to int16 (NaN gives 0) and shown as min(|v|, 255).
uint8_t emulatedInteriorPixel(const Image& img, const SquareMatrix& packed, uint32_t x, uint32_t y) {
    const int size = packed.size;
    const uint32_t h = size / 2;
    float total = 0.0f;
    for (int r = 0; r < size; r++) {
        const uint8_t* row = img.data + size_t(y - h + r) * img.width + (x - h);
        float line = 0.0f;
        for (int s = 0; s <= size / 4; s++) {
            float a[4];
            for (int j = 0; j < 4; j++) {
                const int c = 4 * s + j;
                a[j] = c < size ? packed.data[r * size + c] * float(row[c]) : 0.0f;
            }
            const float section = (a[0] + a[1]) + (a[2] + a[3]);
            line = line + section;
        }
        total = total + line;
    }
    if (std::isnan(total)) return 0;
    const float rounded = std::nearbyint(total);
    const int32_t saturated = rounded >= 32767.0f ? 32767 : rounded <= -32768.0f ? -32768 : int32_t(rounded);
    const int32_t magnitude = saturated < 0 ? -saturated : saturated;
    return uint8_t(magnitude > 255 ? 255 : magnitude);
}

// Runs both blurs on `src` and checks the vectorised one: the record filled
// whole, the input unchanged, frame pixels equal to the scalar blur and
// interior pixels equal to the emulation. Returns false after a mismatch.
bool expectVectorisedBlur(OwnedImage& src, uint8_t mSize, float sigma) {
    const std::vector<uint8_t> before = imageBytes(src.img);
    OwnedImage scalar;
    OwnedImage vectorised;
    vectorised.img = Image{12345, 678, 9, nullptr};
    applyGaussBlur_c(&src.img, mSize, sigma, &scalar.img);
    applyGaussBlur_asm(&src.img, mSize, sigma, &vectorised.img);
    const std::string what = std::to_string(src.img.width) + "x" + std::to_string(src.img.height) + ", mSize " +
                             std::to_string(mSize) + ", sigma " + std::to_string(sigma);
    EXPECT_EQ(vectorised.img.width, src.img.width) << what;
    EXPECT_EQ(vectorised.img.height, src.img.height) << what;
    EXPECT_EQ(vectorised.img.bpp, 1) << what;
    EXPECT_TRUE(vectorised.img.data != nullptr) << what;
    EXPECT_EQ(imageBytes(src.img), before) << what << ": the input changed";
    if (::testing::Test::HasFailure()) return false;
    const SquareMatrix packed = getMatrix(mSize, sigma);
    int mismatches = 0;
    for (uint32_t y = 0; y < src.img.height; y++) {
        for (uint32_t x = 0; x < src.img.width; x++) {
            const bool frame = isFramePixel(src.img, mSize, x, y);
            const int expected = frame ? scalar.at(x, y) : emulatedInteriorPixel(src.img, packed, x, y);
            if (vectorised.at(x, y) != expected && ++mismatches <= 5) {
                ADD_FAILURE() << what << " at (" << x << ", " << y << "): vectorised " << int(vectorised.at(x, y))
                              << ", " << (frame ? "scalar blur (frame) " : "emulation (interior) ") << expected
                              << "; scalar blur " << int(scalar.at(x, y));
            }
        }
    }
    free(packed.data);
    return mismatches == 0;
}

}  // namespace

TEST(GetMatrixAligned, PaddedRowsHoldTheWeightsOfGetMatrix) {
    for (uint8_t mSize = 1; mSize <= 15; mSize += 2) {
        for (const float sigma : {1.4f, 0.5f, 0.0f}) {
            const SquareMatrix packed = getMatrix(mSize, sigma);
            const SquareMatrix padded = getMatrixAligned(mSize, sigma);
            const int virtualSize = 4 * (mSize / 4) + 4;
            EXPECT_EQ(padded.size, mSize);
            // The padded rows are fetched with aligned loads.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(padded.data) % 16, 0u) << "mSize " << int(mSize);
            for (int row = 0; row < mSize; row++) {
                for (int column = 0; column < mSize; column++) {
                    const float got = padded.data[row * virtualSize + column];
                    const float want = packed.data[row * mSize + column];
                    EXPECT_TRUE(sameBits(got, want)) << "mSize " << int(mSize) << ", sigma " << sigma << ": row "
                                                     << row << " column " << column << " holds " << got
                                                     << ", expected " << want;
                }
            }
            free(packed.data);
            free(padded.data);
        }
    }
}

// Frame pixels come from the scalar step and interior ones from the SIMD
// kernel's rule, for every radius; shapes narrower or lower than the kernel
// are frame throughout and so equal the scalar blur whole.
TEST(ApplyGaussBlur_asm, FrameEqualsScalarAndInteriorFollowsKernelRule) {
    std::mt19937 rng(23);
    for (const auto& [width, height] : sweepShapes()) {
        OwnedImage src(width, height, 1, randomBytes(size_t(width) * height, rng()));
        // The small shapes take every sigma; the large ones only the default,
        // which keeps the sweep quick under the sanitizers.
        const bool small = width <= 24 && height <= 24;
        for (uint8_t mSize = 1; mSize <= 15; mSize += 2) {
            for (const float sigma : {1.4f, 0.5f, 3.0f}) {
                if (!small && sigma != 1.4f) continue;
                if (!expectVectorisedBlur(src, mSize, sigma)) return;
            }
        }
    }
}

TEST(ApplyGaussBlur_asm, DocumentedResults) {
    struct Case {
        const char* name;
        uint32_t width, height;
        uint8_t value, mSize;
        float sigma;
        uint8_t interior, frame;
    };
    const Case cases[] = {
        // One weight: 255 * 0.0812 = 20.7, rounded where the scalar blur truncates.
        {"mSize 1 on 255", 9, 5, 255, 1, 1.4f, 21, 21},
        // The defaults: a sum between 173 and 174, nearer 174; the frame truncates.
        {"defaults on 200", 11, 9, 200, 5, 1.4f, 174, 173},
        {"defaults on 0", 11, 9, 0, 5, 1.4f, 0, 0},
        // A total above 1 saturates in both parts, it does not wrap.
        {"mSize 3, sigma 0.5 on 255", 8, 6, 255, 3, 0.5f, 255, 255},
        // Sigma 0: every weight NaN, every pixel 0.
        {"sigma 0", 11, 9, 200, 5, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        OwnedImage src(c.width, c.height, 1, c.value);
        OwnedImage dst;
        applyGaussBlur_asm(&src.img, c.mSize, c.sigma, &dst.img);
        for (uint32_t y = 0; y < c.height; y++) {
            for (uint32_t x = 0; x < c.width; x++) {
                const bool frame = isFramePixel(src.img, c.mSize, x, y);
                EXPECT_EQ(dst.at(x, y), frame ? c.frame : c.interior)
                    << c.name << ": at (" << x << ", " << y << ")" << (frame ? " (frame)" : " (interior)");
            }
        }
    }
}

// Images without interior: every pixel comes from the border pass.
TEST(ApplyGaussBlur_asm, ImagesWithoutInteriorEqualTheScalarBlur) {
    const uint32_t shapes[][2] = {{3, 3}, {10, 4}, {4, 10}, {1, 1}, {2, 30}};
    uint32_t seed = 40;
    for (const auto& s : shapes) {
        OwnedImage src(s[0], s[1], 1, randomBytes(size_t(s[0]) * s[1], seed++));
        OwnedImage scalar;
        OwnedImage vectorised;
        applyGaussBlur_c(&src.img, 5, 1.4f, &scalar.img);
        applyGaussBlur_asm(&src.img, 5, 1.4f, &vectorised.img);
        for (uint32_t y = 0; y < s[1]; y++) {
            for (uint32_t x = 0; x < s[0]; x++) {
                EXPECT_EQ(vectorised.at(x, y), scalar.at(x, y))
                    << s[0] << "x" << s[1] << " at (" << x << ", " << y << "): vectorised " << int(vectorised.at(x, y))
                    << ", scalar " << int(scalar.at(x, y));
            }
        }
    }
}

TEST(ApplyGaussBlur_asm, ZeroSizedImage) {
    for (const auto& side : {std::pair<uint32_t, uint32_t>{0, 4}, {4, 0}, {0, 0}}) {
        OwnedImage src(side.first, side.second, 1);
        OwnedImage dst;
        dst.img = Image{99, 99, 3, nullptr};
        applyGaussBlur_asm(&src.img, 5, 1.4f, &dst.img);
        EXPECT_EQ(dst.img.width, side.first);
        EXPECT_EQ(dst.img.height, side.second);
        EXPECT_EQ(dst.img.bpp, 1);
        EXPECT_NE(dst.img.data, nullptr);
    }
}

TEST(ApplyGaussBlur_asmDeathTest, RejectsEvenSizeAndMultiByteSource) {
    OwnedImage grey(4, 4, 1, 10);
    Image out{};
    EXPECT_DEATH(applyGaussBlur_asm(&grey.img, 4, 1.4f, &out), "applyGaussBlur_asm.*mSize % 2 == 1");
    EXPECT_DEATH(applyGaussBlur_asm(&grey.img, 0, 1.4f, &out), "applyGaussBlur_asm.*mSize % 2 == 1");
    // The stage's own check fires, before the convolution's.
    OwnedImage colour(4, 4, 3, 10);
    EXPECT_DEATH(applyGaussBlur_asm(&colour.img, 5, 1.4f, &out), "applyGaussBlur_asm.*src->bpp == 1");
}

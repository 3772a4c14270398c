#include "GaussBlur.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

bool sameBits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

std::string describe(uint8_t mSize, float sigma) {
    std::ostringstream s;
    s << "mSize " << int(mSize) << ", sigma " << sigma;
    return s.str();
}

// The scalar blur's rule for every pixel: the scalar convolution with the
// unnormalised Gaussian kernel, each sum shown as min(|sum|, 255).
std::vector<uint8_t> referenceBlur(const Image& src, uint8_t mSize, float sigma) {
    std::vector<uint8_t> bytes;
    for (const int16_t sum : referenceConvolution(src, referenceGaussKernel(mSize, sigma))) bytes.push_back(sumAsByte(sum));
    return bytes;
}

using BlurFn = void (*)(const Image*, uint8_t, float, Image*);

}  // namespace

// The weights must match bit for bit: blurred pixels are compared exactly,
// and a sum near a whole number moves with the last bit of a weight.
TEST(GetGaussValue, EqualsTheReferenceWeightBitForBit) {
    for (const float sigma : {1.4f, 1.0f, 0.5f, 0.3f, 0.7f, 2.5f, 3.3f, 10.0f, 0.01f}) {
        for (int32_t y = -7; y <= 7; y++) {
            for (int32_t x = -7; x <= 7; x++) {
                const float got = getGaussValue(x, y, sigma);
                const float want = referenceGaussWeight(x, y, sigma);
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

// Both layouts hold getGaussValue's bits, kernel row r at r * stride: packed
// rows for the scalar blur, rows of 4 * (mSize / 4) + 4 floats for the
// vectorised kernel, which fetches them with aligned loads.
TEST(GetMatrix, BothLayoutsHoldTheGaussWeightsRowByRow) {
    struct Layout {
        const char* name;
        SquareMatrix (*make)(uint8_t, float);
        bool padded;
    };
    for (const Layout& layout : {Layout{"getMatrix", getMatrix, false}, Layout{"getMatrixAligned", getMatrixAligned, true}}) {
        for (uint8_t mSize = 1; mSize <= 15; mSize += 2) {
            for (const float sigma : {1.4f, 0.5f, 0.0f}) {
                const SquareMatrix mat = layout.make(mSize, sigma);
                const std::string what = std::string(layout.name) + ", " + describe(mSize, sigma);
                const int stride = layout.padded ? 4 * (mSize / 4) + 4 : mSize;
                const int h = mSize / 2;
                EXPECT_EQ(mat.size, mSize) << what;
                if (layout.padded) {
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(mat.data) % 16, 0u) << what;
                }
                for (int row = 0; row < mSize; row++) {
                    for (int column = 0; column < mSize; column++) {
                        const float weight = mat.data[row * stride + column];
                        const float want = getGaussValue(column - h, row - h, sigma);
                        EXPECT_TRUE(sameBits(weight, want))
                            << what << ": row " << row << " column " << column << " holds " << weight << ", expected "
                            << want;
                    }
                }
                free(mat.data);
            }
        }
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

// Uniform images: the scalar twin truncates every sum; the vectorised twins
// round to nearest in the interior and truncate in the frame, which comes
// from the scalar step. The images larger than the kernel have both parts;
// on a 1 x 1 image every kernel element reads the one pixel, so it shows 100
// times the kernel's total, and with mSize above 1 it is all frame.
namespace {

struct UniformCase {
    uint32_t width, height;
    uint8_t value, mSize;
    float sigma;
    uint8_t truncated, rounded;
};
const UniformCase kUniformCases[] = {
    // The defaults: a sum between 173 and 174, nearer 174.
    {11, 9, 200, 5, 1.4f, 173, 174},
    {11, 9, 255, 5, 1.4f, 221, 221},
    // One weight of about 0.0812: 255 * 0.0812 = 20.7; no frame.
    {11, 9, 255, 1, 1.4f, 20, 21},
    {9, 5, 255, 1, 1.4f, 20, 21},
    // A total above 1 brightens...
    {11, 9, 100, 3, 0.5f, 102, 103},
    // ...and saturates in both twins: the sum 262 does not wrap to 6,
    {11, 9, 255, 3, 0.5f, 255, 255},
    {8, 6, 255, 3, 0.5f, 255, 255},
    // nor 457 to 201.
    {11, 9, 255, 3, 0.3f, 255, 255},
    // Sigma 0: every weight NaN, every pixel 0.
    {11, 9, 200, 5, 0.0f, 0, 0},
    {11, 9, 0, 5, 1.4f, 0, 0},
    {1, 1, 100, 1, 1.4f, 8, 8},
    {1, 1, 100, 3, 1.4f, 52, 52},
    {1, 1, 100, 5, 1.4f, 86, 86},
    {1, 1, 100, 7, 1.4f, 97, 97},
    {1, 1, 100, 3, 0.5f, 102, 102},
    {1, 1, 100, 3, 0.3f, 179, 179},
    // Interiors of 16 and 32 pixels (whole stores of the wider builds) and
    // of 33; with mSize 15 the sum lies just below 200 in the scalar order
    // and just above it in the kernel's.
    {20, 7, 200, 5, 1.4f, 173, 174},
    {36, 7, 200, 5, 1.4f, 173, 174},
    {47, 19, 200, 15, 1.4f, 199, 200},
};

std::string describe(const UniformCase& c) {
    return "uniform " + std::to_string(c.value) + ", " + std::to_string(c.width) + "x" + std::to_string(c.height) +
           ", " + describe(c.mSize, c.sigma);
}

// An empty image gets its format and a block, whatever the record held; its
// pixel block is an inaccessible page, so a read of any pixel faults.
void expectEmptyImagesGetTheirFormat(BlurFn blur, const char* name) {
    GuardedBytes nothing(0, true);
    for (const auto& side : {std::pair<uint32_t, uint32_t>{0, 4}, {4, 0}, {0, 0}}) {
        const Image src{side.first, side.second, 1, nothing.data};
        OwnedImage dst;
        dst.img = Image{99, 99, 3, nullptr};
        blur(&src, 5, 1.4f, &dst.img);
        EXPECT_TRUE(hasFormat(dst.img, side.first, side.second, 1)) << name;
    }
}

}  // namespace

TEST(ApplyGaussBlur_c, UniformImagesAreTruncated) {
    for (const UniformCase& c : kUniformCases) {
        OwnedImage src(c.width, c.height, 1, c.value);
        OwnedImage truncated(c.width, c.height, 1, c.truncated);
        OwnedImage scalar;
        applyGaussBlur_c(&src.img, c.mSize, c.sigma, &scalar.img);
        EXPECT_TRUE(sameImages(truncated.img, scalar.img, "applyGaussBlur_c, " + describe(c)));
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

TEST(ApplyGaussBlur_c, MatchesThePlainReferenceOnRandomImages) {
    const uint32_t sides[][2] = {{1, 1}, {1, 6}, {6, 1}, {3, 3}, {10, 4}, {19, 13}};
    std::mt19937 rng(11);
    for (uint8_t mSize = 1; mSize <= 15; mSize += 2) {
        for (const float sigma : {1.4f, 0.5f, 0.3f, 2.2f}) {
            for (const auto& side : sides) {
                OwnedImage src(side[0], side[1], 1, randomBytes(size_t(side[0]) * side[1], rng()));
                OwnedImage expected(side[0], side[1], 1, referenceBlur(src.img, mSize, sigma));
                OwnedImage dst;
                applyGaussBlur_c(&src.img, mSize, sigma, &dst.img);
                EXPECT_TRUE(sameImages(expected.img, dst.img, describe(mSize, sigma)));
            }
        }
    }
}

TEST(ApplyGaussBlur_c, GivesEmptyImagesTheirFormat) {
    expectEmptyImagesGetTheirFormat(applyGaussBlur_c, "applyGaussBlur_c");
}

TEST(ApplyGaussBlurDeathTest, BothTwinsRejectEvenSizeAndMultiByteSource) {
    struct Twin {
        const char* name;
        BlurFn blur;
        const char* multiByteCheck;
    };
    const Twin twins[] = {
        {"applyGaussBlur_c", applyGaussBlur_c, "convolute_c.*src->bpp == 1"},
        // The vectorised stage's own check fires, before the convolution's.
        {"applyGaussBlur_asm", applyGaussBlur_asm, "applyGaussBlur_asm.*src->bpp == 1"},
    };
    OwnedImage grey(4, 4, 1, 10);
    OwnedImage colour(4, 4, 3, 10);
    Image out{};
    for (const Twin& t : twins) {
        const std::string evenSize = std::string(t.name) + ".*mSize % 2 == 1";
        EXPECT_DEATH(t.blur(&grey.img, 4, 1.4f, &out), evenSize);
        EXPECT_DEATH(t.blur(&grey.img, 0, 1.4f, &out), evenSize);
        EXPECT_DEATH(t.blur(&colour.img, 5, 1.4f, &out), t.multiByteCheck);
    }
}

// ---------------------------------------------------------------- vectorised stage

namespace {

// The vectorised blur of each vectorised row.
const std::vector<VectorisedStage<BlurFn>> kVectorised =
    vectorisedStages(RowSet::Vectorised, &Implementation::gaussBlur);

class ApplyGaussBlur_asm : public VectorisedRowTest<VectorisedStage<BlurFn>> {
  protected:
    BlurFn blur() const { return GetParam().stage; }
};
using ApplyGaussBlurAsmDeathTest = ApplyGaussBlur_asm;

// Runs the scalar blur and `blur` on `src` and checks the vectorised one: the
// record filled whole, whatever it held before; the input unchanged; frame
// pixels equal to the scalar blur's, interior pixels to the kernel's rule
// shown as bytes.
void expectVectorisedBlur(BlurFn blur, const Image& src, uint8_t mSize, float sigma, const std::string& what) {
    const std::vector<uint8_t> before = imageBytes(src);
    OwnedImage scalar;
    OwnedImage vectorised;
    vectorised.img = Image{12345, 678, 9, nullptr};
    applyGaussBlur_c(&src, mSize, sigma, &scalar.img);
    blur(&src, mSize, sigma, &vectorised.img);
    ASSERT_TRUE(hasFormat(vectorised.img, src.width, src.height, 1)) << what;
    ASSERT_EQ(imageBytes(src), before) << what << ": the input changed";
    const std::vector<float> kernel = referenceGaussKernel(mSize, sigma);
    OwnedImage expected(src.width, src.height, 1, imageBytes(scalar.img));
    for (uint32_t y = 0; y < src.height; y++)
        for (uint32_t x = 0; x < src.width; x++)
            if (insideKernelInterior(src, mSize, x, y))
                expected.at(x, y) = sumAsByte(emulatedConvokern(src, kernel, x, y));
    EXPECT_TRUE(sameImages(expected.img, vectorised.img, what + ": scalar blur in the frame, kernel rule inside"));
}

}  // namespace

TEST_P(ApplyGaussBlur_asm, UniformImagesAreRoundedInTheInteriorAndTruncatedInTheFrame) {
    for (const UniformCase& c : kUniformCases) {
        OwnedImage src(c.width, c.height, 1, c.value);
        OwnedImage roundedInterior(c.width, c.height, 1, c.truncated);
        for (uint32_t y = 0; y < c.height; y++)
            for (uint32_t x = 0; x < c.width; x++)
                if (insideKernelInterior(src.img, c.mSize, x, y)) roundedInterior.at(x, y) = c.rounded;
        OwnedImage vectorised;
        blur()(&src.img, c.mSize, c.sigma, &vectorised.img);
        EXPECT_TRUE(sameImages(roundedInterior.img, vectorised.img, describe(c)));
    }
}

TEST_P(ApplyGaussBlur_asm, GivesEmptyImagesTheirFormat) { expectEmptyImagesGetTheirFormat(blur(), GetParam().row); }

TEST_P(ApplyGaussBlurAsmDeathTest, EveryVectorisedBlurRejectsEvenSizeAndMultiByteSource) {
    OwnedImage grey(4, 4, 1, 10);
    OwnedImage colour(4, 4, 3, 10);
    Image out{};
    EXPECT_DEATH(blur()(&grey.img, 4, 1.4f, &out), "mSize % 2 == 1");
    EXPECT_DEATH(blur()(&grey.img, 0, 1.4f, &out), "mSize % 2 == 1");
    EXPECT_DEATH(blur()(&colour.img, 5, 1.4f, &out), "src->bpp == 1");
}

// Frame pixels come from the scalar step and interior ones from the SIMD
// kernel's rule, for every radius; shapes narrower or lower than the kernel
// are frame throughout and so equal the scalar blur whole. Then a few wider
// shapes, around whole stores and conversion vectors of every width.
TEST_P(ApplyGaussBlur_asm, FrameEqualsScalarAndInteriorFollowsKernelRule) {
    forEachSweepImage(1, 23, [this](const Image& src, const std::string& shape) {
        // The small shapes take every sigma; the large ones only the default,
        // which keeps the sweep quick under the sanitizers.
        const bool small = src.width <= 24 && src.height <= 24;
        for (uint8_t mSize = 1; mSize <= 15; mSize += 2) {
            for (const float sigma : {1.4f, 0.5f, 3.0f}) {
                if (!small && sigma != 1.4f) continue;
                if (::testing::Test::HasFailure()) return;
                expectVectorisedBlur(blur(), src, mSize, sigma, shape + ", " + describe(mSize, sigma));
            }
        }
    });
    const uint32_t wide[][2] = {{36, 9}, {64, 20}, {68, 7}, {69, 33}, {130, 19}, {260, 17}};
    uint32_t seed = 90;
    for (const auto& s : wide) {
        const OwnedImage src(s[0], s[1], 1, randomBytes(size_t(s[0]) * s[1], seed++));
        for (uint8_t mSize : {3, 5, 15}) {
            if (::testing::Test::HasFailure()) return;
            expectVectorisedBlur(blur(), src.img, mSize, 1.4f,
                                 std::to_string(s[0]) + "x" + std::to_string(s[1]) + ", " + describe(mSize, 1.4f));
        }
    }
}

// Images without interior: every pixel comes from the border pass.
TEST_P(ApplyGaussBlur_asm, ImagesWithoutInteriorEqualTheScalarBlur) {
    const uint32_t shapes[][2] = {{3, 3}, {10, 4}, {4, 10}, {1, 1}, {2, 30}};
    uint32_t seed = 40;
    for (const auto& s : shapes) {
        OwnedImage src(s[0], s[1], 1, randomBytes(size_t(s[0]) * s[1], seed++));
        OwnedImage scalar;
        OwnedImage vectorised;
        applyGaussBlur_c(&src.img, 5, 1.4f, &scalar.img);
        blur()(&src.img, 5, 1.4f, &vectorised.img);
        EXPECT_TRUE(sameImages(scalar.img, vectorised.img, "vectorised against scalar"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ApplyGaussBlur_asm, ::testing::ValuesIn(kVectorised), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, ApplyGaussBlurAsmDeathTest, ::testing::ValuesIn(kVectorised), RowName());

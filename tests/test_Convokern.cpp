// Tests of the vectorised interior convolution of each vectorised row: the
// SSE4.1 kernel (object module Convokern) and the AVX2 and AVX-512 builds of
// the wide kernel (Convokern_avx2, Convokern_avx512). Every test of the
// kernel runs for each build the processor supports; each build follows the
// kernel's rule over exactly the interior, and the wider ones give the SSE4.1
// kernel's sums.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Common.h"
#include "test_support.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

std::string describe(const Image& img, int size) {
    std::ostringstream s;
    s << img.width << "x" << img.height << " size " << size;
    return s.str();
}

using ConvoluteFn = int16_t* (*)(const Image*, const SquareMatrix*);

// The builds of the kernel, one per vectorised row.
std::vector<KernelBuild<ConvoluteFn>> builds(RowSet set) {
    return kernelBuilds(set, &KernelEntryPoints::convolution, "Convokern", "convolute", "_1bpp");
}

using ConvokernBuildTest = KernelBuildTest<ConvoluteFn>;
class ConvokernValues : public ConvokernBuildTest {};
class ConvokernEmulation : public ConvokernBuildTest {};
class ConvokernCoverage : public ConvokernBuildTest {};
class ConvokernAllocation : public ConvokernBuildTest {};
class ConvokernTwins : public ConvokernBuildTest {};

// Compares `result` with the emulation on every interior pixel.
void expectInteriorMatchesEmulation(const Image& img, const std::vector<float>& packed, const int16_t* result,
                                    const std::string& what) {
    EXPECT_TRUE(sameSums(img, emulatedConvokern(img, packed, 0).data(), result, what, kernelSide(packed)));
}

ResultArray runKernel(ConvoluteFn convolute, const Image& img, const std::vector<float>& packed, float tail = 0.0f) {
    OwnedKernel kernel(packed, KernelLayout::Padded, tail);
    return ResultArray(convolute(&img, &kernel.mat));
}

ResultArray runScalar(const Image& img, const std::vector<float>& packed) {
    OwnedKernel kernel(packed);
    return ResultArray(convolute_c(&img, &kernel.mat));
}

// Weights of varied magnitude and sign; every fourth kernel uses multiples of
// 0.5 so that totals fall exactly on halves and the tie rule is exercised.
std::vector<float> randomKernel(int size, std::mt19937& rng) {
    std::vector<float> packed(size * size);
    const int family = int(rng() % 4);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (auto& w : packed) {
        if (family == 0) w = 0.5f * float(int(rng() % 9) - 4);
        else if (family == 1) w = ldexpf(unit(rng), int(rng() % 12) - 8);
        else if (family == 2) w = unit(rng) * 0.1f;
        else w = unit(rng) * 40.0f;
    }
    return packed;
}

// Weights the arithmetic treats specially, mixed with ordinary ones: NaN,
// infinities (infinity times a zero pixel is NaN), denormals (never flushed),
// signed zeros, and magnitudes whose totals saturate or overflow to infinity.
std::vector<float> specialKernel(int size, std::mt19937& rng) {
    const float kinds[] = {kNaN, kInf, -kInf, 1e-40f, -3e-42f, 0x1p-149f, 0.0f, -0.0f, 3e38f, -2e5f, 900.0f};
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> packed(size * size);
    for (auto& w : packed) w = rng() % 5 == 0 ? kinds[rng() % 11] : unit(rng);
    return packed;
}

// Kernel row size-1-r made a bitwise copy of row r, as in a Gaussian kernel,
// so that rows share their line sums; with `breakOne`, one weight of one
// copied row is changed again, so that the two rows must not share.
std::vector<float> mirroredRows(std::vector<float> packed, int size, bool breakOne, std::mt19937& rng) {
    for (int r = 0; r < size / 2; r++)
        for (int c = 0; c < size; c++) packed[(size - 1 - r) * size + c] = packed[r * size + c];
    if (breakOne && size > 1) {
        const int r = size - 1 - int(rng() % (size / 2));
        const int c = int(rng() % size);
        packed[r * size + c] = packed[r * size + c] == 0.5f ? -0.5f : 0.5f;
    }
    return packed;
}

// A kernel of one of the families above, chosen by `pick`.
std::vector<float> kernelOfFamily(int size, uint32_t pick, std::mt19937& rng) {
    switch (pick % 6) {
        case 0: return randomKernel(size, rng);
        case 1: return specialKernel(size, rng);
        case 2: return mirroredRows(randomKernel(size, rng), size, false, rng);
        case 3: return mirroredRows(specialKernel(size, rng), size, false, rng);
        case 4: return mirroredRows(randomKernel(size, rng), size, true, rng);
        default: {
            const float sigmas[] = {0.25f, 0.6f, 1.4f, 3.0f};  // 0.25: denormal and zero weights
            return referenceGaussKernel(size, sigmas[rng() % 4]);
        }
    }
}

// Random pixels, every other image rich in 0 and 255.
std::vector<uint8_t> testPixels(size_t count, std::mt19937& rng) {
    std::vector<uint8_t> bytes = randomBytes(count, rng());
    if (rng() % 2)
        for (auto& b : bytes)
            if (b % 3 == 0) b = b % 2 ? 255 : 0;
    return bytes;
}

// Gives every padded row its own tail entry, NaN and infinity included.
void scrambleTails(OwnedKernel& kernel, std::mt19937& rng) {
    const int size = kernel.mat.size;
    const int stride = kernel.stride();
    const float tails[] = {kNaN, kInf, -kInf, 1e30f, -7.25f, 0.0f};
    for (int r = 0; r < size; r++)
        for (int c = size; c < stride; c++) kernel.mat.data[r * stride + c] = tails[rng() % 6];
}

// Runs the kernel with scrambled tails and compares its interior with the emulation.
void expectKernelMatchesEmulation(ConvoluteFn convolute, const Image& img, const std::vector<float>& packed,
                                  std::mt19937& rng, const std::string& what) {
    OwnedKernel kernel(packed, KernelLayout::Padded);
    scrambleTails(kernel, rng);
    ResultArray out(convolute(&img, &kernel.mat));
    ASSERT_NE(out.data, nullptr);
    expectInteriorMatchesEmulation(img, packed, out.data, what);
}

// Two bytes of the sentinel copy's fill: an element the kernel left unwritten.
const int16_t kSentinel = int16_t(0xa5a5);

}  // namespace

// ---------------------------------------------------------------- values

TEST_P(ConvokernValues, SingleWeightRoundsToNearestEvenAndSaturates) {
    struct Case {
        const char* name;
        float weight;
        uint8_t pixel;
        int16_t kernel;  // rounded to nearest even, saturated
        int16_t scalar;  // convolute_c: truncated, saturated
    };
    const Case cases[] = {
        {"size-1 Gaussian sigma 1.4 on 255", referenceGaussWeight(0, 0, 1.4f), 255, 21, 20},
        {"tie 2.5 goes to 2", 0.5f, 5, 2, 2},
        {"tie 3.5 goes to 4", 0.5f, 7, 4, 3},
        {"tie -2.5 goes to -2", -0.5f, 5, -2, -2},
        {"tie -3.5 goes to -4", -0.5f, 7, -4, -3},
        {"200 on 200 saturates", 200.0f, 200, 32767, 32767},
        {"-200 on 200 saturates", -200.0f, 200, -32768, -32768},
        {"32767.5 rounds to 32768 and saturates", 32767.5f, 1, 32767, 32767},
        {"-32768.5 ties to -32768", -32768.5f, 1, -32768, -32768},
        {"beyond int32 positive", 3e9f, 1, 32767, 32767},
        {"beyond int32 negative", -3e9f, 1, -32768, -32768},
        {"NaN weight gives 0", kNaN, 5, 0, 0},
        {"infinite weight saturates", kInf, 3, 32767, 32767},
        {"negative infinite weight saturates", -kInf, 3, -32768, -32768},
        {"infinity times a zero pixel is NaN, gives 0", kInf, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A size-1 kernel: every pixel is interior, so every element is written.
        OwnedImage img(5, 3, 1, c.pixel);
        const std::vector<float> packed = {c.weight};
        ResultArray fast = runKernel(kernel(), img.img, packed);
        ResultArray slow = runScalar(img.img, packed);
        EXPECT_TRUE(sameSums(img.img, std::vector<int16_t>(15, c.kernel).data(), fast.data, c.name));
        EXPECT_TRUE(sameSums(img.img, std::vector<int16_t>(15, c.scalar).data(), slow.data,
                             std::string(c.name) + " (convolute_c)"));
    }
}

TEST_P(ConvokernValues, DefaultGaussianOnUniform200Gives174WhereScalarTruncatesTo173) {
    OwnedImage img(11, 9, 1, 200);
    const std::vector<float> packed = referenceGaussKernel(5, 1.4f);
    ResultArray fast = runKernel(kernel(), img.img, packed);
    ResultArray slow = runScalar(img.img, packed);
    EXPECT_TRUE(sameSums(img.img, std::vector<int16_t>(11 * 9, 174).data(), fast.data, "kernel", 5));
    EXPECT_TRUE(sameSums(img.img, std::vector<int16_t>(11 * 9, 173).data(), slow.data, "convolute_c", 5));
}

TEST_P(ConvokernValues, SobelKernelsEqualScalarConvolutionOnInterior) {
    const uint32_t shapes[][2] = {{3, 3}, {4, 3}, {3, 7}, {17, 5}, {64, 33}, {31, 29}};
    uint32_t seed = 1;
    for (const auto& shape : shapes) {
        for (const auto* packed : {&kSobelXWeights, &kSobelYWeights}) {
            // Extremes included: 0/255 steps reach the largest responses, +-1020.
            std::vector<uint8_t> bytes = randomBytes(shape[0] * shape[1], seed++);
            for (auto& b : bytes)
                if (b % 3 == 0) b = b % 2 ? 255 : 0;
            OwnedImage img(shape[0], shape[1], 1, bytes);
            ResultArray fast = runKernel(kernel(), img.img, *packed);
            ResultArray slow = runScalar(img.img, *packed);
            ASSERT_TRUE(sameSums(img.img, slow.data, fast.data, packed == &kSobelXWeights ? "X" : "Y", 3));
        }
    }
}

TEST_P(ConvokernValues, NanWeightsGiveZeroOnEveryInteriorPixel) {
    for (int size = 1; size <= 15; size += 2) {
        OwnedImage img(size + 6, size + 3, 1, randomBytes((size + 6) * (size + 3), size));
        ResultArray fast = runKernel(kernel(), img.img, std::vector<float>(size * size, kNaN));
        const std::vector<int16_t> zeros((size + 6) * (size + 3), 0);
        EXPECT_TRUE(sameSums(img.img, zeros.data(), fast.data, "NaN weights", size));
    }
}

TEST_P(ConvokernValues, TailEntriesOfPaddedRowsChangeNothing) {
    const float tails[] = {kNaN, kInf, -kInf, 1e30f, -7.25f};
    std::mt19937 rng(7);
    for (int size = 1; size <= 15; size += 2) {
        const uint32_t w = size + 5, h = size + 2;
        OwnedImage img(w, h, 1, randomBytes(w * h, 100 + size));
        const std::vector<float> packed = randomKernel(size, rng);
        for (float tail : tails) {
            ResultArray fast = runKernel(kernel(), img.img, packed, tail);
            std::ostringstream what;
            what << "tail " << tail;
            expectInteriorMatchesEmulation(img.img, packed, fast.data, what.str());
        }
    }
}

// ------------------------------------------------------- summation order

TEST_P(ConvokernEmulation, MatchesExactSummationOrderForAllOddSizes) {
    std::mt19937 rng(2024);
    for (int size = 1; size <= 15; size += 2) {
        for (int trial = 0; trial < 12; trial++) {
            const uint32_t w = size + rng() % 21, h = size + rng() % 13;
            std::vector<uint8_t> bytes = randomBytes(w * h, rng());
            OwnedImage img(w, h, 1, bytes);
            const std::vector<float> packed = randomKernel(size, rng);
            ResultArray fast = runKernel(kernel(), img.img, packed, trial % 2 ? kNaN : 0.0f);
            expectInteriorMatchesEmulation(img.img, packed, fast.data, "random");
        }
    }
}

// Every shape of the sweep (every size 1x1..24x24, long rows and columns)
// with every odd kernel size the stages use, over all kernel families, so
// that both shared and unshared kernel rows meet every strip end.
TEST_P(ConvokernEmulation, MatchesOnTheShapeSweepForEverySizeAndFamily) {
    std::mt19937 rng(77);
    uint32_t pick = 0;
    for (const auto& [width, height] : sweepShapes()) {
        const std::vector<uint8_t> bytes = testPixels(size_t(width) * height, rng);
        OwnedImage img(width, height, 1, bytes);
        for (int size = 1; size <= 15; size += 2) {
            if (uint32_t(size) > width || uint32_t(size) > height) continue;
            const std::vector<float> packed = kernelOfFamily(size, pick++, rng);
            expectKernelMatchesEmulation(kernel(), img.img, packed, rng, "family " + std::to_string((pick - 1) % 6));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Widths around whole strips and stores (8, 16 or 32 output pixels): several
// strips, the last one overlapping its neighbour, and interiors just above a
// multiple of a store.
TEST_P(ConvokernEmulation, MatchesAcrossStripBoundaries) {
    std::mt19937 rng(314);
    const uint32_t widths[] = {8,   9,   15,  16,  17,  23,  31,  32,  33,  47,  48,  63,  64,  65,  95,  96,
                               100, 117, 127, 128, 129, 200, 255, 256, 257, 262, 263, 300, 513, 777, 1100};
    uint32_t pick = 0;
    for (int size : {1, 3, 5, 7, 15}) {
        for (uint32_t interior : widths) {
            const uint32_t width = interior + size - 1;
            const uint32_t height = size + rng() % 4;
            OwnedImage img(width, height, 1, testPixels(size_t(width) * height, rng));
            const std::vector<float> packed = kernelOfFamily(size, pick++, rng);
            expectKernelMatchesEmulation(kernel(), img.img, packed, rng, "interior width " + std::to_string(interior));
        }
    }
}

// Heights around the bands of 512 output rows the kernel works in: one
// whole band, a last band of one row, several bands; the source placed
// against a guard page at either end.
TEST_P(ConvokernEmulation, MatchesAcrossBandBoundaries) {
    std::mt19937 rng(512);
    uint32_t pick = 0;
    for (int size : {1, 5, 15, 17}) {
        for (uint32_t outputRows : {511u, 512u, 513u, 1030u}) {
            const uint32_t width = size + 9;
            const uint32_t height = outputRows + size - 1;
            const std::vector<uint8_t> bytes = testPixels(size_t(width) * height, rng);
            const std::vector<float> packed = kernelOfFamily(size, pick++, rng);
            forEachGuardedPlacement(width, height, 1, bytes, [&](const Image& img, const char* placement) {
                expectKernelMatchesEmulation(kernel(), img, packed, rng, std::string("band boundaries, ") + placement);
            });
        }
    }
}

// The sizes above 15 take the generic path.
TEST_P(ConvokernEmulation, MatchesForLargeOddSizes) {
    std::mt19937 rng(4242);
    uint32_t pick = 0;
    for (int size : {17, 19, 21, 23, 25, 31, 33, 63, 127}) {
        for (int trial = 0; trial < 3; trial++) {
            const uint32_t width = size + (trial == 2 ? 300 : rng() % 20);
            const uint32_t height = size + rng() % 4;
            OwnedImage img(width, height, 1, testPixels(size_t(width) * height, rng));
            const std::vector<float> packed = kernelOfFamily(size, pick++, rng);
            expectKernelMatchesEmulation(kernel(), img.img, packed, rng, "large size");
        }
    }
}

// --------------------------------------------------------------- coverage

TEST_P(ConvokernCoverage, WritesExactlyTheInteriorElements) {
    SENTINEL_KERNEL(ConvoluteFn, convolute, GetParam().module, GetParam().symbol);
    struct Case {
        uint32_t width, height;
        int size;
    };
    const Case cases[] = {
        {3, 3, 3},  {1, 1, 1},  {5, 1, 1},   {1, 5, 1},  {10, 4, 5},  {4, 10, 5}, {5, 5, 5},
        {2, 9, 3},  {9, 2, 3},  {7, 5, 3},   {13, 6, 5}, {16, 16, 15}, {15, 15, 15}, {23, 17, 7},
        {12, 12, 9}, {14, 11, 11}, {19, 20, 13}, {0, 4, 1}, {4, 0, 3},
        // Several strips, the last overlapping; an interior just past whole stores.
        {300, 7, 5}, {529, 4, 3}, {230, 16, 15}, {13, 6, 5}, {20, 6, 3},
        // Generic path; several bands of output rows.
        {20, 19, 17}, {40, 18, 17}, {130, 128, 127}, {12, 1030, 5}, {30, 530, 17},
        // Interiors narrower than, equal to, or just past one wide store.
        {19, 5, 5}, {20, 6, 5}, {21, 4, 3}, {33, 5, 3}, {34, 4, 3}, {35, 9, 5}, {47, 17, 15}, {50, 3, 3},
        {66, 4, 3}, {40, 20, 17},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        OwnedImage img(c.width, c.height, 1, randomBytes(size_t(c.width) * c.height, c.size));
        // Positive weights keep every computed value away from the sentinel.
        std::vector<float> packed(c.size * c.size);
        for (auto& w : packed) w = float(rng() % 1000 + 1) / 1000.0f;
        OwnedKernel kernel(packed, KernelLayout::Padded, kNaN);
        ResultArray out(convolute(&img.img, &kernel.mat));
        ASSERT_NE(out.data, nullptr);
        EXPECT_TRUE(sameSums(img.img, emulatedConvokern(img.img, packed, kSentinel).data(), out.data,
                             describe(img.img, c.size) + ", unwritten frame " + std::to_string(kSentinel)));
    }
}

TEST_P(ConvokernCoverage, ReadsNoPixelWhenTheInteriorIsEmpty) {
    // The image's data points at an inaccessible page: any read faults.
    GuardedBytes nothing(0, true);
    const uint32_t shapes[][3] = {{10, 4, 5}, {4, 10, 5}, {3, 3, 5}, {2, 2, 3}, {14, 14, 15}, {200, 2, 3},
                                  {0, 0, 1}, {0, 9, 1}, {9, 0, 1}, {2, 200, 3}};
    for (const auto& s : shapes) {
        const Image img{s[0], s[1], 1, nothing.data};
        ResultArray out = runKernel(kernel(), img, std::vector<float>(s[2] * s[2], 1.0f));
        EXPECT_NE(out.data, nullptr) << describe(img, int(s[2]));
    }
}

TEST_P(ConvokernCoverage, ReadsNoByteOutsideTheSource) {
    // The source sits directly after one guard page or directly before the
    // other, so a read before its first or past its last byte faults; the
    // interior pixels next to the last row and column are the critical ones.
    std::mt19937 rng(99);
    for (int size = 1; size <= 15; size += 2) {
        for (uint32_t w = size; w <= uint32_t(size) + 5; w++) {
            for (uint32_t h : {uint32_t(size), uint32_t(size) + 1, uint32_t(size) + 4}) {
                const std::vector<uint8_t> bytes = randomBytes(size_t(w) * h, rng());
                const std::vector<float> packed = randomKernel(size, rng);
                forEachGuardedPlacement(w, h, 1, bytes, [&](const Image& img, const char* placement) {
                    ResultArray fast = runKernel(kernel(), img, packed);
                    expectInteriorMatchesEmulation(img, packed, fast.data, placement);
                });
            }
        }
    }
}

// Where the strips, the conversion blocks (4, 8 or 16 bytes) and the stores
// end near the last column, for specialised and generic sizes.
TEST_P(ConvokernCoverage, ReadsNoByteOutsideTheSourceAtBlockAndStripEnds) {
    std::mt19937 rng(1234);
    for (int size : {1, 3, 5, 15, 17, 33}) {
        for (uint32_t interior : {7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 255u, 256u, 257u, 300u}) {
            const uint32_t w = interior + size - 1;
            const uint32_t h = size + 1;
            const std::vector<uint8_t> bytes = randomBytes(size_t(w) * h, rng());
            const std::vector<float> packed = kernelOfFamily(size, rng(), rng);
            forEachGuardedPlacement(w, h, 1, bytes, [&](const Image& img, const char* placement) {
                expectKernelMatchesEmulation(kernel(), img, packed, rng, placement);
            });
        }
    }
}

// Sizes no stage passes (even, or above 127) read no pixel and write nothing.
TEST_P(ConvokernCoverage, UnsupportedSizesReadAndWriteNothing) {
    SENTINEL_KERNEL(ConvoluteFn, convolute, GetParam().module, GetParam().symbol);
    GuardedBytes nothing(0, true);
    const Image img{300, 300, 1, nothing.data};
    const std::vector<int16_t> unwritten(300 * 300, kSentinel);
    for (int size : {0, 2, 4, 16, 128, 129, 255}) {
        OwnedKernel kernel(std::vector<float>(size * size, 1.0f), KernelLayout::Padded);
        ResultArray out(convolute(&img, &kernel.mat));
        ASSERT_NE(out.data, nullptr);
        EXPECT_TRUE(sameSums(img, unwritten.data(), out.data, "size " + std::to_string(size)));
    }
}

TEST_P(ConvokernAllocation, FailedAllocationReturnsNullWithoutReading) {
    SENTINEL_KERNEL(ConvoluteFn, convolute, GetParam().module, GetParam().symbol);
    GuardedBytes nothing(0, true);
    const Image img{8, 8, 1, nothing.data};
    OwnedKernel kernel(kSobelXWeights, KernelLayout::Padded);
    convoluteCopy.failNextAllocation();
    EXPECT_EQ(convolute(&img, &kernel.mat), nullptr);
}

// ----------------------------------------------------------------- object

TEST(ConvokernObject, ExportsOnlyConvoluteAndNeedsOnlyMalloc) {
    if (!toolAvailable("nm")) GTEST_SKIP() << "nm not found (install binutils)";
    const std::string object = CONVOKERN_OBJECT;
    ASSERT_TRUE(fileExists(object)) << object;
    EXPECT_EQ(symbolNames(shellOutput("nm -g --defined-only '" + object + "'")),
              std::vector<std::string>{"convolute_asm_1bpp"});
    EXPECT_EQ(symbolNames(shellOutput("nm -u '" + object + "'")), std::vector<std::string>{"malloc"});
}

// The wider builds are object modules of their own on the same terms: each
// exports its entry point alone and needs nothing but malloc.
TEST(ConvokernObject, WiderBuildsExportOnlyTheirEntryPointAndNeedOnlyMalloc) {
    if (!toolAvailable("nm")) GTEST_SKIP() << "nm not found (install binutils)";
    for (const KernelBuild<ConvoluteFn>& build : builds(RowSet::Wider)) {
        const std::string object = kernelObjectPath(build.module);
        ASSERT_TRUE(fileExists(object)) << build.module << ": " << object;
        EXPECT_EQ(symbolNames(shellOutput("nm -g --defined-only '" + object + "'")),
                  std::vector<std::string>{build.symbol})
            << object;
        EXPECT_EQ(symbolNames(shellOutput("nm -u '" + object + "'")), std::vector<std::string>{"malloc"}) << object;
    }
}

// ------------------------------------------------------------------ twins

// A wider build against the SSE4.1 one, sum for sum over the interior (the
// same padded kernel, its tails scrambled, for both): every sweep shape with
// every kernel size that fits, over all kernel families; large random images
// for every size; interior widths around 16, 32, 64, 128 and 256 (the wide
// stores, conversion blocks and strips); both guard-page placements of such
// widths; subnormal, saturating and overflowing weights; and every generic
// size from 17 to 127.
TEST_P(ConvokernTwins, GiveTheSse41BuildsSums) {
    std::mt19937 rng(2718);
    // Stops at the first difference, which the message shows.
    bool same = true;
    const auto check = [&](const Image& img, const std::vector<float>& packed, const std::string& label) {
        if (!same) return;
        OwnedKernel padded(packed, KernelLayout::Padded);
        scrambleTails(padded, rng);
        ResultArray want(convolute_asm_1bpp(&img, &padded.mat));
        ResultArray got(kernel()(&img, &padded.mat));
        ASSERT_NE(want.data, nullptr);
        ASSERT_NE(got.data, nullptr);
        const ::testing::AssertionResult result =
            sameSums(img, want.data, got.data, label + ", size " + std::to_string(padded.mat.size), padded.mat.size);
        EXPECT_TRUE(result);
        same = bool(result);
    };
    uint32_t pick = 0;
    for (const auto& [width, height] : sweepShapes()) {
        const OwnedImage img(width, height, 1, testPixels(size_t(width) * height, rng));
        for (int size = 1; size <= 15; size += 2) {
            if (uint32_t(size) > width || uint32_t(size) > height) continue;
            check(img.img, kernelOfFamily(size, pick++, rng), "sweep " + describe(img.img, size));
        }
    }
    for (int size = 1; size <= 15; size += 2) {
        for (const auto& side : {std::pair<uint32_t, uint32_t>{509, 261}, {1031, 530}}) {
            const OwnedImage img(side.first, side.second, 1, testPixels(size_t(side.first) * side.second, rng));
            check(img.img, kernelOfFamily(size, pick++, rng), "random " + describe(img.img, size));
        }
    }
    const uint32_t interiors[] = {1,  2,  3,  7,  8,  9,  14, 15, 16,  17,  18,  30,  31,  32,  33,  34,
                                  47, 48, 49, 62, 63, 64, 65, 66, 126, 127, 128, 129, 130, 255, 256, 257};
    for (int size : {1, 3, 5, 7, 15, 17}) {
        for (uint32_t interior : interiors) {
            const uint32_t width = interior + size - 1;
            const uint32_t height = size + 2;
            const std::vector<uint8_t> bytes = testPixels(size_t(width) * height, rng);
            const std::vector<float> packed = kernelOfFamily(size, pick++, rng);
            check(OwnedImage(width, height, 1, bytes).img, packed, "interior width " + std::to_string(interior));
            forEachGuardedPlacement(width, height, 1, bytes, [&](const Image& img, const char* placement) {
                check(img, packed, "interior width " + std::to_string(interior) + ", " + placement);
            });
        }
    }
    // Weights whose products are subnormal (never flushed), whose totals
    // saturate either way, or whose products overflow to infinity (a zero
    // pixel then gives NaN, and opposite infinities too).
    struct WeightCase {
        const char* name;
        float weights[3];
    };
    const WeightCase weightCases[] = {
        {"subnormal", {0x1p-149f, -3e-42f, 1e-40f}},
        {"saturating upwards", {150.0f, 90.5f, 300.0f}},
        {"saturating downwards", {-150.0f, -90.5f, -300.0f}},
        {"overflowing to infinity", {3e38f, -3e38f, 2e38f}},
    };
    for (const WeightCase& c : weightCases) {
        for (int size = 1; size <= 15; size += 2) {
            std::vector<float> packed(size * size);
            for (float& w : packed) w = c.weights[rng() % 3];
            const uint32_t width = size + 40, height = size + 5;
            const OwnedImage img(width, height, 1, testPixels(size_t(width) * height, rng));
            check(img.img, packed, c.name);
        }
    }
    for (int size = 17; size <= 127; size += 2) {
        const uint32_t width = size + 40, height = size + 3;
        const OwnedImage img(width, height, 1, testPixels(size_t(width) * height, rng));
        check(img.img, kernelOfFamily(size, pick++, rng), "generic " + describe(img.img, size));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ConvokernValues, ::testing::ValuesIn(builds(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, ConvokernEmulation, ::testing::ValuesIn(builds(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, ConvokernCoverage, ::testing::ValuesIn(builds(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, ConvokernAllocation, ::testing::ValuesIn(builds(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, ConvokernTwins, ::testing::ValuesIn(builds(RowSet::Wider)), RowName());

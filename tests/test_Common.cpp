/*
 * Checks the allocation, buffer and scalar convolution helpers of Common.h with GoogleTest, mostly
 * by tables of edge values whose results are known in advance. The convolution tests build on one
 * another: hand-worked cases fix the border, order and rounding rules, convolute_c is then
 * compared with a plain reference, performConvolutionStep with convolute_c, and
 * fillConvolutionFrame with performConvolutionStep. A fault in an earlier link can therefore show
 * up in the later ones too, so read the first failure first. Random input comes from generators
 * with fixed seeds, which makes a failure repeatable. Blocks returned by the C-style helpers
 * belong to the caller, and the tests either free them by hand or hand them to an owning wrapper.
 */
#include "Common.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Draws size * size weights, row by row, from the caller's generator. The generator advances with
// each weight, so adding or reordering calls in a test changes the kernels and images that follow.
std::vector<float> randomWeights(int size, float scale, std::mt19937& rng) {
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> weights(size_t(size) * size);
    for (auto& w : weights) w = dist(rng);
    return weights;
}

}  // namespace

// ---- checked allocation ----------------------------------------------------

TEST(CheckedAllocation, ZeroBytesGiveAFreeableBlock) {
    // The C standard lets malloc(0) and calloc(0, n) return null, which a checked allocator could
    // mistake for running out of memory. A zero-byte request must therefore come back as a pointer
    // that free accepts.
    void* a = checkedMalloc(0);
    void* b = checkedCalloc(0, 4);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    free(a);
    free(b);
}

// EXPECT_EXIT runs its statement in a child process, so redirecting descriptor 1 there leaves the
// test program's own output alone. The direct call of checkAllocation fixes the whole message
// including the byte count; the calls through the allocators below match just its beginning.
TEST(CheckedAllocationDeathTest, FailureReportsOneLineAndExitsWithOne) {
    // The report goes to standard output; route it to standard error so the
    // death test can see it.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            checkAllocation(nullptr, 123);
        },
        ::testing::ExitedWithCode(1), "^error: out of memory \\(could not allocate 123 bytes\\)\n$");
#if defined(__SANITIZE_ADDRESS__)
    // GTEST_SKIP returns from the test at this point, so under AddressSanitizer the check of
    // checkAllocation above has still run and just the two real allocations are left out.
    GTEST_SKIP() << "AddressSanitizer aborts on impossible requests instead of returning null";
#else
    // No block can be as large as the greatest size_t, so this request fails however much memory
    // the machine has.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            checkedMalloc(std::numeric_limits<size_t>::max());
        },
        ::testing::ExitedWithCode(1), "^error: out of memory");
    // Half the greatest size_t times 4 does not fit in a size_t. The failure has to come from the
    // overflow of the product, not from a wrapped, smaller size being granted.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            checkedCalloc(std::numeric_limits<size_t>::max() / 2, 4);
        },
        ::testing::ExitedWithCode(1), "^error: out of memory");
#endif
}

// ---- buffer helpers --------------------------------------------------------

TEST(ReplaceData, SaturatesTheMagnitude) {
    struct Case {
        int16_t value;
        uint8_t expected;
    };
    // The values sit where a simpler conversion would go wrong: 256 cut to a byte would give 0 and
    // 300 would give 44 instead of 255. The magnitude of -32768 is 32768, which an int16_t cannot
    // hold, so negating in 16 bits would leave it negative.
    const Case cases[] = {{0, 0},      {1, 1},       {255, 255},    {256, 255},    {300, 255},
                          {32767, 255}, {-1, 1},      {-255, 255},   {-300, 255},   {-32767, 255},
                          {-32768, 255}};
    const uint32_t n = sizeof cases / sizeof cases[0];
    std::vector<int16_t> src;
    for (const Case& c : cases) src.push_back(c.value);
    // The fill 0xAB (171) is none of the expected values, so an element that replaceData skipped
    // cannot pass by chance.
    OwnedImage dst(n, 1, 1, 0xAB);
    replaceData(src.data(), &dst.img);
    for (uint32_t i = 0; i < n; i++) {
        EXPECT_EQ(dst.at(i, 0), cases[i].expected) << "value " << cases[i].value << " at (" << i << ", 0)";
    }
}

TEST(ReplaceData, ConvertsWidthTimesHeightTimesBppElements) {
    // A 2x1 image of 3 bytes per pixel takes 6 values; the byte after it stays.
    const std::vector<int16_t> src = {1, -2, 3, -4, 500, -6, 77};
    // The block has one byte more than the 2 * 1 * 3 = 6 elements to convert. Had a seventh been
    // converted, byte 6 would hold 77 instead of 0xAB.
    uint8_t* block = static_cast<uint8_t*>(malloc(7));
    memset(block, 0xAB, 7);
    Image dst{2, 1, 3, block};
    replaceData(src.data(), &dst);
    const uint8_t expected[7] = {1, 2, 3, 4, 255, 6, 0xAB};
    for (int i = 0; i < 7; i++) EXPECT_EQ(block[i], expected[i]) << "byte " << i;
    EXPECT_EQ(dst.width, 2u);
    EXPECT_EQ(dst.height, 1u);
    EXPECT_EQ(dst.bpp, 3);
    free(block);
}

TEST(ReplaceData, EmptyFormatWritesNothing) {
    struct Case {
        uint32_t width, height;
        uint8_t bpp;
    };
    // Each case sets one factor of width * height * bpp to zero, so a loop bound that ignored one
    // of the three would show up.
    for (const Case c : {Case{0, 4, 1}, Case{4, 0, 1}, Case{4, 4, 0}}) {
        uint8_t sentinel[4] = {9, 9, 9, 9};
        Image dst{c.width, c.height, c.bpp, sentinel};
        // A null source proves that no element is read either.
        replaceData(nullptr, &dst);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(sentinel[i], 9) << c.width << "x" << c.height << " bpp " << int(c.bpp) << " byte " << i;
        }
    }
}

TEST(EmptyImageWithFormat, GivesFormatAndStorage) {
    Image dst{1, 1, 1, nullptr};
    emptyImageWithFormat(5, 3, 4, &dst);
    EXPECT_EQ(dst.width, 5u);
    EXPECT_EQ(dst.height, 3u);
    EXPECT_EQ(dst.bpp, 4);
    ASSERT_NE(dst.data, nullptr);
    // The usable size may exceed the request because the allocator rounds up, hence a lower bound
    // of 60 bytes instead of equality.
    EXPECT_GE(malloc_usable_size(dst.data), 5u * 3u * 4u);
    // Writing all 60 bytes lets a memory checker report a block that is too short.
    memset(dst.data, 1, 5 * 3 * 4);
    free(dst.data);
}

TEST(EmptyImageWithFormat, WideSideIsNarrowedTo16Bits) {
    // Callers pass the 32-bit sides of an existing image through the 16-bit
    // parameters; a 70000-pixel side arrives as 70000 - 65536.
    const OwnedImage wide(70000, 1, 1);
    Image dst{};
    emptyImageWithFormat(wide.img.width, wide.img.height, 1, &dst);
    EXPECT_EQ(dst.width, 4464u);
    EXPECT_EQ(dst.height, 1u);
    const size_t usable = malloc_usable_size(dst.data);
    EXPECT_GE(usable, 4464u);
    // The upper bound shows that the storage was sized from the narrowed side as well. Without it
    // a block for all 70000 pixels would also pass, and the format and the storage would no longer
    // be known to agree.
    EXPECT_LT(usable, 70000u);
    memset(dst.data, 1, 4464);
    free(dst.data);
}

// Unlike emptyImageWithFormat, getUI_Matrix computes its storage from the full arguments. The
// block holds 140000 values while width * height of the returned matrix gives only 4464 * 2 =
// 8928, so the sides cannot be used to recover the allocated size.
TEST(UI_Matrix, SidesAreNarrowedButStorageIsNot) {
    UI_Matrix m = getUI_Matrix(70000, 2);
    EXPECT_EQ(m.width, 4464);
    EXPECT_EQ(m.height, 2);
    ASSERT_NE(m.data, nullptr);
    EXPECT_GE(malloc_usable_size(m.data), 70000u * 2u * sizeof(uint32_t));
    m.data[0] = 1;
    m.data[70000 * 2 - 1] = 2;  // the last of 140000 values must be writable
    free(m.data);
}

TEST(UI_Matrix, DefaultValueFillsEveryByte) {
    struct Case {
        uint8_t defaultValue;
        uint32_t element;
    };
    // The default value is a byte pattern, not an element value: 1 gives 0x01010101, which is
    // 16843009. Of these cases only 0 yields elements equal to the argument.
    for (const Case c : {Case{0, 0u}, Case{1, 0x01010101u}, Case{0x7F, 0x7F7F7F7Fu}, Case{255, 0xFFFFFFFFu}}) {
        UI_Matrix m = getUI_Matrix_v(3, 2, c.defaultValue);
        EXPECT_EQ(m.width, 3);
        EXPECT_EQ(m.height, 2);
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(m.data[i], c.element) << "default " << int(c.defaultValue) << " element " << i;
        }
        free(m.data);
    }
}

// After the call both images point to the source's block and the destination's old block is gone.
// Exactly one free is right at the end: freeing through src as well would release the same block
// twice, and freeing dstBlock would do the same to the old one.
TEST(ReplaceImage, SharesTheSourceBlock) {
    uint8_t* srcBlock = static_cast<uint8_t*>(malloc(6));
    uint8_t* dstBlock = static_cast<uint8_t*>(malloc(6));
    const Image src{3, 2, 1, srcBlock};
    Image dst{3, 2, 1, dstBlock};
    replaceImage(&src, &dst);  // releases dstBlock
    EXPECT_EQ(dst.data, srcBlock);
    EXPECT_EQ(src.data, srcBlock);
    EXPECT_EQ(dst.width, 3u);
    EXPECT_EQ(dst.height, 2u);
    EXPECT_EQ(dst.bpp, 1);
    free(dst.data);
}

// Each pattern needs the function's name followed by the text of the failed condition, so it fixes
// the order of the checks as bpp, width, height. The images share a block on the stack, which must
// never reach free; the failed check ends the child process before that.
TEST(ReplaceImageDeathTest, ReportsTheFirstFailedCondition) {
    uint8_t block[1] = {0};
    const Image src{4, 2, 3, block};
    // bpp and width both differ: the bpp condition is checked first.
    Image bppAndWidth{2, 2, 1, block};
    EXPECT_DEATH(replaceImage(&src, &bppAndWidth), "replaceImage.*dst->bpp == src->bpp");
    // With bpp equal, width (2 against 4) and height (5 against 2) both differ, and the width must
    // be the one reported.
    Image widthAndHeight{2, 5, 3, block};
    EXPECT_DEATH(replaceImage(&src, &widthAndHeight), "replaceImage.*dst->width == src->width");
    Image heightOnly{4, 5, 3, block};
    EXPECT_DEATH(replaceImage(&src, &heightOnly), "replaceImage.*dst->height == src->height");
}

// ---- scalar convolution ----------------------------------------------------

TEST(ConvolutionSumToInt16, TruncatesTowardZeroAndSaturates) {
    struct Case {
        float sum;
        int16_t expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The fractions tell truncation from rounding: -1.7 gives -1, where rounding or flooring gives
    // -2. The sums of 3e9 and infinity lie outside even a 32-bit integer, where a plain cast is
    // undefined in C++, so the limits have to be applied before converting. NaN compares false
    // with both limits and needs its own result, 0.
    const Case cases[] = {{0.0f, 0},           {0.9f, 0},         {1.7f, 1},           {-0.9f, 0},
                          {-1.7f, -1},         {32766.9f, 32766}, {32767.0f, 32767},   {32767.5f, 32767},
                          {40000.0f, 32767},   {3e9f, 32767},     {inf, 32767},        {-32767.5f, -32767},
                          {-32768.0f, -32768}, {-32768.5f, -32768}, {-40000.0f, -32768}, {-3e9f, -32768},
                          {-inf, -32768},      {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Case& c : cases) EXPECT_EQ(convolutionSumToInt16(c.sum), c.expected) << "sum " << c.sum;
}

TEST(Convolute_c, UniformImageKeepsOneValueEverywhere) {
    // Every substitution reads a pixel of the same value, so borders match the interior.
    std::mt19937 rng(7);
    const std::vector<float> weights = randomWeights(5, 0.2f, rng);
    OwnedKernel kernel(weights);
    OwnedImage img(9, 6, 1, 200);
    ResultArray result(convolute_c(&img.img, &kernel.mat));
    // The expected sum is computed once, at (4, 3), where the 5 x 5 kernel lies wholly inside the
    // 9 x 6 image, and repeated for all 54 pixels.
    const std::vector<int16_t> centreEverywhere(9 * 6, referenceConvolution(img.img, weights, 4, 3));
    EXPECT_TRUE(sameSums(img.img, centreEverywhere.data(), result.data, "uniform 200"));
}

TEST(Convolute_c, OnePixelImageReadsThatPixelForEveryWeight) {
    // Weights 1..25 on a pixel of 3: every element reads the pixel, sum 3 * 325.
    std::vector<float> weights(25);
    for (int i = 0; i < 25; i++) weights[i] = float(i + 1);
    OwnedKernel kernel(weights);
    OwnedImage img(1, 1, 1, 3);
    ResultArray result(convolute_c(&img.img, &kernel.mat));
    EXPECT_EQ(result.data[0], 975);
}

TEST(Convolute_c, BorderRuleSubstitutesTheCentreRowAndColumn) {
    // One kernel per element, weight 1 there and 0 elsewhere: the sum at (1, 1)
    // is then exactly the pixel that this element read. All pixels differ.
    OwnedImage img(5, 5, 1);
    for (uint32_t y = 0; y < 5; y++) {
        for (uint32_t x = 0; x < 5; x++) img.at(x, y) = uint8_t(10 * y + x + 1);
    }
    // Returns the pixel that the kernel element at offset (mx, my) from the centre reads for the
    // target (1, 1). Offsets run from -2 to 2, so adding 2 gives the index: (-2, -1) sets weight 1
    // * 5 + 0 = 5.
    const auto readBy = [&](int mx, int my) {
        std::vector<float> weights(25, 0.0f);
        weights[(my + 2) * 5 + (mx + 2)] = 1.0f;
        OwnedKernel kernel(weights);
        ResultArray result(convolute_c(&img.img, &kernel.mat));
        return result.at(img.img, 1, 1);
    };
    const int16_t pixel11 = img.at(1, 1);
    EXPECT_EQ(readBy(-2, -2), pixel11);
    EXPECT_EQ(readBy(-2, 0), pixel11);
    EXPECT_EQ(readBy(0, -2), pixel11);
    EXPECT_EQ(readBy(-1, -1), img.at(0, 0));  // clamping would agree here...
    EXPECT_EQ(readBy(-2, -1), img.at(1, 0));  // ...but not here: it would read (0, 0)
    for (int my = -2; my <= 2; my++) {
        for (int mx = -2; mx <= 2; mx++) {
            // A coordinate that falls outside is replaced by the target's own, which is 1 here,
            // separately for column and row. For offset (-2, -1) the column is -1 and becomes 1,
            // the row is 0 and stays, so pixel (1, 0) with value 2 is read. The far side needs no
            // such case, since 1 + 2 = 3 is still inside the 5 x 5 image.
            const uint32_t c = (1 + mx < 0) ? 1 : uint32_t(1 + mx);
            const uint32_t r = (1 + my < 0) ? 1 : uint32_t(1 + my);
            EXPECT_EQ(readBy(mx, my), img.at(c, r)) << "kernel offset (" << mx << ", " << my << ") should read pixel ("
                                                    << c << ", " << r << ")";
        }
    }
}

TEST(Convolute_c, AppliesTheKernelWithoutMirroring) {
    // Kernel row 0 weighs the row above, column 0 the column to the left.
    OwnedImage img(3, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // With a single weight at one corner, the result names the neighbour that was read: the first
    // weight at the centre reads pixel (0, 0), value 1. A convolution that flips its kernel would
    // give 9 there, and the last weight would give 1.
    OwnedKernel firstWeight({1, 0, 0, 0, 0, 0, 0, 0, 0});
    OwnedKernel lastWeight({0, 0, 0, 0, 0, 0, 0, 0, 1});
    ResultArray result(convolute_c(&img.img, &firstWeight.mat));
    EXPECT_EQ(result.at(img.img, 1, 1), 1);
    EXPECT_EQ(result.at(img.img, 2, 2), 5);
    ResultArray last(convolute_c(&img.img, &lastWeight.mat));
    EXPECT_EQ(last.at(img.img, 1, 1), 9);
    EXPECT_EQ(last.at(img.img, 0, 0), 5);
}

TEST(Convolute_c, AddsProductsInKernelOrder) {
    // One running sum, top row first, left to right: 2^24 absorbs each +1
    // (ties to even), then the last weight cancels it, giving 0. Any other
    // grouping or order keeps some of the ones. On a 1 x 1 image the pixel is
    // border (every element substituted); at the centre of a 3 x 3 image it
    // is interior, which convolute_c sums on a path of its own.
    const float big = 16777216.0f;
    // Adding the two large weights first would leave the seven ones, and so would a running sum
    // kept in double. The result 0 thus also depends on single precision.
    OwnedKernel kernel({big, 1, 1, 1, 1, 1, 1, 1, -big});
    for (const uint32_t side : {1u, 3u}) {
        OwnedImage img(side, side, 1, 1);
        ResultArray result(convolute_c(&img.img, &kernel.mat));
        EXPECT_EQ(result.at(img.img, side / 2, side / 2), 0) << side << "x" << side;
    }
}

TEST(Convolute_c, SizeOneKernelTruncatesAndSaturates) {
    struct Case {
        uint8_t pixel;
        float weight;
        int16_t expected;
    };
    // With one weight the sum is a single product, so the conversion can be followed by hand: 255
    // * 0.0812015086 is about 20.7 and gives 20. 255 * -128.5 is -32767.5, which is still in range
    // and is cut to -32767 instead of reaching the limit -32768.
    const Case cases[] = {
        {1, -0.9f, 0},   {1, -1.7f, -1},      {1, 1.7f, 1},           {255, 0.0812015086f, 20},
        {200, 200.0f, 32767},  // 40000 saturates instead of wrapping to -25536
        {200, -200.0f, -32768}, {255, 128.5f, 32767}, {255, -128.5f, -32767},
    };
    for (const Case& c : cases) {
        OwnedImage img(2, 1, 1, c.pixel);
        OwnedKernel kernel({c.weight});
        ResultArray result(convolute_c(&img.img, &kernel.mat));
        for (uint32_t x = 0; x < 2; x++) {
            EXPECT_EQ(result.at(img.img, x, 0), c.expected)
                << "pixel " << int(c.pixel) << " weight " << c.weight << " at (" << x << ", 0)";
        }
    }
}

// One NaN weight turns the whole running sum into NaN, even over a pixel of 0, because 0 * NaN is
// NaN. A kernel with NaN just at its centre must therefore give the same zeros as one filled with
// it.
TEST(Convolute_c, NaNWeightsGiveZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    OwnedImage img(4, 3, 1, randomBytes(12, 3));
    const std::vector<int16_t> zeros(12, 0);
    for (const std::vector<float>& weights : {std::vector<float>(9, nan), std::vector<float>{1, 1, 1, 1, nan, 1, 1, 1, 1}}) {
        OwnedKernel kernel(weights);
        ResultArray result(convolute_c(&img.img, &kernel.mat));
        EXPECT_TRUE(sameSums(img.img, zeros.data(), result.data, std::isnan(weights[0]) ? "all NaN" : "centre NaN"));
    }
}

TEST(Convolute_c, EmptyImageReadsNoPixel) {
    // A null pixel block proves that nothing is read.
    OwnedKernel kernel({1, 1, 1, 1, 1, 1, 1, 1, 1});
    for (const auto& side : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}, {0, 0}}) {
        const Image img{side.first, side.second, 1, nullptr};
        // The result is a block of its own even when the image has no pixels, so callers can free
        // it without a special case.
        int16_t* result = convolute_c(&img, &kernel.mat);
        EXPECT_NE(result, nullptr) << side.first << "x" << side.second;
        free(result);
    }
}

TEST(Convolute_c, MatchesThePlainReferenceOnRandomImages) {
    std::mt19937 rng(2024);
    // Several images are smaller than the larger kernels, so that the same element may be
    // substituted in both directions. At size 15 none of them holds the whole kernel (31 x 8 is
    // too low), while at size 11 the 17 x 11 image just has room for one row of interior pixels.
    const std::pair<uint32_t, uint32_t> sides[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {6, 5}, {17, 11}, {31, 8}};
    // Small weights stay in range, large ones reach saturation at both ends.
    const float scales[] = {0.05f, 1.0f, 40.0f};
    for (int size = 1; size <= 15; size += 2) {
        for (const auto& side : sides) {
            for (const float scale : scales) {
                const std::vector<float> weights = randomWeights(size, scale, rng);
                OwnedImage img(side.first, side.second, 1, randomBytes(size_t(side.first) * side.second, rng()));
                OwnedKernel kernel(weights);
                ResultArray result(convolute_c(&img.img, &kernel.mat));
                EXPECT_TRUE(sameSums(img.img, referenceConvolution(img.img, weights).data(), result.data,
                                     "kernel size " + std::to_string(size) + ", scale " + std::to_string(scale)));
            }
        }
    }
}

TEST(PerformConvolutionStep, EqualsConvolute_cElementForElement) {
    std::mt19937 rng(99);
    const std::pair<uint32_t, uint32_t> sides[] = {{1, 1}, {3, 1}, {1, 5}, {7, 5}, {13, 9}, {21, 3}};
    for (int size = 1; size <= 15; size += 2) {
        for (const auto& side : sides) {
            const std::vector<float> weights = randomWeights(size, 2.0f, rng);
            OwnedKernel kernel(weights);
            OwnedImage img(side.first, side.second, 1, randomBytes(size_t(side.first) * side.second, rng()));
            ResultArray whole(convolute_c(&img.img, &kernel.mat));
            const size_t count = size_t(side.first) * side.second;
            // The starting value marks elements that a step failed to write. Each call gets the
            // address of one element, so the caller does the row arithmetic, y * width + x.
            std::vector<int16_t> steps(count, int16_t(0x5A5A));
            for (uint32_t y = 0; y < side.second; y++) {
                for (uint32_t x = 0; x < side.first; x++) {
                    performConvolutionStep(&img.img, &kernel.mat, x, y, &steps[size_t(y) * side.first + x]);
                }
            }
            EXPECT_TRUE(sameSums(img.img, whole.data, steps.data(), "kernel size " + std::to_string(size)));
        }
    }
}

// The frame the vectorised convolutions leave: every pixel outside the
// interior gets performConvolutionStep's value, and no interior element is
// touched. Every sweep shape (narrower or lower than the kernel, exactly its
// size, or larger), and shapes across the runs of 64 pixels the frame is
// made in, with every kernel size to 15 and a few larger ones; weights of
// every magnitude, NaN, infinities and subnormals among them.
TEST(FillConvolutionFrame, GivesEveryFramePixelTheStepsValueAndLeavesTheInterior) {
    std::mt19937 rng(64);
    // The special weights stress the order and precision of the sum: 3e38 times a pixel of 2 or
    // more already overflows to infinity, infinity times a pixel of 0 gives NaN, and 1e-40 is lost
    // if subnormals are flushed to zero.
    const float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1e-40f, -0.0f, 3e38f};
    std::vector<std::pair<uint32_t, uint32_t>> shapes = sweepShapes();
    for (const auto& s : {std::pair<uint32_t, uint32_t>{64, 70}, {65, 129}, {130, 64}, {129, 150}, {200, 3}, {3, 200}})
        shapes.push_back(s);
    const int16_t untouched = int16_t(0x5A5A);
    for (const auto& [width, height] : shapes) {
        for (int size : {1, 3, 5, 7, 9, 11, 13, 15, 17, 31}) {
            std::vector<float> weights = randomWeights(size, rng() % 2 ? 0.3f : 60.0f, rng);
            // About one kernel in three gets special values, in about one of seven weights, so
            // that ordinary finite sums remain the larger part of the test.
            if (rng() % 3 == 0)
                for (auto& w : weights)
                    if (rng() % 7 == 0) w = special[rng() % 6];
            OwnedKernel kernel(weights);
            OwnedImage img(width, height, 1, randomBytes(size_t(width) * height, rng()));
            // Both arrays start with the same marker and the expected one is written just outside
            // the interior. One comparison then covers both promises: a frame pixel left out and
            // an interior pixel overwritten each show as a difference.
            std::vector<int16_t> expected(size_t(width) * height, untouched);
            std::vector<int16_t> frame(size_t(width) * height, untouched);
            for (uint32_t y = 0; y < height; y++)
                for (uint32_t x = 0; x < width; x++)
                    if (!insideKernelInterior(img.img, size, x, y))
                        performConvolutionStep(&img.img, &kernel.mat, x, y, &expected[size_t(y) * width + x]);
            fillConvolutionFrame(&img.img, &kernel.mat, frame.data());
            ASSERT_TRUE(sameSums(img.img, expected.data(), frame.data(),
                                 "kernel size " + std::to_string(size) + ", interior left as 0x5A5A"));
        }
    }
}

TEST(Convolute_cDeathTest, RejectsMoreThanOneBytePerPixel) {
    OwnedImage img(2, 2, 3, 0);
    OwnedKernel kernel({1});
    // The same call with a 1 x 1 kernel works on one-byte pixels above, so the 3 bytes per pixel
    // are what ends the process here, and the pattern ties the failure to that check in
    // convolute_c.
    EXPECT_DEATH(convolute_c(&img.img, &kernel.mat), "convolute_c.*src->bpp == 1");
}

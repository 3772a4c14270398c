// Tests of the vectorised interior convolution (object module Convokern).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Common.h"
#include "test_support.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
using Result = std::unique_ptr<int16_t, FreeDeleter>;

// The Gaussian weight, in the precisions the blur's kernel generator uses.
float gaussWeight(int32_t x, int32_t y, float sigma) {
    const float squaredSigma = sigma * sigma;
    const float scale = static_cast<float>(1.0 / (double(squaredSigma) * 6.283185307179586));
    const float q = float(x * x + y * y) / (squaredSigma + squaredSigma);
    const float e = static_cast<float>(pow(2.718281828459045, -double(q)));
    return scale * e;
}

std::vector<float> gaussKernel(int size, float sigma) {
    std::vector<float> packed;
    const int h = size / 2;
    for (int y = -h; y <= h; y++)
        for (int x = -h; x <= h; x++) packed.push_back(gaussWeight(x, y, sigma));
    return packed;
}

const std::vector<float> kSobelX = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
const std::vector<float> kSobelY = {-1, -2, -1, 0, 0, 0, 1, 2, 1};

// A kernel in the padded layout (rows of 4 * (size / 4) + 4 floats) in a
// malloc'd, hence 16-byte aligned, block; the tail entries hold `tail`.
struct PaddedKernel {
    SquareMatrix mat{};
    PaddedKernel(int size, const std::vector<float>& packed, float tail = 0.0f) {
        const int stride = 4 * (size / 4) + 4;
        mat.size = static_cast<uint8_t>(size);
        mat.data = static_cast<float*>(malloc(sizeof(float) * size * stride));
        for (int r = 0; r < size; r++)
            for (int c = 0; c < stride; c++) mat.data[r * stride + c] = c < size ? packed[r * size + c] : tail;
    }
    ~PaddedKernel() { free(mat.data); }
    PaddedKernel(const PaddedKernel&) = delete;
    PaddedKernel& operator=(const PaddedKernel&) = delete;
};

// Rounding to nearest, ties to even, then saturation to int16; NaN gives 0.
int16_t roundedToInt16(float total) {
    if (isnan(total)) return 0;
    const float r = nearbyintf(total);  // default rounding mode: ties to even
    if (r >= 32767.0f) return 32767;
    if (r <= -32768.0f) return -32768;
    return static_cast<int16_t>(r);
}

// The kernel's rule for interior pixel (x, y), written out slowly: per kernel
// row, sections of four columns summed as (a0 + a1) + (a2 + a3) into the row
// sum, row sums into the total; lanes past the footprint add +0.
int16_t emulatedValue(const Image& img, const std::vector<float>& packed, int size, uint32_t x, uint32_t y) {
    const int h = size / 2;
    float total = 0.0f;
    for (int r = 0; r < size; r++) {
        const uint8_t* row = img.data + size_t(y - h + r) * img.width + (x - h);
        float line = 0.0f;
        for (int s = 0; s <= size / 4; s++) {
            float a[4];
            for (int j = 0; j < 4; j++) {
                const int c = 4 * s + j;
                a[j] = c < size ? packed[r * size + c] * float(row[c]) : 0.0f;
            }
            const float section = (a[0] + a[1]) + (a[2] + a[3]);
            line = line + section;
        }
        total = total + line;
    }
    return roundedToInt16(total);
}

bool isInterior(const Image& img, int size, uint32_t x, uint32_t y) {
    const uint32_t h = size / 2;
    return x >= h && y >= h && x + h < img.width && y + h < img.height;
}

std::string describe(const Image& img, int size) {
    std::ostringstream s;
    s << img.width << "x" << img.height << " size " << size;
    return s.str();
}

// Compares `result` with the emulation on every interior pixel; reports the
// first few mismatches with coordinates and both values.
void expectInteriorMatchesEmulation(const Image& img, const std::vector<float>& packed, int size,
                                    const int16_t* result, const std::string& what) {
    int mismatches = 0;
    for (uint32_t y = 0; y < img.height; y++) {
        for (uint32_t x = 0; x < img.width; x++) {
            if (!isInterior(img, size, x, y)) continue;
            const int16_t expected = emulatedValue(img, packed, size, x, y);
            const int16_t actual = result[size_t(y) * img.width + x];
            if (actual != expected && ++mismatches <= 5)
                ADD_FAILURE() << what << " " << describe(img, size) << " at (" << x << ", " << y
                              << "): kernel " << actual << ", emulation " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0) << what << " " << describe(img, size);
}

Result runKernel(const Image& img, const std::vector<float>& packed, int size, float tail = 0.0f) {
    PaddedKernel kernel(size, packed, tail);
    return Result(convolute_asm_1bpp(&img, &kernel.mat));
}

Result runScalar(const Image& img, std::vector<float> packed, int size) {
    SquareMatrix mat{static_cast<uint8_t>(size), packed.data()};
    return Result(convolute_c(&img, &mat));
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
            return gaussKernel(size, sigmas[rng() % 4]);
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
void scrambleTails(PaddedKernel& kernel, std::mt19937& rng) {
    const int size = kernel.mat.size;
    const int stride = 4 * (size / 4) + 4;
    const float tails[] = {kNaN, kInf, -kInf, 1e30f, -7.25f, 0.0f};
    for (int r = 0; r < size; r++)
        for (int c = size; c < stride; c++) kernel.mat.data[r * stride + c] = tails[rng() % 6];
}

// Runs the kernel with scrambled tails and compares its interior with the emulation.
void expectKernelMatchesEmulation(const Image& img, const std::vector<float>& packed, int size, std::mt19937& rng,
                                  const std::string& what) {
    PaddedKernel kernel(size, packed);
    scrambleTails(kernel, rng);
    Result out(convolute_asm_1bpp(&img, &kernel.mat));
    ASSERT_NE(out.get(), nullptr);
    expectInteriorMatchesEmulation(img, packed, size, out.get(), what);
}

using ConvoluteFn = int16_t* (*)(const Image*, const SquareMatrix*);
const int16_t kSentinel = int16_t(0xa5a5);

SentinelCopy& sentinelConvokern() {
    static SentinelCopy copy(CONVOKERN_OBJECT);
    return copy;
}

}  // namespace

// ---------------------------------------------------------------- values

TEST(ConvokernValues, SingleWeightRoundsToNearestEvenAndSaturates) {
    struct Case {
        const char* name;
        float weight;
        uint8_t pixel;
        int16_t kernel;  // rounded to nearest even, saturated
        int16_t scalar;  // convolute_c: truncated, saturated
    };
    const Case cases[] = {
        {"size-1 Gaussian sigma 1.4 on 255", gaussWeight(0, 0, 1.4f), 255, 21, 20},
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
        Result fast = runKernel(img.img, packed, 1);
        Result slow = runScalar(img.img, packed, 1);
        for (uint32_t i = 0; i < 15; i++) {
            EXPECT_EQ(fast.get()[i], c.kernel) << c.name << " at (" << i % 5 << ", " << i / 5 << ")";
            EXPECT_EQ(slow.get()[i], c.scalar) << c.name << " (convolute_c) at (" << i % 5 << ", " << i / 5 << ")";
        }
    }
}

TEST(ConvokernValues, DefaultGaussianOnUniform200Gives174WhereScalarTruncatesTo173) {
    OwnedImage img(11, 9, 1, 200);
    const std::vector<float> packed = gaussKernel(5, 1.4f);
    Result fast = runKernel(img.img, packed, 5);
    Result slow = runScalar(img.img, packed, 5);
    for (uint32_t y = 2; y < 7; y++) {
        for (uint32_t x = 2; x < 9; x++) {
            EXPECT_EQ(fast.get()[y * 11 + x], 174) << "at (" << x << ", " << y << ")";
            EXPECT_EQ(slow.get()[y * 11 + x], 173) << "convolute_c at (" << x << ", " << y << ")";
        }
    }
}

TEST(ConvokernValues, SobelKernelsEqualScalarConvolutionOnInterior) {
    const uint32_t shapes[][2] = {{3, 3}, {4, 3}, {3, 7}, {17, 5}, {64, 33}, {31, 29}};
    uint32_t seed = 1;
    for (const auto& shape : shapes) {
        for (const auto* packed : {&kSobelX, &kSobelY}) {
            // Extremes included: 0/255 steps reach the largest responses, +-1020.
            std::vector<uint8_t> bytes = randomBytes(shape[0] * shape[1], seed++);
            for (auto& b : bytes)
                if (b % 3 == 0) b = b % 2 ? 255 : 0;
            OwnedImage img(shape[0], shape[1], 1, bytes);
            Result fast = runKernel(img.img, *packed, 3);
            Result slow = runScalar(img.img, *packed, 3);
            for (uint32_t y = 1; y + 1 < shape[1]; y++) {
                for (uint32_t x = 1; x + 1 < shape[0]; x++) {
                    const size_t i = size_t(y) * shape[0] + x;
                    ASSERT_EQ(fast.get()[i], slow.get()[i])
                        << (packed == &kSobelX ? "X" : "Y") << " " << describe(img.img, 3) << " at (" << x
                        << ", " << y << ")";
                }
            }
        }
    }
}

TEST(ConvokernValues, NanWeightsGiveZeroOnEveryInteriorPixel) {
    for (int size = 1; size <= 15; size += 2) {
        OwnedImage img(size + 6, size + 3, 1, randomBytes((size + 6) * (size + 3), size));
        Result fast = runKernel(img.img, std::vector<float>(size * size, kNaN), size);
        for (uint32_t y = size / 2; y + size / 2 < img.img.height; y++)
            for (uint32_t x = size / 2; x + size / 2 < img.img.width; x++)
                EXPECT_EQ(fast.get()[y * img.img.width + x], 0) << describe(img.img, size) << " at (" << x << ", " << y << ")";
    }
}

TEST(ConvokernValues, TailEntriesOfPaddedRowsChangeNothing) {
    const float tails[] = {kNaN, kInf, -kInf, 1e30f, -7.25f};
    std::mt19937 rng(7);
    for (int size = 1; size <= 15; size += 2) {
        const uint32_t w = size + 5, h = size + 2;
        OwnedImage img(w, h, 1, randomBytes(w * h, 100 + size));
        const std::vector<float> packed = randomKernel(size, rng);
        for (float tail : tails) {
            Result fast = runKernel(img.img, packed, size, tail);
            std::ostringstream what;
            what << "tail " << tail;
            expectInteriorMatchesEmulation(img.img, packed, size, fast.get(), what.str());
        }
    }
}

// ------------------------------------------------------- summation order

TEST(ConvokernEmulation, MatchesExactSummationOrderForAllOddSizes) {
    std::mt19937 rng(2024);
    for (int size = 1; size <= 15; size += 2) {
        for (int trial = 0; trial < 12; trial++) {
            const uint32_t w = size + rng() % 21, h = size + rng() % 13;
            std::vector<uint8_t> bytes = randomBytes(w * h, rng());
            OwnedImage img(w, h, 1, bytes);
            const std::vector<float> packed = randomKernel(size, rng);
            Result fast = runKernel(img.img, packed, size, trial % 2 ? kNaN : 0.0f);
            expectInteriorMatchesEmulation(img.img, packed, size, fast.get(), "random");
        }
    }
}

// Every shape of the sweep (every size 1x1..24x24, long rows and columns)
// with every odd kernel size the stages use, over all kernel families, so
// that both shared and unshared kernel rows meet every strip end.
TEST(ConvokernEmulation, MatchesOnTheShapeSweepForEverySizeAndFamily) {
    std::mt19937 rng(77);
    uint32_t pick = 0;
    for (const auto& [width, height] : sweepShapes()) {
        const std::vector<uint8_t> bytes = testPixels(size_t(width) * height, rng);
        OwnedImage img(width, height, 1, bytes);
        for (int size = 1; size <= 15; size += 2) {
            if (uint32_t(size) > width || uint32_t(size) > height) continue;
            const std::vector<float> packed = kernelOfFamily(size, pick++, rng);
            expectKernelMatchesEmulation(img.img, packed, size, rng, "family " + std::to_string((pick - 1) % 6));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Widths around whole strips and stores: several strips, the last one
// overlapping its neighbour, and interiors just above a multiple of eight.
TEST(ConvokernEmulation, MatchesAcrossStripBoundaries) {
    std::mt19937 rng(314);
    const uint32_t widths[] = {8, 9, 15, 16, 17, 23, 31, 33, 100, 117, 200, 255, 256, 257, 262, 263, 300, 513, 777, 1100};
    uint32_t pick = 0;
    for (int size : {1, 3, 5, 7, 15}) {
        for (uint32_t interior : widths) {
            const uint32_t width = interior + size - 1;
            const uint32_t height = size + rng() % 4;
            OwnedImage img(width, height, 1, testPixels(size_t(width) * height, rng));
            const std::vector<float> packed = kernelOfFamily(size, pick++, rng);
            expectKernelMatchesEmulation(img.img, packed, size, rng, "interior width " + std::to_string(interior));
        }
    }
}

// Heights around the bands of 512 output rows the kernel works in: one
// whole band, a last band of one row, several bands; the source placed
// against a guard page at either end.
TEST(ConvokernEmulation, MatchesAcrossBandBoundaries) {
    std::mt19937 rng(512);
    uint32_t pick = 0;
    for (int size : {1, 5, 15, 17}) {
        for (uint32_t outputRows : {511u, 512u, 513u, 1030u}) {
            const uint32_t width = size + 9;
            const uint32_t height = outputRows + size - 1;
            const std::vector<uint8_t> bytes = testPixels(size_t(width) * height, rng);
            const std::vector<float> packed = kernelOfFamily(size, pick++, rng);
            for (bool endAtGuard : {true, false}) {
                GuardedBytes storage(bytes.size(), endAtGuard);
                memcpy(storage.data, bytes.data(), bytes.size());
                const Image img{width, height, 1, storage.data};
                expectKernelMatchesEmulation(img, packed, size, rng, "band boundaries");
            }
        }
    }
}

// The sizes above 15 take the generic path.
TEST(ConvokernEmulation, MatchesForLargeOddSizes) {
    std::mt19937 rng(4242);
    uint32_t pick = 0;
    for (int size : {17, 19, 21, 23, 25, 31, 33, 63, 127}) {
        for (int trial = 0; trial < 3; trial++) {
            const uint32_t width = size + (trial == 2 ? 300 : rng() % 20);
            const uint32_t height = size + rng() % 4;
            OwnedImage img(width, height, 1, testPixels(size_t(width) * height, rng));
            const std::vector<float> packed = kernelOfFamily(size, pick++, rng);
            expectKernelMatchesEmulation(img.img, packed, size, rng, "large size");
        }
    }
}

// --------------------------------------------------------------- coverage

TEST(ConvokernCoverage, WritesExactlyTheInteriorElements) {
    SentinelCopy& copy = sentinelConvokern();
    if (!copy.error.empty()) GTEST_SKIP() << copy.error;
    const auto convolute = reinterpret_cast<ConvoluteFn>(copy.symbol("convolute_asm_1bpp"));
    ASSERT_NE(convolute, nullptr);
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
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        OwnedImage img(c.width, c.height, 1, randomBytes(size_t(c.width) * c.height, c.size));
        // Positive weights keep every computed value away from the sentinel.
        std::vector<float> packed(c.size * c.size);
        for (auto& w : packed) w = float(rng() % 1000 + 1) / 1000.0f;
        PaddedKernel kernel(c.size, packed, kNaN);
        Result out(convolute(&img.img, &kernel.mat));
        ASSERT_NE(out.get(), nullptr);
        for (uint32_t y = 0; y < c.height; y++) {
            for (uint32_t x = 0; x < c.width; x++) {
                const int16_t actual = out.get()[size_t(y) * c.width + x];
                const int16_t expected =
                    isInterior(img.img, c.size, x, y) ? emulatedValue(img.img, packed, c.size, x, y) : kSentinel;
                EXPECT_EQ(actual, expected) << describe(img.img, c.size) << " at (" << x << ", " << y << ")"
                                            << (expected == kSentinel ? ": must stay unwritten" : "");
            }
        }
    }
}

TEST(ConvokernCoverage, ReadsNoPixelWhenTheInteriorIsEmpty) {
    // The image's data points at an inaccessible page: any read faults.
    GuardedBytes nothing(0, true);
    const uint32_t shapes[][3] = {{10, 4, 5}, {4, 10, 5}, {3, 3, 5}, {2, 2, 3}, {14, 14, 15}, {200, 2, 3},
                                  {0, 0, 1}, {0, 9, 1}, {9, 0, 1}, {2, 200, 3}};
    for (const auto& s : shapes) {
        const Image img{s[0], s[1], 1, nothing.data};
        Result out = runKernel(img, std::vector<float>(s[2] * s[2], 1.0f), int(s[2]));
        EXPECT_NE(out.get(), nullptr) << describe(img, int(s[2]));
    }
}

TEST(ConvokernCoverage, ReadsNoByteOutsideTheSource) {
    // The source sits directly after one guard page or directly before the
    // other, so a read before its first or past its last byte faults; the
    // interior pixels next to the last row and column are the critical ones.
    std::mt19937 rng(99);
    for (int size = 1; size <= 15; size += 2) {
        for (uint32_t w = size; w <= uint32_t(size) + 5; w++) {
            for (uint32_t h : {uint32_t(size), uint32_t(size) + 1, uint32_t(size) + 4}) {
                const std::vector<uint8_t> bytes = randomBytes(size_t(w) * h, rng());
                const std::vector<float> packed = randomKernel(size, rng);
                for (bool endAtGuard : {true, false}) {
                    GuardedBytes storage(bytes.size(), endAtGuard);
                    memcpy(storage.data, bytes.data(), bytes.size());
                    const Image img{w, h, 1, storage.data};
                    Result fast = runKernel(img, packed, size);
                    expectInteriorMatchesEmulation(img, packed, size, fast.get(),
                                                   endAtGuard ? "source ending at a guard page"
                                                              : "source starting after a guard page");
                }
            }
        }
    }
}

// Where the strips, the 16-byte conversion blocks and the stores end near
// the last column, for specialised and generic sizes.
TEST(ConvokernCoverage, ReadsNoByteOutsideTheSourceAtBlockAndStripEnds) {
    std::mt19937 rng(1234);
    for (int size : {1, 3, 5, 15, 17, 33}) {
        for (uint32_t interior : {7u, 8u, 9u, 15u, 16u, 17u, 31u, 255u, 256u, 257u, 300u}) {
            const uint32_t w = interior + size - 1;
            const uint32_t h = size + 1;
            const std::vector<uint8_t> bytes = randomBytes(size_t(w) * h, rng());
            const std::vector<float> packed = kernelOfFamily(size, rng(), rng);
            for (bool endAtGuard : {true, false}) {
                GuardedBytes storage(bytes.size(), endAtGuard);
                memcpy(storage.data, bytes.data(), bytes.size());
                const Image img{w, h, 1, storage.data};
                expectKernelMatchesEmulation(img, packed, size, rng,
                                             endAtGuard ? "source ending at a guard page"
                                                        : "source starting after a guard page");
            }
        }
    }
}

// Sizes no stage passes (even, or above 127) read no pixel and write nothing.
TEST(ConvokernCoverage, UnsupportedSizesReadAndWriteNothing) {
    SentinelCopy& copy = sentinelConvokern();
    if (!copy.error.empty()) GTEST_SKIP() << copy.error;
    const auto convolute = reinterpret_cast<ConvoluteFn>(copy.symbol("convolute_asm_1bpp"));
    ASSERT_NE(convolute, nullptr);
    GuardedBytes nothing(0, true);
    for (int size : {0, 2, 4, 16, 128, 129, 255}) {
        const Image img{300, 300, 1, nothing.data};
        PaddedKernel kernel(size, std::vector<float>(size * size, 1.0f));
        Result out(convolute(&img, &kernel.mat));
        ASSERT_NE(out.get(), nullptr);
        int written = 0;
        for (uint32_t i = 0; i < 300 * 300; i++) written += out.get()[i] != kSentinel;
        EXPECT_EQ(written, 0) << "size " << size;
    }
}

TEST(ConvokernAllocation, FailedAllocationReturnsNullWithoutReading) {
    SentinelCopy& copy = sentinelConvokern();
    if (!copy.error.empty()) GTEST_SKIP() << copy.error;
    const auto convolute = reinterpret_cast<ConvoluteFn>(copy.symbol("convolute_asm_1bpp"));
    ASSERT_NE(convolute, nullptr);
    GuardedBytes nothing(0, true);
    const Image img{8, 8, 1, nothing.data};
    PaddedKernel kernel(3, kSobelX);
    copy.failNextAllocation();
    EXPECT_EQ(convolute(&img, &kernel.mat), nullptr);
}

// ----------------------------------------------------------------- object

namespace {

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The symbol names (last field of each nm line), minus the instrumentation
// a sanitizer build adds: those come from the compiler, not from the module.
std::vector<std::string> symbolNames(const std::string& nmOutput) {
    std::vector<std::string> names;
    std::istringstream in(nmOutput);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> fields = words(line);
        if (fields.empty()) continue;
        const std::string& name = fields.back();
        if (name.rfind("__asan_", 0) == 0 || name.rfind("__ubsan_", 0) == 0 || name.rfind("__sanitizer_", 0) == 0)
            continue;
        names.push_back(name);
    }
    return names;
}

bool toolAvailable(const char* tool) { return !shellOutput(std::string("command -v ") + tool).empty(); }

}  // namespace

TEST(ConvokernObject, ExportsOnlyConvoluteAndNeedsOnlyMalloc) {
    if (!toolAvailable("nm")) GTEST_SKIP() << "nm not found (install binutils)";
    const std::string object = CONVOKERN_OBJECT;
    ASSERT_TRUE(fileExists(object)) << object;
    EXPECT_EQ(symbolNames(shellOutput("nm -g --defined-only '" + object + "'")),
              std::vector<std::string>{"convolute_asm_1bpp"});
    EXPECT_EQ(symbolNames(shellOutput("nm -u '" + object + "'")), std::vector<std::string>{"malloc"});
}

TEST(KernelObjects, ContainNoVexOrEvexEncodedInstruction) {
    // AVX and AVX-512 instructions are exactly the VEX- and EVEX-encoded ones,
    // and their mnemonics all start with 'v' (vmulps, vpshufb, vzeroupper),
    // which no legacy instruction a compiler emits does (verr/verw are never
    // generated); so the mnemonics suffice, without decoding c4/c5/62 bytes.
    if (!toolAvailable("objdump")) GTEST_SKIP() << "objdump not found (install binutils)";
    std::vector<std::string> objects;
    std::istringstream list(KERNEL_OBJECTS);
    for (std::string path; std::getline(list, path, ':');) objects.push_back(path);
    ASSERT_EQ(objects.size(), 6u) << KERNEL_OBJECTS;
    for (const std::string& object : objects) {
        ASSERT_TRUE(fileExists(object)) << object;
        const std::string listing = shellOutput("objdump -d --no-show-raw-insn '" + object + "'");
        std::istringstream in(listing);
        int instructions = 0;
        for (std::string line; std::getline(in, line);) {
            // Instruction lines: "  1a4:\tmulps  -0x10(%rcx),%xmm0"
            const size_t tab = line.find(":\t");
            if (tab == std::string::npos || line.compare(0, 2, "  ") != 0) continue;
            const std::vector<std::string> fields = words(line.substr(tab + 2));
            if (fields.empty()) continue;
            instructions++;
            EXPECT_NE(fields[0][0], 'v') << object << ": " << line;
        }
        EXPECT_GT(instructions, 0) << object;
    }
}

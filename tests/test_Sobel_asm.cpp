// Tests of the vectorised Sobel kernels: the gradient kernel of module
// Sobel_asm that the stage does not use, then the exact integer kernels of
// every build.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Common.h"
#include "CpuFeatures.h"
#include "SobelOperator.h"
#include "test_support.h"

namespace {

const uint8_t kSentinel = 0xa5;

// Response arrays from malloc (16-byte aligned, as the kernel's loads require)
// and caller-allocated output images pre-filled with a sentinel.
struct GradientRun {
    uint32_t width, height, n;
    int16_t* gx;
    int16_t* gy;
    OwnedImage lum, angle;
    GradientRun(uint32_t w, uint32_t h)
        : width(w), height(h), n(w * h),
          gx(static_cast<int16_t*>(malloc(sizeof(int16_t) * (n ? n : 1)))),
          gy(static_cast<int16_t*>(malloc(sizeof(int16_t) * (n ? n : 1)))),
          lum(w, h, 1, kSentinel),
          angle(w, h, 1, kSentinel) {}
    ~GradientRun() {
        free(gx);
        free(gy);
    }
    void run() { apply_sobel_gradient_calculation_1bpp(gx, gy, &lum.img, &angle.img); }
};

// The kernel's rule for one pixel.
uint8_t emulatedMagnitude(int16_t gx, int16_t gy) {
    const int32_t sum = abs(int32_t(gx)) + abs(int32_t(gy));
    return uint8_t(sum < 255 ? sum : 255);
}
uint8_t emulatedClass(int16_t gx, int16_t gy) { return normalizeAngle(atan2(double(gx), double(gy))); }

// Pixels covered: groups of 8 while at least one pixel follows the group.
uint32_t kernelPixels(uint32_t n) { return n == 0 ? 0 : 8 * ((n - 1) / 8); }

}  // namespace

// Magnitude min(|gx| + |gy|, 255) and the class of double atan2, for pairs
// at the axes, diagonals, int16 extremes and the clamp.
TEST(SobelAsmValues, ChosenPairsGiveTheClampedSumAndTheClassOfAtan2) {
    struct Case {
        int16_t gx, gy;
        uint8_t magnitude;
        int angleClass;  // -1: the class double atan2 gives, not pinned here
    };
    const Case cases[] = {
        {100, -100, 200, 135}, {200, 100, 255, -1},  {3, 4, 7, -1},       {0, 0, 0, 0},
        {-32768, 0, 255, 90},  {0, -32768, 255, 0},  {-32768, -32768, 255, 45}, {32767, 32767, 255, 45},
        {100, 100, 200, 45},   {-100, 100, 200, 135}, {-50, -10, 60, 90},  {-10, -50, 60, 0},
        {40, 100, 140, 0},     {1020, 0, 255, 90},    {0, 1020, 255, 0},   {0, -1020, 255, 0},
        {180, 74, 254, -1},    {180, 75, 255, -1},
        // Angle -2.74889003 rad, just below the boundary -2.74889: double atan2
        // keeps it there (class 0), where the scalar stage's atan2f lands on the
        // other side (class 45).
        {-8006, -19328, 255, 0},
    };
    // All cases in one image, with one trailing pixel so that every case is
    // inside a group.
    const uint32_t count = sizeof(cases) / sizeof(cases[0]);
    const uint32_t n = (count + 7) / 8 * 8 + 1;
    GradientRun g(n, 1);
    for (uint32_t i = 0; i < n; i++) {
        g.gx[i] = i < count ? cases[i].gx : 0;
        g.gy[i] = i < count ? cases[i].gy : 0;
    }
    g.run();
    for (uint32_t i = 0; i < count; i++) {
        const Case& c = cases[i];
        EXPECT_EQ(g.lum.img.data[i], c.magnitude) << "magnitude of (" << c.gx << ", " << c.gy << ") at pixel " << i;
        const int expectedClass = c.angleClass >= 0 ? c.angleClass : emulatedClass(c.gx, c.gy);
        EXPECT_EQ(g.angle.img.data[i], expectedClass) << "class of (" << c.gx << ", " << c.gy << ") at pixel " << i;
    }
}

TEST(SobelAsmValues, RandomResponsesFollowTheKernelRule) {
    std::mt19937 rng(11);
    for (uint32_t n : {9u, 31u, 64u, 65u, 1000u, 4099u}) {
        GradientRun g(n, 1);
        for (uint32_t i = 0; i < n; i++) {
            // Pipeline-sized responses mostly, full-range ones sometimes.
            const bool wide = rng() % 8 == 0;
            g.gx[i] = int16_t(wide ? int32_t(rng() % 65536) - 32768 : int32_t(rng() % 2041) - 1020);
            g.gy[i] = int16_t(wide ? int32_t(rng() % 65536) - 32768 : int32_t(rng() % 2041) - 1020);
        }
        g.run();
        for (uint32_t i = 0; i < kernelPixels(n); i++) {
            ASSERT_EQ(g.lum.img.data[i], emulatedMagnitude(g.gx[i], g.gy[i]))
                << "magnitude at pixel " << i << " of " << n << ": (" << g.gx[i] << ", " << g.gy[i] << ")";
            ASSERT_EQ(g.angle.img.data[i], emulatedClass(g.gx[i], g.gy[i]))
                << "class at pixel " << i << " of " << n << ": (" << g.gx[i] << ", " << g.gy[i] << ")";
        }
    }
}

TEST(SobelAsmCoverage, WritesWholeGroupsBeforeTheLastPixelOnly) {
    struct Case {
        uint32_t width, height;
        uint32_t written;  // pixels 0 .. written - 1
    };
    const Case cases[] = {{8, 1, 0}, {2, 4, 0}, {9, 1, 8}, {3, 3, 8}, {16, 1, 8}, {4, 4, 8}, {17, 1, 16},
                          {1, 17, 16}, {0, 5, 0}, {1, 1, 0}, {24, 1, 16}, {25, 1, 24}, {10, 10, 96}};
    for (const Case& c : cases) {
        GradientRun g(c.width, c.height);
        EXPECT_EQ(kernelPixels(g.n), c.written);
        // Small responses keep every magnitude (at most 60) and class away from the sentinel.
        for (uint32_t i = 0; i < g.n; i++) {
            g.gx[i] = int16_t(int32_t(i % 61) - 30);
            g.gy[i] = int16_t(int32_t((i * 7) % 61) - 30);
        }
        g.run();
        for (uint32_t i = 0; i < g.n; i++) {
            const bool written = i < c.written;
            EXPECT_EQ(g.lum.img.data[i], written ? emulatedMagnitude(g.gx[i], g.gy[i]) : kSentinel)
                << c.width << "x" << c.height << " magnitude pixel " << i << (written ? "" : " must stay unwritten");
            EXPECT_EQ(g.angle.img.data[i], written ? emulatedClass(g.gx[i], g.gy[i]) : kSentinel)
                << c.width << "x" << c.height << " class pixel " << i << (written ? "" : " must stay unwritten");
        }
    }
}

// ------------------------------------------------ exact integer Sobel kernels
//
// Written once over the vector width and built for each vectorised row:
// SSE4.1 (module Sobel_asm), AVX2 (Sobel_avx2) and AVX-512 (Sobel_avx512).
// Every test runs for each build the processor supports; each build equals
// the scalar code, and the wider ones give the SSE4.1 build's bytes.

namespace {

// One build of the exact kernels: the row it serves, the processor features
// it needs, and its three entry points.
struct SobelBuild : TableRow {
    SobelResponsesKernel responses;
    SobelGradientKernel gradient;
    SobelGradientOfResponsesKernel gradientOfResponses;
};
std::vector<SobelBuild> builds(RowSet set) {
    return rowParams<SobelBuild>(set, [](const TableRow& row) {
        return SobelBuild{row, row.kernels->sobelResponses, row.kernels->sobelGradient,
                          row.kernels->sobelGradientOfResponses};
    });
}
const SobelBuild kSse41Build = builds(RowSet::Vectorised)[0];

void PrintTo(const SobelBuild& build, std::ostream* out) { *out << build.row; }

using SobelBuildTest = VectorisedRowTest<SobelBuild>;
class SobelAsmGradient : public SobelBuildTest {};
class SobelAsmImage : public SobelBuildTest {};
class SobelAsmTwins : public SobelBuildTest {};

// The scalar stage's rule for one pixel (applySobelOperator_c): the square
// root in double of the integer sum of squares, rounded to float, truncated
// and clamped to 255; the class of atan2f of the float responses.
uint8_t scalarMagnitude(int32_t gx, int32_t gy) {
    const float v = static_cast<float>(sqrt(static_cast<double>(gx * gx + gy * gy)));
    return v > 255.0f ? 255 : static_cast<uint8_t>(v);
}
uint8_t scalarClass(int32_t gx, int32_t gy) { return normalizeAngle(atan2f(float(gx), float(gy))); }

// Every gx in [-1020, 1020] against one gy per kernel call: 2041 pixels, so
// each call also runs the zero-padded tail of every build (2041 = 127 * 16 +
// 9 = 63 * 32 + 25 = 31 * 64 + 57).
template <typename Check>
void forEveryResponsePair(SobelGradientOfResponsesKernel kernel, Check check) {
    const int32_t kMax = 1020;
    const size_t n = 2 * kMax + 1;
    std::vector<int16_t> gx(n), gy(n);
    std::vector<uint8_t> lum(n), angle(n);
    for (size_t i = 0; i < n; i++) gx[i] = int16_t(int32_t(i) - kMax);
    for (int32_t y = -kMax; y <= kMax; y++) {
        std::fill(gy.begin(), gy.end(), int16_t(y));
        kernel(gx.data(), gy.data(), n, lum.data(), angle.data());
        if (!check(gx, y, lum, angle)) return;
    }
}

}  // namespace

TEST_P(SobelAsmGradient, EveryResponsePairHasTheClassOfAtan2f) {
    long mismatches = 0;
    forEveryResponsePair(GetParam().gradientOfResponses, [&](const std::vector<int16_t>& gx, int32_t gy,
                                                             const std::vector<uint8_t>&,
                                                             const std::vector<uint8_t>& angle) {
        for (size_t i = 0; i < gx.size(); i++) {
            const uint8_t expected = scalarClass(gx[i], gy);
            if (angle[i] != expected && ++mismatches <= 10)
                ADD_FAILURE() << "class of (" << gx[i] << ", " << gy << "): kernel " << int(angle[i])
                              << ", normalizeAngle(atan2f) " << int(expected);
        }
        return mismatches < 10;
    });
    EXPECT_EQ(mismatches, 0);
}

// Covers every sum of squares that Sobel responses of 8-bit pixels produce.
TEST_P(SobelAsmGradient, EveryResponsePairHasTheScalarMagnitude) {
    long mismatches = 0;
    forEveryResponsePair(GetParam().gradientOfResponses, [&](const std::vector<int16_t>& gx, int32_t gy,
                                                             const std::vector<uint8_t>& lum,
                                                             const std::vector<uint8_t>&) {
        for (size_t i = 0; i < gx.size(); i++) {
            const uint8_t expected = scalarMagnitude(gx[i], gy);
            if (lum[i] != expected && ++mismatches <= 10)
                ADD_FAILURE() << "magnitude of (" << gx[i] << ", " << gy << "), sum of squares "
                              << gx[i] * gx[i] + gy * gy << ": kernel " << int(lum[i]) << ", scalar "
                              << int(expected);
        }
        return mismatches < 10;
    });
    EXPECT_EQ(mismatches, 0);
}

// The pairs on either side of each slope boundary, for both signs of gy:
// the class constants lie slightly below k * pi / 8, so pairs between the
// constant and the true boundary (169/408 lies just above tan(pi / 8),
// 408/169 just below tan(3 pi / 8)) land on different sides for gy >= 0 and
// gy < 0. Then the axes and the origin, which atan2f maps to 0, +-pi / 2, pi.
TEST_P(SobelAsmGradient, PairsBesideTheClassBoundaries) {
    struct Case {
        int16_t gx, gy;
        uint8_t cls;
    };
    const Case cases[] = {
        // gy > 0, shallow boundary: 408/985 below, 169/408 above.
        {408, 985, 0}, {-408, 985, 0}, {169, 408, 45}, {-169, 408, 135},
        // gy > 0, steep boundary: 239/99 below, 886/367 and 408/169 above.
        {239, 99, 45}, {-239, 99, 135}, {886, 367, 90}, {-886, 367, 90}, {408, 169, 90}, {-408, 169, 90},
        // gy < 0, shallow boundary: 169/408 below, 268/647 above.
        {169, -408, 0}, {-169, -408, 0}, {268, -647, 135}, {-268, -647, 45},
        // gy < 0, steep boundary: 408/169 and 915/379 below, 169/70 above.
        {408, -169, 135}, {-408, -169, 45}, {915, -379, 135}, {-915, -379, 45}, {169, -70, 90}, {-169, -70, 90},
        // Axes and origin.
        {0, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 1020, 0}, {0, -1020, 0},
        {1, 0, 90}, {-1, 0, 90}, {1020, 0, 90}, {-1020, 0, 90},
        // Exact diagonals.
        {1, 1, 45}, {-1, -1, 45}, {1, -1, 135}, {-1, 1, 135}, {1020, 1020, 45}, {1020, -1020, 135},
    };
    const size_t n = sizeof(cases) / sizeof(cases[0]);
    std::vector<int16_t> gx(n), gy(n);
    std::vector<uint8_t> lum(n), angle(n);
    for (size_t i = 0; i < n; i++) {
        gx[i] = cases[i].gx;
        gy[i] = cases[i].gy;
    }
    GetParam().gradientOfResponses(gx.data(), gy.data(), n, lum.data(), angle.data());
    for (size_t i = 0; i < n; i++) {
        const Case& c = cases[i];
        EXPECT_EQ(scalarClass(c.gx, c.gy), c.cls) << "normalizeAngle(atan2f) of (" << c.gx << ", " << c.gy << ")";
        EXPECT_EQ(angle[i], c.cls) << "kernel class of (" << c.gx << ", " << c.gy << ")";
        EXPECT_EQ(lum[i], scalarMagnitude(c.gx, c.gy)) << "kernel magnitude of (" << c.gx << ", " << c.gy << ")";
    }
}

// Every count from 0 to 140 (no block, whole blocks of every build, tails),
// the bytes past n untouched.
TEST_P(SobelAsmGradient, WritesExactlyNPixels) {
    std::mt19937 rng(5);
    for (size_t n = 0; n <= 140; n++) {
        std::vector<int16_t> gx(n), gy(n);
        for (size_t i = 0; i < n; i++) {
            gx[i] = int16_t(int32_t(rng() % 2041) - 1020);
            gy[i] = int16_t(int32_t(rng() % 2041) - 1020);
        }
        std::vector<uint8_t> lum(n + 64, kSentinel), angle(n + 64, kSentinel);
        GetParam().gradientOfResponses(gx.data(), gy.data(), n, lum.data(), angle.data());
        for (size_t i = 0; i < n + 64; i++) {
            const bool written = i < n;
            ASSERT_EQ(lum[i], written ? scalarMagnitude(gx[i], gy[i]) : kSentinel) << "n " << n << ", magnitude " << i;
            ASSERT_EQ(angle[i], written ? scalarClass(gx[i], gy[i]) : kSentinel) << "n " << n << ", class " << i;
        }
    }
}

namespace {

// The widths at each change in how a row splits into blocks of W pixels
// (16, 32 or 64): one padded block (up to W), the two edge blocks alone (up
// to 2W), with middle blocks that load both column sets (up to 3W - 2), and
// with middle blocks that reuse the column sums of the block before; each
// with its neighbours. Then 128 and its neighbours.
std::vector<uint32_t> blockWidths() {
    std::vector<uint32_t> widths;
    for (uint32_t w : {16u, 32u, 64u}) {
        for (uint32_t width : {w - 1, w, w + 1, w + 2, 2 * w - 1, 2 * w, 2 * w + 1, 2 * w + 2, 3 * w - 3, 3 * w - 2,
                               3 * w - 1, 3 * w, 4 * w - 1, 4 * w + 1, 5 * w + 3})
            widths.push_back(width);
    }
    for (uint32_t width : {127u, 128u, 129u, 255u, 256u, 257u}) widths.push_back(width);
    return widths;
}

// Every shape of the sweep, widths around the changes of the 16-pixel
// blocks, the block widths of every build with one to four rows, then a few
// large images.
std::vector<std::pair<uint32_t, uint32_t>> kernelShapes() {
    std::vector<std::pair<uint32_t, uint32_t>> shapes = sweepShapes();
    for (const auto& s : {std::pair<uint32_t, uint32_t>{31, 2}, {32, 3}, {33, 3}, {34, 4}, {46, 3}, {47, 1}, {48, 4},
                          {49, 3}, {62, 2}, {63, 3}, {64, 5}, {65, 3}, {79, 2}})
        shapes.push_back(s);
    uint32_t height = 1;
    for (uint32_t width : blockWidths()) {
        shapes.emplace_back(width, height);
        height = height % 4 + 1;
    }
    for (const auto& s : {std::pair<uint32_t, uint32_t>{129, 9}, {640, 480}, {1023, 77}, {77, 1023}})
        shapes.push_back(s);
    return shapes;
}

// Full-range noise, low-contrast noise (magnitudes below the clamp, every
// direction), or a smooth ramp with few edges.
std::vector<uint8_t> kernelInput(uint32_t width, uint32_t height, int kind, uint32_t seed) {
    std::vector<uint8_t> bytes = randomBytes(size_t(width) * height, seed);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            uint8_t& b = bytes[size_t(y) * width + x];
            if (kind == 1) b = uint8_t(120 + b % 12);
            if (kind == 2) b = uint8_t((x * 7 + y * 3) % 256);
        }
    }
    return bytes;
}

const int16_t kResponseSentinel = 0x5a5a;

// The responses and the gradient of one build on src, in outputs that end at
// guard pages (so a write past them faults), filled with a sentinel first so
// that unwritten elements show.
struct KernelOutputs {
    size_t n;
    GuardedBytes xStorage, yStorage, lum, angle;
    int16_t* x() const { return reinterpret_cast<int16_t*>(xStorage.data); }
    int16_t* y() const { return reinterpret_cast<int16_t*>(yStorage.data); }
    KernelOutputs(const SobelBuild& build, const Image& src)
        : n(size_t(src.width) * src.height),
          xStorage(n * sizeof(int16_t), true),
          yStorage(n * sizeof(int16_t), true),
          lum(n, true),
          angle(n, true) {
        std::fill(x(), x() + n, kResponseSentinel);
        std::fill(y(), y() + n, kResponseSentinel);
        if (n) {
            memset(lum.data, kSentinel, n);
            memset(angle.data, kSentinel, n);
        }
        build.responses(&src, x(), y());
        build.gradient(&src, lum.data, angle.data);
    }
    Image lumImage(const Image& src) const { return Image{src.width, src.height, 1, lum.data}; }
    Image angleImage(const Image& src) const { return Image{src.width, src.height, 1, angle.data}; }
};

// Both image kernels of one build on one source (whose data may sit beside a
// guard page) against convolute_c and the scalar stage, border included.
void checkImageKernels(const SobelBuild& build, const Image& src, const std::string& what) {
    SquareMatrix xMat = getXMat();
    SquareMatrix yMat = getYMat();
    ResultArray xScalar(convolute_c(&src, &xMat));
    ResultArray yScalar(convolute_c(&src, &yMat));
    free(xMat.data);
    free(yMat.data);
    OwnedImage lumScalar, angleScalar;
    applySobelOperator_c(&src, &lumScalar.img, &angleScalar.img);
    const KernelOutputs kernel(build, src);
    EXPECT_TRUE(sameSums(src, xScalar.data, kernel.x(), what + ", X response"));
    EXPECT_TRUE(sameSums(src, yScalar.data, kernel.y(), what + ", Y response"));
    EXPECT_TRUE(sameImages(lumScalar.img, kernel.lumImage(src), what + ", magnitude"));
    EXPECT_TRUE(sameImages(angleScalar.img, kernel.angleImage(src), what + ", direction"));
}

}  // namespace

// Responses equal convolute_c's, and magnitude and class the scalar stage's,
// on every shape, the border included.
TEST_P(SobelAsmImage, EqualsTheScalarCodeOnEveryShape) {
    uint32_t seed = 17;
    for (const auto& [width, height] : kernelShapes()) {
        for (int kind = 0; kind < 3; kind++) {
            OwnedImage src(width, height, 1, kernelInput(width, height, kind, seed++));
            checkImageKernels(GetParam(), src.img,
                              std::to_string(width) + "x" + std::to_string(height) + " input kind " +
                                  std::to_string(kind));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The source placed right after and right before an inaccessible page: the
// kernels read only the image's own bytes, for every way a row splits into
// blocks, for images of one or two rows, and for empty images.
TEST_P(SobelAsmImage, ReadsNothingOutsideTheSource) {
    std::vector<std::pair<uint32_t, uint32_t>> shapes = {{0, 5}, {5, 0}, {1, 1}, {3, 3}, {5, 4}, {16, 3}, {17, 3},
                                                         {18, 3}, {19, 5}, {32, 2}, {33, 4}, {34, 3}, {46, 2},
                                                         {47, 1}, {64, 2}, {100, 7}, {4096, 3}};
    uint32_t height = 1;
    for (uint32_t width : blockWidths()) {
        shapes.emplace_back(width, height);
        height = height % 2 + 1;
    }
    uint32_t seed = 41;
    for (const auto& shape : shapes) {
        // Named copies: a lambda cannot capture a structured binding in C++17.
        const uint32_t width = shape.first, height = shape.second;
        forEachGuardedPlacement(width, height, 1, kernelInput(width, height, 0, seed++),
                                [&](const Image& src, const std::string& label) {
                                    checkImageKernels(GetParam(), src,
                                                      std::to_string(width) + "x" + std::to_string(height) + ", " +
                                                          label);
                                });
        if (::testing::Test::HasFailure()) return;
    }
}

TEST_P(SobelAsmGradient, ReadsNothingOutsideTheResponses) {
    std::mt19937 rng(43);
    for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 200}) {
        for (const bool endAtGuard : {false, true}) {
            GuardedBytes xStorage(n * sizeof(int16_t), endAtGuard), yStorage(n * sizeof(int16_t), endAtGuard);
            int16_t* gx = reinterpret_cast<int16_t*>(xStorage.data);
            int16_t* gy = reinterpret_cast<int16_t*>(yStorage.data);
            for (size_t i = 0; i < n; i++) {
                gx[i] = int16_t(int32_t(rng() % 2041) - 1020);
                gy[i] = int16_t(int32_t(rng() % 2041) - 1020);
            }
            std::vector<uint8_t> lum(n + 1), angle(n + 1);
            GetParam().gradientOfResponses(gx, gy, n, lum.data(), angle.data());
            for (size_t i = 0; i < n; i++) {
                ASSERT_EQ(lum[i], scalarMagnitude(gx[i], gy[i])) << n << " pixels, magnitude " << i;
                ASSERT_EQ(angle[i], scalarClass(gx[i], gy[i])) << n << " pixels, class " << i;
            }
        }
    }
}

// A wider build against the SSE4.1 one, byte for byte: responses, magnitude
// and class on every sweep shape, every width up to 300 (around 16, 32, 64,
// 128 and their multiples) in rows of three, the block widths in both
// guard-page placements, and large random images; the gradient of random
// responses of every count up to 300.
TEST_P(SobelAsmTwins, GiveTheSse41BuildsBytes) {
    // Stops at the first difference, which the message shows.
    const auto check = [&](const Image& src, const std::string& label) {
        if (::testing::Test::HasFailure()) return;
        const KernelOutputs want(kSse41Build, src), got(GetParam(), src);
        EXPECT_TRUE(sameSums(src, want.x(), got.x(), label + ", X response"));
        EXPECT_TRUE(sameSums(src, want.y(), got.y(), label + ", Y response"));
        EXPECT_TRUE(sameImages(want.lumImage(src), got.lumImage(src), label + ", magnitude"));
        EXPECT_TRUE(sameImages(want.angleImage(src), got.angleImage(src), label + ", direction"));
    };
    forEachSweepImage(1, 9000, check);
    for (uint32_t width = 1; width <= 300; width++) {
        check(OwnedImage(width, 3, 1, randomBytes(size_t(width) * 3, 9500 + width)).img, std::to_string(width) + "x3");
    }
    for (uint32_t width : blockWidths()) {
        forEachGuardedPlacement(width, 2, 1, randomBytes(size_t(width) * 2, width),
                                [&](const Image& src, const std::string& label) {
                                    check(src, std::to_string(width) + "x2, " + label);
                                });
    }
    for (const auto& [width, height] : {std::pair<uint32_t, uint32_t>{509, 255}, {1024, 513}, {4099, 5}}) {
        check(OwnedImage(width, height, 1, randomBytes(size_t(width) * height, width)).img,
              std::to_string(width) + "x" + std::to_string(height));
    }

    std::mt19937 rng(97);
    for (size_t n = 0; n <= 300 && !::testing::Test::HasFailure(); n++) {
        std::vector<int16_t> gx(n), gy(n);
        for (size_t i = 0; i < n; i++) {
            gx[i] = int16_t(int32_t(rng() % 2041) - 1020);
            gy[i] = int16_t(int32_t(rng() % 2041) - 1020);
        }
        std::vector<uint8_t> wantLum(n), wantAngle(n), gotLum(n), gotAngle(n);
        kSse41Build.gradientOfResponses(gx.data(), gy.data(), n, wantLum.data(), wantAngle.data());
        GetParam().gradientOfResponses(gx.data(), gy.data(), n, gotLum.data(), gotAngle.data());
        const std::string label = std::to_string(n) + " responses";
        EXPECT_TRUE(sameImages(Image{uint32_t(n), 1, 1, wantLum.data()}, Image{uint32_t(n), 1, 1, gotLum.data()},
                               label + ", magnitude"));
        EXPECT_TRUE(sameImages(Image{uint32_t(n), 1, 1, wantAngle.data()}, Image{uint32_t(n), 1, 1, gotAngle.data()},
                               label + ", direction"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SobelAsmGradient, ::testing::ValuesIn(builds(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, SobelAsmImage, ::testing::ValuesIn(builds(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, SobelAsmTwins, ::testing::ValuesIn(builds(RowSet::Wider)), RowName());

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Common.h"
#include "CpuFeatures.h"
#include "SobelOperator.h"
#include "test_support.h"

namespace {

// Runs the scalar stage and frees both outputs at scope end.
struct SobelRun {
    OwnedImage lum;
    OwnedImage angle;
    explicit SobelRun(const Image* src) { applySobelOperator_c(src, &lum.img, &angle.img); }
};

// A 3 x 3 image whose centre pixel has the responses (gx, gy). Every Sobel
// weight sum is even in gx + gy, so only pairs of equal parity exist; corners
// stay at 128 except the lower-right, which carries an odd pair.
std::vector<uint8_t> patchWithGradient(int gx, int gy) {
    std::vector<uint8_t> p(9, 128);
    auto at = [&](int x, int y) -> uint8_t& { return p[size_t(y) * 3 + x]; };
    if (gx % 2 != 0) {
        at(2, 2) = 129;  // adds 1 to both responses
        gx -= 1;
        gy -= 1;
    }
    const int dx = gx / 2, dy = gy / 2;  // middle pixels weigh 2
    at(2, 1) = uint8_t(128 + (dx - dx / 2));
    at(0, 1) = uint8_t(128 - dx / 2);
    at(1, 2) = uint8_t(128 + (dy - dy / 2));
    at(1, 0) = uint8_t(128 - dy / 2);
    return p;
}

// The centre sum of convolute_c with a kernel that it then frees.
int16_t centreResponse(Image* img, SquareMatrix mat) {
    ResultArray sums(convolute_c(img, &mat));
    free(mat.data);
    return sums.data[4];
}

using SobelStage = void (*)(const Image* src, Image* dstLum, Image* dstAngle);
using SobelStepImage = Image (*)(const Image* image);

// Ways to call each Sobel entry point on one source.
template <SobelStage stage>
void runStage(const Image* src) {
    OwnedImage lum, angle;
    stage(src, &lum.img, &angle.img);
}
template <SobelStepImage step>
void runStepImage(const Image* src) {
    free(step(src).data);
}

}  // namespace

// Packed for the scalar convolution; padded to rows of four for the SIMD
// convolution, which fetches them with aligned loads.
TEST(SobelKernels, HoldTheWeightsInCorrelationOrderInBothLayouts) {
    struct Layout {
        const char* name;
        SquareMatrix (*make)();
        const std::vector<float>& weights;
        int stride;
    };
    const Layout layouts[] = {{"getXMat", getXMat, kSobelXWeights, 3},
                              {"getYMat", getYMat, kSobelYWeights, 3},
                              {"getXMatAligned", getXMatAligned, kSobelXWeights, 4},
                              {"getYMatAligned", getYMatAligned, kSobelYWeights, 4}};
    for (const Layout& l : layouts) {
        SquareMatrix m = l.make();
        EXPECT_EQ(m.size, 3) << l.name;
        if (l.stride == 4) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data) % 16, 0u) << l.name;
        }
        for (int row = 0; row < 3; row++) {
            for (int column = 0; column < 3; column++) {
                EXPECT_EQ(m.data[row * l.stride + column], l.weights[row * 3 + column])
                    << l.name << " row " << row << " column " << column;
            }
        }
        free(m.data);
    }
}

TEST(NormalizeAngle, ClassesAtAndAroundTheBoundaries) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto above = [](double v) { return nextafter(v, 10.0); };
    auto below = [](double v) { return nextafter(v, -10.0); };
    struct Case {
        double angle;
        int expected;
    };
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {nan, 0},
        {-nan, 0},
        {1e-300, 0},
        {-1e-300, 0},
        {0.392699, 0},
        {above(0.392699), 45},
        {M_PI / 8, 45},  // the exact boundary lies just above the constant
        {1.17809, 45},
        {above(1.17809), 90},
        {M_PI / 2, 90},
        {1.96349, 90},
        {above(1.96349), 135},
        {2.74889, 135},
        {above(2.74889), 0},
        {M_PI, 0},
        {4.0, 0},
        {inf, 0},
        {-0.392699, 0},
        {below(-0.392699), 135},
        {-M_PI / 4, 135},
        {-1.17809, 135},
        {below(-1.17809), 90},
        {-1.96349, 90},
        {below(-1.96349), 45},
        {-2.74889, 45},
        {below(-2.74889), 0},
        {-M_PI, 0},
        {-inf, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeAngle(c.angle), c.expected) << "angle " << c.angle;
    }
}

// Magnitude and class of one pixel, reached through images whose centre has
// the chosen responses.
TEST(ApplySobelOperator, MagnitudeAndClassOfChosenGradients) {
    struct Case {
        int gx, gy;
        int magnitude, cls;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {1, 1, 1, 45},       // sqrt 2 truncates
        {3, 5, 5, 45},       // sqrt 34 = 5.83
        {-3, -5, 5, 45},
        {180, 180, 254, 45},  // 254.56
        {181, 181, 255, 45},  // 255.97 is clamped
        {-181, 181, 255, 135},
        {254, 0, 254, 90},
        {256, 0, 255, 90},
        {0, -256, 255, 0},
        {200, 100, 223, 45},
        {100, 100, 141, 45},
        {-100, -100, 141, 45},
        {100, -100, 141, 135},
        {-100, 100, 141, 135},
        {50, 10, 50, 90},
        {-50, -10, 50, 90},
        {10, 50, 50, 0},
        {-10, -50, 50, 0},
        {10, -50, 50, 0},
        {-10, 50, 50, 0},
        {40, 100, 107, 0},  // angle 0.3805 stays below 0.392699
        {42, 100, 108, 45},
        {100, 0, 100, 90},
        {-100, 0, 100, 90},
        {0, 100, 100, 0},
        {0, -100, 100, 0},
    };
    for (const Case& c : cases) {
        OwnedImage img(3, 3, 1, patchWithGradient(c.gx, c.gy));
        ASSERT_EQ(centreResponse(&img.img, getXMat()), c.gx) << "patch for (" << c.gx << ", " << c.gy << ")";
        ASSERT_EQ(centreResponse(&img.img, getYMat()), c.gy) << "patch for (" << c.gx << ", " << c.gy << ")";
        SobelRun run(&img.img);
        EXPECT_EQ(run.lum.at(1, 1), c.magnitude) << "(gx, gy) = (" << c.gx << ", " << c.gy << ")";
        EXPECT_EQ(run.angle.at(1, 1), c.cls) << "(gx, gy) = (" << c.gx << ", " << c.gy << ")";
    }
}

TEST(ApplySobelOperator, LargestDiagonalGradientSaturates) {
    // Dark upper-left L, bright lower-right L: gx = gy = 765.
    OwnedImage img(3, 3, 1, {0, 0, 0, 0, 9, 255, 0, 255, 255});
    ASSERT_EQ(centreResponse(&img.img, getXMat()), 765);
    ASSERT_EQ(centreResponse(&img.img, getYMat()), 765);
    SobelRun run(&img.img);
    EXPECT_EQ(run.lum.at(1, 1), 255);
    EXPECT_EQ(run.angle.at(1, 1), 45);
}

TEST(ApplySobelOperator, UniformImageGivesZeroEverywhere) {
    const uint32_t shapes[][2] = {{1, 1}, {1, 5}, {5, 1}, {4, 3}, {17, 2}};
    for (const auto& s : shapes) {
        const OwnedImage zero(s[0], s[1], 1, 0);
        for (uint8_t v : {0, 77, 255}) {
            OwnedImage img(s[0], s[1], 1, v);
            SobelRun run(&img.img);
            EXPECT_TRUE(sameImages(zero.img, run.lum.img, "magnitude of uniform " + std::to_string(v)));
            EXPECT_TRUE(sameImages(zero.img, run.angle.img, "direction of uniform " + std::to_string(v)));
        }
    }
}

namespace {

// A 0/255 step: `vertical` splits columns at width/2, otherwise rows at
// height/2; `brightFirst` puts 255 on the left (or top) side.
struct Step {
    uint32_t width, height;
    bool vertical;
    bool brightFirst;
};

std::vector<uint8_t> stepBytes(const Step& s) {
    std::vector<uint8_t> p(size_t(s.width) * s.height);
    for (uint32_t y = 0; y < s.height; y++) {
        for (uint32_t x = 0; x < s.width; x++) {
            const bool first = s.vertical ? x < s.width / 2 : y < s.height / 2;
            p[size_t(y) * s.width + x] = (first == s.brightFirst) ? 255 : 0;
        }
    }
    return p;
}

// An image of the step's shape holding `edge` on the two columns (or rows)
// on either side of the step and 0 elsewhere.
std::vector<uint8_t> besideStep(const Step& s, uint8_t edge) {
    std::vector<uint8_t> p(size_t(s.width) * s.height);
    const uint32_t step = s.vertical ? s.width / 2 : s.height / 2;
    for (uint32_t y = 0; y < s.height; y++) {
        for (uint32_t x = 0; x < s.width; x++) {
            const uint32_t pos = s.vertical ? x : y;
            p[size_t(y) * s.width + x] = (pos + 1 == step || pos == step) ? edge : 0;
        }
    }
    return p;
}

const Step kSteps[] = {
    {6, 4, true, false}, {6, 4, true, true},   {5, 3, true, false}, {2, 1, true, false},
    {8, 1, true, true},  {4, 6, false, false}, {4, 6, false, true}, {3, 5, false, false},
    {1, 2, false, true}, {1, 8, false, false},
};

}  // namespace

// Beside a vertical step |gx| = 1020 (class 90), beside a horizontal one
// |gy| = 1020 (class 0, angle 0 or pi); elsewhere nothing. The magnitude
// and the response images saturate: 1020 shows as 255, not as its low byte.
TEST(ApplySobelOperator, StepsGiveSaturatedResponsesFullMagnitudeAndTheirClass) {
    for (const Step& s : kSteps) {
        OwnedImage img(s.width, s.height, 1, stepBytes(s));
        SobelRun run(&img.img);
        OwnedImage xr, yr;
        xr.img = xSobel_c(&img.img);
        yr.img = ySobel_c(&img.img);
        const OwnedImage edge(s.width, s.height, 1, besideStep(s, 255));
        const OwnedImage cls(s.width, s.height, 1, besideStep(s, s.vertical ? 90 : 0));
        const OwnedImage none(s.width, s.height, 1, 0);
        const std::string what = std::string(s.vertical ? "vertical" : "horizontal") +
                                 (s.brightFirst ? " bright first" : " dark first") + " step, ";
        EXPECT_TRUE(sameImages(edge.img, run.lum.img, what + "magnitude"));
        EXPECT_TRUE(sameImages(cls.img, run.angle.img, what + "direction"));
        EXPECT_TRUE(sameImages(s.vertical ? edge.img : none.img, xr.img, what + "X response"));
        EXPECT_TRUE(sameImages(s.vertical ? none.img : edge.img, yr.img, what + "Y response"));
    }
}

TEST(SobelResponseImages, ShowTheAbsoluteResponseBelowSaturation) {
    OwnedImage img(3, 3, 1, patchWithGradient(-100, 36));
    OwnedImage xr, yr;
    xr.img = xSobel_c(&img.img);
    yr.img = ySobel_c(&img.img);
    EXPECT_EQ(xr.at(1, 1), 100);
    EXPECT_EQ(yr.at(1, 1), 36);
}

TEST(SobelDeathTest, EveryEntryRejectsImagesOfMoreThanOneBytePerPixel) {
    struct Entry {
        const char* name;
        void (*run)(const Image*);
        const char* check;
    };
    const Entry entries[] = {
        {"applySobelOperator_c", runStage<applySobelOperator_c>, "src->bpp == 1"},
        {"xSobel_c", runStepImage<xSobel_c>, "src->bpp == 1"},
        {"ySobel_c", runStepImage<ySobel_c>, "src->bpp == 1"},
        {"applySobelOperator_asm", runStage<applySobelOperator_asm>, "applySobelOperator_asm.*src->bpp == 1"},
        {"xSobel_asm", runStepImage<xSobel_asm>, "src->bpp == 1"},
        {"ySobel_asm", runStepImage<ySobel_asm>, "src->bpp == 1"},
    };
    OwnedImage rgb(4, 4, 3, 10);
    for (const Entry& e : entries) EXPECT_DEATH(e.run(&rgb.img), e.check) << e.name;
}

// ---------------------------------------------------------------- vectorised stage

namespace {

// Full-range noise saturates most magnitudes; low-contrast noise keeps them
// below 255 and spreads the directions over all four classes.
uint8_t lowContrast(uint8_t b) { return uint8_t(120 + b % 12); }

std::vector<uint8_t> sobelInput(size_t count, bool lowContrastNoise, uint32_t seed) {
    std::vector<uint8_t> bytes = randomBytes(count, seed);
    if (lowContrastNoise) {
        for (uint8_t& b : bytes) b = lowContrast(b);
    }
    return bytes;
}

// The vectorised twin of each vectorised row, its producers of the step
// images, and the processor features they need.
struct VectorisedSobel : TableRow {
    std::string stageName;
    SobelStage stage;
    SobelStepImage xSobel, ySobel;
};
std::vector<VectorisedSobel> vectorised(RowSet set) {
    return rowParams<VectorisedSobel>(set, [](const TableRow& row) {
        return VectorisedSobel{row, std::string("applySobelOperator_") + row.kernels->set, row.impl->sobelOperator,
                               row.impl->xSobel, row.impl->ySobel};
    });
}
const VectorisedSobel kSse41Twin = vectorised(RowSet::Vectorised)[0];
void PrintTo(const VectorisedSobel& twin, std::ostream* out) { *out << twin.row; }

using ApplySobelOperator_asm = VectorisedRowTest<VectorisedSobel>;
using ApplySobelOperatorTwins = ApplySobelOperator_asm;
using SobelAsmDeathTest = ApplySobelOperator_asm;

// The outputs of one vectorised twin on src: magnitude and direction (from
// records of junk, which the stage must fill whole) and both step images.
struct VectorisedOutputs {
    OwnedImage lum, angle, x, y;
    VectorisedOutputs(const VectorisedSobel& twin, const Image& src) {
        lum.img = Image{12345, 678, 9, nullptr};
        angle.img = Image{12345, 678, 9, nullptr};
        twin.stage(&src, &lum.img, &angle.img);
        x.img = twin.xSobel(&src);
        y.img = twin.ySobel(&src);
    }
};

}  // namespace

// The integer weights make every interior sum exact, and the border ring comes
// from the scalar step: magnitude, direction and both response images equal
// the scalar stage's byte for byte on every shape. The output records are
// filled whole and the input is kept.
TEST_P(ApplySobelOperator_asm, EqualsTheScalarStageOnEveryShape) {
    const auto check = [](const Image& src, const std::string& what) {
        if (::testing::Test::HasFailure()) return;
        const std::vector<uint8_t> before = imageBytes(src);
        SobelRun scalar(&src);
        const VectorisedOutputs vectorised(GetParam(), src);
        OwnedImage xScalar, yScalar;
        xScalar.img = xSobel_c(&src);
        yScalar.img = ySobel_c(&src);
        EXPECT_TRUE(hasFormat(vectorised.lum.img, src.width, src.height, 1)) << what << ", magnitude";
        EXPECT_TRUE(hasFormat(vectorised.angle.img, src.width, src.height, 1)) << what << ", direction";
        EXPECT_TRUE(hasFormat(vectorised.x.img, src.width, src.height, 1)) << what << ", X response";
        EXPECT_TRUE(hasFormat(vectorised.y.img, src.width, src.height, 1)) << what << ", Y response";
        ASSERT_EQ(imageBytes(src), before) << what << ": the input changed";
        if (::testing::Test::HasFailure()) return;
        EXPECT_TRUE(sameImages(scalar.lum.img, vectorised.lum.img, what + ", magnitude"));
        EXPECT_TRUE(sameImages(scalar.angle.img, vectorised.angle.img, what + ", direction"));
        EXPECT_TRUE(sameImages(xScalar.img, vectorised.x.img, what + ", X response"));
        EXPECT_TRUE(sameImages(yScalar.img, vectorised.y.img, what + ", Y response"));
    };
    forEachSweepImage(1, 3, [&](const Image& src, const std::string& shape) { check(src, shape + " full-range"); });
    forEachSweepImage(1, 3003, [&](const Image& src, const std::string& shape) { check(src, shape + " low-contrast"); },
                      lowContrast);
}

// Each vectorised stage asserts in its own name, and the step images'
// producers through the response helper, before any kernel runs.
TEST_P(SobelAsmDeathTest, EveryEntryRejectsImagesOfMoreThanOneBytePerPixel) {
    OwnedImage rgb(4, 4, 3, 10);
    const VectorisedSobel& twin = GetParam();
    const auto stage = [&] {
        OwnedImage lum, angle;
        twin.stage(&rgb.img, &lum.img, &angle.img);
    };
    EXPECT_DEATH(stage(), std::string(twin.stageName) + ".*src->bpp == 1");
    EXPECT_DEATH(free(twin.xSobel(&rgb.img).data), "src->bpp == 1") << "xSobel of " << twin.row;
    EXPECT_DEATH(free(twin.ySobel(&rgb.img).data), "src->bpp == 1") << "ySobel of " << twin.row;
}

TEST_P(ApplySobelOperator_asm, ZeroSizedImage) {
    for (const auto& side : {std::pair<uint32_t, uint32_t>{0, 4}, {4, 0}, {0, 0}}) {
        OwnedImage src(side.first, side.second, 1);
        const VectorisedOutputs outputs(GetParam(), src.img);
        for (const OwnedImage* g : {&outputs.lum, &outputs.angle, &outputs.x, &outputs.y}) {
            EXPECT_EQ(g->img.width, side.first);
            EXPECT_EQ(g->img.height, side.second);
            EXPECT_EQ(g->img.bpp, 1);
        }
    }
}

namespace {

// 3 x 3 patches whose centre has one of the response pairs that can occur
// (gx and gy of equal parity) between a class constant and the true
// boundary at k * pi / 8; flipping columns negates gx, flipping rows gy.
struct SliverPatch {
    int gx, gy;
    uint8_t pixels[9];
    int classes[4];  // for (gx, gy), (-gx, gy), (gx, -gy), (-gx, -gy)
};
const SliverPatch kSliverPatches[] = {
    {577, 239, {0, 0, 67, 0, 128, 255, 0, 153, 0}, {90, 90, 135, 45}},
    {816, 338, {0, 0, 239, 0, 128, 255, 0, 255, 67}, {90, 90, 135, 45}},
    {915, 379, {0, 0, 255, 0, 128, 255, 0, 242, 150}, {90, 90, 135, 45}},
    {338, 816, {0, 0, 0, 0, 128, 255, 239, 255, 67}, {45, 135, 0, 0}},
};

std::vector<uint8_t> flippedPatch(const uint8_t (&pixels)[9], bool flipColumns, bool flipRows) {
    std::vector<uint8_t> p(9);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++) p[size_t(y) * 3 + x] = pixels[(flipRows ? 2 - y : y) * 3 + (flipColumns ? 2 - x : x)];
    return p;
}

}  // namespace

// The four pairs, with their sign variants, alone in a 3 x 3 image and tiled
// over a 51 x 9 image (centres in full, overlapping and first blocks).
TEST_P(ApplySobelOperator_asm, SliverPairsKeepTheScalarClass) {
    for (const SliverPatch& s : kSliverPatches) {
        for (int variant = 0; variant < 4; variant++) {
            const bool flipColumns = variant & 1, flipRows = variant & 2;
            const int gx = flipColumns ? -s.gx : s.gx, gy = flipRows ? -s.gy : s.gy;
            const std::vector<uint8_t> patch = flippedPatch(s.pixels, flipColumns, flipRows);
            OwnedImage single(3, 3, 1, patch);
            ASSERT_EQ(centreResponse(&single.img, getXMat()), gx) << "patch for (" << gx << ", " << gy << ")";
            ASSERT_EQ(centreResponse(&single.img, getYMat()), gy) << "patch for (" << gx << ", " << gy << ")";
            SobelRun scalar(&single.img);
            OwnedImage lum, angle;
            GetParam().stage(&single.img, &lum.img, &angle.img);
            EXPECT_EQ(scalar.angle.at(1, 1), s.classes[variant]) << "scalar class of (" << gx << ", " << gy << ")";
            EXPECT_EQ(angle.at(1, 1), s.classes[variant]) << "vectorised class of (" << gx << ", " << gy << ")";
            EXPECT_EQ(lum.at(1, 1), scalar.lum.at(1, 1)) << "magnitude of (" << gx << ", " << gy << ")";

            OwnedImage tiled(51, 9, 1);
            for (uint32_t y = 0; y < 9; y++)
                for (uint32_t x = 0; x < 51; x++) tiled.at(x, y) = patch[(y % 3) * 3 + x % 3];
            SobelRun tiledScalar(&tiled.img);
            OwnedImage tiledLum, tiledAngle;
            GetParam().stage(&tiled.img, &tiledLum.img, &tiledAngle.img);
            const std::string what = "tiled (" + std::to_string(gx) + ", " + std::to_string(gy) + ")";
            EXPECT_EQ(tiledScalar.angle.at(4, 4), s.classes[variant]) << what;
            EXPECT_TRUE(sameImages(tiledScalar.lum.img, tiledLum.img, what + ", magnitude"));
            EXPECT_TRUE(sameImages(tiledScalar.angle.img, tiledAngle.img, what + ", direction"));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Larger images than the sweep's: noise of both contrasts and a smooth
// image whose gradients turn through every direction.
TEST_P(ApplySobelOperator_asm, EqualsTheScalarStageOnLargeImages) {
    const uint32_t shapes[][2] = {{640, 480}, {1001, 3}, {3, 1001}, {257, 129}};
    uint32_t seed = 101;
    for (const auto& s : shapes) {
        for (int kind = 0; kind < 3; kind++) {
            const uint32_t width = s[0], height = s[1];
            std::vector<uint8_t> bytes = sobelInput(size_t(width) * height, kind == 1, seed++);
            if (kind == 2) {
                for (uint32_t y = 0; y < height; y++)
                    for (uint32_t x = 0; x < width; x++) {
                        const double r = hypot(double(x) - width / 2.0, double(y) - height / 2.0);
                        bytes[size_t(y) * width + x] = uint8_t(127.5 + 127.5 * sin(r / 9.0));
                    }
            }
            OwnedImage src(width, height, 1, bytes);
            const std::string what = std::to_string(width) + "x" + std::to_string(height) + " input kind " +
                                     std::to_string(kind);
            SobelRun scalar(&src.img);
            OwnedImage lum, angle;
            GetParam().stage(&src.img, &lum.img, &angle.img);
            ASSERT_TRUE(hasFormat(lum.img, width, height, 1)) << what << ", magnitude";
            ASSERT_TRUE(hasFormat(angle.img, width, height, 1)) << what << ", direction";
            EXPECT_TRUE(sameImages(scalar.lum.img, lum.img, what + ", magnitude"));
            EXPECT_TRUE(sameImages(scalar.angle.img, angle.img, what + ", direction"));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A wider twin against the SSE4.1 one, byte for byte: magnitude, direction
// and both step images, on every sweep shape, widths around 16, 32, 64 and
// 128 (where the rows split into blocks differently) with one to three rows,
// and large images.
TEST_P(ApplySobelOperatorTwins, GiveTheSse41TwinsBytes) {
    const auto check = [](const Image& src, const std::string& what) {
        if (::testing::Test::HasFailure()) return;
        const VectorisedOutputs want(kSse41Twin, src), got(GetParam(), src);
        EXPECT_TRUE(sameImages(want.lum.img, got.lum.img, what + ", magnitude"));
        EXPECT_TRUE(sameImages(want.angle.img, got.angle.img, what + ", direction"));
        EXPECT_TRUE(sameImages(want.x.img, got.x.img, what + ", X response"));
        EXPECT_TRUE(sameImages(want.y.img, got.y.img, what + ", Y response"));
    };
    forEachSweepImage(1, 7000, [&](const Image& src, const std::string& shape) { check(src, shape + " full-range"); });
    std::vector<std::pair<uint32_t, uint32_t>> shapes;
    for (uint32_t w : {16u, 32u, 64u, 128u}) {
        for (uint32_t width : {w - 1, w, w + 1, 2 * w - 1, 2 * w, 2 * w + 1, 3 * w - 1, 3 * w, 3 * w + 1})
            for (uint32_t height = 1; height <= 3; height++) shapes.emplace_back(width, height);
    }
    for (const auto& s : {std::pair<uint32_t, uint32_t>{640, 480}, {4099, 5}, {5, 4099}}) shapes.push_back(s);
    uint32_t seed = 7700;
    for (const auto& [width, height] : shapes) {
        for (const bool lowContrastNoise : {false, true}) {
            OwnedImage src(width, height, 1, sobelInput(size_t(width) * height, lowContrastNoise, seed++));
            check(src.img, std::to_string(width) + "x" + std::to_string(height) +
                               (lowContrastNoise ? " low-contrast" : " full-range"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ApplySobelOperator_asm, ::testing::ValuesIn(vectorised(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, SobelAsmDeathTest, ::testing::ValuesIn(vectorised(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, ApplySobelOperatorTwins, ::testing::ValuesIn(vectorised(RowSet::Wider)), RowName());

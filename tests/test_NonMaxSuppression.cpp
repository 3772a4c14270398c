#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "CpuFeatures.h"
#include "NonMaxSuppression.h"
#include "test_support.h"

namespace {

// Runs the stage on a magnitude image and a direction image of one shape.
std::vector<uint8_t> suppress(uint32_t width, uint32_t height, const std::vector<uint8_t>& lum,
                              const std::vector<uint8_t>& angle) {
    OwnedImage l(width, height, 1, lum);
    OwnedImage a(width, height, 1, angle);
    OwnedImage out;
    applyNonMaxSuppression(&l.img, &a.img, &out.img);
    EXPECT_EQ(out.img.width, width);
    EXPECT_EQ(out.img.height, height);
    EXPECT_EQ(out.img.bpp, 1);
    return imageBytes(out.img);
}

void expectImage(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected, uint32_t width,
                 const char* what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); i++) {
        EXPECT_EQ(actual[i], expected[i]) << what << " at (" << i % width << ", " << i / width << ")";
    }
}

// Reference: neighbour offsets per class, each coordinate clamped to the image.
uint8_t referenceThinned(const std::vector<uint8_t>& lum, uint32_t width, uint32_t height, uint32_t x,
                         uint32_t y, uint8_t cls) {
    int dxA = 0, dyA = 0;
    if (cls == 0) dyA = -1;
    if (cls == 45) dxA = dyA = -1;
    if (cls == 90) dxA = -1;
    if (cls == 135) dxA = -1, dyA = 1;
    auto valueAt = [&](int dx, int dy) {
        const int nx = std::clamp(int(x) + dx, 0, int(width) - 1);
        const int ny = std::clamp(int(y) + dy, 0, int(height) - 1);
        return lum[size_t(ny) * width + nx];
    };
    const uint8_t b = valueAt(0, 0);
    return (b >= valueAt(dxA, dyA) && b >= valueAt(-dxA, -dyA)) ? b : 0;
}

}  // namespace

TEST(NonMaxSuppression, SinglePixelIsKeptWhateverItsClass) {
    for (uint8_t cls : {0, 45, 90, 135}) {
        EXPECT_EQ(suppress(1, 1, {77}, {cls}), std::vector<uint8_t>{77}) << "class " << int(cls);
    }
}

TEST(NonMaxSuppression, UniformMagnitudeComesOutUnchanged) {
    for (uint8_t cls : {0, 45, 90, 135}) {
        const std::vector<uint8_t> lum(5 * 4, 90);
        expectImage(suppress(5, 4, lum, std::vector<uint8_t>(lum.size(), cls)), lum, 5, "uniform 90");
    }
}

TEST(NonMaxSuppression, WideRidgeKeepsTiesAndDropsWeakerFlanks) {
    expectImage(suppress(4, 1, {10, 20, 20, 10}, {90, 90, 90, 90}), {0, 20, 20, 0}, 4, "row 10 20 20 10");
    // The same profile down a column under class 0.
    expectImage(suppress(1, 4, {10, 20, 20, 10}, {0, 0, 0, 0}), {0, 20, 20, 0}, 1, "column 10 20 20 10");
}

// Class 0 in the top row compares with itself and the pixel below; in the
// bottom row with the pixel above and itself.
TEST(NonMaxSuppression, TopAndBottomRowsCompareVerticallyWithinTheImage) {
    const std::vector<uint8_t> lum = {50, 50, 50,
                                      40, 50, 60};
    expectImage(suppress(3, 2, lum, std::vector<uint8_t>(6, 0)), {50, 50, 0, 0, 50, 60}, 3, "class 0");
}

TEST(NonMaxSuppression, ZeroMagnitudeStaysZeroAndStrongTiesStay) {
    expectImage(suppress(3, 1, {0, 0, 0}, {90, 90, 90}), {0, 0, 0}, 3, "zeros");
    expectImage(suppress(3, 1, {9, 0, 9}, {90, 90, 90}), {9, 0, 9}, 3, "zero between stronger");
    expectImage(suppress(3, 1, {255, 255, 200}, {90, 90, 90}), {255, 255, 0}, 3, "255 beside 255");
}

// Pixel (x, y) of a w x h image of 50s, with one neighbour raised to 60:
// the pixel is suppressed exactly when the raised neighbour is one its class names.
TEST(IsMax, ComparesWithTheNeighboursOfItsClassClampedToTheImage) {
    struct Case {
        uint32_t width, height, x, y;
        uint8_t cls;
        uint32_t nx, ny;  // raised neighbour
        bool kept;
    };
    const Case cases[] = {
        // Interior pixel of a 3 x 3 image.
        {3, 3, 1, 1, 0, 1, 0, false},
        {3, 3, 1, 1, 0, 1, 2, false},
        {3, 3, 1, 1, 0, 0, 1, true},
        {3, 3, 1, 1, 45, 0, 0, false},
        {3, 3, 1, 1, 45, 2, 2, false},
        {3, 3, 1, 1, 45, 2, 0, true},
        {3, 3, 1, 1, 90, 0, 1, false},
        {3, 3, 1, 1, 90, 2, 1, false},
        {3, 3, 1, 1, 90, 1, 0, true},
        {3, 3, 1, 1, 135, 0, 2, false},
        {3, 3, 1, 1, 135, 2, 0, false},
        {3, 3, 1, 1, 135, 0, 0, true},
        // Left border: 45 looks directly above and down-right, 135 directly below and up-right.
        {3, 3, 0, 1, 45, 0, 0, false},
        {3, 3, 0, 1, 45, 1, 2, false},
        {3, 3, 0, 1, 45, 0, 2, true},
        {3, 3, 0, 1, 45, 1, 0, true},
        {3, 3, 0, 1, 135, 0, 2, false},
        {3, 3, 0, 1, 135, 1, 0, false},
        {3, 3, 0, 1, 135, 0, 0, true},
        {3, 3, 0, 1, 135, 1, 2, true},
        // Right border and corners.
        {3, 3, 2, 1, 45, 1, 0, false},
        {3, 3, 2, 1, 45, 2, 2, false},
        {3, 3, 2, 1, 135, 1, 2, false},
        {3, 3, 2, 1, 135, 2, 0, false},
        {3, 3, 0, 0, 45, 1, 1, false},
        {3, 3, 0, 0, 135, 1, 0, false},
        {3, 3, 0, 0, 135, 0, 1, false},
        {3, 3, 2, 2, 45, 1, 1, false},
        {3, 3, 2, 2, 135, 1, 2, false},
        {3, 3, 2, 2, 135, 2, 1, false},
        // One pixel wide: the diagonals fall back onto the column, 90 onto the pixel itself.
        {1, 3, 0, 1, 45, 0, 0, false},
        {1, 3, 0, 1, 45, 0, 2, false},
        {1, 3, 0, 1, 135, 0, 2, false},
        {1, 3, 0, 1, 135, 0, 0, false},
        {1, 3, 0, 1, 90, 0, 0, true},
        {1, 3, 0, 1, 90, 0, 2, true},
        // One row: the diagonals fall back onto the row, 0 onto the pixel itself.
        {3, 1, 1, 0, 45, 0, 0, false},
        {3, 1, 1, 0, 135, 2, 0, false},
        {3, 1, 1, 0, 0, 0, 0, true},
        {3, 1, 1, 0, 0, 2, 0, true},
    };
    for (const Case& c : cases) {
        OwnedImage img(c.width, c.height, 1, 50);
        img.at(c.nx, c.ny) = 60;
        EXPECT_EQ(isMax(&img.img, c.x, c.y, c.cls, 0), c.kept ? 1 : 0)
            << c.width << "x" << c.height << " pixel (" << c.x << ", " << c.y << ") class " << int(c.cls)
            << ", raised neighbour (" << c.nx << ", " << c.ny << ")";
    }
}

TEST(IsMax, UnknownDirectionKeepsThePixel) {
    OwnedImage img(2, 2, 1, {10, 200, 200, 200});
    for (uint8_t cls : {1, 44, 46, 180, 255}) {
        EXPECT_EQ(isMax(&img.img, 0, 0, cls, 0), 1) << "class " << int(cls);
        EXPECT_EQ(isMax(&img.img, 1, 1, cls, 0), 1) << "class " << int(cls);
    }
}

TEST(IsMax, ComparesTheChosenByteOfMultiBytePixels) {
    // Three pixels in a row, 3 bytes each: channel 0 rises, channel 2 falls.
    OwnedImage img(3, 1, 3, {10, 5, 90,
                             20, 5, 50,
                             30, 5, 10});
    EXPECT_EQ(isMax(&img.img, 1, 0, 90, 0), 0);
    EXPECT_EQ(isMax(&img.img, 1, 0, 90, 1), 1);
    EXPECT_EQ(isMax(&img.img, 1, 0, 90, 2), 0);
    EXPECT_EQ(isMax(&img.img, 0, 0, 90, 2), 1);
    EXPECT_EQ(isMax(&img.img, 2, 0, 90, 0), 1);
}

TEST(NonMaxSuppression, MatchesClampedNeighbourReferenceOnRandomImages) {
    const uint32_t shapes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {5, 3}, {16, 9}, {31, 17}};
    const uint8_t classes[] = {0, 45, 90, 135};
    uint32_t seed = 1;
    for (const auto& s : shapes) {
        const uint32_t w = s[0], h = s[1];
        // Few distinct magnitudes, so ties are common.
        std::vector<uint8_t> lum = randomBytes(size_t(w) * h, seed++);
        for (uint8_t& v : lum) v = uint8_t((v % 4) * 60);
        std::vector<uint8_t> angle = randomBytes(size_t(w) * h, seed++);
        for (uint8_t& v : angle) v = classes[v % 4];
        const std::vector<uint8_t> out = suppress(w, h, lum, angle);
        for (uint32_t y = 0; y < h; y++) {
            for (uint32_t x = 0; x < w; x++) {
                const size_t i = size_t(y) * w + x;
                EXPECT_EQ(out[i], referenceThinned(lum, w, h, x, y, angle[i]))
                    << w << "x" << h << " at (" << x << ", " << y << ") class " << int(angle[i]);
            }
        }
    }
}

// ---------------------------------------------------------------- vectorised twin

namespace {

using NonMaxStage = void (*)(const Image*, const Image*, Image*);
const std::vector<VectorisedStage<NonMaxStage>> kVectorised =
    vectorisedStages(RowSet::Vectorised, &Implementation::nonMaxSuppression);

class ApplyNonMaxSuppression_asm : public VectorisedRowTest<VectorisedStage<NonMaxStage>> {
  protected:
    // The scalar stage and this row's twin on one input; every pixel must agree.
    ::testing::AssertionResult sameAsScalarTwin(uint32_t width, uint32_t height, const std::vector<uint8_t>& lum,
                                                const std::vector<uint8_t>& angle, const std::string& what) const {
        OwnedImage l(width, height, 1, lum);
        OwnedImage a(width, height, 1, angle);
        const NonMaxStage vectorised = GetParam().stage;
        return twinsAgree([&](Image* dst) { applyNonMaxSuppression(&l.img, &a.img, dst); },
                          [&](Image* dst) { vectorised(&l.img, &a.img, dst); }, {&l.img, &a.img}, what);
    }
};
using NonMaxSuppressionAsmDeathTest = ApplyNonMaxSuppression_asm;

// Each byte replaced by one of `values`.
std::vector<uint8_t> drawnFrom(std::vector<uint8_t> bytes, const std::vector<uint8_t>& values) {
    for (uint8_t& b : bytes) b = values[b % values.size()];
    return bytes;
}

const std::vector<uint8_t> kClasses = {0, 45, 90, 135};

}  // namespace

TEST_P(ApplyNonMaxSuppression_asm, EqualsScalarStageOnEveryShape) {
    // Magnitudes of every byte value, and of the values around the signed
    // limit and the ends, where a signed comparison or a saturation would slip.
    const std::vector<uint8_t> edges = {0, 1, 126, 127, 128, 129, 254, 255};
    uint32_t seed = 1;
    for (const auto& [width, height] : sweepShapes()) {
        const size_t n = size_t(width) * height;
        const std::vector<uint8_t> classes = drawnFrom(randomBytes(n, seed++), kClasses);
        EXPECT_TRUE(sameAsScalarTwin(width, height, randomBytes(n, seed++), classes, "random magnitudes"));
        EXPECT_TRUE(sameAsScalarTwin(width, height, drawnFrom(randomBytes(n, seed++), edges), classes, "edge magnitudes"));
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
}

TEST_P(ApplyNonMaxSuppression_asm, EqualsScalarStageForEveryClassByte) {
    // Any class value other than 0, 45, 90, 135 keeps the pixel; all 256
    // appear, unknown ones mostly, in random images of every shape.
    uint32_t seed = 100000;
    for (const auto& [width, height] : sweepShapes()) {
        const size_t n = size_t(width) * height;
        const std::vector<uint8_t> lum = randomBytes(n, seed++);
        EXPECT_TRUE(sameAsScalarTwin(width, height, lum, randomBytes(n, seed++), "any class byte"));
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
    // Every class byte at every position of a 16-pixel block (and the border
    // columns), with strictly larger neighbours all around; at 140 pixels
    // wide, of the wider builds' blocks too.
    for (const uint32_t width : {40u, 140u}) {
        const uint32_t height = 3;
        std::vector<uint8_t> lum(size_t(width) * height, 200);
        for (uint32_t x = 0; x < width; x++) lum[width + x] = uint8_t(100 + x % 2);
        for (int first = 0; first < 256; first += 40) {
            std::vector<uint8_t> angle(lum.size());
            for (size_t i = 0; i < angle.size(); i++) angle[i] = uint8_t(first + i);
            EXPECT_TRUE(sameAsScalarTwin(width, height, lum, angle,
                                         std::to_string(width) + " wide, class bytes from " + std::to_string(first)));
        }
    }
}

TEST_P(ApplyNonMaxSuppression_asm, EqualsScalarStageOnPlateausAndTwoLevelImages) {
    // Ties decide most pixels here: B == A or B == C must keep the pixel.
    uint32_t seed = 200000;
    const std::vector<std::vector<uint8_t>> levels = {{0}, {255}, {128}, {99, 100}, {0, 255}, {127, 128}, {1, 254}};
    for (const auto& [width, height] : sweepShapes()) {
        const size_t n = size_t(width) * height;
        for (const std::vector<uint8_t>& values : levels) {
            const std::vector<uint8_t> lum = drawnFrom(randomBytes(n, seed++), values);
            const std::string what = values.size() == 1 ? "uniform " + std::to_string(values[0])
                                                        : "levels " + std::to_string(values[0]) + "/" +
                                                              std::to_string(values[1]);
            EXPECT_TRUE(sameAsScalarTwin(width, height, lum, drawnFrom(randomBytes(n, seed++), kClasses), what));
        }
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
}

TEST_P(ApplyNonMaxSuppression_asm, EqualsScalarStageOnLargeImages) {
    // Long rows (many blocks, the last one overlapping) and many rows; rows
    // narrower than one wider vector between their borders, and just wide
    // enough for one.
    const uint32_t shapes[][2] = {{4099, 5}, {1031, 33}, {18, 500}, {65535, 1}, {33, 200}, {34, 200}, {65, 100},
                                  {66, 100}, {130, 50}};
    uint32_t seed = 300000;
    for (const auto& s : shapes) {
        const size_t n = size_t(s[0]) * s[1];
        const std::vector<uint8_t> lum = randomBytes(n, seed++);
        EXPECT_TRUE(sameAsScalarTwin(s[0], s[1], lum, drawnFrom(randomBytes(n, seed++), kClasses), "large"));
    }
}

// Both twins take one-byte magnitudes and classes only.
TEST(NonMaxSuppressionDeathTest, BothTwinsRejectMultiByteInputs) {
    const std::pair<const char*, void (*)(const Image*, const Image*, Image*)> twins[] = {
        {"scalar", applyNonMaxSuppression}, {"vectorised", applyNonMaxSuppression_asm}};
    for (const auto& [name, suppress] : twins) {
        // Wide enough for the vectorised kernel, in case a check were left to it.
        OwnedImage one(20, 3, 1, 0);
        for (const uint8_t bpp : {uint8_t(3), uint8_t(4)}) {
            OwnedImage multi(20, 3, bpp, 0);
            Image dst{};
            EXPECT_DEATH(suppress(&multi.img, &one.img, &dst), "lum->bpp == 1 && angle->bpp == 1")
                << name << " twin, " << int(bpp) << "-byte magnitudes";
            EXPECT_DEATH(suppress(&one.img, &multi.img, &dst), "lum->bpp == 1 && angle->bpp == 1")
                << name << " twin, " << int(bpp) << "-byte classes";
        }
    }
}

TEST_P(NonMaxSuppressionAsmDeathTest, EveryVectorisedStageRejectsMultiByteInputs) {
    // Wide enough for every build's kernel, in case a check were left to it.
    OwnedImage one(70, 3, 1, 0);
    for (const uint8_t bpp : {uint8_t(3), uint8_t(4)}) {
        OwnedImage multi(70, 3, bpp, 0);
        Image dst{};
        EXPECT_DEATH(GetParam().stage(&multi.img, &one.img, &dst), "lum->bpp == 1 && angle->bpp == 1")
            << int(bpp) << "-byte magnitudes";
        EXPECT_DEATH(GetParam().stage(&one.img, &multi.img, &dst), "lum->bpp == 1 && angle->bpp == 1")
            << int(bpp) << "-byte classes";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ApplyNonMaxSuppression_asm, ::testing::ValuesIn(kVectorised), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, NonMaxSuppressionAsmDeathTest, ::testing::ValuesIn(kVectorised), RowName());

// Tests of the vectorised non-maximum suppression kernel, written once over
// the vector width and built for each vectorised row: SSE4.1 (module
// NonMaxSuppression_asm), AVX2 (NonMaxSuppression_avx2) and AVX-512
// (NonMaxSuppression_avx512). Every test of a build runs for each build the
// processor supports; each build writes the scalar stage's pixels in exactly
// the kernel columns, and the wider ones give the SSE4.1 build's bytes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "NonMaxSuppression.h"
#include "test_support.h"

namespace {

using NonMaxFn = void (*)(const Image*, const Image*, Image*);

// One build: the row it serves, the processor features it needs, its kernel
// and the stage entry point around it.
struct NonMaxBuild : TableRow {
    NonMaxFn kernel;
    NonMaxFn stage;
};
std::vector<NonMaxBuild> builds(RowSet set) {
    return rowParams<NonMaxBuild>(set, [](const TableRow& row) {
        return NonMaxBuild{row, row.kernels->nonMaxSuppression, row.impl->nonMaxSuppression};
    });
}

void PrintTo(const NonMaxBuild& build, std::ostream* out) { *out << build.row; }

class NonMaxBuildTest : public VectorisedRowTest<NonMaxBuild> {
  protected:
    NonMaxFn kernel() const { return GetParam().kernel; }
};
class NonMaxSuppressionAsmCoverage : public NonMaxBuildTest {};
class NonMaxSuppressionAsmTwins : public NonMaxBuildTest {};

std::vector<uint8_t> validClasses(size_t count, uint32_t seed) {
    std::vector<uint8_t> classes = randomBytes(count, seed);
    for (uint8_t& c : classes) c = uint8_t((c % 4) * 45);
    return classes;
}

}  // namespace

// The columns the kernel writes, listed rather than derived, so that a wrong
// nonMaxKernelColumns is caught even though the kernel and the stage both
// follow it: every column but the two borders (whose neighbours need
// clamping), once a row holds the borders and one whole 16-pixel block.
TEST_P(NonMaxSuppressionAsmCoverage, KernelColumnsAreTheInnerOnesOfWideEnoughRows) {
    const uint32_t cases[][3] = {{0, 0, 0},  {1, 0, 0},   {2, 0, 0},   {3, 0, 0},    {17, 0, 0},
                                 {18, 1, 17}, {19, 1, 18}, {34, 1, 33}, {70, 1, 69}, {65535, 1, 65534}};
    for (const auto& c : cases) {
        const ColumnSpan span = nonMaxKernelColumns(c[0]);
        EXPECT_EQ(span.begin, c[1]) << "width " << c[0];
        EXPECT_EQ(span.end, c[2]) << "width " << c[0];
    }
}

// Every width up to 140: rows of one 16-pixel block and more, of less than
// one wider vector (thinned in 16-pixel blocks), of one and more.
TEST_P(NonMaxSuppressionAsmCoverage, WritesExactlyTheKernelColumnsOfEveryRow) {
    // Magnitudes below the sentinel, so a written pixel never looks unwritten.
    uint32_t seed = 1;
    for (uint32_t height : {1u, 2u, 3u, 7u}) {
        for (uint32_t width = 1; width <= 140; width++) {
            const size_t n = size_t(width) * height;
            std::vector<uint8_t> lum = randomBytes(n, seed++);
            for (uint8_t& v : lum) v %= 100;
            OwnedImage l(width, height, 1, lum);
            OwnedImage a(width, height, 1, validClasses(n, seed++));
            OwnedImage dst(width, height, 1, kSentinelByte);
            kernel()(&l.img, &a.img, &dst.img);
            // The scalar stage's pixels in the kernel's columns, the sentinel elsewhere.
            OwnedImage expected;
            applyNonMaxSuppression(&l.img, &a.img, &expected.img);
            const ColumnSpan span = nonMaxKernelColumns(width);
            for (uint32_t y = 0; y < height; y++) {
                for (uint32_t x = 0; x < width; x++) {
                    if (x < span.begin || x >= span.end) expected.at(x, y) = kSentinelByte;
                }
            }
            ASSERT_TRUE(sameImages(expected.img, dst.img,
                                   "kernel columns [" + std::to_string(span.begin) + ", " + std::to_string(span.end) +
                                       "), the rest unwritten"));
        }
    }
}

TEST_P(NonMaxSuppressionAsmCoverage, ReadsNoByteOutsideEitherInput) {
    // Each input alone ends right at a guard page or starts right after one;
    // the stage (kernel plus border columns) must read only inside them.
    const uint32_t widths[] = {1,  2,  15, 16, 17, 18, 19, 31, 32,  33,  34,  35,  48,  49,
                               63, 64, 65, 66, 67, 97, 100, 127, 128, 129, 130, 131, 200};
    uint32_t seed = 5000;
    for (uint32_t width : widths) {
        for (uint32_t height : {1u, 2u, 3u, 5u}) {
            const size_t n = size_t(width) * height;
            const std::vector<uint8_t> lum = randomBytes(n, seed++);
            const std::vector<uint8_t> angle = validClasses(n, seed++);
            OwnedImage lumCopy(width, height, 1, lum);
            OwnedImage angleCopy(width, height, 1, angle);
            OwnedImage expected;
            applyNonMaxSuppression(&lumCopy.img, &angleCopy.img, &expected.img);
            for (bool lumAtEnd : {true, false}) {
                for (bool angleAtEnd : {true, false}) {
                    GuardedBytes lumBytes(n, lumAtEnd);
                    GuardedBytes angleBytes(n, angleAtEnd);
                    memcpy(lumBytes.data, lum.data(), n);
                    memcpy(angleBytes.data, angle.data(), n);
                    const Image l{width, height, 1, lumBytes.data};
                    const Image a{width, height, 1, angleBytes.data};
                    OwnedImage out;
                    GetParam().stage(&l, &a, &out.img);
                    EXPECT_TRUE(sameImages(expected.img, out.img,
                                           std::string("magnitudes ") + (lumAtEnd ? "ending at" : "starting after") +
                                               " a guard page, classes " + (angleAtEnd ? "ending at" : "starting after") +
                                               " one"));
                }
            }
        }
    }
}

// A wider build's kernel against the SSE4.1 one, byte for byte, the columns
// neither writes included (both outputs start as the sentinel): on every
// sweep shape with valid classes and with any class byte, every width up to
// 300 (around 16, 32, 64, 128 and their multiples) in rows of 1 to 3, large
// random images, and the guard-page placements of both inputs.
TEST_P(NonMaxSuppressionAsmTwins, GiveTheSse41BuildsBytes) {
    // Stops at the first difference, which the message shows.
    bool same = true;
    const auto check = [&](const Image& lum, const Image& angle, const std::string& label) {
        if (!same) return;
        OwnedImage want(lum.width, lum.height, 1, kSentinelByte), got(lum.width, lum.height, 1, kSentinelByte);
        applyNonMaxSuppression_asm_impl(&lum, &angle, &want.img);
        kernel()(&lum, &angle, &got.img);
        const ::testing::AssertionResult result = sameImages(want.img, got.img, label);
        EXPECT_TRUE(result);
        same = bool(result);
    };
    uint32_t seed = 20000;
    const auto checkRandom = [&](uint32_t width, uint32_t height, const std::string& label) {
        const size_t n = size_t(width) * height;
        const OwnedImage lum(width, height, 1, randomBytes(n, seed++));
        check(lum.img, OwnedImage(width, height, 1, validClasses(n, seed++)).img, label + ", valid classes");
        check(lum.img, OwnedImage(width, height, 1, randomBytes(n, seed++)).img, label + ", any class byte");
    };
    std::vector<std::pair<uint32_t, uint32_t>> shapes = sweepShapes();
    for (uint32_t width = 1; width <= 300; width++) {
        for (uint32_t height : {1u, 2u, 3u}) shapes.emplace_back(width, height);
    }
    for (const auto& large : {std::pair<uint32_t, uint32_t>{4099, 5}, {1031, 33}, {509, 255}, {66, 500}}) {
        shapes.push_back(large);
    }
    for (const auto& [width, height] : shapes) {
        checkRandom(width, height, std::to_string(width) + "x" + std::to_string(height));
    }
    for (uint32_t width : {18u, 33u, 34u, 35u, 65u, 66u, 67u, 97u, 129u, 130u, 131u}) {
        const uint32_t height = 3;
        const std::vector<uint8_t> lum = randomBytes(size_t(width) * height, seed++);
        const OwnedImage angle(width, height, 1, validClasses(size_t(width) * height, seed++));
        forEachGuardedPlacement(width, height, 1, lum, [&](const Image& l, const std::string& label) {
            check(l, angle.img, std::to_string(width) + "x3, magnitudes: " + label);
        });
        const OwnedImage l(width, height, 1, lum);
        forEachGuardedPlacement(width, height, 1, imageBytes(angle.img), [&](const Image& a, const std::string& label) {
            check(l.img, a, std::to_string(width) + "x3, classes: " + label);
        });
    }
}

// The output at every address modulo 64 (the AVX-512 build aligns most of
// its stores to the output), rows of widths around one, two and three wide
// vectors: the kernel writes the SSE4.1 build's pixels in exactly the kernel
// columns, and nothing around the image.
TEST_P(NonMaxSuppressionAsmTwins, WriteTheSameColumnsWhereverTheOutputLies) {
    uint32_t seed = 40000;
    for (const uint32_t width : {66u, 67u, 100u, 131u, 200u, 260u}) {
        const uint32_t height = 3;
        const size_t n = size_t(width) * height;
        const OwnedImage lum(width, height, 1, randomBytes(n, seed++));
        const OwnedImage angle(width, height, 1, validClasses(n, seed++));
        OwnedImage want(width, height, 1, kSentinelByte);
        applyNonMaxSuppression_asm_impl(&lum.img, &angle.img, &want.img);
        for (uint32_t offset = 0; offset < 64; offset++) {
            std::vector<uint8_t> block(n + 64, kSentinelByte);
            Image got{width, height, 1, block.data() + offset};
            kernel()(&lum.img, &angle.img, &got);
            const std::string where = std::to_string(width) + "x3, output at " + std::to_string(offset) +
                                      " bytes into its block";
            ASSERT_TRUE(sameImages(want.img, got, where));
            // Nor a byte around the image.
            for (size_t i = 0; i < block.size(); i++) {
                if (i < offset || i >= offset + n) {
                    ASSERT_EQ(block[i], kSentinelByte) << where << ", byte " << i;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, NonMaxSuppressionAsmCoverage, ::testing::ValuesIn(builds(RowSet::Vectorised)),
                         RowName());
INSTANTIATE_TEST_SUITE_P(Rows, NonMaxSuppressionAsmTwins, ::testing::ValuesIn(builds(RowSet::Wider)), RowName());

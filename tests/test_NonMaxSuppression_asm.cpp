// Tests of the vectorised non-maximum suppression kernel (module NonMaxSuppression_asm).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "NonMaxSuppression.h"
#include "test_support.h"

namespace {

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
TEST(NonMaxSuppressionAsmCoverage, KernelColumnsAreTheInnerOnesOfWideEnoughRows) {
    const uint32_t cases[][3] = {{0, 0, 0},  {1, 0, 0},   {2, 0, 0},   {3, 0, 0},    {17, 0, 0},
                                 {18, 1, 17}, {19, 1, 18}, {34, 1, 33}, {70, 1, 69}, {65535, 1, 65534}};
    for (const auto& c : cases) {
        const ColumnSpan span = nonMaxKernelColumns(c[0]);
        EXPECT_EQ(span.begin, c[1]) << "width " << c[0];
        EXPECT_EQ(span.end, c[2]) << "width " << c[0];
    }
}

TEST(NonMaxSuppressionAsmCoverage, WritesExactlyTheKernelColumnsOfEveryRow) {
    // Magnitudes below the sentinel, so a written pixel never looks unwritten.
    uint32_t seed = 1;
    for (uint32_t height : {1u, 2u, 3u, 7u}) {
        for (uint32_t width = 1; width <= 70; width++) {
            const size_t n = size_t(width) * height;
            std::vector<uint8_t> lum = randomBytes(n, seed++);
            for (uint8_t& v : lum) v %= 100;
            OwnedImage l(width, height, 1, lum);
            OwnedImage a(width, height, 1, validClasses(n, seed++));
            OwnedImage dst(width, height, 1, kSentinelByte);
            applyNonMaxSuppression_asm_impl(&l.img, &a.img, &dst.img);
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

TEST(NonMaxSuppressionAsmCoverage, ReadsNoByteOutsideEitherInput) {
    // Each input alone ends right at a guard page or starts right after one;
    // the twin (kernel plus border columns) must read only inside them.
    const uint32_t widths[] = {1, 2, 15, 16, 17, 18, 19, 31, 32, 33, 34, 35, 48, 49, 100};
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
                    applyNonMaxSuppression_asm(&l, &a, &out.img);
                    EXPECT_TRUE(sameImages(expected.img, out.img,
                                           std::string("magnitudes ") + (lumAtEnd ? "ending at" : "starting after") +
                                               " a guard page, classes " + (angleAtEnd ? "ending at" : "starting after") +
                                               " one"));
                }
            }
        }
    }
}

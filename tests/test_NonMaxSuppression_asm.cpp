// Tests of the vectorised non-maximum suppression kernel (module NonMaxSuppression_asm).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "NonMaxSuppression.h"
#include "test_support.h"

namespace {

const uint8_t kSentinel = 0xa5;

// Scalar stage output for one input.
std::vector<uint8_t> scalarThinned(const Image& lum, const Image& angle) {
    OwnedImage out;
    applyNonMaxSuppression(&lum, &angle, &out.img);
    return imageBytes(out.img);
}

std::vector<uint8_t> validClasses(size_t count, uint32_t seed) {
    std::vector<uint8_t> classes = randomBytes(count, seed);
    for (uint8_t& c : classes) c = uint8_t((c % 4) * 45);
    return classes;
}

}  // namespace

TEST(NonMaxSuppressionAsmCoverage, WritesExactlyTheInnerColumnsOfWideEnoughImages) {
    // Magnitudes below the sentinel, so a written pixel never looks unwritten.
    uint32_t seed = 1;
    for (uint32_t height : {1u, 2u, 3u, 7u}) {
        for (uint32_t width = 1; width <= 70; width++) {
            const size_t n = size_t(width) * height;
            std::vector<uint8_t> lum = randomBytes(n, seed++);
            for (uint8_t& v : lum) v %= 100;
            OwnedImage l(width, height, 1, lum);
            OwnedImage a(width, height, 1, validClasses(n, seed++));
            OwnedImage dst(width, height, 1, kSentinel);
            applyNonMaxSuppression_asm_impl(&l.img, &a.img, &dst.img);
            const std::vector<uint8_t> expected = scalarThinned(l.img, a.img);
            const bool kernelRows = width >= nonMaxKernelMinWidth;
            int mismatches = 0;
            for (uint32_t y = 0; y < height; y++) {
                for (uint32_t x = 0; x < width; x++) {
                    const bool written = kernelRows && x >= 1 && x + 1 < width;
                    const uint8_t want = written ? expected[size_t(y) * width + x] : kSentinel;
                    if (dst.at(x, y) != want && ++mismatches <= 5) {
                        ADD_FAILURE() << width << "x" << height << " at (" << x << ", " << y << "): kernel "
                                      << int(dst.at(x, y)) << ", expected " << int(want)
                                      << (written ? " (scalar rule)" : " (must stay unwritten)");
                    }
                }
            }
            if (mismatches) return;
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
            const std::vector<uint8_t> expected = scalarThinned(lumCopy.img, angleCopy.img);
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
                    EXPECT_EQ(imageBytes(out.img), expected)
                        << width << "x" << height << ", magnitudes " << (lumAtEnd ? "ending at" : "starting after")
                        << " a guard page, classes " << (angleAtEnd ? "ending at" : "starting after") << " one";
                }
            }
        }
    }
}

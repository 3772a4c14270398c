// Tests of the vectorised double-threshold kernel (module Threshold_asm).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "Threshold.h"
#include "test_support.h"

namespace {

const uint8_t kSentinel = 0xa5;


using ThresholdFn = void (*)(const Image*, unsigned char, unsigned char, unsigned char, unsigned char, Image*);

SentinelCopy& sentinelKernel() {
    static SentinelCopy copy(kernelObjectPath("Threshold_asm"));
    return copy;
}

struct Output {
    Image img{};
    ~Output() { free(img.data); }
};

// The kernel's rule: strictly greater than each threshold.
uint8_t kernelLevel(uint8_t v, uint8_t low, uint8_t high, uint8_t vlow, uint8_t vHigh) {
    if (v > high) return vHigh;
    if (v > low) return vlow;
    return 0;
}

// Pixels the kernel classifies: 16 * floor((n - 1) / 16), none for n = 0.
uint32_t kernelPixels(uint32_t n) { return n == 0 ? 0 : 16 * ((n - 1) / 16); }

// Allocated with malloc, hence 16-byte aligned as the kernel's loads require.
std::vector<uint8_t> allValuesThenPadding() {
    std::vector<uint8_t> bytes(256 + 16, 0);
    for (int v = 0; v < 256; v++) bytes[v] = uint8_t(v);
    return bytes;
}

}  // namespace

TEST(ThresholdAsmValues, EveryValueFollowsTheGreaterThanRule) {
    struct Case {
        uint8_t low, high, vlow, vHigh;
    };
    const Case cases[] = {
        {30, 120, 128, 255}, {0, 0, 128, 255}, {0, 255, 128, 255}, {120, 30, 128, 255}, {100, 100, 128, 255},
        {1, 254, 128, 255},  {255, 255, 128, 255}, {254, 255, 7, 200}, {10, 20, 255, 1},  {50, 60, 0, 0},
    };
    const std::vector<uint8_t> bytes = allValuesThenPadding();
    OwnedImage src(16, 17, 1, bytes);  // 272 pixels: the kernel classifies 0 .. 255
    ASSERT_GE(kernelPixels(272), 256u);
    for (const Case& c : cases) {
        Output dst;
        applyThresholdLowHigh_asm_impl_1bpp(&src.img, c.low, c.high, c.vlow, c.vHigh, &dst.img);
        ASSERT_NE(dst.img.data, nullptr);
        for (int v = 0; v < 256; v++) {
            EXPECT_EQ(dst.img.data[v], kernelLevel(uint8_t(v), c.low, c.high, c.vlow, c.vHigh))
                << "value " << v << " (pixel " << v << ") with thresholds " << int(c.low) << "/" << int(c.high)
                << ", levels " << int(c.vlow) << "/" << int(c.vHigh);
        }
    }
}

TEST(ThresholdAsmValues, DiffersFromScalarRuleOnlyInTheDocumentedCases) {
    // Where the two rules disagree: v = low < high (vlow vs 0), v = high > low
    // (vHigh vs vlow), v = low = high (vHigh vs 0), high < v < low (0 vs vHigh).
    const uint8_t pairs[][2] = {{30, 120}, {120, 30}, {77, 77}, {0, 0}, {255, 255}, {0, 255}, {200, 100}};
    const std::vector<uint8_t> bytes = allValuesThenPadding();
    OwnedImage src(272, 1, 1, bytes);
    for (const auto& p : pairs) {
        const uint8_t low = p[0], high = p[1];
        Output dst;
        applyThresholdLowHigh_asm_impl_1bpp(&src.img, low, high, 128, 255, &dst.img);
        ASSERT_NE(dst.img.data, nullptr);
        for (int v = 0; v < 256; v++) {
            const uint8_t scalar = thresholdLevel(uint16_t(v), low, high, 128, 255);
            uint8_t expected = scalar;
            if (v == low && low < high) expected = 0;
            else if (v == high && high > low) expected = 128;
            else if (v == low && low == high) expected = 0;
            else if (high < v && v < low) expected = 255;
            EXPECT_EQ(dst.img.data[v], expected) << "value " << v << " with thresholds " << int(low) << "/"
                                                 << int(high) << ", scalar rule gives " << int(scalar);
        }
    }
}

TEST(ThresholdAsmCoverage, WritesExactlyTheWholeBlocksBeforeTheLastPixel) {
    SENTINEL_KERNEL(ThresholdFn, classify, "Threshold_asm", "applyThresholdLowHigh_asm_impl_1bpp");
    struct Case {
        uint32_t width, height;
        uint32_t written;  // pixels 0 .. written - 1
    };
    const Case cases[] = {{16, 1, 0},  {4, 4, 0},  {17, 1, 16}, {32, 1, 16}, {8, 4, 16}, {40, 1, 32},
                          {5, 8, 32},  {3, 3, 0},  {1, 1, 0},   {0, 7, 0},   {7, 0, 0},  {33, 1, 32},
                          {48, 1, 32}, {49, 1, 48}, {100, 3, 288}};
    for (const Case& c : cases) {
        const uint32_t n = c.width * c.height;
        EXPECT_EQ(kernelPixels(n), c.written);
        const std::vector<uint8_t> bytes = randomBytes(n, n);
        OwnedImage src(c.width, c.height, 1, bytes);
        Output dst;
        dst.img = Image{1, 2, 3, nullptr};
        classify(&src.img, 30, 120, 128, 255, &dst.img);
        ASSERT_NE(dst.img.data, nullptr);
        EXPECT_EQ(dst.img.width, c.width);
        EXPECT_EQ(dst.img.height, c.height);
        EXPECT_EQ(dst.img.bpp, 1);
        // Levels are 0, 128 or 255, never the sentinel.
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t expected = i < c.written ? kernelLevel(bytes[i], 30, 120, 128, 255) : kSentinel;
            EXPECT_EQ(dst.img.data[i], expected) << c.width << "x" << c.height << " pixel " << i << " (value "
                                                 << int(bytes[i]) << ")"
                                                 << (i < c.written ? "" : " must stay unwritten");
        }
    }
}

TEST(ThresholdAsmCoverage, ReadsNoByteOutsideTheSource) {
    // The kernel's loads are aligned: the source can start right after a
    // guard page for any size, and end right at one when its size is a
    // multiple of 16.
    for (uint32_t n = 0; n <= 80; n++) {
        const std::vector<uint8_t> bytes = randomBytes(n, 1000 + n);
        for (bool endAtGuard : {true, false}) {
            if (endAtGuard && n % 16 != 0) continue;
            GuardedBytes storage(n, endAtGuard);
            if (n) memcpy(storage.data, bytes.data(), n);
            const Image src{n, 1, 1, storage.data};
            Output dst;
            applyThresholdLowHigh_asm_impl_1bpp(&src, 40, 90, 128, 255, &dst.img);
            ASSERT_NE(dst.img.data, nullptr);
            for (uint32_t i = 0; i < kernelPixels(n); i++)
                EXPECT_EQ(dst.img.data[i], kernelLevel(bytes[i], 40, 90, 128, 255))
                    << n << " pixels, pixel " << i << (endAtGuard ? " (ending at a guard page)" : "");
        }
    }
}

TEST(ThresholdAsmAllocation, FailedAllocationSetsTheFormatWithNullData) {
    SentinelCopy& copy = sentinelKernel();
    if (!copy.error.empty()) GTEST_SKIP() << copy.error;
    const auto classify = reinterpret_cast<ThresholdFn>(copy.symbol("applyThresholdLowHigh_asm_impl_1bpp"));
    ASSERT_NE(classify, nullptr);
    GuardedBytes nothing(0, true);  // nothing may be read either
    const Image src{40, 2, 1, nothing.data};
    Image dst{0, 0, 0, reinterpret_cast<uint8_t*>(&copy)};
    copy.failNextAllocation();
    classify(&src, 30, 120, 128, 255, &dst);
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_EQ(dst.width, 40u);
    EXPECT_EQ(dst.height, 2u);
    EXPECT_EQ(dst.bpp, 1);
}

TEST(ThresholdAsmValues, EveryValueAndThresholdPairFollowsTheGreaterThanRule) {
    // All 2^24 (value, low, high) combinations, with the two levels varied
    // from pair to pair so that each selection shows which level it took.
    const std::vector<uint8_t> bytes = allValuesThenPadding();
    OwnedImage src(272, 1, 1, bytes);
    int mismatches = 0;
    for (int low = 0; low < 256; low++) {
        for (int high = 0; high < 256; high++) {
            const uint8_t vlow = uint8_t(low * 7 + high * 3 + 1);
            const uint8_t vHigh = uint8_t(~vlow);
            Output dst;
            applyThresholdLowHigh_asm_impl_1bpp(&src.img, uint8_t(low), uint8_t(high), vlow, vHigh, &dst.img);
            ASSERT_NE(dst.img.data, nullptr);
            for (int v = 0; v < 256; v++) {
                const uint8_t expected = kernelLevel(uint8_t(v), uint8_t(low), uint8_t(high), vlow, vHigh);
                if (dst.img.data[v] != expected && ++mismatches <= 5)
                    ADD_FAILURE() << "value " << v << " with thresholds " << low << "/" << high << ", levels "
                                  << int(vlow) << "/" << int(vHigh) << ": kernel " << int(dst.img.data[v])
                                  << ", expected " << int(expected);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The 64-pixel passes and the single blocks after them must write exactly
// the blocks the 16-pixel loop wrote, with its rule, on every shape.
TEST(ThresholdAsmCoverage, MatchesTheGreaterThanRuleAndCoverageOnEveryShape) {
    SentinelCopy& copy = sentinelKernel();
    if (!copy.error.empty()) GTEST_SKIP() << copy.error;
    const auto classify = reinterpret_cast<ThresholdFn>(copy.symbol("applyThresholdLowHigh_asm_impl_1bpp"));
    ASSERT_NE(classify, nullptr);
    // Levels never equal to the sentinel, so a written pixel cannot pass for an unwritten one.
    const uint8_t settings[][4] = {{30, 120, 128, 255}, {120, 30, 128, 255}, {77, 77, 1, 2}, {0, 255, 255, 0}};
    uint32_t seed = 4000;
    for (const auto& [width, height] : sweepShapes()) {
        const uint32_t n = width * height;
        const std::vector<uint8_t> bytes = randomBytes(n, seed++);
        OwnedImage src(width, height, 1, bytes);
        for (const auto& s : settings) {
            Output dst;
            classify(&src.img, s[0], s[1], s[2], s[3], &dst.img);
            ASSERT_NE(dst.img.data, nullptr);
            int mismatches = 0;
            for (uint32_t i = 0; i < n; i++) {
                const uint8_t expected = i < kernelPixels(n) ? kernelLevel(bytes[i], s[0], s[1], s[2], s[3]) : kSentinel;
                if (dst.img.data[i] != expected && ++mismatches <= 5) {
                    ADD_FAILURE() << width << "x" << height << " at (" << i % width << ", " << i / width << "), value "
                                  << int(bytes[i]) << ", thresholds " << int(s[0]) << "/" << int(s[1]) << ": kernel "
                                  << int(dst.img.data[i]) << ", expected " << int(expected)
                                  << (i < kernelPixels(n) ? "" : " (must stay unwritten)");
                }
            }
            if (mismatches) return;
        }
    }
}

TEST(ThresholdAsmCoverage, ReadsNoByteOutsideTheSourceOnEveryShape) {
    // Aligned loads: every sweep shape starts right after a guard page, and
    // ends right at one when its size is a multiple of 16.
    uint32_t seed = 6000;
    for (const auto& [width, height] : sweepShapes()) {
        const uint32_t n = width * height;
        const std::vector<uint8_t> bytes = randomBytes(n, seed++);
        for (bool endAtGuard : {true, false}) {
            if (endAtGuard && n % 16 != 0) continue;
            GuardedBytes storage(n, endAtGuard);
            memcpy(storage.data, bytes.data(), n);
            const Image src{width, height, 1, storage.data};
            Output dst;
            applyThresholdLowHigh_asm_impl_1bpp(&src, 40, 90, 128, 255, &dst.img);
            ASSERT_NE(dst.img.data, nullptr);
            int mismatches = 0;
            for (uint32_t i = 0; i < kernelPixels(n); i++) {
                if (dst.img.data[i] != kernelLevel(bytes[i], 40, 90, 128, 255) && ++mismatches <= 5)
                    ADD_FAILURE() << width << "x" << height << " pixel " << i << (endAtGuard ? " (ending at" : " (after")
                                  << " a guard page): kernel " << int(dst.img.data[i]) << ", expected "
                                  << int(kernelLevel(bytes[i], 40, 90, 128, 255));
            }
            if (mismatches) return;
        }
    }
}

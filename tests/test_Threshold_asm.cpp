// Tests of the vectorised double-threshold kernel, written once over the
// vector width and built for each vectorised row: SSE4.1 (module
// Threshold_asm), AVX2 (Threshold_avx2) and AVX-512 (Threshold_avx512). Every
// test runs for each build the processor supports; each build follows the
// kernel's greater-than rule over exactly the coverage, and the wider ones
// give the SSE4.1 build's bytes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "CpuFeatures.h"
#include "Threshold.h"
#include "test_support.h"

namespace {

using ThresholdFn = void (*)(const Image*, unsigned char, unsigned char, unsigned char, unsigned char, Image*);

std::vector<KernelBuild<ThresholdFn>> builds(RowSet set) {
    return kernelBuilds(set, &KernelEntryPoints::thresholdLowHigh, "Threshold", "applyThresholdLowHigh", "_impl_1bpp");
}

using ThresholdBuildTest = KernelBuildTest<ThresholdFn>;
class ThresholdAsmValues : public ThresholdBuildTest {};
class ThresholdAsmCoverage : public ThresholdBuildTest {};
class ThresholdAsmAllocation : public ThresholdBuildTest {};
class ThresholdAsmTwins : public ThresholdBuildTest {};

// The kernel's level of pixel i of src under one setting.
PixelRule kernelRuleOn(const Image& src, uint8_t low, uint8_t high, uint8_t vlow, uint8_t vHigh) {
    return [&src, low, high, vlow, vHigh](size_t i) { return thresholdKernelRule(src.data[i], low, high, vlow, vHigh); };
}

std::string settingName(int low, int high, int vlow, int vHigh) {
    return "thresholds " + std::to_string(low) + "/" + std::to_string(high) + ", levels " + std::to_string(vlow) +
           "/" + std::to_string(vHigh);
}

// Every byte value once, then a block of padding: 272 pixels, of which the
// kernel classifies the first 256.
std::vector<uint8_t> allValuesThenPadding() {
    std::vector<uint8_t> bytes(256 + 16, 0);
    for (int v = 0; v < 256; v++) bytes[v] = uint8_t(v);
    return bytes;
}

// Where the kernel stops and the scalar pass starts, worked out by hand: the
// kernel takes whole 16-pixel blocks ending before the last pixel, the scalar
// pass the last 16 pixels. Literal, so that a wrong thresholdKernelCoverage is
// caught even though the kernel and the stage both follow it.
struct CoverageCase {
    uint32_t width, height;
    uint32_t kernelEnd, scalarBegin;
};
const CoverageCase kCoverage[] = {
    {16, 1, 0, 0},    {4, 4, 0, 0},   {17, 1, 16, 1},   {32, 1, 16, 16}, {8, 4, 16, 16},
    {40, 1, 32, 24},  {5, 8, 32, 24}, {3, 3, 0, 0},     {1, 1, 0, 0},    {0, 7, 0, 0},
    {7, 0, 0, 0},     {33, 1, 32, 17}, {48, 1, 32, 32}, {49, 1, 48, 33}, {100, 3, 288, 284},
};

}  // namespace

TEST_P(ThresholdAsmValues, EveryValueFollowsTheGreaterThanRule) {
    struct Case {
        uint8_t low, high, vlow, vHigh;
    };
    const Case cases[] = {
        {30, 120, 128, 255}, {0, 0, 128, 255}, {0, 255, 128, 255}, {120, 30, 128, 255}, {100, 100, 128, 255},
        {1, 254, 128, 255},  {255, 255, 128, 255}, {254, 255, 7, 200}, {10, 20, 255, 1},  {50, 60, 0, 0},
    };
    OwnedImage src(16, 17, 1, allValuesThenPadding());
    ASSERT_GE(thresholdKernelCoverage(272).kernelEnd, 256u);
    for (const Case& c : cases) {
        OwnedImage dst;
        kernel()(&src.img, c.low, c.high, c.vlow, c.vHigh, &dst.img);
        EXPECT_TRUE(kernelWrote(dst.img, src.img, 256, kernelRuleOn(src.img, c.low, c.high, c.vlow, c.vHigh),
                                PastKernel::Unchecked, "value = pixel, " + settingName(c.low, c.high, c.vlow, c.vHigh)));
    }
}

// The kernel asks "greater than" where the scalar rule asks "at least", so
// they part exactly on a threshold and between the thresholds when high is
// below low: v = low < high (vlow vs 0), v = high > low (vHigh vs vlow),
// v = low = high (vHigh vs 0), high < v < low (0 vs vHigh).
TEST_P(ThresholdAsmValues, DiffersFromTheScalarRuleOnlyOnAndBetweenThresholds) {
    const uint8_t pairs[][2] = {{30, 120}, {120, 30}, {77, 77}, {0, 0}, {255, 255}, {0, 255}, {200, 100}};
    OwnedImage src(272, 1, 1, allValuesThenPadding());
    for (const auto& p : pairs) {
        const uint8_t low = p[0], high = p[1];
        OwnedImage dst;
        kernel()(&src.img, low, high, 128, 255, &dst.img);
        const auto expected = [low, high](size_t v) -> uint8_t {
            if (v == low && low < high) return 0;
            if (v == high && high > low) return 128;
            if (v == low && low == high) return 0;
            if (high < v && v < low) return 255;
            return thresholdLevel(uint16_t(v), low, high, 128, 255);
        };
        EXPECT_TRUE(kernelWrote(dst.img, src.img, 256, expected, PastKernel::Unchecked,
                                "value = pixel, " + settingName(low, high, 128, 255)));
    }
}

// All 2^24 (value, low, high) combinations, with the two levels varied from
// pair to pair so that each selection shows which level it took. Under
// emulation every value against every fifth threshold (0, 5, ..., 255).
TEST_P(ThresholdAsmValues, EveryValueAndThresholdPairFollowsTheGreaterThanRule) {
    OwnedImage src(272, 1, 1, allValuesThenPadding());
    const int step = underEmulation() ? 5 : 1;
    for (int low = 0; low < 256; low += step) {
        for (int high = 0; high < 256; high += step) {
            const uint8_t vlow = uint8_t(low * 7 + high * 3 + 1);
            const uint8_t vHigh = uint8_t(~vlow);
            OwnedImage dst;
            kernel()(&src.img, uint8_t(low), uint8_t(high), vlow, vHigh, &dst.img);
            ASSERT_TRUE(kernelWrote(dst.img, src.img, 256, kernelRuleOn(src.img, uint8_t(low), uint8_t(high), vlow, vHigh),
                                    PastKernel::Unchecked, "value = pixel, " + settingName(low, high, vlow, vHigh)));
        }
    }
}

TEST_P(ThresholdAsmCoverage, CoverageFunctionGivesTheListedSpans) {
    for (const CoverageCase& c : kCoverage) {
        const KernelCoverage coverage = thresholdKernelCoverage(c.width * c.height);
        EXPECT_EQ(coverage.kernelEnd, c.kernelEnd) << c.width << "x" << c.height;
        EXPECT_EQ(coverage.scalarBegin, c.scalarBegin) << c.width << "x" << c.height;
    }
    // Counts no loadable image reaches: the bound is compared as a signed
    // 32-bit number, so from 2^31 on the kernel takes no block (the scalar
    // pass still takes the last 16 pixels).
    const uint32_t huge[][3] = {
        {0x7fffffffu, 0x7ffffff0u, 0x7fffffefu}, {0x80000000u, 0, 0x7ffffff0u}, {0xffffffffu, 0, 0xffffffefu}};
    for (const auto& h : huge) {
        EXPECT_EQ(thresholdKernelCoverage(h[0]).kernelEnd, h[1]) << h[0] << " pixels";
        EXPECT_EQ(thresholdKernelCoverage(h[0]).scalarBegin, h[2]) << h[0] << " pixels";
    }
    // Between the listed counts too, the two passes leave no pixel
    // unclassified and the kernel none past the image.
    for (uint32_t pixels = 0; pixels <= 5000; pixels++) {
        const KernelCoverage coverage = thresholdKernelCoverage(pixels);
        ASSERT_LE(coverage.scalarBegin, coverage.kernelEnd) << pixels << " pixels";
        ASSERT_LE(coverage.kernelEnd, pixels) << pixels << " pixels";
    }
}

TEST_P(ThresholdAsmCoverage, WritesExactlyTheListedPixelsAndSetsTheFormat) {
    SENTINEL_KERNEL(ThresholdFn, classify, GetParam().module, GetParam().symbol);
    for (const CoverageCase& c : kCoverage) {
        const uint32_t n = c.width * c.height;
        OwnedImage src(c.width, c.height, 1, randomBytes(n, n));
        OwnedImage dst;
        dst.img = Image{1, 2, 3, nullptr};
        classify(&src.img, 30, 120, 128, 255, &dst.img);
        // Levels are 0, 128 or 255, never the sentinel.
        EXPECT_TRUE(kernelWrote(dst.img, src.img, c.kernelEnd, kernelRuleOn(src.img, 30, 120, 128, 255),
                                PastKernel::Sentinel, settingName(30, 120, 128, 255)));
    }
}

// The 64-pixel passes and the single blocks after them write exactly the
// blocks the 16-pixel loop wrote, with its rule, on every shape.
TEST_P(ThresholdAsmCoverage, MatchesTheGreaterThanRuleAndCoverageOnEveryShape) {
    SENTINEL_KERNEL(ThresholdFn, classify, GetParam().module, GetParam().symbol);
    // Levels never equal to the sentinel, so a written pixel cannot pass for an unwritten one.
    const uint8_t settings[][4] = {{30, 120, 128, 255}, {120, 30, 128, 255}, {77, 77, 1, 2}, {0, 255, 255, 0}};
    bool same = true;
    forEachSweepImage(1, 4000, [&](const Image& src, const std::string& label) {
        for (const auto& s : settings) {
            if (!same) return;
            OwnedImage dst;
            classify(&src, s[0], s[1], s[2], s[3], &dst.img);
            same = kernelWrote(dst.img, src, thresholdKernelCoverage(src.width * src.height).kernelEnd,
                               kernelRuleOn(src, s[0], s[1], s[2], s[3]), PastKernel::Sentinel,
                               label + ", " + settingName(s[0], s[1], s[2], s[3]));
            EXPECT_TRUE(same);
        }
    });
}

// Every length from 0 to 300 pixels and every sweep shape, ending right at a
// guard page and starting right after one. The kernel reads only the pixels
// it classifies; ending at the guard, the sources of 64 consecutive lengths
// start at every place modulo 64, where the wider builds' passes start.
TEST_P(ThresholdAsmCoverage, ReadsNoByteOutsideTheSource) {
    std::vector<std::pair<uint32_t, uint32_t>> shapes;
    for (uint32_t n = 0; n <= 300; n++) shapes.emplace_back(n, 1);
    for (const auto& shape : sweepShapes()) shapes.push_back(shape);
    uint32_t seed = 6000;
    for (const auto& [width, height] : shapes) {
        const uint32_t n = width * height;
        const std::vector<uint8_t> bytes = randomBytes(n, seed++);
        for (bool endAtGuard : {true, false}) {
            GuardedBytes storage(n, endAtGuard);
            if (n) memcpy(storage.data, bytes.data(), n);
            const Image src{width, height, 1, storage.data};
            OwnedImage dst;
            kernel()(&src, 40, 90, 128, 255, &dst.img);
            ASSERT_TRUE(kernelWrote(dst.img, src, thresholdKernelCoverage(n).kernelEnd,
                                    kernelRuleOn(src, 40, 90, 128, 255), PastKernel::Unchecked,
                                    endAtGuard ? "ending at a guard page" : "after a guard page"));
        }
    }
}

// The source at every place modulo 64 and the output at each place malloc
// may give it: the wider builds classify one vector from pixel 0, then pass
// from the source's first vector boundary, storing wherever that puts the
// output. Exactly the listed pixels, with the rule, on lengths around the
// head, the vector widths and the passes.
TEST_P(ThresholdAsmCoverage, WritesTheSamePixelsWhereverItsSourceAndOutputLie) {
    SENTINEL_KERNEL(ThresholdFn, classify, GetParam().module, GetParam().symbol);
    uint32_t seed = 7000;
    for (const uint32_t n : {17u, 33u, 63u, 64u, 65u, 80u, 100u, 127u, 128u, 129u, 200u, 257u, 300u, 1000u}) {
        const std::vector<uint8_t> bytes = randomBytes(n, seed++);
        for (uint32_t sourceOffset = 0; sourceOffset < 64; sourceOffset++) {
            PlacedBytes placed(bytes, sourceOffset);
            const Image src{n, 1, 1, placed.data};
            for (const uint32_t offset : {0u, 16u, 32u, 48u}) {
                Image dst{};
                classifyCopy.placeNextAllocation(offset);
                classify(&src, 30, 120, 128, 255, &dst);
                ASSERT_EQ(uintptr_t(dst.data) % 64, offset);
                // Levels are 0, 128 or 255, never the sentinel.
                const ::testing::AssertionResult wrote =
                    kernelWrote(dst, src, thresholdKernelCoverage(n).kernelEnd,
                                kernelRuleOn(src, 30, 120, 128, 255), PastKernel::Sentinel,
                                "source " + std::to_string(sourceOffset) + " and output " + std::to_string(offset) +
                                    " bytes past a 64-byte boundary");
                classifyCopy.releasePlaced(dst.data);
                ASSERT_TRUE(wrote);
            }
        }
    }
}

TEST_P(ThresholdAsmAllocation, FailedAllocationSetsTheFormatWithNullData) {
    SENTINEL_KERNEL(ThresholdFn, classify, GetParam().module, GetParam().symbol);
    EXPECT_TRUE(failedAllocationKeepsFormat(
        classifyCopy, [classify](const Image* src, Image* dst) { classify(src, 30, 120, 128, 255, dst); }, 40, 2, 1));
}

// A wider build against the SSE4.1 one, byte for byte, on every sweep shape,
// every length up to 300 pixels (around 16, 32, 64 and their multiples),
// large random images, lengths around the vector widths from every place of
// the source modulo 64, and both guard-page placements of lengths around the
// vector widths.
TEST_P(ThresholdAsmTwins, GiveTheSse41BuildsBytes) {
    const uint8_t settings[][4] = {{30, 120, 128, 255}, {120, 30, 128, 255}, {77, 77, 1, 2}, {0, 255, 255, 0}};
    // Stops at the first difference, which the message shows.
    bool same = true;
    const auto check = [&](const Image& src, const std::string& label) {
        const uint32_t end = thresholdKernelCoverage(src.width * src.height).kernelEnd;
        for (const auto& s : settings) {
            if (!same) return;
            OwnedImage want, got;
            applyThresholdLowHigh_asm_impl_1bpp(&src, s[0], s[1], s[2], s[3], &want.img);
            kernel()(&src, s[0], s[1], s[2], s[3], &got.img);
            // Both cover [0, end); past it the blocks hold anything.
            const Image wantPart{end, 1, 1, want.img.data}, gotPart{end, 1, 1, got.img.data};
            const ::testing::AssertionResult result =
                sameImages(wantPart, gotPart, label + ", " + settingName(s[0], s[1], s[2], s[3]));
            EXPECT_TRUE(result);
            same = bool(result);
        }
    };
    forEachSweepImage(1, 9000, check);
    for (uint32_t n = 0; n <= 300; n++) check(OwnedImage(n, 1, 1, randomBytes(n, 9500 + n)).img, std::to_string(n) + "x1");
    for (uint32_t side : {509u, 1024u}) {
        const uint32_t height = side / 2 + 1;
        check(OwnedImage(side, height, 1, randomBytes(size_t(side) * height, side)).img,
              std::to_string(side) + "x" + std::to_string(height));
    }
    for (uint32_t offset = 0; offset < 64; offset++) {
        for (const uint32_t n : {17u, 31u, 32u, 33u, 63u, 64u, 65u, 96u, 127u, 128u, 129u, 255u, 256u, 257u, 300u,
                                 1000u}) {
            PlacedBytes placed(randomBytes(n, 9800 + n + offset), offset);
            check(Image{n, 1, 1, placed.data},
                  std::to_string(n) + "x1, source " + std::to_string(offset) + " bytes past a 64-byte boundary");
        }
    }
    for (uint32_t n : {16u, 32u, 48u, 64u, 80u, 128u, 192u, 256u, 320u}) {
        forEachGuardedPlacement(n, 1, 1, randomBytes(n, n),
                                [&](const Image& src, const std::string& label) { check(src, std::to_string(n) + "x1, " + label); });
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ThresholdAsmValues, ::testing::ValuesIn(builds(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, ThresholdAsmCoverage, ::testing::ValuesIn(builds(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, ThresholdAsmAllocation, ::testing::ValuesIn(builds(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, ThresholdAsmTwins, ::testing::ValuesIn(builds(RowSet::Wider)), RowName());

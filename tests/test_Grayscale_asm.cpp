// Tests of the vectorised grey conversion kernel, written once over the
// vector width and built for each vectorised row: SSE4.1 (module
// Grayscale_asm), AVX2 (Grayscale_avx2) and AVX-512 (Grayscale_avx512). Every
// test of a build runs for each build the processor supports; each build
// rounds each third over exactly the coverage, and the wider ones give the
// SSE4.1 build's bytes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "CpuFeatures.h"
#include "Grayscale.h"
#include "test_support.h"

namespace {

using GrayFn = void (*)(const Image*, Image*);

std::vector<KernelBuild<GrayFn>> builds(RowSet set) {
    return kernelBuilds(set, &KernelEntryPoints::grayscale, "Grayscale", "applyGrayscale", "_impl");
}

class GrayscaleAsmValues : public KernelBuildTest<GrayFn> {};
class GrayscaleAsmCoverage : public KernelBuildTest<GrayFn> {};
class GrayscaleAsmAllocation : public KernelBuildTest<GrayFn> {};
class GrayscaleAsmTwins : public KernelBuildTest<GrayFn> {};

// The kernel's value of pixel i of src.
PixelRule kernelRuleOn(const Image& src) {
    return [&src](size_t i) { return grayKernelRule(src.data + i * src.bpp); };
}

// Where the kernel stops and the scalar pass starts, worked out by hand from
// the group sizes (5 three-byte pixels per 15 bytes, 4 four-byte pixels per
// 16, while a group's 16-byte load ends before the last input byte; the scalar
// pass takes the last 6 or 4 pixels), so that a wrong grayKernelCoverage is
// caught even though the kernel and the stage both follow it. The longer rows
// end their coverage at every kind of step of the wider builds: right after
// blocks of 32 or 64 pixels, after 16-pixel blocks, after groups.
struct CoverageCase {
    uint8_t bpp;
    uint32_t width, height;
    uint32_t kernelEnd, scalarBegin;
};
const CoverageCase kCoverage[] = {
    {3, 16, 1, 15, 10}, {3, 4, 4, 15, 10}, {4, 16, 1, 12, 12}, {4, 4, 4, 12, 12},  {3, 7, 1, 5, 1},
    {3, 6, 1, 5, 0},    {3, 5, 1, 0, 0},   {3, 1, 1, 0, 0},    {4, 4, 1, 0, 0},    {4, 5, 1, 4, 1},
    {4, 1, 9, 8, 5},    {3, 11, 1, 10, 5}, {3, 12, 1, 10, 6},  {3, 17, 1, 15, 11}, {4, 17, 1, 16, 13},
    {3, 0, 5, 0, 0},    {4, 5, 0, 0, 0},   {3, 1000, 1, 995, 994}, {4, 1000, 1, 996, 996},
    {4, 36, 1, 32, 32}, {4, 37, 1, 36, 33}, {4, 68, 1, 64, 64}, {4, 69, 1, 68, 65}, {4, 97, 1, 96, 93},
    {4, 129, 1, 128, 125}, {4, 200, 1, 196, 196}, {3, 40, 1, 35, 34}, {3, 70, 1, 65, 64},
    {3, 71, 1, 70, 65}, {3, 130, 1, 125, 124}, {3, 200, 1, 195, 194},
    // No path for other pixel sizes: the scalar pass converts every pixel.
    {1, 40, 1, 0, 0},   {2, 40, 1, 0, 0},  {5, 40, 1, 0, 0},
};

}  // namespace

TEST_P(GrayscaleAsmValues, KernelRoundsEachThirdWhereTheScalarRuleTruncatesTheSum) {
    // The pixels where the two rules part, and some where they agree.
    struct Case {
        uint8_t r, g, b;
        uint8_t kernel;  // round(r/3) + round(g/3) + round(b/3)
        uint8_t scalar;  // floor((r+g+b)/3)
    };
    const Case cases[] = {
        {2, 0, 0, 1, 0},       {1, 1, 1, 0, 1},       {5, 5, 5, 6, 5},      {4, 4, 4, 3, 4},
        {254, 254, 254, 255, 254}, {255, 255, 255, 255, 255}, {10, 20, 30, 20, 20}, {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (uint8_t bpp : {3, 4}) {
            std::vector<uint8_t> bytes;
            for (int i = 0; i < 16; i++) {
                bytes.insert(bytes.end(), {c.r, c.g, c.b});
                if (bpp == 4) bytes.push_back(uint8_t(i * 37));
            }
            OwnedImage src(4, 4, bpp, bytes);
            OwnedImage dst;
            kernel()(&src.img, &dst.img);
            const std::string what = "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " +
                                     std::to_string(c.b) + "), bpp " + std::to_string(bpp);
            EXPECT_EQ(grayOfPixel(bytes.data(), bpp), c.scalar) << what;
            EXPECT_TRUE(kernelWrote(dst.img, src.img, grayKernelCoverage(16, bpp).kernelEnd,
                                    [&c](size_t) { return c.kernel; }, PastKernel::Unchecked, what));
        }
    }
}

// All 2^24 triples in each pixel size (4-byte lanes take another path, alpha
// dropped by a zero multiplier; here under every alpha value): the kernel's
// value is floor((c0+1)/3) + floor((c1+1)/3) + floor((c2+1)/3), because no
// single-precision third is a tie.
TEST_P(GrayscaleAsmValues, EveryChannelTripleGivesTheClosedFormInBothPixelSizes) {
    const uint32_t triples = 1u << 24;
    for (const uint8_t bpp : {uint8_t(3), uint8_t(4)}) {
        // The last pixels are left to the scalar pass: room for them after the triples.
        const uint32_t pixels = triples + (bpp == 3 ? 6 : 4);
        ASSERT_GE(grayKernelCoverage(pixels, bpp).kernelEnd, triples);
        std::vector<uint8_t> bytes(size_t(pixels) * bpp, 0);
        for (uint32_t t = 0; t < triples; t++) {
            uint8_t* pixel = bytes.data() + size_t(t) * bpp;
            pixel[0] = uint8_t(t >> 16);
            pixel[1] = uint8_t(t >> 8);
            pixel[2] = uint8_t(t);
            if (bpp == 4) pixel[3] = uint8_t(t * 13 + (t >> 8));
        }
        OwnedImage src(pixels, 1, bpp, bytes);
        OwnedImage dst;
        kernel()(&src.img, &dst.img);
        const auto closedForm = [](size_t t) {
            return uint8_t(((t >> 16) + 1) / 3 + (((t >> 8) & 255) + 1) / 3 + ((t & 255) + 1) / 3);
        };
        EXPECT_TRUE(kernelWrote(dst.img, src.img, triples, closedForm, PastKernel::Unchecked,
                                "pixel t holding channels (t >> 16, t >> 8 & 255, t & 255), bpp " +
                                    std::to_string(bpp)));
    }
}

// 141 pixels: blocks of every width, 16-pixel blocks and groups.
TEST_P(GrayscaleAsmValues, AlphaNeverMatters) {
    const uint32_t pixels = 141;
    std::vector<uint8_t> bytes = randomBytes(pixels * 4, 3);
    std::vector<std::vector<uint8_t>> outputs;
    for (int variant = 0; variant < 3; variant++) {
        for (uint32_t i = 0; i < pixels; i++) bytes[i * 4 + 3] = variant == 0 ? 0 : variant == 1 ? 255 : uint8_t(i * 91);
        OwnedImage src(pixels, 1, 4, bytes);
        OwnedImage dst;
        kernel()(&src.img, &dst.img);
        const uint32_t end = grayKernelCoverage(pixels, 4).kernelEnd;
        ASSERT_TRUE(kernelWrote(dst.img, src.img, end, kernelRuleOn(src.img), PastKernel::Unchecked,
                                "alpha variant " + std::to_string(variant)));
        outputs.emplace_back(dst.img.data, dst.img.data + end);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

TEST_P(GrayscaleAsmCoverage, CoverageFunctionGivesTheListedSpans) {
    for (const CoverageCase& c : kCoverage) {
        const KernelCoverage coverage = grayKernelCoverage(c.width * c.height, c.bpp);
        EXPECT_EQ(coverage.kernelEnd, c.kernelEnd) << "bpp " << int(c.bpp) << ", " << c.width << "x" << c.height;
        EXPECT_EQ(coverage.scalarBegin, c.scalarBegin) << "bpp " << int(c.bpp) << ", " << c.width << "x" << c.height;
    }
    // Between the listed counts too, the two passes leave no pixel unconverted
    // and the kernel none past the image; with no bytes per pixel neither pass
    // runs (the scalar rule would divide by zero).
    for (uint32_t pixels = 0; pixels <= 5000; pixels++) {
        for (uint8_t bpp = 1; bpp <= 5; bpp++) {
            const KernelCoverage coverage = grayKernelCoverage(pixels, bpp);
            ASSERT_LE(coverage.scalarBegin, coverage.kernelEnd) << pixels << " pixels, bpp " << int(bpp);
            ASSERT_LE(coverage.kernelEnd, pixels) << pixels << " pixels, bpp " << int(bpp);
        }
        ASSERT_EQ(grayKernelCoverage(pixels, 0).kernelEnd, 0u) << pixels << " pixels, bpp 0";
        ASSERT_EQ(grayKernelCoverage(pixels, 0).scalarBegin, pixels) << pixels << " pixels, bpp 0";
    }
}

TEST_P(GrayscaleAsmCoverage, WritesExactlyTheListedPixelsAndSetsTheFormat) {
    SENTINEL_KERNEL(GrayFn, convert, GetParam().module, GetParam().symbol);
    for (const CoverageCase& c : kCoverage) {
        const uint32_t pixels = c.width * c.height;
        // Channels 10..39 keep every kernel value (at most 39) away from the sentinel 165.
        std::vector<uint8_t> bytes = randomBytes(size_t(pixels) * c.bpp, pixels);
        for (auto& b : bytes) b = 10 + b % 30;
        OwnedImage src(c.width, c.height, c.bpp, bytes);
        OwnedImage dst;
        dst.img = Image{1, 2, 3, nullptr};
        convert(&src.img, &dst.img);
        EXPECT_TRUE(kernelWrote(dst.img, src.img, c.kernelEnd, kernelRuleOn(src.img), PastKernel::Sentinel,
                                "bpp " + std::to_string(c.bpp)));
    }
}

// The blocks of one vector, the 16-pixel blocks and the groups after them
// write exactly the pixels the original group loop wrote, with its single-precision rule, on every shape:
// random channels for the values, then channels 10..39 (results far from the
// sentinel) so that no written pixel can pass for an unwritten one.
TEST_P(GrayscaleAsmCoverage, MatchesTheOriginalRuleAndCoverageOnEveryShape) {
    SENTINEL_KERNEL(GrayFn, convert, GetParam().module, GetParam().symbol);
    uint8_t (*const narrow)(uint8_t) = [](uint8_t b) { return uint8_t(10 + b % 30); };
    uint32_t seed = 7000;
    for (const uint8_t bpp : {uint8_t(3), uint8_t(4)}) {
        for (uint8_t (*const shape)(uint8_t) : {static_cast<uint8_t (*)(uint8_t)>(nullptr), narrow}) {
            bool same = true;
            forEachSweepImage(
                bpp, seed,
                [&](const Image& src, const std::string& label) {
                    if (!same) return;
                    OwnedImage dst;
                    convert(&src, &dst.img);
                    const uint32_t end = grayKernelCoverage(src.width * src.height, bpp).kernelEnd;
                    same = kernelWrote(dst.img, src, end, kernelRuleOn(src), PastKernel::Sentinel,
                                       label + ", bpp " + std::to_string(bpp) + (shape ? ", channels 10..39" : ""));
                    EXPECT_TRUE(same);
                },
                shape);
            if (!same) return;
            seed += 1000;
        }
    }
}

// Every length from 0 to 300 pixels (the blocks of every width, and their
// finishes; ending at the guard, 3-byte sources of 64 consecutive lengths
// start at every place modulo 64), a few long rows, and every sweep shape,
// ending right at a guard page and starting right after one. 3-byte pixels
// are loaded unaligned, so their source can end anywhere; 4-byte groups are
// loaded aligned, so a 4-byte source ends at the guard only when its size is
// a multiple of 16.
TEST_P(GrayscaleAsmCoverage, ReadsNoByteOutsideTheSource) {
    std::vector<std::pair<uint32_t, uint32_t>> shapes;
    for (uint32_t n = 0; n <= 300; n++) shapes.emplace_back(n, 1);
    for (uint32_t n : {100u, 1000u, 4097u}) shapes.emplace_back(n, 1);
    for (const auto& shape : sweepShapes()) shapes.push_back(shape);
    uint32_t seed = 9000;
    for (const uint8_t bpp : {uint8_t(3), uint8_t(4)}) {
        for (const auto& [width, height] : shapes) {
            const std::vector<uint8_t> bytes = randomBytes(size_t(width) * height * bpp, seed++);
            for (bool endAtGuard : {true, false}) {
                if (bpp == 4 && endAtGuard && bytes.size() % 16 != 0) continue;
                GuardedBytes storage(bytes.size(), endAtGuard);
                if (!bytes.empty()) memcpy(storage.data, bytes.data(), bytes.size());
                const Image src{width, height, bpp, storage.data};
                OwnedImage dst;
                kernel()(&src, &dst.img);
                ASSERT_TRUE(kernelWrote(dst.img, src, grayKernelCoverage(width * height, bpp).kernelEnd,
                                        kernelRuleOn(src), PastKernel::Unchecked,
                                        "bpp " + std::to_string(bpp) +
                                            (endAtGuard ? ", ending at a guard page" : ", after a guard page")));
            }
        }
    }
}

// The source at every place modulo 64 (4-byte pixels on their 16-byte grid)
// and the output at each place malloc may give it: the wider builds start
// their blocks of one vector where the source meets a vector boundary, after
// a first block from pixel 0, and store them shifted onto the output's
// boundaries. Exactly the listed pixels, with the kernel's rule, on lengths
// with and without room for those blocks.
TEST_P(GrayscaleAsmCoverage, WritesTheSamePixelsWhereverItsSourceAndOutputLie) {
    SENTINEL_KERNEL(GrayFn, convert, GetParam().module, GetParam().symbol);
    uint32_t seed = 12000;
    for (const uint8_t bpp : {uint8_t(3), uint8_t(4)}) {
        for (const uint32_t n : {20u, 40u, 70u, 100u, 130u, 141u, 200u, 300u, 1000u}) {
            // Channels 10..39 keep every kernel value away from the sentinel.
            std::vector<uint8_t> bytes = randomBytes(size_t(n) * bpp, seed++);
            for (auto& b : bytes) b = 10 + b % 30;
            for (uint32_t sourceOffset = 0; sourceOffset < 64; sourceOffset += bpp == 3 ? 1 : 16) {
                PlacedBytes placed(bytes, sourceOffset);
                const Image src{n, 1, bpp, placed.data};
                for (const uint32_t offset : {0u, 16u, 32u, 48u}) {
                    Image dst{};
                    convertCopy.placeNextAllocation(offset);
                    convert(&src, &dst);
                    ASSERT_EQ(uintptr_t(dst.data) % 64, offset);
                    const ::testing::AssertionResult wrote =
                        kernelWrote(dst, src, grayKernelCoverage(n, bpp).kernelEnd, kernelRuleOn(src),
                                    PastKernel::Sentinel,
                                    "bpp " + std::to_string(bpp) + ", source " + std::to_string(sourceOffset) +
                                        " and output " + std::to_string(offset) + " bytes past a 64-byte boundary");
                    convertCopy.releasePlaced(dst.data);
                    ASSERT_TRUE(wrote);
                }
            }
        }
    }
}

TEST_P(GrayscaleAsmAllocation, FailedAllocationSetsTheFormatWithNullData) {
    SENTINEL_KERNEL(GrayFn, convert, GetParam().module, GetParam().symbol);
    EXPECT_TRUE(failedAllocationKeepsFormat(convertCopy, convert, 20, 3, 3));
}

// A wider build against the SSE4.1 one, byte for byte over the coverage, in
// both pixel sizes: every sweep shape, every length up to 300 pixels (around
// 16, 32, 64, 128 and their multiples), large random images, lengths around
// the vector widths from every place of the source modulo 64, and both
// guard-page placements of lengths around the vector widths (4-byte ones a
// multiple of 4 pixels, so that the source can end at the guard).
TEST_P(GrayscaleAsmTwins, GiveTheSse41BuildsBytes) {
    // Stops at the first difference, which the message shows.
    bool same = true;
    const auto check = [&](const Image& src, const std::string& label) {
        if (!same) return;
        const uint32_t end = grayKernelCoverage(src.width * src.height, src.bpp).kernelEnd;
        OwnedImage want, got;
        applyGrayscale_asm_impl(&src, &want.img);
        kernel()(&src, &got.img);
        // Both cover [0, end); past it the blocks hold anything.
        const Image wantPart{end, 1, 1, want.img.data}, gotPart{end, 1, 1, got.img.data};
        const ::testing::AssertionResult result =
            sameImages(wantPart, gotPart, label + ", bpp " + std::to_string(src.bpp));
        EXPECT_TRUE(result);
        same = bool(result);
    };
    const uint32_t guarded[] = {16, 20, 32, 36, 48, 64, 68, 80, 96, 128, 132, 192, 256, 320};
    for (const uint8_t bpp : {uint8_t(3), uint8_t(4)}) {
        forEachSweepImage(bpp, 11000 + bpp * 1000, check);
        for (uint32_t n = 0; n <= 300; n++) {
            check(OwnedImage(n, 1, bpp, randomBytes(size_t(n) * bpp, 15000 + n)).img, std::to_string(n) + "x1");
        }
        for (uint32_t side : {509u, 1024u}) {
            const uint32_t height = side / 2 + 1;
            check(OwnedImage(side, height, bpp, randomBytes(size_t(side) * height * bpp, side + bpp)).img,
                  std::to_string(side) + "x" + std::to_string(height));
        }
        // The source at every place modulo 64 (4-byte pixels on their
        // 16-byte grid): where the wider builds' aligned blocks start.
        for (uint32_t offset = 0; offset < 64; offset += bpp == 3 ? 1 : 16) {
            for (const uint32_t n : {1u, 6u, 7u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 70u, 96u, 127u, 128u,
                                     129u, 140u, 191u, 192u, 193u, 256u, 300u, 1000u}) {
                PlacedBytes placed(randomBytes(size_t(n) * bpp, 16000 + n + offset), offset);
                check(Image{n, 1, bpp, placed.data}, std::to_string(n) + "x1, source " + std::to_string(offset) +
                                                         " bytes past a 64-byte boundary");
            }
        }
        for (uint32_t n : guarded) {
            for (const uint32_t length : {n, bpp == 3 ? n + 1 : n}) {
                forEachGuardedPlacement(length, 1, bpp, randomBytes(size_t(length) * bpp, length),
                                        [&](const Image& src, const std::string& label) {
                                            check(src, std::to_string(length) + "x1, " + label);
                                        });
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, GrayscaleAsmValues, ::testing::ValuesIn(builds(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, GrayscaleAsmCoverage, ::testing::ValuesIn(builds(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, GrayscaleAsmAllocation, ::testing::ValuesIn(builds(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, GrayscaleAsmTwins, ::testing::ValuesIn(builds(RowSet::Wider)), RowName());

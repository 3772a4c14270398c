// Tests of the vectorised grey conversion kernel (module Grayscale_asm).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Grayscale.h"
#include "test_support.h"

namespace {

const uint8_t kSentinel = 0xa5;


using GrayFn = void (*)(const Image*, Image*);

SentinelCopy& sentinelKernel() {
    static SentinelCopy copy(kernelObjectPath("Grayscale_asm"));
    return copy;
}

struct Output {
    Image img{};
    ~Output() { free(img.data); }
};

// The kernel's rule for one pixel: each channel divided by 3 in single
// precision, rounded to nearest (ties to even), then added.
uint8_t emulatedGray(const uint8_t* pixel) {
    int sum = 0;
    for (int c = 0; c < 3; c++) sum += int(nearbyintf(float(pixel[c]) / 3.0f));
    return uint8_t(sum);
}

// Pixels the kernel converts: whole groups of 5 (3-byte, 15 bytes apart) or 4
// (4-byte, 16 bytes apart) while the group's 16-byte load ends strictly
// before the last input byte.
uint32_t kernelPixels(uint8_t bpp, uint32_t pixels) {
    if (bpp != 3 && bpp != 4) return 0;
    const uint32_t total = pixels * bpp;
    const uint32_t step = bpp == 3 ? 15 : 16;
    uint32_t groups = 0;
    for (uint32_t o = 0; o + 16 < total; o += step) groups++;
    return groups * (bpp == 3 ? 5 : 4);
}

// Compares the first `count` output pixels with the emulation; reports the
// first few mismatches with pixel index and both values.
void expectPrefixMatchesEmulation(const Image& src, const uint8_t* out, uint32_t count, const std::string& what) {
    int mismatches = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* pixel = src.data + size_t(i) * src.bpp;
        const uint8_t expected = emulatedGray(pixel);
        if (out[i] != expected && ++mismatches <= 5)
            ADD_FAILURE() << what << ": bpp " << int(src.bpp) << ", " << src.width << "x" << src.height
                          << " pixel " << i << " (" << int(pixel[0]) << ", " << int(pixel[1]) << ", "
                          << int(pixel[2]) << "): kernel " << int(out[i]) << ", expected " << int(expected);
    }
    EXPECT_EQ(mismatches, 0) << what;
}

}  // namespace

TEST(GrayscaleAsmValues, KernelRoundsEachThirdAndDiffersFromScalarAsDocumented) {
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
            // 16 pixels: the kernel converts 15 (3-byte) or 12 (4-byte) of them.
            std::vector<uint8_t> bytes;
            for (int i = 0; i < 16; i++) {
                bytes.insert(bytes.end(), {c.r, c.g, c.b});
                if (bpp == 4) bytes.push_back(uint8_t(i * 37));
            }
            OwnedImage src(4, 4, bpp, bytes);
            Output dst;
            applyGrayscale_asm_impl(&src.img, &dst.img);
            ASSERT_NE(dst.img.data, nullptr);
            EXPECT_EQ(grayOfPixel(bytes.data(), bpp), c.scalar);
            for (uint32_t i = 0; i < kernelPixels(bpp, 16); i++)
                EXPECT_EQ(dst.img.data[i], c.kernel) << "bpp " << int(bpp) << " pixel " << i << " of ("
                                                     << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
        }
    }
}

TEST(GrayscaleAsmValues, EveryChannelTripleGivesTheClosedForm) {
    // All 2^24 triples: the kernel's value is floor((c0+1)/3) + floor((c1+1)/3)
    // + floor((c2+1)/3), because no single-precision third is a tie.
    const uint32_t triples = 1u << 24;
    const uint32_t pixels = triples + 6;  // the last 6 are left to the remainder pass
    ASSERT_GE(kernelPixels(3, pixels), triples);
    std::vector<uint8_t> bytes(size_t(pixels) * 3, 0);
    for (uint32_t t = 0; t < triples; t++) {
        bytes[size_t(t) * 3] = uint8_t(t >> 16);
        bytes[size_t(t) * 3 + 1] = uint8_t(t >> 8);
        bytes[size_t(t) * 3 + 2] = uint8_t(t);
    }
    OwnedImage src(pixels, 1, 3, bytes);
    Output dst;
    applyGrayscale_asm_impl(&src.img, &dst.img);
    ASSERT_NE(dst.img.data, nullptr);
    int mismatches = 0;
    for (uint32_t t = 0; t < triples; t++) {
        const int c0 = t >> 16, c1 = (t >> 8) & 255, c2 = t & 255;
        const int expected = (c0 + 1) / 3 + (c1 + 1) / 3 + (c2 + 1) / 3;
        if (dst.img.data[t] != expected && ++mismatches <= 5)
            ADD_FAILURE() << "pixel " << t << " (" << c0 << ", " << c1 << ", " << c2 << "): kernel "
                          << int(dst.img.data[t]) << ", expected " << expected;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(GrayscaleAsmValues, AlphaNeverMatters) {
    const uint32_t pixels = 45;
    std::vector<uint8_t> bytes = randomBytes(pixels * 4, 3);
    std::vector<std::vector<uint8_t>> outputs;
    for (int variant = 0; variant < 3; variant++) {
        for (uint32_t i = 0; i < pixels; i++) bytes[i * 4 + 3] = variant == 0 ? 0 : variant == 1 ? 255 : uint8_t(i * 91);
        OwnedImage src(pixels, 1, 4, bytes);
        Output dst;
        applyGrayscale_asm_impl(&src.img, &dst.img);
        ASSERT_NE(dst.img.data, nullptr);
        expectPrefixMatchesEmulation(src.img, dst.img.data, kernelPixels(4, pixels), "alpha variant");
        outputs.emplace_back(dst.img.data, dst.img.data + kernelPixels(4, pixels));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

TEST(GrayscaleAsmCoverage, WritesExactlyTheGroupedPixelsAndSetsTheFormat) {
    SentinelCopy& copy = sentinelKernel();
    if (!copy.error.empty()) GTEST_SKIP() << copy.error;
    const auto convert = reinterpret_cast<GrayFn>(copy.symbol("applyGrayscale_asm_impl"));
    ASSERT_NE(convert, nullptr);
    struct Case {
        uint8_t bpp;
        uint32_t width, height;
        uint32_t written;  // pixels 0 .. written - 1
    };
    const Case cases[] = {
        {3, 16, 1, 15}, {3, 4, 4, 15}, {4, 16, 1, 12}, {4, 4, 4, 12}, {3, 7, 1, 5}, {3, 6, 1, 5},
        {3, 5, 1, 0},   {3, 1, 1, 0},  {4, 4, 1, 0},   {4, 5, 1, 4},  {4, 1, 9, 8}, {3, 11, 1, 10},
        {3, 12, 1, 10}, {3, 17, 1, 15}, {4, 17, 1, 16}, {3, 0, 5, 0}, {4, 5, 0, 0},
        // No path for other pixel sizes: nothing converted, format still set.
        {1, 40, 1, 0},  {2, 40, 1, 0},
    };
    for (const Case& c : cases) {
        const uint32_t pixels = c.width * c.height;
        // Channels 10..39 keep every kernel value (at most 39) away from the sentinel 165.
        std::vector<uint8_t> bytes = randomBytes(size_t(pixels) * c.bpp, pixels);
        for (auto& b : bytes) b = 10 + b % 30;
        OwnedImage src(c.width, c.height, c.bpp, bytes);
        Output dst;
        dst.img = Image{1, 2, 3, nullptr};
        convert(&src.img, &dst.img);
        ASSERT_NE(dst.img.data, nullptr);
        EXPECT_EQ(dst.img.width, c.width);
        EXPECT_EQ(dst.img.height, c.height);
        EXPECT_EQ(dst.img.bpp, 1);
        if (c.bpp == 3 || c.bpp == 4) {
            EXPECT_EQ(kernelPixels(c.bpp, pixels), c.written);
        }
        for (uint32_t i = 0; i < pixels; i++) {
            const uint8_t expected = i < c.written ? emulatedGray(bytes.data() + size_t(i) * c.bpp) : kSentinel;
            EXPECT_EQ(dst.img.data[i], expected) << "bpp " << int(c.bpp) << ", " << pixels << " pixels: pixel " << i
                                                 << (i < c.written ? "" : " must stay unwritten");
        }
    }
}

TEST(GrayscaleAsmCoverage, ReadsNoByteOutsideTheSource) {
    // 3-byte pixels are loaded unaligned, so the source can end right at a
    // guard page; 4-byte groups are loaded aligned, so a 4-byte source ends
    // at the guard only when its size is a multiple of 16.
    std::vector<uint32_t> counts;
    for (uint32_t n = 0; n <= 48; n++) counts.push_back(n);
    for (uint32_t n : {100u, 1000u, 4097u}) counts.push_back(n);
    for (uint8_t bpp : {3, 4}) {
        for (uint32_t pixels : counts) {
            const std::vector<uint8_t> bytes = randomBytes(size_t(pixels) * bpp, pixels + bpp);
            for (bool endAtGuard : {true, false}) {
                if (bpp == 4 && endAtGuard && bytes.size() % 16 != 0) continue;
                GuardedBytes storage(bytes.size(), endAtGuard);
                if (!bytes.empty()) memcpy(storage.data, bytes.data(), bytes.size());
                const Image src{pixels, 1, bpp, storage.data};
                Output dst;
                applyGrayscale_asm_impl(&src, &dst.img);
                ASSERT_NE(dst.img.data, nullptr);
                expectPrefixMatchesEmulation(src, dst.img.data, kernelPixels(bpp, pixels),
                                             endAtGuard ? "source ending at a guard page"
                                                        : "source starting after a guard page");
            }
        }
    }
}

TEST(GrayscaleAsmAllocation, FailedAllocationSetsTheFormatWithNullData) {
    SentinelCopy& copy = sentinelKernel();
    if (!copy.error.empty()) GTEST_SKIP() << copy.error;
    const auto convert = reinterpret_cast<GrayFn>(copy.symbol("applyGrayscale_asm_impl"));
    ASSERT_NE(convert, nullptr);
    GuardedBytes nothing(0, true);  // nothing may be read either
    const Image src{20, 3, 3, nothing.data};
    Image dst{0, 0, 0, reinterpret_cast<uint8_t*>(&copy)};
    copy.failNextAllocation();
    convert(&src, &dst);
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_EQ(dst.width, 20u);
    EXPECT_EQ(dst.height, 3u);
    EXPECT_EQ(dst.bpp, 1);
}

TEST(GrayscaleAsmValues, EveryChannelTripleOfFourBytePixelsGivesTheClosedForm) {
    // The 4-byte lanes take another path through the kernel than the 3-byte
    // ones (alpha dropped by a zero multiplier): all 2^24 triples again, under
    // every alpha value.
    const uint32_t triples = 1u << 24;
    const uint32_t pixels = triples + 4;  // the last 4 are left to the remainder pass
    ASSERT_GE(kernelPixels(4, pixels), triples);
    std::vector<uint8_t> bytes(size_t(pixels) * 4, 0);
    for (uint32_t t = 0; t < triples; t++) {
        bytes[size_t(t) * 4] = uint8_t(t >> 16);
        bytes[size_t(t) * 4 + 1] = uint8_t(t >> 8);
        bytes[size_t(t) * 4 + 2] = uint8_t(t);
        bytes[size_t(t) * 4 + 3] = uint8_t(t * 13 + (t >> 8));
    }
    OwnedImage src(pixels, 1, 4, bytes);
    Output dst;
    applyGrayscale_asm_impl(&src.img, &dst.img);
    ASSERT_NE(dst.img.data, nullptr);
    int mismatches = 0;
    for (uint32_t t = 0; t < triples; t++) {
        const int c0 = t >> 16, c1 = (t >> 8) & 255, c2 = t & 255;
        const int expected = (c0 + 1) / 3 + (c1 + 1) / 3 + (c2 + 1) / 3;
        if (dst.img.data[t] != expected && ++mismatches <= 5)
            ADD_FAILURE() << "pixel " << t << " (" << c0 << ", " << c1 << ", " << c2 << ", alpha "
                          << int(bytes[size_t(t) * 4 + 3]) << "): kernel " << int(dst.img.data[t]) << ", expected "
                          << expected;
    }
    EXPECT_EQ(mismatches, 0);
}

// The 16-pixel blocks and the groups after them must write exactly the pixels
// the original group loop wrote, with its single-precision rule, on every
// shape: random channels for the values, then channels 10..39 (results far
// from the sentinel) so that no written pixel can pass for an unwritten one.
TEST(GrayscaleAsmCoverage, MatchesTheOriginalRuleAndCoverageOnEveryShape) {
    SentinelCopy& copy = sentinelKernel();
    if (!copy.error.empty()) GTEST_SKIP() << copy.error;
    const auto convert = reinterpret_cast<GrayFn>(copy.symbol("applyGrayscale_asm_impl"));
    ASSERT_NE(convert, nullptr);
    uint32_t seed = 7000;
    for (uint8_t bpp : {3, 4}) {
        for (const auto& [width, height] : sweepShapes()) {
            const uint32_t pixels = width * height;
            for (bool narrow : {false, true}) {
                std::vector<uint8_t> bytes = randomBytes(size_t(pixels) * bpp, seed++);
                if (narrow)
                    for (auto& b : bytes) b = 10 + b % 30;
                OwnedImage src(width, height, bpp, bytes);
                Output dst;
                convert(&src.img, &dst.img);
                ASSERT_NE(dst.img.data, nullptr);
                const uint32_t written = kernelPixels(bpp, pixels);
                int mismatches = 0;
                for (uint32_t i = 0; i < pixels; i++) {
                    const uint8_t* pixel = bytes.data() + size_t(i) * bpp;
                    const uint8_t expected = i < written ? emulatedGray(pixel) : kSentinel;
                    if (dst.img.data[i] != expected && ++mismatches <= 5) {
                        ADD_FAILURE() << "bpp " << int(bpp) << ", " << width << "x" << height << " at (" << i % width
                                      << ", " << i / width << "), channels (" << int(pixel[0]) << ", "
                                      << int(pixel[1]) << ", " << int(pixel[2]) << "): kernel "
                                      << int(dst.img.data[i]) << ", expected " << int(expected)
                                      << (i < written ? " (original rule)" : " (must stay unwritten)");
                    }
                }
                if (mismatches) return;
            }
        }
    }
}

TEST(GrayscaleAsmCoverage, ReadsNoByteOutsideTheSourceOnEveryShape) {
    // Every sweep shape ending right at a guard page and starting right after
    // one (a 4-byte source ends at the guard only when its size is a multiple
    // of 16, since its groups are loaded aligned).
    uint32_t seed = 9000;
    for (uint8_t bpp : {3, 4}) {
        for (const auto& [width, height] : sweepShapes()) {
            const uint32_t pixels = width * height;
            const std::vector<uint8_t> bytes = randomBytes(size_t(pixels) * bpp, seed++);
            for (bool endAtGuard : {true, false}) {
                if (bpp == 4 && endAtGuard && bytes.size() % 16 != 0) continue;
                GuardedBytes storage(bytes.size(), endAtGuard);
                memcpy(storage.data, bytes.data(), bytes.size());
                const Image src{width, height, bpp, storage.data};
                Output dst;
                applyGrayscale_asm_impl(&src, &dst.img);
                ASSERT_NE(dst.img.data, nullptr);
                expectPrefixMatchesEmulation(src, dst.img.data, kernelPixels(bpp, pixels),
                                             std::to_string(width) + "x" + std::to_string(height) +
                                                 (endAtGuard ? " ending at a guard page" : " after a guard page"));
            }
        }
    }
}

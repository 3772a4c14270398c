// Tests of the vectorised hysteresis (the run labelling of
// simd/Hysteresis_simd.h), built for each vectorised row: SSE4.1 (module
// Hysteresis_asm), AVX2 (Hysteresis_avx2) and AVX-512 (Hysteresis_avx512).
// Every test runs for each build the processor supports. The scalar
// labelling (applyHysteresisThreshold, itself checked against a flood fill
// in test_Hysteresis) is the reference: every build must give its bytes
// exactly, on every image.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "Hysteresis.h"
#include "HysteresisKernel.h"
#include "Implementations.h"
#include "Kernels.h"
#include "test_support.h"

namespace {

// Every vectorised row's kernel and stage, from the implementation table;
// each build with BMI2 twice, keeping the runs' strengths as bits and as
// bytes (its way where PEXT and PDEP are slow). The SSE4.1 build keeps bytes.
struct HysteresisBuild : KernelBuild<HysteresisKernel> {
    HysteresisStrengths strengths;
    std::string name;
};
void PrintTo(const HysteresisBuild& build, std::ostream* out) { *out << build.name; }
std::vector<HysteresisBuild> hysteresisBuilds() {
    std::vector<HysteresisBuild> builds;
    for (const KernelBuild<HysteresisKernel>& build :
         kernelBuilds(RowSet::Vectorised, &KernelEntryPoints::hysteresis, "Hysteresis", "applyHysteresis", "_impl")) {
        builds.push_back({build, kStrengthBits, build.row});
        if ((build.cpuFeatures & kCpuBmi2) != 0) builds.push_back({build, kStrengthBytes, std::string(build.row) + "_bytes"});
    }
    return builds;
}
const std::vector<HysteresisBuild> kBuilds = hysteresisBuilds();

// The ways a test has the kernel choose between runs and blocks for each
// band of rows: every band by runs (no limits), every band holding an edge by
// blocks, bands of one pair by their counts (runs when they have at most one
// event a block), every other band of one pair by blocks (from the first or
// the second), and the stage's own choice.
struct Choice {
    const char* name;
    HysteresisLimits limits;
    bool none;
};
const Choice kChoices[] = {
    {"by runs", {}, true},
    {"by blocks", {1, 1, 0, 0, kStrengthBits}, false},
    {"by counts, bands of one pair", {1, 1, 1, 0, kStrengthBits}, false},
    {"blocks from the first pair on", {1, 0, 0, 0x5555555555555555ull, kStrengthBits}, false},
    {"blocks from the second pair on", {1, 0, 0, 0xaaaaaaaaaaaaaaaaull, kStrengthBits}, false},
    {"as the stage", hysteresisLimits(), false},
};
const HysteresisLimits* limitsOf(const Choice& c) { return c.none ? nullptr : &c.limits; }

class HysteresisKernelTest : public VectorisedRowTest<HysteresisBuild> {
  protected:
    // The build's kernel, choosing as `limits` say (every band by runs when
    // null) and keeping strengths the build's way.
    int runKernel(HysteresisKernel kernel, const Image* src, uint8_t* out, const HysteresisLimits* limits) const {
        if (GetParam().strengths == kStrengthBits) return kernel(src, out, limits);
        HysteresisLimits bytes = limits != nullptr ? *limits : HysteresisLimits{0, 0, 0, 0, kStrengthBits};
        bytes.strengths = GetParam().strengths;
        return kernel(src, out, &bytes);
    }
    // The kernel's output for a width x height image, choosing as `limits`
    // say; bytes it leaves hold the sentinel byte.
    std::vector<uint8_t> kernelOutput(const Image& src, const HysteresisLimits* limits = nullptr) const {
        std::vector<uint8_t> out(size_t(src.width) * src.height, kSentinelByte);
        EXPECT_EQ(kHysteresisLabelled, runKernel(GetParam().kernel, &src, out.data(), limits));
        return out;
    }
    // Whether the kernel gives the scalar labelling's bytes on src.
    ::testing::AssertionResult matchesScalar(const Image& src, const std::string& what,
                                             const HysteresisLimits* limits = nullptr) const {
        OwnedImage expected;
        applyHysteresisThreshold(&src, &expected.img);
        const std::vector<uint8_t> bytes = kernelOutput(src, limits);
        OwnedImage actual(src.width, src.height, 1, bytes);
        return sameImages(expected.img, actual.img, what);
    }
    // The same for every choice of kChoices.
    ::testing::AssertionResult matchesScalarEveryWay(const Image& src, const std::string& what) const {
        for (const Choice& c : kChoices) {
            const ::testing::AssertionResult same = matchesScalar(src, what + ", " + c.name, limitsOf(c));
            if (!same) return same;
        }
        return ::testing::AssertionSuccess();
    }
    // The same over a small image given as its bytes, without the messages
    // of sameImages: for the exhaustive loops, which report their first miss.
    bool matchesScalarQuietly(uint32_t width, uint32_t height, std::vector<uint8_t>& bytes, std::vector<uint8_t>& out,
                              const HysteresisLimits* limits) const {
        const Image src{width, height, 1, bytes.data()};
        Image expected;
        applyHysteresisThreshold(&src, &expected);
        if (runKernel(GetParam().kernel, &src, out.data(), limits) != kHysteresisLabelled) {
            free(expected.data);
            return false;
        }
        const bool same = memcmp(expected.data, out.data(), bytes.size()) == 0;
        free(expected.data);
        return same;
    }
};

std::string shapeName(uint32_t width, uint32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// ---- the adversarial shapes: each gives the bytes of a width x height image
// with weak edges (128) and a few strong ones (255).
using ShapeMaker = std::function<std::vector<uint8_t>(uint32_t width, uint32_t height)>;
struct Shape {
    const char* name;
    ShapeMaker make;
};

uint8_t& pixel(std::vector<uint8_t>& bytes, uint32_t width, uint32_t x, uint32_t y) {
    return bytes[size_t(y) * width + x];
}

const Shape kShapes[] = {
    // Vertical lines on the even columns, strong at the top of every third one.
    {"comb",
     [](uint32_t w, uint32_t h) {
         std::vector<uint8_t> b(size_t(w) * h, 0);
         for (uint32_t x = 0; x < w; x += 2) {
             for (uint32_t y = 0; y < h; y++) pixel(b, w, x, y) = 128;
             if (x % 6 == 0 && h > 0) pixel(b, w, x, 0) = 255;
         }
         return b;
     }},
    // One path along the even rows, turning at alternate ends, strong at its far end.
    {"serpentine along rows",
     [](uint32_t w, uint32_t h) {
         std::vector<uint8_t> b(size_t(w) * h, 0);
         for (uint32_t y = 0; y < h; y += 2) {
             for (uint32_t x = 0; x < w; x++) pixel(b, w, x, y) = 128;
             if (y + 1 < h) pixel(b, w, (y / 2) % 2 == 0 ? w - 1 : 0, y + 1) = 128;
         }
         if (!b.empty()) pixel(b, w, 0, 0) = 255;
         return b;
     }},
    // The same along the even columns, strong at its start only.
    {"serpentine along columns",
     [](uint32_t w, uint32_t h) {
         std::vector<uint8_t> b(size_t(w) * h, 0);
         for (uint32_t x = 0; x < w; x += 2) {
             for (uint32_t y = 0; y < h; y++) pixel(b, w, x, y) = 128;
             if (x + 1 < w) pixel(b, w, x + 1, (x / 2) % 2 == 0 ? h - 1 : 0) = 128;
         }
         if (!b.empty()) pixel(b, w, 0, 0) = 255;
         return b;
     }},
    // Edges where x + y is even, strong only in the last corner that is one:
    // every contact is diagonal.
    {"checkerboard",
     [](uint32_t w, uint32_t h) {
         std::vector<uint8_t> b(size_t(w) * h, 0);
         for (uint32_t y = 0; y < h; y++)
             for (uint32_t x = y % 2; x < w; x += 2) pixel(b, w, x, y) = 128;
         for (size_t i = b.size(); i-- > 0;) {
             if (b[i] != 0) {
                 b[i] = 255;
                 break;
             }
         }
         return b;
     }},
    // Chains going down to the right one pixel per row, every fourth column,
    // strong on every other chain: diagonal contacts only, many groups.
    {"diagonal chains",
     [](uint32_t w, uint32_t h) {
         std::vector<uint8_t> b(size_t(w) * h, 0);
         for (uint32_t y = 0; y < h; y++)
             for (uint32_t x = y % 4; x < w; x += 4) pixel(b, w, x, y) = ((x + 4 * w - y) / 4) % 2 ? 128 : 255;
         return b;
     }},
    // A square spiral inwards from the border, strong at its centre end.
    {"spiral",
     [](uint32_t w, uint32_t h) {
         std::vector<uint8_t> b(size_t(w) * h, 0);
         int left = 0, top = 0, right = int(w) - 1, bottom = int(h) - 1;
         int lastX = 0, lastY = 0;
         while (left <= right && top <= bottom) {
             for (int x = left; x <= right; x++) pixel(b, w, x, top) = 128, lastX = x, lastY = top;
             for (int y = top; y <= bottom; y++) pixel(b, w, right, y) = 128, lastX = right, lastY = y;
             if (top + 2 <= bottom)
                 for (int x = right; x >= left; x--) pixel(b, w, x, bottom) = 128, lastX = x, lastY = bottom;
             if (left + 2 <= right)
                 for (int y = bottom; y >= top + 2; y--) pixel(b, w, left, y) = 128, lastX = left, lastY = y;
             left += 2, top += 2, right -= 2, bottom -= 2;
         }
         if (!b.empty()) pixel(b, w, lastX, lastY) = 255;
         return b;
     }},
    // Bands of two rows, the upper on the odd columns, the lower on the even
    // ones, an empty row between bands: each contact in a band touches two
    // columns of the other row; strong in every other band.
    {"bands of two rows",
     [](uint32_t w, uint32_t h) {
         std::vector<uint8_t> b(size_t(w) * h, 0);
         for (uint32_t y = 0; y < h; y++) {
             if (y % 3 == 2) continue;
             for (uint32_t x = y % 3 == 0 ? 1 : 0; x < w; x += 2) pixel(b, w, x, y) = 128;
             if (y % 6 == 1) pixel(b, w, 0, y) = 255;
         }
         return b;
     }},
    // Random edges at 30, 50 and 90 % density, one in 50 strong.
    {"noise",
     [](uint32_t w, uint32_t h) {
         std::vector<uint8_t> b(size_t(w) * h, 0);
         std::mt19937 rng(w * 131 + h);
         for (size_t i = 0; i < b.size(); i++) {
             const uint32_t percent = (i / w) % 3 == 0 ? 30 : (i / w) % 3 == 1 ? 50 : 90;
             if (rng() % 100 < percent) b[i] = rng() % 50 == 0 ? 255 : 128;
         }
         return b;
     }},
    // Every pixel weak but the last: one group over the whole image.
    {"all weak, one strong",
     [](uint32_t w, uint32_t h) {
         std::vector<uint8_t> b(size_t(w) * h, 128);
         if (!b.empty()) b.back() = 255;
         return b;
     }},
    // Vertical lines 16 columns apart, each strong at the top: a run and a
    // contact per line and pair of rows, sparse as a whole.
    {"lines 16 columns apart",
     [](uint32_t w, uint32_t h) {
         std::vector<uint8_t> b(size_t(w) * h, 0);
         for (uint32_t x = 0; x < w; x += 16)
             for (uint32_t y = 0; y < h; y++) pixel(b, w, x, y) = y == 0 ? 255 : 128;
         return b;
     }},
};

}  // namespace

// Every image of the values {0, 128, 255} with 12 pixels, in every shape,
// with each choice between runs and blocks (under emulation every 97th).
TEST_P(HysteresisKernelTest, EveryThreeLevelImageOfTwelvePixels) {
    const uint32_t shapes[][2] = {{1, 12}, {2, 6}, {3, 4}, {4, 3}, {6, 2}, {12, 1}};
    const uint8_t levels[3] = {0, 128, 255};
    std::vector<uint8_t> bytes(12), out(12);
    const uint32_t step = underEmulation() ? 97 : 1;
    for (const auto& shape : shapes) {
        for (uint32_t code = 0; code < 531441; code += step) {  // 3^12
            uint32_t rest = code;
            for (uint8_t& b : bytes) b = levels[rest % 3], rest /= 3;
            for (const Choice& c : kChoices) {
                if (!matchesScalarQuietly(shape[0], shape[1], bytes, out, limitsOf(c))) {
                    const Image src{shape[0], shape[1], 1, bytes.data()};
                    ASSERT_TRUE(matchesScalar(src, shapeName(shape[0], shape[1]) + " image " + std::to_string(code) +
                                                       ", " + c.name,
                                              limitsOf(c)));
                }
            }
        }
    }
}

// Every binary edge image of 4 x 4 pixels, with the strong pixel at each of
// its edge positions in turn, with each choice between runs and blocks
// (under emulation every 13th image).
TEST_P(HysteresisKernelTest, EveryFourByFourEdgeImageWithEachStrongPixel) {
    std::vector<uint8_t> bytes(16), out(16);
    const uint32_t step = underEmulation() ? 13 : 1;
    for (uint32_t mask = 1; mask < 65536; mask += step) {
        for (uint32_t strong = 0; strong < 16; strong++) {
            if ((mask >> strong & 1) == 0) continue;
            for (uint32_t i = 0; i < 16; i++) bytes[i] = (mask >> i & 1) ? (i == strong ? 255 : 128) : 0;
            for (const Choice& c : kChoices) {
                if (!matchesScalarQuietly(4, 4, bytes, out, limitsOf(c))) {
                    const Image src{4, 4, 1, bytes.data()};
                    ASSERT_TRUE(matchesScalar(
                        src, "edges " + std::to_string(mask) + ", strong at " + std::to_string(strong) + ", " + c.name,
                        limitsOf(c)));
                }
            }
        }
    }
}

// The shared sweep of shapes, the values reduced to three levels at a density
// of about a half, with each choice between runs and blocks.
TEST_P(HysteresisKernelTest, MatchesTheScalarLabellingOnTheShapeSweep) {
    forEachSweepImage(
        1, 2100, [&](const Image& src, const std::string& label) { EXPECT_TRUE(matchesScalarEveryWay(src, label)); },
        [](uint8_t b) -> uint8_t { return b < 128 ? 0 : b < 250 ? 128 : 255; });
}

// Random images of 1..70 x 1..70 pixels at edge densities from 1 to 90 %,
// with each choice between runs and blocks.
TEST_P(HysteresisKernelTest, MatchesTheScalarLabellingOnRandomImages) {
    std::mt19937 rng(21);
    for (int i = 0; i < 3000; i++) {
        const uint32_t width = 1 + rng() % 70, height = 1 + rng() % 70;
        const uint32_t density = 1 + rng() % 90, strongEvery = 1 + rng() % 200;
        std::vector<uint8_t> bytes(size_t(width) * height, 0);
        for (uint8_t& b : bytes) {
            if (rng() % 100 < density) b = rng() % strongEvery == 0 ? 255 : uint8_t(1 + rng() % 254);
        }
        OwnedImage src(width, height, 1, bytes);
        ASSERT_TRUE(matchesScalarEveryWay(src.img, shapeName(width, height) + " at " + std::to_string(density) + " %"));
    }
}

// The adversarial shapes at widths around each vector width and each word of
// 64 columns, and around one and two vectors of words (4 or 8 words, whose
// contacts are found together), odd and even heights, with each choice
// between runs and blocks.
TEST_P(HysteresisKernelTest, MatchesTheScalarLabellingOnAdversarialShapes) {
    const uint32_t widths[] = {1,   2,   3,   15,  16,  17,  31,  32,  33,  63,   64,   65,  127,
                               128, 129, 191, 192, 193, 255, 256, 257, 511, 512, 513, 1023, 1024, 1025};
    for (const Shape& shape : kShapes) {
        for (uint32_t width : widths) {
            for (uint32_t height : {1u, 2u, 7u, 10u, 33u}) {
                OwnedImage src(width, height, 1, shape.make(width, height));
                EXPECT_TRUE(matchesScalarEveryWay(src.img, std::string(shape.name) + " " + shapeName(width, height)));
            }
        }
    }
}

// A weak pixel joined to a strong one only through a corner, at the places
// where the labelling splits its work: between two vectors of 16, 32 or 64
// bytes, between two words of 64 columns, between two vectors of words (whose
// contacts are found together), and at the last column, each inside
// a pair of rows and between two pairs (so between two bands of one pair, by
// runs or by blocks each), and at the last row. Both diagonals, each way round.
TEST_P(HysteresisKernelTest, JoinsThroughACornerWhereTheWorkSplits) {
    struct Corner {
        uint32_t width, x;  // the corner joins columns x and x + 1
        const char* where;
    };
    const Corner corners[] = {
        {40, 15, "between 16-byte vectors"}, {80, 31, "between 32-byte vectors"},
        {130, 63, "between words"},          {200, 127, "between the second and third word"},
        {20, 5, "inside a vector"},          {20, 18, "at the last column"},
        {65, 63, "at the last column, past a full word"}, {64, 62, "at the last column of a full word"},
        {600, 255, "between vectors of 4 words"},       {1100, 511, "between vectors of 8 words"},
    };
    for (const Corner& c : corners) {
        for (uint32_t height : {4u, 5u}) {
            // Rows 0-1 and 2-3 are pairs; rows 1-2 cross from one to the next; the last two rows end the image.
            for (uint32_t y : {0u, 1u, 2u, height - 2}) {
                for (int variant = 0; variant < 4; variant++) {
                    std::vector<uint8_t> bytes(size_t(c.width) * height, 0);
                    const bool antiDiagonal = variant & 1, strongFirst = variant & 2;
                    const uint32_t x0 = antiDiagonal ? c.x + 1 : c.x, x1 = antiDiagonal ? c.x : c.x + 1;
                    pixel(bytes, c.width, x0, y) = strongFirst ? 255 : 128;
                    pixel(bytes, c.width, x1, y + 1) = strongFirst ? 128 : 255;
                    OwnedImage src(c.width, height, 1, bytes);
                    for (const Choice& choice : kChoices) {
                        const std::vector<uint8_t> out = kernelOutput(src.img, limitsOf(choice));
                        const std::string what = std::string(c.where) + ", " + shapeName(c.width, height) +
                                                 ", rows " + std::to_string(y) + "-" + std::to_string(y + 1) +
                                                 ", variant " + std::to_string(variant) + ", " + choice.name;
                        EXPECT_EQ(255, out[size_t(y) * c.width + x0]) << what;
                        EXPECT_EQ(255, out[size_t(y + 1) * c.width + x1]) << what;
                        EXPECT_TRUE(matchesScalar(src.img, what, limitsOf(choice)));
                    }
                }
            }
        }
    }
}

// Groups joined twice before a run of the pair below touches one of them:
// the run's first join links it to a run of that group which is no longer
// the group's root, and a later contact of the same run joins it to another
// group, which must be joined to the root, not to the run it links to (else
// the group splits). The smallest images a random search found.
TEST_P(HysteresisKernelTest, JoinsGroupsReachedThroughLongChainsOfLinks) {
    const std::vector<std::vector<std::string>> pictures = {
        {"..............", "......w......w", ".....w.....ww.", "...w.w...ww...", "...w.w..w.....",
         "w..w..w..ww...", ".www.w.....w..", "....S.....w...", ".....w.www....", "......w......."},
        {"....................", "..................w.", "...................w", "w............w.....w",
         ".w..........w......w", "..w.w..w....w....ww.", "...w.ww.ww.w....w...", "........w.w....w....",
         "........w..ww.w.....", ".......S.....w......"},
    };
    for (const std::vector<std::string>& rows : pictures) {
        const uint32_t width = uint32_t(rows[0].size()), height = uint32_t(rows.size());
        std::vector<uint8_t> bytes;
        for (const std::string& row : rows) {
            for (char c : row) bytes.push_back(c == 'S' ? 255 : c == 'w' ? 128 : 0);
        }
        OwnedImage src(width, height, 1, bytes);
        EXPECT_TRUE(matchesScalarEveryWay(src.img, shapeName(width, height)));
    }
}

// Two runs of a pair touching one run of the pair above: the first straight
// below it, twice, the second, holding the strong pixel, only diagonally,
// from the run's last column x to the next column, where it starts: in the
// next word or the next vector of words. The diagonal contact is kept,
// though it joins the same run above as the contact before it, only because
// a run below starts right after it.
TEST_P(HysteresisKernelTest, JoinsARunStartingPastTheLastColumnAbove) {
    for (uint32_t x : {63u, 255u, 511u}) {
        for (uint32_t width : {x + 2, 2 * x + 80}) {
            const uint32_t height = 4;
            std::vector<uint8_t> bytes(size_t(width) * height, 0);
            for (uint32_t i = x - 8; i <= x; i++) pixel(bytes, width, i, 0) = 128;
            for (uint32_t i : {x - 8, x - 6, x}) pixel(bytes, width, i, 1) = 128;
            for (uint32_t i = x - 8; i <= x - 6; i++) pixel(bytes, width, i, 2) = 128;
            pixel(bytes, width, x + 1, 2) = 255;
            OwnedImage src(width, height, 1, bytes);
            EXPECT_TRUE(matchesScalarEveryWay(src.img, "column " + std::to_string(x) + ", " + shapeName(width, height)));
        }
    }
}

// Sources that end right before an inaccessible page, or start right after
// one: the kernel reads no byte outside the image.
TEST_P(HysteresisKernelTest, ReadsNothingOutsideTheImage) {
    const uint32_t shapes[][2] = {{1, 1}, {5, 3}, {63, 2}, {64, 3}, {65, 5}, {100, 7}, {129, 4}, {300, 1}};
    for (const auto& shape : shapes) {
        const std::vector<uint8_t> bytes = kShapes[7].make(shape[0], shape[1]);
        forEachGuardedPlacement(shape[0], shape[1], 1, bytes, [&](const Image& src, const std::string& label) {
            EXPECT_TRUE(matchesScalarEveryWay(src, shapeName(shape[0], shape[1]) + ", " + label));
        });
    }
}

// An output at each of the 64 placements against a cache line, whose rows
// are written in whole aligned blocks with bytes before and after them: the
// scalar labelling's bytes, and not one byte before or after the image,
// labelled by runs and by blocks.
TEST_P(HysteresisKernelTest, WritesTheOutputWhereverItLies) {
    const uint32_t shapes[][2] = {{1, 3}, {40, 2}, {63, 3}, {64, 2}, {65, 3}, {127, 2}, {128, 3}, {200, 5}, {257, 2}};
    const uint32_t noise = 7, comb = 0;
    constexpr uint8_t kOutside = 0x5a;
    for (const auto& shape : shapes) {
        for (const uint32_t kind : {noise, comb}) {
            std::vector<uint8_t> bytes = kShapes[kind].make(shape[0], shape[1]);
            const Image src{shape[0], shape[1], 1, bytes.data()};
            OwnedImage expected;
            applyHysteresisThreshold(&src, &expected.img);
            const size_t size = bytes.size();
            std::vector<uint8_t> buffer(size + 3 * 64, kOutside);
            const size_t aligned = (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
            for (size_t offset = 0; offset < 128; offset++) {
                const Choice& choice = kChoices[offset % 2];
                std::fill(buffer.begin(), buffer.end(), kOutside);
                uint8_t* const out = buffer.data() + aligned + offset / 2;
                ASSERT_EQ(kHysteresisLabelled, runKernel(GetParam().kernel, &src, out, limitsOf(choice)));
                const std::string what = std::string(kShapes[kind].name) + " " + shapeName(shape[0], shape[1]) +
                                         " at " + std::to_string(offset / 2) + " bytes past a cache line, " +
                                         choice.name;
                OwnedImage actual(shape[0], shape[1], 1, std::vector<uint8_t>(out, out + size));
                ASSERT_TRUE(sameImages(expected.img, actual.img, what));
                for (const uint8_t* q = buffer.data(); q < out; q++) ASSERT_EQ(kOutside, *q) << what << ", before it";
                for (const uint8_t* q = out + size; q < buffer.data() + buffer.size(); q++) {
                    ASSERT_EQ(kOutside, *q) << what << ", after it";
                }
            }
        }
    }
}

// Images whose bands of rows differ, with the stage's choice and with
// smaller bands chosen the same way: bands the stage labels by runs (a
// serpentine path, a solid area with one strong pixel, noise) around bands
// it labels by blocks (a comb, diagonal chains), those at the top, in the
// middle, at the bottom, everywhere. Heights that end a band on an odd row
// and mid-band.
TEST_P(HysteresisKernelTest, MatchesTheScalarLabellingOnMixedBands) {
    struct Stripe {
        uint32_t shape, rows;
    };
    struct Case {
        const char* what;
        std::vector<Stripe> stripes;
    };
    const uint32_t serpentine = 1, comb = 0, chains = 4, noise = 7, solid = 8;
    const Case cases[] = {
        {"sparse, dense, sparse", {{serpentine, 40}, {comb, 40}, {noise, 41}}},
        {"dense at the top", {{comb, 33}, {solid, 64}}},
        {"dense at the bottom", {{serpentine, 96}, {chains, 35}}},
        {"dense bands between sparse ones", {{solid, 20}, {comb, 24}, {serpentine, 30}, {chains, 18}, {solid, 9}}},
        {"all dense", {{chains, 70}, {comb, 63}}},
    };
    const HysteresisLimits stage = hysteresisLimits();
    const HysteresisLimits smaller[] = {stage, {4, stage.eventCost, stage.blockCost, 0, stage.strengths},
                                        {1, stage.eventCost, stage.blockCost, 0, stage.strengths}};
    for (const Case& c : cases) {
        for (uint32_t width : {130u, 197u}) {
            std::vector<uint8_t> bytes;
            uint32_t height = 0;
            for (const Stripe& s : c.stripes) {
                const std::vector<uint8_t> stripe = kShapes[s.shape].make(width, s.rows);
                bytes.insert(bytes.end(), stripe.begin(), stripe.end());
                height += s.rows;
            }
            OwnedImage src(width, height, 1, bytes);
            for (const HysteresisLimits& limits : smaller) {
                EXPECT_TRUE(matchesScalar(src.img,
                                          std::string(c.what) + " " + shapeName(width, height) + ", bands of " +
                                              std::to_string(limits.bandPairs) + " pairs",
                                          &limits));
            }
        }
    }
}

// A table the kernel cannot allocate: it says so and writes nothing.
TEST_P(HysteresisKernelTest, ReportsAFailedAllocation) {
    SENTINEL_KERNEL(HysteresisKernel, kernel, GetParam().module, GetParam().symbol.c_str());
    const std::vector<uint8_t> bytes = kShapes[0].make(70, 5);
    OwnedImage src(70, 5, 1, bytes);
    std::vector<uint8_t> out(bytes.size(), 7);
    kernelCopy.failNextAllocation();
    EXPECT_EQ(kHysteresisNoMemory, runKernel(kernel, &src.img, out.data(), nullptr));
    EXPECT_EQ(std::vector<uint8_t>(bytes.size(), 7), out);
}

// The stage: the same bytes as the scalar labelling, sparse or dense, on
// every format of image including the empty ones.
TEST_P(HysteresisKernelTest, StageGivesTheScalarBytesOnSparseAndDenseImages) {
    struct Case {
        uint32_t width, height;
        int shape;
    };
    const Case cases[] = {{0, 5, 0}, {5, 0, 0}, {1, 1, 8}, {200, 50, 0}, {200, 51, 3},
                          {130, 40, 7}, {97, 61, 1}, {64, 64, 5}, {300, 3, 6}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = kShapes[c.shape].make(c.width, c.height);
        OwnedImage src(c.width, c.height, 1, bytes);
        EXPECT_TRUE(twinsAgree([&](Image* dst) { applyHysteresisThreshold(&src.img, dst); },
                               [&](Image* dst) { GetParam().impl->hysteresis(&src.img, dst); }, {&src.img},
                               std::string(kShapes[c.shape].name) + " " + shapeName(c.width, c.height)));
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, HysteresisKernelTest, ::testing::ValuesIn(kBuilds),
                         [](const ::testing::TestParamInfo<HysteresisBuild>& info) { return info.param.name; });

// The stage keeps the runs' strengths as bytes exactly where PEXT and PDEP
// run as microcode: AMD's (and Hygon's) families 15h to 18h.
TEST(HysteresisStrengths, BytesWherePextAndPdepAreMicrocode) {
    struct Case {
        const char* vendor;
        uint32_t family;
        HysteresisStrengths expected;
    };
    const Case cases[] = {
        {"AuthenticAMD", 0x15, kStrengthBytes},  // Excavator, the first with BMI2
        {"AuthenticAMD", 0x17, kStrengthBytes},  // Zen to Zen 2
        {"HygonGenuine", 0x18, kStrengthBytes},
        {"AuthenticAMD", 0x19, kStrengthBits},   // Zen 3 and Zen 4
        {"AuthenticAMD", 0x1a, kStrengthBits},   // Zen 5
        {"AuthenticAMD", 0x10, kStrengthBits},   // no AVX2: never asked
        {"GenuineIntel", 0x06, kStrengthBits},
        {"GenuineIntel", 0x17, kStrengthBits},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, hysteresisStrengthsFor(c.vendor, c.family)) << c.vendor << " family " << c.family;
    }
    // This processor, as the compiler's runtime names it.
    const bool microcode = __builtin_cpu_is("amdfam15h") || __builtin_cpu_is("amdfam17h");
    EXPECT_EQ(microcode ? kStrengthBytes : kStrengthBits, hysteresisStrengths());
}

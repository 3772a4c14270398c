// Tests of the hysteresis stage (module Hysteresis): the region labelling
// against a flood fill and against a per-pixel labelling, and the link
// resolution of its group table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Hysteresis.h"
#include "test_support.h"

// ---------------------------------------------------------------- hysteresis

namespace {

// Flood-fill reference: a non-zero pixel becomes 255 when its 8-connected
// component of non-zero pixels holds a 255.
std::vector<uint8_t> referenceHysteresis(const std::vector<uint8_t>& src, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out(src.size(), 0);
    std::vector<bool> seen(src.size(), false);
    for (size_t start = 0; start < src.size(); start++) {
        if (src[start] == 0 || seen[start]) continue;
        std::vector<size_t> component, pending{start};
        seen[start] = true;
        bool strong = false;
        while (!pending.empty()) {
            const size_t i = pending.back();
            pending.pop_back();
            component.push_back(i);
            strong = strong || src[i] == 255;
            const int x = int(i % width), y = int(i / width);
            for (int dy = -1; dy <= 1; dy++) {
                for (int dx = -1; dx <= 1; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= int(width) || ny >= int(height)) continue;
                    const size_t j = size_t(ny) * width + nx;
                    if (src[j] != 0 && !seen[j]) {
                        seen[j] = true;
                        pending.push_back(j);
                    }
                }
            }
        }
        for (size_t i : component) out[i] = strong ? 255 : 0;
    }
    return out;
}

std::vector<uint8_t> hysteresis(uint32_t width, uint32_t height, const std::vector<uint8_t>& src) {
    OwnedImage img(width, height, 1, src);
    OwnedImage dst;
    applyHysteresisThreshold(&img.img, &dst.img);
    EXPECT_EQ(dst.img.width, width);
    EXPECT_EQ(dst.img.height, height);
    EXPECT_EQ(dst.img.bpp, 1);
    return imageBytes(dst.img);
}

// Runs the stage on src and compares it with a reference's result (the flood
// fill or the per-pixel labelling); reports the first few differing pixels
// with their input and returns whether all were equal.
bool sameAsReference(const std::vector<uint8_t>& src, uint32_t width, uint32_t height,
                     const std::vector<uint8_t>& expected, const std::string& what) {
    const std::vector<uint8_t> actual = hysteresis(width, height, src);
    if (actual.size() != expected.size()) {
        ADD_FAILURE() << what << ": " << actual.size() << " pixels, expected " << expected.size();
        return false;
    }
    int mismatches = 0;
    for (size_t i = 0; i < src.size(); i++) {
        if (actual[i] != expected[i] && ++mismatches <= 5) {
            ADD_FAILURE() << what << " at (" << i % width << ", " << i / width << "), input " << int(src[i])
                          << ": stage " << int(actual[i]) << ", reference " << int(expected[i]);
        }
    }
    return mismatches == 0;
}

// An image of zeros with the listed pixels set.
struct Pixel {
    uint32_t x, y;
    uint8_t v;
};
std::vector<uint8_t> sparseImage(uint32_t width, uint32_t height, std::initializer_list<Pixel> pixels) {
    std::vector<uint8_t> p(size_t(width) * height, 0);
    for (const Pixel& px : pixels) p[size_t(px.y) * width + px.x] = px.v;
    return p;
}

void expectPixels(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected, uint32_t width,
                  const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); i++) {
        EXPECT_EQ(actual[i], expected[i]) << what << " at (" << i % width << ", " << i / width << ")";
    }
}

}  // namespace

TEST(Hysteresis, ExamplesOfConnectedGroups) {
    struct Case {
        const char* name;
        uint32_t width, height;
        std::vector<uint8_t> src, expected;
    };
    const Case cases[] = {
        {"zeros", 5, 4, std::vector<uint8_t>(20, 0), std::vector<uint8_t>(20, 0)},
        {"lone strong", 3, 3, sparseImage(3, 3, {{1, 1, 255}}), sparseImage(3, 3, {{1, 1, 255}})},
        {"lone weak", 3, 3, sparseImage(3, 3, {{1, 1, 128}}), std::vector<uint8_t>(9, 0)},
        {"row 0 weak run ending strong", 6, 3,
         sparseImage(6, 3, {{0, 0, 128}, {1, 0, 128}, {2, 0, 128}, {3, 0, 255}}),
         sparseImage(6, 3, {{0, 0, 255}, {1, 0, 255}, {2, 0, 255}, {3, 0, 255}})},
        {"diagonal from the first pixel", 4, 4, sparseImage(4, 4, {{0, 0, 255}, {1, 1, 128}, {2, 2, 128}}),
         sparseImage(4, 4, {{0, 0, 255}, {1, 1, 255}, {2, 2, 255}})},
        {"no link across the row end", 4, 4, sparseImage(4, 4, {{3, 0, 255}, {0, 1, 128}}),
         sparseImage(4, 4, {{3, 0, 255}})},
        {"increasing link", 7, 4,
         sparseImage(7, 4, {{5, 0, 255}, {1, 1, 128}, {4, 1, 128}, {2, 2, 128}, {3, 2, 128}}),
         sparseImage(7, 4, {{5, 0, 255}, {1, 1, 255}, {4, 1, 255}, {2, 2, 255}, {3, 2, 255}})},
        // Joined at (3, 2) by a link from group 2 down to group 1: one group.
        {"decreasing link, strong right arm", 7, 4,
         sparseImage(7, 4, {{1, 0, 128}, {2, 1, 128}, {3, 2, 128}, {4, 1, 128}, {5, 0, 255}}),
         sparseImage(7, 4, {{1, 0, 255}, {2, 1, 255}, {3, 2, 255}, {4, 1, 255}, {5, 0, 255}})},
        {"decreasing link, strong left arm", 7, 4,
         sparseImage(7, 4, {{1, 0, 255}, {2, 1, 128}, {3, 2, 128}, {4, 1, 128}, {5, 0, 128}}),
         sparseImage(7, 4, {{1, 0, 255}, {2, 1, 255}, {3, 2, 255}, {4, 1, 255}, {5, 0, 255}})},
        {"200 is not strong", 4, 2, {200, 200, 128, 0, 0, 128, 200, 0}, std::vector<uint8_t>(8, 0)},
    };
    for (const Case& c : cases) expectPixels(hysteresis(c.width, c.height, c.src), c.expected, c.width, c.name);
}

// A U whose right arm opens the larger group and holds the only strong pixel:
// at the bottom the arms meet through a link from the larger group to the
// smaller, which a resolution following only increasing links dropped.
TEST(Hysteresis, RegressionDroppedDecreasingLink) {
    const uint32_t w = 5, h = 4;
    std::vector<uint8_t> src = sparseImage(w, h, {{0, 0, 128}, {0, 1, 128}, {0, 2, 128}, {4, 0, 255},
                                                  {4, 1, 128}, {4, 2, 128}, {0, 3, 128}, {1, 3, 128},
                                                  {2, 3, 128}, {3, 3, 128}, {4, 3, 128}});
    std::vector<uint8_t> expected(src.size());
    for (size_t i = 0; i < src.size(); i++) expected[i] = src[i] ? 255 : 0;
    expectPixels(hysteresis(w, h, src), expected, w, "U shape");
}

// Group 1 (the strong pixel) is linked to group 2 at (1, 1) and later to
// group 3 at (1, 3); a link table holding one link per group lost the first.
TEST(Hysteresis, RegressionOverwrittenLinkSplitsGroup) {
    const uint32_t w = 3, h = 5;
    const std::vector<uint8_t> src = {0,   0,   255,
                                      128, 128, 128,
                                      0,   0,   128,
                                      128, 128, 0,
                                      128, 0,   0};
    std::vector<uint8_t> expected(src.size());
    for (size_t i = 0; i < src.size(); i++) expected[i] = src[i] ? 255 : 0;
    expectPixels(hysteresis(w, h, src), expected, w, "three groups joined through group 1");
}

// Teeth open one group each and the bottom bar joins them one after another,
// building a long chain of links; the strong pixel tops the first tooth.
TEST(Hysteresis, CombJoinsAllTeethIntoOneGroup) {
    const uint32_t w = 41, h = 6;
    std::vector<uint8_t> src(size_t(w) * h, 0);
    for (uint32_t x = 0; x < w; x++) {
        src[size_t(h - 1) * w + x] = 128;
        if (x % 2 == 0) {
            for (uint32_t y = 0; y < h - 1; y++) src[size_t(y) * w + x] = 128;
        }
    }
    for (uint32_t strongX : {0u, w - 1}) {
        std::vector<uint8_t> img = src;
        img[strongX] = 255;
        std::vector<uint8_t> expected(img.size());
        for (size_t i = 0; i < img.size(); i++) expected[i] = img[i] ? 255 : 0;
        expectPixels(hysteresis(w, h, img), expected, w, "strong at top of tooth x=" + std::to_string(strongX));
    }
}

// A one-row image opens a group per run of edge pixels, though the group
// tables of the original sizing held entry 0 only.
TEST(Hysteresis, OneRowAndOneColumnWithManyGroups) {
    const std::vector<uint8_t> line = {255, 0, 128, 0, 128, 128, 0, 255, 128, 0, 128, 0, 255};
    const std::vector<uint8_t> expected = {255, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 255};
    const uint32_t n = uint32_t(line.size());
    expectPixels(hysteresis(n, 1, line), expected, n, "one row");
    expectPixels(hysteresis(1, n, line), expected, 1, "one column");
}

// Isolated pixels on every other row and column open the largest possible
// number of groups, ceil(w/2) * ceil(h/2); odd heights overflowed the tables.
TEST(Hysteresis, IsolatedPixelsOpeningTheMostGroups) {
    const uint32_t shapes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 3}, {9, 7}, {8, 7}, {9, 8}, {33, 33}, {64, 3}};
    uint32_t seed = 11;
    for (const auto& s : shapes) {
        const uint32_t w = s[0], h = s[1];
        const std::vector<uint8_t> noise = randomBytes(size_t(w) * h, seed++);
        std::vector<uint8_t> src(size_t(w) * h, 0), expected(size_t(w) * h, 0);
        for (uint32_t y = 0; y < h; y += 2) {
            for (uint32_t x = 0; x < w; x += 2) {
                const size_t i = size_t(y) * w + x;
                src[i] = (noise[i] & 1) ? 255 : 128;
                expected[i] = src[i] == 255 ? 255 : 0;
            }
        }
        expectPixels(hysteresis(w, h, src), expected, w, std::to_string(w) + "x" + std::to_string(h));
    }
}

TEST(Hysteresis, EmptyImagesGiveEmptyResults) {
    for (const auto& s : {std::pair<uint32_t, uint32_t>{0, 0}, {0, 3}, {3, 0}}) {
        EXPECT_TRUE(hysteresis(s.first, s.second, {}).empty()) << s.first << "x" << s.second;
    }
}

TEST(Hysteresis, MatchesFloodFillOnRandomThreeLevelImages) {
    std::mt19937 rng(2024);
    std::vector<std::pair<uint32_t, uint32_t>> shapes = {{1, 1}, {1, 2}, {2, 1}, {1, 40}, {40, 1}, {2, 2}, {3, 3}};
    for (int i = 0; i < 120; i++) shapes.emplace_back(1 + rng() % 40, 1 + rng() % 40);
    for (const auto& [w, h] : shapes) {
        // Densities from scattered dots to almost solid, and few or many strong pixels.
        for (uint32_t edgePercent : {10u, 35u, 55u, 80u}) {
            for (uint32_t strongPercent : {2u, 20u}) {
                std::vector<uint8_t> src(size_t(w) * h);
                for (uint8_t& v : src) {
                    if (rng() % 100 >= edgePercent) v = 0;
                    else v = (rng() % 100 < strongPercent) ? 255 : 128;
                }
                const std::string what = std::to_string(w) + "x" + std::to_string(h) + " edges " +
                                         std::to_string(edgePercent) + "% strong " + std::to_string(strongPercent) + "%";
                if (!sameAsReference(src, w, h, referenceHysteresis(src, w, h), what)) return;
            }
        }
    }
}

// ---------------------------------------------------------------- hysteresis against the per-pixel labelling

namespace {

// The stage as it was before its labels moved to 2x2 blocks (commit 5d445df),
// kept as the reference that every faster version must match: a label per
// pixel, taken from the first labelled neighbour among above, left, above-left
// and above-right or newly opened, differing neighbour labels joined by
// union-find; a pixel is kept when the largest value of its group is 255.
std::vector<uint8_t> pixelLabelHysteresis(const std::vector<uint8_t>& src, uint32_t width, uint32_t height) {
    std::vector<uint32_t> parent(1, 0);  // parent[g] == g for a root; label 0 is the background
    auto root = [&parent](uint32_t g) {
        while (parent[g] != g) g = parent[g] = parent[parent[g]];
        return g;
    };
    std::vector<uint32_t> label(src.size(), 0);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const size_t i = size_t(y) * width + x;
            if (src[i] == 0) continue;
            const uint32_t above = y > 0 ? label[i - width] : 0;
            const uint32_t left = x > 0 ? label[i - 1] : 0;
            const uint32_t aboveLeft = y > 0 && x > 0 ? label[i - width - 1] : 0;
            const uint32_t aboveRight = y > 0 && x + 1 < width ? label[i - width + 1] : 0;
            uint32_t first = 0;
            for (uint32_t n : {above, left, aboveLeft, aboveRight}) {
                if (n == 0 || n == first) continue;
                if (first == 0) {
                    first = n;
                    continue;
                }
                const uint32_t a = root(first), b = root(n);
                if (a != b) parent[std::min(a, b)] = std::max(a, b);
            }
            if (first == 0) {
                first = uint32_t(parent.size());
                parent.push_back(first);
            }
            label[i] = first;
        }
    }
    std::vector<uint8_t> maxValue(parent.size(), 0);
    for (size_t i = 0; i < src.size(); i++) {
        const uint32_t g = root(label[i]);
        maxValue[g] = std::max(maxValue[g], src[i]);
    }
    std::vector<uint8_t> out(src.size(), 0);
    for (size_t i = 0; i < src.size(); i++) out[i] = label[i] != 0 && maxValue[root(label[i])] == 255 ? 255 : 0;
    return out;
}

// The stage against the per-pixel labelling.
bool sameAsPixelLabels(const std::vector<uint8_t>& src, uint32_t width, uint32_t height, const std::string& what) {
    return sameAsReference(src, width, height, pixelLabelHysteresis(src, width, height), what);
}

std::string shapeName(uint32_t width, uint32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// An edge pixel's value: mostly weak, `strongPercent` strong, and now and then
// another non-zero byte (an edge, strong only when exactly 255).
uint8_t edgeValue(std::mt19937& rng, uint32_t strongPercent) {
    const uint8_t others[] = {1, 127, 129, 200, 254};
    const uint32_t r = rng() % 1000;
    if (r < strongPercent * 10) return 255;
    if (r >= 950) return others[rng() % 5];
    return 128;
}

std::vector<uint8_t> randomThreeLevel(uint32_t width, uint32_t height, uint32_t edgePercent, uint32_t strongPercent,
                                      std::mt19937& rng) {
    std::vector<uint8_t> src(size_t(width) * height, 0);
    for (uint8_t& v : src) {
        if (rng() % 100 < edgePercent) v = edgeValue(rng, strongPercent);
    }
    return src;
}

// The inputs that stress the labelling or a fill, at any shape.
struct Pattern {
    const char* name;
    std::vector<uint8_t> (*make)(uint32_t width, uint32_t height, std::mt19937& rng);
};

std::vector<uint8_t> filled(uint32_t width, uint32_t height, uint8_t value) {
    return std::vector<uint8_t>(size_t(width) * height, value);
}

uint32_t pick(std::mt19937& rng, uint32_t n) { return n == 0 ? 0 : uint32_t(rng() % n); }

const Pattern kPatterns[] = {
    {"all weak, strong last", [](uint32_t w, uint32_t h, std::mt19937&) {
         std::vector<uint8_t> p = filled(w, h, 128);
         p.back() = 255;
         return p;
     }},
    {"all weak, strong first", [](uint32_t w, uint32_t h, std::mt19937&) {
         std::vector<uint8_t> p = filled(w, h, 128);
         p.front() = 255;
         return p;
     }},
    {"all weak, strong at random", [](uint32_t w, uint32_t h, std::mt19937& rng) {
         std::vector<uint8_t> p = filled(w, h, 128);
         p[pick(rng, uint32_t(p.size()))] = 255;
         return p;
     }},
    {"all weak", [](uint32_t w, uint32_t h, std::mt19937&) { return filled(w, h, 128); }},
    {"all strong", [](uint32_t w, uint32_t h, std::mt19937&) { return filled(w, h, 255); }},
    {"checkerboard, one strong", [](uint32_t w, uint32_t h, std::mt19937& rng) {
         std::vector<uint8_t> p(size_t(w) * h, 0);
         for (size_t i = 0; i < p.size(); i++) p[i] = ((i % w + i / w) % 2 == 0) ? 128 : 0;
         const size_t s = pick(rng, uint32_t(p.size()));
         p[s] = 255;  // on a background square it joins the neighbouring squares
         return p;
     }},
    {"checkerboard of odd squares, sprinkled", [](uint32_t w, uint32_t h, std::mt19937& rng) {
         std::vector<uint8_t> p(size_t(w) * h, 0);
         for (size_t i = 0; i < p.size(); i++) {
             if ((i % w + i / w) % 2 == 1) p[i] = rng() % 100 == 0 ? 255 : 128;
         }
         return p;
     }},
    {"comb of columns, strong in every line", [](uint32_t w, uint32_t h, std::mt19937& rng) {
         std::vector<uint8_t> p(size_t(w) * h, 0);
         for (uint32_t x = 0; x < w; x += 2) {
             for (uint32_t y = 0; y < h; y++) p[size_t(y) * w + x] = 128;
             p[size_t(pick(rng, h)) * w + x] = 255;
         }
         return p;
     }},
    {"comb of odd columns, strong in every other line", [](uint32_t w, uint32_t h, std::mt19937& rng) {
         std::vector<uint8_t> p(size_t(w) * h, 0);
         for (uint32_t x = 1; x < w; x += 2) {
             for (uint32_t y = 0; y < h; y++) p[size_t(y) * w + x] = 128;
             if (x % 4 == 1) p[size_t(pick(rng, h)) * w + x] = 255;
         }
         return p;
     }},
    {"comb of rows, strong in every other line", [](uint32_t w, uint32_t h, std::mt19937& rng) {
         std::vector<uint8_t> p(size_t(w) * h, 0);
         for (uint32_t y = 0; y < h; y += 2) {
             for (uint32_t x = 0; x < w; x++) p[size_t(y) * w + x] = 128;
             if (y % 4 == 0) p[size_t(y) * w + pick(rng, w)] = 255;
         }
         return p;
     }},
    {"serpentine along rows, strong at its end", [](uint32_t w, uint32_t h, std::mt19937&) {
         std::vector<uint8_t> p(size_t(w) * h, 0);
         size_t last = 0;
         for (uint32_t y = 0; y < h; y += 2) {
             for (uint32_t x = 0; x < w; x++) p[size_t(y) * w + x] = 128;
             last = size_t(y) * w + ((y / 2) % 2 == 0 ? w - 1 : 0);
             if (y + 1 < h) {
                 last += w;
                 p[last] = 128;
             }
         }
         p[last] = 255;
         return p;
     }},
    {"serpentine along columns, strong at its start", [](uint32_t w, uint32_t h, std::mt19937&) {
         std::vector<uint8_t> p(size_t(w) * h, 0);
         for (uint32_t x = 0; x < w; x += 2) {
             for (uint32_t y = 0; y < h; y++) p[size_t(y) * w + x] = 128;
             if (x + 1 < w) p[size_t((x / 2) % 2 == 0 ? h - 1 : 0) * w + x + 1] = 128;
         }
         p[0] = 255;
         return p;
     }},
    {"diagonal staircase, strong at the bottom", [](uint32_t w, uint32_t h, std::mt19937&) {
         // Anti-diagonals two pixels apart, each touching the next only at its
         // lower end: every diagonal opens groups that are joined late.
         std::vector<uint8_t> p(size_t(w) * h, 0);
         for (uint32_t y = 0; y < h; y++) {
             for (uint32_t x = 0; x < w; x++) {
                 if ((x + y) % 3 == 0 || (y + 1 == h && x % 3 != 2)) p[size_t(y) * w + x] = 128;
             }
         }
         p.back() = p.back() ? 255 : 0;
         p[size_t(h - 1) * w] = 255;
         return p;
     }},
    {"noise 40%, 1% strong", [](uint32_t w, uint32_t h, std::mt19937& rng) { return randomThreeLevel(w, h, 40, 1, rng); }},
    {"noise 55%, 1% strong", [](uint32_t w, uint32_t h, std::mt19937& rng) { return randomThreeLevel(w, h, 55, 1, rng); }},
    {"noise 45%, 0.1% strong", [](uint32_t w, uint32_t h, std::mt19937& rng) {
         std::vector<uint8_t> p = randomThreeLevel(w, h, 45, 0, rng);
         for (uint8_t& v : p) {
             if (v != 0 && rng() % 1000 == 0) v = 255;
         }
         return p;
     }},
};

}  // namespace

// Every shape of the sweep, with random content from sparse dots to solid,
// few or many strong pixels, and edge bytes other than 128 and 255.
TEST(HysteresisSameAsPixelLabels, ShapeSweepWithRandomContent) {
    std::mt19937 rng(61);
    for (const auto& [w, h] : sweepShapes()) {
        for (uint32_t edgePercent : {5u, 30u, 45u, 60u, 90u, 100u}) {
            for (uint32_t strongPercent : {1u, 15u}) {
                const std::vector<uint8_t> src = randomThreeLevel(w, h, edgePercent, strongPercent, rng);
                if (!sameAsPixelLabels(src, w, h, shapeName(w, h) + " edges " + std::to_string(edgePercent) +
                                                      "% strong " + std::to_string(strongPercent) + "%")) {
                    return;
                }
            }
        }
    }
}

// Images much larger than a block and a row copy, up to the longest side,
// near the density where random groups start to span the image.
TEST(HysteresisSameAsPixelLabels, LargeRandomImages) {
    std::mt19937 rng(67);
    const std::pair<uint32_t, uint32_t> shapes[] = {{300, 300}, {301, 299}, {1000, 257}, {257, 1000},
                                                    {4099, 3},  {3, 4099},  {65535, 2},  {1, 65535}};
    for (const auto& [w, h] : shapes) {
        for (uint32_t edgePercent : {20u, 40u, 45u, 55u}) {
            const std::vector<uint8_t> src = randomThreeLevel(w, h, edgePercent, 1, rng);
            if (!sameAsPixelLabels(src, w, h, shapeName(w, h) + " edges " + std::to_string(edgePercent) + "%")) return;
        }
    }
}

TEST(HysteresisSameAsPixelLabels, AdversarialPatterns) {
    const std::pair<uint32_t, uint32_t> shapes[] = {{300, 300}, {301, 299}, {64, 1000}, {1000, 64}, {1, 5000},
                                                    {5000, 1}, {2, 5000}, {5000, 2}, {3, 3}, {17, 9}};
    std::mt19937 rng(71);
    for (const Pattern& pattern : kPatterns) {
        for (const auto& [w, h] : shapes) {
            const std::vector<uint8_t> src = pattern.make(w, h, rng);
            if (!sameAsPixelLabels(src, w, h, std::string(pattern.name) + ", " + shapeName(w, h))) return;
        }
    }
}

// Every pattern of edge pixels on shapes of up to 2x3 blocks, with the strong
// pixel at the first edge pixel, at the last, or none: every way two blocks
// can touch, at every border; 8 and 9 columns make a whole window of blocks,
// alone and with a block after it.
TEST(HysteresisSameAsPixelLabels, EveryEdgePatternOfSmallShapes) {
    const std::pair<uint32_t, uint32_t> shapes[] = {{4, 4}, {5, 3}, {3, 5}, {6, 3}, {3, 6}, {2, 7},
                                                    {7, 2}, {8, 2}, {9, 2}};
    for (const auto& [w, h] : shapes) {
        const uint32_t n = w * h;
        for (uint32_t bits = 0; bits < (1u << n); bits++) {
            std::vector<uint8_t> src(n, 0);
            for (uint32_t i = 0; i < n; i++) src[i] = (bits >> i & 1) ? 128 : 0;
            if (bits == 0) continue;
            const uint32_t first = uint32_t(__builtin_ctz(bits));
            const uint32_t last = 31 - uint32_t(__builtin_clz(bits));
            for (int strong : {-1, int(first), int(last)}) {
                std::vector<uint8_t> img = src;
                if (strong >= 0) img[strong] = 255;
                const std::vector<uint8_t> actual = hysteresis(w, h, img);
                if (actual != pixelLabelHysteresis(img, w, h)) {
                    sameAsPixelLabels(img, w, h, shapeName(w, h) + " pattern " + std::to_string(bits));
                    return;
                }
            }
        }
    }
}

// The reference itself agrees with the plain flood fill on random images.
TEST(HysteresisSameAsPixelLabels, ReferenceMatchesFloodFill) {
    std::mt19937 rng(73);
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{40, 40}, {97, 61}, {1, 200}, {200, 1}}) {
        for (uint32_t edgePercent : {20u, 45u, 70u}) {
            const std::vector<uint8_t> src = randomThreeLevel(w, h, edgePercent, 2, rng);
            EXPECT_EQ(pixelLabelHysteresis(src, w, h), referenceHysteresis(src, w, h))
                << shapeName(w, h) << " edges " << edgePercent << "%";
        }
    }
}

// ---------------------------------------------------------------- link resolution

TEST(ConflictMap, WalkFollowsIncreasingLinksOnly) {
    struct Case {
        std::vector<unsigned int> map;
        unsigned int index;
        int expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0, 0},
        {{0, 0, 0}, 2, 2},
        {{0, 2, 3, 0}, 1, 3},        // 1 -> 2 -> 3, end at an empty entry
        {{0, 0, 1}, 2, 2},           // a link down is not followed
        {{0, 2, 1}, 1, 2},           // the walk stops where a link turns down
        {{0, 7, 0}, 1, 7},           // a link beyond the table ends the walk on it
        {{0, 2, 9, 0}, 1, 9},
        {{0, 1, 0}, 1, 1},           // a group standing for itself
    };
    for (const Case& c : cases) {
        std::vector<unsigned int> map = c.map;
        EXPECT_EQ(maxValueForConflictGroup(map.data(), unsigned(map.size()), c.index), c.expected)
            << "index " << c.index << " of a table of " << map.size();
        EXPECT_EQ(map, c.map) << "the walk changed the table";
    }
}

TEST(ConflictMap, FlattenMapsEveryGroupToTheEndOfItsChain) {
    struct Case {
        std::vector<unsigned int> map, expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{0}, {0}},
        {{0, 0, 0}, {0, 1, 2}},
        {{0, 2, 3, 0, 0}, {0, 3, 3, 3, 4}},
        {{0, 3, 0, 4, 0, 1}, {0, 4, 2, 4, 4, 5}},
        {{0, 0, 1}, {0, 1, 2}},
        {{0, 7, 0}, {0, 7, 2}},
        {{0, 4, 4, 4, 0}, {0, 4, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned int> map = c.map;
        flattenConfilctMap(map.data(), unsigned(map.size()));
        EXPECT_EQ(map, c.expected);
        // A flattened table is its own resolution.
        std::vector<unsigned int> again = map;
        flattenConfilctMap(again.data(), unsigned(again.size()));
        EXPECT_EQ(again, map);
    }
}

// ---------------------------------------------------------------- assertions

TEST(HysteresisDeathTest, StageRejectsMultiByteImages) {
    OwnedImage rgb(4, 2, 3, 100);
    Image dst{};
    EXPECT_DEATH(applyHysteresisThreshold(&rgb.img, &dst), "src->bpp == 1");
}

// Time-stamp-counter cycles per pixel of the hysteresis stage of every
// implementation the processor supports, on inputs that stress it in
// different ways and on the three-level images the pipeline makes from
// photographs.
//
//   bench_hysteresis [-r RUNS] [-s SIDE | -size WxH]... [-png FILE]... [-levels FILE]... [INPUT]...
//
// INPUT names a synthetic input (all of them when none is named and no PNG is
// given), made at every size given (-s SIDE for SIDE x SIDE, -size WxH; by
// default 4096x4096 and 4095x4097); -png runs the scalar stages up to the
// double threshold (default options: radius 2, sigma 1.4, thresholds 30/120)
// and measures on the result; -levels takes a three-level image as it is (a
// grey PNG such as the step image 05-LowHigh.png that "strevik -oe" writes).
// The rows take turns within each of RUNS timed runs, after one warm-up run
// each, so that they share the machine's state. Each line gives a row's
// median (and minimum) in time-stamp-counter cycles and in the thread's CPU
// time, its speed-up over the C row (the ratio of the medians), the number of
// pixels it kept and a hash of its output; a row whose output differs from
// the C row's is marked. Compare ratios from one run: the figures of one
// session only.
#include <lodepng.h>
#include <malloc.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GaussBlur.h"
#include "Grayscale.h"
#include "NonMaxSuppression.h"
#include "SobelOperator.h"
#include "Hysteresis.h"
#include "Threshold.h"
#include "Utils.h"
#include "CpuFeatures.h"
#include "Implementations.h"

namespace {

const uint8_t kWeak = 128;
const uint8_t kStrong = 255;

// A small fixed generator, so every build sees the same inputs.
struct Lcg {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 32);
    }
    uint32_t below(uint32_t n) { return uint32_t((uint64_t(next()) * n) >> 32); }
};

struct Input {
    std::string name;
    uint32_t width, height;
    std::vector<uint8_t> pixels;
};

Input blank(const char* name, uint32_t width, uint32_t height) {
    return Input{name, width, height, std::vector<uint8_t>(size_t(width) * height, 0)};
}

uint8_t& at(Input& in, uint32_t x, uint32_t y) { return in.pixels[size_t(y) * in.width + x]; }

// Every pixel weak but the last, which is strong: one group spanning the image.
Input allWeakOneStrong(uint32_t w, uint32_t h) {
    Input in = blank("all-weak-one-strong", w, h);
    std::fill(in.pixels.begin(), in.pixels.end(), kWeak);
    in.pixels.back() = kStrong;
    return in;
}

Input allStrong(uint32_t w, uint32_t h) {
    Input in = blank("all-strong", w, h);
    std::fill(in.pixels.begin(), in.pixels.end(), kStrong);
    return in;
}

// Pixels with x + y even are edges: diagonal contacts only, one group.
Input checkerboard(uint32_t w, uint32_t h, bool sprinkled) {
    Input in = blank(sprinkled ? "checker-sprinkled" : "checker-one-strong", w, h);
    Lcg rng{17};
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = (y & 1); x < w; x += 2) at(in, x, y) = (sprinkled && rng.below(100) == 0) ? kStrong : kWeak;
    }
    if (!sprinkled) at(in, (w - 1 + h - 1) % 2 == 0 ? w - 1 : w - 2, h - 1) = kStrong;
    return in;
}

// Vertical one-pixel lines on the even columns, each its own group; a strong
// pixel at a random row of every line or of every other line.
Input comb(uint32_t w, uint32_t h, uint32_t strongEvery) {
    Input in = blank(strongEvery == 1 ? "comb-strong-every-line" : "comb-strong-every-other-line", w, h);
    Lcg rng{23};
    for (uint32_t x = 0; x < w; x += 2) {
        for (uint32_t y = 0; y < h; y++) at(in, x, y) = kWeak;
        if ((x / 2) % strongEvery == 0) at(in, x, rng.below(h)) = kStrong;
    }
    return in;
}

// One one-pixel path through the whole image, strong at its start: along the
// even rows (or columns), turning at alternate ends.
Input serpentine(uint32_t w, uint32_t h, bool vertical) {
    Input in = blank(vertical ? "serpentine-columns" : "serpentine-rows", w, h);
    const uint32_t lines = vertical ? w : h, length = vertical ? h : w;
    for (uint32_t a = 0; a < lines; a += 2) {
        for (uint32_t b = 0; b < length; b++) {
            if (vertical) at(in, a, b) = kWeak;
            else at(in, b, a) = kWeak;
        }
        if (a + 1 < lines) {
            const uint32_t turn = (a / 2) % 2 == 0 ? length - 1 : 0;
            if (vertical) at(in, a + 1, turn) = kWeak;
            else at(in, turn, a + 1) = kWeak;
        }
    }
    in.pixels[0] = kStrong;
    return in;
}

// A square spiral of a one-pixel path from the border inwards, its turns two
// pixels apart, strong at its inner end.
Input spiral(uint32_t w, uint32_t h) {
    Input in = blank("spiral", w, h);
    int left = 0, top = 0, right = int(w) - 1, bottom = int(h) - 1;
    int endX = 0, endY = 0;
    auto set = [&](int x, int y) { at(in, uint32_t(x), uint32_t(y)) = kWeak, endX = x, endY = y; };
    while (left <= right && top <= bottom) {
        for (int x = left; x <= right; x++) set(x, top);
        for (int y = top + 1; y <= bottom; y++) set(right, y);
        if (top + 2 > bottom || left + 2 > right) break;
        for (int x = right - 1; x >= left; x--) set(x, bottom);
        for (int y = bottom - 1; y >= top + 2; y--) set(left, y);
        // On to the next ring, two pixels in, joined to this one at its last pixel.
        if (left + 2 <= right) set(left + 1, top + 2);
        left += 2, top += 2, right -= 2, bottom -= 2;
    }
    at(in, uint32_t(endX), uint32_t(endY)) = kStrong;
    return in;
}

// Chains running down to the right, one pixel per row, every fourth column:
// only diagonal contacts, many groups, every other chain strong at its top.
Input diagonalChains(uint32_t w, uint32_t h) {
    Input in = blank("diagonal-chains", w, h);
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = y % 4; x < w; x += 4) at(in, x, y) = kWeak;
    }
    for (uint32_t x = 0; x < w; x += 8) at(in, x, 0) = kStrong;
    return in;
}

// Bands of two rows, the upper on the odd columns and the lower on the even
// ones, an empty row between bands: every pixel of a band touches two of the
// other row, so each contact joins two runs; every other band strong.
Input bandsOfTwoRows(uint32_t w, uint32_t h) {
    Input in = blank("bands-two-rows", w, h);
    for (uint32_t y = 0; y < h; y++) {
        if (y % 3 == 2) continue;
        for (uint32_t x = y % 3 == 0 ? 1 : 0; x < w; x += 2) at(in, x, y) = kWeak;
        if (y % 6 == 0) at(in, 1 % w, y) = kStrong;
    }
    return in;
}

// The comb over the top third of the image, the rest empty: a dense band in
// an image that is sparse as a whole.
Input combOnAThird(uint32_t w, uint32_t h) {
    Input in = comb(w, h, 1);
    in.name = "comb-top-third";
    std::fill(in.pixels.begin() + ptrdiff_t(size_t(w) * (h / 3)), in.pixels.end(), 0);
    return in;
}

// Random edge pixels at the given density, one in a hundred of them strong.
Input noise(uint32_t w, uint32_t h, uint32_t percent) {
    static const char* const names[] = {"noise-30", "noise-40", "noise-50", "noise-55", "noise-90"};
    const char* name = percent == 30 ? names[0] : percent == 40 ? names[1] : percent == 50 ? names[2]
                                                                   : percent == 55 ? names[3] : names[4];
    Input in = blank(name, w, h);
    Lcg rng{31 + percent};
    for (uint8_t& v : in.pixels) {
        if (rng.below(100) < percent) v = rng.below(100) == 0 ? kStrong : kWeak;
    }
    return in;
}

// An empty top three quarters over a comb or 50 % noise: a dense band at the
// bottom of an image that is sparse as a whole.
Input denseBottomQuarter(const char* name, Input dense) {
    dense.name = name;
    std::fill(dense.pixels.begin(), dense.pixels.begin() + ptrdiff_t(size_t(dense.width) * (dense.height / 4 * 3)), 0);
    return dense;
}

// Stripes of 48 rows taken in turn from a serpentine along the rows, a comb,
// all weak with one strong pixel and 50 % noise: sparse and dense bands
// that do not line up with the labelling's bands.
Input mixedBands(uint32_t w, uint32_t h) {
    const Input sources[] = {serpentine(w, h, false), comb(w, h, 1), allWeakOneStrong(w, h), noise(w, h, 50)};
    Input in = blank("mixed-bands", w, h);
    for (uint32_t y = 0; y < h; y++) {
        const Input& from = sources[y / 48 % 4];
        std::copy_n(from.pixels.begin() + ptrdiff_t(size_t(y) * w), w, in.pixels.begin() + ptrdiff_t(size_t(y) * w));
    }
    return in;
}

// The synthetic inputs by name, built only when asked for.
struct Maker {
    const char* name;
    Input (*make)(uint32_t width, uint32_t height);
};
const Maker kMakers[] = {
    {"empty", [](uint32_t w, uint32_t h) { return blank("empty", w, h); }},
    {"all-weak-one-strong", allWeakOneStrong},
    {"checker-one-strong", [](uint32_t w, uint32_t h) { return checkerboard(w, h, false); }},
    {"checker-sprinkled", [](uint32_t w, uint32_t h) { return checkerboard(w, h, true); }},
    {"comb-strong-every-line", [](uint32_t w, uint32_t h) { return comb(w, h, 1); }},
    {"comb-strong-every-other-line", [](uint32_t w, uint32_t h) { return comb(w, h, 2); }},
    {"serpentine-rows", [](uint32_t w, uint32_t h) { return serpentine(w, h, false); }},
    {"serpentine-columns", [](uint32_t w, uint32_t h) { return serpentine(w, h, true); }},
    {"comb-top-third", combOnAThird},
    {"spiral", spiral},
    {"diagonal-chains", diagonalChains},
    {"bands-two-rows", bandsOfTwoRows},
    {"noise-30", [](uint32_t w, uint32_t h) { return noise(w, h, 30); }},
    {"noise-40", [](uint32_t w, uint32_t h) { return noise(w, h, 40); }},
    {"noise-50", [](uint32_t w, uint32_t h) { return noise(w, h, 50); }},
    {"noise-55", [](uint32_t w, uint32_t h) { return noise(w, h, 55); }},
    {"noise-90", [](uint32_t w, uint32_t h) { return noise(w, h, 90); }},
    {"all-strong", allStrong},
    {"comb-bottom-quarter", [](uint32_t w, uint32_t h) { return denseBottomQuarter("comb-bottom-quarter", comb(w, h, 1)); }},
    {"noise-50-bottom-quarter",
     [](uint32_t w, uint32_t h) { return denseBottomQuarter("noise-50-bottom-quarter", noise(w, h, 50)); }},
    {"mixed-bands", mixedBands},
};

// The scalar stages up to the double threshold, with the program's defaults.
bool threeLevelFromPng(const char* path, Input* out) {
    unsigned char* rgba = nullptr;
    unsigned width = 0, height = 0;
    const unsigned error = lodepng_decode32_file(&rgba, &width, &height, path);
    if (error != 0) {
        fprintf(stderr, "%s: %s\n", path, lodepng_error_text(error));
        free(rgba);
        return false;
    }
    Image src{width, height, 4, rgba};
    Image grey, gauss, lum, angle, nonMax, lowHigh;
    applyGrayscale_c(&src, &grey);
    applyGaussBlur_c(&grey, 5, 1.4f, &gauss);
    applySobelOperator_c(&gauss, &lum, &angle);
    applyNonMaxSuppression(&lum, &angle, &nonMax);
    applyThresholdLowHigh_c(&nonMax, 30, 120, kWeak, kStrong, &lowHigh);
    const char* slash = strrchr(path, '/');
    out->name = slash ? slash + 1 : path;
    out->width = width;
    out->height = height;
    out->pixels.assign(lowHigh.data, lowHigh.data + size_t(width) * height);
    for (uint8_t* block : {rgba, grey.data, gauss.data, lum.data, angle.data, nonMax.data, lowHigh.data}) free(block);
    return true;
}

bool threeLevelFile(const char* path, Input* out) {
    unsigned char* grey = nullptr;
    unsigned width = 0, height = 0;
    const unsigned error = lodepng_decode_file(&grey, &width, &height, path, LCT_GREY, 8);
    if (error != 0) {
        fprintf(stderr, "%s: %s\n", path, lodepng_error_text(error));
        free(grey);
        return false;
    }
    out->name = path;
    out->width = width;
    out->height = height;
    out->pixels.assign(grey, grey + size_t(width) * height);
    free(grey);
    return true;
}

// CPU time of this thread: on a shared machine the time-stamp counter also
// counts the time the process waits for a core, this does not.
uint64_t threadCpuNanoseconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// FNV-1a of an output, and the number of pixels it kept.
uint64_t hashOf(const Image& out, uint64_t* kept) {
    uint64_t hash = 1469598103934665603ull;
    *kept = 0;
    const size_t n = size_t(out.width) * out.height;
    for (size_t i = 0; i < n; i++) {
        *kept += out.data[i] != 0;
        hash = (hash ^ out.data[i]) * 1099511628211ull;
    }
    return hash;
}

void measure(Input& in, uint32_t runs, const std::vector<uint8_t>& rows) {
    Image src{in.width, in.height, 1, in.pixels.data()};
    std::vector<std::vector<uint64_t>> cycles(rows.size()), cpuNanoseconds(rows.size());
    std::vector<uint64_t> kept(rows.size()), hashes(rows.size());
    for (uint32_t r = 0; r <= runs; r++) {
        for (size_t i = 0; i < rows.size(); i++) {
            Image dst;
            const uint64_t cpuStart = threadCpuNanoseconds();
            const uint64_t start = rdtsc();
            implementations[rows[i]].hysteresis(&src, &dst);
            const uint64_t spent = rdtsc() - start;
            const uint64_t cpuSpent = threadCpuNanoseconds() - cpuStart;
            if (r == 0) {
                // The warm-up run's output identifies the result.
                hashes[i] = hashOf(dst, &kept[i]);
            } else {
                cycles[i].push_back(spent);
                cpuNanoseconds[i].push_back(cpuSpent);
            }
            free(dst.data);
        }
    }
    const double pixels = double(in.width) * in.height;
    uint64_t edges = 0;
    for (uint8_t v : in.pixels) edges += v != 0;
    double scalarMedian = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        std::sort(cycles[i].begin(), cycles[i].end());
        std::sort(cpuNanoseconds[i].begin(), cpuNanoseconds[i].end());
        const double median = double(cycles[i][cycles[i].size() / 2]);
        if (i == 0) scalarMedian = median;
        printf("%-30s %-6s %5ux%-5u edges %5.1f%%  %7.2f cycles/px (min %6.2f)  x%5.2f  cpu %6.3f ns/px (min %6.3f)  "
               "kept %9llu  hash %016llx%s\n",
               in.name.c_str(), implementations[rows[i]].name, in.width, in.height, 100.0 * double(edges) / pixels,
               median / pixels, double(cycles[i][0]) / pixels, scalarMedian / median,
               double(cpuNanoseconds[i][cpuNanoseconds[i].size() / 2]) / pixels,
               double(cpuNanoseconds[i][0]) / pixels, (unsigned long long)kept[i], (unsigned long long)hashes[i],
               hashes[i] != hashes[0] ? "  DIFFERS FROM C" : "");
    }
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // As in the program: freed blocks stay in the heap, so only the warm-up
    // run pays the page faults of the output and the stage's tables.
    mallopt(M_MMAP_THRESHOLD, INT_MAX);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    uint32_t runs = 9;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    std::vector<const char*> pngs, levels, names;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        unsigned w = 0, h = 0;
        if (arg == "-r" && i + 1 < argc) {
            runs = uint32_t(std::max(1, atoi(argv[++i])));
        } else if (arg == "-s" && i + 1 < argc) {
            const uint32_t side = uint32_t(std::max(1, atoi(argv[++i])));
            sizes.push_back({side, side});
        } else if (arg == "-size" && i + 1 < argc) {
            if (sscanf(argv[++i], "%ux%u", &w, &h) != 2 || w == 0 || h == 0) {
                fprintf(stderr, "-size takes WIDTHxHEIGHT, not %s\n", argv[i]);
                return 1;
            }
            sizes.push_back({w, h});
        } else if (arg == "-png" && i + 1 < argc) {
            pngs.push_back(argv[++i]);
        } else if (arg == "-levels" && i + 1 < argc) {
            levels.push_back(argv[++i]);
        } else {
            names.push_back(argv[i]);
        }
    }
    if (sizes.empty()) sizes = {{4096, 4096}, {4095, 4097}};
    // Row C first: the others' speed-ups are against it.
    std::vector<uint8_t> rows;
    for (uint8_t which = 0; which < kImplCount; which++) {
        if (implementationSupported(which, detectCpuFeatures())) rows.push_back(which);
    }
    printf("# %s; rows:", cpuBrand().c_str());
    for (uint8_t which : rows) printf(" %s", implementations[which].name);
    printf("\n");
    for (const char* path : pngs) {
        Input in;
        if (!threeLevelFromPng(path, &in)) return 1;
        measure(in, runs, rows);
    }
    for (const char* path : levels) {
        Input in;
        if (!threeLevelFile(path, &in)) return 1;
        measure(in, runs, rows);
    }
    if ((!pngs.empty() || !levels.empty()) && names.empty()) return 0;
    for (const char* name : names) {
        bool known = false;
        for (const Maker& m : kMakers) known = known || strcmp(m.name, name) == 0;
        if (!known) {
            fprintf(stderr, "unknown input %s\n", name);
            return 1;
        }
    }
    for (const auto& [width, height] : sizes) {
        for (const Maker& m : kMakers) {
            const bool asked = names.empty() || std::find_if(names.begin(), names.end(), [&](const char* n) {
                                                    return strcmp(n, m.name) == 0;
                                                }) != names.end();
            if (!asked) continue;
            Input in = m.make(width, height);
            measure(in, runs, rows);
        }
    }
    return 0;
}

// Time-stamp-counter cycles per pixel of the hysteresis stage on inputs that
// stress it in different ways, and on the three-level images the pipeline
// makes from photographs.
//
//   bench_hysteresis [-r RUNS] [-s SIDE] [-png FILE]... [-levels FILE]... [INPUT]...
//
// INPUT names a synthetic input (all of them when none is named and no PNG is
// given); -png runs the scalar stages up to the double threshold (default
// options: radius 2, sigma 1.4, thresholds 30/120) and measures on the result;
// -levels takes a three-level image as it is (a grey PNG such as the step
// image 05-LowHigh.png that "strevik -oe" writes).
// Each line gives the median (and the minimum) of RUNS timed runs after one
// warm-up run, in time-stamp-counter cycles and in the thread's CPU time, the
// number of pixels the stage kept and a hash of its output,
// so that two builds of this program (before and after a change) can be
// compared on the same inputs. Run the builds interleaved: the figures of one session only.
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

Input blank(const char* name, uint32_t side) {
    return Input{name, side, side, std::vector<uint8_t>(size_t(side) * side, 0)};
}

uint8_t& at(Input& in, uint32_t x, uint32_t y) { return in.pixels[size_t(y) * in.width + x]; }

// Every pixel weak but the last, which is strong: one group spanning the image.
Input allWeakOneStrong(uint32_t s) {
    Input in = blank("all-weak-one-strong", s);
    std::fill(in.pixels.begin(), in.pixels.end(), kWeak);
    in.pixels.back() = kStrong;
    return in;
}

Input allStrong(uint32_t s) {
    Input in = blank("all-strong", s);
    std::fill(in.pixels.begin(), in.pixels.end(), kStrong);
    return in;
}

// Pixels with x + y even are edges: diagonal contacts only, one group.
Input checkerboard(uint32_t s, bool sprinkled) {
    Input in = blank(sprinkled ? "checker-sprinkled" : "checker-one-strong", s);
    Lcg rng{17};
    for (uint32_t y = 0; y < s; y++) {
        for (uint32_t x = (y & 1); x < s; x += 2) at(in, x, y) = (sprinkled && rng.below(100) == 0) ? kStrong : kWeak;
    }
    if (!sprinkled) at(in, s - 1, s - 1) = kStrong;
    return in;
}

// Vertical one-pixel lines on the even columns, each its own group; a strong
// pixel at a random row of every line or of every other line.
Input comb(uint32_t s, uint32_t strongEvery) {
    Input in = blank(strongEvery == 1 ? "comb-strong-every-line" : "comb-strong-every-other-line", s);
    Lcg rng{23};
    for (uint32_t x = 0; x < s; x += 2) {
        for (uint32_t y = 0; y < s; y++) at(in, x, y) = kWeak;
        if ((x / 2) % strongEvery == 0) at(in, x, rng.below(s)) = kStrong;
    }
    return in;
}

// One one-pixel path through the whole image, strong at its start: along the
// even rows (or columns), turning at alternate ends.
Input serpentine(uint32_t s, bool vertical) {
    Input in = blank(vertical ? "serpentine-columns" : "serpentine-rows", s);
    for (uint32_t a = 0; a < s; a += 2) {
        for (uint32_t b = 0; b < s; b++) {
            if (vertical) at(in, a, b) = kWeak;
            else at(in, b, a) = kWeak;
        }
        if (a + 1 < s) {
            const uint32_t turn = (a / 2) % 2 == 0 ? s - 1 : 0;
            if (vertical) at(in, a + 1, turn) = kWeak;
            else at(in, turn, a + 1) = kWeak;
        }
    }
    in.pixels[0] = kStrong;
    return in;
}

// Random edge pixels at the given density, one in a hundred of them strong.
Input noise(uint32_t s, uint32_t percent) {
    Input in = blank(percent == 40 ? "noise-40" : "noise-55", s);
    Lcg rng{31 + percent};
    for (uint8_t& v : in.pixels) {
        if (rng.below(100) < percent) v = rng.below(100) == 0 ? kStrong : kWeak;
    }
    return in;
}

// The synthetic inputs by name, built only when asked for.
struct Maker {
    const char* name;
    Input (*make)(uint32_t side);
};
const Maker kMakers[] = {
    {"all-weak-one-strong", allWeakOneStrong},
    {"checker-one-strong", [](uint32_t s) { return checkerboard(s, false); }},
    {"checker-sprinkled", [](uint32_t s) { return checkerboard(s, true); }},
    {"comb-strong-every-line", [](uint32_t s) { return comb(s, 1); }},
    {"comb-strong-every-other-line", [](uint32_t s) { return comb(s, 2); }},
    {"serpentine-rows", [](uint32_t s) { return serpentine(s, false); }},
    {"serpentine-columns", [](uint32_t s) { return serpentine(s, true); }},
    {"noise-40", [](uint32_t s) { return noise(s, 40); }},
    {"noise-55", [](uint32_t s) { return noise(s, 55); }},
    {"all-strong", allStrong},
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

void measure(Input& in, uint32_t runs) {
    Image src{in.width, in.height, 1, in.pixels.data()};
    std::vector<uint64_t> cycles, cpuNanoseconds;
    uint64_t kept = 0, hash = 1469598103934665603ull;
    for (uint32_t r = 0; r <= runs; r++) {
        Image dst;
        const uint64_t cpuStart = threadCpuNanoseconds();
        const uint64_t start = rdtsc();
        applyHysteresisThreshold(&src, &dst);
        const uint64_t spent = rdtsc() - start;
        const uint64_t cpuSpent = threadCpuNanoseconds() - cpuStart;
        if (r == 0) {
            // The warm-up run's output identifies the result (FNV-1a).
            const size_t n = size_t(in.width) * in.height;
            for (size_t i = 0; i < n; i++) {
                kept += dst.data[i] != 0;
                hash = (hash ^ dst.data[i]) * 1099511628211ull;
            }
        } else {
            cycles.push_back(spent);
            cpuNanoseconds.push_back(cpuSpent);
        }
        free(dst.data);
    }
    std::sort(cycles.begin(), cycles.end());
    std::sort(cpuNanoseconds.begin(), cpuNanoseconds.end());
    const double pixels = double(in.width) * in.height;
    uint64_t edges = 0;
    for (uint8_t v : in.pixels) edges += v != 0;
    printf("%-30s %5ux%-5u edges %5.1f%%  %7.2f cycles/px (min %6.2f)  cpu %6.3f ns/px (min %6.3f)  kept %9llu  "
           "hash %016llx\n",
           in.name.c_str(), in.width, in.height, 100.0 * double(edges) / pixels,
           double(cycles[cycles.size() / 2]) / pixels, double(cycles[0]) / pixels,
           double(cpuNanoseconds[cpuNanoseconds.size() / 2]) / pixels, double(cpuNanoseconds[0]) / pixels,
           (unsigned long long)kept, (unsigned long long)hash);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // As in the program: freed blocks stay in the heap, so only the warm-up
    // run pays the page faults of the output and the stage's tables.
    mallopt(M_MMAP_THRESHOLD, INT_MAX);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    uint32_t runs = 9, side = 4096;
    std::vector<const char*> pngs, levels, names;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-r" && i + 1 < argc) runs = uint32_t(std::max(1, atoi(argv[++i])));
        else if (arg == "-s" && i + 1 < argc) side = uint32_t(std::max(1, atoi(argv[++i])));
        else if (arg == "-png" && i + 1 < argc) pngs.push_back(argv[++i]);
        else if (arg == "-levels" && i + 1 < argc) levels.push_back(argv[++i]);
        else names.push_back(argv[i]);
    }
    for (const char* path : pngs) {
        Input in;
        if (!threeLevelFromPng(path, &in)) return 1;
        measure(in, runs);
    }
    for (const char* path : levels) {
        Input in;
        if (!threeLevelFile(path, &in)) return 1;
        measure(in, runs);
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
    for (const Maker& m : kMakers) {
        const bool asked = names.empty() || std::find_if(names.begin(), names.end(), [&](const char* n) {
                                                return strcmp(n, m.name) == 0;
                                            }) != names.end();
        if (!asked) continue;
        Input in = m.make(side);
        measure(in, runs);
    }
    return 0;
}

// Time-stamp-counter cycles per pixel of the two stages that do little more
// than move bytes, grey and the double threshold, in every implementation
// this processor supports, beside plain copies of the same bytes: memcpy of
// the grey stage's input and of a one-byte image (the threshold's input, the
// size of either stage's output) into a block kept from run to run, and of
// the one-byte image into a block allocated per run, as the stages allocate
// theirs (a new block larger than malloc keeps for reuse is mapped afresh,
// and its first writes fault page by page).
//
//   bench_memory_stages [-r RUNS] [-s SIDE] [-bpp 3|4] [-o OFFSET]
//
// The source is a SIDE x SIDE image of random bytes (default 4096 x 4096,
// 4-byte pixels) starting OFFSET bytes past a 64-byte boundary (default 16,
// where malloc puts large blocks; a 4-byte image needs a multiple of 16); the
// threshold (30/120) runs on the scalar grey image of it. Every stage and copy
// runs once as a warm-up, then RUNS times, all of them in turn run by run;
// each line gives the median and the minimum. Run two builds interleaved:
// the figures of one session only.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "Grayscale.h"
#include "Implementations.h"
#include "Utils.h"

namespace {

struct Measured {
    std::string name;
    std::function<void()> run;
    std::vector<double> cyclesPerPixel;
};

int usage() {
    fprintf(stderr, "usage: bench_memory_stages [-r RUNS] [-s SIDE] [-bpp 3|4] [-o OFFSET]\n");
    return 2;
}

// A copy of `bytes` bytes into a new block, freed again.
void copyIntoNewBlock(const uint8_t* from, size_t bytes) {
    uint8_t* to = static_cast<uint8_t*>(malloc(bytes));
    if (to == nullptr) abort();
    memcpy(to, from, bytes);
    // Keeps the copy from being dropped as unused.
    __asm__ volatile("" : : "r"(to) : "memory");
    free(to);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    uint32_t side = 4096, offset = 16;
    uint8_t bpp = 4;
    for (int i = 1; i < argc; i++) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        const long value = strtol(argv[++i], nullptr, 10);
        if (option == "-r" && value > 0 && value <= 10000) {
            runs = int(value);
        } else if (option == "-s" && value > 0 && value <= 16384) {
            side = uint32_t(value);
        } else if (option == "-bpp" && (value == 3 || value == 4)) {
            bpp = uint8_t(value);
        } else if (option == "-o" && value >= 0 && value < 64) {
            offset = uint32_t(value);
        } else {
            return usage();
        }
    }
    if (bpp == 4 && offset % 16 != 0) return usage();

    const size_t pixels = size_t(side) * side;
    uint8_t* const block = static_cast<uint8_t*>(malloc(pixels * bpp + 128));
    if (block == nullptr) return 1;
    uint8_t* const bytes = block + (64 - uintptr_t(block) % 64) % 64 + offset;
    uint32_t state = 12345;
    for (size_t i = 0; i < pixels * bpp; i++) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = uint8_t(state >> 24);
    }
    const Image src{side, side, bpp, bytes};
    Image grey{};
    applyGrayscale_c(&src, &grey);
    if (grey.data == nullptr) return 1;

    std::vector<Measured> measured;
    const uint32_t features = detectCpuFeatures();
    for (uint8_t row = 0; row < kImplCount; row++) {
        if (!implementationSupported(row, features)) continue;
        const Implementation& impl = implementations[row];
        measured.push_back({std::string("grey ") + impl.name, [&src, &impl] {
                                Image out{};
                                impl.grayscale(&src, &out);
                                free(out.data);
                            }, {}});
        measured.push_back({std::string("lowhigh ") + impl.name, [&grey, &impl] {
                                Image out{};
                                impl.thresholdLowHigh(&grey, 30, 120, 128, 255, &out);
                                free(out.data);
                            }, {}});
    }
    uint8_t* const kept = static_cast<uint8_t*>(malloc(pixels * bpp));
    if (kept == nullptr) return 1;
    measured.push_back({"copy, grey input", [kept, bytes, pixels, bpp] { memcpy(kept, bytes, pixels * bpp); }, {}});
    measured.push_back({"copy, one byte a pixel", [kept, &grey, pixels] { memcpy(kept, grey.data, pixels); }, {}});
    measured.push_back({"copy, one byte, new block", [&grey, pixels] { copyIntoNewBlock(grey.data, pixels); }, {}});

    for (int run = -1; run < runs; run++) {
        for (Measured& m : measured) {
            const uint64_t start = rdtsc();
            m.run();
            const uint64_t cycles = rdtsc() - start;
            if (run >= 0) m.cyclesPerPixel.push_back(double(cycles) / double(pixels));
        }
    }
    printf("%u x %u, %u bytes a pixel, source %u bytes past a 64-byte boundary, %d runs\n", side, side, bpp, offset,
           runs);
    printf("%-26s %8s %8s   (cycles per pixel)\n", "", "median", "min");
    for (Measured& m : measured) {
        std::sort(m.cyclesPerPixel.begin(), m.cyclesPerPixel.end());
        printf("%-26s %8.3f %8.3f\n", m.name.c_str(), m.cyclesPerPixel[m.cyclesPerPixel.size() / 2],
               m.cyclesPerPixel.front());
    }
    free(kept);
    free(grey.data);
    free(block);
    return 0;
}

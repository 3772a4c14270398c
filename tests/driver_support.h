// Helpers shared by the test files of the driver's modules and by the
// program tests: command lines through the option phase, PNG files made and
// read back with lodepng, the lines the program prints for them, the two
// double-threshold rules, the comparison of one row, and benchmark records
// with the report printed for them. Compiled into strevik_test_support with test_support.cpp.
#pragma once

#include <lodepng.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "Comparison.h"
#include "Options.h"
#include "Structs.h"

// --- Command lines

// An argument vector as main receives it: words, then a terminating null.
struct Argv {
    std::vector<std::string> words;
    std::vector<char*> pointers;
    explicit Argv(const std::vector<std::string>& args) : words{"strevik"} {
        words.insert(words.end(), args.begin(), args.end());
        for (auto& w : words) pointers.push_back(w.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return int(words.size()); }
    char** argv() { return pointers.data(); }
};

// The option phase run in-process on `args`: its status, what it printed
// and the parameters it read. The parameters' paths point into the argument
// vector, so the object is neither copied nor moved.
struct OptionPhase {
    Argv argv;
    RunParameters params{};
    int status = 0;
    std::string out;
    explicit OptionPhase(const std::vector<std::string>& args);
    OptionPhase(const OptionPhase&) = delete;
    OptionPhase& operator=(const OptionPhase&) = delete;
};

// The words of a command line, each in brackets, for failure messages.
std::string joinArgs(const std::vector<std::string>& args);

// What a measuring run (-be or -cmp) writes on standard error depends on the
// machine: the counters may be refused, a run may be interrupted, a first run
// may be slow. `err` without those lines, which must each appear in full.
// The notes of the rows left out on this processor are machine-dependent too.
std::string withoutMeasurementNotes(const std::string& err);
// The notes compare mode writes for the rows a processor with `features`
// cannot run, in table order, and `err` without them.
std::string leftOutNotes(uint32_t features);
std::string withoutLeftOutNotes(const std::string& err, uint32_t features);

// --- A hardware counter source for the counters' injected opener

// Counts of one timed window: the software counters stay the kernel's, the
// hardware group reads back `readings` readings j = 0, 1, ... of j times
// these counts, so every stage's window (two consecutive readings) gets
// them exactly, until the readings run out. Without `cache` the cache
// counters are refused, as where a processor has none; `multiplexed` makes
// every second reading's group lose the processor for a moment.
struct FakeHardwareCounts {
    uint64_t instructions, cycles, branchMisses, llcMisses, llcReferences;
    bool cache;
    bool multiplexed;
};
void useFakeHardwareCounters(const FakeHardwareCounts& counts, uint32_t readings);

// --- Error lines of PNG input and output

// lodepng's error `code` as the driver prints it.
std::string lodepngErrorLine(unsigned code);
// The refusal of an image too large for the stages.
std::string tooLargeLine(uint32_t width, uint32_t height);
// The line on standard error beside lodepng's for a file that cannot be read
// or written (with the system's message for errno `cause`), or read but not
// decoded, and for "-i" without a path.
std::string cannotReadLine(const std::string& path, int cause);
std::string cannotWriteLine(const std::string& path, int cause);
std::string cannotDecodeLine(const std::string& path);
extern const std::string kNoInputLine;

// --- Input images

// PNG file bytes of an RGBA image.
std::string encodeRgba(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// A picture with edges in several directions: a bright disc and a bar on a
// ramp, so every stage has something to find (RGBA), and its PNG file bytes.
std::vector<uint8_t> testPicture(uint32_t width, uint32_t height);
std::string picturePng(uint32_t width, uint32_t height);

// Random content of 3 or 4 bytes per pixel, with channel values that are
// multiples of 3 when `greyExact` is set (both grey rules then agree).
std::vector<uint8_t> randomPixels(uint32_t width, uint32_t height, uint8_t bpp, uint32_t seed,
                                  bool greyExact);

// Rewrites the IHDR size of a PNG and gives the chunk a valid CRC again, so
// the header alone claims an image of any size.
std::string withClaimedSize(std::string png, uint32_t width, uint32_t height);

// The PNG files of the suite, sorted; none when the suite is missing.
std::vector<std::string> pngSuiteFiles();

// --- Reading PNG files back

struct GreyPng {
    unsigned error = 0;
    unsigned width = 0, height = 0;
    LodePNGColorType colorType = LCT_RGBA;
    unsigned bitDepth = 0;
    std::vector<uint8_t> pixels;
};

// The header of a PNG file and its pixels as 8-bit grey.
GreyPng readGreyPng(const std::string& path);

// A decoded image as lodepng's own file decoder gives it.
struct Decoded {
    unsigned error = 0;
    unsigned width = 0, height = 0;
    unsigned char* pixels = nullptr;
    Decoded(const std::string& path, uint8_t bpp) {
        error = bpp == 3 ? lodepng_decode24_file(&pixels, &width, &height, path.c_str())
                         : lodepng_decode32_file(&pixels, &width, &height, path.c_str());
    }
    ~Decoded() { free(pixels); }
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
};

// --- Stage rules

// The comparison of one row with the scalar one.
Comparison compareImplementations(const Image* src, const PipelineSettings* settings,
                                  uint8_t which = kImplVectorised);

// The three-level image each implementation makes from the thinned image:
// the scalar rule (at least the threshold) everywhere for C; for ASM the
// kernel's strict comparisons, except in the last 16 pixels, which the stage
// classifies again with the scalar rule because the kernel never takes the
// block that ends on the last pixel.
std::vector<uint8_t> expectedLowHigh(const std::vector<uint8_t>& nonMax, uint8_t low, uint8_t high,
                                     bool vectorised);

// --- Benchmark records and the printed report

// A record of these stage cycles, not yet marked valid.
Benchmark record(uint64_t g, uint64_t ga, uint64_t s, uint64_t n, uint64_t l, uint64_t h);

// A record whose whole total sits in one field.
Benchmark totalOnly(uint64_t total);

// The outlier pass and the cycle report for `times` records, as "-be"
// prints them.
void reportBenchmarks(Benchmark* list, uint32_t times);

// The report reportBenchmarks prints for these stage means and total, with
// the deviation and outlier figures as printed.
std::string expectedReport(const std::vector<long long>& stages, long long total,
                           const std::string& deviation, const std::string& outliers);

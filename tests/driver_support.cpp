/*
 * Supplies driver tests with inputs and with the exact output to compare against: PNG bytes made
 * in memory, pixel buffers, benchmark records, error lines and report text. Generated pictures go
 * from an RGBA buffer through lodepng into a string. For captured error output, one line filter
 * takes a predicate and removes notes that depend on the processor or on how a run went, leaving
 * text that can be compared exactly. The fake hardware counters work through state shared by two
 * functions: the counts and the number of readings are set first, and the opener writes them into
 * a descriptor when a group leader is opened.
 */
#include "driver_support.h"

#include <functional>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "CpuFeatures.h"
#include "Implementations.h"
#include "Report.h"
#include "Statistics.h"
#include "StageCounters.h"
#include "test_support.h"

// ---------------------------------------------------------------- command lines

OptionPhase::OptionPhase(const std::vector<std::string>& args) : argv(args) {
    // The capture has to exist before readOptions runs, and finish() is called after it, so that
    // whatever the parser prints ends up in out.
    StdoutCapture capture;
    status = readOptions(argv.argc(), argv.argv(), &params, detectCpuFeatures());
    out = capture.finish();
}

// Brackets keep word boundaries visible: the single word "a b" gives [a b], the two words a and b
// give [a][b], and an empty word still shows as [].
std::string joinArgs(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += "[" + a + "]";
    return text;
}

// ---------------------------------------------------------------- PNG files

std::string lodepngErrorLine(unsigned code) {
    return "error " + std::to_string(code) + ": " + lodepng_error_text(code) + "\n";
}

std::string tooLargeLine(uint32_t width, uint32_t height) {
    return "error: image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is too large (sides up to 65535, fewer than 2^30 pixels and 2^31 bytes)\n";
}

// The cause is an errno value handed in by the caller, so calls made in between cannot change
// which message is expected.
std::string cannotReadLine(const std::string& path, int cause) {
    return "strevik: cannot read \"" + path + "\": " + strerror(cause) + "\n";
}

std::string cannotWriteLine(const std::string& path, int cause) {
    return "strevik: cannot write \"" + path + "\": " + strerror(cause) + "\n";
}

std::string cannotDecodeLine(const std::string& path) { return "strevik: cannot decode \"" + path + "\"\n"; }

const std::string kNoInputLine = "strevik: -i is the last word: no input file given\n";

std::string encodeRgba(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    unsigned char* out = nullptr;
    size_t size = 0;
    // EXPECT_EQ records a failure but does not stop the function. The rgba buffer must hold width
    // * height * 4 bytes, because lodepng gets only its pointer. The encoder allocates the result,
    // which is copied into the string before it is freed.
    EXPECT_EQ(0u, lodepng_encode32(&out, &size, rgba.data(), width, height));
    std::string bytes(reinterpret_cast<char*>(out), size);
    free(out);
    return bytes;
}

std::vector<uint8_t> randomPixels(uint32_t width, uint32_t height, uint8_t bpp, uint32_t seed,
                                  bool greyExact) {
    std::vector<uint8_t> bytes = randomBytes(size_t(width) * height * bpp, seed);
    if (greyExact) {
        // The remainder is 0 to 85, so the product is a multiple of three from 0 to 255 and fits
        // the byte: 200 becomes 3 * 28 = 84.
        for (uint8_t& b : bytes) b = uint8_t(3 * (b % 86));
    }
    return bytes;
}

// Changes only the size a PNG declares, not its pixel data. The 8-byte signature and the length
// and type of the IHDR chunk come first, so the width lies at byte 16 and the height at byte 20,
// both big-endian: 65536 is written as 0, 1, 0, 0. The string must contain the complete IHDR
// chunk.
std::string withClaimedSize(std::string png, uint32_t width, uint32_t height) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&png[0]);
    const uint32_t fields[2] = {width, height};
    for (int f = 0; f < 2; f++) {
        for (int b = 0; b < 4; b++) bytes[16 + 4 * f + b] = uint8_t(fields[f] >> (24 - 8 * b));
    }
    // The chunk starts after the signature. Without a new checksum, a decoder that checks it would
    // object to the CRC instead of the size.
    lodepng_chunk_generate_crc(bytes + 8);
    return png;
}

std::vector<std::string> pngSuiteFiles() {
    std::vector<std::string> names;
    if (DIR* d = opendir(STREVIK_PNGSUITE)) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            // The length test leaves out a file called just ".png", and the comparison is
            // case-sensitive.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order, so sorting keeps the sequence of files the same from run to run.
    // A directory that cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

GreyPng readGreyPng(const std::string& path) {
    GreyPng png;
    const std::string bytes = readFile(path);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    LodePNGState state;
    lodepng_state_init(&state);
    // Inspecting reads the header only, which yields the colour type and bit depth as stored in
    // the file. They are copied out before the state is cleaned up; the decode below converts to
    // 8-bit grey whatever they are.
    png.error = lodepng_inspect(&png.width, &png.height, &state, in, bytes.size());
    png.colorType = state.info_png.color.colortype;
    png.bitDepth = state.info_png.color.bitdepth;
    lodepng_state_cleanup(&state);
    if (png.error) return png;
    unsigned char* out = nullptr;
    unsigned w, h;
    png.error = lodepng_decode_memory(&out, &w, &h, in, bytes.size(), LCT_GREY, 8);
    if (!png.error) png.pixels.assign(out, out + size_t(w) * h);
    free(out);
    return png;
}

// ---------------------------------------------------------------- stage rules and benchmark records

std::vector<uint8_t> expectedLowHigh(const std::vector<uint8_t>& nonMax, uint8_t low, uint8_t high,
                                     bool vectorised) {
    std::vector<uint8_t> out(nonMax.size());
    // The last 16 pixels, or all of them when there are no more than 16, follow the scalar rule
    // even when vectorised is set.
    const size_t kernelEnd = vectorised && nonMax.size() > 16 ? nonMax.size() - 16 : 0;
    for (size_t i = 0; i < nonMax.size(); i++) {
        const uint8_t v = nonMax[i];
        if (i < kernelEnd) {
            // Strict comparisons here, inclusive ones in the other branch. With low 50 and high
            // 100, a value of 100 gives 128 here but 255 there, and 50 gives 0 here but 128 there.
            // With the thresholds swapped, 70 gives 255 here and 0 there.
            out[i] = v > high ? 255 : v > low ? 128 : 0;
        } else {
            out[i] = v < low ? 0 : v >= high ? 255 : 128;
        }
    }
    return out;
}

Benchmark record(uint64_t g, uint64_t ga, uint64_t s, uint64_t n, uint64_t l, uint64_t h) {
    Benchmark b{};
    b.grayscale_t = g;
    b.gauss_t = ga;
    b.sobel_t = s;
    b.nonMax_t = n;
    b.lowHigh_t = l;
    b.hysteresis_t = h;
    b.valid = false;  // the outlier pass must set it itself
    return b;
}

// Puts the whole time into the first stage, so the six stages add up to total.
Benchmark totalOnly(uint64_t total) { return record(total, 0, 0, 0, 0, 0); }

Comparison compareImplementations(const Image* src, const PipelineSettings* settings, uint8_t which) {
    Comparison comparison;
    // The five arguments select the other overload, so this is no recursion. It receives the
    // address of the by-value parameter as a list of one.
    compareImplementations(src, settings, &which, 1, &comparison);
    return comparison;
}

void reportBenchmarks(Benchmark* list, uint32_t times) {
    const BenchmarkSummary summary = summarizeBenchmarks(list, times);
    printSummary(&summary);
}

// Needs at least six stage values, in pipeline order. The total is printed as given and not summed
// from them, so a test states both independently.
std::string expectedReport(const std::vector<long long>& stages, long long total,
                           const std::string& deviation, const std::string& outliers) {
    return "Grayscale\tTime " + std::to_string(stages[0]) + " \n" +
           "Gauss Blur\tTime " + std::to_string(stages[1]) + " \n" +
           "Sobel\t\tTime " + std::to_string(stages[2]) + " \n" +
           "NonMax\t\tTime " + std::to_string(stages[3]) + " \n" +
           "LowHigh\t\tTime " + std::to_string(stages[4]) + " \n" +
           "Hysteresis\tTime " + std::to_string(stages[5]) + " \n" +
           "\nTotal: \t\t" + std::to_string(total) + " \n" +
           "\nDeviation:\t" + deviation + "\n" +
           "\nOutliers:\t" + outliers + "\n";
}

std::vector<uint8_t> testPicture(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const int dx = int(x) - int(width / 2), dy = int(y) - int(height / 2);
            // The offsets are signed because pixels left of or above the centre give negative
            // ones. The disc covers squared distances below an eighth of the area: at 64 x 64 that
            // is 512, a radius of about 22 pixels. The bar is two columns wide, 13 and 14 at that
            // width.
            const bool disc = dx * dx + dy * dy < int(width * height / 8);
            const bool bar = x > width / 5 && x < width / 5 + 3;
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            // The ramp wraps in the byte: column 85 gives 255 and column 86 gives 2, a sharp
            // vertical edge outside the disc.
            p[0] = disc ? 230 : uint8_t(x * 3);
            p[1] = bar ? 250 : uint8_t(y * 2);
            p[2] = disc ? 200 : 20;
            p[3] = 255;
        }
    }
    return rgba;
}

std::string picturePng(uint32_t width, uint32_t height) {
    return encodeRgba(width, height, testPicture(width, height));
}

// Whether `line` starts with `head` and ends with `tail`, with only
// characters of `middle` between them.
static bool shapedLine(const std::string& line, const std::string& head, const std::string& middle,
                       const std::string& tail) {
    // The length test comes first: it keeps head and tail from overlapping and the subtractions
    // from wrapping below zero.
    if (line.size() < head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const std::string between = line.substr(head.size(), line.size() - head.size() - tail.size());
    // Only the set of characters is checked, not their order, and an empty middle passes.
    return between.find_first_not_of(middle) == std::string::npos;
}

std::string leftOutNotes(uint32_t features) {
    std::string notes;
    for (const Implementation& row : implementations) {
        // Keeps the features the row needs and the processor does not have: needing 110 with 010
        // present leaves 100.
        const uint32_t lacked = row.cpuFeatures & ~features;
        if (lacked != 0) {
            notes += std::string("note: ") + row.name + " left out: this processor lacks " + cpuFeatureList(lacked) + "\n";
        }
    }
    return notes;
}

// `text` without the lines (each with its newline, the last perhaps without)
// for which `drop` holds.
static std::string withoutLines(const std::string& text, const std::function<bool(const std::string&)>& drop) {
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // The newline stays with its line, so no line handed to drop is empty and a predicate may
        // call back() on it.
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (!drop(line)) kept += line;
    }
    return kept;
}

std::string withoutLeftOutNotes(const std::string& err, uint32_t features) {
    const std::string notes = leftOutNotes(features);
    return withoutLines(err, [&](const std::string& line) {
        // A line matches only as a complete note: it ends in a newline and begins either at the
        // start of the notes or right after another newline. Without the newline test, a cut-off
        // last line would match as a prefix.
        return line.back() == '\n' && (notes.rfind(line, 0) == 0 || notes.find("\n" + line) != std::string::npos);
    });
}

std::string withoutMeasurementNotes(const std::string& err) {
    const std::string digits = "0123456789";
    const std::string kept = withoutLines(err, [&](const std::string& line) {
        return shapedLine(line, "warning: ", digits + " of",
                       " runs were interrupted inside a timed stage; their figures include other work\n") ||
            shapedLine(line, "warning: the first run", digits + " ofktABCDEFGHIJKLMNOPQRSTUVWXYZ_.",
                       "x the median of the others; warm-up runs (-w N) keep it out\n") ||
            shapedLine(line, "note: the kernel refused its software counters (perf_event_open: ",
                       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ",
                       "); the context switches, migrations and page faults of each stage are null\n") ||
            shapedLine(line, "note: the kernel refused its hardware counters (perf_event_open: ",
                       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ",
                       "); the instructions, core cycles, branch misses and cache misses of each stage are null\n");
    });
    return withoutLeftOutNotes(kept, detectCpuFeatures());
}

namespace {
// The opener's signature has no parameter for a context, so its settings live here.
FakeHardwareCounts fakeCounts;
uint32_t fakeReadings = 0;
}  // namespace

int fakeHardwareOpener(perf_event_attr* attr, pid_t pid, int cpu, int groupFd, unsigned long flags) {
    // Events of other types, such as software counters, still go to the real kernel.
    if (attr->type != PERF_TYPE_HARDWARE) return int(syscall(SYS_perf_event_open, attr, pid, cpu, groupFd, flags));
    const bool cache = attr->config == PERF_COUNT_HW_CACHE_MISSES || attr->config == PERF_COUNT_HW_CACHE_REFERENCES;
    if (cache && !fakeCounts.cache) {
        errno = ENOENT;
        return -1;
    }
    // Group members need only a valid descriptor that can be closed, since the leader's file
    // carries the values of the whole group.
    if (groupFd >= 0) return open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The leader: readings j = 0, 1, ... of j times the counts, each as
    // PERF_FORMAT_GROUP with the times enabled and running lays it out.
    const int fd = int(memfd_create("fake-hardware-counters", MFD_CLOEXEC));
    const uint64_t members = fakeCounts.cache ? 5 : 3;
    for (uint64_t j = 0; j < fakeReadings; j++) {
        // When multiplexed, odd readings run one unit short of the enabled time: reading 3 has
        // 3000 enabled and 2999 running. Even readings have equal times.
        const uint64_t running = fakeCounts.multiplexed && j % 2 == 1 ? j * 1000 - 1 : j * 1000;
        // Neighbouring readings differ by exactly one set of counts. The order of the values is
        // fixed here and does not follow the order in which members are opened; without cache
        // events the last two are not written.
        uint64_t reading[8] = {members, j * 1000, running, j * fakeCounts.instructions, j * fakeCounts.cycles,
                               j * fakeCounts.branchMisses, j * fakeCounts.llcMisses, j * fakeCounts.llcReferences};
        if (write(fd, reading, (3 + members) * sizeof(uint64_t)) < 0) return -1;
    }
    // Writing left the offset at the end. After the rewind, each read of one record's size gets
    // the next reading, until the end of the file.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The settings are used when a leader is opened, so a later call does not alter descriptors
// already handed out.
void useFakeHardwareCounters(const FakeHardwareCounts& counts, uint32_t readings) {
    fakeCounts = counts;
    fakeReadings = readings;
    setCounterOpener(fakeHardwareOpener);
}

#include "Strevik.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <lodepng.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Redirects file descriptor 1 into a temporary file while it lives.
class StdoutCapture {
public:
    StdoutCapture() {
        fflush(stdout);
        file_ = tmpfile();
        saved_ = dup(1);
        dup2(fileno(file_), 1);
    }
    ~StdoutCapture() { finish(); }
    std::string finish() {
        if (file_ == nullptr) return text_;
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
        fclose(file_);
        file_ = nullptr;
        return text_;
    }

private:
    FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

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

std::string progressLine(const std::string& frame, const std::string& percent) {
    return " \x1b[32m" + frame + " [ " + percent + " % ]" + std::string(19, ' ') + "\r\x1b[0m";
}
const std::string kProgress0 = progressLine("Working...", "0.00");
const std::string kProgress100 = progressLine("Working...", "100.00");

std::string joinArgs(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += "[" + a + "]";
    return text;
}

std::string lodepngErrorLine(unsigned code) {
    return "error " + std::to_string(code) + ": " + lodepng_error_text(code) + "\n";
}

// PNG file bytes of an RGBA image.
std::string encodeRgba(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    unsigned char* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(0u, lodepng_encode32(&out, &size, rgba.data(), width, height));
    std::string bytes(reinterpret_cast<char*>(out), size);
    free(out);
    return bytes;
}

// A picture with edges in several directions: a bright disc and a bar on a
// ramp, so every stage has something to find.
std::vector<uint8_t> testPicture(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const int dx = int(x) - int(width / 2), dy = int(y) - int(height / 2);
            const bool disc = dx * dx + dy * dy < int(width * height / 8);
            const bool bar = x > width / 5 && x < width / 5 + 3;
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            p[0] = disc ? 230 : uint8_t(x * 3);
            p[1] = bar ? 250 : uint8_t(y * 2);
            p[2] = disc ? 200 : 20;
            p[3] = 255;
        }
    }
    return rgba;
}

// Rewrites the IHDR size of a PNG and gives the chunk a valid CRC again, so
// the header alone claims an image of any size.
std::string withClaimedSize(std::string png, uint32_t width, uint32_t height) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&png[0]);
    const uint32_t fields[2] = {width, height};
    for (int f = 0; f < 2; f++) {
        for (int b = 0; b < 4; b++) bytes[16 + 4 * f + b] = uint8_t(fields[f] >> (24 - 8 * b));
    }
    lodepng_chunk_generate_crc(bytes + 8);
    return png;
}

std::string tooLargeLine(uint32_t width, uint32_t height) {
    return "error: image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is too large (sides up to 65535, fewer than 2^30 pixels and 2^31 bytes)\n";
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

// A record whose whole total sits in one field.
Benchmark totalOnly(uint64_t total) { return record(total, 0, 0, 0, 0, 0); }

std::string reportText(std::vector<Benchmark>& list) {
    StdoutCapture capture;
    reportBenchmarks(list.data(), uint32_t(list.size()));
    return capture.finish();
}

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

struct GreyPng {
    unsigned error = 0;
    unsigned width = 0, height = 0;
    LodePNGColorType colorType = LCT_RGBA;
    unsigned bitDepth = 0;
    std::vector<uint8_t> pixels;
};

// The header of a PNG file and its pixels as 8-bit grey.
GreyPng readGreyPng(const std::string& path) {
    GreyPng png;
    const std::string bytes = readFile(path);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    LodePNGState state;
    lodepng_state_init(&state);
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

std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------
// Option lookups and the option phase

TEST(CmdOption, WholeWordMatchAndValueOfTheFirstOccurrence) {
    Argv a({"-tt", "9", "x-t", "8", "-T", "7", "-t", "2", "-t", "3", "-be"});
    char** begin = a.argv();
    char** end = a.argv() + a.argc();
    EXPECT_STREQ("2", getCmdOption(begin, end, "-t"));
    EXPECT_TRUE(cmdOptionExists(begin, end, "-t"));
    EXPECT_TRUE(cmdOptionExists(begin, end, "-be"));
    // The last word has no value.
    EXPECT_EQ(nullptr, getCmdOption(begin, end, "-be"));
    EXPECT_FALSE(cmdOptionExists(begin, end, "-b"));
    EXPECT_FALSE(cmdOptionExists(begin, end, "-"));
    EXPECT_EQ(nullptr, getCmdOption(begin, end, "-gr"));
    // Values are words too, and so is the program's own name.
    EXPECT_STREQ("8", getCmdOption(begin, end, "x-t"));
    EXPECT_STREQ("-tt", getCmdOption(begin, end, "strevik"));
}

struct OptionsCase {
    std::vector<std::string> args;
    std::string echo;  // what the option phase prints
    uint32_t times;
    uint8_t radius;
    float sigma;
    uint8_t minT, maxT, bpp;
    const char* path;  // null: "-i" stood last
    uint8_t impl;
    bool be, oe;
};

TEST(ReadOptions, AcceptedCommandLines) {
    const OptionsCase cases[] = {
        {{}, "", 1, 2, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-gr", "7"}, "Gauss Radius = 7\n", 1, 7, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-gr", "0"}, "Gauss Radius = 0\n", 1, 0, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-gs", "1.25"}, "Gauss Sigma = 1.250000\n", 1, 2, 1.25f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-gs", ".5"}, "Gauss Sigma = 0.500000\n", 1, 2, 0.5f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-gs", "."}, "Gauss Sigma = 0.000000\n", 1, 2, 0.0f, 30, 120, 4, "SRC-64.png", 0, false, false},
        // Echoes follow the fixed order, not the command line's.
        {{"-gs", "3", "-gr", "1"}, "Gauss Radius = 1\nGauss Sigma = 3.000000\n", 1, 1, 3.0f, 30, 120, 4,
         "SRC-64.png", 0, false, false},
        // Nothing relates the thresholds to each other.
        {{"-mint", "255", "-maxt", "0"}, "", 1, 2, 1.4f, 255, 0, 4, "SRC-64.png", 0, false, false},
        {{"-bpp", "3"}, "", 1, 2, 1.4f, 30, 120, 3, "SRC-64.png", 0, false, false},
        {{"-impl", "asm"}, "", 1, 2, 1.4f, 30, 120, 4, "SRC-64.png", 1, false, false},
        {{"-impl", "ASM"}, "", 1, 2, 1.4f, 30, 120, 4, "SRC-64.png", 1, false, false},
        {{"-impl", "c"}, "", 1, 2, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-impl", "C"}, "", 1, 2, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-t", "0"}, "", 0, 2, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-t", ""}, "", 0, 2, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-t", "4294967295"}, "", 4294967295u, 2, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-t", "2", "-t", "3"}, "", 2, 2, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-t", "3", "-t", "x"}, "", 3, 2, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-tt", "3", "x-t", "4", "-T", "5"}, "", 1, 2, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-be", "-oe"}, "", 1, 2, 1.4f, 30, 120, 4, "SRC-64.png", 0, true, true},
        {{"-i", "pic.png", "-i", "other.png"}, "", 1, 2, 1.4f, 30, 120, 4, "pic.png", 0, false, false},
        // A value that equals an option name also counts as that option.
        {{"-i", "-oe"}, "", 1, 2, 1.4f, 30, 120, 4, "-oe", 0, false, true},
        {{"-i"}, "", 1, 2, 1.4f, 30, 120, 4, nullptr, 0, false, false},
    };
    for (const OptionsCase& c : cases) {
        Argv a(c.args);
        RunParameters params;
        StdoutCapture capture;
        const int rc = readOptions(a.argc(), a.argv(), &params);
        const std::string echo = capture.finish();
        const std::string shown = joinArgs(c.args);
        EXPECT_EQ(0, rc) << shown;
        EXPECT_EQ(c.echo, echo) << shown;
        EXPECT_EQ(c.times, params.times) << shown;
        EXPECT_EQ(c.radius, params.gaussRadius) << shown;
        EXPECT_EQ(c.sigma, params.gaussSigma) << shown;
        EXPECT_EQ(c.minT, params.minThreshold) << shown;
        EXPECT_EQ(c.maxT, params.maxThreshold) << shown;
        EXPECT_EQ(c.bpp, params.load_bpp) << shown;
        if (c.path == nullptr) {
            EXPECT_EQ(nullptr, params.src_path) << shown;
        } else {
            EXPECT_STREQ(c.path, params.src_path) << shown;
        }
        EXPECT_EQ(c.impl, impl) << shown;
        EXPECT_EQ(c.be, benchmarkEnabled) << shown;
        EXPECT_EQ(c.oe, outputImages) << shown;
    }
}

TEST(ReadOptions, EveryCallStartsFromTheDefaults) {
    RunParameters params;
    Argv first({"-be", "-oe", "-impl", "asm", "-t", "9", "-gr", "3"});
    {
        StdoutCapture capture;
        ASSERT_EQ(0, readOptions(first.argc(), first.argv(), &params));
    }
    ASSERT_TRUE(benchmarkEnabled && outputImages && impl == 1);
    Argv second({});
    ASSERT_EQ(0, readOptions(second.argc(), second.argv(), &params));
    EXPECT_FALSE(benchmarkEnabled);
    EXPECT_FALSE(outputImages);
    EXPECT_EQ(0, impl);
    EXPECT_EQ(1u, params.times);
    EXPECT_EQ(2, params.gaussRadius);
}

struct RejectedCase {
    std::vector<std::string> args;
    std::string out;
};

// Each row is checked in-process (the option phase alone) and through the
// program, whose exit status must be 255 with nothing else printed.
TEST(ReadOptions, RejectedCommandLinesPrintOneMessageAndExit255) {
    const std::string tInt = "-t MUST BE A POSITIVE INT\n";
    const std::string grInt = "-gr MUST BE A POSITIVE INT\n";
    const std::string grRange = "-gr MUST BE less than 7\n";
    const std::string gsFloat = "-gs MUST BE A FLOAT\n";
    const std::string minChar = "-mint MUST BE A POSITIVE CHAR\n";
    const std::string minRange = "-mint MUST BE A CHAR (0 - 255)\n";
    const std::string maxInt = "-maxt MUST BE A INT\n";
    const std::string maxRange = "-maxt MUST BE A CHAR (0 - 255)\n";
    const std::string bpp = "-bpp MUST BE A CHAR (3 - 4)\n";
    const std::string implName = "-impl MUST BE [C | ASM | ASM_Y]\n";
    const std::string implY = "-impl ASM_Y is not supported yet\n";
    const RejectedCase cases[] = {
        {{"-t"}, tInt},
        {{"-t", "x"}, tInt},
        {{"-t", "-1"}, tInt},
        {{"-t", "4294967296"}, tInt},
        {{"-t", "x", "-t", "3"}, tInt},  // the first occurrence wins
        {{"-t", "-be"}, tInt},           // a value that is an option name is still the value
        {{"-gr"}, grInt},
        {{"-gr", "x"}, grInt},
        {{"-gr", "-3"}, grInt},
        {{"-gr", "8"}, grRange},
        // Compared before narrowing to 8 bits: no wrap to 0 or 7.
        {{"-gr", "256"}, grRange},
        {{"-gr", "263"}, grRange},
        {{"-gr", "4294967295"}, grRange},
        {{"-gr", "4294967303"}, grInt},
        {{"-gs", "x", "-gr", "3"}, "Gauss Radius = 3\n" + gsFloat},
        {{"-gr", "3", "-gs", "x"}, "Gauss Radius = 3\n" + gsFloat},
        {{"-gs", "1.2.3"}, gsFloat},
        {{"-gs", "-1"}, gsFloat},
        {{"-gs", "1e3"}, gsFloat},
        {{"-gs"}, gsFloat},
        {{"-gs", std::string(45, '9')}, gsFloat},
        // "-i" takes "-gs" as its path, and "-gs" then stands last without a value.
        {{"-i", "-gs"}, gsFloat},
        {{"-mint", "256"}, minRange},
        {{"-mint", "4294967295"}, minRange},
        {{"-mint", "-1"}, minChar},
        {{"-mint", "4294967296"}, minChar},
        {{"-mint"}, minChar},
        {{"-maxt", "x"}, maxInt},
        {{"-maxt"}, maxInt},
        {{"-maxt", "256"}, maxRange},
        {{"-bpp", "5"}, bpp},
        {{"-bpp", "2"}, bpp},
        {{"-bpp", "0"}, bpp},
        {{"-bpp", "x"}, bpp},
        {{"-bpp", ""}, bpp},
        {{"-bpp"}, bpp},
        {{"-bpp", "4294967299"}, bpp},
        {{"-impl", "Asm"}, implName},
        {{"-impl", "aSm"}, implName},
        {{"-impl", "cX"}, implName},
        {{"-impl", "asm2"}, implName},
        {{"-impl", ""}, implName},
        {{"-impl"}, implName},
        {{"-impl", "-be"}, implName},
        {{"-impl", "asm_y"}, implY},
        {{"-impl", "ASM_Y"}, implY},
        // The options are examined in a fixed order, whatever the command line's.
        {{"-impl", "x", "-t", "y"}, tInt},
        {{"-bpp", "9", "-mint", "300"}, minRange},
        {{"-maxt", "300", "-mint", "x"}, minChar},
        {{"-impl", "Asm", "-bpp", "5"}, bpp},
        {{"-gs", "1.25", "-mint", "300"}, "Gauss Sigma = 1.250000\n" + minRange},
        {{"-impl", "Asm", "-gs", "1.25", "-gr", "7"},
         "Gauss Radius = 7\nGauss Sigma = 1.250000\n" + implName},
    };
    TempDir dir;
    for (const RejectedCase& c : cases) {
        const std::string shown = joinArgs(c.args);
        Argv a(c.args);
        RunParameters params;
        StdoutCapture capture;
        const int rc = readOptions(a.argc(), a.argv(), &params);
        EXPECT_EQ(c.out, capture.finish()) << shown;
        EXPECT_EQ(-1, rc) << shown;

        const ProgramRun run = runProgram(c.args, dir.path);
        EXPECT_EQ(255, run.status) << shown;
        EXPECT_EQ(c.out, run.out) << shown;
        EXPECT_EQ("", run.err) << shown;
    }
}

// ---------------------------------------------------------------------------
// Statistics and report

TEST(Statistics, TotalMeanAndPopulationDeviationOfValidRecords) {
    Benchmark wrap = record(UINT64_MAX, 2, 0, 0, 0, 0);
    EXPECT_EQ(1u, getBenchmarkTotal(&wrap));  // modulo 2^64
    Benchmark six = record(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(21u, getBenchmarkTotal(&six));

    // Totals 2 4 4 4 5 5 7 9: mean 5, population deviation 2.
    std::vector<Benchmark> list;
    for (uint64_t t : {2, 4, 4, 4, 5, 5, 7, 9}) list.push_back(totalOnly(t));
    for (auto& b : list) b.valid = true;
    list.push_back(totalOnly(1000000));  // not valid: ignored by both
    EXPECT_EQ(5u, getMean(list.data(), uint32_t(list.size())));
    EXPECT_EQ(2.0, getStdDeviation(list.data(), uint32_t(list.size()), 5));
    EXPECT_FALSE(list.back().valid);

    // The mean truncates; the deviation is taken around the mean it is given.
    std::vector<Benchmark> pair = {totalOnly(1), totalOnly(2)};
    pair[0].valid = pair[1].valid = true;
    EXPECT_EQ(1u, getMean(pair.data(), 2));
    EXPECT_DOUBLE_EQ(sqrt(0.5), getStdDeviation(pair.data(), 2, 1));
    EXPECT_DOUBLE_EQ(sqrt(6.5), getStdDeviation(pair.data(), 2, 4));
}

TEST(Statistics, NoValidRecordGivesZerosInsteadOfDividingByZero) {
    std::vector<Benchmark> list = {totalOnly(10), totalOnly(20)};
    EXPECT_EQ(0u, getMean(list.data(), 2));
    EXPECT_EQ(0.0, getStdDeviation(list.data(), 2, 0));
    EXPECT_EQ(0u, getMean(nullptr, 0));
    EXPECT_EQ(0.0, getStdDeviation(nullptr, 0, 0));
}

TEST(Report, OneRunAndIdenticalRunsShowTheirCountsWithZeroDeviation) {
    std::vector<Benchmark> one = {record(11, 22, 33, 44, 55, 66)};
    EXPECT_EQ(expectedReport({11, 22, 33, 44, 55, 66}, 231, "0.000000 (0.00%)", "0 (0.00%)"),
              reportText(one));
    EXPECT_TRUE(one[0].valid);

    std::vector<Benchmark> same(7, record(100, 2000, 30000, 4, 50, 600000));
    EXPECT_EQ(expectedReport({100, 2000, 30000, 4, 50, 600000}, 632154, "0.000000 (0.00%)",
                             "0 (0.00%)"),
              reportText(same));
}

TEST(Report, AveragesTruncateSeparatelyFromTheTotal) {
    std::vector<Benchmark> list = {record(1, 1, 1, 1, 1, 1), record(2, 2, 2, 2, 2, 2)};
    // Each stage 3 / 2 = 1; total 18 / 2 = 9; deviation 3 around 9 is 33.33%.
    EXPECT_EQ(expectedReport({1, 1, 1, 1, 1, 1}, 9, "3.000000 (33.33%)", "0 (0.00%)"),
              reportText(list));
}

TEST(Report, FourRunsOrFewerHaveNoOutlier) {
    for (size_t runs = 2; runs <= 4; runs++) {
        std::vector<Benchmark> list(runs - 1, totalOnly(1000));
        list.push_back(totalOnly(1000000000));
        const std::string text = reportText(list);
        EXPECT_NE(std::string::npos, text.find("\nOutliers:\t0 (0.00%)\n")) << runs << " runs\n"
                                                                             << text;
        for (const Benchmark& b : list) EXPECT_TRUE(b.valid) << runs << " runs";
    }
}

TEST(Report, RunExactlyTwiceTheDeviationAwayStaysValid) {
    // Mean 200800, deviation 399600, and the last run lies exactly 799200 away.
    std::vector<Benchmark> list = {totalOnly(1000), totalOnly(1000), totalOnly(1000), totalOnly(1000),
                                   totalOnly(1000000)};
    EXPECT_EQ(expectedReport({200800, 0, 0, 0, 0, 0}, 200800, "399600.000000 (199.00%)",
                             "0 (0.00%)"),
              reportText(list));
    for (const Benchmark& b : list) EXPECT_TRUE(b.valid);
}

TEST(Report, OutlierShareIsOverAllRunsAndAveragesOverTheValidOnes) {
    // Eight runs of 500000 and one each at 0 and 1000000: mean 500000,
    // deviation 223607, so both extremes are dropped (2 of 10 = 20.00%).
    std::vector<Benchmark> list(8, record(100000, 100000, 100000, 100000, 99999, 1));
    list[5] = record(100001, 100000, 100000, 100000, 99998, 1);
    list.insert(list.begin() + 2, totalOnly(0));
    list.push_back(record(1000000, 0, 0, 0, 0, 0));
    EXPECT_EQ(expectedReport({100000, 100000, 100000, 100000, 99998, 1}, 500000,
                             "0.000000 (0.00%)", "2 (20.00%)"),
              reportText(list));
    for (size_t i = 0; i < list.size(); i++) EXPECT_EQ(i != 2 && i != 9, list[i].valid) << "run " << i;
}

TEST(Report, DifferenceBeyond32BitsIsJudgedInFull) {
    // Mean 2^32 + 1: each run lies 2^32 + 1 away, far outside the deviation
    // (the squares wrap modulo 2^64), so both are dropped. Cut to 32 bits the
    // difference would be 1 and both would stay. With no valid run left the
    // report stays numeric.
    std::vector<Benchmark> list = {totalOnly(0), totalOnly((uint64_t(1) << 33) + 2)};
    EXPECT_EQ(expectedReport({0, 0, 0, 0, 0, 0}, 0, "0.000000 (0.00%)", "2 (100.00%)"),
              reportText(list));
    EXPECT_FALSE(list[0].valid);
    EXPECT_FALSE(list[1].valid);
}

TEST(Report, LargeCountsPrintAsSigned64BitDecimals) {
    std::vector<Benchmark> list = {record(uint64_t(1) << 40, 5000000000ull, 0, 0, 0, 0)};
    EXPECT_EQ(expectedReport({1099511627776LL, 5000000000LL, 0, 0, 0, 0}, 1104511627776LL,
                             "0.000000 (0.00%)", "0 (0.00%)"),
              reportText(list));
}

TEST(Report, ZeroRunsReportZerosWithoutNanOrInf) {
    std::vector<Benchmark> none;
    EXPECT_EQ(expectedReport({0, 0, 0, 0, 0, 0}, 0, "0.000000 (0.00%)", "0 (0.00%)"),
              reportText(none));
}

// ---------------------------------------------------------------------------
// PNG input and output

TEST(DecodePng, UnsupportedBppIsRefusedBeforeTheFileIsRead) {
    for (uint8_t bpp : {0, 1, 2, 5, 255}) {
        StdoutCapture capture;
        EXPECT_EQ(nullptr, decodePng("/nonexistent/file.png", bpp));
        EXPECT_EQ("error: BPP=" + std::to_string(bpp) + " not supported", capture.finish());
    }
    const std::string png = encodeRgba(1, 1, {1, 2, 3, 4});
    StdoutCapture capture;
    EXPECT_EQ(nullptr, decodePngMemory(reinterpret_cast<const unsigned char*>(png.data()), png.size(), 1));
    EXPECT_EQ("error: BPP=1 not supported", capture.finish());
}

TEST(DecodePng, MissingFileAndMissingPathGiveTheOpenError) {
    {
        StdoutCapture capture;
        EXPECT_EQ(nullptr, decodePng("/nonexistent/file.png", 4));
        EXPECT_EQ(lodepngErrorLine(78), capture.finish());
    }
    // "-i" standing last leaves no path at all.
    StdoutCapture capture;
    EXPECT_EQ(nullptr, decodePng(nullptr, 3));
    EXPECT_EQ(lodepngErrorLine(78), capture.finish());
}

// Every file of the PNG suite (all colour types and bit depths, and the
// corrupt x*.png files) decodes exactly as lodepng's own file decoders do.
TEST(DecodePng, MatchesLodepngFileDecodersOnThePngSuite) {
    std::vector<std::string> files;
    for (const std::string& name : directoryEntries(STREVIK_PNGSUITE)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) files.push_back(name);
    }
    ASSERT_GT(files.size(), 100u);
    for (const std::string& name : files) {
        const std::string path = std::string(STREVIK_PNGSUITE) + "/" + name;
        for (uint8_t bpp : {3, 4}) {
            unsigned char* want = nullptr;
            unsigned w = 0, h = 0;
            const unsigned code = bpp == 3 ? lodepng_decode24_file(&want, &w, &h, path.c_str())
                                           : lodepng_decode32_file(&want, &w, &h, path.c_str());
            StdoutCapture capture;
            Image* got = decodePng(path.c_str(), bpp);
            const std::string out = capture.finish();
            if (code != 0) {
                EXPECT_EQ(nullptr, got) << name;
                EXPECT_EQ(lodepngErrorLine(code), out) << name;
            } else if (got == nullptr) {
                ADD_FAILURE() << name << " bpp " << int(bpp) << ": not decoded: " << out;
            } else {
                EXPECT_EQ("", out) << name;
                EXPECT_EQ(w, got->width) << name;
                EXPECT_EQ(h, got->height) << name;
                EXPECT_EQ(bpp, got->bpp) << name;
                const size_t n = size_t(w) * h * bpp;
                for (size_t i = 0; i < n; i++) {
                    if (got->data[i] != want[i]) {
                        ADD_FAILURE() << name << " bpp " << int(bpp) << ": pixel (" << (i / bpp) % w
                                      << ", " << (i / bpp) / w << ") channel " << i % bpp << ": want "
                                      << int(want[i]) << ", got " << int(got->data[i]);
                        break;
                    }
                }
                free(got->data);
                free(got);
            }
            free(want);
        }
    }
}

TEST(DecodePng, OversizedHeadersAreRefusedBeforeDecoding) {
    const std::string small = encodeRgba(1, 1, {9, 9, 9, 255});
    struct Case {
        uint32_t width, height;
        uint8_t bpp;
    };
    const Case refused[] = {
        {70000, 1, 4},     {1, 70000, 3},    {65536, 1, 3},    {1, 65536, 4},
        {65535, 65535, 3},  // pixels beyond 2^30
        {32768, 16384, 4},  // 2^29 pixels, 2^31 bytes at 4 bytes each
        {65535, 16385, 3},
        {0x7fffffff, 0x7fffffff, 4},
    };
    for (const Case& c : refused) {
        const std::string png = withClaimedSize(small, c.width, c.height);
        StdoutCapture capture;
        Image* got = decodePngMemory(reinterpret_cast<const unsigned char*>(png.data()), png.size(), c.bpp);
        EXPECT_EQ(tooLargeLine(c.width, c.height), capture.finish()) << c.width << " x " << c.height;
        EXPECT_EQ(nullptr, got);
    }
    // A side of exactly 65535 passes the limit and reaches the decoder, which
    // finds the pixel data too short.
    const std::string png = withClaimedSize(small, 65535, 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(png.data());
    unsigned char* want = nullptr;
    unsigned w, h;
    const unsigned code = lodepng_decode32(&want, &w, &h, bytes, png.size());
    free(want);
    ASSERT_NE(0u, code);
    StdoutCapture capture;
    EXPECT_EQ(nullptr, decodePngMemory(bytes, png.size(), 4));
    EXPECT_EQ(lodepngErrorLine(code), capture.finish());
}

TEST(EncodePng, WritesGreyRgbAndRgbaAndSkipsOtherFormats) {
    TempDir dir;
    OwnedImage grey(5, 3, 1, randomBytes(15, 1));
    encodePng(dir.file("g.png").c_str(), &grey.img);
    const GreyPng g = readGreyPng(dir.file("g.png"));
    ASSERT_EQ(0u, g.error);
    EXPECT_EQ(LCT_GREY, g.colorType);
    EXPECT_EQ(8u, g.bitDepth);
    EXPECT_EQ(5u, g.width);
    EXPECT_EQ(3u, g.height);
    EXPECT_EQ(imageBytes(grey.img), g.pixels);

    for (uint8_t bpp : {3, 4}) {
        OwnedImage color(4, 2, bpp, randomBytes(size_t(8) * bpp, bpp));
        const std::string path = dir.file("c" + std::to_string(bpp) + ".png");
        encodePng(path.c_str(), &color.img);
        unsigned char* out = nullptr;
        unsigned w, h;
        ASSERT_EQ(0u, bpp == 3 ? lodepng_decode24_file(&out, &w, &h, path.c_str())
                               : lodepng_decode32_file(&out, &w, &h, path.c_str()));
        EXPECT_EQ(4u, w);
        EXPECT_EQ(2u, h);
        EXPECT_EQ(imageBytes(color.img), std::vector<uint8_t>(out, out + size_t(8) * bpp));
        free(out);
        const GreyPng header = readGreyPng(path);
        EXPECT_EQ(bpp == 3 ? LCT_RGB : LCT_RGBA, header.colorType);
        EXPECT_EQ(8u, header.bitDepth);
    }

    OwnedImage two(2, 2, 2, 7);
    StdoutCapture capture;
    encodePng(dir.file("two.png").c_str(), &two.img);
    EXPECT_EQ("", capture.finish());
    EXPECT_FALSE(fileExists(dir.file("two.png")));
}

TEST(EncodePng, FailedGreyWriteIsReported) {
    OwnedImage grey(2, 2, 1, 100);
    StdoutCapture capture;
    encodePng("/nonexistent/dir/out.png", &grey.img);
    EXPECT_EQ(lodepngErrorLine(79), capture.finish());
}

// ---------------------------------------------------------------------------
// The program

struct ProgramCase {
    std::vector<std::string> args;
    int status;
    std::string out;
};

TEST(Program, ExactOutputOfRunsWithoutReport) {
    TempDir dir;
    writeFile(dir.file("in.png"), encodeRgba(9, 7, testPicture(9, 7)));
    const std::string head = "Starting...\nImage loaded successfully\n";
    const std::string tail = kProgress100 + "\nCOMPLTED\n\n";
    const ProgramCase cases[] = {
        {{"-i", "in.png"}, 0, head + "Starting Processing 1 times\n" + kProgress0 + tail},
        // No run: only the final progress line.
        {{"-i", "in.png", "-t", "0"}, 0, head + "Starting Processing 0 times\n" + tail},
        {{"-i", "in.png", "-t", ""}, 0, head + "Starting Processing 0 times\n" + tail},
        // Progress i / times after run i: 0, 1/3 and 2/3, then 1.
        {{"-i", "in.png", "-t", "3"}, 0,
         head + "Starting Processing 3 times\n" + kProgress0 + progressLine("...Working", "33.33") +
             progressLine("ing...Work", "66.67") + tail},
        {{"-t", "2", "-i", "in.png", "-t", "3"}, 0,
         head + "Starting Processing 2 times\n" + kProgress0 + progressLine("Working...", "50.00") + tail},
        {{"-tt", "3", "-i", "in.png"}, 0, head + "Starting Processing 1 times\n" + kProgress0 + tail},
        {{"-i", "in.png", "-bpp", "3", "-impl", "asm", "-gr", "0", "-gs", "0"}, 0,
         "Gauss Radius = 0\nGauss Sigma = 0.000000\n" + head + "Starting Processing 1 times\n" +
             kProgress0 + tail},
        {{"-i", "in.png", "-gr", "7", "-mint", "200", "-maxt", "10", "-impl", "c"}, 0,
         "Gauss Radius = 7\n" + head + "Starting Processing 1 times\n" + kProgress0 + tail},
        {{"-i", "missing.png"}, 1, "Starting...\n" + lodepngErrorLine(78)},
        {{"-i", "in.png", "-i"}, 0, head + "Starting Processing 1 times\n" + kProgress0 + tail},
        // "-i" as the last word: the open error, never a null path handed on.
        {{"-t", "2", "-i"}, 1, "Starting...\n" + lodepngErrorLine(78)},
    };
    for (const ProgramCase& c : cases) {
        const ProgramRun run = runProgram(c.args, dir.path);
        const std::string shown = joinArgs(c.args);
        EXPECT_EQ(c.status, run.status) << shown;
        EXPECT_EQ(c.out, run.out) << shown;
        EXPECT_EQ("", run.err) << shown;
    }
    // Without "-oe" nothing is written.
    EXPECT_EQ(std::vector<std::string>{"in.png"}, directoryEntries(dir.path));
}

TEST(Program, NoArgumentsRunsTheSampleOnceWithTheScalarPath) {
    const std::string sample = std::string(STREVIK_SOURCE_DIR) + "/SRC-64.png";
    if (!fileExists(sample)) GTEST_SKIP() << "SRC-64.png has not been made yet";
    TempDir dir;
    writeFile(dir.file("SRC-64.png"), readFile(sample));
    const ProgramRun run = runProgram({}, dir.path);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("Starting...\nImage loaded successfully\nStarting Processing 1 times\n" + kProgress0 +
                  kProgress100 + "\nCOMPLTED\n\n",
              run.out);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(std::vector<std::string>{"SRC-64.png"}, directoryEntries(dir.path));
}

TEST(Program, OversizedImageIsRefusedWithStatus1) {
    TempDir dir;
    writeFile(dir.file("wide.png"), withClaimedSize(encodeRgba(1, 1, {1, 2, 3, 255}), 70000, 1));
    const ProgramRun run = runProgram({"-i", "wide.png", "-be"}, dir.path);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Starting...\n" + tooLargeLine(70000, 1), run.out);
}

TEST(Program, ZeroRunsWithBenchmarkReportZeros) {
    TempDir dir;
    writeFile(dir.file("in.png"), encodeRgba(4, 4, testPicture(4, 4)));
    const ProgramRun run = runProgram({"-i", "in.png", "-t", "0", "-be"}, dir.path);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("Starting...\nImage loaded successfully\nStarting Processing 0 times\n" + kProgress100 +
                  "\n" + expectedReport({0, 0, 0, 0, 0, 0}, 0, "0.000000 (0.00%)", "0 (0.00%)") +
                  "COMPLTED\n\n",
              run.out);
}

TEST(Program, FailedBenchmarkAllocationEndsWithOneLineAndStatus1) {
    TempDir dir;
    writeFile(dir.file("in.png"), encodeRgba(4, 4, testPicture(4, 4)));
    // A sanitizer build would abort on the failed malloc instead of returning null.
    const char* asanOptions = getenv("ASAN_OPTIONS");
    const std::string savedOptions = asanOptions ? asanOptions : "";
    setenv("ASAN_OPTIONS", (savedOptions + ":allocator_may_return_null=1").c_str(), 1);
    const ProgramRun run = runProgram({"-i", "in.png", "-t", "4294967295", "-be"}, dir.path);
    if (asanOptions) {
        setenv("ASAN_OPTIONS", savedOptions.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
    EXPECT_EQ(1, run.status);
    // The count prints unsigned, then the allocation failure is the last line.
    const std::string head =
        "Starting...\nImage loaded successfully\nStarting Processing 4294967295 times\n";
    ASSERT_EQ(head, run.out.substr(0, head.size())) << run.out;
    const std::string rest = run.out.substr(head.size());
    EXPECT_TRUE(std::regex_match(rest, std::regex("error: [^\n]*\n"))) << rest;
}

TEST(Program, BenchmarkReportHasOneNumericLinePerStage) {
    TempDir dir;
    writeFile(dir.file("in.png"), encodeRgba(21, 13, testPicture(21, 13)));
    const ProgramRun run = runProgram({"-i", "in.png", "-be", "-t", "5"}, dir.path);
    ASSERT_EQ(0, run.status) << run.out;
    const std::string head = "Starting...\nImage loaded successfully\nStarting Processing 5 times\n" +
                             kProgress0 + progressLine("Working...", "20.00") +
                             progressLine("Working...", "40.00") + progressLine("Working...", "60.00") +
                             progressLine("Working...", "80.00") + kProgress100 + "\n";
    ASSERT_EQ(head, run.out.substr(0, head.size()));
    const std::string report = run.out.substr(head.size());
    const std::regex shape(
        "Grayscale\tTime ([0-9]+) \n"
        "Gauss Blur\tTime ([0-9]+) \n"
        "Sobel\t\tTime ([0-9]+) \n"
        "NonMax\t\tTime ([0-9]+) \n"
        "LowHigh\t\tTime ([0-9]+) \n"
        "Hysteresis\tTime ([0-9]+) \n"
        "\nTotal: \t\t([0-9]+) \n"
        "\nDeviation:\t[0-9]+\\.[0-9]{6} \\([0-9]+\\.[0-9]{2}%\\)\n"
        "\nOutliers:\t([0-5]) \\(([0-9]+\\.[0-9]{2})%\\)\n"
        "COMPLTED\n\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(report, m, shape)) << report;
    for (int stage = 1; stage <= 6; stage++) EXPECT_GT(std::stoull(m[stage]), 0u) << "stage " << stage;
    // With five runs at most one can be an outlier; its share is over all five.
    const int outliers = std::stoi(m[8]);
    EXPECT_LE(outliers, 1);
    EXPECT_EQ(outliers == 0 ? "0.00" : "20.00", m[9].str());
}

// The nine step files: names, format and the value sets of their stages.
TEST(Program, StepImagesAreNineGreyPngsOfTheInputSize) {
    const uint32_t width = 37, height = 23;
    const std::vector<uint8_t> rgba = testPicture(width, height);
    const std::vector<std::string> steps = {"01-Grayscale.png", "02-Gauss.png", "03A-SobelX.png",
                                            "03B-SobelY.png",   "03C-Sobel.png", "03D-Sobel.png",
                                            "04-NonMax.png",    "05-LowHigh.png", "06-Result.png"};
    for (const char* implName : {"c", "asm"}) {
        TempDir dir;
        writeFile(dir.file("in.png"), encodeRgba(width, height, rgba));
        const ProgramRun run = runProgram({"-i", "in.png", "-oe", "-t", "2", "-impl", implName}, dir.path);
        ASSERT_EQ(0, run.status) << implName << "\n" << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("error")) << run.out;
        std::vector<std::string> expectedFiles = steps;
        expectedFiles.push_back("in.png");
        std::sort(expectedFiles.begin(), expectedFiles.end());
        EXPECT_EQ(expectedFiles, directoryEntries(dir.path)) << implName;

        std::vector<GreyPng> images;
        for (const std::string& name : steps) {
            images.push_back(readGreyPng(dir.file(name)));
            const GreyPng& png = images.back();
            ASSERT_EQ(0u, png.error) << implName << " " << name;
            EXPECT_EQ(LCT_GREY, png.colorType) << implName << " " << name;
            EXPECT_EQ(8u, png.bitDepth) << implName << " " << name;
            EXPECT_EQ(width, png.width) << implName << " " << name;
            EXPECT_EQ(height, png.height) << implName << " " << name;
        }
        const auto checkValues = [&](size_t step, std::set<uint8_t> allowed) {
            const std::vector<uint8_t>& px = images[step].pixels;
            for (size_t i = 0; i < px.size(); i++) {
                if (!allowed.count(px[i])) {
                    ADD_FAILURE() << implName << " " << steps[step] << " at (" << i % width << ", "
                                  << i / width << "): unexpected value " << int(px[i]);
                    return;
                }
            }
        };
        checkValues(5, {0, 45, 90, 135});
        checkValues(7, {0, 128, 255});
        checkValues(8, {0, 255});
        // The files hold the images of their stages: a strong pixel of the
        // three-level image stays an edge, and every edge was at least weak.
        const auto& lowHigh = images[7].pixels;
        const auto& result = images[8].pixels;
        for (size_t i = 0; i < result.size(); i++) {
            if ((lowHigh[i] == 255 && result[i] != 255) || (result[i] == 255 && lowHigh[i] == 0)) {
                ADD_FAILURE() << implName << " at (" << i % width << ", " << i / width
                              << "): 05-LowHigh " << int(lowHigh[i]) << ", 06-Result " << int(result[i]);
                break;
            }
        }
        EXPECT_NE(std::count(lowHigh.begin(), lowHigh.end(), 255), 0) << implName;
        if (std::string(implName) == "c") {
            // The scalar grey image is the truncated mean of R, G and B.
            for (size_t i = 0; i < images[0].pixels.size(); i++) {
                const int want = (rgba[i * 4] + rgba[i * 4 + 1] + rgba[i * 4 + 2]) / 3;
                if (images[0].pixels[i] != want) {
                    ADD_FAILURE() << "01-Grayscale at (" << i % width << ", " << i / width << "): want "
                                  << want << ", got " << int(images[0].pixels[i]);
                    break;
                }
            }
        }
    }
}

TEST(Program, UnwritableStepImageIsReportedAndTheRunGoesOn) {
    TempDir dir;
    writeFile(dir.file("in.png"), encodeRgba(12, 10, testPicture(12, 10)));
    ASSERT_EQ(0, mkdir(dir.file("02-Gauss.png").c_str(), 0755));
    const ProgramRun run = runProgram({"-i", "in.png", "-oe"}, dir.path);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("Starting...\nImage loaded successfully\nStarting Processing 1 times\n" +
                  lodepngErrorLine(79) + kProgress0 + kProgress100 + "\nCOMPLTED\n\n",
              run.out);
    for (const char* name : {"01-Grayscale.png", "03A-SobelX.png", "03B-SobelY.png", "03C-Sobel.png",
                             "03D-Sobel.png", "04-NonMax.png", "05-LowHigh.png", "06-Result.png"}) {
        EXPECT_EQ(0u, readGreyPng(dir.file(name)).error) << name;
    }
}

}  // namespace

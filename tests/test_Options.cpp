// Tests of the option phase (module Options) in-process, with the option
// lookups it stands on (getCmdOption and cmdOptionExists, in Strevik.cpp):
// whole-word matches, every accepted command line with what it echoes and
// the parameters it gives, compare mode and the result files, and a fresh
// start from the defaults on every call. Rejected lines, help and unknown
// words are checked against the program too, in test_Program.cpp.

#include "Options.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "Strevik.h"
#include "driver_support.h"
#include "test_support.h"

namespace {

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

TEST(ReadOptions, AcceptedCommandLines) {
    struct Case {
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
    const Case cases[] = {
        {{}, "", 1, 2, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-gr", "7"}, "Gauss Radius = 7\n", 1, 7, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-gr", "0"}, "Gauss Radius = 0\n", 1, 0, 1.4f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-gs", "1.25"}, "Gauss Sigma = 1.250000\n", 1, 2, 1.25f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-gs", ".5"}, "Gauss Sigma = 0.500000\n", 1, 2, 0.5f, 30, 120, 4, "SRC-64.png", 0, false, false},
        {{"-gs", "."}, "Gauss Sigma = 0.000000\n", 1, 2, 0.0f, 30, 120, 4, "SRC-64.png", 0, false, false},
        // Echoes come in the order the option phase examines the options
        // (radius before sigma), not in the command line's.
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
    for (const Case& c : cases) {
        const OptionPhase phase(c.args);
        const RunParameters& params = phase.params;
        const std::string shown = joinArgs(c.args);
        EXPECT_EQ(0, phase.status) << shown;
        EXPECT_EQ(c.echo, phase.out) << shown;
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
        EXPECT_EQ(c.impl, params.impl) << shown;
        EXPECT_EQ(c.be, params.benchmark) << shown;
        EXPECT_EQ(c.oe, params.outputImages) << shown;
    }
}

// "-w" takes a count of runs like "-t", echoes nothing and defaults to one
// warm-up run; it is read whatever the mode (a run without -be or -cmp
// ignores it).
TEST(ReadOptions, WarmupRuns) {
    struct Case {
        std::vector<std::string> args;
        uint32_t warmup;
    };
    const Case cases[] = {
        {{}, 1},
        {{"-be"}, 1},
        {{"-w", "0", "-be"}, 0},
        {{"-cmp", "-w", "5"}, 5},
        {{"-w", "3"}, 3},
        {{"-w", ""}, 0},
        {{"-w", "4294967295"}, 4294967295u},
        {{"-w", "2", "-w", "x"}, 2},
        {{"-ww", "3", "-W", "4"}, 1},
    };
    for (const Case& c : cases) {
        const OptionPhase phase(c.args);
        const std::string shown = joinArgs(c.args);
        EXPECT_EQ(0, phase.status) << shown;
        EXPECT_EQ("", phase.out) << shown;
        EXPECT_EQ(c.warmup, phase.params.warmup) << shown;
        EXPECT_EQ(1u, phase.params.times) << shown;
    }
}

// The parameters may be reused: a second call must not inherit what the
// first one read.
TEST(ReadOptions, EveryCallStartsFromTheDefaults) {
    RunParameters params;
    Argv first({"-be", "-oe", "-cmp", "-impl", "asm", "-t", "9", "-w", "4", "-gr", "3", "-json", "r.json"});
    {
        StdoutCapture capture;
        ASSERT_EQ(0, readOptions(first.argc(), first.argv(), &params, detectCpuFeatures()));
    }
    ASSERT_TRUE(params.benchmark && params.outputImages && params.compare && params.impl == 1 &&
                params.json.requested);
    Argv second({});
    ASSERT_EQ(0, readOptions(second.argc(), second.argv(), &params, detectCpuFeatures()));
    EXPECT_FALSE(params.benchmark);
    EXPECT_FALSE(params.outputImages);
    EXPECT_FALSE(params.compare);
    EXPECT_EQ(0, params.impl);
    EXPECT_EQ(1u, params.times);
    EXPECT_EQ(1u, params.warmup);
    EXPECT_EQ(2, params.gaussRadius);
    EXPECT_FALSE(params.json.requested);
}

// A result-file option as the table below gives it.
std::string exportShown(const ExportFile& file) {
    return !file.requested ? "-" : file.path == nullptr ? "(no FILE)" : file.path;
}

TEST(ReadOptions, CompareModeAndResultFiles) {
    struct Case {
        std::vector<std::string> args;
        bool compare, be;
        uint8_t impl;
        std::string json, csv, svg;  // "-" not asked for, "(no FILE)" the option stood last
    };
    const Case cases[] = {
        {{}, false, false, 0, "-", "-", "-"},
        {{"-cmp"}, true, false, 0, "-", "-", "-"},
        // -impl is still checked and read in compare mode; the run ignores it.
        {{"-cmp", "-impl", "asm"}, true, false, 1, "-", "-", "-"},
        {{"-be", "-json", "r.json", "-csv", "r.csv", "-svg", "r.svg"}, false, true, 0, "r.json", "r.csv", "r.svg"},
        {{"-cmp", "-svg", "a.svg", "-svg", "b.svg"}, true, false, 0, "-", "-", "a.svg"},
        {{"-cmp", "-json"}, true, false, 0, "(no FILE)", "-", "-"},
        // A value that is an option name counts as that option too.
        {{"-json", "-be"}, false, true, 0, "-be", "-", "-"},
        {{"-csv", "-cmp"}, true, false, 0, "-", "-cmp", "-"},
    };
    for (const Case& c : cases) {
        const OptionPhase phase(c.args);
        const std::string shown = joinArgs(c.args);
        EXPECT_EQ("", phase.out) << shown;
        EXPECT_EQ(0, phase.status) << shown;
        EXPECT_EQ(c.compare, phase.params.compare) << shown;
        EXPECT_EQ(c.be, phase.params.benchmark) << shown;
        EXPECT_EQ(c.impl, phase.params.impl) << shown;
        EXPECT_EQ(c.json, exportShown(phase.params.json)) << shown;
        EXPECT_EQ(c.csv, exportShown(phase.params.csv)) << shown;
        EXPECT_EQ(c.svg, exportShown(phase.params.svg)) << shown;
    }
}

}  // namespace

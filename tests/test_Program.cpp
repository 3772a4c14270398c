// Tests that run the built program (STREVIK_BIN, through runProgram): what
// it prints on both outputs, its exit status and the files it writes, to the
// byte where no cycle count is involved. They are grouped by the concern
// they exercise: options, the run loop and its output, step images, PNG
// input, compare mode and the result files. The in-process tests of each
// module are in the test file named after it; a helper used here alone
// stands just above its first user.

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Comparison.h"
#include "CpuFeatures.h"
#include "Implementations.h"
#include "Stages.h"
#include "driver_support.h"
#include "results_support.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Options: rejected command lines (each read in-process too), help and
// unknown words

// A run of the program: its exit status and both outputs, each in full.
void expectRun(const ProgramRun& run, int status, const std::string& out, const std::string& err,
               const std::string& label) {
    EXPECT_EQ(status, run.status) << label;
    EXPECT_EQ(out, run.out) << label;
    EXPECT_EQ(err, run.err) << label;
}

// The names in `path`, sorted; a directory that cannot be opened fails the
// calling test with its name and yields no entry.
std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        ADD_FAILURE() << "cannot open directory " << path << ": " << strerror(errno);
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Each row is checked in-process (the option phase alone) and through the
// program, whose exit status must be 255 with nothing else printed and no
// file written.
TEST(ReadOptions, RejectedCommandLinesPrintOneMessageAndExit255) {
    const std::string tInt = "-t MUST BE A POSITIVE INT\n";
    const std::string wInt = "-w MUST BE A POSITIVE INT\n";
    const std::string grInt = "-gr MUST BE A POSITIVE INT\n";
    const std::string grRange = "-gr MUST BE less than 7\n";
    const std::string gsFloat = "-gs MUST BE A FLOAT\n";
    const std::string minChar = "-mint MUST BE A POSITIVE CHAR\n";
    const std::string minRange = "-mint MUST BE A CHAR (0 - 255)\n";
    const std::string maxInt = "-maxt MUST BE A INT\n";
    const std::string maxRange = "-maxt MUST BE A CHAR (0 - 255)\n";
    const std::string bpp = "-bpp MUST BE A CHAR (3 - 4)\n";
    // Every row's name, in table order: "-impl MUST BE [C | ASM | ASM_Y | ASM_Z]".
    std::string implName = "-impl MUST BE [";
    for (uint8_t which = 0; which < kImplCount; which++) {
        implName += std::string(which == 0 ? "" : " | ") + implementations[which].name;
    }
    implName += "]\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"-t"}, tInt},
        {{"-t", "x"}, tInt},
        {{"-t", "-1"}, tInt},
        {{"-t", "4294967296"}, tInt},
        {{"-t", "x", "-t", "3"}, tInt},  // the first occurrence wins
        {{"-t", "-be"}, tInt},           // a value that is an option name is still the value
        {{"-be", "-w"}, wInt},
        {{"-w", "x", "-cmp"}, wInt},
        {{"-w", "-1"}, wInt},
        {{"-w", "1.5"}, wInt},
        {{"-w", "4294967296"}, wInt},
        {{"-w", "x", "-w", "3"}, wInt},
        {{"-w", "-be"}, wInt},
        // Read right after -t, before every other option.
        {{"-w", "x", "-t", "y"}, tInt},
        {{"-gr", "9", "-w", "x"}, wInt},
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
        {{"-impl", "Asm_y"}, implName},
        {{"-impl", "ASM_z"}, implName},
        {{"-impl", "ASM_W"}, implName},
        // The options are examined in one fixed order (-t, -gr, -gs, -mint,
        // -maxt, -bpp, -impl) whatever the command line's, so the first invalid
        // one in that order is the one reported, after the echoes before it.
        {{"-impl", "x", "-t", "y"}, tInt},
        {{"-bpp", "9", "-mint", "300"}, minRange},
        {{"-maxt", "300", "-mint", "x"}, minChar},
        {{"-impl", "Asm", "-bpp", "5"}, bpp},
        {{"-gs", "1.25", "-mint", "300"}, "Gauss Sigma = 1.250000\n" + minRange},
        {{"-impl", "Asm", "-gs", "1.25", "-gr", "7"},
         "Gauss Radius = 7\nGauss Sigma = 1.250000\n" + implName},
        // A result file without a measuring mode (-be or -cmp) would have
        // nothing to hold. That check comes after every other option's, so
        // another invalid option is the one reported.
        {{"-json", "r.json"}, "-json NEEDS -be OR -cmp\n"},
        {{"-svg", "r.svg", "-csv", "r.csv"}, "-csv NEEDS -be OR -cmp\n"},
        {{"-svg"}, "-svg NEEDS -be OR -cmp\n"},
        {{"-oe", "-csv", "r.csv", "-impl", "asm"}, "-csv NEEDS -be OR -cmp\n"},
        {{"-baseline", "r.json"}, "-baseline NEEDS -be OR -cmp\n"},
        // The noise threshold is for the baseline's verdicts alone.
        {{"-be", "-noise", "3"}, "-noise NEEDS -baseline\n"},
        {{"-noise", "3"}, "-noise NEEDS -baseline\n"},
        {{"-be", "-baseline", "r.json", "-noise", "-2"}, "-noise MUST BE A FLOAT\n"},
        {{"-be", "-baseline", "r.json", "-noise"}, "-noise MUST BE A FLOAT\n"},
        {{"-counters"}, "-counters NEEDS -be OR -cmp\n"},
        {{"-json", "r.json", "-t", "x"}, tInt},
        {{"-cmp", "-impl", "x"}, implName},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string shown = joinArgs(c.args);
        const OptionPhase phase(c.args);
        EXPECT_EQ(c.out, phase.out) << shown;
        EXPECT_EQ(-1, phase.status) << shown;

        const ProgramRun run = runProgram(c.args, dir.path);
        expectRun(run, 255, c.out, "", shown);
    }
    EXPECT_TRUE(directoryEntries(dir.path).empty());
}

TEST(Program, HelpAnywhereOnTheCommandLinePrintsTheUsageAndExits0) {
    // No SRC-64.png here: the default job would end with the open error.
    TempDir dir;
    const std::vector<std::vector<std::string>> lines = {
        {"-h"}, {"-help"}, {"--help"}, {"-i", "missing.png", "--help"},
        // Before the option phase: an invalid option is not reached.
        {"-t", "x", "-h"},
        {"-cmp", "-json", "-help"},
        // Even as another option's value.
        {"-i", "-h"},
        // Over "--version".
        {"--version", "-h"},
    };
    std::string usage;
    for (const auto& args : lines) {
        const ProgramRun run = runProgram(args, dir.path);
        EXPECT_EQ(0, run.status) << joinArgs(args);
        EXPECT_EQ("", run.err) << joinArgs(args);
        if (usage.empty()) usage = run.out;
        EXPECT_EQ(usage, run.out) << joinArgs(args);
    }
    EXPECT_TRUE(directoryEntries(dir.path).empty());
    ASSERT_EQ(0u, usage.rfind("Usage: strevik", 0)) << usage;
    // One line per option, with its default.
    for (const char* option : {"-i FILE", "-t RUNS", "-w RUNS", "-gr RADIUS", "-gs SIGMA", "-mint LOW", "-maxt HIGH",
                               "-bpp 3|4", "-impl NAME", "-oe", "-be", "-cmp", "-json FILE", "-csv FILE",
                               "-svg FILE", "-baseline FILE", "-noise PERCENT"}) {
        const std::regex line(std::string("\n  ") + std::regex_replace(option, std::regex("\\|"), "\\|") +
                              " [^\n]*\\(default [^\n]*\\)\n");
        EXPECT_TRUE(std::regex_search(usage, line)) << option << "\n" << usage;
    }
    EXPECT_NE(std::string::npos, usage.find("\n  -h, -help, --help ")) << usage;
    EXPECT_NE(std::string::npos, usage.find("\n  --version ")) << usage;
    // Every implementation, with what it needs.
    for (const Implementation& row : implementations) {
        EXPECT_NE(std::string::npos, usage.find(std::string("\n                 ") + row.heading)) << row.name;
    }
    for (const char* status : {"\n  0 ", "\n  1 ", "\n  255 "}) {
        EXPECT_NE(std::string::npos, usage.find(status)) << usage;
    }
}

// "--version" anywhere prints what the result files say of the build, and
// nothing else happens: no run, no option checked, no file written.
TEST(Program, VersionPrintsWhatTheResultFilesSayOfTheBuildAndExits0) {
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(5, 4));
    const ProgramRun measured = runProgram({"-i", "in.png", "-be", "-t", "0", "-json", "r.json"}, dir.path);
    ASSERT_EQ(0, measured.status) << measured.out;
    const nlohmann::json context = nlohmann::json::parse(readFile(dir.file("r.json")))["context"];
    std::string expected = "strevik " + context["version"].get<std::string>() + "\n" +
                           "compiler: " + context["compiler"].get<std::string>() + "\n" +
                           "flags C: " + context["flags"]["scalar"].get<std::string>() + "\n";
    for (const Implementation& row : implementations) {
        if (row.kernelFlags == nullptr) continue;
        expected += std::string("flags ") + row.name + ": " + context["flags"]["kernels"][row.name].get<std::string>() + "\n";
    }
    EXPECT_TRUE(std::regex_match(context["version"].get<std::string>(),
                                 std::regex("[0-9]+\\.[0-9]+\\.[0-9]+(\\+git\\.[0-9a-f]{12})?")))
        << context["version"];
    const std::vector<std::vector<std::string>> lines = {
        {"--version"}, {"-i", "in.png", "-oe", "--version"}, {"-t", "x", "--version", "-json", "v.json"}, {"-i", "--version"}};
    for (const auto& args : lines) {
        expectRun(runProgram(args, dir.path), 0, expected, "", joinArgs(args));
    }
    EXPECT_EQ((std::vector<std::string>{"in.png", "r.json"}), directoryEntries(dir.path));
}

std::string warningLine(const std::string& word) { return "warning: unknown option \"" + word + "\" ignored\n"; }
std::string bareWordLine(const std::string& word) {
    return "warning: word \"" + word + "\" ignored; the input is given with -i FILE\n";
}
const std::string kBeWithCmpLine = "warning: -be and -cmp both given; compare mode is run\n";

// A word that is neither an option nor the value of the option just before
// it is named on standard error (an unknown option when it starts with '-',
// otherwise a bare word such as an input path without "-i"); so is "-be"
// beside "-cmp". Standard output and the status are those of the same line
// without them.
TEST(Program, UnknownWordsAreNamedOnStandardErrorAndTheRunIsUnchanged) {
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(9, 7));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> without;  // the same line without the ignored words
        std::string err;
    };
    const Case cases[] = {
        {{"-i", "in.png", "-T"}, {"-i", "in.png"}, warningLine("-T")},
        {{"-x", "-i", "in.png", "-t", "2", "-1"}, {"-i", "in.png", "-t", "2"}, warningLine("-x") + warningLine("-1")},
        {{"-i", "in.png", "-", "--Help", "-oe", "-ox"}, {"-i", "in.png", "-oe"},
         warningLine("-") + warningLine("--Help") + warningLine("-ox")},
        // Values are not warned about, whatever they look like.
        {{"-i", "in.png", "-t", "1", "-t", "-5"}, {"-i", "in.png", "-t", "1"}, ""},
        {{"-i", "in.png", "-gs", "-1"}, {"-gs", "-1"}, ""},
        {{"-i", "in.png", "-impl", "-cmpx"}, {"-impl", "-cmpx"}, ""},
        {{"-i", "-oe"}, {"-i", "-oe"}, ""},
        {{"-i", "in.png", "-cmp", "-t", "0", "-json", "-r.json"},
         {"-i", "in.png", "-cmp", "-t", "0", "-json", "-r.json"},
         ""},
        // Before an invalid option: the warning, then the option's message.
        {{"-q", "-t", "x"}, {"-t", "x"}, warningLine("-q")},
        // Bare words, in command-line order among the unknown options.
        {{"photo.png", "-i", "in.png"}, {"-i", "in.png"}, bareWordLine("photo.png")},
        {{"-i", "in.png", "-oe", "a b", "-x", "", "-t", "1", "2"}, {"-i", "in.png", "-oe", "-t", "1"},
         bareWordLine("a b") + warningLine("-x") + bareWordLine("") + bareWordLine("2")},
        {{"-i", "in.png", "-i", "other.png"}, {"-i", "in.png"}, ""},
        // "-be" beside "-cmp": compare mode, once said, wherever they stand.
        {{"-i", "in.png", "-be", "-cmp", "-t", "0"}, {"-i", "in.png", "-cmp", "-t", "0"}, kBeWithCmpLine},
        {{"-cmp", "-t", "0", "-i", "in.png", "-be", "-be"}, {"-i", "in.png", "-cmp", "-t", "0"}, kBeWithCmpLine},
        {{"x.png", "-be", "-t", "0", "-cmp", "-i", "in.png"}, {"-i", "in.png", "-cmp", "-t", "0"},
         bareWordLine("x.png") + kBeWithCmpLine},
        // Not when the option phase refuses the line.
        {{"-be", "-cmp", "-t", "x"}, {"-t", "x"}, ""},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(c.args, dir.path);
        const ProgramRun plain = runProgram(c.without, dir.path);
        // The warnings come first, then what the same line without them prints.
        EXPECT_EQ(c.err + plain.err, run.err) << joinArgs(c.args);
        EXPECT_EQ(plain.status, run.status) << joinArgs(c.args);
        // A compare run's table holds cycle counts, which vary.
        if (std::find(c.args.begin(), c.args.end(), "-cmp") != c.args.end()) continue;
        EXPECT_EQ(plain.out, run.out) << joinArgs(c.args);
    }
}

// ---------------------------------------------------------------------------
// Run loop: the runs, their progress lines and the report they print (the
// compare run's table is read in the result-file tests, against the files)

std::string progressLine(const std::string& frame, const std::string& percent) {
    return " \x1b[32m" + frame + " [ " + percent + " % ]" + std::string(19, ' ') + "\r\x1b[0m";
}
const std::string kProgress0 = progressLine("Working...", "0.00");
const std::string kProgress100 = progressLine("Working...", "100.00");

// Runs whose output holds no measured cycle count, so that all of it is known
// to the byte.
TEST(Program, ExactOutputOfRunsWithoutCycleCounts) {
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(9, 7));
    const std::string head = "Starting...\nImage loaded successfully\n";
    const std::string tail = kProgress100 + "\nCOMPLTED\n\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err = "";  // standard error
    };
    const Case cases[] = {
        {{"-i", "in.png"}, 0, head + "Starting Processing 1 times\n" + kProgress0 + tail},
        // No run: only the final progress line.
        {{"-i", "in.png", "-t", "0"}, 0, head + "Starting Processing 0 times\n" + tail},
        {{"-i", "in.png", "-t", ""}, 0, head + "Starting Processing 0 times\n" + tail},
        // No run with the report on: zeros, not a division by zero.
        {{"-i", "in.png", "-t", "0", "-be"}, 0,
         head + "Starting Processing 0 times\n" + kProgress100 + "\n" +
             expectedReport({0, 0, 0, 0, 0, 0}, 0, "0.000000 (0.00%)", "0 (0.00%)") + "COMPLTED\n\n"},
        // Progress i / times after run i: 0, 1/3 and 2/3, then 1.
        {{"-i", "in.png", "-t", "3"}, 0,
         head + "Starting Processing 3 times\n" + kProgress0 + progressLine("...Working", "33.33") +
             progressLine("ing...Work", "66.67") + tail},
        {{"-t", "2", "-i", "in.png", "-t", "3"}, 0,
         head + "Starting Processing 2 times\n" + kProgress0 + progressLine("Working...", "50.00") + tail},
        // Nothing is timed, so warm-up runs would change nothing: none are made.
        {{"-i", "in.png", "-w", "3"}, 0, head + "Starting Processing 1 times\n" + kProgress0 + tail},
        // An unknown word is named on standard error; the run is unchanged.
        {{"-tt", "3", "-i", "in.png"}, 0, head + "Starting Processing 1 times\n" + kProgress0 + tail,
         warningLine("-tt") + bareWordLine("3")},
        {{"-i", "in.png", "-bpp", "3", "-impl", "asm", "-gr", "0", "-gs", "0"}, 0,
         "Gauss Radius = 0\nGauss Sigma = 0.000000\n" + head + "Starting Processing 1 times\n" +
             kProgress0 + tail},
        {{"-i", "in.png", "-gr", "7", "-mint", "200", "-maxt", "10", "-impl", "c"}, 0,
         "Gauss Radius = 7\n" + head + "Starting Processing 1 times\n" + kProgress0 + tail},
        {{"-i", "missing.png"}, 1, "Starting...\n" + lodepngErrorLine(78), cannotReadLine("missing.png", ENOENT)},
        {{"-i", "in.png", "-i"}, 0, head + "Starting Processing 1 times\n" + kProgress0 + tail},
        // "-i" as the last word: the open error, never a null path handed on.
        {{"-t", "2", "-i"}, 1, "Starting...\n" + lodepngErrorLine(78), kNoInputLine},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(c.args, dir.path);
        const std::string shown = joinArgs(c.args);
        expectRun(run, c.status, c.out, c.err, shown);
    }
    // Without "-oe" nothing is written.
    EXPECT_EQ(std::vector<std::string>{"in.png"}, directoryEntries(dir.path));
}

// Standard output of one complete run, with what the option phase echoes
// first and the lines the step images print before the progress line.
std::string oneRunOutput(const std::string& echo = "", const std::string& stepErrors = "") {
    return echo + "Starting...\nImage loaded successfully\nStarting Processing 1 times\n" + stepErrors +
           kProgress0 + kProgress100 + "\nCOMPLTED\n\n";
}

// The sample picture kept in the repository, which a run reads by default.
const std::string kSamplePath = std::string(STREVIK_SOURCE_DIR) + "/SRC-64.png";

TEST(Program, NoArgumentsRunsTheSampleOnceWithTheScalarPath) {
    if (!fileExists(kSamplePath)) FAIL() << "test fixture missing: " << kSamplePath;
    TempDir dir;
    writeFile(dir.file("SRC-64.png"), readFile(kSamplePath));
    const ProgramRun run = runProgram({}, dir.path);
    expectRun(run, 0, oneRunOutput(), "", "no arguments");
    EXPECT_EQ(std::vector<std::string>{"SRC-64.png"}, directoryEntries(dir.path));
}

TEST(Program, FailedBenchmarkAllocationEndsWithOneLineAndStatus1) {
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(4, 4));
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

// Five runs: a line before each, every fifth of the way, then the last one.
const std::string kProgressOfFiveRuns = kProgress0 + progressLine("Working...", "20.00") +
                                        progressLine("Working...", "40.00") + progressLine("Working...", "60.00") +
                                        progressLine("Working...", "80.00") + kProgress100;

TEST(Program, BenchmarkReportHasOneNumericLinePerStage) {
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(21, 13));
    const ProgramRun run = runProgram({"-i", "in.png", "-be", "-t", "5"}, dir.path);
    ASSERT_EQ(0, run.status) << run.out;
    const std::string head =
        "Starting...\nImage loaded successfully\nStarting Processing 5 times\n" + kProgressOfFiveRuns + "\n";
    ASSERT_EQ(head, run.out.substr(0, head.size()));
    const std::string report = run.out.substr(head.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(report, m, std::regex(kReportPattern + floorsPattern({kImplScalar}) + "COMPLTED\n\n")))
        << report;
    const PrintedReport printed = readReport(m, 1);
    for (int stage = 0; stage < kStageCount; stage++) EXPECT_GT(printed.stages[stage], 0u) << "stage " << stage;
    // With five runs at most one can be an outlier; its share is over all five.
    EXPECT_LE(printed.outliers, 1u);
    EXPECT_EQ(printed.outliers == 0 ? "0.00" : "20.00", printed.outlierShare);
}

// ---------------------------------------------------------------------------
// Step images: the nine files of each implementation, their formats and
// pixels, and the files that cannot be written

// The nine files a run with -oe writes, in pipeline order, and their indices.
const std::vector<std::string> kStepFiles = {"01-Grayscale.png", "02-Gauss.png",   "03A-SobelX.png",
                                             "03B-SobelY.png",   "03C-Sobel.png",  "03D-Sobel.png",
                                             "04-NonMax.png",    "05-LowHigh.png", "06-Result.png"};

enum StepIndex { kGrey, kGauss, kSobelX, kSobelY, kSobel, kDirection, kNonMax, kLowHigh, kResult };

// What a row's step file `name` is called in compare mode: "-asm", "-asm_y",
// ... before ".png" for the vectorised rows.
std::string comparedStepFile(uint8_t which, const std::string& name) {
    const std::string suffix = which == kImplScalar ? "" : std::string("-") + implementations[which].lowerName;
    return name.substr(0, name.size() - 4) + suffix + ".png";
}


// Reads the nine step images of `dir`, which must hold them and nothing else
// but `others`, each an 8-bit grey PNG of width x height.
std::vector<GreyPng> readStepImages(const std::string& dir, unsigned width, unsigned height,
                                    const std::string& label, std::vector<std::string> others = {}) {
    std::vector<std::string> expected = kStepFiles;
    expected.insert(expected.end(), others.begin(), others.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, directoryEntries(dir)) << label;
    std::vector<GreyPng> images;
    for (const std::string& name : kStepFiles) {
        images.push_back(readGreyPng(dir + "/" + name));
        GreyPng& png = images.back();
        if (png.error != 0) {
            ADD_FAILURE() << label << " " << name << ": error " << png.error << ": "
                          << lodepng_error_text(png.error);
        } else {
            EXPECT_EQ(LCT_GREY, png.colorType) << label << " " << name;
            EXPECT_EQ(8u, png.bitDepth) << label << " " << name;
            EXPECT_EQ(width, png.width) << label << " " << name;
            EXPECT_EQ(height, png.height) << label << " " << name;
        }
        // Later checks compare pixels; a wrong file compares as black.
        if (png.width != width || png.height != height) {
            png.width = width;
            png.height = height;
            png.pixels.assign(size_t(width) * height, 0);
        }
    }
    return images;
}

void expectValuesIn(const GreyPng& png, const std::set<uint8_t>& allowed, const std::string& label) {
    for (size_t i = 0; i < png.pixels.size(); i++) {
        if (!allowed.count(png.pixels[i])) {
            ADD_FAILURE() << label << " at (" << i % png.width << ", " << i / png.width
                          << "): unexpected value " << int(png.pixels[i]);
            return;
        }
    }
}

// Direction classes, three levels, and a two-level result.
void expectStepValueSets(const std::vector<GreyPng>& images, const std::string& label) {
    expectValuesIn(images[kDirection], {0, 45, 90, 135}, label + " 03D-Sobel");
    expectValuesIn(images[kLowHigh], {0, 128, 255}, label + " 05-LowHigh");
    expectValuesIn(images[kResult], {0, 255}, label + " 06-Result");
}

// The grey image of decoded pixels: the scalar rule is the truncated mean; a
// vectorised pixel carries either that or the kernel's sum of rounded thirds.
void expectGreyOf(const std::vector<uint8_t>& grey, const unsigned char* pixels, uint8_t bpp, bool vectorised,
                  unsigned width, const std::string& label) {
    for (size_t i = 0; i < grey.size(); i++) {
        const unsigned char* p = pixels + i * bpp;
        const int mean = (p[0] + p[1] + p[2]) / 3;
        const int thirds = (p[0] + 1) / 3 + (p[1] + 1) / 3 + (p[2] + 1) / 3;
        if (grey[i] != mean && !(vectorised && grey[i] == thirds)) {
            ADD_FAILURE() << label << " 01-Grayscale at (" << i % width << ", " << i / width << "): want "
                          << mean << (vectorised ? " or " + std::to_string(thirds) : "") << ", got "
                          << int(grey[i]);
            return;
        }
    }
}

// The nine step files of a run of each implementation: names, format, the
// value sets of their stages, and images that belong together.
TEST(Program, StepImagesAreNineGreyPngsOfTheInputSize) {
    const uint32_t width = 37, height = 23;
    const std::vector<uint8_t> rgba = testPicture(width, height);
    for (const char* implName : {"c", "asm"}) {
        const std::string label = std::string("-impl ") + implName;
        TempDir dir;
        writeFile(dir.file("in.png"), encodeRgba(width, height, rgba));
        const ProgramRun run = runProgram({"-i", "in.png", "-oe", "-t", "2", "-impl", implName}, dir.path);
        ASSERT_EQ(0, run.status) << label << "\n" << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("error")) << run.out;
        const std::vector<GreyPng> images = readStepImages(dir.path, width, height, label, {"in.png"});
        expectStepValueSets(images, label);
        // The files hold the images of their stages: a strong pixel of the
        // three-level image stays an edge, and every edge was at least weak.
        const std::vector<uint8_t>& lowHigh = images[kLowHigh].pixels;
        const std::vector<uint8_t>& result = images[kResult].pixels;
        for (size_t i = 0; i < result.size(); i++) {
            if ((lowHigh[i] == 255 && result[i] != 255) || (result[i] == 255 && lowHigh[i] == 0)) {
                ADD_FAILURE() << label << " at (" << i % width << ", " << i / width << "): 05-LowHigh "
                              << int(lowHigh[i]) << ", 06-Result " << int(result[i]);
                break;
            }
        }
        EXPECT_NE(std::count(lowHigh.begin(), lowHigh.end(), 255), 0) << label;
        // The scalar grey image is the truncated mean of R, G and B exactly.
        expectGreyOf(images[kGrey].pixels, rgba.data(), 4, implName[0] == 'a', width, label);
    }
}

// Compare mode writes each implementation's step images once, from the
// untimed comparison, whatever the runs (none too): with every name blocked,
// each is reported once, before the first timed run's progress line. -be
// writes them on every run.
TEST(Program, CompareModeWritesEachStepImageOnceAndTheSelectedRowOnEveryRun) {
    const std::vector<uint8_t> rows = comparedRows(detectCpuFeatures());
    struct Case {
        std::vector<std::string> mode;
        std::vector<uint8_t> rows;  // whose files are blocked
        uint32_t writes;            // of each
    };
    const Case cases[] = {{{"-cmp", "-t", "3", "-w", "2"}, rows, 1},
                          {{"-cmp", "-t", "0"}, rows, 1},
                          {{"-be", "-t", "3", "-impl", "ASM"}, {kImplScalar}, 3}};
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir.file("in.png"), picturePng(11, 9));
        std::string blocked, named;
        for (uint8_t which : c.rows) {
            for (const std::string& name : kStepFiles) {
                const std::string file = c.mode[0] == "-cmp" ? comparedStepFile(which, name) : name;
                ASSERT_EQ(0, mkdir(dir.file(file).c_str(), 0755));
                blocked += lodepngErrorLine(79);
                named += cannotWriteLine(file, EISDIR);
            }
        }
        std::vector<std::string> args = {"-i", "in.png", "-oe"};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        const ProgramRun run = runProgram(args, dir.path);
        const std::string shown = joinArgs(args);
        ASSERT_EQ(0, run.status) << shown << "\n" << run.out;
        const std::string head = "Starting...\nImage loaded successfully\nStarting Processing " + c.mode[2] + " times\n";
        std::string once = head + blocked, every = named;
        for (uint32_t w = 1; w < c.writes; w++) every += named;
        if (c.mode[0] == "-be") {
            // Each run's errors before its progress line.
            once = head + blocked + kProgress0 + blocked + progressLine("...Working", "33.33") + blocked;
        }
        EXPECT_EQ(once, run.out.substr(0, once.size())) << shown;
        EXPECT_EQ(std::string::npos, run.out.find(lodepngErrorLine(79), once.size())) << shown;
        EXPECT_EQ(every, withoutMeasurementNotes(run.err)) << shown;
    }
}

// Each step name blocked by a directory in turn, then all nine at once, with
// each implementation; and one blocked name with the implementation a run
// takes when none is named. Every blocked file gives one error line, the
// others are still written, and the run completes with status 0. Standard
// error names each blocked file with the system's reason.
TEST(Program, EveryUnwritableStepImageIsReportedAndTheOthersAreWritten) {
    const uint32_t width = 12, height = 10;
    const std::string input = picturePng(width, height);
    struct Case {
        std::vector<std::string> implArgs;  // none: the default implementation
        std::vector<size_t> blocked;        // indices into kStepFiles
    };
    std::vector<Case> cases = {{{}, {kGauss}}};
    for (const char* implName : {"C", "ASM"}) {
        for (size_t k = 0; k < kStepFiles.size(); k++) cases.push_back({{"-impl", implName}, {k}});
        cases.push_back({{"-impl", implName}, {0, 1, 2, 3, 4, 5, 6, 7, 8}});
    }
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir.file("in.png"), input);
        std::string label = (c.implArgs.empty() ? std::string("default") : c.implArgs[1]) + " blocked:";
        for (size_t k : c.blocked) {
            ASSERT_EQ(0, mkdir(dir.file(kStepFiles[k]).c_str(), 0755));
            label += " " + kStepFiles[k];
        }
        std::vector<std::string> args = {"-i", "in.png", "-oe"};
        args.insert(args.end(), c.implArgs.begin(), c.implArgs.end());
        const ProgramRun run = runProgram(args, dir.path);
        std::string errors, named;
        for (size_t k : c.blocked) {
            errors += lodepngErrorLine(79);
            named += cannotWriteLine(kStepFiles[k], EISDIR);
        }
        expectRun(run, 0, oneRunOutput("", errors), named, label);
        for (size_t k = 0; k < kStepFiles.size(); k++) {
            const std::string path = dir.file(kStepFiles[k]);
            struct stat st;
            ASSERT_EQ(0, stat(path.c_str(), &st)) << label << ": " << kStepFiles[k] << " missing";
            if (std::find(c.blocked.begin(), c.blocked.end(), k) != c.blocked.end()) {
                EXPECT_TRUE(S_ISDIR(st.st_mode)) << label << ": " << kStepFiles[k];
                EXPECT_TRUE(directoryEntries(path).empty()) << label << ": " << kStepFiles[k];
            } else {
                const GreyPng png = readGreyPng(path);
                EXPECT_EQ(0u, png.error) << label << ": " << kStepFiles[k];
                EXPECT_EQ(width, png.width) << label << ": " << kStepFiles[k];
                EXPECT_EQ(height, png.height) << label << ": " << kStepFiles[k];
            }
        }
    }
}

void expectSamePixels(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, unsigned width,
                      const std::string& label) {
    ASSERT_EQ(want.size(), got.size()) << label;
    for (size_t i = 0; i < want.size(); i++) {
        if (want[i] != got[i]) {
            ADD_FAILURE() << label << " at (" << i % width << ", " << i / width << "): want " << int(want[i])
                          << ", got " << int(got[i]);
            return;
        }
    }
}

struct ShapeRun {
    uint32_t width, height;
    uint8_t radius;
    uint8_t bpp;
};

// Small and long shapes through the program with step images on. The input's
// channels are multiples of 3, so both grey rules agree; where the blur kernel
// is wider or taller than the image there is no interior, every blurred pixel
// comes from the scalar step in both implementations, and then the step
// images up to 04-NonMax are identical across implementations. 05-LowHigh
// differs exactly as the two threshold rules do, so each implementation's file
// is checked against its own rule applied to its 04-NonMax.
TEST(Program, StepImagesOfSmallAndLongShapesWithBothImplementations) {
    const ShapeRun shapes[] = {
        {1, 1, 2, 4},
        {2, 2, 2, 3},
        {1, 300, 2, 4},
        {300, 1, 2, 3},
        {7, 5, 3, 4},
        {14, 30, 7, 3},
        {24, 24, 2, 4},
        {24, 24, 7, 3},
        // The longest side accepted: the 16-bit sides and counters of the
        // later stages must reach its last pixel.
        {65535, 1, 2, 4},
        {1, 65535, 7, 3},
    };
    for (const ShapeRun& s : shapes) {
        const std::string shape = std::to_string(s.width) + " x " + std::to_string(s.height) + " radius " +
                                  std::to_string(s.radius) + " bpp " + std::to_string(s.bpp);
        const std::vector<uint8_t> rgba = randomPixels(s.width, s.height, 4, s.width * 7 + s.height, true);
        const std::string input = encodeRgba(s.width, s.height, rgba);
        std::vector<GreyPng> perImpl[2];
        for (int which = 0; which < 2; which++) {
            const std::string label = shape + (which ? " ASM" : " C");
            TempDir dir;
            writeFile(dir.file("in.png"), input);
            const ProgramRun run = runProgram({"-i", "in.png", "-oe", "-gr", std::to_string(s.radius), "-bpp",
                                               std::to_string(s.bpp), "-impl", which ? "ASM" : "C"},
                                              dir.path);
            expectRun(run, 0, oneRunOutput("Gauss Radius = " + std::to_string(s.radius) + "\n"), "", label);
            perImpl[which] = readStepImages(dir.path, s.width, s.height, label, {"in.png"});
            const std::vector<GreyPng>& images = perImpl[which];
            expectStepValueSets(images, label);
            expectGreyOf(images[kGrey].pixels, rgba.data(), 4, false, s.width, label);
            expectSamePixels(expectedLowHigh(images[kNonMax].pixels, 30, 120, which == 1),
                             images[kLowHigh].pixels, s.width, label + " 05-LowHigh");
        }
        if (std::min(s.width, s.height) >= 2u * s.radius + 1) continue;
        for (int step = kGrey; step <= kNonMax; step++) {
            expectSamePixels(perImpl[0][step].pixels, perImpl[1][step].pixels, s.width,
                             shape + " " + kStepFiles[step] + " C vs ASM");
        }
        if (perImpl[0][kLowHigh].pixels == perImpl[1][kLowHigh].pixels) {
            expectSamePixels(perImpl[0][kResult].pixels, perImpl[1][kResult].pixels, s.width,
                             shape + " 06-Result C vs ASM");
        }
    }
}

// Degenerate parameters on the sample image: a zero sigma (every weight NaN)
// and a huge one (every weight far below one 255th) blur to black in both
// implementations, and so every later step is black too; swapped thresholds
// and a kernel whose sum exceeds 1 simply complete.
TEST(Program, DegenerateBlurAndThresholdsCompleteOnTheSample) {
    if (!fileExists(kSamplePath)) FAIL() << "test fixture missing: " << kSamplePath;
    const Decoded want(kSamplePath, 4);
    ASSERT_EQ(0u, want.error);
    struct Case {
        std::vector<std::string> args;
        std::string echo;
        bool black;  // 02-Gauss onwards all 0
        uint8_t low, high;
    };
    const Case cases[] = {
        {{"-gs", "0"}, "Gauss Sigma = 0.000000\n", true, 30, 120},
        {{"-gs", "100000"}, "Gauss Sigma = 100000.000000\n", true, 30, 120},
        {{"-gr", "7", "-gs", "0"}, "Gauss Radius = 7\nGauss Sigma = 0.000000\n", true, 30, 120},
        {{"-mint", "255", "-maxt", "0"}, "", false, 255, 0},
        {{"-gr", "1", "-gs", "0.3"}, "Gauss Radius = 1\nGauss Sigma = 0.300000\n", false, 30, 120},
    };
    for (const Case& c : cases) {
        for (const char* implName : {"C", "ASM"}) {
            const std::string label = joinArgs(c.args) + " " + implName;
            TempDir dir;
            std::vector<std::string> args = {"-i", kSamplePath, "-oe", "-impl", implName};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const ProgramRun run = runProgram(args, dir.path);
            expectRun(run, 0, oneRunOutput(c.echo), "", label);
            const std::vector<GreyPng> images = readStepImages(dir.path, want.width, want.height, label);
            expectStepValueSets(images, label);
            expectSamePixels(expectedLowHigh(images[kNonMax].pixels, c.low, c.high, implName[0] == 'A'),
                             images[kLowHigh].pixels, want.width, label + " 05-LowHigh");
            if (c.black) {
                const std::vector<uint8_t> black(size_t(want.width) * want.height, 0);
                for (int step = kGauss; step <= kResult; step++) {
                    expectSamePixels(black, images[step].pixels, want.width, label + " " + kStepFiles[step]);
                }
            }
        }
    }
}

// Compare mode with -oe writes the step images of every implementation, the
// vectorised ones named with "-asm", "-asm_y", ...: the same files as -be
// -impl NAME -oe writes; and, once, the difference image of C's and ASM's
// final edges: white in both, red in C's alone, cyan in ASM's alone, black in
// neither.
TEST(Program, CompareModeWritesEveryImplementationsStepImagesAndTheDifferenceImage) {
    const std::string input = picturePng(23, 17);
    TempDir both;
    writeFile(both.file("in.png"), input);
    ASSERT_EQ(0, runProgram({"-i", "in.png", "-oe", "-cmp", "-t", "2"}, both.path).status);
    std::vector<std::string> expected = {"in.png", "07-Difference.png"};
    std::vector<std::vector<uint8_t>> finalEdges;
    for (uint8_t which : comparedRows(detectCpuFeatures())) {
        const Implementation& row = implementations[which];
        TempDir alone;
        writeFile(alone.file("in.png"), input);
        ASSERT_EQ(0, runProgram({"-i", "in.png", "-oe", "-be", "-impl", row.name}, alone.path).status) << row.name;
        for (const std::string& name : kStepFiles) {
            const std::string compared = comparedStepFile(which, name);
            expected.push_back(compared);
            EXPECT_EQ(readFile(alone.file(name)), readFile(both.file(compared))) << compared;
        }
        finalEdges.push_back(readGreyPng(alone.file("06-Result.png")).pixels);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, directoryEntries(both.path));

    // The difference image of the final edges of C and ASM: in the image's
    // area every edge pixel has its colour, every other one is black or a
    // ring's; the legend band below it.
    Decoded difference(both.file("07-Difference.png"), 3);
    ASSERT_EQ(0u, difference.error);
    ASSERT_GE(difference.width, 23u);
    ASSERT_GT(difference.height, 17u);
    for (size_t i = 0; i < finalEdges[0].size(); i++) {
        const bool scalar = finalEdges[0][i] != 0, vectorised = finalEdges[1][i] != 0;
        const uint8_t want[3] = {uint8_t(scalar ? 255 : 0), uint8_t(vectorised ? 255 : 0),
                                 uint8_t(vectorised ? 255 : 0)};
        const uint8_t* got = difference.pixels + 3 * ((i / 23) * difference.width + i % 23);
        const bool exact = got[0] == want[0] && got[1] == want[1] && got[2] == want[2];
        const bool ring = !scalar && !vectorised && (memcmp(got, kRingExpected, 3) == 0 || memcmp(got, kRingActual, 3) == 0);
        EXPECT_TRUE(exact || ring)
            << "pixel (" << i % 23 << ", " << i / 23 << "): C " << int(finalEdges[0][i]) << ", ASM "
            << int(finalEdges[1][i]) << ", colour " << int(got[0]) << "," << int(got[1]) << "," << int(got[2]);
    }
    const uint8_t* band = difference.pixels + 3 * 17 * difference.width;
    EXPECT_EQ(0, memcmp(band, kLegendBackground, 3));
}

// ---------------------------------------------------------------------------
// PNG input: every file of the PNG suite, inputs that are no PNG,
// unreadable and oversized images

class PngSuiteValid : public ::testing::TestWithParam<std::string> {};

// Every colour type, bit depth, interlacing and odd size of the suite is
// loaded with 3 and with 4 bytes per pixel and runs through both
// implementations with step images on: all four combinations per file. A
// sanitizer build starts each process several times slower, so there a file
// runs one pixel size with each implementation, the pairing alternating from
// file to file so that every combination still occurs across the suite.
TEST_P(PngSuiteValid, LoadsWithBothPixelSizesAndCompletesWithBothImplementations) {
    if (GetParam().empty()) FAIL() << "test fixture missing: " << STREVIK_PNGSUITE;
    const std::string path = std::string(STREVIK_PNGSUITE) + "/" + GetParam();
    unsigned nameSum = 0;
    for (char c : GetParam()) nameSum += static_cast<unsigned char>(c);
    // In a sanitizer build the scalar run takes this pixel size, the vectorised one the other.
    const uint8_t cBpp = nameSum % 2 ? 3 : 4;
    for (uint8_t bpp : {3, 4}) {
        const Decoded want(path, bpp);
        ASSERT_EQ(0u, want.error) << "lodepng cannot decode " << GetParam();
        for (const char* implName : {"C", "ASM"}) {
            if (kSanitizerBuild && (bpp == cBpp) != (implName[0] == 'C')) continue;
            const std::string label = GetParam() + " -bpp " + std::to_string(bpp) + " -impl " + implName;
            TempDir dir;
            const ProgramRun run =
                runProgram({"-i", path, "-bpp", std::to_string(bpp), "-impl", implName, "-oe"}, dir.path);
            expectRun(run, 0, oneRunOutput(), "", label);
            const std::vector<GreyPng> images = readStepImages(dir.path, want.width, want.height, label);
            expectStepValueSets(images, label);
            expectGreyOf(images[kGrey].pixels, want.pixels, bpp, implName[0] == 'A', want.width, label);
        }
    }
}

// One parameter per PNG file of the suite, so a failure names the file: the
// corrupt files (named x...) or all the others. An empty name stands for a
// missing suite and makes the test fail with the suite's path.
std::vector<std::string> suiteParams(bool corrupt) {
    std::vector<std::string> names;
    for (const std::string& name : pngSuiteFiles()) {
        if ((name[0] == 'x') == corrupt) names.push_back(name);
    }
    if (names.empty()) names.push_back("");
    return names;
}

std::string suiteParamName(const ::testing::TestParamInfo<std::string>& info) {
    if (info.param.empty()) return "suite_missing";
    std::string name = info.param.substr(0, info.param.size() - 4);
    for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Suite, PngSuiteValid, ::testing::ValuesIn(suiteParams(false)), suiteParamName);

class PngSuiteCorrupt : public ::testing::TestWithParam<std::string> {};

// A corrupt file ends the program after "Starting..." with the decoder's
// own line and status 1: no progress line, no step image.
TEST_P(PngSuiteCorrupt, EndsWithTheDecoderErrorLineAndStatus1) {
    if (GetParam().empty()) FAIL() << "test fixture missing: " << STREVIK_PNGSUITE;
    const std::string path = std::string(STREVIK_PNGSUITE) + "/" + GetParam();
    for (uint8_t bpp : {3, 4}) {
        const Decoded want(path, bpp);
        ASSERT_NE(0u, want.error) << "lodepng decodes " << GetParam();
        TempDir dir;
        const ProgramRun run = runProgram({"-i", path, "-bpp", std::to_string(bpp), "-oe"}, dir.path);
        const std::string label = GetParam() + " -bpp " + std::to_string(bpp);
        expectRun(run, 1, "Starting...\n" + lodepngErrorLine(want.error), cannotDecodeLine(path), label);
        EXPECT_TRUE(directoryEntries(dir.path).empty()) << label;
    }
}

INSTANTIATE_TEST_SUITE_P(Suite, PngSuiteCorrupt, ::testing::ValuesIn(suiteParams(true)), suiteParamName);

// Inputs that are no PNG, or only the start of one: the open or decode error
// of lodepng's file decoder, as one line after "Starting...", and status 1;
// standard error names the file (the directory with the system's reason).
TEST(Program, InputThatIsNoPngEndsWithOneErrorLineAndStatus1) {
    if (!fileExists(kSamplePath)) FAIL() << "test fixture missing: " << kSamplePath;
    const std::string png = readFile(kSamplePath);
    const std::vector<uint8_t> noise = randomBytes(4096, 17);
    const std::vector<uint8_t> tail = randomBytes(300, 18);
    const std::string signature = png.substr(0, 8);
    const std::string small = picturePng(3, 2);
    struct Case {
        std::string name;
        std::string bytes;  // unused for the directory
    };
    std::vector<Case> cases = {
        {"directory", ""},
        {"empty.png", ""},
        {"noise.png", std::string(noise.begin(), noise.end())},
        {"signature-then-garbage.png", signature + std::string(tail.begin(), tail.end())},
        {"signature-only.png", signature},
        // The IHDR of a real image with nothing after it, and with no IEND.
        {"header-only.png", png.substr(0, 33)},
        {"no-iend.png", small.substr(0, small.size() - 12)},
        {"last-byte-missing.png", small.substr(0, small.size() - 1)},
        {"zero-width.png", withClaimedSize(small, 0, 2)},
        {"zero-height.png", withClaimedSize(small, 3, 0)},
    };
    for (size_t length : {size_t(0), size_t(7), size_t(8), size_t(20), size_t(33), png.size() / 2}) {
        cases.push_back({"cut-" + std::to_string(length) + ".png", png.substr(0, length)});
    }
    for (const Case& c : cases) {
        TempDir dir;
        if (c.name == "directory") {
            ASSERT_EQ(0, mkdir(dir.file(c.name).c_str(), 0755));
        } else {
            writeFile(dir.file(c.name), c.bytes);
        }
        const Decoded want(dir.file(c.name), 4);
        ASSERT_NE(0u, want.error) << c.name << " decodes";
        for (const char* implName : {"C", "ASM"}) {
            const ProgramRun run = runProgram({"-i", c.name, "-oe", "-be", "-impl", implName}, dir.path);
            const std::string named =
                c.name == "directory" ? cannotReadLine(c.name, EISDIR) : cannotDecodeLine(c.name);
            expectRun(run, 1, "Starting...\n" + lodepngErrorLine(want.error), named, c.name + " " + implName);
            EXPECT_EQ(std::vector<std::string>{c.name}, directoryEntries(dir.path)) << c.name;
        }
    }
}

TEST(Program, UnreadableInputEndsWithTheOpenError) {
    TempDir dir;
    writeFile(dir.file("locked.png"), picturePng(2, 2));
    ASSERT_EQ(0, chmod(dir.file("locked.png").c_str(), 0));
    // Permission bits do not stop root, so the case needs an ordinary user.
    if (access(dir.file("locked.png").c_str(), R_OK) == 0) {
        GTEST_SKIP() << "running as root: a file without read permission can still be read";
    }
    const ProgramRun run = runProgram({"-i", "locked.png"}, dir.path);
    expectRun(run, 1, "Starting...\n" + lodepngErrorLine(78), cannotReadLine("locked.png", EACCES), "locked.png");
}

// An image too large for the stages ends the program after its header is
// read: the one error line and status 1.
TEST(Program, OversizedImageIsRefusedWithStatus1) {
    TempDir dir;
    writeFile(dir.file("wide.png"), withClaimedSize(encodeRgba(1, 1, {1, 2, 3, 255}), 70000, 1));
    const ProgramRun run = runProgram({"-i", "wide.png", "-be"}, dir.path);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Starting...\n" + tooLargeLine(70000, 1), run.out);
}

// ---------------------------------------------------------------------------
// Compare mode and the result files: JSON, CSV and SVG

// The whole compare run on this processor: every implementation it supports
// reported, the table, and the three result files, which hold the same numbers.
TEST(Program, CompareModeReportsEveryImplementationAndWritesMatchingResultFiles) {
    const uint32_t width = 40, height = 30;
    const std::vector<uint8_t> rows = comparedRows(detectCpuFeatures());
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(width, height));
    const ProgramRun run = runProgram({"-i", "in.png", "-cmp", "-t", "5", "-gs", "1.4", "-json", "r.json", "-csv",
                                       "r.csv", "-svg", "r.svg", "-impl", "asm"},
                                      dir.path);
    ASSERT_EQ(0, run.status) << run.out;
    EXPECT_EQ("", withoutMeasurementNotes(run.err));
    const std::string head = "Gauss Sigma = 1.400000\nStarting...\nImage loaded successfully\n"
                             "Starting Processing 5 times\n" +
                             kProgressOfFiveRuns + "\n";
    ASSERT_EQ(head, run.out.substr(0, head.size()));
    const PrintedComparison printed = readCompareOutput(run.out.substr(head.size()), width, height, rows);
    ASSERT_EQ(6u, printed.differing.size());

    const nlohmann::json document = nlohmann::json::parse(readFile(dir.file("r.json")));
    ASSERT_EQ((std::set<std::string>{"context", "implementations", "comparison", "ceilings"}), keysOf(document));
    const nlohmann::json& context = document["context"];
    ASSERT_EQ((std::set<std::string>{"schema_version", "program", "version", "cpu", "cpu_features", "tsc_hz",
                                     "compiler", "flags", "date", "image", "options"}),
              keysOf(context));
    EXPECT_EQ(3, context["schema_version"].get<int>());
    EXPECT_EQ("strevik", context["program"]);
    EXPECT_EQ(0u, context["version"].get<std::string>().rfind("1.0.0", 0)) << context["version"];
    EXPECT_FALSE(context["cpu"].get<std::string>().empty());
    EXPECT_EQ(nlohmann::json(cpuFeatureNames(detectCpuFeatures())), context["cpu_features"]);
    EXPECT_GT(context["tsc_hz"].get<double>(), 1e6);
    EXPECT_FALSE(context["compiler"].get<std::string>().empty());
    ASSERT_EQ((std::set<std::string>{"scalar", "kernels"}), keysOf(context["flags"]));
    const std::string scalarFlags = context["flags"]["scalar"].get<std::string>();
    EXPECT_NE(std::string::npos, scalarFlags.find("-ffp-contract=off"));
    // The kernel flags of every vectorised row, each with its own set's flags
    // and no wider set's.
    const nlohmann::json& kernels = context["flags"]["kernels"];
    ASSERT_EQ((std::set<std::string>{"ASM", "ASM_Y", "ASM_Z"}), keysOf(kernels));
    const std::pair<const char*, const char*> own[] = {{"ASM", "-msse4.1"}, {"ASM_Y", "-mavx2"}, {"ASM_Z", "-mavx512bw"}};
    for (const auto& [name, flag] : own) {
        const std::string flags = kernels[name].get<std::string>();
        EXPECT_EQ(0u, flags.rfind(scalarFlags, 0)) << name << ": " << flags;
        EXPECT_NE(std::string::npos, flags.find(flag)) << name << ": " << flags;
        EXPECT_EQ(std::string::npos, scalarFlags.find(flag)) << scalarFlags;
        EXPECT_EQ(std::string::npos, flags.find("fma")) << name << ": " << flags;
    }
    EXPECT_EQ(std::string::npos, kernels["ASM_Y"].get<std::string>().find("avx512"));
    EXPECT_TRUE(std::regex_match(context["date"].get<std::string>(),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
        << context["date"];
    EXPECT_EQ(nlohmann::json({{"path", "in.png"}, {"width", width}, {"height", height}, {"bpp", 4}}), context["image"]);
    EXPECT_EQ(nlohmann::json({{"runs", 5}, {"warmup", 1}, {"radius", 2}, {"sigma", 1.4}, {"low", 30}, {"high", 120}}),
              context["options"]);

    std::set<std::string> names;
    for (uint8_t which : rows) names.insert(implementations[which].name);
    ASSERT_EQ(names, keysOf(document["implementations"]));
    for (size_t k = 0; k < rows.size(); k++) {
        const char* name = implementations[rows[k]].name;
        expectMeasurementMatchesReport(document["implementations"][name], printed.reports[k], 5, name);
    }
    expectComparisonMatchesOutput(document["comparison"], printed, rows, uint64_t(width) * height);
    expectFloorsMatchJson(run.out, document, rows, "compare");
    // The picture's grey levels differ between the two rules somewhere, and
    // the Sobel and non-maximum stages are identical.
    EXPECT_GT(printed.differing[0], 0u);
    EXPECT_EQ(0u, printed.differing[2]);
    EXPECT_EQ(0u, printed.differing[3]);

    expectCsvMatchesJson(readFile(dir.file("r.csv")), document, "compare");

    const RenderedChart chart = renderChart(dir.file("r.svg"), dir.file("r.png"));
    ASSERT_TRUE(chart.rendered);
    EXPECT_GT(chart.width, 400u);
    EXPECT_GT(chart.height, 300u);
    for (uint8_t which : rows) {
        EXPECT_GT(chart.bars[which], 100u) << implementations[which].name;
        EXPECT_EQ(size_t(kStageCount), chart.barsInColumn[which]) << implementations[which].name;
    }
    EXPECT_GT(chart.white, chart.width * chart.height / 2);
    EXPECT_EQ(0u, chart.inkAtEdge);
    expectChartMatchesJson(readFile(dir.file("r.svg")), document, "compare");
    expectFloorMarksMatchJson(readFile(dir.file("r.svg")), document, "compare");
}

// With -be the files describe the one implementation run, and there is no comparison.
TEST(Program, BenchmarkModeWritesResultFilesOfTheOneImplementation) {
    const uint32_t width = 21, height = 13;
    for (uint8_t which : comparedRows(detectCpuFeatures())) {
        const char* implName = implementations[which].name;
        TempDir dir;
        writeFile(dir.file("in.png"), picturePng(width, height));
        const ProgramRun run = runProgram(
            {"-i", "in.png", "-be", "-t", "3", "-impl", implName, "-json", "r.json", "-csv", "r.csv", "-svg", "r.svg"},
            dir.path);
        ASSERT_EQ(0, run.status) << implName << "\n" << run.out;
        EXPECT_EQ("", withoutMeasurementNotes(run.err));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.out, m,
                                      std::regex("\n" + kReportPattern + floorsPattern({which}) + "COMPLTED\n\n$")))
            << run.out;
        const PrintedReport report = readReport(m, 1);
        const nlohmann::json document = nlohmann::json::parse(readFile(dir.file("r.json")));
        EXPECT_EQ((std::set<std::string>{"context", "implementations", "ceilings"}), keysOf(document)) << implName;
        expectFloorsMatchJson(run.out, document, {which}, implName);
        ASSERT_EQ(std::set<std::string>{implName}, keysOf(document["implementations"])) << implName;
        expectMeasurementMatchesReport(document["implementations"][implName], report, 3, implName);
        expectCsvMatchesJson(readFile(dir.file("r.csv")), document, implName);
        expectFloorMarksMatchJson(readFile(dir.file("r.svg")), document, implName);
        const RenderedChart chart = renderChart(dir.file("r.svg"), dir.file("r.png"));
        ASSERT_TRUE(chart.rendered) << implName;
        for (uint8_t other = 0; other < kImplCount; other++) {
            if (other == which) {
                EXPECT_GT(chart.bars[other], 100u) << implName;
                EXPECT_EQ(size_t(kStageCount), chart.barsInColumn[other]) << implName;
            } else {
                EXPECT_EQ(0u, chart.bars[other]) << implName << ": bars of " << implementations[other].name;
            }
        }
    }
}

// Warm-up runs leave nothing behind: no step image (a blocked one is
// reported once per write, so once per timed run), no progress line and no
// record in the result files.
TEST(Program, WarmUpRunsWriteNothingAndKeepNoRecord) {
    const std::vector<uint8_t> rows = comparedRows(detectCpuFeatures());
    const std::vector<std::vector<std::string>> lines = {{"-be", "-w", "2"}, {"-cmp", "-w", "3"}};
    for (const std::vector<std::string>& mode : lines) {
        TempDir dir;
        writeFile(dir.file("in.png"), picturePng(21, 13));
        ASSERT_EQ(0, mkdir(dir.file("01-Grayscale.png").c_str(), 0755));
        std::vector<std::string> args = {"-i", "in.png", "-oe", "-t", "1", "-json", "r.json"};
        args.insert(args.end(), mode.begin(), mode.end());
        const ProgramRun run = runProgram(args, dir.path);
        const std::string shown = joinArgs(args);
        ASSERT_EQ(0, run.status) << shown << "\n" << run.out;
        const std::string blocked = lodepngErrorLine(79);
        const std::string head = "Starting...\nImage loaded successfully\nStarting Processing 1 times\n";
        const std::string firstLines = mode[0] == "-be" ? head + blocked + kProgress0 : head + blocked;
        EXPECT_EQ(firstLines, run.out.substr(0, firstLines.size())) << shown;
        EXPECT_EQ(run.out.find(blocked), run.out.rfind(blocked)) << shown;
        EXPECT_EQ(run.out.find(kProgress0), run.out.rfind(kProgress0)) << shown;
        std::vector<std::string> expected = {"in.png", "r.json"};
        const bool compare = mode[0] == "-cmp";
        if (compare) expected.push_back("07-Difference.png");
        for (uint8_t which : compare ? rows : std::vector<uint8_t>{kImplScalar}) {
            const std::string suffix = which == kImplScalar ? "" : std::string("-") + implementations[which].lowerName;
            for (const std::string& name : kStepFiles) expected.push_back(name.substr(0, name.size() - 4) + suffix + ".png");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, directoryEntries(dir.path)) << shown;
        const nlohmann::json document = nlohmann::json::parse(readFile(dir.file("r.json")));
        EXPECT_EQ(std::stoi(mode[2]), document["context"]["options"]["warmup"].get<int>()) << shown;
        for (const auto& measured : document["implementations"]) EXPECT_EQ(1u, measured["runs"].size()) << shown;
        EXPECT_EQ(compare ? rows.size() : 1u, document["implementations"].size()) << shown;
    }
}

// No timed run: zeros, no speed-up (null in JSON, "-" in the table), a CSV
// header alone, and the comparison from the warm-up runs all the same.
TEST(Program, CompareModeWithZeroRunsHasNoSpeedup) {
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(40, 30));
    const ProgramRun run =
        runProgram({"-i", "in.png", "-cmp", "-t", "0", "-json", "r.json", "-csv", "r.csv", "-svg", "r.svg"}, dir.path);
    ASSERT_EQ(0, run.status) << run.out;
    const std::vector<uint8_t> rows = comparedRows(detectCpuFeatures());
    const PrintedComparison printed = readCompareOutput(run.out, 40, 30, rows);
    for (const std::vector<std::string>& speedups : printed.speedups) {
        EXPECT_EQ(std::vector<std::string>(7, "-"), speedups);
    }
    for (const std::vector<std::string>& intervals : printed.intervals) {
        EXPECT_EQ(std::vector<std::string>(7, "-"), intervals);
    }
    EXPECT_GT(printed.differing.at(0), 0u);
    const nlohmann::json document = nlohmann::json::parse(readFile(dir.file("r.json")));
    EXPECT_TRUE(document["implementations"]["C"]["runs"].empty());
    for (auto entry = document["comparison"]["implementations"].begin();
         entry != document["comparison"]["implementations"].end(); ++entry) {
        for (const std::string& key : kStageKeys) {
            EXPECT_TRUE(entry.value()["stages"][key]["speedup"].is_null()) << entry.key() << " " << key;
            EXPECT_TRUE(entry.value()["stages"][key]["speedup_interval"].is_null()) << entry.key() << " " << key;
        }
        EXPECT_TRUE(entry.value()["total_speedup"].is_null()) << entry.key();
        EXPECT_TRUE(entry.value()["total_speedup_interval"].is_null()) << entry.key();
    }
    EXPECT_EQ(kCsvHeader + "\n", readFile(dir.file("r.csv")));
    EXPECT_TRUE(renderChart(dir.file("r.svg"), dir.file("r.png")).rendered);
}

// A file name may hold any bytes: the JSON document stays valid UTF-8 (an
// invalid byte becomes U+FFFD) and the chart valid XML.
TEST(Program, ResultFilesOfAnImageWithAnOddNameStayValid) {
    TempDir dir;
    const std::string name = "odd\xff<&>\x01\"name.png";
    writeFile(dir.file(name), picturePng(9, 7));
    const ProgramRun run = runProgram({"-i", name, "-cmp", "-json", "r.json", "-svg", "r.svg"}, dir.path);
    ASSERT_EQ(0, run.status) << run.out;
    const nlohmann::json document = nlohmann::json::parse(readFile(dir.file("r.json")));
    EXPECT_EQ("odd\xef\xbf\xbd<&>\x01\"name.png", document["context"]["image"]["path"].get<std::string>());
    EXPECT_TRUE(renderChart(dir.file("r.svg"), dir.file("r.png")).rendered);
}

// What a run refused before its first run prints: the load, then the
// refusals, and nothing of a run.
const std::string kRefusedBeforeRuns = "Starting...\nImage loaded successfully\n";

// A result file that cannot be written is found before the first run: one
// error line for each, no run, status 1, and nothing on disk changed.
TEST(Program, UnwritableResultFileIsRefusedBeforeTheRuns) {
    struct Case {
        std::vector<std::string> args;
        std::string errors;
    };
    const Case cases[] = {
        {{"-be", "-json"}, "error: -json has no FILE\n"},
        {{"-cmp", "-csv", "missing/r.csv", "-json", "r.json"},
         "error: cannot write -csv file \"missing/r.csv\": No such file or directory\n"},
        {{"-be", "-svg", "."}, "error: cannot write -svg file \".\": Is a directory\n"},
        {{"-be", "-json", "missing/a.json", "-csv", "r.csv", "-svg", "missing/b.svg"},
         "error: cannot write -json file \"missing/a.json\": No such file or directory\n"
         "error: cannot write -svg file \"missing/b.svg\": No such file or directory\n"},
        {{"-be", "-oe", "-csv", "in.png/r.csv"}, "error: cannot write -csv file \"in.png/r.csv\": Not a directory\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir.file("in.png"), picturePng(9, 7));
        writeFile(dir.file("r.json"), "earlier");
        std::vector<std::string> args = {"-i", "in.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = runProgram(args, dir.path);
        expectRun(run, 1, kRefusedBeforeRuns + c.errors, "", joinArgs(args));
        EXPECT_EQ((std::vector<std::string>{"in.png", "r.json"}), directoryEntries(dir.path)) << joinArgs(args);
        EXPECT_EQ("earlier", readFile(dir.file("r.json"))) << joinArgs(args);
    }
}

// A write that fails all the same (a full disk) is still reported after the
// report, before COMPLTED, with status 1; the other files are written.
TEST(Program, ResultFileThatFailsToWriteGivesOneErrorLineAfterTheReport) {
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(9, 7));
    const std::vector<std::string> args = {"-i", "in.png", "-be", "-json", "/dev/full", "-csv", "r.csv"};
    const ProgramRun run = runProgram(args, dir.path);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", withoutMeasurementNotes(run.err));
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\nOutliers:\t[0-9]+ \\([0-9.]+%\\)\n" + floorsPattern({kImplScalar}) +
                                                      "error: cannot write -json file \"/dev/full\": No space left "
                                                      "on device\nCOMPLTED\n\n$")))
        << run.out;
    EXPECT_EQ((std::vector<std::string>{"in.png", "r.csv"}), directoryEntries(dir.path));
}

// ---------------------------------------------------------------------------
// A baseline: an earlier -json file set against the run

// The baseline table for the implementations `names` after the report, the
// baseline section in the JSON, and the saved file untouched.
TEST(Program, BaselineTableFollowsTheReportAndGoesToTheJson) {
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(24, 16));
    const std::vector<std::vector<std::string>> modes = {{"-be", "-impl", "asm"}, {"-cmp"}};
    for (const std::vector<std::string>& mode : modes) {
        std::vector<std::string> saving = {"-i", "in.png", "-t", "3", "-json", "a.json"};
        saving.insert(saving.end(), mode.begin(), mode.end());
        ASSERT_EQ(0, runProgram(saving, dir.path).status) << joinArgs(saving);
        const std::string saved = readFile(dir.file("a.json"));
        std::vector<std::string> args = {"-i", "in.png", "-t", "4", "-baseline", "a.json", "-json", "b.json"};
        args.insert(args.end(), mode.begin(), mode.end());
        const ProgramRun run = runProgram(args, dir.path);
        ASSERT_EQ(0, run.status) << joinArgs(args) << run.out << run.err;
        EXPECT_EQ("", withoutMeasurementNotes(run.err));
        EXPECT_EQ(saved, readFile(dir.file("a.json")));
        std::vector<std::string> names = {"ASM"};
        if (mode[0] == "-cmp") {
            names.clear();
            for (uint8_t which : comparedRows(detectCpuFeatures())) names.push_back(implementations[which].name);
        }
        std::vector<uint8_t> rows;
        for (const std::string& name : names) rows.push_back(uint8_t(findImplementation(name.c_str())));
        // The floors table, after the report, before the baseline's.
        std::string pattern = "(Total[^\n]*|Outliers:[^\n]*|ASM \\(.*|[^\n]*edges)\n" + floorsPattern(rows) +
                              "\nAgainst the baseline \"a\\.json\" "
                              "\\(cycles per pixel of the kept runs; change with its 95% interval; no change within "
                              "\\+-5%\\)\n"
                              "Impl +Stage +Baseline cyc/px +Current cyc/px +Change +95% interval +Verdict\n";
        for (const std::string& name : names) {
            for (int stage = 0; stage <= kStageCount; stage++) {
                pattern += name + " +" + (stage == kStageCount ? "Total" : stageLabels[stage]) +
                           " +[0-9]+\\.[0-9]{2} +[0-9]+\\.[0-9]{2} +[-+][0-9]+\\.[0-9]{2}% +\\[[-+][0-9.]+%, "
                           "[-+][0-9.]+%\\] +(faster|slower|no change|inconclusive)(; disturbed: [^\n]*)?\n";
            }
        }
        pattern += "COMPLTED\n\n$";
        EXPECT_TRUE(std::regex_search(run.out, std::regex(pattern))) << run.out << "\n--- pattern:\n" << pattern;
        const nlohmann::json baseline = nlohmann::json::parse(readFile(dir.file("b.json")))["baseline"];
        EXPECT_EQ("a.json", baseline["path"]);
        ASSERT_EQ(std::set<std::string>(names.begin(), names.end()), keysOf(baseline["implementations"]));
        for (const std::string& name : names) {
            std::set<std::string> stages(kStageKeys.begin(), kStageKeys.end());
            stages.insert("total");
            ASSERT_EQ(stages, keysOf(baseline["implementations"][name])) << name;
            EXPECT_EQ((std::set<std::string>{"baseline_cycles_per_pixel", "cycles_per_pixel", "change_percent",
                                             "change_interval", "verdict", "kept_runs", "interrupted_runs"}),
                      keysOf(baseline["implementations"][name]["total"]));
        }
    }
}

// A refused baseline is found before the first run: no progress line, no
// report, one line on standard error for each refusal, status 1, and every
// file as it was. A FIFO is refused at once, a name from the file is shown
// on one line, and no result file may name the baseline, accepted or not.
TEST(Program, RefusedBaselineEndsBeforeTheRuns) {
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(24, 16));
    writeFile(dir.file("other.png"), picturePng(25, 16));
    ASSERT_EQ(0, runProgram({"-i", "other.png", "-be", "-json", "wide.json"}, dir.path).status);
    ASSERT_EQ(0, runProgram({"-i", "in.png", "-be", "-impl", "asm", "-json", "good.json"}, dir.path).status);
    ASSERT_EQ(0, link(dir.file("good.json").c_str(), dir.file("linked.json").c_str()));
    nlohmann::json hostile = nlohmann::json::parse(readFile(dir.file("good.json")));
    hostile["implementations"]["\x1b[2J\nC" + std::string(100, 'x')] = nlohmann::json::object();
    writeFile(dir.file("hostile.json"), hostile.dump());
    writeFile(dir.file("bad.json"), "{\"context\": ");
    ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0600));
    std::vector<std::string> names = directoryEntries(dir.path);
    std::vector<std::string> contents;
    for (const std::string& name : names) contents.push_back(name == "fifo" ? "" : readFile(dir.file(name)));
    const std::string prefix = "error: -baseline file \"";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-baseline", "wide.json"},
         prefix + "wide.json\" refused: taken with other settings: image 25 x 16 (here 24 x 16)\n"},
        {{"-baseline", "wide.json", "-gr", "3"},
         prefix + "wide.json\" refused: taken with other settings: image 25 x 16 (here 24 x 16), radius 2 (here 3)\n"},
        {{"-baseline", "good.json"},
         prefix + "good.json\" refused: no implementation measured in both (ASM there, C here)\n"},
        {{"-baseline", "missing.json"}, prefix + "missing.json\" refused: cannot read it: No such file or directory\n"},
        {{"-baseline", "."}, prefix + ".\" refused: cannot read it: Is a directory\n"},
        {{"-baseline", "fifo"}, prefix + "fifo\" refused: it is a FIFO, not a regular file\n"},
        {{"-baseline", "hostile.json"},
         prefix + "hostile.json\" refused: not a result file of strevik: unknown implementation \"\\x1b[2J\\x0aC" +
             std::string(58, 'x') + "...\"\n"},
        {{"-baseline", "bad.json", "-json", "./bad.json"},
         prefix + "bad.json\" refused: truncated JSON (it ends after byte 12)\n"
                  "error: -json file \"./bad.json\" is the -baseline file, which is never written over\n"},
        {{"-baseline", "good.json", "-json", "good.json", "-impl", "asm"},
         "error: -json file \"good.json\" is the -baseline file, which is never written over\n"},
        {{"-baseline", "good.json", "-csv", "linked.json", "-svg", "r.svg", "-impl", "asm"},
         "error: -csv file \"linked.json\" is the -baseline file, which is never written over\n"},
        {{"-baseline"}, "error: -baseline has no FILE\n"},
        {{"-baseline", "wide.json", "-json", "missing/r.json"},
         prefix + "wide.json\" refused: taken with other settings: image 25 x 16 (here 24 x 16)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-i", "in.png", "-be", "-t", "3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = runProgram(args, dir.path);
        std::string out = kRefusedBeforeRuns;
        if (std::find(args.begin(), args.end(), "missing/r.json") != args.end()) {
            out += "error: cannot write -json file \"missing/r.json\": No such file or directory\n";
        }
        if (std::find(args.begin(), args.end(), "-gr") != args.end()) out = "Gauss Radius = 3\n" + out;
        expectRun(run, 1, out, c.err, joinArgs(args));
        EXPECT_EQ(names, directoryEntries(dir.path)) << joinArgs(args);
    }
    for (size_t k = 0; k < names.size(); k++) {
        if (names[k] != "fifo") {
            EXPECT_EQ(contents[k], readFile(dir.file(names[k]))) << names[k];
        }
    }
}

// An accepted baseline with another noise threshold: the table states it,
// and so does the JSON, both as typed.
TEST(Program, NoiseThresholdIsStatedWithTheVerdicts) {
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(24, 16));
    ASSERT_EQ(0, runProgram({"-i", "in.png", "-be", "-t", "3", "-json", "a.json"}, dir.path).status);
    const ProgramRun run =
        runProgram({"-i", "in.png", "-be", "-t", "3", "-baseline", "a.json", "-noise", "2.1", "-json", "b.json"},
                   dir.path);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find("; no change within +-2.1%)\n")) << run.out;
    // As it was typed, not as the float's binary expansion.
    EXPECT_EQ(2.1, nlohmann::json::parse(readFile(dir.file("b.json")))["baseline"]["noise_percent"].get<double>());
}

}  // namespace

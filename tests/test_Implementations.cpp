// Tests of the implementation table (module Implementations): each row's
// names and entry points, and that "-impl" cannot choose a row whose
// processor features are missing.
#include "Implementations.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "GaussBlur.h"
#include "Grayscale.h"
#include "Hysteresis.h"
#include "Kernels.h"
#include "NonMaxSuppression.h"
#include "Options.h"
#include "SobelOperator.h"
#include "Threshold.h"
#include "test_support.h"

namespace {

// A row as it must read, written out by hand.
struct ExpectedRow {
    const char* name;
    const char* lowerName;
    const char* heading;
    uint32_t cpuFeatures;
    Implementation entries;      // only the entry points are compared
    KernelEntryPoints kernels;  // all zero for the scalar row, which has none
};

const ExpectedRow kRows[] = {
    {"C", "c", "C (scalar)", 0,
     {nullptr, nullptr, nullptr, 0, nullptr, applyGrayscale_c, applyGaussBlur_c, applySobelOperator_c,
      applyNonMaxSuppression, applyThresholdLowHigh_c, applyHysteresisThreshold, xSobel_c, ySobel_c, nullptr},
     {}},
    {"ASM", "asm", "ASM (SSE2..SSE4.1)", kCpuSse41,
     {nullptr, nullptr, nullptr, 0, nullptr, applyGrayscale_asm, applyGaussBlur_asm, applySobelOperator_asm,
      applyNonMaxSuppression_asm, applyThresholdLowHigh_asm, applyHysteresis_asm, xSobel_asm, ySobel_asm, nullptr},
     {"asm", applyGrayscale_asm_impl, convolute_asm_1bpp, replaceData_asm_impl, sobel_responses_asm_1bpp,
      sobel_gradient_asm_1bpp, sobel_gradient_of_responses_asm_1bpp, applyNonMaxSuppression_asm_impl,
      applyThresholdLowHigh_asm_impl_1bpp, applyHysteresis_asm_impl}},
    {"ASM_Y", "asm_y", "ASM_Y (AVX2)", kCpuAvx2 | kCpuPopcnt | kCpuBmi2,
     {nullptr, nullptr, nullptr, 0, nullptr, applyGrayscale_avx2, applyGaussBlur_avx2, applySobelOperator_avx2,
      applyNonMaxSuppression_avx2, applyThresholdLowHigh_avx2, applyHysteresis_avx2, xSobel_avx2, ySobel_avx2,
      nullptr},
     {"avx2", applyGrayscale_avx2_impl, convolute_avx2_1bpp, replaceData_avx2_impl, sobel_responses_avx2_1bpp,
      sobel_gradient_avx2_1bpp, sobel_gradient_of_responses_avx2_1bpp, applyNonMaxSuppression_avx2_impl,
      applyThresholdLowHigh_avx2_impl_1bpp, applyHysteresis_avx2_impl}},
    {"ASM_Z", "asm_z", "ASM_Z (AVX-512)", kCpuAvx512F | kCpuAvx512BW | kCpuAvx512VL | kCpuPopcnt | kCpuBmi2,
     {nullptr, nullptr, nullptr, 0, nullptr, applyGrayscale_avx512, applyGaussBlur_avx512, applySobelOperator_avx512,
      applyNonMaxSuppression_avx512, applyThresholdLowHigh_avx512, applyHysteresis_avx512, xSobel_avx512, ySobel_avx512,
      nullptr},
     {"avx512", applyGrayscale_avx512_impl, convolute_avx512_1bpp, replaceData_avx512_impl,
      sobel_responses_avx512_1bpp, sobel_gradient_avx512_1bpp, sobel_gradient_of_responses_avx512_1bpp,
      applyNonMaxSuppression_avx512_impl, applyThresholdLowHigh_avx512_impl_1bpp, applyHysteresis_avx512_impl}},
};

// The option phase with `args` on a processor offering `features`: its
// status and what it printed.
struct OptionOutcome {
    // 0 when the options were accepted, -1 when they were refused.
    int status;
    std::string out;
    RunParameters params;
};
// Takes `args` by value because it inserts the program name and hands out writable pointers into
// the strings.
OptionOutcome readOptionsWith(std::vector<std::string> args, uint32_t features) {
    // The program name takes index 0. It goes in before the pointers are collected, since
    // inserting later could move the strings and leave `argv` dangling.
    args.insert(args.begin(), "strevik");
    std::vector<char*> argv;
    for (std::string& word : args) argv.push_back(word.data());
    // The closing null is not counted in the argument count: {"-impl", "C"} gives a count of 3 and
    // an `argv` of 4 entries.
    argv.push_back(nullptr);
    OptionOutcome outcome{};
    // Opened just before the call and finished just after it, so the text compared is what
    // `readOptions` printed.
    StdoutCapture capture;
    outcome.status = readOptions(int(args.size()), argv.data(), &outcome.params, features);
    outcome.out = capture.finish();
    return outcome;
}

}  // namespace

TEST(Implementations, EveryRowHasTheNamesAndEntryPointsGivenForIt) {
    ASSERT_EQ(sizeof kRows / sizeof *kRows, size_t(kImplCount));
    for (uint8_t which = 0; which < kImplCount; which++) {
        const Implementation& row = implementations[which];
        const ExpectedRow& want = kRows[which];
        EXPECT_STREQ(want.name, row.name);
        EXPECT_STREQ(want.lowerName, row.lowerName);
        EXPECT_STREQ(want.heading, row.heading);
        EXPECT_EQ(want.cpuFeatures, row.cpuFeatures) << row.name;
        EXPECT_EQ(want.entries.grayscale, row.grayscale) << row.name;
        EXPECT_EQ(want.entries.gaussBlur, row.gaussBlur) << row.name;
        EXPECT_EQ(want.entries.sobelOperator, row.sobelOperator) << row.name;
        EXPECT_EQ(want.entries.nonMaxSuppression, row.nonMaxSuppression) << row.name;
        EXPECT_EQ(want.entries.thresholdLowHigh, row.thresholdLowHigh) << row.name;
        EXPECT_EQ(want.entries.hysteresis, row.hysteresis) << row.name;
        EXPECT_EQ(want.entries.xSobel, row.xSobel) << row.name;
        EXPECT_EQ(want.entries.ySobel, row.ySobel) << row.name;
        // Only the vectorised rows have kernel units, whose flags the result files give.
        EXPECT_EQ(which != kImplScalar, row.kernelFlags != nullptr) << row.name;
        ASSERT_EQ(which != kImplScalar, row.kernels != nullptr) << row.name;
        if (row.kernels != nullptr) {
            const KernelEntryPoints& got = *row.kernels;
            EXPECT_STREQ(want.kernels.set, got.set) << row.name;
            EXPECT_EQ(want.kernels.grayscale, got.grayscale) << row.name;
            EXPECT_EQ(want.kernels.convolution, got.convolution) << row.name;
            EXPECT_EQ(want.kernels.blurBytes, got.blurBytes) << row.name;
            EXPECT_EQ(want.kernels.sobelResponses, got.sobelResponses) << row.name;
            EXPECT_EQ(want.kernels.sobelGradient, got.sobelGradient) << row.name;
            EXPECT_EQ(want.kernels.sobelGradientOfResponses, got.sobelGradientOfResponses) << row.name;
            EXPECT_EQ(want.kernels.nonMaxSuppression, got.nonMaxSuppression) << row.name;
            EXPECT_EQ(want.kernels.thresholdLowHigh, got.thresholdLowHigh) << row.name;
            EXPECT_EQ(want.kernels.hysteresis, got.hysteresis) << row.name;
        }
        EXPECT_EQ(which == findImplementation(row.name), true) << row.name;
        EXPECT_EQ(which == findImplementation(row.lowerName), true) << row.name;
    }
    EXPECT_EQ(kImplScalar, findImplementation("C"));
    for (const char* word : {"Asm", "aSm", "cX", "asm2", "", "Asm_y", "ASM_z", "asm_w"}) {
        EXPECT_EQ(-1, findImplementation(word)) << word;
    }
    EXPECT_EQ(-1, findImplementation(nullptr));
}

TEST(Implementations, ARowIsSupportedExactlyWhenEveryFeatureItNeedsIsThere) {
    for (uint8_t which = 0; which < kImplCount; which++) {
        const uint32_t needed = implementations[which].cpuFeatures;
        // Exactly the needed bits are enough, and the next check shows that additional features do
        // no harm.
        EXPECT_TRUE(implementationSupported(which, needed)) << implementations[which].name;
        EXPECT_TRUE(implementationSupported(which, ~0u)) << implementations[which].name;
        // Takes away one needed feature at a time and leaves all other bits set. For ASM_Z that
        // makes three masks, each of which must be refused; the scalar row needs 0, so nothing is
        // checked for it here.
        for (int bit = 0; bit < kCpuFeatureCount; bit++) {
            if (needed & (1u << bit)) {
                EXPECT_FALSE(implementationSupported(which, ~0u & ~(1u << bit))) << implementations[which].name;
            }
        }
    }
    EXPECT_TRUE(implementationSupported(kImplScalar, 0));
}

// The processor's features are what readOptions is told, so a missing one is
// shown by telling it so; the real processor is not involved.
TEST(Implementations, ARowWithAMissingFeatureCannotBeChosen) {
    struct Case {
        std::vector<std::string> args;
        uint32_t features;
        int status;
        std::string out;
    };
    const uint32_t all = ~0u;
    const uint32_t noSse41 = ~uint32_t(kCpuSse41);
    const uint32_t avx512 = kRows[3].cpuFeatures;
    // The message names every feature the row needs.
    const std::string needsAvx2 = "-impl ASM_Y is not supported on this CPU (needs AVX2, POPCNT, BMI2)\n";
    const std::string needsAvx512 =
        "-impl ASM_Z is not supported on this CPU (needs AVX-512F, AVX-512BW, AVX-512VL, POPCNT, BMI2)\n";
    const Case cases[] = {
        {{"-impl", "ASM_Y"}, kCpuSse41, -1, needsAvx2},
        // AVX2 is needed, and POPCNT and BMI2.
        {{"-impl", "asm_y"}, all & ~uint32_t(kCpuAvx2), -1, needsAvx2},
        {{"-impl", "ASM_Y"}, all & ~uint32_t(kCpuPopcnt), -1, needsAvx2},
        {{"-impl", "ASM_Y"}, all & ~uint32_t(kCpuBmi2), -1, needsAvx2},
        {{"-impl", "ASM_Y"}, kCpuAvx2 | kCpuPopcnt | kCpuBmi2, 0, ""},
        {{"-impl", "ASM_Z"}, kCpuSse41 | kCpuAvx2 | kCpuPopcnt, -1, needsAvx512},
        // Each of the three AVX-512 features is needed, and POPCNT and BMI2.
        {{"-impl", "asm_z"}, all & ~uint32_t(kCpuAvx512F), -1, needsAvx512},
        {{"-impl", "ASM_Z"}, all & ~uint32_t(kCpuAvx512BW), -1, needsAvx512},
        {{"-impl", "ASM_Z"}, all & ~uint32_t(kCpuAvx512VL), -1, needsAvx512},
        {{"-impl", "ASM_Z"}, all & ~uint32_t(kCpuPopcnt), -1, needsAvx512},
        {{"-impl", "ASM_Z"}, all & ~uint32_t(kCpuBmi2), -1, needsAvx512},
        {{"-impl", "ASM_Z"}, avx512, 0, ""},
        // Compare mode runs what there is: it needs ASM alone.
        {{"-cmp"}, kCpuSse41 | kCpuAvx2, 0, ""},
        {{"-impl", "ASM"}, noSse41, -1, "-impl ASM is not supported on this CPU (needs SSE4.1)\n"},
        {{"-impl", "asm"}, noSse41, -1, "-impl ASM is not supported on this CPU (needs SSE4.1)\n"},
        {{"-impl", "asm", "-be"}, 0, -1, "-impl ASM is not supported on this CPU (needs SSE4.1)\n"},
        // Compare mode sets a vectorised row against the scalar one.
        {{"-cmp"}, noSse41, -1, "-cmp is not supported on this CPU (needs SSE4.1)\n"},
        // Options examined earlier still print first.
        {{"-gr", "3", "-impl", "ASM"}, noSse41, -1, "Gauss Radius = 3\n-impl ASM is not supported on this CPU (needs SSE4.1)\n"},
        {{"-impl", "C"}, 0, 0, ""},
        {{"-impl", "c", "-be"}, noSse41, 0, ""},
        {{"-impl", "ASM"}, kCpuSse41, 0, ""},
        {{"-cmp"}, kCpuSse41, 0, ""},
        {{"-impl", "ASM"}, all, 0, ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& word : c.args) shown += "[" + word + "]";
        const OptionOutcome outcome = readOptionsWith(c.args, c.features);
        EXPECT_EQ(c.status, outcome.status) << shown << " features " << c.features;
        EXPECT_EQ(c.out, outcome.out) << shown << " features " << c.features;
        EXPECT_EQ(c.features, outcome.params.cpuFeatures) << shown;
    }
    const OptionOutcome chosen = readOptionsWith({"-impl", "asm"}, kCpuSse41);
    EXPECT_EQ(kImplVectorised, chosen.params.impl);
}

// Every per-row test (a parameterised test with an instance named after a
// row, ".../ASM") in every test program of the suite runs for every
// vectorised row of the table, or, comparing the wider rows with ASM, for
// every row after it (or for every row, where it runs the scalar one too): a
// row left out of the test support's row list, or a test with rows of its
// own, fails here. The expected names are read from the table itself.
TEST(Implementations, EveryRowRunsInEveryPerRowTest) {
    std::set<std::string> all, vectorised, wider;
    for (uint8_t which = 0; which < kImplCount; which++) {
        all.insert(implementations[which].name);
        if (which >= kImplVectorised) vectorised.insert(implementations[which].name);
        if (which > kImplVectorised) wider.insert(implementations[which].name);
    }
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string dir = std::string(self).substr(0, std::string(self).rfind('/'));
    std::vector<std::string> programs;
    DIR* listing = opendir(dir.c_str());
    ASSERT_NE(listing, nullptr) << dir;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        const std::string path = dir + "/" + name;
        if (name.rfind("test_", 0) == 0 && name.find('.') == std::string::npos && access(path.c_str(), X_OK) == 0) {
            programs.push_back(path);
        }
    }
    closedir(listing);
    // The rows each per-row suite runs for, from the programs' test lists:
    // "Prefix/Suite." then "  Test/ROW  # GetParam() = ROW".
    std::map<std::string, std::set<std::string>> suites;
    for (const std::string& program : programs) {
        std::istringstream list(shellOutput("'" + program + "' --gtest_list_tests 2>/dev/null"));
        std::string suite;
        for (std::string line; std::getline(list, line);) {
            if (line.empty()) continue;
            if (line[0] != ' ') {
                suite = program.substr(dir.size() + 1) + " " + line;
                continue;
            }
            const std::string test = line.substr(2, line.find("  #", 2) - 2);
            const size_t slash = test.rfind('/');
            if (slash != std::string::npos && all.count(test.substr(slash + 1))) {
                suites[suite].insert(test.substr(slash + 1));
            }
        }
    }
    ASSERT_FALSE(suites.empty()) << "no per-row tests found beside " << self;
    for (const auto& [suite, rows] : suites) {
        const std::set<std::string>* want = &wider;
        if (rows.count(implementations[kImplVectorised].name)) want = &vectorised;
        if (rows.count(implementations[kImplScalar].name)) want = &all;
        std::string shown;
        for (const std::string& row : rows) shown += " " + row;
        EXPECT_EQ(*want, rows) << suite << " runs for" << shown;
    }
}

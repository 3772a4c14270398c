// Tests of the implementation table (module Implementations): each row's
// names and entry points, and that "-impl" cannot choose a row whose
// processor features are missing.
#include "Implementations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "GaussBlur.h"
#include "Grayscale.h"
#include "Hysteresis.h"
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
    Implementation entries;  // only the entry points are compared
};

const ExpectedRow kRows[] = {
    {"C", "c", "C (scalar)", 0,
     {nullptr, nullptr, nullptr, 0, nullptr, applyGrayscale_c, applyGaussBlur_c, applySobelOperator_c,
      applyNonMaxSuppression, applyThresholdLowHigh_c, applyHysteresisThreshold, xSobel_c, ySobel_c}},
    {"ASM", "asm", "ASM (SSE2..SSE4.1)", kCpuSse41,
     {nullptr, nullptr, nullptr, 0, nullptr, applyGrayscale_asm, applyGaussBlur_asm, applySobelOperator_asm,
      applyNonMaxSuppression_asm, applyThresholdLowHigh_asm, applyHysteresisThreshold, xSobel_asm, ySobel_asm}},
    {"ASM_Y", "asm_y", "ASM_Y (AVX2)", kCpuAvx2,
     {nullptr, nullptr, nullptr, 0, nullptr, applyGrayscale_avx2, applyGaussBlur_avx2, applySobelOperator_avx2,
      applyNonMaxSuppression_avx2, applyThresholdLowHigh_avx2, applyHysteresisThreshold, xSobel_avx2, ySobel_avx2}},
    {"ASM_Z", "asm_z", "ASM_Z (AVX-512)", kCpuAvx512F | kCpuAvx512BW | kCpuAvx512VL,
     {nullptr, nullptr, nullptr, 0, nullptr, applyGrayscale_avx512, applyGaussBlur_avx512, applySobelOperator_avx512,
      applyNonMaxSuppression_avx512, applyThresholdLowHigh_avx512, applyHysteresisThreshold, xSobel_avx512, ySobel_avx512}},
};

// The option phase with `args` on a processor offering `features`: its
// status and what it printed.
struct OptionOutcome {
    int status;
    std::string out;
    RunParameters params;
};
OptionOutcome readOptionsWith(std::vector<std::string> args, uint32_t features) {
    args.insert(args.begin(), "strevik");
    std::vector<char*> argv;
    for (std::string& word : args) argv.push_back(word.data());
    argv.push_back(nullptr);
    OptionOutcome outcome{};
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
        EXPECT_TRUE(implementationSupported(which, needed)) << implementations[which].name;
        EXPECT_TRUE(implementationSupported(which, ~0u)) << implementations[which].name;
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
    const uint32_t avx512 = kCpuAvx512F | kCpuAvx512BW | kCpuAvx512VL;
    const std::string needsAvx2 = "-impl ASM_Y is not supported on this CPU (needs AVX2)\n";
    const std::string needsAvx512 =
        "-impl ASM_Z is not supported on this CPU (needs AVX-512F, AVX-512BW, AVX-512VL)\n";
    const Case cases[] = {
        {{"-impl", "ASM_Y"}, kCpuSse41, -1, needsAvx2},
        {{"-impl", "asm_y"}, all & ~uint32_t(kCpuAvx2), -1, needsAvx2},
        {{"-impl", "ASM_Y"}, kCpuAvx2, 0, ""},
        {{"-impl", "ASM_Z"}, kCpuSse41 | kCpuAvx2, -1, needsAvx512},
        // Each of the three AVX-512 features is needed.
        {{"-impl", "asm_z"}, all & ~uint32_t(kCpuAvx512F), -1, needsAvx512},
        {{"-impl", "ASM_Z"}, all & ~uint32_t(kCpuAvx512BW), -1, needsAvx512},
        {{"-impl", "ASM_Z"}, all & ~uint32_t(kCpuAvx512VL), -1, needsAvx512},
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

// Tests of the processor-feature detection (module CpuFeatures): the rule
// from cpuid and XCR0 readings, told what to report, and its agreement with
// the compiler's own probe on this machine.
#include "CpuFeatures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Readings of a processor with every feature, whose OS saves every register
// state: SSE4.1, POPCNT, OSXSAVE and AVX in leaf 1; AVX2, BMI2, AVX-512F, BW and VL in leaf
// 7; SSE, YMM, opmask, ZMM_Hi256 and Hi16_ZMM state in XCR0.
CpuidReadings everything() {
    CpuidReadings r;
    r.maxLeaf = 0xd;
    r.leaf1Ecx = (1u << 19) | (1u << 23) | (1u << 27) | (1u << 28);
    r.leaf7Ebx = (1u << 5) | (1u << 8) | (1u << 16) | (1u << 30) | (1u << 31);
    r.xcr0 = 0xe7;
    return r;
}

const uint32_t kAll = kCpuSse41 | kCpuAvx2 | kCpuAvx512F | kCpuAvx512BW | kCpuAvx512VL | kCpuPopcnt | kCpuBmi2;
// What leaf 1 gives alone.
const uint32_t kLeaf1 = kCpuSse41 | kCpuPopcnt;
const uint32_t kAvx512 = kCpuAvx512F | kCpuAvx512BW | kCpuAvx512VL;

}  // namespace

TEST(CpuFeatures, ReadingsGiveTheFeaturesTheOsSavesTheStateOf) {
    struct Case {
        const char* what;
        void (*change)(CpuidReadings&);
        uint32_t features;
    };
    const Case cases[] = {
        {"everything", [](CpuidReadings&) {}, kAll},
        {"no SSE4.1 bit", [](CpuidReadings& r) { r.leaf1Ecx &= ~(1u << 19); }, kAll & ~kCpuSse41},
        {"no POPCNT bit", [](CpuidReadings& r) { r.leaf1Ecx &= ~(1u << 23); }, kAll & ~kCpuPopcnt},
        {"leaf 1 missing", [](CpuidReadings& r) { r.maxLeaf = 0; }, 0},
        {"leaf 7 missing", [](CpuidReadings& r) { r.maxLeaf = 6; }, kLeaf1},
        // BMI2 needs no register state from the OS.
        {"no OSXSAVE", [](CpuidReadings& r) { r.leaf1Ecx &= ~(1u << 27); }, kLeaf1 | kCpuBmi2},
        {"no AVX bit", [](CpuidReadings& r) { r.leaf1Ecx &= ~(1u << 28); }, kLeaf1 | kCpuBmi2},
        {"XCR0 without YMM state", [](CpuidReadings& r) { r.xcr0 &= ~uint64_t(4); }, kLeaf1 | kCpuBmi2},
        {"XCR0 without SSE state", [](CpuidReadings& r) { r.xcr0 &= ~uint64_t(2); }, kLeaf1 | kCpuBmi2},
        {"XCR0 without opmask state", [](CpuidReadings& r) { r.xcr0 &= ~uint64_t(1u << 5); },
         kLeaf1 | kCpuBmi2 | kCpuAvx2},
        {"XCR0 without ZMM_Hi256 state", [](CpuidReadings& r) { r.xcr0 &= ~uint64_t(1u << 6); },
         kLeaf1 | kCpuBmi2 | kCpuAvx2},
        {"XCR0 without Hi16_ZMM state", [](CpuidReadings& r) { r.xcr0 &= ~uint64_t(1u << 7); },
         kLeaf1 | kCpuBmi2 | kCpuAvx2},
        {"no BMI2 bit", [](CpuidReadings& r) { r.leaf7Ebx &= ~(1u << 8); }, kAll & ~kCpuBmi2},
        {"no AVX2 bit", [](CpuidReadings& r) { r.leaf7Ebx &= ~(1u << 5); }, kAll & ~kCpuAvx2},
        {"no AVX-512F bit", [](CpuidReadings& r) { r.leaf7Ebx &= ~(1u << 16); }, kAll & ~kCpuAvx512F},
        {"no AVX-512BW bit", [](CpuidReadings& r) { r.leaf7Ebx &= ~(1u << 30); }, kAll & ~kCpuAvx512BW},
        {"no AVX-512VL bit", [](CpuidReadings& r) { r.leaf7Ebx &= ~(1u << 31); }, kAll & ~kCpuAvx512VL},
        {"AVX2 only", [](CpuidReadings& r) { r.leaf7Ebx = 1u << 5; r.xcr0 = 0x7; }, kLeaf1 | kCpuAvx2},
        {"AVX2 and BMI2", [](CpuidReadings& r) { r.leaf7Ebx = (1u << 5) | (1u << 8); r.xcr0 = 0x7; },
         kLeaf1 | kCpuAvx2 | kCpuBmi2},
    };
    for (const Case& c : cases) {
        CpuidReadings readings = everything();
        c.change(readings);
        EXPECT_EQ(c.features, cpuFeaturesOf(readings)) << c.what;
    }
}

TEST(CpuFeatures, DetectionAgreesWithTheCompilersProbe) {
    // The compiler's runtime probe checks the same cpuid bits and the OS's
    // register state.
    __builtin_cpu_init();
    const uint32_t features = detectCpuFeatures();
    EXPECT_EQ(__builtin_cpu_supports("sse4.1") != 0, (features & kCpuSse41) != 0);
    EXPECT_EQ(__builtin_cpu_supports("avx2") != 0, (features & kCpuAvx2) != 0);
    EXPECT_EQ(__builtin_cpu_supports("avx512f") != 0, (features & kCpuAvx512F) != 0);
    EXPECT_EQ(__builtin_cpu_supports("avx512bw") != 0, (features & kCpuAvx512BW) != 0);
    EXPECT_EQ(__builtin_cpu_supports("avx512vl") != 0, (features & kCpuAvx512VL) != 0);
    EXPECT_EQ(__builtin_cpu_supports("popcnt") != 0, (features & kCpuPopcnt) != 0);
    EXPECT_EQ(__builtin_cpu_supports("bmi2") != 0, (features & kCpuBmi2) != 0);
    EXPECT_EQ(features, cpuFeaturesOf(readCpuid()));
}

TEST(CpuFeatures, NamesFollowTheBitOrder) {
    EXPECT_EQ(std::vector<std::string>{}, cpuFeatureNames(0));
    EXPECT_EQ((std::vector<std::string>{"SSE4.1", "AVX2", "AVX-512F", "AVX-512BW", "AVX-512VL", "POPCNT", "BMI2"}),
              cpuFeatureNames(kAll));
    EXPECT_EQ("SSE4.1", cpuFeatureList(kCpuSse41));
    EXPECT_EQ("AVX-512F, AVX-512BW, AVX-512VL", cpuFeatureList(kAvx512));
    EXPECT_EQ("", cpuFeatureList(0));
}

TEST(CpuFeatures, BrandIsTrimmedText) {
    const std::string brand = cpuBrand();
    ASSERT_FALSE(brand.empty());
    EXPECT_NE(' ', brand.front());
    EXPECT_NE(' ', brand.back());
}

TEST(CheckXcr0Ymm, AgreesWithTheCompilersAvxProbe) {
    // The compiler's runtime probe reports AVX only when the OS saves the YMM
    // state as well, which is exactly what XCR0 bits 1 and 2 say.
    __builtin_cpu_init();
    const int expected = __builtin_cpu_supports("avx") ? 1 : 0;
    EXPECT_EQ(expected, check_xcr0_ymm());
}

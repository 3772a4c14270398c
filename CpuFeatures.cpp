/*
 * Asks the processor which instruction sets can be used and turns the answer into flag bits, names
 * and a brand string. Raw CPUID and XCR0 values are gathered first and judged in a separate step
 * that works on the readings alone, so it accepts made-up readings too. The flags are worked out
 * once per process, while the brand and the YMM state check query the processor on each call.
 */
#include "CpuFeatures.h"

#include <cpuid.h>
#include <string.h>

namespace {

constexpr uint32_t kLeaf1Sse41 = 1u << 19;
constexpr uint32_t kLeaf1Popcnt = 1u << 23;
constexpr uint32_t kLeaf1Osxsave = 1u << 27;
constexpr uint32_t kLeaf1Avx = 1u << 28;
constexpr uint32_t kLeaf7Avx2 = 1u << 5;
constexpr uint32_t kLeaf7Bmi2 = 1u << 8;
constexpr uint32_t kLeaf7Avx512F = 1u << 16;
constexpr uint32_t kLeaf7Avx512BW = 1u << 30;
constexpr uint32_t kLeaf7Avx512VL = 1u << 31;

// XCR0: SSE (bit 1) and AVX (bit 2) state; AVX-512 adds opmask (5),
// ZMM_Hi256 (6) and Hi16_ZMM (7).
constexpr uint64_t kXcr0Ymm = 0x6;
constexpr uint64_t kXcr0Zmm = kXcr0Ymm | 0xe0;

// Indexed by bit number in cpuFeatureNames, so the order must follow the flag bits.
const char* const kFeatureNames[kCpuFeatureCount] = {"SSE4.1", "AVX2", "AVX-512F", "AVX-512BW", "AVX-512VL",
                                                       "POPCNT", "BMI2"};

// ECX = 0 selects XCR0, whose halves come back in EDX:EAX.
uint64_t readXcr0() {
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t(high) << 32) | low;
}

}  // namespace

// Whatever the processor doesn't report stays zero, which cpuFeaturesOf reads as absent.
CpuidReadings readCpuid() {
    CpuidReadings readings = {};
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    readings.maxLeaf = __get_cpuid_max(0, nullptr);
    if (readings.maxLeaf >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) readings.leaf1Ecx = ecx;
    if (readings.maxLeaf >= 7) {
        // Unlike __get_cpuid, this macro doesn't check the leaf against the maximum, hence the
        // test above.
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        readings.leaf7Ebx = ebx;
    }
    // Without OSXSAVE, xgetbv raises #UD.
    if (readings.leaf1Ecx & kLeaf1Osxsave) readings.xcr0 = readXcr0();
    return readings;
}

uint32_t cpuFeaturesOf(const CpuidReadings& readings) {
    uint32_t features = 0;
    if (readings.maxLeaf >= 1 && (readings.leaf1Ecx & kLeaf1Sse41)) features |= kCpuSse41;
    if (readings.maxLeaf >= 1 && (readings.leaf1Ecx & kLeaf1Popcnt)) features |= kCpuPopcnt;
    if (readings.maxLeaf >= 7 && (readings.leaf7Ebx & kLeaf7Bmi2)) features |= kCpuBmi2;
    // The CPU bit alone is not enough: the OS must save both SSE and AVX state. XCR0 = 0x7 passes,
    // 0x3 fails.
    const bool ymmSaved = (readings.leaf1Ecx & kLeaf1Osxsave) && (readings.leaf1Ecx & kLeaf1Avx) &&
                          (readings.xcr0 & kXcr0Ymm) == kXcr0Ymm;
    if (readings.maxLeaf < 7 || !ymmSaved) return features;
    if (readings.leaf7Ebx & kLeaf7Avx2) features |= kCpuAvx2;
    // All of 0xe6 must be set; with XCR0 = 0x7 the result keeps AVX2 but gets no AVX-512 flag.
    if ((readings.xcr0 & kXcr0Zmm) != kXcr0Zmm) return features;
    if (readings.leaf7Ebx & kLeaf7Avx512F) features |= kCpuAvx512F;
    if (readings.leaf7Ebx & kLeaf7Avx512BW) features |= kCpuAvx512BW;
    if (readings.leaf7Ebx & kLeaf7Avx512VL) features |= kCpuAvx512VL;
    return features;
}

uint32_t detectCpuFeatures() {
    // Initialised on the first call only, and thread-safe as a function-local static.
    static const uint32_t features = cpuFeaturesOf(readCpuid());
    return features;
}

std::vector<std::string> cpuFeatureNames(uint32_t features) {
    std::vector<std::string> names;
    for (int bit = 0; bit < kCpuFeatureCount; bit++) {
        if (features & (1u << bit)) names.push_back(kFeatureNames[bit]);
    }
    return names;
}

std::string cpuFeatureList(uint32_t features) {
    std::string list;
    for (const std::string& name : cpuFeatureNames(features)) list += (list.empty() ? "" : ", ") + name;
    return list;
}

// CPUID leaves 0x80000002 to 0x80000004.
std::string cpuBrand() {
    unsigned int words[12] = {};
    // Cast: clang declares the result int, gcc unsigned.
    if (static_cast<unsigned int>(__get_cpuid_max(0x80000000, nullptr)) < 0x80000004) return "unknown";
    for (unsigned int leaf = 0; leaf < 3; leaf++) {
        __get_cpuid(0x80000002 + leaf, &words[4 * leaf], &words[4 * leaf + 1], &words[4 * leaf + 2],
                    &words[4 * leaf + 3]);
    }
    // 48 bytes of text plus a zero that ends the string even if the processor supplies none.
    char text[sizeof words + 1] = {};
    memcpy(text, words, sizeof words);
    std::string brand = text;
    // Some processors pad the string with leading or trailing blanks.
    const size_t first = brand.find_first_not_of(' ');
    // Reached for an empty string as well as an all-blank one.
    if (first == std::string::npos) return "unknown";
    return brand.substr(first, brand.find_last_not_of(' ') - first + 1);
}

// Looks at the OS side only; the AVX bit of the CPU is not consulted.
int check_xcr0_ymm() {
    const CpuidReadings readings = readCpuid();
    if ((readings.leaf1Ecx & kLeaf1Osxsave) == 0) return 0;
    return (readings.xcr0 & kXcr0Ymm) == kXcr0Ymm ? 1 : 0;
}

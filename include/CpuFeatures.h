// What the processor and the operating system offer the vectorised
// implementations, read with cpuid and xgetbv.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The instruction-set features an implementation can need, one bit each.
enum CpuFeature : uint32_t {
    kCpuSse41 = 1u << 0,
    kCpuAvx2 = 1u << 1,
    kCpuAvx512F = 1u << 2,
    kCpuAvx512BW = 1u << 3,
    kCpuAvx512VL = 1u << 4,
    kCpuPopcnt = 1u << 5,  // the vectorised hysteresis counts bits with it (AVX2 and AVX-512 rows)
    kCpuBmi2 = 1u << 6,    // the AVX2 and AVX-512 hysteresis move bits with PEXT and PDEP; their units are built with it
};
constexpr int kCpuFeatureCount = 7;

// The raw answers the detection rests on.
struct CpuidReadings {
    uint32_t maxLeaf;   // CPUID.0:EAX, the highest standard leaf
    uint32_t leaf1Ecx;  // CPUID.1:ECX: SSE4.1 bit 19, POPCNT bit 23, OSXSAVE bit 27, AVX bit 28
    uint32_t leaf7Ebx;  // CPUID.(7,0):EBX: AVX2 bit 5, BMI2 bit 8, AVX-512F bit 16, BW bit 30, VL bit 31
    uint64_t xcr0;      // XCR0 through xgetbv; 0 without OSXSAVE, where xgetbv would fault
};

// This processor's readings.
CpuidReadings readCpuid();
// The features usable with these readings: an instruction set counts only
// where the operating system also saves the registers it uses (XCR0: SSE and
// YMM state for AVX2; opmask, ZMM_Hi256 and Hi16_ZMM state too for AVX-512).
// POPCNT and BMI2 work on general registers and need no such state.
uint32_t cpuFeaturesOf(const CpuidReadings& readings);
// The features of this machine, read once.
uint32_t detectCpuFeatures();
// The names of the features in `features`, in the order of their bits
// ("SSE4.1", "AVX2", "AVX-512F", "AVX-512BW", "AVX-512VL", "POPCNT", "BMI2").
std::vector<std::string> cpuFeatureNames(uint32_t features);
// The same names joined by ", ", as the messages give them.
std::string cpuFeatureList(uint32_t features);
// The processor's brand string, "unknown" where it has none.
std::string cpuBrand();
// 1 when the OS saves both SSE and AVX state (XCR0 bits 1 and 2), else 0.
int check_xcr0_ymm();

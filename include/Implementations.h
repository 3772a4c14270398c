// The implementations of the stages, one row each: what "-impl" calls it,
// what the processor must offer for it, and its entry points. Everything that
// names, selects, runs or reports an implementation goes through this table.
#pragma once

#include <stdint.h>

#include "Structs.h"

struct KernelEntryPoints;  // Kernels.h

struct Implementation {
    const char* name;         // the "-impl" word, and the name in the comparison and the result files
    const char* lowerName;    // the other spelling "-impl" accepts
    const char* heading;      // heading of its report in compare mode
    uint32_t cpuFeatures;     // CpuFeature bits it needs; 0 for the scalar row
    const char* kernelFlags;  // compile flags of its kernel units (result files); null for the scalar row
    // The entry point of each stage, with the arguments of the scalar twin;
    // a row without one of its own would name the scalar one.
    void (*grayscale)(const Image* src, Image* dst);
    void (*gaussBlur)(const Image* src, uint8_t mSize, float sigma, Image* dst);
    void (*sobelOperator)(const Image* src, Image* dstLum, Image* dstAngle);
    void (*nonMaxSuppression)(const Image* lum, const Image* angle, Image* dst);
    void (*thresholdLowHigh)(const Image* src, unsigned char thresholdlow, unsigned char thresholdHigh,
                             unsigned char vlow, unsigned char vHigh, Image* dst);
    void (*hysteresis)(const Image* src, Image* dst);
    // The producers of the step images "03A-SobelX.png" and "03B-SobelY.png".
    Image (*xSobel)(const Image* image);
    Image (*ySobel)(const Image* image);
    // Its raw SIMD kernels (Kernels.h); null for the scalar row.
    const KernelEntryPoints* kernels;
};

// The rows after the scalar and the SSE4.1 row, narrowest vectors first (the
// ceilings take the last whose vectors a processor has), one entry each:
// ROW(set, name, lowerName, heading, cpuFeatures, kernelFlags, vectors,
// vectorFeatures, vectorBytes). `set` is the word in the names of the row's
// stage entry points and kernels (applyGrayscale_avx2, applyGrayscale_avx2_impl,
// convolute_avx2_1bpp, ceilingStream_avx2); `vectors` names its set in the
// ceilings' report, `vectorFeatures` are what its vectors alone need (all the
// ceiling passes need) and `vectorBytes` is their width. The table makes its
// rows from this list, the kernel headers declare their kernels, each stage
// module declares and defines its entry point of each of them with the helper
// its SSE4.1 twin uses, and the ceilings take their passes of each set from it;
// so a new instruction set is an entry here and its kernel units. The SSE4.1
// twins are written out: some assert in their own names.
#define STREVIK_WIDER_ROWS(ROW)                                                                        \
    ROW(avx2, "ASM_Y", "asm_y", "ASM_Y (AVX2)", kCpuAvx2 | kCpuPopcnt | kCpuBmi2,                      \
        STREVIK_KERNEL_FLAGS_AVX2, "AVX2", kCpuAvx2 | kCpuBmi2, 32)                                    \
    ROW(avx512, "ASM_Z", "asm_z", "ASM_Z (AVX-512)",                                                   \
        kCpuAvx512F | kCpuAvx512BW | kCpuAvx512VL | kCpuPopcnt | kCpuBmi2, STREVIK_KERNEL_FLAGS_AVX512,   \
        "AVX-512", kCpuAvx512F | kCpuAvx512BW | kCpuAvx512VL | kCpuBmi2, 64)

// Row kImplScalar is the reference of every comparison; kImplVectorised is
// the first vectorised row, the SSE4.1 one.
enum : uint8_t { kImplScalar = 0, kImplVectorised = 1 };
#define STREVIK_ONE_MORE_ROW(...) +1
constexpr uint8_t kImplCount = 2 STREVIK_WIDER_ROWS(STREVIK_ONE_MORE_ROW);
#undef STREVIK_ONE_MORE_ROW
extern const Implementation implementations[kImplCount];

// The row "-impl" selects with `word` (either spelling), or -1.
int findImplementation(const char* word);
// Whether the processor features `cpuFeatures` include all that row `which` needs.
bool implementationSupported(uint8_t which, uint32_t cpuFeatures);
// The features row `which` needs that `cpuFeatures` lacks (0 when it can run).
uint32_t lackedFeatures(uint8_t which, uint32_t cpuFeatures);

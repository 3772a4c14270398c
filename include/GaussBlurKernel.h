// The vectorised blur's byte conversion, and the rule it shares with the
// scalar replaceData (Common).
#pragma once

#include <stdint.h>

#include "Implementations.h"
#include "Structs.h"

// A sum as an image byte: min(|sum|, 255). Saturated rather than cut to the
// low byte: a bright area must not wrap to dark.
inline uint8_t byteOfSum(int16_t sum) {
    const int32_t magnitude = sum < 0 ? -int32_t(sum) : int32_t(sum);
    return static_cast<uint8_t>(magnitude > 255 ? 255 : magnitude);
}

// SIMD twins of replaceData for the blur's sums, one build per instruction
// set (modules GaussBlur_asm, GaussBlur_avx2, ...): dst byte
// i = byteOfSum(src[i]) for the width*height*bpp elements of dst.
using SumsToBytes = void (*)(const int16_t* src, Image* dst);
// replaceData_asm_impl, and replaceData_<set>_impl of each wider row (replaceData_avx2_impl).
#define STREVIK_SUMS_TO_BYTES(set, ...) extern "C" void replaceData_##set##_impl(const int16_t* src, Image* dst);
STREVIK_SUMS_TO_BYTES(asm)
STREVIK_WIDER_ROWS(STREVIK_SUMS_TO_BYTES)
#undef STREVIK_SUMS_TO_BYTES

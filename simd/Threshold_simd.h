// The double-threshold kernel, written once over the vector width (see
// simd/Vector.h): Threshold_asm.cpp builds it for SSE4.1,
// avx2/Threshold_avx2.cpp for AVX2 and avx512/Threshold_avx512.cpp for AVX-512.
//
// classifyLevels(src, low, high, vlow, vHigh, dst): src is a one-byte image;
// dst receives width and height of src, bpp 1 and a malloc'd block of
// width * height bytes (data null when the allocation fails). The kernel
// classifies exactly pixels [0, kernelEnd) of thresholdKernelCoverage, a
// multiple of 16: one vector from pixel 0 where the source does not start on
// a vector boundary, then from the first boundary four vectors per pass of
// the main loop (64, 128 or 256 pixels), then single vectors, then one vector
// moved back to end at kernelEnd (the first and the last vector write some
// pixels again, with the same levels); an image
// with fewer pixels than one vector has its few blocks of 16 classified one
// pixel at a time, by the same rule. The rest is left to
// applyThresholdLowHigh_asm's scalar pass.
//
// Not bit-identical to applyThresholdLowHigh_c, on purpose: the kernel asks
// "greater than" where the scalar rule asks "at least": its rule is
// v > high -> vHigh, else v > low -> vlow, else 0. Values equal to a
// threshold, and values between high and low when high < low, get another
// level than the scalar twin gives them.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include "ThresholdKernel.h"
#include "simd/Vector.h"

namespace {
namespace STREVIK_SIMD_SET {

// The call's thresholds and levels, each in every byte lane.
struct LevelVectors {
    simd::Ints low, high, weak, strong;
};

// A vector of pixel values to their levels. Lanes not above high keep their
// weak level (vlow, or 0 where not above low either); the others take vHigh.
inline simd::Ints levelsOf(simd::Ints values, const LevelVectors& v) {
    const simd::Ints weak = simd::zeroWhere(simd::notAboveBytes(values, v.low), v.weak);
    return simd::choose(simd::notAboveBytes(values, v.high), weak, v.strong);
}

// Ordinary stores: non-temporal ones measured no faster, and would push the
// levels, which hysteresis reads next, out of the caches.
inline void classifyVector(const uint8_t* in, uint8_t* out, const LevelVectors& v) {
    simd::store(out, levelsOf(simd::load(in), v));
}

void classifyLevels(const Image* src, unsigned char thresholdlow, unsigned char thresholdHigh, unsigned char vlow,
                    unsigned char vHigh, Image* dst) {
    dst->width = src->width;
    dst->height = src->height;
    dst->bpp = 1;
    const uint32_t n = src->width * src->height;
    // One byte at least, so an empty image still gets a block and null means
    // only a failed allocation.
    dst->data = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (dst->data == nullptr) return;

    const LevelVectors v = {SIMD(set1_epi8)(char(thresholdlow)), SIMD(set1_epi8)(char(thresholdHigh)),
                            SIMD(set1_epi8)(char(vlow)), SIMD(set1_epi8)(char(vHigh))};
    const uint8_t* const in = src->data;
    uint8_t* const out = dst->data;
    const uint32_t end = thresholdKernelCoverage(n).kernelEnd;
    constexpr uint32_t W = simd::kBytes;
    uint32_t o = 0;
    if (end >= W) {
        // One vector from the start, then the rest from the source's first
        // vector boundary: a load across two cache lines costs a second
        // access, and malloc's 16-byte alignment makes every 64-byte load
        // cross one. The stores lie where they lie; aligning them as well
        // (two vectors shifted into one) measured slower.
        o = uint32_t(-uintptr_t(in) % W);
        if (o != 0) classifyVector(in, out, v);
        for (; o + 4 * W <= end; o += 4 * W) {
            classifyVector(in + o, out + o, v);
            classifyVector(in + o + W, out + o + W, v);
            classifyVector(in + o + 2 * W, out + o + 2 * W, v);
            classifyVector(in + o + 3 * W, out + o + 3 * W, v);
        }
        for (; o + W <= end; o += W) classifyVector(in + o, out + o, v);
        if (o < end) classifyVector(in + end - W, out + end - W, v);
        return;
    }
    for (; o < end; o++) {
        const uint8_t value = in[o];
        out[o] = value > thresholdHigh ? vHigh : value > thresholdlow ? vlow : 0;
    }
}

}  // namespace STREVIK_SIMD_SET
}  // namespace

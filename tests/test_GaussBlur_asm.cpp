// Tests of the vectorised sum-to-byte conversion (module GaussBlur_asm).
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "Common.h"
#include "GaussBlur.h"
#include "test_support.h"

namespace {

// Converts `sums` with both twins into bytes `dst` of the given format and
// expects equal bytes, reporting the element and its sum.
void expectTwinsAgree(const std::vector<int16_t>& sums, uint32_t width, uint32_t height, uint8_t bpp) {
    const size_t n = size_t(width) * height * bpp;
    std::vector<uint8_t> scalar(n + 1, 0xAB), vectorised(n + 1, 0xAB);
    Image scalarImg{width, height, bpp, scalar.data()};
    Image vectorImg{width, height, bpp, vectorised.data()};
    replaceData(sums.data(), &scalarImg);
    replaceData_asm(sums.data(), &vectorImg);
    int mismatches = 0;
    for (size_t i = 0; i <= n; i++) {
        if (vectorised[i] != scalar[i] && ++mismatches <= 5)
            ADD_FAILURE() << width << "x" << height << " bpp " << int(bpp) << " element " << i << " (sum "
                          << (i < n ? sums[i] : 0) << "): vectorised " << int(vectorised[i]) << ", replaceData "
                          << int(scalar[i]) << (i == n ? " (byte past the image)" : "");
    }
}

}  // namespace

TEST(ReplaceDataAsm, EveryInt16ValueEqualsReplaceData) {
    // All 65536 sums at once, then again shifted by one element so that each
    // value also passes through the other lanes and the scalar remainder.
    std::vector<int16_t> sums;
    for (int32_t v = -32768; v <= 32767; v++) sums.push_back(int16_t(v));
    for (int shift = 0; shift < 16; shift += 5) {
        std::vector<int16_t> shifted(sums.begin() + shift, sums.end());
        shifted.insert(shifted.end(), sums.begin(), sums.begin() + shift);
        shifted.push_back(-32768);
        expectTwinsAgree(shifted, uint32_t(shifted.size()), 1, 1);
    }
}

TEST(ReplaceDataAsm, EveryLengthAndFormatEqualsReplaceData) {
    std::mt19937 rng(3);
    for (const auto& [width, height] : sweepShapes()) {
        for (uint8_t bpp : {1, 3}) {
            std::vector<int16_t> sums(size_t(width) * height * bpp);
            for (auto& s : sums) s = int16_t(rng() % 4 ? int(rng() % 601) - 300 : int(rng()));
            expectTwinsAgree(sums, width, height, bpp);
        }
    }
}

TEST(ReplaceDataAsm, TouchesNothingOutsideEitherBlock) {
    // Sums and bytes each end at, or start right after, a guard page, at
    // every length up to a few blocks: any access outside them faults.
    for (uint32_t n = 0; n <= 70; n++) {
        std::vector<int16_t> sums(n);
        for (uint32_t i = 0; i < n; i++) sums[i] = int16_t(int(i * 977) - 30000);
        for (bool endAtGuard : {true, false}) {
            GuardedBytes in(n * sizeof(int16_t), endAtGuard);
            GuardedBytes out(n, endAtGuard);
            if (n) memcpy(in.data, sums.data(), n * sizeof(int16_t));
            Image dst{n, 1, 1, out.data};
            replaceData_asm(reinterpret_cast<const int16_t*>(in.data), &dst);
            for (uint32_t i = 0; i < n; i++)
                EXPECT_EQ(out.data[i], sumAsByte(sums[i])) << n << " elements, element " << i << " (sum " << sums[i] << ")";
        }
    }
}

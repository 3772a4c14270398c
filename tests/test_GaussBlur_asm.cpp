// Tests of the vectorised sum-to-byte conversion, written once over the
// vector width and built for each vectorised row: SSE4.1 (module
// GaussBlur_asm), AVX2 (GaussBlur_avx2) and AVX-512 (GaussBlur_avx512). Every
// test runs for each build the processor supports; each build equals
// replaceData, and the wider ones give the SSE4.1 build's bytes.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "Common.h"
#include "GaussBlur.h"
#include "test_support.h"

namespace {

// The builds of the conversion, one per vectorised row.
std::vector<KernelBuild<SumsToBytes>> builds(RowSet set) {
    return kernelBuilds(set, &KernelEntryPoints::blurBytes, "GaussBlur", "replaceData", "_impl");
}

using ReplaceDataAsm = KernelBuildTest<SumsToBytes>;
using ReplaceDataAsmTwins = ReplaceDataAsm;

// Converts `sums` with `reference` and with `convert` into bytes of the
// given format and expects equal bytes, reporting the element and its sum;
// the byte past the image must stay as it was.
void expectSameBytes(SumsToBytes reference, const char* referenceName, SumsToBytes convert,
                     const std::vector<int16_t>& sums, uint32_t width, uint32_t height, uint8_t bpp) {
    const size_t n = size_t(width) * height * bpp;
    std::vector<uint8_t> expected(n + 1, 0xAB), vectorised(n + 1, 0xAB);
    Image expectedImg{width, height, bpp, expected.data()};
    Image vectorImg{width, height, bpp, vectorised.data()};
    reference(sums.data(), &expectedImg);
    convert(sums.data(), &vectorImg);
    int mismatches = 0;
    for (size_t i = 0; i <= n; i++) {
        if (vectorised[i] != expected[i] && ++mismatches <= 5)
            ADD_FAILURE() << width << "x" << height << " bpp " << int(bpp) << " element " << i << " (sum "
                          << (i < n ? sums[i] : 0) << "): vectorised " << int(vectorised[i]) << ", " << referenceName
                          << " " << int(expected[i]) << (i == n ? " (byte past the image)" : "");
    }
}

}  // namespace

TEST_P(ReplaceDataAsm, EveryInt16ValueEqualsReplaceData) {
    // All 65536 sums at once, then again shifted by one element so that each
    // value also passes through the other lanes and the last vector or the
    // scalar remainder.
    std::vector<int16_t> sums;
    for (int32_t v = -32768; v <= 32767; v++) sums.push_back(int16_t(v));
    for (int shift = 0; shift < 64; shift += 5) {
        std::vector<int16_t> shifted(sums.begin() + shift, sums.end());
        shifted.insert(shifted.end(), sums.begin(), sums.begin() + shift);
        shifted.push_back(-32768);
        expectSameBytes(replaceData, "replaceData", kernel(), shifted, uint32_t(shifted.size()), 1, 1);
    }
}

TEST_P(ReplaceDataAsm, EveryLengthAndFormatEqualsReplaceData) {
    std::mt19937 rng(3);
    for (const auto& [width, height] : sweepShapes()) {
        for (uint8_t bpp : {1, 3}) {
            std::vector<int16_t> sums(size_t(width) * height * bpp);
            for (auto& s : sums) s = int16_t(rng() % 4 ? int(rng() % 601) - 300 : int(rng()));
            expectSameBytes(replaceData, "replaceData", kernel(), sums, width, height, bpp);
        }
    }
}

TEST_P(ReplaceDataAsm, TouchesNothingOutsideEitherBlock) {
    // Sums and bytes each end at, or start right after, a guard page, at
    // every length up to a few of the widest vectors: any access outside
    // them faults.
    for (uint32_t n = 0; n <= 200; n++) {
        std::vector<int16_t> sums(n);
        for (uint32_t i = 0; i < n; i++) sums[i] = int16_t(int(i * 977) - 30000);
        for (bool endAtGuard : {true, false}) {
            GuardedBytes in(n * sizeof(int16_t), endAtGuard);
            GuardedBytes out(n, endAtGuard);
            if (n) memcpy(in.data, sums.data(), n * sizeof(int16_t));
            Image dst{n, 1, 1, out.data};
            kernel()(reinterpret_cast<const int16_t*>(in.data), &dst);
            for (uint32_t i = 0; i < n; i++)
                EXPECT_EQ(out.data[i], sumAsByte(sums[i])) << n << " elements, element " << i << " (sum " << sums[i] << ")";
        }
    }
}

// A wider build against the SSE4.1 one, byte for byte: every sweep shape,
// every length up to 300 sums (around 16, 32, 64 and 128 and their
// multiples), large random images, and both guard-page placements of
// lengths around the vector widths.
TEST_P(ReplaceDataAsmTwins, GiveTheSse41BuildsBytes) {
    std::mt19937 rng(17);
    const auto randomSums = [&rng](size_t n) {
        std::vector<int16_t> sums(n);
        for (auto& s : sums) s = int16_t(rng() % 3 ? int(rng() % 769) - 384 : int(rng()));
        return sums;
    };
    for (const auto& [width, height] : sweepShapes())
        expectSameBytes(replaceData_asm_impl, "replaceData_asm_impl", kernel(), randomSums(size_t(width) * height),
                        width, height, 1);
    for (uint32_t n = 0; n <= 300; n++)
        expectSameBytes(replaceData_asm_impl, "replaceData_asm_impl", kernel(), randomSums(n), n, 1, 1);
    for (uint32_t side : {509u, 1024u})
        expectSameBytes(replaceData_asm_impl, "replaceData_asm_impl", kernel(), randomSums(size_t(side) * 257), side,
                        257, 1);
    for (uint32_t n : {16u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 128u, 129u, 192u, 256u}) {
        const std::vector<int16_t> sums = randomSums(n);
        for (bool endAtGuard : {true, false}) {
            GuardedBytes in(n * sizeof(int16_t), endAtGuard);
            GuardedBytes want(n, endAtGuard), got(n, endAtGuard);
            memcpy(in.data, sums.data(), n * sizeof(int16_t));
            Image wantImg{n, 1, 1, want.data}, gotImg{n, 1, 1, got.data};
            replaceData_asm_impl(reinterpret_cast<const int16_t*>(in.data), &wantImg);
            kernel()(reinterpret_cast<const int16_t*>(in.data), &gotImg);
            const std::string placement = endAtGuard ? "ending at a guard page" : "after a guard page";
            EXPECT_TRUE(sameImages(wantImg, gotImg, std::to_string(n) + " sums, " + placement));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplaceDataAsm, ::testing::ValuesIn(builds(RowSet::Vectorised)), RowName());
INSTANTIATE_TEST_SUITE_P(Rows, ReplaceDataAsmTwins, ::testing::ValuesIn(builds(RowSet::Wider)), RowName());

// Tests of the ceiling passes (module Ceilings and its kernel units): what
// each stage's passes move and compute per pixel, that each pass does that
// work at every width this processor runs, and how a stage's cost is set
// against its floor.

#include "Ceilings.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "Implementations.h"
#include "test_support.h"

namespace {

// Only what this processor really has can run.
class RowCeilingKernels : public ::testing::TestWithParam<RowFeatures> {
  protected:
    // Skipping here, before a test body runs, matters because the bodies pick their kernels from
    // the row's feature mask and not from the processor, so running an unsupported row would
    // execute instructions the processor lacks.
    void SetUp() override { SKIP_UNLESS_CPU_HAS(GetParam().features, GetParam().row); }
};

TEST(StagePasses, BytesAndOperationsPerPixelOfEveryStage) {
    struct Case {
        int stage;
        uint8_t bpp, radius;
        uint8_t bytesIn, bytesOut;
        uint32_t multiplications, additions, squareRoots, compares, selects;
    };
    // The blur counts follow from its square window: radius 2 gives 5 x 5 = 25 multiplications and
    // 24 additions, radius 7 gives 15 x 15 = 225 and 224, and radius 0 a single weight with
    // nothing to add. Stage 2 has 12 weights plus the squares of its two sums, 14 multiplications;
    // each sum of six takes 5 additions and joining the squares one more, 11 in all.
    const Case cases[] = {
        {0, 3, 2, 3, 1, 3, 2, 0, 0, 0},
        {0, 4, 2, 4, 1, 3, 2, 0, 0, 0},
        {0, 1, 2, 1, 1, 1, 0, 0, 0, 0},
        {1, 3, 0, 1, 1, 1, 0, 0, 0, 0},
        {1, 3, 2, 1, 1, 25, 24, 0, 0, 0},
        {1, 4, 7, 1, 1, 225, 224, 0, 0, 0},
        {2, 3, 2, 1, 2, 14, 11, 1, 0, 0},
        {3, 3, 2, 2, 1, 0, 0, 0, 5, 5},
        {4, 3, 2, 1, 1, 0, 0, 0, 2, 2},
        {5, 3, 2, 1, 1, 0, 0, 0, 2, 2},
    };
    for (const Case& c : cases) {
        const StagePasses p = stagePasses(c.stage, c.bpp, c.radius);
        const std::string name = std::string(stageKeys[c.stage]) + " bpp " + std::to_string(c.bpp) + " radius " +
                                 std::to_string(c.radius);
        EXPECT_EQ(c.bytesIn, p.bytesIn) << name;
        EXPECT_EQ(c.bytesOut, p.bytesOut) << name;
        EXPECT_EQ(c.multiplications, p.multiplications) << name;
        EXPECT_EQ(c.additions, p.additions) << name;
        EXPECT_EQ(c.squareRoots, p.squareRoots) << name;
        EXPECT_EQ(c.compares, p.compares) << name;
        EXPECT_EQ(c.selects, p.selects) << name;
        // What the arithmetic pass runs is what the counts say.
        if (p.arithmetic == CeilingArithmetic::WeightedSum) {
            // A weighted sum multiplies once per weight, so a pass given another number of weights
            // would do other work than the counts claim.
            EXPECT_EQ(p.multiplications, p.weights) << name;
        } else if (p.arithmetic == CeilingArithmetic::CompareSelect) {
            EXPECT_EQ(p.compares, p.steps) << name;
        } else {
            // The remaining kind is the gradient pass, whose 2 extra multiplications square the
            // two sums before the root.
            EXPECT_EQ(kGradientWeights + 2, p.multiplications) << name;
        }
    }
}

// The memory passes run as a chain: each reads what the one before wrote.
TEST(StagePasses, EachStageReadsWhatTheOneBeforeWrites) {
    // With 3 bytes per pixel the chain is 3 in, then 1, 1, 2, 1, 1 and 1 byte written by stages 0
    // to 5. Stage 2 writes two bytes per pixel, so stage 3 has to read two.
    for (uint8_t bpp : {1, 3, 4}) {
        EXPECT_EQ(bpp, stagePasses(0, bpp, 2).bytesIn);
        for (int stage = 1; stage < kStageCount; stage++) {
            EXPECT_EQ(stagePasses(stage - 1, bpp, 2).bytesOut, stagePasses(stage, bpp, 2).bytesIn) << stage;
        }
    }
}

TEST(CeilingKernels, TheWidestSetOffered) {
    // Without SSE4.1 there is no set at all, so a caller has to test for null before using the
    // result.
    EXPECT_EQ(nullptr, widestCeilingKernels(0));
    EXPECT_STREQ("SSE4.1", widestCeilingKernels(kCpuSse41)->set);
    // AVX2 and AVX-512 need BMI2 as well, which their units are built with.
    EXPECT_STREQ("SSE4.1", widestCeilingKernels(kCpuSse41 | kCpuAvx2)->set);
    EXPECT_STREQ("AVX2", widestCeilingKernels(kCpuSse41 | kCpuAvx2 | kCpuBmi2)->set);
    // AVX-512 needs all three of its parts.
    EXPECT_STREQ("AVX2", widestCeilingKernels(kCpuSse41 | kCpuAvx2 | kCpuAvx512F | kCpuAvx512BW | kCpuBmi2)->set);
    // Lacking BMI2 rules out both wider sets at once, so the choice falls past AVX2 down to
    // SSE4.1.
    EXPECT_STREQ("SSE4.1",
                 widestCeilingKernels(kCpuSse41 | kCpuAvx2 | kCpuAvx512F | kCpuAvx512BW | kCpuAvx512VL)->set);
    const CeilingKernels* widest =
        widestCeilingKernels(kCpuSse41 | kCpuAvx2 | kCpuAvx512F | kCpuAvx512BW | kCpuAvx512VL | kCpuBmi2);
    EXPECT_STREQ("AVX-512", widest->set);
    // A 512-bit vector holds 16 floats of 32 bits or 64 single bytes.
    EXPECT_EQ(16u, widest->floatLanes);
    EXPECT_EQ(64u, widest->byteLanes);
}

TEST_P(RowCeilingKernels, TheMemoryPassCopiesThePlanesItMovesAndReadsEveryInputByte) {
    // The set comes from the row's features, so a processor with wide vectors also runs the
    // narrower sets.
    const CeilingKernels* kernels = widestCeilingKernels(GetParam().features);
    // Less than one vector, whole vectors, and a tail past them.
    for (size_t pixels : {size_t(1), size_t(63), size_t(64 * 5), size_t(64 * 5 + 37)}) {
        for (uint32_t in = 1; in <= 4; in++) {
            for (uint32_t out = 1; out <= 2; out++) {
                const std::vector<uint8_t> input = randomBytes(pixels * in, uint32_t(pixels * 10 + in));
                // The pass stores from the first output's first vector
                // boundary on: an odd offset gives it a head to do bytewise.
                const size_t offset = (pixels + in + out) % 7;
                std::vector<std::vector<uint8_t>> outputs(out, std::vector<uint8_t>(pixels + offset, 0xee));
                // The second output is null when only one is asked for, so the pass may go by
                // `out` alone and not touch it.
                uint8_t* outs[2] = {outputs[0].data() + offset, out > 1 ? outputs[1].data() + offset : nullptr};
                const uint8_t* ins[4];
                // The input is one block of planes laid end to end, each `pixels` bytes long.
                for (uint32_t p = 0; p < in; p++) ins[p] = input.data() + p * pixels;
                const uint8_t fold = kernels->stream(ins, in, outs, out, pixels);
                const std::string name = std::string(kernels->set) + " " + std::to_string(pixels) + " pixels, " +
                                         std::to_string(in) + " in, " + std::to_string(out) + " out, offset " +
                                         std::to_string(offset);
                // The pass returns the XOR of all the bytes it read. With 4 planes in and 1 out,
                // three planes are never copied, so this value alone shows that they were loaded.
                uint8_t expected = 0;
                for (uint8_t byte : input) expected ^= byte;
                EXPECT_EQ(expected, fold) << name;
                for (uint32_t q = 0; q < out; q++) {
                    // Output q gets plane q, wrapping round when there are fewer inputs: with 1 in
                    // and 2 out, both outputs are copies of plane 0.
                    const uint8_t* plane = input.data() + (q % in) * pixels;
                    for (size_t i = 0; i < offset; i++) ASSERT_EQ(0xee, outputs[q][i]) << name << ", before";
                    for (size_t i = 0; i < pixels; i++) {
                        ASSERT_EQ(plane[i], outputs[q][offset + i]) << name << ", plane " << q << " pixel " << i;
                    }
                }
            }
        }
    }
}

// The passes that cover `pixels` with `perPass` pixels each.
size_t passesOf(size_t pixels, uint32_t perPass) { return (pixels + perPass - 1) / perPass; }

// One value through a weighted sum as the kernel sums it.
float scalarWeightedSum(float x, const std::vector<float>& w) {
    // Float addition depends on its grouping, and the results are compared for exact equality, so
    // each branch must add in the same order as the kernel. A change to the kernel's summation
    // order has to be repeated here.
    const size_t n = w.size();
    if (n == 1) return x * w[0];
    if (n == 2) return x * w[0] + x * w[1];
    if (n == 3) return (x * w[0] + x * w[1]) + x * w[2];
    float p[4] = {x * w[0], x * w[1], x * w[2], x * w[3]};
    // Weight k goes to partial sum k % 4, so with 5 weights the first sum holds weights 0 and 4.
    // The four sums need at least four weights, which is why shorter counts return earlier.
    for (size_t k = 4; k < n; k++) p[k % 4] = p[k % 4] + x * w[k];
    return (p[0] + p[1]) + (p[2] + p[3]);
}

std::vector<float> startingFloats() {
    std::vector<float> state(kFloatStateSize);
    // Each value differs from its neighbours (0.5, 0.513, 0.526 and so on), so a result that lands
    // in the wrong lane shows.
    for (uint32_t e = 0; e < kFloatStateSize; e++) state[e] = 0.5f + float(e) * 0.013f;
    return state;
}

TEST_P(RowCeilingKernels, TheArithmeticPassesGiveTheScalarResultsOfTheirOperations) {
    const CeilingKernels* kernels = widestCeilingKernels(GetParam().features);
    // One pass advances this many values, one per lane of every chain, and counts as that many
    // pixels. Narrower sets therefore use only the front of the state.
    const uint32_t floatValues = kFloatChains * kernels->floatLanes;
    // Pixels of one pass, of a few, and a part pass more.
    for (size_t pixels : {size_t(1), size_t(floatValues * 3), size_t(floatValues * 3 + 1)}) {
        // A part pass is run whole: floatValues * 3 + 1 pixels take 4 passes, not 3.
        const size_t passes = passesOf(pixels, floatValues);
        for (uint32_t count : {1u, 2u, 3u, 4u, 5u, 7u, 9u, 25u, 49u, 225u}) {
            std::vector<float> weights(count);
            // The factors average 1.3 over a cycle of seven, so the weights add up to about 1
            // (exactly 9.1 / 9.1 for seven of them, before rounding). Each pass feeds its result
            // into the next, and this keeps the values from growing or dying away.
            for (uint32_t k = 0; k < count; k++) weights[k] = (1.0f + 0.1f * float(k % 7)) / (1.3f * float(count));
            std::vector<float> state = startingFloats(), expected = state;
            kernels->weightedSums(weights.data(), count, state.data(), pixels);
            for (uint32_t e = 0; e < floatValues; e++) {
                for (size_t n = 0; n < passes; n++) expected[e] = scalarWeightedSum(expected[e], weights);
                ASSERT_EQ(expected[e], state[e]) << kernels->set << " " << count << " weights, " << pixels
                                                 << " pixels, value " << e;
            }
        }
        // The first six weights add up to 0.3 and the last six to 0.7, so a pass scales a value by
        // sqrt(0.09 + 0.49), about 0.76. After four passes about a third is left, still far from
        // zero.
        const float w[kGradientWeights] = {0.1f, -0.2f, 0.1f, 0.05f, 0.3f, -0.05f,
                                           0.2f, 0.1f,  -0.2f, 0.1f, 0.4f, 0.1f};
        std::vector<float> state = startingFloats(), expected = state;
        kernels->gradients(w, state.data(), pixels);
        for (uint32_t e = 0; e < floatValues; e++) {
            for (size_t n = 0; n < passes; n++) {
                const float x = expected[e];
                // Even and odd weights are summed apart and then joined; as in the weighted sum,
                // this grouping has to match the kernel's for the results to be equal.
                const float gx = ((x * w[0] + x * w[2]) + x * w[4]) + ((x * w[1] + x * w[3]) + x * w[5]);
                const float gy = ((x * w[6] + x * w[8]) + x * w[10]) + ((x * w[7] + x * w[9]) + x * w[11]);
                expected[e] = sqrtf(gx * gx + gy * gy);
            }
            ASSERT_EQ(expected[e], state[e]) << kernels->set << " gradients, " << pixels << " pixels, value " << e;
        }
        // Values past the chains are left alone.
        for (uint32_t e = floatValues; e < kFloatStateSize; e++) ASSERT_EQ(startingFloats()[e], state[e]);
    }

    const uint32_t byteValues = kByteChains * kernels->byteLanes;
    const int8_t thresholds[kMostSteps] = {0, 40, -40, 10, -10, 0, 20, -20};
    const int8_t ifAbove[kMostSteps] = {50, -30, 20, -5, 60, -60, 5, 30};
    const int8_t otherwise[kMostSteps] = {-50, 30, -20, 45, -15, 25, -35, 0};
    for (size_t pixels : {size_t(1), size_t(byteValues * 2), size_t(byteValues * 2 + 1)}) {
        const size_t passes = passesOf(pixels, byteValues);
        for (uint32_t steps : {1u, 2u, 5u, kMostSteps}) {
            std::vector<int8_t> state(kByteStateSize);
            // The product wraps into a signed byte, for example 4 * 37 = 148 becomes -108. As 37
            // is odd, any 256 neighbouring values are all different and cover both signs.
            for (uint32_t e = 0; e < kByteStateSize; e++) state[e] = int8_t(e * 37);
            std::vector<int8_t> expected = state;
            kernels->compareSelect(thresholds, ifAbove, otherwise, steps, state.data(), pixels);
            for (uint32_t e = 0; e < byteValues; e++) {
                for (size_t n = 0; n < passes; n++) {
                    for (uint32_t j = 0; j < steps; j++) {
                        // The comparison is strict, so an equal value takes `otherwise`, and each
                        // step tests the result of the one before. Starting from 0, five steps
                        // give -50, 30, 20, -5 and 60.
                        expected[e] = expected[e] > thresholds[j] ? ifAbove[j] : otherwise[j];
                    }
                }
                ASSERT_EQ(expected[e], state[e]) << kernels->set << " " << steps << " steps, " << pixels
                                                 << " pixels, value " << e;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RowCeilingKernels, ::testing::ValuesIn(processorsUpToEachRow()), RowName());

TEST(StageCeilings, EveryStageMeasuredWithTheWidestSet) {
    const CeilingKernels* kernels = widestCeilingKernels(detectCpuFeatures());
    if (kernels == nullptr) GTEST_SKIP() << "no SSE4.1 here";
    const std::vector<uint8_t> source = randomBytes(97 * 31 * 4, 5);
    // The settings only point at the source bytes, so the vector has to outlive the measurement.
    // The sixth value, 3, is the number of runs.
    const CeilingSettings settings = {97, 31, 4, 2, 1, 3, source.data()};
    StageCeilings ceilings;
    measureStageCeilings(kernels, &settings, &ceilings);
    ASSERT_TRUE(ceilings.measured);
    EXPECT_STREQ(kernels->set, ceilings.set);
    EXPECT_EQ(3u, ceilings.runs);
    for (int stage = 0; stage < kStageCount; stage++) {
        const StageCeiling& c = ceilings.stages[stage];
        EXPECT_GT(c.memory, 0) << stage;
        EXPECT_GT(c.arithmetic, 0) << stage;
        for (uint32_t r = 0; r < 3; r++) EXPECT_GT(c.memoryRuns[r], 0u) << stage;
        // The floor is the larger of the two times, since a stage has both to move its bytes and
        // to do its arithmetic.
        EXPECT_DOUBLE_EQ(c.memory >= c.arithmetic ? c.memory : c.arithmetic, floorOf(&c)) << stage;
    }
    // The results are released before the same struct is measured into again; the per-run times
    // must not be read after this.
    freeStageCeilings(&ceilings);
    // Without a run, or without vectors, nothing is measured.
    const CeilingSettings none = {97, 31, 4, 2, 1, 0, source.data()};
    measureStageCeilings(kernels, &none, &ceilings);
    EXPECT_FALSE(ceilings.measured);
    measureStageCeilings(nullptr, &settings, &ceilings);
    EXPECT_FALSE(ceilings.measured);
    // Releasing is also allowed after a call that measured nothing.
    freeStageCeilings(&ceilings);
}

TEST(StageCeilings, TheFloorWhatBindsAndTheStanding) {
    struct Case {
        double memory, arithmetic, cost;
        bool known;
        double multiple;
        const char* standing;
    };
    const Case cases[] = {
        {1.0, 0.5, 1.2, true, 1.2, "at memory speed"},
        {0.5, 2.0, 2.6, true, 1.3, "at arithmetic speed"},  // 1.3 is still within
        {0.5, 2.0, 2.7, true, 1.35, ""},
        {1.0, 1.0, 1.0, true, 1.0, "at memory speed"},      // a tie: memory binds
        {1.0, 0.5, 0.8, true, 0.8, "at memory speed"},      // below the floor (noise) is at it
        {0.0, 0.0, 1.0, false, 0.0, ""},
    };
    for (const Case& c : cases) {
        // The run arrays can be null here because the floor and the standing rest on the two times
        // alone.
        const StageCeiling stage = {c.memory, c.arithmetic, nullptr, nullptr};
        double multiple = 0;
        // With both times 0 there is no floor to divide by, so the call reports false and the
        // multiple is not looked at.
        ASSERT_EQ(c.known, timesFloor(c.cost, &stage, &multiple)) << c.cost;
        if (!c.known) continue;
        EXPECT_NEAR(c.multiple, multiple, 1e-12) << c.cost;
        // The computed multiple is passed on, not the expected one, so the limit has to hold for
        // the real quotient: 2.6 / 2.0 only halves the number and gives exactly the double 1.3.
        EXPECT_STREQ(c.standing, standingOf(multiple, &stage)) << c.cost;
    }
}

}  // namespace

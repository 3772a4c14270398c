// Tests of the benchmark statistics (module Statistics): a run's total
// (modulo 2^64), the mean and population deviation of the valid records,
// and zeros instead of a division by zero when none is valid; the interval
// of a speed-up. The outlier pass is checked through the report it feeds, in
// test_Report.cpp.

#include "Statistics.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "driver_support.h"
#include "results_support.h"

namespace {

TEST(Statistics, TotalMeanAndPopulationDeviationOfValidRecords) {
    Benchmark wrap = record(UINT64_MAX, 2, 0, 0, 0, 0);
    EXPECT_EQ(1u, getBenchmarkTotal(&wrap));  // modulo 2^64
    Benchmark six = record(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(21u, getBenchmarkTotal(&six));

    // Totals 2 4 4 4 5 5 7 9: mean 5, population deviation 2.
    std::vector<Benchmark> list;
    for (uint64_t t : {2, 4, 4, 4, 5, 5, 7, 9}) list.push_back(totalOnly(t));
    for (auto& b : list) b.valid = true;
    list.push_back(totalOnly(1000000));  // not valid: ignored by both
    EXPECT_EQ(5u, getMean(list.data(), uint32_t(list.size())));
    EXPECT_EQ(2.0, getStdDeviation(list.data(), uint32_t(list.size()), 5));
    EXPECT_FALSE(list.back().valid);

    // The mean truncates; the deviation is taken around the mean it is given.
    std::vector<Benchmark> pair = {totalOnly(1), totalOnly(2)};
    pair[0].valid = pair[1].valid = true;
    EXPECT_EQ(1u, getMean(pair.data(), 2));
    EXPECT_DOUBLE_EQ(sqrt(0.5), getStdDeviation(pair.data(), 2, 1));
    EXPECT_DOUBLE_EQ(sqrt(6.5), getStdDeviation(pair.data(), 2, 4));
}

TEST(Statistics, NoValidRecordGivesZerosInsteadOfDividingByZero) {
    std::vector<Benchmark> list = {totalOnly(10), totalOnly(20)};
    EXPECT_EQ(0u, getMean(list.data(), 2));
    EXPECT_EQ(0.0, getStdDeviation(list.data(), 2, 0));
    EXPECT_EQ(0u, getMean(nullptr, 0));
    EXPECT_EQ(0.0, getStdDeviation(nullptr, 0, 0));
}

}  // namespace

namespace {

// `count` values spread evenly over [centre - spread, centre + spread], in a
// shuffled order fixed by `seed`.
std::vector<uint64_t> spreadValues(size_t count, double centre, double spread, uint32_t seed) {
    std::vector<uint64_t> values;
    for (size_t k = 0; k < count; k++) {
        values.push_back(uint64_t(centre - spread + 2 * spread * double(k) / double(count - 1) + 0.5));
    }
    std::mt19937 rng(seed);
    std::shuffle(values.begin(), values.end(), rng);
    return values;
}

}  // namespace

// Runs whose spread is known: the interval holds the true ratio, and its
// half-width is close to 1.96 standard errors of the ratio (by the delta
// method, for values spread evenly: a standard deviation of spread / sqrt(3)).
TEST(SpeedupInterval, HoldsTheRatioWithTheWidthTheSpreadGives) {
    struct Case {
        size_t referenceRuns, measuredRuns;
        double referenceMean, measuredMean, referenceSpread, measuredSpread;
    };
    const Case cases[] = {
        {200, 200, 1000000, 100000, 100000, 10000},
        {400, 100, 5000000, 2500000, 250000, 500000},
        {60, 60, 300000, 300000, 60000, 30000},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        const std::vector<uint64_t> reference = spreadValues(c.referenceRuns, c.referenceMean, c.referenceSpread, seed++);
        const std::vector<uint64_t> measured = spreadValues(c.measuredRuns, c.measuredMean, c.measuredSpread, seed++);
        Interval interval{};
        ASSERT_TRUE(ratioOfMeansInterval(reference, measured, &interval));
        const double ratio = c.referenceMean / c.measuredMean;
        const double referenceError = c.referenceSpread / sqrt(3.0) / sqrt(double(c.referenceRuns)) / c.referenceMean;
        const double measuredError = c.measuredSpread / sqrt(3.0) / sqrt(double(c.measuredRuns)) / c.measuredMean;
        const double halfWidth = 1.96 * ratio * sqrt(referenceError * referenceError + measuredError * measuredError);
        const std::string label = "ratio " + std::to_string(ratio);
        EXPECT_LT(interval.low, ratio) << label;
        EXPECT_GT(interval.high, ratio) << label;
        EXPECT_NEAR(halfWidth, (interval.high - interval.low) / 2, 0.2 * halfWidth) << label;
    }
}

// The same runs give the same interval, every time; runs without spread give
// the ratio itself; no runs, or a measured mean of zero, give none.
TEST(SpeedupInterval, IsReproducibleAndDegeneratesSoundly) {
    const std::vector<uint64_t> reference = spreadValues(30, 1000000, 50000, 7);
    const std::vector<uint64_t> measured = spreadValues(25, 60000, 9000, 8);
    Interval first{}, second{};
    ASSERT_TRUE(ratioOfMeansInterval(reference, measured, &first));
    ASSERT_TRUE(ratioOfMeansInterval(reference, measured, &second));
    EXPECT_EQ(first.low, second.low);
    EXPECT_EQ(first.high, second.high);
    EXPECT_LT(first.low, first.high);

    Interval exact{};
    ASSERT_TRUE(ratioOfMeansInterval({500, 500, 500}, {100, 100}, &exact));
    EXPECT_EQ(5.0, exact.low);
    EXPECT_EQ(5.0, exact.high);
    ASSERT_TRUE(ratioOfMeansInterval({7}, {7}, &exact));
    EXPECT_EQ(1.0, exact.low);
    EXPECT_EQ(1.0, exact.high);

    Interval none{};
    EXPECT_FALSE(ratioOfMeansInterval({}, {100}, &none));
    EXPECT_FALSE(ratioOfMeansInterval({100}, {}, &none));
    EXPECT_FALSE(ratioOfMeansInterval({100, 200}, {0, 0}, &none));
}

// Small lists whose every resample mean is one of a few values, so that the
// percentiles are exact: of {1, 2, 2} about 3.7 % of the resamples are all 1
// (the 2.5th percentile is 1, the 5th is not), of {1, 1, 5} about 3.7 % are
// all 5 (likewise at the top). A resample of one value fewer, or the 5th and
// 95th percentiles, move an end.
TEST(SpeedupInterval, ExactEndsOfSmallLists) {
    struct Case {
        std::vector<uint64_t> reference, measured;
        double low, high;
    };
    const Case cases[] = {
        {{1, 2, 2}, {1}, 1.0, 2.0},
        {{1, 1, 5}, {1}, 1.0, 5.0},
        {{1}, {1, 2, 2}, 0.5, 1.0},
    };
    for (const Case& c : cases) {
        Interval interval{};
        ASSERT_TRUE(ratioOfMeansInterval(c.reference, c.measured, &interval));
        EXPECT_EQ(c.low, interval.low) << c.reference.size() << " against " << c.measured.size();
        EXPECT_EQ(c.high, interval.high) << c.reference.size() << " against " << c.measured.size();
    }
}

// The interval is over the runs the outlier pass kept: ten scalar runs of
// 1000 cycles a stage and one of 100000, which the pass drops, against runs
// of 100 give exactly 10 for every stage and the total.
TEST(SpeedupInterval, ComesFromTheKeptRunsAlone) {
    std::vector<Benchmark> scalar(10, record(1000, 1000, 1000, 1000, 1000, 1000));
    scalar.push_back(record(100000, 100000, 100000, 100000, 100000, 100000));
    const std::vector<Benchmark> vectorised(11, record(100, 100, 100, 100, 100, 100));
    SyntheticResults synthetic(8, 8, {kImplScalar, kImplVectorised}, {scalar, vectorised});
    const Measurement& measured = synthetic.results.measured[1];
    ASSERT_FALSE(synthetic.results.measured[0].runs[10].valid);
    for (int stage = 0; stage <= kStageCount; stage++) {
        const SpeedupInterval& cell = measured.speedupIntervals[stage];
        ASSERT_TRUE(cell.known) << stage;
        EXPECT_EQ(10.0, cell.interval.low) << stage;
        EXPECT_EQ(10.0, cell.interval.high) << stage;
    }
}

// A list longer than kBootstrapMaxDraws costs what one of that length does:
// each resample draws that many of its values. Its interval is then about as
// wide as that length gives (never the narrower one of all its values), and
// it still holds the ratio.
TEST(SpeedupInterval, LongListsDrawABoundedNumberOfValues) {
    const size_t bound = kBootstrapMaxDraws;
    Interval bounded{}, longer{}, halfBound{};
    ASSERT_TRUE(ratioOfMeansInterval(spreadValues(bound, 1000000, 100000, 41), spreadValues(bound, 500000, 50000, 42),
                                     &bounded));
    ASSERT_TRUE(ratioOfMeansInterval(spreadValues(16 * bound, 1000000, 100000, 43),
                                     spreadValues(16 * bound, 500000, 50000, 44), &longer));
    ASSERT_TRUE(ratioOfMeansInterval(spreadValues(bound / 4, 1000000, 100000, 45),
                                     spreadValues(bound / 4, 500000, 50000, 46), &halfBound));
    const double width = bounded.high - bounded.low;
    EXPECT_LT(longer.low, 2.0);
    EXPECT_GT(longer.high, 2.0);
    EXPECT_NEAR(width, longer.high - longer.low, 0.2 * width);
    // Below the bound every value is drawn: a quarter of the runs, twice the width.
    EXPECT_NEAR(2 * width, halfBound.high - halfBound.low, 0.4 * width);
}

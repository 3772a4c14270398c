// Tests of the benchmark statistics (module Statistics): a run's total
// (modulo 2^64), the mean and population deviation of the valid records,
// and zeros instead of a division by zero when none is valid. The outlier
// pass is checked through the report it feeds, in test_Report.cpp.

#include "Statistics.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <vector>

#include "driver_support.h"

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

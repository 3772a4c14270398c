// Tests of the cycle report (module Report, reportBenchmarks) to the byte:
// the stage means, total, deviation and outliers printed for a list of runs,
// and the runs its outlier pass (module Statistics) keeps, with sums exact
// beyond 32 and 64 bits and zeros, never NaN, for no run at all. Then the
// interval beside each speed-up of the comparison table.

#include "Report.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <array>
#include <regex>
#include <string>
#include <vector>

#include "ResultFiles.h"
#include "Statistics.h"
#include "driver_support.h"
#include "results_support.h"
#include "test_support.h"

namespace {

// What reportBenchmarks prints for `list`, whose runs it marks valid or not.
std::string reportText(std::vector<Benchmark>& list) {
    StdoutCapture capture;
    reportBenchmarks(list.data(), uint32_t(list.size()));
    return capture.finish();
}

TEST(Report, OneRunAndIdenticalRunsShowTheirCountsWithZeroDeviation) {
    std::vector<Benchmark> one = {record(11, 22, 33, 44, 55, 66)};
    EXPECT_EQ(expectedReport({11, 22, 33, 44, 55, 66}, 231, "0.000000 (0.00%)", "0 (0.00%)"),
              reportText(one));
    EXPECT_TRUE(one[0].valid);

    std::vector<Benchmark> same(7, record(100, 2000, 30000, 4, 50, 600000));
    EXPECT_EQ(expectedReport({100, 2000, 30000, 4, 50, 600000}, 632154, "0.000000 (0.00%)",
                             "0 (0.00%)"),
              reportText(same));
}

TEST(Report, AveragesTruncateSeparatelyFromTheTotal) {
    std::vector<Benchmark> list = {record(1, 1, 1, 1, 1, 1), record(2, 2, 2, 2, 2, 2)};
    // Each stage 3 / 2 = 1; total 18 / 2 = 9; deviation 3 around 9 is 33.33%.
    EXPECT_EQ(expectedReport({1, 1, 1, 1, 1, 1}, 9, "3.000000 (33.33%)", "0 (0.00%)"),
              reportText(list));
}

TEST(Report, FourRunsOrFewerHaveNoOutlier) {
    for (size_t runs = 2; runs <= 4; runs++) {
        std::vector<Benchmark> list(runs - 1, totalOnly(1000));
        list.push_back(totalOnly(1000000000));
        const std::string text = reportText(list);
        EXPECT_NE(std::string::npos, text.find("\nOutliers:\t0 (0.00%)\n")) << runs << " runs\n"
                                                                             << text;
        for (const Benchmark& b : list) EXPECT_TRUE(b.valid) << runs << " runs";
    }
}

TEST(Report, RunExactlyTwiceTheDeviationAwayStaysValid) {
    // Mean 200800, deviation 399600, and the last run lies exactly 799200 away.
    std::vector<Benchmark> list = {totalOnly(1000), totalOnly(1000), totalOnly(1000), totalOnly(1000),
                                   totalOnly(1000000)};
    EXPECT_EQ(expectedReport({200800, 0, 0, 0, 0, 0}, 200800, "399600.000000 (199.00%)",
                             "0 (0.00%)"),
              reportText(list));
    for (const Benchmark& b : list) EXPECT_TRUE(b.valid);
}

TEST(Report, OutlierShareIsOverAllRunsAndAveragesOverTheValidOnes) {
    // Eight runs of 500000 and one each at 0 and 1000000: mean 500000,
    // deviation 223607, so both extremes are dropped (2 of 10 = 20.00%).
    std::vector<Benchmark> list(8, record(100000, 100000, 100000, 100000, 99999, 1));
    list[5] = record(100001, 100000, 100000, 100000, 99998, 1);
    list.insert(list.begin() + 2, totalOnly(0));
    list.push_back(record(1000000, 0, 0, 0, 0, 0));
    EXPECT_EQ(expectedReport({100000, 100000, 100000, 100000, 99998, 1}, 500000,
                             "0.000000 (0.00%)", "2 (20.00%)"),
              reportText(list));
    for (size_t i = 0; i < list.size(); i++) EXPECT_EQ(i != 2 && i != 9, list[i].valid) << "run " << i;
}

TEST(Report, DifferenceBeyond32BitsIsJudgedInFull) {
    // Nine runs lie 2^32 + 1 below the mean and one lies 9 (2^32 + 1) above:
    // the deviation is 3 (2^32 + 1), so the one run far above is dropped. Cut
    // to 32 bits the differences would be 1 and 9 and every run would stay.
    const uint64_t step = (uint64_t(1) << 32) + 1;
    std::vector<Benchmark> list(9, totalOnly(1000));
    list.push_back(totalOnly(1000 + 10 * step));
    EXPECT_EQ(expectedReport({1000, 0, 0, 0, 0, 0}, 1000, "0.000000 (0.00%)", "1 (10.00%)"),
              reportText(list));
    for (size_t i = 0; i < list.size(); i++) EXPECT_EQ(i != 9, list[i].valid) << "run " << i;
}

// The squared differences are summed without wrapping modulo 2^64. Thirty
// runs spread evenly over about 2^33 cycles: the deviation is the true
// population deviation, s * sqrt((30^2 - 1) / 12) for a spacing s, and no
// run lies twice that far from the mean (a sum taken modulo 2^64 would
// collapse the deviation and drop nearly every run).
TEST(Report, DeviationOfTotalsSpreadOver2To33CyclesIsExact) {
    const uint64_t spacing = 296204924;  // 29 spacings: about 2^33
    std::vector<Benchmark> list;
    for (uint64_t k = 0; k < 30; k++) list.push_back(totalOnly(1000000000 + k * spacing));
    for (Benchmark& b : list) b.valid = true;
    const uint64_t mean = getMean(list.data(), 30);
    EXPECT_EQ(1000000000 + 29 * spacing / 2, mean);
    const double want = double(spacing) * sqrt(899.0 / 12.0);
    EXPECT_NEAR(want, getStdDeviation(list.data(), 30, mean), want * 1e-12);

    const std::string text = reportText(list);
    EXPECT_NE(std::string::npos, text.find("\nOutliers:\t0 (0.00%)\n")) << text;
    char deviationLine[64];
    snprintf(deviationLine, sizeof deviationLine, "\nDeviation:\t%f (", getStdDeviation(list.data(), 30, mean));
    EXPECT_NE(std::string::npos, text.find(deviationLine)) << text;
    size_t dropped = 0;
    for (const Benchmark& b : list) dropped += b.valid ? 0 : 1;
    EXPECT_LE(dropped, list.size() / 4);
}

// Where the sum of squares still fits in 64 bits (here just below 2^64), the
// exact sum must change nothing: these texts were recorded from a plain
// 64-bit sum, which is right in that range.
TEST(Report, SumsOfSquaresBelow2To64PrintLikeAPlain64BitSum) {
    std::vector<Benchmark> pair = {totalOnly(0), totalOnly(2 * 3037000499ull)};
    EXPECT_EQ(expectedReport({3037000499LL, 0, 0, 0, 0, 0}, 3037000499LL, "3037000499.000000 (100.00%)",
                             "0 (0.00%)"),
              reportText(pair));

    std::vector<Benchmark> ten;
    for (uint64_t k = 0; k < 9; k++) {
        ten.push_back(record(100000000, 200000000, 300000000, 150000000, 50000000, 200000001 + k * 1000));
    }
    ten.insert(ten.begin() + 3, record(4100000000ull, 200000000, 300000000, 150000000, 50000000, 200000000));
    EXPECT_EQ(expectedReport({100000000, 200000000, 300000000, 150000000, 50000000, 200004001}, 1000004001,
                             "2581.988897 (0.00%)", "1 (10.00%)"),
              reportText(ten));
    for (size_t i = 0; i < ten.size(); i++) EXPECT_EQ(i != 3, ten[i].valid) << "run " << i;
}

TEST(Report, LargeCountsPrintAsSigned64BitDecimals) {
    std::vector<Benchmark> list = {record(uint64_t(1) << 40, 5000000000ull, 0, 0, 0, 0)};
    EXPECT_EQ(expectedReport({1099511627776LL, 5000000000LL, 0, 0, 0, 0}, 1104511627776LL,
                             "0.000000 (0.00%)", "0 (0.00%)"),
              reportText(list));
}

TEST(Report, ZeroRunsReportZerosWithoutNanOrInf) {
    std::vector<Benchmark> none;
    EXPECT_EQ(expectedReport({0, 0, 0, 0, 0, 0}, 0, "0.000000 (0.00%)", "0 (0.00%)"),
              reportText(none));
}

}  // namespace

namespace {

// The speed-up and interval cells of the comparison table's row `label`.
struct SpeedupRow {
    std::string speedup;
    double low = 0, high = 0;
};
SpeedupRow speedupRow(const std::string& table, const std::string& label) {
    std::smatch m;
    SpeedupRow row;
    const std::regex pattern("\n" + label + " +([0-9]+\\.[0-9]{2}x) +\\[([0-9]+\\.[0-9]{2}), ([0-9]+\\.[0-9]{2})\\]\n");
    if (!std::regex_search(table, m, pattern)) {
        ADD_FAILURE() << "no speed-up row " << label << " in\n" << table;
        return row;
    }
    row.speedup = m[1];
    row.low = std::stod(m[2]);
    row.high = std::stod(m[3]);
    return row;
}

}  // namespace

// Two implementations whose runs spread evenly by 10 % around known means:
// each printed interval holds the true speed-up, is as wide as that spread
// gives (1.96 standard errors of the ratio each side, by the delta method),
// comes out the same from the same runs, and is the one in the JSON.
TEST(Report, SpeedupIntervalsOfRunsWithAKnownSpread) {
    const std::array<uint64_t, 6> scalarMeans = {800000, 9000000, 16000000, 5000000, 600000, 4000000};
    const double ratios[kStageCount] = {8, 12, 40, 20, 25, 1};
    std::array<uint64_t, 6> vectorMeans;
    for (int stage = 0; stage < kStageCount; stage++) vectorMeans[stage] = uint64_t(double(scalarMeans[stage]) / ratios[stage]);
    const size_t runs = 200;
    const double spread = 0.1;
    const SyntheticResults synthetic(64, 64, {kImplScalar, kImplVectorised},
                                     {spreadRuns(runs, scalarMeans, spread, 11), spreadRuns(runs, vectorMeans, spread, 12)});
    std::string printed[2];
    for (std::string& text : printed) {
        StdoutCapture capture;
        printComparison(&synthetic.results);
        text = capture.finish();
    }
    EXPECT_EQ(printed[0], printed[1]);
    const nlohmann::json stages =
        nlohmann::json::parse(resultsJson(&synthetic.results))["comparison"]["implementations"]["ASM"]["stages"];
    // Relative standard error of each mean: spread / sqrt(3) / sqrt(runs); two means in the ratio.
    const double relativeHalfWidth = 1.96 * sqrt(2.0) * spread / sqrt(3.0) / sqrt(double(runs));
    for (int stage = 0; stage < kStageCount; stage++) {
        const SpeedupRow row = speedupRow(printed[0], stageLabels[stage]);
        const double ratio = double(scalarMeans[stage]) / double(vectorMeans[stage]);
        EXPECT_LT(row.low, ratio) << stageLabels[stage];
        EXPECT_GT(row.high, ratio) << stageLabels[stage];
        EXPECT_NEAR(relativeHalfWidth * ratio, (row.high - row.low) / 2, 0.25 * relativeHalfWidth * ratio + 0.005)
            << stageLabels[stage];
        const nlohmann::json& interval = stages[stageKeys[stage]]["speedup_interval"];
        char shown[64];
        snprintf(shown, sizeof shown, "%.2f %.2f", interval.at(0).get<double>(), interval.at(1).get<double>());
        char wanted[64];
        snprintf(wanted, sizeof wanted, "%.2f %.2f", row.low, row.high);
        EXPECT_STREQ(wanted, shown) << stageLabels[stage];
    }
    const SpeedupRow total = speedupRow(printed[0], "Total");
    EXPECT_LT(total.low, total.high);
    // The columns line up: each row's interval ends where the heading's does.
    const size_t headingEnd = printed[0].find("95% interval\n");
    ASSERT_NE(std::string::npos, headingEnd) << printed[0];
    const size_t headingStart = printed[0].rfind('\n', headingEnd);
    for (const char* label : {"Grayscale", "Sobel", "Total"}) {
        const size_t start = printed[0].find(std::string("\n") + label + " ");
        const size_t end = printed[0].find('\n', start + 1);
        EXPECT_EQ(headingEnd + 12 - headingStart, end - start) << label << "\n" << printed[0];
    }
}

// Tests of the result files' figures in-process (module ResultFiles, with
// the clock of TscClock): records with a known outlier and known counter
// readings go to the writers, whose summary must come from the kept runs
// alone, and the clock's frequency from fixed readings. The files of real
// runs are checked against the printed report in test_Program.cpp.

#include "ResultFiles.h"

#include <gtest/gtest.h>
#include <time.h>
#include <x86intrin.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TscClock.h"
#include "driver_support.h"

namespace {

// One implementation's runs, as the run loop leaves them, summarised.
struct OneMeasurement {
    RunParameters params = {};
    std::vector<Benchmark> runs;
    std::vector<RunDisturbances> counts;
    Results results = {};
    OneMeasurement(const std::vector<uint64_t>& totals, bool counted) {
        params.src_path = "in.png";
        for (uint64_t total : totals) runs.push_back(totalOnly(total));
        for (size_t i = 0; i < totals.size(); i++) {
            RunDisturbances d = {};
            for (int stage = 0; stage < kStageCount; stage++) {
                d.stages[stage] = {counted, i, uint64_t(stage), 10 * i + uint64_t(stage)};
                // A processor with cache misses counted and no references.
                d.hardware[stage] = {counted, 1000 * (i + 1), 500 * (i + 1), uint64_t(stage), true, false, 7, 0};
            }
            counts.push_back(d);
        }
        results.params = &params;
        results.measured[0] = {0, runs.data(), uint32_t(runs.size()), {}, counts.data(), {}};
        results.measuredCount = 1;
        results.measured[0].summary = summarizeBenchmarks(runs.data(), uint32_t(runs.size()));
    }
};

// Twenty runs, one far from the others: the outlier pass drops it, and the
// median and the minimum are those of the nineteen kept.
TEST(ResultsJson, MedianAndMinimumComeFromTheKeptRunsAlone) {
    struct Case {
        const char* name;
        uint64_t outlier;
        double median;
        uint64_t minimum;
    };
    const Case cases[] = {
        // Kept totals 1000, 1010, ..., 1180: median 1090, minimum 1000.
        {"slow outlier", 100000, 1090, 1000},
        {"fast outlier", 10, 1090, 1000},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> totals;
        for (uint64_t k = 0; k < 19; k++) totals.push_back(1000 + 10 * k);
        totals.insert(totals.begin() + 7, c.outlier);
        const OneMeasurement measured(totals, true);
        ASSERT_EQ(1u, measured.results.measured[0].summary.outliers) << c.name;
        const nlohmann::json document = nlohmann::json::parse(resultsJson(&measured.results));
        const nlohmann::json& total = document["implementations"]["C"]["summary"]["total"];
        EXPECT_EQ(c.median, total["median"].get<double>()) << c.name;
        EXPECT_EQ(c.minimum, total["min"].get<uint64_t>()) << c.name;
        EXPECT_FALSE(document["implementations"]["C"]["runs"][7]["valid"].get<bool>()) << c.name;
    }
}

// Each run's counts per stage, or null where the counters were not read.
TEST(ResultsJson, CountersOfEveryRunAndStageOrNull) {
    for (bool counted : {true, false}) {
        const OneMeasurement measured({1000, 1100, 1200}, counted);
        const nlohmann::json document = nlohmann::json::parse(resultsJson(&measured.results));
        const nlohmann::json& runs = document["implementations"]["C"]["runs"];
        ASSERT_EQ(3u, runs.size());
        for (size_t i = 0; i < 3; i++) {
            for (int stage = 0; stage < kStageCount; stage++) {
                const nlohmann::json want =
                    counted ? nlohmann::json({{"context_switches", i},
                                              {"migrations", stage},
                                              {"page_faults", 10 * i + stage},
                                              {"instructions", 1000 * (i + 1)},
                                              {"core_cycles", 500 * (i + 1)},
                                              {"branch_misses", stage},
                                              {"llc_misses", 7},
                                              {"llc_references", nullptr}})
                            : nlohmann::json({{"context_switches", nullptr},
                                              {"migrations", nullptr},
                                              {"page_faults", nullptr},
                                              {"instructions", nullptr},
                                              {"core_cycles", nullptr},
                                              {"branch_misses", nullptr},
                                              {"llc_misses", nullptr},
                                              {"llc_references", nullptr}});
                EXPECT_EQ(want, runs[i]["counters"][stageKeys[stage]]) << counted << " run " << i << " " << stageKeys[stage];
            }
        }
        const std::string csv = resultsCsv(&measured.results);
        // Without an image size there are no rates, and without ceilings no floor.
        std::string hardware;
        for (int stage = 0; stage < kStageCount; stage++) {
            hardware += counted ? ",2000,1000," + std::to_string(stage) + ",7,,," : ",,,,,,,";
        }
        const std::string second = (counted ? "C,2,1100,0,0,0,0,0,1100,true,1,0,10,1,1,11,1,2,12,1,3,13,1,4,14,1,5,15"
                                            : "C,2,1100,0,0,0,0,0,1100,true,,,,,,,,,,,,,,,,,,") +
                                   hardware + std::string(3 * kStageCount, ',') + "\n";
        EXPECT_NE(std::string::npos, csv.find("\n" + second)) << csv;
    }
}

TEST(TscClock, FrequencyOfFixedReadings) {
    struct Case {
        ClockReading start, end;
        double hz;
    };
    const Case cases[] = {
        // A quarter of a second, 750 million ticks.
        {{1000, {5, 100000000}}, {750001000, {5, 350000000}}, 3e9},
        // Across a second boundary: the nanoseconds borrow.
        {{0, {7, 900000000}}, {200000000, {8, 100000000}}, 1e9},
        {{1ull << 40, {100, 0}}, {(1ull << 40) + 2500000000ull, {101, 0}}, 2.5e9},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.hz, tscFrequencyBetween(&c.start, &c.end), c.hz * 1e-12) << c.hz;
    }
}

// What the result files say against a measurement of the test's own, which
// only has to be close: a unit slip is a factor of a thousand.
TEST(TscClock, FrequencySinceAReadingIsNearTheTestsOwnMeasurement) {
    timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    const uint64_t ticksBefore = __rdtsc();
    const ClockReading start = readClocks();
    const timespec pause = {0, 60000000};
    nanosleep(&pause, nullptr);
    const double hz = tscFrequencySince(&start);
    const uint64_t ticksAfter = __rdtsc();
    clock_gettime(CLOCK_MONOTONIC, &after);
    const double seconds = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
    const double own = double(ticksAfter - ticksBefore) / seconds;
    EXPECT_GT(hz, own / 2);
    EXPECT_LT(hz, own * 2);
}

}  // namespace

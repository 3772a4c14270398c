// Tests of the baseline comparison (module Baseline): a result file the
// program wrote, set against a run, gives each stage's change with its
// interval and verdict; a file from other settings, or one that is not a
// result file of this program, is refused with its reason and never crashes
// the reader.
#include "Baseline.h"
#include "Report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ResultFiles.h"
#include "results_support.h"
#include "test_support.h"

namespace {

const std::array<uint64_t, 6> kMeans = {600000, 8000000, 15000000, 5000000, 500000, 4000000};

// The JSON the program writes for `lists` of the rows `which` on a 40 x 30 image.
std::string savedJson(const std::vector<uint8_t>& which, const std::vector<std::vector<Benchmark>>& lists,
                      uint32_t width = 40, uint32_t height = 30) {
    const SyntheticResults saved(width, height, which, lists);
    return resultsJson(&saved.results);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

struct Outcome {
    bool accepted = false;
    std::string why;
    BaselineTable table;
};
Outcome compare(const std::string& bytes, const SyntheticResults& current) {
    Outcome outcome;
    outcome.accepted = compareWithBaseline(bytes.data(), bytes.size(), &current.results, &outcome.table, &outcome.why);
    return outcome;
}

// The runs of kMeans with stage `slowStage` (or none, -1) taking `factor` times as long.
std::vector<Benchmark> runsWithStageScaled(int slowStage, double factor, uint32_t seed) {
    std::array<uint64_t, 6> means = kMeans;
    if (slowStage >= 0) means[slowStage] = uint64_t(double(means[slowStage]) * factor);
    return spreadRuns(12, means, 0.05, seed);
}

}  // namespace

// Equal files: every stage of every implementation in both, no change. A
// stage twice as slow in the baseline is faster now, one half as slow is
// slower; the other stages, and the total where the stage is small, follow.
TEST(Baseline, VerdictFollowsTheChangeOfEachStage) {
    struct Case {
        const char* name;
        int stage;
        double baselineFactor;
        const char* verdict;
        double change;  // percent, of that stage
    };
    const Case cases[] = {
        {"equal", -1, 1.0, "no change", 0},
        {"baseline Sobel twice as slow", 2, 2.0, "faster", -50},
        {"baseline LowHigh half as slow", 4, 0.5, "slower", 100},
    };
    const std::vector<uint8_t> rows = {kImplScalar, kImplVectorised};
    const std::vector<std::vector<Benchmark>> now = {runsWithStageScaled(-1, 1, 1), runsWithStageScaled(-1, 1, 2)};
    const SyntheticResults current(40, 30, rows, now);
    for (const Case& c : cases) {
        // The baseline's runs are the current ones, in another order, with one stage scaled.
        const std::string bytes = savedJson(
            rows, {runsWithStageScaled(c.stage, c.baselineFactor, 3), runsWithStageScaled(c.stage, c.baselineFactor, 4)});
        const Outcome outcome = compare(bytes, current);
        ASSERT_TRUE(outcome.accepted) << c.name << ": " << outcome.why;
        ASSERT_EQ(2u * (kStageCount + 1), outcome.table.rows.size()) << c.name;
        for (const BaselineRow& row : outcome.table.rows) {
            const std::string label = std::string(c.name) + ", " + implementations[row.which].name + " stage " +
                                      std::to_string(row.stage);
            ASSERT_TRUE(row.hasChange && row.hasInterval) << label;
            EXPECT_LE(row.lowPercent, row.changePercent) << label;
            EXPECT_GE(row.highPercent, row.changePercent) << label;
            EXPECT_NEAR(row.currentPerPixel / row.baselinePerPixel, 1 + row.changePercent / 100, 1e-9) << label;
            if (row.stage == c.stage) {
                EXPECT_STREQ(c.verdict, row.verdict) << label;
                EXPECT_NEAR(c.change, row.changePercent, 0.5) << label;
            } else if (row.stage != kStageCount) {
                EXPECT_STREQ("no change", row.verdict) << label;
                EXPECT_NEAR(0, row.changePercent, 1e-9) << label;
            }
        }
    }
}

// The table names each implementation in both, and the JSON section holds
// the table's figures; the same runs give the same table, digit for digit.
TEST(Baseline, TableAndJsonSectionAreReproducible) {
    const std::vector<std::vector<Benchmark>> now = {runsWithStageScaled(-1, 1, 5), runsWithStageScaled(-1, 1, 6)};
    SyntheticResults current(40, 30, {kImplScalar, kImplVectorised}, now);
    // The baseline measured C and ASM_Y: only C is in both.
    const std::string bytes = savedJson({kImplScalar, 2}, {runsWithStageScaled(0, 2, 7), runsWithStageScaled(0, 2, 8)});
    std::string printed[2];
    for (std::string& text : printed) {
        Outcome outcome = compare(bytes, current);
        ASSERT_TRUE(outcome.accepted) << outcome.why;
        outcome.table.path = "base.json";
        StdoutCapture capture;
        printBaselineTable(&outcome.table);
        text = capture.finish();
        current.results.baseline = &outcome.table;
        const nlohmann::json section = nlohmann::json::parse(resultsJson(&current.results))["baseline"];
        current.results.baseline = nullptr;
        EXPECT_EQ("base.json", section["path"]);
        ASSERT_EQ(std::set<std::string>{"C"}, keysOf(section["implementations"]));
        for (const BaselineRow& row : outcome.table.rows) {
            const nlohmann::json& entry =
                section["implementations"]["C"][row.stage == kStageCount ? "total" : kStageKeys[row.stage]];
            EXPECT_EQ(row.baselinePerPixel, entry["baseline_cycles_per_pixel"].get<double>());
            EXPECT_EQ(row.currentPerPixel, entry["cycles_per_pixel"].get<double>());
            EXPECT_EQ(row.changePercent, entry["change_percent"].get<double>());
            EXPECT_EQ(nlohmann::json({row.lowPercent, row.highPercent}), entry["change_interval"]);
            EXPECT_EQ(row.verdict, entry["verdict"].get<std::string>());
        }
    }
    EXPECT_EQ(printed[0], printed[1]);
    const std::vector<std::string> lines = splitLines(printed[0]);
    ASSERT_EQ(2u + kStageCount + 2, lines.size()) << printed[0];
    EXPECT_EQ("", lines[0]);
    EXPECT_EQ(0u, lines[1].find("Against the baseline \"base.json\"")) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("Impl  Stage +Baseline cyc/px  Current cyc/px +Change +95% "
                                                      "interval  Verdict")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("C     Grayscale +[0-9]+\\.[0-9]{2} +[0-9]+\\.[0-9]{2} +"
                                                      "-[0-9]+\\.[0-9]{2}% +\\[-[0-9.]+%, -[0-9.]+%\\]  faster")))
        << lines[3];
    // Aligned: every row as long as the heading up to its verdict.
    const size_t verdictColumn = lines[2].find("Verdict");
    for (size_t k = 3; k < lines.size(); k++) {
        EXPECT_EQ(' ', lines[k][verdictColumn - 1]) << lines[k];
        EXPECT_NE(' ', lines[k][verdictColumn - 3]) << lines[k];
    }
}

// Without kept runs on either side there is nothing to compare: no change
// figure, no interval, no verdict, null in the JSON.
TEST(Baseline, NoRunsGiveNoVerdict) {
    const SyntheticResults current(40, 30, {kImplScalar}, {{}});
    const Outcome outcome = compare(savedJson({kImplScalar}, {runsWithStageScaled(-1, 1, 9)}), current);
    ASSERT_TRUE(outcome.accepted) << outcome.why;
    for (const BaselineRow& row : outcome.table.rows) {
        EXPECT_FALSE(row.hasChange);
        EXPECT_FALSE(row.hasInterval);
        EXPECT_EQ(nullptr, row.verdict);
    }
}

// Every refusal names its reason; none crashes, whatever the bytes.
TEST(Baseline, RefusesOtherSettingsAndWhatIsNotAResultFile) {
    const std::vector<uint8_t> rows = {kImplScalar, kImplVectorised};
    const SyntheticResults current(40, 30, rows, {runsWithStageScaled(-1, 1, 1), runsWithStageScaled(-1, 1, 2)});
    const std::vector<std::vector<Benchmark>> lists = {runsWithStageScaled(-1, 1, 3), runsWithStageScaled(-1, 1, 4)};
    const std::string good = savedJson(rows, lists);
    ASSERT_TRUE(compare(good, current).accepted);
    const nlohmann::json document = nlohmann::json::parse(good);
    // The document with one member changed, as text.
    const auto edited = [&document](const std::vector<std::pair<std::string, nlohmann::json>>& changes) {
        nlohmann::json copy = document;
        for (const auto& change : changes) copy[nlohmann::json::json_pointer(change.first)] = change.second;
        return copy.dump();
    };
    const auto without = [&document](const std::string& parent, const std::string& key) {
        nlohmann::json copy = document;
        copy[nlohmann::json::json_pointer(parent)].erase(key);
        return copy.dump();
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string why;
    };
    const Case cases[] = {
        {"other image size", savedJson(rows, lists, 64, 30), "taken with other settings: image 64 x 30 (here 40 x 30)"},
        {"other options", edited({{"/context/options/radius", 3}}), "taken with other settings: radius 3 (here 2)"},
        {"several differences", edited({{"/context/image/bpp", 3}, {"/context/options/high", 99}, {"/context/image/height", 31}}),
         "taken with other settings: image 40 x 31 (here 40 x 30), bpp 3 (here 4), high 99 (here 120)"},
        {"other sigma", edited({{"/context/options/sigma", 1.5}}), "taken with other settings: sigma 1.5 (here 1.4)"},
        {"sigma beyond a float", edited({{"/context/options/sigma", 1e300}}),
         "taken with other settings: sigma 1e+300 (here 1.4)"},
        {"nothing in common", savedJson({2}, {lists[0]}), "no implementation measured in both (ASM_Y there, C, ASM here)"},
        {"empty", "", "the file is empty"},
        {"truncated", good.substr(0, good.size() / 2), "truncated JSON (it ends after byte " +
                                                           std::to_string(good.size() / 2) + ")"},
        {"malformed", "{\"context\": {]}", "malformed JSON at byte 14"},
        {"not JSON at all", "\x89PNG\r\n", "malformed JSON at byte 1"},
        {"a list", "[1, 2]", "not a result file of strevik: the document is not an object"},
        {"no context", "{}", "not a result file of strevik: no context"},
        {"other program", edited({{"/context/program", "other"}}), "not a result file of strevik: context.program is not \"strevik\""},
        {"newer layout", edited({{"/context/schema_version", 4}}), "layout 4 cannot be read (schema_version 2 to 3 can)"},
        {"layout as text", edited({{"/context/schema_version", "3"}}),
         "not a result file of strevik: context.schema_version is not a whole number"},
        {"no image", without("/context", "image"), "not a result file of strevik: no context.image"},
        {"width as text", edited({{"/context/image/width", "40"}}),
         "not a result file of strevik: context.image.width is not a whole number"},
        {"negative cycles", edited({{"/implementations/ASM/runs/3/sobel", -5}}),
         "not a result file of strevik: implementations.ASM.runs[3].sobel is not a whole number"},
        {"fractional cycles", edited({{"/implementations/C/runs/0/gauss", 1.5}}),
         "not a result file of strevik: implementations.C.runs[0].gauss is not a whole number"},
        {"total not the sum", edited({{"/implementations/C/runs/1/total", 7}}),
         "not a result file of strevik: implementations.C.runs[1].total is not the sum of its stages"},
        {"total above the sum", edited({{"/implementations/C/runs/1/total", 1000000000000}}),
         "not a result file of strevik: implementations.C.runs[1].total is not the sum of its stages"},
        {"valid as text", edited({{"/implementations/C/runs/2/valid", "yes"}}),
         "not a result file of strevik: implementations.C.runs[2].valid is not true or false"},
        {"runs not a list", edited({{"/implementations/C/runs", nlohmann::json::object()}}),
         "not a result file of strevik: implementations.C.runs is not a list"},
        {"run not an object", edited({{"/implementations/C/runs/0", 12}}), "not a result file of strevik: implementations.C.runs[0] is not an object"},
        {"unknown implementation", edited({{"/implementations/NEON", nlohmann::json::object()}}),
         "not a result file of strevik: unknown implementation \"NEON\""},
        {"no runs", without("/implementations/ASM", "runs"), "not a result file of strevik: no implementations.ASM.runs"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = compare(c.bytes, current);
        EXPECT_FALSE(outcome.accepted) << c.name;
        EXPECT_EQ(c.why, outcome.why) << c.name;
        EXPECT_TRUE(outcome.table.rows.empty()) << c.name;
    }
    // Every shorter piece of a small document is refused too (the file ends in a newline).
    const std::string small = savedJson({kImplScalar}, {spreadRuns(2, kMeans, 0.05, 5)});
    ASSERT_TRUE(compare(small, current).accepted);
    ASSERT_EQ('\n', small.back());
    for (size_t size = 0; size + 1 < small.size(); size++) {
        std::string why;
        BaselineTable table;
        EXPECT_FALSE(compareWithBaseline(small.data(), size, &current.results, &table, &why)) << size;
    }
}

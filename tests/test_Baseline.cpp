// Tests of the baseline comparison (module Baseline): a result file the
// program wrote, set against a run, gives each stage's change with its
// interval and verdict; a file from other settings, or one that is not a
// result file of this program, is refused with its reason and never crashes
// the reader.
#include "Baseline.h"
#include "Report.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
            EXPECT_EQ(nlohmann::json({{"baseline", 12}, {"current", 12}}), entry["kept_runs"]);
            // Neither side has counters: the synthetic runs have none, nor has the file written from them.
            EXPECT_EQ(nlohmann::json({{"baseline", nullptr}, {"current", nullptr}}), entry["interrupted_runs"]);
        }
        EXPECT_EQ(kDefaultNoisePercent, section["noise_percent"].get<double>());
    }
    EXPECT_EQ(printed[0], printed[1]);
    const std::vector<std::string> lines = splitLines(printed[0]);
    ASSERT_EQ(2u + kStageCount + 2, lines.size()) << printed[0];
    EXPECT_EQ("", lines[0]);
    EXPECT_EQ("Against the baseline \"base.json\" (cycles per pixel of the kept runs; change with its 95% interval; "
              "no change within +-5%)",
              lines[1]);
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

// The verdict says "no change" only for an interval that holds 0 and lies
// within the noise threshold; a wider one that holds 0 cannot tell.
TEST(Baseline, VerdictTable) {
    struct Case {
        double low, high, noise;
        const char* verdict;
    };
    const Case cases[] = {
        {-1.2, 0.8, 5, kNoChange},      // narrow, holds 0
        {-5, 5, 5, kNoChange},          // the threshold itself still counts
        {0, 0, 0, kNoChange},           // no spread at all, no threshold
        {-0.1, 5.01, 5, kInconclusive}, // holds 0, one end past the threshold
        {-40, 198.8, 5, kInconclusive}, // wide, holds 0
        {-3, 2, 1, kInconclusive},      // narrow for 5 %, wide for 1 %
        {-14.6, -2.3, 5, kFaster},      // excludes 0 below, even within the threshold
        {-0.5, -0.1, 5, kFaster},
        {0.1, 0.4, 5, kSlower},         // excludes 0 above
        {8.75, 10.24, 5, kSlower},
        {-2, 0, 5, kNoChange},          // an end on 0 holds it
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.verdict, verdictOf(c.low, c.high, c.noise))
            << "[" << c.low << ", " << c.high << "] noise " << c.noise;
    }
    // Through the table: runs spread too widely to tell against a narrow baseline.
    const std::vector<uint8_t> rows = {kImplScalar};
    const SyntheticResults wide(40, 30, rows, {spreadRuns(6, kMeans, 0.6, 11)});
    const Outcome outcome = compare(savedJson(rows, {spreadRuns(12, kMeans, 0.01, 12)}), wide);
    ASSERT_TRUE(outcome.accepted) << outcome.why;
    for (const BaselineRow& row : outcome.table.rows) {
        ASSERT_TRUE(row.hasInterval);
        EXPECT_LT(row.lowPercent, -5.0) << row.stage;
        EXPECT_GT(row.highPercent, 5.0) << row.stage;
        EXPECT_STREQ(kInconclusive, row.verdict) << row.stage;
    }
}

// The verdict names the side whose kept runs were interrupted inside the
// row's stage (any stage for the total): the file's from its counters, this
// run's from its own; a dropped run is no kept run and counts on neither.
TEST(Baseline, VerdictNamesADisturbedSide) {
    const std::vector<uint8_t> rows = {kImplScalar};
    std::vector<Benchmark> now = runsWithStageScaled(-1, 1, 21);
    SyntheticResults current(40, 30, rows, {now});
    std::vector<RunDisturbances> counters(current.runs[0].size());
    for (RunDisturbances& run : counters) {
        for (StageDisturbance& stage : run.stages) stage = {true, 0, 0, 3};  // page faults alone disturb nothing
    }
    counters[4].stages[1].migrations = 1;  // Gauss Blur
    counters[7].stages[1].contextSwitches = 2;
    current.results.measured[0].disturbances = counters.data();
    nlohmann::json saved = nlohmann::json::parse(savedJson(rows, {runsWithStageScaled(-1, 1, 22)}));
    for (nlohmann::json& run : saved["implementations"]["C"]["runs"]) {
        run["counters"] = nlohmann::json::object();
        for (const std::string& key : kStageKeys) {
            run["counters"][key] = {{"context_switches", 0}, {"migrations", 0}, {"page_faults", 5}};
        }
    }
    saved["implementations"]["C"]["runs"][2]["counters"]["sobel"]["context_switches"] = 1;
    // A dropped run: interrupted, but not kept.
    saved["implementations"]["C"]["runs"][3]["counters"]["sobel"]["context_switches"] = 1;
    saved["implementations"]["C"]["runs"][3]["valid"] = false;
    // A counter another program wrote as text counts as not read.
    saved["implementations"]["C"]["runs"][5]["counters"]["lowhigh"]["migrations"] = "1";
    const Outcome outcome = compare(saved.dump(), current);
    ASSERT_TRUE(outcome.accepted) << outcome.why;
    ASSERT_EQ(size_t(kStageCount + 1), outcome.table.rows.size());
    for (const BaselineRow& row : outcome.table.rows) {
        const std::string label = "stage " + std::to_string(row.stage);
        EXPECT_EQ(11u, row.baselineSide.kept) << label;
        EXPECT_EQ(12u, row.currentSide.kept) << label;
        EXPECT_TRUE(row.baselineSide.counted && row.currentSide.counted) << label;
        const bool sobel = row.stage == 2 || row.stage == kStageCount;
        const bool gauss = row.stage == 1 || row.stage == kStageCount;
        EXPECT_EQ(sobel ? 1u : 0u, row.baselineSide.interrupted) << label;
        EXPECT_EQ(gauss ? 2u : 0u, row.currentSide.interrupted) << label;
        const std::string verdict = row.verdict;
        const std::string both = "; disturbed: baseline (1 of 11 runs), current (2 of 12 runs)";
        const std::string expected = row.stage == kStageCount ? verdict + both
                                     : sobel                  ? verdict + "; disturbed: baseline (1 of 11 runs)"
                                     : gauss                  ? verdict + "; disturbed: current (2 of 12 runs)"
                                                              : verdict;
        EXPECT_EQ(expected, verdictText(row)) << label;
    }
    // Without counters on either side nothing is named.
    current.results.measured[0].disturbances = nullptr;
    const Outcome plain = compare(savedJson(rows, {runsWithStageScaled(-1, 1, 22)}), current);
    ASSERT_TRUE(plain.accepted) << plain.why;
    for (const BaselineRow& row : plain.table.rows) {
        EXPECT_FALSE(row.baselineSide.counted || row.currentSide.counted);
        EXPECT_EQ(std::string(row.verdict), verdictText(row));
    }
}

// A name from the file is shown on one short line, whatever it holds.
TEST(Baseline, NamesFromTheFileAreEscapedAndCut) {
    const std::string sixtyFour(64, 'n');
    const struct {
        std::string name, shown;
    } cases[] = {
        {"NEON", "NEON"},
        {"A\nB\x1b[31mC\x7f", "A\\x0aB\\x1b[31mC\\x7f"},
        {"q\"b\\", "q\\\"b\\\\"},
        {"\xc2\x9b" "2J", "\\u009b2J"},            // the one-byte CSI of terminals, as UTF-8
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // other UTF-8 as it stands
        {sixtyFour, sixtyFour},
        {sixtyFour + "x", sixtyFour + "..."},
        {std::string(100, '\x1b'), [] {
             std::string text;
             for (int k = 0; k < 64; k++) text += "\\x1b";
             return text + "...";
         }()},
        {std::string(70, 'a') + "\xc3\xa9", std::string(64, 'a') + "..."},
        {std::string(63, 'a') + "\xc3\xa9" "b", std::string(63, 'a') + "\xc3\xa9..."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, shownName(c.name)) << c.shown;

    // The refusal of an unknown implementation with such a name.
    const SyntheticResults current(40, 30, {kImplScalar}, {runsWithStageScaled(-1, 1, 1)});
    nlohmann::json document = nlohmann::json::parse(savedJson({kImplScalar}, {runsWithStageScaled(-1, 1, 2)}));
    document["implementations"]["\n\x1b]0;owned\x07" + std::string(8 << 20, 'Z')] = nlohmann::json::object();
    const Outcome outcome = compare(document.dump(), current);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ("not a result file of strevik: unknown implementation \"\\x0a\\x1b]0;owned\\x07" + std::string(53, 'Z') +
                  "...\"",
              outcome.why);
}

// What the reader does not read is parsed and dropped, however much or deep
// it is; of two equal keys the last counts; the length of a runs list is
// refused before its runs are.
TEST(Baseline, ReaderKeepsOnlyWhatItReads) {
    const std::vector<uint8_t> rows = {kImplScalar};
    const SyntheticResults current(40, 30, rows, {runsWithStageScaled(-1, 1, 1)});
    const std::string good = savedJson(rows, {runsWithStageScaled(2, 2.0, 2)});
    const Outcome reference = compare(good, current);
    ASSERT_TRUE(reference.accepted) << reference.why;
    const auto sameTable = [&reference](const Outcome& outcome, const std::string& label) {
        ASSERT_TRUE(outcome.accepted) << label << ": " << outcome.why;
        ASSERT_EQ(reference.table.rows.size(), outcome.table.rows.size()) << label;
        for (size_t k = 0; k < outcome.table.rows.size(); k++) {
            EXPECT_EQ(reference.table.rows[k].baselinePerPixel, outcome.table.rows[k].baselinePerPixel) << label;
            EXPECT_EQ(reference.table.rows[k].lowPercent, outcome.table.rows[k].lowPercent) << label;
            EXPECT_STREQ(reference.table.rows[k].verdict, outcome.table.rows[k].verdict) << label;
        }
    };
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    nlohmann::json document = nlohmann::json::parse(good);
    // Ahead of the members read, so they come later in the text.
    std::string extra = good;
    extra.insert(1, "\"extra\": " + deep + ", \"context\": 7, \"implementations\": {\"C\": 1},");
    sameTable(compare(extra, current), "deep member, and members given twice");
    // Not as deep here: the writer of the test's document recurses.
    document["implementations"]["C"]["runs"][0]["note"] = nlohmann::json::parse(deep.substr(99000, 2000));
    document["context"]["image"]["exif"] = {{"a", {1, 2, {{"b", nullptr}}}}};
    sameTable(compare(document.dump(), current), "members in runs and settings");

    std::string longList =
        "{\"context\": " + document["context"].dump() + ", \"implementations\": {\"C\": {\"runs\": [";
    for (uint32_t k = 0; k <= kBaselineMaxRuns; k++) longList += k == 0 ? "0" : ",0";
    longList += "]}}}";
    const Outcome tooMany = compare(longList, current);
    EXPECT_FALSE(tooMany.accepted);
    EXPECT_EQ("more than 1048576 runs in implementations.C.runs", tooMany.why);
}

// Only a regular file is read, and never with a wait: a FIFO without a
// writer, a device and a directory are refused at once; so is a file larger
// than the bound (made sparse, so it takes no room).
TEST(Baseline, ReadsRegularFilesAlone) {
    TempDir dir;
    writeFile(dir.file("r.json"), "{}");
    ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0600));
    const int large = open(dir.file("large.json").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(large, 0);
    ASSERT_EQ(0, ftruncate(large, off_t(kBaselineMaxBytes) + 1));
    close(large);
    const struct {
        std::string path;
        bool read;
        std::string why;
    } cases[] = {
        {dir.file("r.json"), true, ""},
        {dir.file("fifo"), false, "it is a FIFO, not a regular file"},
        {"/dev/null", false, "it is a character device, not a regular file"},
        {dir.path, false, "cannot read it: Is a directory"},
        {dir.file("missing.json"), false, "cannot read it: No such file or directory"},
        {dir.file("large.json"), false, "larger than 256 MiB"},
    };
    for (const auto& c : cases) {
        std::string bytes, why;
        EXPECT_EQ(c.read, readBaselineBytes(c.path.c_str(), &bytes, &why)) << c.path;
        EXPECT_EQ(c.why, why) << c.path;
        EXPECT_EQ(c.read ? "{}" : "", bytes) << c.path;
    }
}

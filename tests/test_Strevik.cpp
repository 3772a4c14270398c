// Tests of the driver's run loop (runStrevik, module Strevik) in compare
// mode, in-process, on a processor told which features it has: compare mode
// measures the scalar implementation and every vectorised one the features
// allow, and the report, the comparison tables and the result files describe
// exactly those. A processor with SSE4.1 alone gets the two-way table with
// both implementations' cycles. Then the order of the untimed and the timed
// runs, and a kernel that refuses the counters.
#include "Strevik.h"

#include <errno.h>
#include <string.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CpuFeatures.h"
#include "Implementations.h"
#include "Pipeline.h"
#include "StageCounters.h"
#include "driver_support.h"
#include "results_support.h"
#include "test_support.h"

namespace {

class CompareMode : public ::testing::TestWithParam<RowFeatures> {
  protected:
    // Only what this processor really has can run.
    void SetUp() override { SKIP_UNLESS_CPU_HAS(GetParam().features, GetParam().row); }
};

// What runStrevik printed on both outputs and returned for `args` on a
// processor with `features`.
struct InProcessRun {
    int status = -1;
    std::string out, err;
};
InProcessRun runInProcess(const std::vector<std::string>& args, uint32_t features) {
    Argv argv(args);
    RunParameters params{};
    InProcessRun run;
    StdoutCapture errCapture(stderr);
    StdoutCapture capture;
    if (readOptions(argv.argc(), argv.argv(), &params, features) == 0) run.status = runStrevik(&params);
    run.out = capture.finish();
    run.err = errCapture.finish();
    return run;
}

// The lines of `err` that name a row left out.
std::vector<std::string> leftOutLines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.find(" left out: ") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST_P(CompareMode, ReportsTheImplementationsTheFeaturesAllowInEveryOutput) {
    const uint32_t width = 37, height = 29;
    const std::vector<uint8_t> rows = comparedRows(GetParam().features);
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(width, height));
    const InProcessRun run =
        runInProcess({"-i", dir.file("in.png"), "-cmp", "-t", "3", "-json", dir.file("r.json"), "-csv",
                      dir.file("r.csv"), "-svg", dir.file("r.svg")},
                     GetParam().features);
    ASSERT_EQ(0, run.status) << run.out;
    const PrintedComparison printed = readCompareOutput(run.out, width, height, rows);
    ASSERT_EQ(rows.size(), printed.reports.size());
    if (rows.size() == 2) {
        // The two-way table keeps both implementations' cycles; the speed-up
        // and its interval stand in the table above it.
        EXPECT_NE(std::string::npos,
                  run.out.find("\n\nStage             C cycles    ASM cycles    C cyc/px  ASM cyc/px   "
                               "Differing  Max diff\n"))
            << run.out;
        EXPECT_TRUE(printed.agreement.empty());
    } else {
        // The wider implementations give ASM's pixels, and one line says so.
        std::vector<std::string> others;
        for (size_t k = 2; k < rows.size(); k++) others.push_back(implementations[rows[k]].name);
        const std::string line = others.size() == 1 ? others[0] + " gives" : others[0] + " and " + others[1] + " give";
        EXPECT_EQ(std::vector<std::string>{line + " ASM's pixels in every stage and in the final edges"},
                  printed.agreement);
    }

    const nlohmann::json document = nlohmann::json::parse(readFile(dir.file("r.json")));
    std::set<std::string> names;
    for (uint8_t which : rows) names.insert(implementations[which].name);
    ASSERT_EQ(names, keysOf(document["implementations"]));
    for (size_t k = 0; k < rows.size(); k++) {
        expectMeasurementMatchesReport(document["implementations"][implementations[rows[k]].name],
                                       printed.reports[k], 3, implementations[rows[k]].name);
    }
    expectComparisonMatchesOutput(document["comparison"], printed, rows, uint64_t(width) * height);
    // Each row the features do not allow: one note before the runs, and the
    // same features in the JSON.
    std::vector<std::string> notes;
    nlohmann::json leftOut = nlohmann::json::object();
    for (uint8_t which = 0; which < kImplCount; which++) {
        const uint32_t lacked = implementations[which].cpuFeatures & ~GetParam().features;
        if (lacked == 0) continue;
        notes.push_back(std::string("note: ") + implementations[which].name + " left out: this processor lacks " +
                        cpuFeatureList(lacked));
        leftOut[implementations[which].name] = {{"lacks", cpuFeatureNames(lacked)}};
    }
    EXPECT_EQ(notes, leftOutLines(run.err)) << run.err;
    EXPECT_EQ(leftOut, document["comparison"]["left_out"]);
    // The ceilings are measured with the widest vectors of the features.
    const std::string name = GetParam().row;
    const char* widest = name == "ASM" ? "SSE4.1" : name == "ASM_Y" ? "AVX2" : "AVX-512";
    EXPECT_EQ(widest, document["ceilings"]["vectors"].get<std::string>());
    expectFloorsMatchJson(run.out, document, rows, GetParam().row);
    expectCsvMatchesJson(readFile(dir.file("r.csv")), document, GetParam().row);
    expectFloorMarksMatchJson(readFile(dir.file("r.svg")), document, GetParam().row);
    const RenderedChart chart = renderChart(dir.file("r.svg"), dir.file("r.png"));
    ASSERT_TRUE(chart.rendered);
    for (uint8_t which = 0; which < kImplCount; which++) {
        const bool measured = implementationSupported(which, GetParam().features);
        if (measured) {
            EXPECT_GT(chart.bars[which], 100u) << implementations[which].name;
            EXPECT_EQ(size_t(kStageCount), chart.barsInColumn[which]) << implementations[which].name;
        } else {
            EXPECT_EQ(0u, chart.bars[which]) << implementations[which].name;
        }
    }
}

// Only compare mode runs every row, so only it says which it left out.
TEST_P(CompareMode, OneImplementationNamesNoRowLeftOut) {
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(9, 7));
    const InProcessRun run = runInProcess({"-i", dir.file("in.png"), "-be", "-t", "1", "-json", dir.file("r.json")},
                                          GetParam().features);
    ASSERT_EQ(0, run.status) << run.out;
    EXPECT_EQ(std::vector<std::string>{}, leftOutLines(run.err)) << run.err;
    EXPECT_FALSE(nlohmann::json::parse(readFile(dir.file("r.json"))).contains("comparison"));
}

INSTANTIATE_TEST_SUITE_P(Features, CompareMode, ::testing::ValuesIn(processorsUpToEachRow()),
                         [](const ::testing::TestParamInfo<RowFeatures>& info) { return info.param.row; });

namespace {

// The pipeline runs of one invocation in order: the row and whether it was timed.
std::vector<std::pair<uint8_t, bool>> pipelineCalls;
void recordCall(uint8_t which, bool timed) { pipelineCalls.emplace_back(which, timed); }

// Every untimed run (the warm-up, compare mode's comparison of the pixels
// among them) comes before the first timed one, each implementation gets
// its share of both, and the timed runs alternate in the table's order.
TEST(RunLoop, WarmUpRunsComeBeforeTheTimedOnes) {
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(23, 17));
    const std::vector<uint8_t> compared = comparedRows(detectCpuFeatures());
    struct Case {
        std::vector<std::string> args;
        std::vector<uint8_t> rows;  // measured, in table order
        uint32_t untimed;           // runs of each row before the first timed one
        uint32_t timed;             // of each row
    };
    const Case cases[] = {
        {{"-be", "-t", "2"}, {kImplScalar}, 1, 2},
        {{"-be", "-t", "2", "-w", "3", "-impl", "asm"}, {kImplVectorised}, 3, 2},
        {{"-be", "-t", "3", "-w", "0"}, {kImplScalar}, 0, 3},
        // Nothing timed, nothing to warm up for.
        {{"-be", "-t", "0", "-w", "2"}, {kImplScalar}, 0, 0},
        // Without a measuring mode "-w" changes nothing: the two runs, untimed.
        {{"-t", "2", "-w", "4"}, {kImplScalar}, 2, 0},
        // The comparison of the pixels is the first warm-up run of each, and
        // runs even with "-w 0".
        {{"-cmp", "-t", "2"}, compared, 1, 2},
        {{"-cmp", "-t", "2", "-w", "3"}, compared, 3, 2},
        {{"-cmp", "-t", "1", "-w", "0"}, compared, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-i", dir.file("in.png")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string shown = joinArgs(c.args);
        pipelineCalls.clear();
        pipelineObserver = recordCall;
        const InProcessRun run = runInProcess(args, detectCpuFeatures());
        pipelineObserver = nullptr;
        ASSERT_EQ(0, run.status) << shown << "\n" << run.out;
        size_t k = 0;
        std::vector<uint32_t> untimed(kImplCount, 0);
        for (; k < pipelineCalls.size() && !pipelineCalls[k].second; k++) untimed[pipelineCalls[k].first]++;
        for (uint8_t which = 0; which < kImplCount; which++) {
            const bool measured = std::find(c.rows.begin(), c.rows.end(), which) != c.rows.end();
            EXPECT_EQ(measured ? c.untimed : 0, untimed[which]) << shown << " " << implementations[which].name;
        }
        using Calls = std::vector<std::pair<uint8_t, bool>>;
        Calls timed;
        for (uint32_t i = 0; i < c.timed; i++) {
            for (uint8_t which : c.rows) timed.emplace_back(which, true);
        }
        EXPECT_EQ(timed, Calls(pipelineCalls.begin() + long(k), pipelineCalls.end())) << shown;
    }
}

// Refuses every counter, as a container or perf_event_paranoid may.
int refusingOpener(perf_event_attr*, pid_t, int, int, unsigned long) {
    errno = EPERM;
    return -1;
}

// A kernel that refuses the counters: one note on standard error for the
// process, null counts in the files, and standard output as it always is.
TEST(RunLoop, RefusedCountersLeaveNullCountsAndOneNote) {
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(23, 17));
    setCounterOpener(refusingOpener);
    {
        // Nothing timed, nothing opened: no note.
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-i", dir.file("in.png"), "-t", "2", "-w", "2"},
                                                     {"-i", dir.file("in.png"), "-be", "-t", "0"}}) {
            const InProcessRun run = runInProcess(args, detectCpuFeatures());
            EXPECT_EQ(0, run.status) << joinArgs(args);
            EXPECT_EQ("", run.err) << joinArgs(args);
        }
    }
    std::string notes;
    for (const char* mode : {"-be", "-cmp"}) {
        const InProcessRun run = runInProcess(
            {"-i", dir.file("in.png"), mode, "-t", "2", "-json", dir.file("r.json"), "-csv", dir.file("r.csv")},
            detectCpuFeatures());
        notes += withoutLeftOutNotes(run.err, detectCpuFeatures());
        ASSERT_EQ(0, run.status) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("note")) << run.out;
        const nlohmann::json document = nlohmann::json::parse(readFile(dir.file("r.json")));
        for (const auto& measured : document["implementations"]) {
            for (const auto& counted : measured["runs"]) {
                for (const auto& stage : counted["counters"]) {
                    for (const auto& value : stage) EXPECT_TRUE(value.is_null()) << mode << ": " << stage;
                }
            }
        }
        // Every counter field of the row empty, the ceilings' after them not.
        EXPECT_TRUE(std::regex_search(readFile(dir.file("r.csv")), std::regex(",true,{61}[0-9]"))) << mode;
    }
    setCounterOpener(nullptr);
    // Opened once per process, so noted once.
    EXPECT_EQ("note: the kernel refused its software counters (perf_event_open: Operation not permitted); the "
              "context switches, migrations and page faults of each stage are null\n"
              "note: the kernel refused its hardware counters (perf_event_open: Operation not permitted); the "
              "instructions, core cycles, branch misses and cache misses of each stage are null\n",
              notes);
}

}  // namespace

namespace {

// What every output says of a fake hardware source with known counts: five
// instructions per pixel at 2.5 a cycle in each stage of each
// implementation, the cache counters absent.
TEST(RunLoop, HardwareCountsOfAFakeSourceInEveryOutput) {
    const uint32_t width = 23, height = 17, pixels = width * height, times = 2;
    const std::vector<uint8_t> rows = comparedRows(detectCpuFeatures());
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(width, height));
    // Two readings around each timed stage, and no more.
    useFakeHardwareCounters({5 * pixels, 2 * pixels, 3, 0, 0, false, false},
                            uint32_t(2 * kStageCount * times * rows.size()));
    const InProcessRun run =
        runInProcess({"-i", dir.file("in.png"), "-cmp", "-t", "2", "-counters", "-json", dir.file("r.json"), "-csv",
                      dir.file("r.csv")},
                     detectCpuFeatures());
    EXPECT_EQ("", withoutMeasurementNotes(run.err));
    setCounterOpener(nullptr);
    ASSERT_EQ(0, run.status) << run.out;

    std::string heading = "\nHardware counters: instructions per pixel and per core cycle of each stage ('-': not "
                          "counted)\nStage     ";
    std::string cells;
    for (uint8_t which : rows) {
        const std::string name = implementations[which].name;
        heading += "  " + name + " instr/px  " + name + " IPC";
        cells += "  " + std::string(name.size() + 9 - 4, ' ') + "5.00  " + std::string(name.size(), ' ') + "2.50";
    }
    std::string table = heading + "\n";
    for (const char* label : stageLabels) table += label + std::string(10 - strlen(label), ' ') + cells + "\n";
    EXPECT_NE(std::string::npos, run.out.find(table)) << run.out << "--- expected:" << table;

    const nlohmann::json document = nlohmann::json::parse(readFile(dir.file("r.json")));
    for (uint8_t which : rows) {
        const nlohmann::json& measured = document["implementations"][implementations[which].name];
        for (const std::string& key : kStageKeys) {
            EXPECT_EQ(5.0, measured["summary"][key]["instructions_per_pixel"].get<double>()) << key;
            EXPECT_EQ(2.5, measured["summary"][key]["instructions_per_cycle"].get<double>()) << key;
            for (const auto& counted : measured["runs"]) {
                const nlohmann::json& counts = counted["counters"][key];
                EXPECT_EQ(5 * pixels, counts["instructions"].get<uint32_t>()) << key;
                EXPECT_EQ(2 * pixels, counts["core_cycles"].get<uint32_t>()) << key;
                EXPECT_EQ(3u, counts["branch_misses"].get<uint32_t>()) << key;
                EXPECT_TRUE(counts["llc_misses"].is_null()) << key;
                EXPECT_TRUE(counts["llc_references"].is_null()) << key;
            }
        }
    }
    // The CSV's rates are each run's: the same here.
    const std::string csv = readFile(dir.file("r.csv"));
    std::string fields;
    for (int stage = 0; stage < kStageCount; stage++) {
        fields += "," + std::to_string(5 * pixels) + "," + std::to_string(2 * pixels) + ",3,,,5,2.5";
    }
    size_t rowsFound = 0;
    for (size_t at = csv.find(fields); at != std::string::npos; at = csv.find(fields, at + 1)) rowsFound++;
    EXPECT_EQ(times * rows.size(), rowsFound) << csv;
    expectCsvMatchesJson(csv, document, "fake counters");
}

}  // namespace

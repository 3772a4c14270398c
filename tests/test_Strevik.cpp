// Tests of the driver's run loop (runStrevik, module Strevik) in compare
// mode, in-process, on a processor told which features it has: compare mode
// measures the scalar implementation and every vectorised one the features
// allow, and the report, the comparison tables and the result files describe
// exactly those. A processor with SSE4.1 alone gets the two-way table with
// both implementations' cycles.
#include "Strevik.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "Implementations.h"
#include "driver_support.h"
#include "results_support.h"
#include "test_support.h"

namespace {

struct FeatureCase {
    const char* name;
    uint32_t cpuFeatures;
};
void PrintTo(const FeatureCase& c, std::ostream* out) { *out << c.name; }

const uint32_t kAvx512 = kCpuAvx512F | kCpuAvx512BW | kCpuAvx512VL;
const FeatureCase kFeatureCases[] = {
    {"Sse41", kCpuSse41},
    {"Avx2", kCpuSse41 | kCpuAvx2},
    {"Avx512", kCpuSse41 | kCpuAvx2 | kAvx512},
};

class CompareMode : public ::testing::TestWithParam<FeatureCase> {
  protected:
    // Only what this processor really has can run.
    void SetUp() override { SKIP_UNLESS_CPU_HAS(GetParam().cpuFeatures, GetParam().name); }
};

// What runStrevik printed and returned for `args` on a processor with `features`.
struct InProcessRun {
    int status = -1;
    std::string out;
};
InProcessRun runInProcess(const std::vector<std::string>& args, uint32_t features) {
    Argv argv(args);
    RunParameters params{};
    InProcessRun run;
    StdoutCapture capture;
    if (readOptions(argv.argc(), argv.argv(), &params, features) == 0) run.status = runStrevik(&params);
    run.out = capture.finish();
    return run;
}

}  // namespace

TEST_P(CompareMode, ReportsTheImplementationsTheFeaturesAllowInEveryOutput) {
    const uint32_t width = 37, height = 29;
    const std::vector<uint8_t> rows = comparedRows(GetParam().cpuFeatures);
    TempDir dir;
    writeFile(dir.file("in.png"), picturePng(width, height));
    const InProcessRun run =
        runInProcess({"-i", dir.file("in.png"), "-cmp", "-t", "3", "-json", dir.file("r.json"), "-csv",
                      dir.file("r.csv"), "-svg", dir.file("r.svg")},
                     GetParam().cpuFeatures);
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
    expectCsvMatchesJson(readFile(dir.file("r.csv")), document, GetParam().name);
    const RenderedChart chart = renderChart(dir.file("r.svg"), dir.file("r.png"));
    ASSERT_TRUE(chart.rendered);
    for (uint8_t which = 0; which < kImplCount; which++) {
        const bool measured = implementationSupported(which, GetParam().cpuFeatures);
        if (measured) {
            EXPECT_GT(chart.bars[which], 100u) << implementations[which].name;
        } else {
            EXPECT_EQ(0u, chart.bars[which]) << implementations[which].name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Features, CompareMode, ::testing::ValuesIn(kFeatureCases),
                         [](const ::testing::TestParamInfo<FeatureCase>& info) { return info.param.name; });

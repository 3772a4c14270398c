// libFuzzer target: arbitrary bytes as the "-baseline" file, set against a
// fixed run of every implementation on a 512 x 512 image with the default
// settings (the sample image's size, so a seed written by the program on it
// reaches the table). An accepted file also goes through the table and the
// JSON section; a refusal is one line, without control bytes.
#include <stdio.h>

#include <string>
#include <vector>

#include "Baseline.h"
#include "Report.h"
#include "ResultFiles.h"
#include "Results.h"

namespace {

struct FixedRun {
    RunParameters params{};
    std::vector<Benchmark> runs[kImplCount];
    Results results{};
    FixedRun() {
        params.times = 3;
        params.gaussRadius = 2;
        params.gaussSigma = 1.4f;
        params.minThreshold = 30;
        params.maxThreshold = 120;
        params.load_bpp = 4;
        params.src_path = "SRC-64.png";
        params.noisePercent = float(kDefaultNoisePercent);
        params.compare = true;
        results.params = &params;
        results.width = 512;
        results.height = 512;
        results.compared = true;
        for (uint8_t which = 0; which < kImplCount; which++) {
            for (uint64_t i = 0; i < params.times; i++) {
                Benchmark run = {};
                for (int stage = 0; stage < kStageCount; stage++) {
                    run.*stageFields[stage] = (uint64_t(stage) + 1) * 100000 / (which + 1) + i * 977;
                }
                runs[which].push_back(run);
            }
            Measurement* measured = &results.measured[results.measuredCount++];
            measured->which = which;
            measured->runs = runs[which].data();
            measured->times = params.times;
            measured->summary = summarizeBenchmarks(measured->runs, measured->times);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The table of an accepted file would flood the fuzzer's output.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FixedRun fixed;
    BaselineTable table;
    std::string why;
    if (compareWithBaseline(reinterpret_cast<const char*>(data), size, &fixed.results, &table, &why)) {
        printBaselineTable(&table);
        fixed.results.baseline = &table;
        resultsJson(&fixed.results);
        fixed.results.baseline = nullptr;
    } else if (why.empty()) {
        __builtin_trap();  // every refusal names its reason
    } else {
        // on one line, whatever names the file holds
        for (char c : why) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
        }
    }
    return 0;
}

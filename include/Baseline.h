// A saved result file set against this run: "-baseline FILE" reads a JSON
// document written earlier with "-json" and prints, for every implementation
// measured in both and every stage, how the cycles per pixel changed. Report
// prints the table.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "Stages.h"

struct Results;

// One implementation's stage (kStageCount: the total) against the baseline.
struct BaselineRow {
    uint8_t which;              // row of the implementation table
    int stage;
    double baselinePerPixel;    // mean cycles of the kept runs per pixel, in the file
    double currentPerPixel;     // the same, this run
    bool hasChange;             // false when either side has no cycles to compare
    double changePercent;       // (current / baseline - 1) x 100: below 0 is faster
    bool hasInterval;           // false when either side has no kept run
    double lowPercent, highPercent;  // the change's 95 % interval
    const char* verdict;        // "faster", "slower", "no change" (the interval holds 0); null without interval
};

struct BaselineTable {
    std::string path;
    std::vector<BaselineRow> rows;  // implementation by implementation in table order, stages in pipeline order
};

// Bounds on what a baseline may hold; a file beyond them is refused.
constexpr size_t kBaselineMaxBytes = size_t(1) << 28;
constexpr uint32_t kBaselineMaxRuns = uint32_t(1) << 20;

// Reads the bytes of a result file and sets it against `results` (its
// reports already summarized). Never throws, whatever the bytes. On a
// refusal returns false with the reason in *why: not JSON, not a result file
// of this program (or a layout it cannot read), taken with other settings,
// or nothing measured in both.
bool compareWithBaseline(const char* bytes, size_t size, const Results* results, BaselineTable* table,
                         std::string* why);

// "-baseline": reads the file of results->params and sets it against the
// run. On a refusal prints one error line on standard error and returns false.
bool readBaselineFile(const Results* results, BaselineTable* table);

// "-baseline" after the report: reads the file and builds the table, which
// results->baseline then points to for the report and the JSON. On a refusal prints the
// error line and returns false; *keepJson is false when "-json" names the
// refused file, which must then stay as it is.
bool applyBaseline(Results* results, BaselineTable* table, bool* keepJson);


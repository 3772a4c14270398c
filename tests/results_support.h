// Helpers shared by the tests that read what a measuring run printed and
// wrote: the report of each implementation, the comparison table, and the
// JSON, CSV and SVG result files, for any number of implementations.
// Compiled into strevik_test_support.
#pragma once

#include <stdint.h>

#include <array>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Results.h"

// The pattern of one printed report, with ten groups: the six stage means,
// the total, the deviation, the outlier count and the outliers' share.
// readReport takes them from a match, starting at group `first`.
extern const std::string kReportPattern;

struct PrintedReport {
    std::vector<uint64_t> stages;  // six stage means
    uint64_t total = 0;
    std::string deviation;         // as printed, "%f"
    uint32_t outliers = 0;
    std::string outlierShare;      // as printed, "%.2f"
};
PrintedReport readReport(const std::smatch& m, size_t first);

// The pattern of the floors table after the reports of the implementations
// `rows`, without groups.
std::string floorsPattern(const std::vector<uint8_t>& rows);
// The floors table as printed: each stage's two ceilings and what binds, each
// implementation's multiple of the floor ("-" where none) and the last
// column. Empty when the output has no such table.
struct PrintedFloors {
    std::vector<std::string> memory, arithmetic, binds, standing;  // six each
    std::vector<std::vector<std::string>> multiples;              // [m]: implementation m's six
};
PrintedFloors readFloors(const std::string& out, const std::vector<uint8_t>& rows);

// The rows of the implementation table that a compare run measures on a
// processor with `cpuFeatures`, in table order (the scalar row first).
std::vector<uint8_t> comparedRows(uint32_t cpuFeatures);

// What a compare run printed after its progress lines.
struct PrintedComparison {
    std::vector<PrintedReport> reports;              // one per implementation, in table order
    std::vector<std::vector<std::string>> speedups;  // [m - 1]: implementation m's seven, the last for Total
    std::vector<std::vector<std::string>> intervals; // [m - 1]: beside each speed-up, "[low, high]" or "-"
    std::vector<uint64_t> differing, maxDifference;  // six: the first vectorised implementation against C
    uint64_t finalPixels = 0;
    std::vector<std::string> agreement;              // with three or more: the lines on the other vectorised ones
};
// Reads the standard output of a compare run of the implementations `rows`
// after its progress lines; fails the test when it does not have the
// expected shape (with two implementations, the table's cycle columns too).
PrintedComparison readCompareOutput(const std::string& out, uint32_t width, uint32_t height,
                                    const std::vector<uint8_t>& rows);

std::set<std::string> keysOf(const nlohmann::json& object);
extern const std::vector<std::string> kStageKeys;

// One implementation's part of the JSON document against its printed report:
// every run with its stage cycles, total and validity, and the summary.
void expectMeasurementMatchesReport(const nlohmann::json& measured, const PrintedReport& report, size_t runs,
                                    const std::string& label);
// The JSON comparison against the printed one: every vectorised
// implementation's speed-ups, differing pixels and final edges, and for all
// but the first its pixels against the first one's, all 0.
void expectComparisonMatchesOutput(const nlohmann::json& comparison, const PrintedComparison& printed,
                                   const std::vector<uint8_t>& rows, uint64_t pixels);

// The JSON document's ceilings against the printed floors table: each
// stage's two ceilings, the floor as the larger, what binds, each ceiling
// the median of its runs over the pixels; every implementation's x floor
// its mean cycles per pixel over the floor, printed as in the JSON, with its
// standing where it is within 1.3x.
void expectFloorsMatchJson(const std::string& out, const nlohmann::json& document, const std::vector<uint8_t>& rows,
                           const std::string& label);

extern const std::string kCsvHeader;
// The CSV file holds a header and the JSON document's runs, implementation
// by implementation in the order of the implementation table.
void expectCsvMatchesJson(const std::string& csv, const nlohmann::json& document, const std::string& label);

// An SVG file rendered with rsvg-convert: its size, the pixels of each
// implementation's bar colour (by row of the implementation table), how many
// bars of each colour one column of the plot crosses at most (one per stage;
// the legends above it are not counted), the pixels of each speed-up colour (faster,
// slower, cannot tell), the white ones, and the ones not white in the
// outermost columns and rows (what runs off the canvas).
struct RenderedChart {
    bool rendered = false;
    size_t width = 0, height = 0;
    std::vector<size_t> bars;          // by row
    std::vector<size_t> barsInColumn;  // by row
    std::array<size_t, 3> speedupColours{};
    size_t white = 0;
    size_t inkAtEdge = 0;
};
RenderedChart renderChart(const std::string& svgPath, const std::string& pngPath);

// One speed-up as the chart draws it: its implementation and stage key, its
// colour class, its label, and, where it has an interval, the bounds it
// carries and the bounds its whisker's ends stand for on the drawn axis.
struct ChartSpeedup {
    std::string impl, stage, colourClass, label;
    bool hasInterval = false;
    double low = 0, high = 0;
    double drawnLow = 0, drawnHigh = 0;
};
std::vector<ChartSpeedup> chartSpeedups(const std::string& svg);
// Every speed-up of the JSON document's comparison in the chart, with the
// same interval, drawn at its bounds, coloured by it and labelled with its
// implementation.
void expectChartMatchesJson(const std::string& svg, const nlohmann::json& document, const std::string& label);

// The chart's floor marks against the JSON document's ceilings: one mark per
// stage, carrying the stage's floor and drawn where the cycles axis (read
// from its labelled ticks) puts it, across the stage's bars.
void expectFloorMarksMatchJson(const std::string& svg, const nlohmann::json& document, const std::string& label);

// --- Synthetic measurements

// `count` runs whose every stage spreads evenly over its mean +- `spread`
// (a fraction of the mean), in an order fixed by `seed`. All stages move
// together, so the totals spread evenly too and the outlier pass keeps
// every run.
std::vector<Benchmark> spreadRuns(size_t count, const std::array<uint64_t, 6>& means, double spread, uint32_t seed);

// What a measuring run leaves for the report, the tables and the result
// files, made from given runs instead of timed ones: the default settings
// on a `width` x `height` image, the runs of the rows `which` (summarized,
// so their outliers are marked), compare mode when there are two or more.
struct SyntheticResults {
    RunParameters params{};
    std::vector<std::vector<Benchmark>> runs;
    Results results{};
    SyntheticResults(uint32_t width, uint32_t height, const std::vector<uint8_t>& which,
                     const std::vector<std::vector<Benchmark>>& lists);
    SyntheticResults(const SyntheticResults&) = delete;
    SyntheticResults& operator=(const SyntheticResults&) = delete;
};

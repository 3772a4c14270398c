/*
 * Reads back what the program reports about its benchmark runs (printed tables, JSON, CSV and the
 * SVG chart) and checks that these forms agree with one another. The readers turn text into plain
 * records by matching it against one long regular expression, so the order of the capture groups
 * is the contract between a pattern and the code that walks its matches. The checkers then
 * recompute medians, quotients and floors from the raw runs in the JSON and compare them with the
 * figures shown elsewhere. The stage order is shared by the printed rows, the JSON keys and the
 * CSV columns. At the end, builders make runs with a known spread and a filled result set, so
 * reports can be tested without measuring.
 */
#include "results_support.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <stdio.h>
#include <stdlib.h>

#include <math.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "Baseline.h"
#include "Ceilings.h"
#include "CpuFeatures.h"
#include "Implementations.h"
#include "Stages.h"
#include "test_support.h"

// Ten capture groups: six stage means, the total, the deviation, the outlier count and the outlier
// share. The deviation's percentage is matched but not captured. readReport and the group
// arithmetic in readCompareOutput depend on this number and order, so a new group here must be
// carried over to both.
const std::string kReportPattern =
    "Grayscale\tTime ([0-9]+) \n"
    "Gauss Blur\tTime ([0-9]+) \n"
    "Sobel\t\tTime ([0-9]+) \n"
    "NonMax\t\tTime ([0-9]+) \n"
    "LowHigh\t\tTime ([0-9]+) \n"
    "Hysteresis\tTime ([0-9]+) \n"
    "\nTotal: \t\t([0-9]+) \n"
    "\nDeviation:\t([0-9]+\\.[0-9]{6}) \\([0-9]+\\.[0-9]{2}%\\)\n"
    "\nOutliers:\t([0-9]+) \\(([0-9]+\\.[0-9]{2})%\\)\n";

// `first` is the number of the group that holds the first stage mean; groups first to first + 9
// are read. The deviation and the outlier share stay text, so they can be compared digit for digit
// with what was printed.
PrintedReport readReport(const std::smatch& m, size_t first) {
    PrintedReport r;
    for (size_t k = 0; k < 6; k++) r.stages.push_back(std::stoull(m[first + k]));
    r.total = std::stoull(m[first + 6]);
    r.deviation = m[first + 7];
    r.outliers = uint32_t(std::stoul(m[first + 8]));
    r.outlierShare = m[first + 9];
    return r;
}

// Declared ahead because floorsRegex needs the names before the definition further down.
static std::string nameOf(uint8_t which);

// The vectors of any set the ceilings can be measured with, as an
// alternative of the regular expression ("SSE4\\.1|AVX2|AVX-512"): the widest
// that each vectorised row's features, with those of the rows before it, offer.
static std::string anyCeilingVectors() {
    std::string names;
    // Features add up from row to row, as the rows build on each other; the scalar row is left out
    // because the loop starts at the first vectorised one.
    uint32_t features = 0;
    for (uint8_t which = kImplVectorised; which < kImplCount; which++) {
        features |= implementations[which].cpuFeatures;
        names += names.empty() ? "" : "|";
        // Of the characters in a set's name only the dot is escaped, so "SSE4.1" becomes
        // "SSE4\.1"; the hyphen in "AVX-512" has no special meaning outside brackets.
        for (const char* c = widestCeilingKernels(features)->set; *c != '\0'; c++) {
            names += std::string(*c == '.' ? "\\" : "") + *c;
        }
    }
    return names;
}

// Builds the pattern of the floors table for the given rows, in the order of its columns. With
// `groups` the cells are captured: memory, arithmetic, binding ceiling, one multiple a row, then
// the standing, which makes 4 + rows.size() groups a stage. Without it the same text matches but
// adds no group to a pattern it is put into.
static std::string floorsRegex(const std::vector<uint8_t>& rows, bool groups) {
    const std::string open = groups ? "(" : "(?:";
    std::string pattern = "\nFloors on [0-9]+ x [0-9]+ pixels: each stage's ceilings with (?:" + anyCeilingVectors() +
                          ") vectors, cycles per pixel \\(median of [0-9]+ runs\\); x floor: its mean over the "
                          "larger one\nStage +Memory +Arithmetic +Binds";
    std::string multiples;
    // The heading and the cells grow together, so the number of columns matches in both. A cell
    // may be "-" where there is no multiple to show.
    for (uint8_t which : rows) {
        pattern += " +" + nameOf(which) + " x floor";
        multiples += " +" + open + "[0-9]+\\.[0-9]{2}|-)";
    }
    pattern += "  Within 1\\.3x\n";
    for (const char* label : stageLabels) {
        // The last cell is free text up to the end of the line, since it may list several names
        // with spaces and commas.
        pattern += std::string(label) + " +" + open + "[0-9]+\\.[0-9]{2}) +" + open + "[0-9]+\\.[0-9]{2}) +" + open +
                   "memory|arithmetic)" + multiples + "  " + open + "[^\n]+)\n";
    }
    return pattern;
}

std::string floorsPattern(const std::vector<uint8_t>& rows) { return floorsRegex(rows, false); }

// Returns an empty record when the table is not found, without failing the test itself; the caller
// tells the two apart by the size of `memory`.
PrintedFloors readFloors(const std::string& out, const std::vector<uint8_t>& rows) {
    PrintedFloors printed;
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(floorsRegex(rows, true)))) return printed;
    printed.multiples.resize(rows.size());
    // Group 0 is the whole match, so the cells start at 1. With two rows a stage takes six groups:
    // 1 to 3 for the ceilings, 4 and 5 for the multiples, 6 for the standing; the next stage
    // starts at 7.
    size_t group = 1;
    for (int stage = 0; stage < kStageCount; stage++) {
        printed.memory.push_back(m[group++]);
        printed.arithmetic.push_back(m[group++]);
        printed.binds.push_back(m[group++]);
        for (size_t k = 0; k < rows.size(); k++) printed.multiples[k].push_back(m[group++]);
        printed.standing.push_back(m[group++]);
    }
    return printed;
}

// Formats a figure the way the table does, so that the comparison is between texts and no rounding
// rule has to be repeated.
static std::string twoDecimals(double value) {
    char text[48];
    snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Recomputes the floors from the ceilings' raw runs in the JSON, then checks the JSON's own
// figures, and through them the printed cells. A failed ASSERT leaves only this function; the
// calling test goes on unless it checks for fatal failures.
void expectFloorsMatchJson(const std::string& out, const nlohmann::json& document, const std::vector<uint8_t>& rows,
                           const std::string& label) {
    const PrintedFloors printed = readFloors(out, rows);
    // Guards the indexing by stage below: a table that was not found leaves these lists empty.
    ASSERT_EQ(size_t(kStageCount), printed.memory.size()) << label << ": no floors table in\n" << out;
    const nlohmann::json& ceilings = document["ceilings"];
    ASSERT_TRUE(ceilings.is_object()) << label;
    const uint32_t runs = ceilings["runs"].get<uint32_t>();
    const double pixels = document["context"]["image"]["width"].get<double>() *
                          document["context"]["image"]["height"].get<double>();
    for (int stage = 0; stage < kStageCount; stage++) {
        const std::string& key = kStageKeys[stage];
        const nlohmann::json& c = ceilings["stages"][key];
        const double memory = c["memory"]["cycles_per_pixel"].get<double>();
        const double arithmetic = c["arithmetic"]["cycles_per_pixel"].get<double>();
        for (const char* ceiling : {"memory", "arithmetic"}) {
            std::vector<uint64_t> values = c[ceiling]["runs"].get<std::vector<uint64_t>>();
            ASSERT_EQ(runs, values.size()) << label << " " << key;
            // The runs are listed in the order they were made, and the median needs them sorted.
            // For 10, 20, 30, 40 the middle index is 2, so the median is (20 + 30) / 2 = 25; for
            // three values it is the one at index 1.
            std::sort(values.begin(), values.end());
            const size_t middle = values.size() / 2;
            const double median =
                values.size() % 2 ? double(values[middle]) : (double(values[middle - 1]) + double(values[middle])) / 2;
            EXPECT_DOUBLE_EQ(median / pixels, c[ceiling]["cycles_per_pixel"].get<double>()) << label << " " << key;
        }
        // The floor is the larger ceiling, since a stage can be no faster than its slower limit.
        // It must be one of the two figures exactly, hence no tolerance.
        EXPECT_EQ(std::max(memory, arithmetic), c["floor"].get<double>()) << label << " " << key;
        // On a tie memory is named.
        EXPECT_EQ(memory >= arithmetic ? "memory" : "arithmetic", c["binds"].get<std::string>()) << label << " " << key;
        EXPECT_EQ(twoDecimals(memory), printed.memory[stage]) << label << " " << key;
        EXPECT_EQ(twoDecimals(arithmetic), printed.arithmetic[stage]) << label << " " << key;
        EXPECT_EQ(c["binds"].get<std::string>(), printed.binds[stage]) << label << " " << key;
        const std::string speed = "at " + c["binds"].get<std::string>() + " speed";
        std::vector<std::string> atFloor;
        for (size_t k = 0; k < rows.size(); k++) {
            const std::string name = implementations[rows[k]].name;
            const nlohmann::json& figures = document["implementations"][name]["summary"][key];
            const double multiple = figures["x_floor"].get<double>();
            // The tolerance is relative and tiny: it allows for the divisions being done in
            // another order, not for a different mean. A mean of 2000000 cycles on 1000000 pixels
            // over a floor of 1.6 gives 1.25.
            EXPECT_NEAR(figures["mean"].get<double>() / pixels / c["floor"].get<double>(), multiple, multiple * 1e-12)
                << label << " " << name << " " << key;
            EXPECT_EQ(twoDecimals(multiple), printed.multiples[k][stage]) << label << " " << name << " " << key;
            // The limit applies to the unrounded multiple. 1.304 is printed as 1.30 and still
            // counts as outside, so the standing cannot be worked out from the printed cell.
            if (multiple <= 1.3) {
                EXPECT_EQ(speed, figures["standing"].get<std::string>()) << label << " " << name << " " << key;
                atFloor.push_back(name);
            } else {
                EXPECT_TRUE(figures["standing"].is_null()) << label << " " << name << " " << key;
            }
        }
        // With a single row its name would add nothing, so the cell reads just "at memory speed"
        // or "-". With several rows the names within the limit come first, in column order.
        std::string standing = atFloor.empty() ? "-" : speed;
        if (rows.size() > 1 && !atFloor.empty()) {
            std::string names;
            for (size_t k = 0; k < atFloor.size(); k++) {
                // Two names are joined as "X and Y", three as "X, Y and Z".
                names += (k == 0 ? "" : k + 1 == atFloor.size() ? " and " : ", ") + atFloor[k];
            }
            standing = names + " " + speed;
        }
        EXPECT_EQ(standing, printed.standing[stage]) << label << " " << key;
    }
}

// The rows come in table order. readCompareOutput relies on that: it takes the first one as the C
// reference and the second as the one the differing pixels belong to.
std::vector<uint8_t> comparedRows(uint32_t cpuFeatures) {
    std::vector<uint8_t> rows;
    for (uint8_t which = 0; which < kImplCount; which++) {
        if (implementationSupported(which, cpuFeatures)) rows.push_back(which);
    }
    return rows;
}

// `text` with the characters a regular expression gives a meaning escaped.
static std::string literal(const std::string& text) {
    // In the replacement "$&" stands for the matched character, so a backslash is put before it:
    // "C (scalar)" becomes "C \(scalar\)" and its parentheses do not open a group.
    return std::regex_replace(text, std::regex("[.()\\[\\]|+*?^$\\\\]"), "\\$&");
}

static std::string nameOf(uint8_t which) { return implementations[which].name; }

// Builds one pattern for all the output from the first heading to the end, so the reports, both
// tables, the closing lines and their order are checked in a single match. The groups are then
// read in the order they were written into the pattern. On a mismatch the test is marked failed
// and the record comes back empty.
PrintedComparison readCompareOutput(const std::string& out, uint32_t width, uint32_t height,
                                    const std::vector<uint8_t>& rows) {
    PrintedComparison printed;
    const size_t start = out.find("=== C (scalar) ===\n");
    // EXPECT and a return of its own, because ASSERT can only be used in functions that return
    // nothing.
    EXPECT_NE(std::string::npos, start) << out;
    if (start == std::string::npos || rows.size() < 2) return printed;
    const size_t count = rows.size();
    // The cycle columns appear only when two rows are compared. With more of them the table drops
    // these columns, and lines on the agreement between rows follow it instead.
    const bool withCycles = count == 2;
    const uint64_t pixels = uint64_t(width) * height;
    std::string pattern;
    for (size_t m = 0; m < count; m++) {
        pattern += std::string(m == 0 ? "" : "\n") + "=== " + literal(implementations[rows[m]].heading) + " ===\n" +
                   kReportPattern;
    }
    // The differing pixels are those of the first vectorised row, whichever others were measured.
    pattern += "\nComparison on " + std::to_string(width) + " x " + std::to_string(height) + " = " +
               std::to_string(pixels) + " pixels \\(differing pixels: each " + nameOf(rows[1]) +
               " stage given the C stages' input\\)\nStage";
    // The speed-ups with their intervals, then the cycles and differing pixels.
    std::string speedupCells;
    // Two groups for each vectorised row, the speed-up and its interval, for example "2.51x" and
    // "[2.40, 2.63]"; either may be "-".
    for (size_t m = 1; m < count; m++) {
        pattern += " +C/" + nameOf(rows[m]) + " +95% interval";
        speedupCells += " +([0-9]+\\.[0-9]{2}x|-) +(\\[[0-9]+\\.[0-9]{2}, [0-9]+\\.[0-9]{2}\\]|-)";
    }
    pattern += "\n";
    for (const char* label : stageLabels) pattern += std::string(label) + speedupCells + "\n";
    pattern += "Total" + speedupCells + "\n\nStage";
    std::string numbers;
    // With more than two rows this loop does not run at all, so `numbers` then holds only the
    // cycles per pixel.
    for (size_t m = 0; m < count && withCycles; m++) {
        pattern += " +" + nameOf(rows[m]) + " cycles";
        numbers += " +([0-9]+)";
    }
    for (size_t m = 0; m < count; m++) {
        pattern += " +" + nameOf(rows[m]) + " cyc/px";
        numbers += " +([0-9]+\\.[0-9]{2})";
    }
    pattern += " +Differing +Max diff\n";
    for (const char* label : stageLabels) pattern += std::string(label) + numbers + " +([0-9]+) +([0-9]+)\n";
    // The total row has no cells for differing pixels; the reading loop below leaves them out in
    // the same place.
    pattern += "Total" + numbers + "\n";
    pattern += "Final edge pixels differing: ([0-9]+) \\([0-9]+\\.[0-9]{2}% of all pixels, [0-9]+\\.[0-9]{2}% of the "
               "[0-9]+ C edge pixels\\)\n";
    // One or more lines that are not empty. The floors table starts with an empty line, so this
    // group cannot run into it.
    if (!withCycles) pattern += "((?:[^\n]+\n)+?)";
    // No floors without a timed run.
    pattern += "(?:" + floorsPattern(rows) + ")?COMPLTED\n\n";
    // What comes before the first heading is not looked at. From there on the match must cover
    // everything, so a stray or missing line fails as well.
    const std::string tail = out.substr(start);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(tail, m, std::regex(pattern))) << tail << "\n--- pattern:\n" << pattern;
    // A failed match leaves no groups at all; reading on would turn empty texts into numbers and
    // throw.
    if (m.empty()) return printed;
    // Ten groups a report, then the table's.
    for (size_t k = 0; k < count; k++) printed.reports.push_back(readReport(m, 1 + 10 * k));
    printed.speedups.resize(count - 1);
    printed.intervals.resize(count - 1);
    // With two rows the reports take groups 1 to 20. The speed-up table follows with 7 x 2 groups,
    // 21 to 34, then the numbers with 6 x 6 + 4, 35 to 74, and the final pixel count is group 75.
    // The loops below must advance `group` once for each captured cell, or all later figures are
    // read from the wrong place.
    size_t group = 1 + 10 * count;
    for (int row = 0; row <= kStageCount; row++) {
        for (size_t k = 1; k < count; k++) {
            printed.speedups[k - 1].push_back(m[group++]);
            printed.intervals[k - 1].push_back(m[group++]);
        }
    }
    for (int row = 0; row <= kStageCount; row++) {
        // The row after the last stage stands for the total, as in the printed tables.
        const auto meanOf = [&](size_t k) {
            return row < kStageCount ? printed.reports[k].stages[row] : printed.reports[k].total;
        };
        for (size_t k = 0; k < count && withCycles; k++) {
            EXPECT_EQ(meanOf(k), std::stoull(m[group++])) << "row " << row << ", " << nameOf(rows[k]);
        }
        for (size_t k = 0; k < count; k++) {
            char perPixel[32];
            // Worked out from the mean printed in the report, so the table and the reports must
            // agree: 1000000 cycles on 512 x 512 pixels show as 3.81.
            snprintf(perPixel, sizeof perPixel, "%.2f", double(meanOf(k)) / double(pixels));
            EXPECT_EQ(perPixel, m[group++].str()) << "row " << row << ", " << nameOf(rows[k]);
        }
        if (row < kStageCount) {
            printed.differing.push_back(std::stoull(m[group++]));
            printed.maxDifference.push_back(std::stoull(m[group++]));
        }
    }
    printed.finalPixels = std::stoull(m[group++]);
    // The group of agreement lines exists only in this case. It is kept as separate lines, without
    // their line ends.
    if (!withCycles) {
        std::istringstream lines(m[group].str());
        for (std::string line; std::getline(lines, line);) printed.agreement.push_back(line);
    }
    // Every speed-up is the quotient of the printed means.
    for (size_t k = 1; k < count; k++) {
        for (int row = 0; row <= kStageCount; row++) {
            const uint64_t reference = row < kStageCount ? printed.reports[0].stages[row] : printed.reports[0].total;
            const uint64_t cycles = row < kStageCount ? printed.reports[k].stages[row] : printed.reports[k].total;
            // A mean of zero cycles has no quotient and is shown as "-". Otherwise the whole
            // numbers of the reports are divided: 3000 over 1200 gives "2.50x".
            char shown[32] = "-";
            if (cycles != 0) snprintf(shown, sizeof shown, "%.2fx", double(reference) / double(cycles));
            EXPECT_EQ(shown, printed.speedups[k - 1][row]) << "row " << row << ", " << nameOf(rows[k]);
        }
    }
    return printed;
}

// Used to compare the keys of an object as a set, so that an unexpected key fails just as a
// missing one does. A null value gives an empty set.
std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys;
}

// Indexed by stage number next to stageFields, stageLabels and the printed rows, and also the
// order of the CSV columns. The order therefore matters as much as the names.
const std::vector<std::string> kStageKeys = {"grayscale", "gauss", "sobel", "nonmax", "lowhigh", "hysteresis"};

// The counters of one run: for each stage the three counts, numbers where
// the kernel gave them and null where it refused, never a mix in one stage.
static void expectCountersShape(const nlohmann::json& counters, const std::string& label) {
    // ASSERT, because the loop below looks these keys up in a constant object, where a missing key
    // must not be read.
    ASSERT_EQ(std::set<std::string>(kStageKeys.begin(), kStageKeys.end()), keysOf(counters)) << label;
    for (const std::string& key : kStageKeys) {
        const nlohmann::json& stage = counters[key];
        ASSERT_EQ((std::set<std::string>{"context_switches", "migrations", "page_faults", "instructions", "core_cycles",
                                         "branch_misses", "llc_misses", "llc_references"}),
                  keysOf(stage))
            << label << " " << key;
        // Each group all counted or all null; the cache counters each on their own.
        for (const std::vector<std::string>& group : std::vector<std::vector<std::string>>{
                 {"context_switches", "migrations", "page_faults"},
                 {"instructions", "core_cycles", "branch_misses"},
                 {"llc_misses"},
                 {"llc_references"}}) {
            // The first name of a group decides for the others: if it is a number, all must be
            // unsigned numbers, and if it is null, all must be null.
            const bool counted = !stage[group[0]].is_null();
            for (const std::string& name : group) {
                EXPECT_TRUE(counted ? stage[name].is_number_unsigned() : stage[name].is_null())
                    << label << " " << key << ": " << stage;
            }
        }
        // The cache counters may be refused while the instructions are counted, but not the other
        // way round.
        if (stage["instructions"].is_null()) {
            EXPECT_TRUE(stage["llc_misses"].is_null() && stage["llc_references"].is_null()) << label << " " << key;
        }
    }
}

// Checks one implementation's JSON from the bottom up: each run's total against its stages, the
// summary against the runs marked valid, and the summary against the printed report.
void expectMeasurementMatchesReport(const nlohmann::json& measured, const PrintedReport& report, size_t runs,
                                    const std::string& label) {
    ASSERT_EQ((std::set<std::string>{"runs", "summary"}), keysOf(measured)) << label;
    const nlohmann::json& list = measured["runs"];
    ASSERT_EQ(runs, list.size()) << label;
    std::set<std::string> runKeys(kStageKeys.begin(), kStageKeys.end());
    runKeys.insert({"total", "valid", "counters"});
    // One list for each stage and a last one for the totals, so the summary loop can treat the
    // total like a further stage.
    std::vector<std::vector<uint64_t>> kept(kStageCount + 1);
    uint32_t dropped = 0;
    for (const nlohmann::json& run : list) {
        ASSERT_EQ(runKeys, keysOf(run)) << label;
        expectCountersShape(run["counters"], label);
        uint64_t sum = 0;
        for (int stage = 0; stage < kStageCount; stage++) sum += run[kStageKeys[stage]].get<uint64_t>();
        EXPECT_EQ(sum, run["total"].get<uint64_t>()) << label;
        // An invalid run must still add up and have well-formed counters, which is checked above,
        // but it has no part in the mean, median and minimum. Their number is compared with the
        // outlier count at the end.
        if (!run["valid"].get<bool>()) {
            dropped++;
            continue;
        }
        for (int stage = 0; stage < kStageCount; stage++) kept[stage].push_back(run[kStageKeys[stage]].get<uint64_t>());
        kept[kStageCount].push_back(sum);
    }
    const nlohmann::json& summary = measured["summary"];
    std::set<std::string> summaryKeys(kStageKeys.begin(), kStageKeys.end());
    summaryKeys.insert({"total", "deviation", "outliers"});
    ASSERT_EQ(summaryKeys, keysOf(summary)) << label;
    for (int stage = 0; stage <= kStageCount; stage++) {
        const std::string key = stage < kStageCount ? kStageKeys[stage] : "total";
        const nlohmann::json& figures = summary[key];
        const std::set<std::string> stageFigures = {"mean",    "median",   "min", "x_floor", "standing",
                                                    "instructions_per_pixel", "instructions_per_cycle"};
        const std::set<std::string> totalFigures = {"mean", "median", "min"};
        // The rates and the floor figures belong to single stages; the total has only its mean,
        // median and minimum.
        ASSERT_EQ(stage < kStageCount ? stageFigures : totalFigures, keysOf(figures)) << label << " " << key;
        EXPECT_EQ(stage < kStageCount ? report.stages[stage] : report.total, figures["mean"].get<uint64_t>())
            << label << " " << key;
        std::vector<uint64_t> values = kept[stage];
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        // With no valid run the median and the minimum are expected to be 0. For an even number of
        // values it is the mean of the middle two, kept as a fraction: 10 and 11 give 10.5.
        const double median = values.empty()       ? 0
                              : values.size() % 2 ? double(values[middle])
                                                  : (double(values[middle - 1]) + double(values[middle])) / 2;
        EXPECT_EQ(median, figures["median"].get<double>()) << label << " " << key;
        EXPECT_EQ(values.empty() ? 0 : values.front(), figures["min"].get<uint64_t>()) << label << " " << key;
        if (!values.empty()) {
            uint64_t total = 0;
            for (uint64_t v : values) total += v;
            // The mean is cut to a whole number, unlike the median: 10, 11 and 11 add up to 32,
            // and 32 / 3 gives 10.
            EXPECT_EQ(total / values.size(), figures["mean"].get<uint64_t>()) << label << " " << key;
        }
    }
    char deviation[64];
    // The same six decimals as the report's pattern, so the texts can be compared directly.
    snprintf(deviation, sizeof deviation, "%f", summary["deviation"].get<double>());
    EXPECT_EQ(report.deviation, deviation) << label;
    EXPECT_EQ(report.outliers, summary["outliers"].get<uint32_t>()) << label;
    EXPECT_EQ(report.outliers, dropped) << label;
}

// Sets the JSON comparison section against the record readCompareOutput made. rows[0] is the
// reference, so printed.speedups and printed.intervals are one shorter than rows and entry k is
// found at k - 1.
void expectComparisonMatchesOutput(const nlohmann::json& comparison, const PrintedComparison& printed,
                                   const std::vector<uint8_t>& rows, uint64_t pixels) {
    ASSERT_EQ((std::set<std::string>{"pixels", "reference", "implementations", "left_out"}), keysOf(comparison));
    EXPECT_EQ(pixels, comparison["pixels"].get<uint64_t>());
    // Every row of the table not measured is listed, with features it needs.
    std::set<std::string> leftOut;
    for (uint8_t which = 0; which < kImplCount; which++) {
        if (std::find(rows.begin(), rows.end(), which) != rows.end()) continue;
        const std::string name = nameOf(which);
        leftOut.insert(name);
        const nlohmann::json& entry = comparison["left_out"][name];
        ASSERT_TRUE(entry.is_object() && entry.contains("lacks")) << name << ": " << comparison["left_out"];
        const std::vector<std::string> needs = cpuFeatureNames(implementations[which].cpuFeatures);
        // The missing features must be named, and each must be one that the row needs; the list
        // need not hold all of them, since the processor may have some.
        EXPECT_FALSE(entry["lacks"].empty()) << name;
        for (const auto& feature : entry["lacks"]) {
            EXPECT_NE(needs.end(), std::find(needs.begin(), needs.end(), feature.get<std::string>())) << name;
        }
    }
    // Compared as a whole set, so a row that was measured cannot be listed as left out too.
    ASSERT_EQ(leftOut, keysOf(comparison["left_out"]));
    EXPECT_EQ("C", comparison["reference"].get<std::string>());
    std::set<std::string> vectorised;
    for (size_t k = 1; k < rows.size(); k++) vectorised.insert(nameOf(rows[k]));
    ASSERT_EQ(vectorised, keysOf(comparison["implementations"]));
    ASSERT_EQ(rows.size(), printed.reports.size());
    for (size_t k = 1; k < rows.size(); k++) {
        const std::string name = nameOf(rows[k]);
        const nlohmann::json& entry = comparison["implementations"][name];
        std::set<std::string> keys = {"stages", "total_speedup", "total_speedup_interval", "final_differing_pixels"};
        // From the second vectorised row on there is also a comparison with the first one,
        // rows[1].
        if (k >= 2) keys.insert("against");
        ASSERT_EQ(keys, keysOf(entry)) << name;
        ASSERT_EQ(std::set<std::string>(kStageKeys.begin(), kStageKeys.end()), keysOf(entry["stages"])) << name;
        // One round more than there are stages: the last reads the total, which has keys of its
        // own beside "stages".
        for (int stage = 0; stage <= kStageCount; stage++) {
            const bool total = stage == kStageCount;
            const nlohmann::json& speedup = total ? entry["total_speedup"] : entry["stages"][kStageKeys[stage]]["speedup"];
            const uint64_t reference = total ? printed.reports[0].total : printed.reports[0].stages[stage];
            const uint64_t cycles = total ? printed.reports[k].total : printed.reports[k].stages[stage];
            // Where the table prints "-", the JSON has null instead of a quotient.
            if (cycles == 0) {
                EXPECT_TRUE(speedup.is_null()) << name << " stage " << stage;
            } else {
                EXPECT_DOUBLE_EQ(double(reference) / double(cycles), speedup.get<double>()) << name << " stage " << stage;
            }
            // The interval is the printed one, to the printed digits.
            const nlohmann::json& interval =
                total ? entry["total_speedup_interval"] : entry["stages"][kStageKeys[stage]]["speedup_interval"];
            // The JSON holds the interval in full and the table to two decimals, so it is
            // formatted first and compared as text. A null interval must match a printed "-".
            std::string shown = "-";
            if (!interval.is_null()) {
                char text[64];
                snprintf(text, sizeof text, "[%.2f, %.2f]", interval.at(0).get<double>(), interval.at(1).get<double>());
                shown = text;
                EXPECT_EQ(2u, interval.size()) << name << " stage " << stage;
                EXPECT_LE(interval.at(0).get<double>(), interval.at(1).get<double>()) << name << " stage " << stage;
            }
            EXPECT_EQ(printed.intervals[k - 1][stage], shown) << name << " stage " << stage;
        }
        // Every vectorised implementation gives the first one's pixels, so its
        // differences from C are the printed ones.
        for (int stage = 0; stage < kStageCount; stage++) {
            const nlohmann::json& row = entry["stages"][kStageKeys[stage]];
            ASSERT_EQ((std::set<std::string>{"speedup", "speedup_interval", "differing_pixels", "max_difference"}),
                      keysOf(row));
            EXPECT_EQ(printed.differing[stage], row["differing_pixels"].get<uint64_t>()) << name << " " << kStageKeys[stage];
            EXPECT_EQ(printed.maxDifference[stage], row["max_difference"].get<uint64_t>()) << name << " " << kStageKeys[stage];
        }
        EXPECT_EQ(printed.finalPixels, entry["final_differing_pixels"].get<uint64_t>()) << name;
        if (k < 2) continue;
        const nlohmann::json& against = entry["against"];
        ASSERT_EQ((std::set<std::string>{"implementation", "stages", "final_differing_pixels"}), keysOf(against));
        EXPECT_EQ(nameOf(rows[1]), against["implementation"].get<std::string>()) << name;
        for (const std::string& key : kStageKeys) {
            // Not merely a small difference: the wider rows must give the same pixels as the first
            // vectorised one in each stage.
            EXPECT_EQ(nlohmann::json({{"differing_pixels", 0}, {"max_difference", 0}}), against["stages"][key])
                << name << " " << key;
        }
        EXPECT_EQ(0u, against["final_differing_pixels"].get<uint64_t>()) << name;
    }
}

// The rows of a CSV file, split at commas; an empty last field is a field too.
static std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Starts with one empty field, and each comma opens another. "a,,b" gives three fields
        // with an empty one in the middle, and "a," gives two.
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == ',') {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        rows.push_back(fields);
    }
    return rows;
}

// 88 columns: 10 for the run itself, then 3 software counters a stage, then 7 hardware figures a
// stage, then 3 floor figures a stage. The blocks start at columns 10, 28 and 70, counted from 0;
// expectCsvMatchesJson computes these offsets and has to change with the header.
const std::string kCsvHeader =
    "impl,run,grayscale,gauss,sobel,nonmax,lowhigh,hysteresis,total,valid"
    ",grayscale_context_switches,grayscale_migrations,grayscale_page_faults"
    ",gauss_context_switches,gauss_migrations,gauss_page_faults"
    ",sobel_context_switches,sobel_migrations,sobel_page_faults"
    ",nonmax_context_switches,nonmax_migrations,nonmax_page_faults"
    ",lowhigh_context_switches,lowhigh_migrations,lowhigh_page_faults"
    ",hysteresis_context_switches,hysteresis_migrations,hysteresis_page_faults"
    ",grayscale_instructions,grayscale_core_cycles,grayscale_branch_misses,grayscale_llc_misses,grayscale_llc_references"
    ",grayscale_instructions_per_pixel,grayscale_instructions_per_cycle"
    ",gauss_instructions,gauss_core_cycles,gauss_branch_misses,gauss_llc_misses,gauss_llc_references"
    ",gauss_instructions_per_pixel,gauss_instructions_per_cycle"
    ",sobel_instructions,sobel_core_cycles,sobel_branch_misses,sobel_llc_misses,sobel_llc_references"
    ",sobel_instructions_per_pixel,sobel_instructions_per_cycle"
    ",nonmax_instructions,nonmax_core_cycles,nonmax_branch_misses,nonmax_llc_misses,nonmax_llc_references"
    ",nonmax_instructions_per_pixel,nonmax_instructions_per_cycle"
    ",lowhigh_instructions,lowhigh_core_cycles,lowhigh_branch_misses,lowhigh_llc_misses,lowhigh_llc_references"
    ",lowhigh_instructions_per_pixel,lowhigh_instructions_per_cycle"
    ",hysteresis_instructions,hysteresis_core_cycles,hysteresis_branch_misses,hysteresis_llc_misses"
    ",hysteresis_llc_references,hysteresis_instructions_per_pixel,hysteresis_instructions_per_cycle"
    ",grayscale_memory_ceiling,grayscale_arithmetic_ceiling,grayscale_x_floor"
    ",gauss_memory_ceiling,gauss_arithmetic_ceiling,gauss_x_floor"
    ",sobel_memory_ceiling,sobel_arithmetic_ceiling,sobel_x_floor"
    ",nonmax_memory_ceiling,nonmax_arithmetic_ceiling,nonmax_x_floor"
    ",lowhigh_memory_ceiling,lowhigh_arithmetic_ceiling,lowhigh_x_floor"
    ",hysteresis_memory_ceiling,hysteresis_arithmetic_ceiling,hysteresis_x_floor";

// A CSV figure as a double, or NaN for an empty field.
static double csvFigure(const std::string& field) { return field.empty() ? NAN : strtod(field.c_str(), nullptr); }

// Builds the line each run should have from the JSON and compares whole lines. Counts are compared
// as text. The figures with fractions are compared as numbers first and then blanked on both
// sides, so the CSV may write their digits in its own way.
void expectCsvMatchesJson(const std::string& csv, const nlohmann::json& document, const std::string& label) {
    ASSERT_EQ(kCsvHeader + "\n", csv.substr(0, kCsvHeader.size() + 1)) << label;
    const std::vector<std::vector<std::string>> rows = csvRows(csv);
    // Row 0 is the header. The counter runs on across the implementations, because their runs
    // follow each other in table order.
    size_t row = 1;
    for (const Implementation& implementation : implementations) {
        if (!document["implementations"].contains(implementation.name)) continue;
        const nlohmann::json& runs = document["implementations"][implementation.name]["runs"];
        for (size_t i = 0; i < runs.size(); i++, row++) {
            ASSERT_LT(row, rows.size()) << label;
            // Runs are numbered from 1 in the file and from 0 in the JSON.
            std::vector<std::string> want = {implementation.name, std::to_string(i + 1)};
            for (const std::string& key : kStageKeys) want.push_back(std::to_string(runs[i][key].get<uint64_t>()));
            want.push_back(std::to_string(runs[i]["total"].get<uint64_t>()));
            want.push_back(runs[i]["valid"].get<bool>() ? "true" : "false");
            for (const std::string& key : kStageKeys) {
                for (const char* count : {"context_switches", "migrations", "page_faults"}) {
                    const nlohmann::json& value = runs[i]["counters"][key][count];
                    // A refused counter is an empty field, which keeps it apart from a count of 0.
                    want.push_back(value.is_null() ? "" : std::to_string(value.get<uint64_t>()));
                }
            }
            for (const std::string& key : kStageKeys) {
                for (const char* count : {"instructions", "core_cycles", "branch_misses", "llc_misses", "llc_references"}) {
                    const nlohmann::json& value = runs[i]["counters"][key][count];
                    want.push_back(value.is_null() ? "" : std::to_string(value.get<uint64_t>()));
                }
                // The rates are figures: compared as numbers below.
                want.push_back("");
                want.push_back("");
            }
            const nlohmann::json& ceilings = document["ceilings"];
            for (const std::string& key : kStageKeys) {
                for (const char* ceiling : {"memory", "arithmetic"}) {
                    // Run i of the ceilings stands beside run i of the implementation, so the same
                    // ceiling values come again under each implementation. Without ceilings these
                    // fields are empty.
                    want.push_back(ceilings.is_null() ? ""
                                                      : std::to_string(ceilings["stages"][key][ceiling]["runs"][i].get<uint64_t>()));
                }
                want.push_back("");
            }
            // The offsets below index into the line, so its length has to be right first.
            ASSERT_EQ(want.size(), rows[row].size()) << label << " row " << row;
            std::vector<std::string> got = rows[row];
            // With six stages these are 28 and 70.
            const size_t rates = 10 + 3 * kStageCount, floors = rates + 7 * kStageCount;
            const uint64_t pixels = document["context"]["image"]["width"].get<uint64_t>() *
                                    document["context"]["image"]["height"].get<uint64_t>();
            for (int stage = 0; stage < kStageCount; stage++) {
                const nlohmann::json& counts = runs[i]["counters"][kStageKeys[stage]];
                // Five counts come before the two rates. For stage 1 this is 28 + 7 + 5 = 40, with
                // the instructions per cycle at 41.
                const size_t at = rates + 7 * size_t(stage) + 5;
                // Both rates are left empty when the cycle count is 0, even the one per pixel,
                // which does not divide by it.
                if (counts["instructions"].is_null() || counts["core_cycles"].get<uint64_t>() == 0) {
                    EXPECT_EQ("", got[at]) << label << " row " << row;
                    EXPECT_EQ("", got[at + 1]) << label << " row " << row;
                } else {
                    const double instructions = counts["instructions"].get<double>();
                    // Compared without tolerance, so the CSV must write enough digits for the same
                    // double to be read back.
                    EXPECT_EQ(instructions / double(pixels), csvFigure(got[at])) << label << " row " << row;
                    EXPECT_EQ(instructions / counts["core_cycles"].get<double>(), csvFigure(got[at + 1]))
                        << label << " row " << row;
                }
                // Now as empty as their places in `want`, so the comparison of the whole line
                // passes over them.
                got[at] = got[at + 1] = "";
                // The implementation's cost over the floor, its JSON figure.
                const size_t floor = floors + 3 * size_t(stage) + 2;
                const nlohmann::json& multiple =
                    document["implementations"][implementation.name]["summary"][kStageKeys[stage]]["x_floor"];
                if (multiple.is_null()) {
                    EXPECT_EQ("", got[floor]) << label << " row " << row;
                } else {
                    EXPECT_EQ(multiple.get<double>(), csvFigure(got[floor])) << label << " row " << row;
                }
                got[floor] = "";
            }
            EXPECT_EQ(want, got) << label << " row " << row;
        }
    }
    // Fails when the file has more lines than the JSON has runs.
    EXPECT_EQ(row, rows.size()) << label;
}

// The chart's bar colour of each row of the implementation table, and its
// speed-up colours: faster, slower, cannot tell.
static const uint8_t kBarColours[][3] = {{0xcc, 0x79, 0xa7}, {0x00, 0x9e, 0x73}, {0x56, 0xb4, 0xe9},
                                         {0xf0, 0xe4, 0x42}, {0xe6, 0x9f, 0x00}, {0x99, 0x99, 0x99}};
static const uint8_t kSpeedupColours[3][3] = {{0x00, 0x72, 0xb2}, {0xd5, 0x5e, 0x00}, {0x8c, 0x8c, 0x8c}};

// The first row of the plot, below every legend.
static const size_t kBelowLegends = 140;

// Renders the SVG to a PNG and counts pixels by colour, to check what is really drawn and not just
// what the markup says. `rendered` is set only once the PNG has been decoded; on the earlier
// returns a failure is recorded and the counts mean nothing.
RenderedChart renderChart(const std::string& svgPath, const std::string& pngPath) {
    RenderedChart chart;
    if (std::string(RSVG_CONVERT).empty()) {
        ADD_FAILURE() << "rsvg-convert not found: install Debian's librsvg2-bin";
        return chart;
    }
    // The word is echoed only if the converter succeeded, which makes the exit status visible in
    // the output. Its error messages are merged in for the failure text.
    const std::string out =
        shellOutput(std::string(RSVG_CONVERT) + " -o '" + pngPath + "' '" + svgPath + "' 2>&1 && echo RENDERED");
    if (out.find("RENDERED") == std::string::npos) {
        ADD_FAILURE() << "rsvg-convert failed: " << out;
        return chart;
    }
    unsigned char* rgba = nullptr;
    unsigned w = 0, h = 0;
    if (lodepng_decode32_file(&rgba, &w, &h, pngPath.c_str()) != 0) {
        ADD_FAILURE() << "the rendered chart is no PNG";
        return chart;
    }
    chart.rendered = true;
    chart.width = w;
    chart.height = h;
    chart.bars.assign(kImplCount, 0);
    chart.barsInColumn.assign(kImplCount, 0);
    static_assert(sizeof kBarColours / sizeof *kBarColours >= kImplCount, "a bar colour for every row");
    // Exact and opaque matches only: the blended pixels along a smoothed edge count for no colour.
    // Four bytes a pixel, row by row.
    const auto is = [&](size_t x, size_t y, const uint8_t* c) {
        const unsigned char* p = rgba + 4 * (y * w + x);
        return p[0] == c[0] && p[1] == c[1] && p[2] == c[2] && p[3] == 255;
    };
    static const uint8_t kWhite[3] = {255, 255, 255};
    for (size_t y = 0; y < h; y++) {
        for (size_t x = 0; x < w; x++) {
            for (uint8_t which = 0; which < kImplCount; which++) chart.bars[which] += is(x, y, kBarColours[which]);
            for (size_t k = 0; k < 3; k++) chart.speedupColours[k] += is(x, y, kSpeedupColours[k]);
            const bool white = is(x, y, kWhite);
            chart.white += white;
            // The margin is two pixels on each side; at a width of 900 these are columns 0, 1, 898
            // and 899. Anything there that is not plain white counts, which shows drawing that was
            // cut off.
            chart.inkAtEdge += !white && (x < 2 || x + 2 >= w || y < 2 || y + 2 >= h);
        }
    }
    for (uint8_t which = 0; which < kImplCount; which++) {
        for (size_t x = 0; x < w; x++) {
            size_t runs = 0;
            // Below the legends, whose swatches stand where long bars may reach.
            for (size_t y = kBelowLegends; y < h; y++) {
                // Counts the places where the colour begins when going down the column, so a bar
                // counts once however thick it is. The row above is readable because y starts well
                // below 0.
                runs += is(x, y, kBarColours[which]) && !is(x, y - 1, kBarColours[which]);
            }
            // Bars have different lengths, so a column far to the right misses the short ones. The
            // largest count over the columns is the number of bars that stand above each other at
            // one place.
            chart.barsInColumn[which] = std::max(chart.barsInColumn[which], runs);
        }
    }
    free(rgba);
    return chart;
}

// Reads each speed-up group from the markup. The interval comes twice: as written in the data
// attributes, and as drawn, worked back from the whisker's ends with the axis labels. The two come
// from different parts of the chart, so a misplaced whisker shows.
std::vector<ChartSpeedup> chartSpeedups(const std::string& svg) {
    // The labelled ticks of the speed-up axis ("2x"), for the positions of
    // the whiskers' ends: the first and the last one span it.
    std::vector<std::pair<double, double>> ticks;  // value, x
    const std::regex tick("<text x=\"([0-9.]+)\" y=\"[0-9.]+\" text-anchor=\"middle\">([0-9.e+-]+)x</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator(); ++it) {
        ticks.push_back({std::stod((*it)[2]), std::stod((*it)[1])});
    }
    // Groups: 1 colour class, 2 implementation, 3 stage, 4 and 5 the interval, 6 the label, 7 and
    // 8 the whisker's ends. The interval and the whisker are optional, so their groups may be
    // unmatched and are tested before they are converted.
    const std::regex group("<g class=\"speedup (\\w+)\" data-impl=\"(\\w+)\" data-stage=\"(\\w+)\""
                           "(?: data-low=\"([^\"]+)\" data-high=\"([^\"]+)\")?[^>]*>\n"
                           "<text [^>]*>([^<]*)</text>\n"
                           "(?:<line class=\"whisker\" x1=\"([0-9.]+)\" y1=\"[0-9.]+\" x2=\"([0-9.]+)\")?");
    std::vector<ChartSpeedup> speedups;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), group); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        ChartSpeedup s;
        s.colourClass = m[1];
        s.impl = m[2];
        s.stage = m[3];
        s.label = m[6];
        s.hasInterval = m[4].matched;
        if (s.hasInterval) {
            s.low = std::stod(m[4]);
            s.high = std::stod(m[5]);
        }
        // Two labelled ticks are needed to fix the scale; with fewer the drawn values keep their
        // defaults.
        if (m[7].matched && ticks.size() >= 2) {
            const auto valueAt = [&](double x) {
                const auto& [v0, x0] = ticks.front();
                const auto& [v1, x1] = ticks.back();
                // The axis is logarithmic: equal distances are equal factors. With 0.5 at x = 100
                // and 8 at x = 500, x = 200 is a quarter of the way, so the value is 0.5 * 16^0.25
                // = 1.
                return v0 * pow(v1 / v0, (x - x0) / (x1 - x0));
            };
            s.drawnLow = valueAt(std::stod(m[7]));
            s.drawnHigh = valueAt(std::stod(m[8]));
        }
        speedups.push_back(s);
    }
    return speedups;
}

// Looks up a drawn speed-up for each implementation and stage of the JSON comparison and checks
// label, interval, position and colour. The count at the end catches groups that the JSON knows
// nothing of.
void expectChartMatchesJson(const std::string& svg, const nlohmann::json& document, const std::string& label) {
    const std::vector<ChartSpeedup> drawn = chartSpeedups(svg);
    size_t expected = 0;
    for (auto entry = document["comparison"]["implementations"].begin();
         entry != document["comparison"]["implementations"].end(); ++entry) {
        for (const std::string& key : kStageKeys) {
            expected++;
            const std::string where = label + ": " + entry.key() + " " + key;
            const auto found = std::find_if(drawn.begin(), drawn.end(), [&](const ChartSpeedup& s) {
                return s.impl == entry.key() && s.stage == key;
            });
            ASSERT_NE(drawn.end(), found) << where;
            // rfind with position 0 tests whether the label starts with the name; the space keeps
            // a name from matching a longer one that begins with it.
            EXPECT_EQ(0u, found->label.rfind(entry.key() + " ", 0)) << where << ": " << found->label;
            const nlohmann::json& interval = entry.value()["stages"][key]["speedup_interval"];
            ASSERT_EQ(!interval.is_null(), found->hasInterval) << where;
            if (interval.is_null()) {
                // Without an interval nothing can be said about faster or slower, and there are no
                // ends to compare.
                EXPECT_EQ("unclear", found->colourClass) << where;
                continue;
            }
            const double low = interval[0].get<double>(), high = interval[1].get<double>();
            // The attributes must give the JSON's numbers exactly. The drawn ends below may be off
            // by 0.1 %, because coordinates are rounded.
            EXPECT_EQ(low, found->low) << where;
            EXPECT_EQ(high, found->high) << where;
            EXPECT_NEAR(low, found->drawnLow, 1e-3 * low) << where;
            EXPECT_NEAR(high, found->drawnHigh, 1e-3 * high) << where;
            // Coloured only if the whole interval lies on one side of 1: 1.05 to 1.20 is faster,
            // 0.90 to 1.10 is unclear, and so is an interval that just touches 1.
            EXPECT_EQ(low > 1 ? "faster" : high < 1 ? "slower" : "unclear", found->colourClass) << where;
        }
    }
    EXPECT_EQ(expected, drawn.size()) << label;
}

// Checks that each stage has its floor mark, with the JSON's figure in the attribute and the line
// at the matching place on the cycles axis.
void expectFloorMarksMatchJson(const std::string& svg, const nlohmann::json& document, const std::string& label) {
    // The cycles axis: its labels are plain numbers, the speed-up axis's end in "x".
    std::vector<std::pair<double, double>> ticks;  // value, x
    // Requires the closing tag right after the number, so "2x" from the other axis does not match.
    // Mixing the two axes would spoil the scale.
    const std::regex tick("<text x=\"([0-9.]+)\" y=\"[0-9.]+\" text-anchor=\"middle\">([0-9.e+-]+)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator(); ++it) {
        ticks.push_back({std::stod((*it)[2]), std::stod((*it)[1])});
    }
    ASSERT_GE(ticks.size(), 2u) << label;
    const auto valueAt = [&](double x) {
        const auto& [v0, x0] = ticks.front();
        const auto& [v1, x1] = ticks.back();
        // The same logarithmic reading as in chartSpeedups, here on the cycles axis.
        return v0 * pow(v1 / v0, (x - x0) / (x1 - x0));
    };
    const std::regex mark("<line class=\"floor\" data-stage=\"(\\w+)\" data-floor=\"([^\"]+)\" x1=\"([0-9.]+)\" "
                          "y1=\"[0-9.]+\" x2=\"([0-9.]+)\"");
    std::set<std::string> marked;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), mark); it != std::sregex_iterator(); ++it) {
        const std::string key = (*it)[1];
        marked.insert(key);
        const double floor = document["ceilings"]["stages"][key]["floor"].get<double>();
        EXPECT_EQ(floor, std::stod((*it)[2])) << label << " " << key;
        // Equal x at both ends: the mark is a vertical line.
        EXPECT_EQ((*it)[3].str(), (*it)[4].str()) << label << " " << key;
        EXPECT_NEAR(floor, valueAt(std::stod((*it)[3])), 2e-3 * floor) << label << " " << key;
    }
    EXPECT_EQ(std::set<std::string>(kStageKeys.begin(), kStageKeys.end()), marked) << label;
}

// Makes runs whose stages lie evenly between mean * (1 - spread) and mean * (1 + spread), in
// shuffled order. Five runs with a mean of 1000 and a spread of 0.1 give 900, 950, 1000, 1050 and
// 1100. The spread must not exceed 1, or the lowest values would turn negative before the
// conversion to an unsigned number.
std::vector<Benchmark> spreadRuns(size_t count, const std::array<uint64_t, 6>& means, double spread, uint32_t seed) {
    std::vector<double> offsets;
    // Steps from -1 to 1, which balance out, so the mean stays as given apart from rounding. A
    // single run gets 0, since the division would be by zero.
    for (size_t k = 0; k < count; k++) offsets.push_back(count == 1 ? 0 : -1 + 2 * double(k) / double(count - 1));
    std::mt19937 rng(seed);
    // The order is fixed by the seed, so a test gets the same runs each time it is run with the
    // same library.
    std::shuffle(offsets.begin(), offsets.end(), rng);
    std::vector<Benchmark> runs;
    // One offset for all stages of a run: they are slow or fast together, and the total varies by
    // the same share. Adding 0.5 rounds to the nearest whole cycle.
    for (double offset : offsets) {
        Benchmark run = {};
        for (int stage = 0; stage < kStageCount; stage++) {
            run.*stageFields[stage] = uint64_t(double(means[stage]) * (1 + spread * offset) + 0.5);
        }
        runs.push_back(run);
    }
    return runs;
}

// Fills a result set as if the given runs had been measured. `lists` needs an entry for each row
// in `which`, in the same order. The results point into this object's own parameters and run
// lists, so those lists must not be resized afterwards and the object must outlive any use of the
// results.
SyntheticResults::SyntheticResults(uint32_t width, uint32_t height, const std::vector<uint8_t>& which,
                                   const std::vector<std::vector<Benchmark>>& lists)
    : runs(lists) {
    // Taken from the first list alone; each measurement below also carries the length of its own
    // list.
    params.times = lists.empty() ? 0 : uint32_t(lists[0].size());
    params.gaussRadius = 2;
    params.gaussSigma = 1.4f;
    params.minThreshold = 30;
    params.maxThreshold = 120;
    params.load_bpp = 4;
    params.src_path = "in.png";
    params.noisePercent = float(kDefaultNoisePercent);
    // Two or more rows make a comparison, a single one a plain benchmark run of that row.
    params.compare = which.size() >= 2;
    params.benchmark = !params.compare;
    params.impl = which.empty() ? uint8_t(kImplScalar) : which[0];
    results.params = &params;
    results.width = width;
    results.height = height;
    results.compared = params.compare;
    // A fixed clock rate makes times predictable: 3000000 cycles are one millisecond.
    results.tscHz = 3e9;
    for (size_t m = 0; m < which.size(); m++) {
        Measurement* measured = &results.measured[results.measuredCount++];
        measured->which = which[m];
        measured->runs = runs[m].data();
        measured->times = uint32_t(runs[m].size());
    }
    // Comes last, because the summaries are worked out from the runs attached above.
    summarizeMeasurements(&results);
}

#include "Report.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Baseline.h"
#include "Disturbances.h"
#include "Log.h"

void printSummary(const BenchmarkSummary* summary) {
    for (int stage = 0; stage < kStageCount; stage++) {
        // The figures start at the second tab stop, column 16, whatever the label's length.
        log_info("%s%sTime %lld \n", stageLabels[stage], strlen(stageLabels[stage]) < 8 ? "\t\t" : "\t",
                 (long long)summary->stageMeans[stage]);
    }
    log_info("\nTotal: \t\t%lld \n", (long long)summary->totalMean);
    log_info("\nDeviation:\t%f (%.02f%%)\n", summary->deviation, summary->deviationPercent);
    log_info("\nOutliers:\t%d (%.02f%%)\n", int(summary->outliers), double(summary->outlierPercent));
}

// A stage's mean, or the mean total for stage kStageCount.
static uint64_t meanOf(const Measurement* measured, int stage) {
    return stage == kStageCount ? measured->summary.totalMean : measured->summary.stageMeans[stage];
}

static std::string nameOf(const Measurement* measured) { return implementations[measured->which].name; }

// Width of a column: at least `least`, and two blanks more than its heading.
static int columnWidth(const std::string& heading, int least) {
    return std::max(least, int(heading.size()) + 2);
}

// Names joined as a sentence: "A", "A and B", "A, B and C".
static std::string sentenceList(const std::vector<std::string>& names) {
    std::string text;
    for (size_t k = 0; k < names.size(); k++) {
        text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
    }
    return text;
}

// Whether the other vectorised implementations give the first one's pixels:
// one line for all that do, one line with the counts for each that does not.
static void printAgreementWithFirst(const Results* results) {
    const std::string firstName = nameOf(&results->measured[1]);
    std::vector<std::string> same;
    for (uint32_t m = 2; m < results->measuredCount; m++) {
        const Comparison* comparison = &results->comparisons[m];
        bool identical = comparison->finalPixelsFromFirst == 0;
        for (const StageDifference& difference : comparison->stagesFromFirst) identical &= difference.pixels == 0;
        if (identical) {
            same.push_back(nameOf(&results->measured[m]));
            continue;
        }
        log_info("%s differs from %s (pixels, each stage given the %s stages' input):", nameOf(&results->measured[m]).c_str(),
                 firstName.c_str(), nameOf(&results->measured[0]).c_str());
        for (int stage = 0; stage < kStageCount; stage++) {
            log_info(" %s %llu,", stageLabels[stage], (unsigned long long)comparison->stagesFromFirst[stage].pixels);
        }
        log_info(" final edges %llu\n", (unsigned long long)comparison->finalPixelsFromFirst);
    }
    if (!same.empty()) {
        log_info("%s %s %s's pixels in every stage and in the final edges\n", sentenceList(same).c_str(),
                 same.size() == 1 ? "gives" : "give", firstName.c_str());
    }
}

// The speed-up of implementation m over the scalar one for every stage and
// the total, with its 95 % interval; "-" where there is none.
struct SpeedupCells {
    std::string speedup[kStageCount + 1];
    std::string interval[kStageCount + 1];
};
static SpeedupCells speedupCells(const Results* results, uint32_t m) {
    const Measurement* reference = &results->measured[0];
    const Measurement* measured = &results->measured[m];
    SpeedupCells cells;
    for (int stage = 0; stage <= kStageCount; stage++) {
        double speedup = 0;
        char text[64] = "-";
        if (speedupOf(meanOf(reference, stage), meanOf(measured, stage), &speedup)) {
            snprintf(text, sizeof text, "%.2fx", speedup);
        }
        cells.speedup[stage] = text;
        const SpeedupInterval& cell = measured->speedupIntervals[stage];
        snprintf(text, sizeof text, "-");
        if (cell.known) snprintf(text, sizeof text, "[%.2f, %.2f]", cell.interval.low, cell.interval.high);
        cells.interval[stage] = text;
    }
    return cells;
}

// Width of a column: two blanks more than its heading or its widest cell, at least `least`.
static int cellsWidth(const std::string& heading, const std::string* cells, int least) {
    int width = columnWidth(heading, least);
    for (int row = 0; row <= kStageCount; row++) width = std::max(width, int(cells[row].size()) + 2);
    return width;
}

// Two tables. The first: each vectorised implementation's speed-up over the
// scalar one, with its interval beside it. The second: with two
// implementations both one's cycles, then every implementation's cycles per
// pixel, and where the first vectorised implementation's pixels differ from
// the scalar ones. With more implementations the cycles stay in their
// reports above, and a line says whether the others give the first
// vectorised one's pixels. Split so that four implementations still fit in
// 120 columns.
void printComparison(const Results* results) {
    const Measurement* measured = results->measured;
    const uint32_t count = results->measuredCount;
    const bool withCycles = count == 2;
    const std::string scalarName = nameOf(&measured[0]);
    const uint64_t pixels = uint64_t(results->width) * results->height;
    log_info("\nComparison on %u x %u = %llu pixels (differing pixels: each %s stage given the %s stages' input)\n",
             results->width, results->height, (unsigned long long)pixels, nameOf(&measured[1]).c_str(),
             scalarName.c_str());

    std::vector<SpeedupCells> cells(count);
    std::vector<int> speedupWidth(count), intervalWidth(count);
    log_info("%-12s", "Stage");
    for (uint32_t m = 1; m < count; m++) {
        cells[m] = speedupCells(results, m);
        const std::string heading = scalarName + "/" + nameOf(&measured[m]);
        speedupWidth[m] = cellsWidth(heading, cells[m].speedup, 9);
        intervalWidth[m] = cellsWidth("95% interval", cells[m].interval, 0);
        log_info("%*s%*s", speedupWidth[m], heading.c_str(), intervalWidth[m], "95% interval");
    }
    log_info("\n");
    for (int stage = 0; stage <= kStageCount; stage++) {
        log_info("%-12s", stage == kStageCount ? "Total" : stageLabels[stage]);
        for (uint32_t m = 1; m < count; m++) {
            log_info("%*s%*s", speedupWidth[m], cells[m].speedup[stage].c_str(), intervalWidth[m],
                     cells[m].interval[stage].c_str());
        }
        log_info("\n");
    }

    std::vector<int> cyclesWidth(count), perPixelWidth(count);
    log_info("\n%-12s", "Stage");
    for (uint32_t m = 0; m < count && withCycles; m++) {
        const std::string heading = nameOf(&measured[m]) + " cycles";
        cyclesWidth[m] = columnWidth(heading, 14);
        log_info("%*s", cyclesWidth[m], heading.c_str());
    }
    for (uint32_t m = 0; m < count; m++) {
        const std::string heading = nameOf(&measured[m]) + " cyc/px";
        perPixelWidth[m] = columnWidth(heading, 12);
        log_info("%*s", perPixelWidth[m], heading.c_str());
    }
    log_info("%12s%10s\n", "Differing", "Max diff");
    for (int stage = 0; stage <= kStageCount; stage++) {
        const bool total = stage == kStageCount;
        log_info("%-12s", total ? "Total" : stageLabels[stage]);
        for (uint32_t m = 0; m < count && withCycles; m++) {
            log_info("%*llu", cyclesWidth[m], (unsigned long long)meanOf(&measured[m], stage));
        }
        for (uint32_t m = 0; m < count; m++) {
            log_info("%*.2f", perPixelWidth[m], double(meanOf(&measured[m], stage)) / double(pixels));
        }
        if (total) {
            log_info("\n");
        } else {
            const StageDifference* difference = &results->comparisons[1].stages[stage];
            log_info("%12llu%10u\n", (unsigned long long)difference->pixels, unsigned(difference->maxDifference));
        }
    }
    const Comparison* comparison = &results->comparisons[1];
    const double edgeShare =
        comparison->scalarEdges == 0 ? 0.0 : double(comparison->finalPixels) / double(comparison->scalarEdges) * 100;
    log_info("Final edge pixels differing: %llu (%.2f%% of all pixels, %.2f%% of the %llu %s edge pixels)\n",
             (unsigned long long)comparison->finalPixels, double(comparison->finalPixels) / double(pixels) * 100,
             edgeShare, (unsigned long long)comparison->scalarEdges, scalarName.c_str());
    printAgreementWithFirst(results);
}

namespace {

std::string percentText(double percent) {
    char text[48];
    snprintf(text, sizeof text, "%+.2f%%", percent);
    return text;
}

}  // namespace

// Columns right-aligned two blanks apart, each as wide as its widest cell;
// the verdict last, left-aligned, so no line ends in blanks.
void printBaselineTable(const BaselineTable* table) {
    const char* headings[] = {"Impl", "Stage", "Baseline cyc/px", "Current cyc/px", "Change", "95% interval",
                              "Verdict"};
    constexpr int kColumns = 7;
    std::vector<std::vector<std::string>> lines(1, std::vector<std::string>(headings, headings + kColumns));
    for (const BaselineRow& row : table->rows) {
        char baseline[48], current[48];
        snprintf(baseline, sizeof baseline, "%.2f", row.baselinePerPixel);
        snprintf(current, sizeof current, "%.2f", row.currentPerPixel);
        lines.push_back({implementations[row.which].name, row.stage == kStageCount ? "Total" : stageLabels[row.stage],
                         baseline, current, row.hasChange ? percentText(row.changePercent) : "-",
                         row.hasInterval ? "[" + percentText(row.lowPercent) + ", " + percentText(row.highPercent) + "]"
                                         : "-",
                         verdictText(row)});
    }
    size_t widths[kColumns] = {};
    for (const auto& line : lines) {
        for (int column = 0; column < kColumns; column++) widths[column] = std::max(widths[column], line[column].size());
    }
    log_info("\nAgainst the baseline \"%s\" (cycles per pixel of the kept runs; change with its 95%% interval; "
             "no change within +-%g%%)\n",
             table->path.c_str(), table->noisePercent);
    for (const auto& line : lines) {
        // The names left-aligned, the figures right-aligned, the verdict left-aligned.
        log_info("%-*s  %-*s", int(widths[0]), line[0].c_str(), int(widths[1]), line[1].c_str());
        for (int column = 2; column < kColumns - 1; column++) log_info("  %*s", int(widths[column]), line[column].c_str());
        log_info("  %s\n", line[kColumns - 1].c_str());
    }
}

// Lines of cells: the first column left-aligned, the figures right-aligned,
// and the last column, when `lastText` is set, left-aligned with no blanks
// after it. Columns two blanks apart, each as wide as its widest cell.
static void printAligned(const std::vector<std::vector<std::string>>& lines, bool lastText) {
    std::vector<size_t> widths(lines[0].size(), 0);
    for (const auto& line : lines) {
        for (size_t column = 0; column < line.size(); column++) widths[column] = std::max(widths[column], line[column].size());
    }
    for (const auto& line : lines) {
        std::string text = line[0] + std::string(widths[0] - line[0].size(), ' ');
        const size_t figures = lastText ? line.size() - 1 : line.size();
        for (size_t column = 1; column < figures; column++) {
            text += "  " + std::string(widths[column] - line[column].size(), ' ') + line[column];
        }
        if (lastText && !line.back().empty()) text += "  " + line.back();
        log_info("%s\n", text.c_str());
    }
}

static std::string figureText(const char* format, double value) {
    char text[48];
    snprintf(text, sizeof text, format, value);
    return text;
}

// Each stage's two ceilings, which binds and every implementation's cost as
// a multiple of the floor; last, the implementations within
// kAtSpeedMultiple of it.
static void printFloors(const Results* results) {
    const StageCeilings* ceilings = &results->ceilings;
    if (!ceilings->measured) return;
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> heading = {"Stage", "Memory", "Arithmetic", "Binds"};
    for (uint32_t m = 0; m < results->measuredCount; m++) heading.push_back(nameOf(&results->measured[m]) + " x floor");
    heading.push_back(figureText("Within %.1fx", kAtSpeedMultiple));
    lines.push_back(heading);
    for (int stage = 0; stage < kStageCount; stage++) {
        const StageCeiling* ceiling = &ceilings->stages[stage];
        std::vector<std::string> line = {stageLabels[stage], figureText("%.2f", ceiling->memory),
                                         figureText("%.2f", ceiling->arithmetic),
                                         memoryBinds(ceiling) ? "memory" : "arithmetic"};
        std::vector<std::string> atFloor;
        const char* standing = "";
        for (uint32_t m = 0; m < results->measuredCount; m++) {
            const Measurement* measured = &results->measured[m];
            const auto& floor = measured->floorMultiples[stage];
            line.push_back(floor.known ? figureText("%.2f", floor.multiple) : "-");
            if (!floor.known || *standingOf(floor.multiple, ceiling) == '\0') continue;
            standing = standingOf(floor.multiple, ceiling);
            atFloor.push_back(nameOf(measured));
        }
        // With one implementation the column is its own; with several it names them.
        const std::string who = results->measuredCount > 1 && !atFloor.empty() ? sentenceList(atFloor) + " " : "";
        line.push_back(atFloor.empty() ? "-" : who + standing);
        lines.push_back(line);
    }
    log_info("\nFloors on %u x %u pixels: each stage's ceilings with %s vectors, cycles per pixel (median of %u "
             "runs); x floor: its mean over the larger one\n",
             results->width, results->height, ceilings->set, ceilings->runs);
    printAligned(lines, true);
}

// "-counters": each stage's instructions per pixel and per cycle over the
// kept runs whose hardware counters were read.
static void printHardwareCounters(const Results* results) {
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> heading = {"Stage"};
    for (uint32_t m = 0; m < results->measuredCount; m++) {
        heading.push_back(nameOf(&results->measured[m]) + " instr/px");
        heading.push_back(nameOf(&results->measured[m]) + " IPC");
    }
    lines.push_back(heading);
    for (int stage = 0; stage < kStageCount; stage++) {
        std::vector<std::string> line = {stageLabels[stage]};
        for (uint32_t m = 0; m < results->measuredCount; m++) {
            const auto& cell = results->measured[m].hardwareRates[stage];
            line.push_back(cell.known ? figureText("%.2f", cell.rates.instructionsPerPixel) : "-");
            line.push_back(cell.known ? figureText("%.2f", cell.rates.instructionsPerCycle) : "-");
        }
        lines.push_back(line);
    }
    log_info("\nHardware counters: instructions per pixel and per core cycle of each stage ('-': not counted)\n");
    printAligned(lines, false);
}

void printReports(const Results* results) {
    const bool compared = results->compared;
    for (uint32_t m = 0; m < results->measuredCount; m++) {
        const Measurement* measured = &results->measured[m];
        if (compared) log_info("%s=== %s ===\n", m == 0 ? "" : "\n", implementations[measured->which].heading);
        printSummary(&measured->summary);
    }
    if (compared) printComparison(results);
    // After every line the report has always had.
    printFloors(results);
    if (results->params->counters && results->measuredCount > 0) printHardwareCounters(results);
    // On standard error: standard output stays what it always was.
    fputs(disturbanceWarnings(results).c_str(), stderr);
}

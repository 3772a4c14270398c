#include "SvgChart.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CpuFeatures.h"
#include "Disturbances.h"
#include "Implementations.h"
#include "StageCounters.h"

// Text as it may stand in the chart: invalid UTF-8 (a file name can hold
// any bytes) becomes U+FFFD, control characters '?', markup characters entities.
static std::string escapeXml(const std::string& text) {
    // The round trip through JSON does the repair: the serialiser replaces invalid sequences, and
    // parsing its output removes the quotes and escapes it added.
    const std::string valid = nlohmann::json::parse(nlohmann::json(text).dump(
                                                        -1, ' ', false, nlohmann::json::error_handler_t::replace))
                                  .get<std::string>();
    std::string escaped;
    for (char c : valid) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
            // negative, compare below 0x20 and turn into question marks. Tabs and line breaks are
            // replaced too.
            default: escaped += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
    }
    return escaped;
}

static std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(size_t(length > 0 ? length : 0), '\0');
    vsnprintf(&text[0], text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

// The file name of a path, without its folders.
static std::string fileNameOf(const char* path) {
    const std::string whole = path == nullptr ? "" : path;
    const size_t slash = whole.find_last_of('/');
    return slash == std::string::npos ? whole : whole.substr(slash + 1);
}

// At most `most` characters of `text` (valid UTF-8): a longer one keeps its
// start and its end, joined by an ellipsis.
static std::string shortened(const std::string& text, size_t most) {
    std::vector<std::string> characters;
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xc0) == 0x80) length++;
        characters.push_back(text.substr(i, length));
        i += length;
    }
    if (characters.size() <= most || most < 3) return text;
    const size_t front = (most - 1) / 2, back = most - 1 - front;
    std::string cut;
    for (size_t k = 0; k < front; k++) cut += characters[k];
    cut += "\u2026";
    for (size_t k = characters.size() - back; k < characters.size(); k++) cut += characters[k];
    return cut;
}

// A logarithmic axis from `low` to `high`, with its labelled ticks.
struct LogAxis {
    double low, high;
    std::vector<double> ticks;
    // 0 at `low`, 1 at `high`.
    double position(double value) const { return log(value / low) / log(high / low); }
};

// The values 1, 2 and 5 times a power of ten from `low` to `high`; over more
// than three decades the powers of ten alone.
static std::vector<double> logTicks(double low, double high) {
    std::vector<double> ticks;
    const bool decadesOnly = high / low > 1001;
    for (double power = pow(10, floor(log10(low) + 1e-9)); power <= high * (1 + 1e-9); power *= 10) {
        for (double multiple : {1.0, 2.0, 5.0}) {
            if (decadesOnly && multiple != 1) continue;
            // Rounded to its decimal value, so that the labels read 0.2 and not 0.20000000000000001.
            const double tick = strtod(format("%.6g", power * multiple).c_str(), nullptr);
            if (tick >= low * (1 - 1e-9) && tick <= high * (1 + 1e-9)) ticks.push_back(tick);
        }
    }
    return ticks;
}

// Cycles per pixel from `smallest` to `largest` (0 when there is none):
// whole decades, the smallest bar at least a seventh of a decade long.
static LogAxis cyclesAxis(double smallest, double largest) {
    if (!(smallest > 0)) smallest = largest = 1;
    LogAxis axis;
    axis.low = pow(10, floor(log10(smallest) - 0.15));
    axis.high = pow(10, ceil(log10(largest)));
    if (axis.high <= axis.low * 1.5) axis.high = axis.low * 10;
    axis.ticks = logTicks(axis.low, axis.high);
    return axis;
}

// Speed-ups from `smallest` to `largest`, 1 always inside: from a 1-2-5
// value below to one above, drawn `panelWidth` pixels wide.
static LogAxis speedupAxis(double smallest, double largest, double panelWidth) {
    smallest = std::min(smallest, 1.0) / 1.1;
    largest = std::max(largest, 1.0) * 1.1;
    const double steps[] = {1, 2, 5, 10};
    LogAxis axis;
    const double lowPower = pow(10, floor(log10(smallest)));
    axis.low = lowPower;
    for (double step : steps) {
        if (step * lowPower <= smallest) axis.low = step * lowPower;
    }
    const double highPower = pow(10, floor(log10(largest)));
    axis.high = 10 * highPower;
    for (int k = 3; k >= 0; k--) {
        if (steps[k] * highPower >= largest) axis.high = steps[k] * highPower;
    }
    // 1x and the powers of ten first, then 2 and 5 times them wherever they
    // stand clear of the others: labels about 30 pixels wide must not meet.
    const std::vector<double> all = logTicks(axis.low, axis.high);
    const double clearance = 32.0 / panelWidth;
    for (const bool decades : {true, false}) {
        for (const double tick : all) {
            const double digits = log10(tick);
            if (decades != (fabs(digits - round(digits)) < 1e-9)) continue;
            bool clear = true;
            for (const double kept : axis.ticks) clear = clear && fabs(axis.position(tick) - axis.position(kept)) >= clearance;
            if (clear) axis.ticks.push_back(tick);
        }
    }
    std::sort(axis.ticks.begin(), axis.ticks.end());
    return axis;
}

// One colour per row of the implementation table, in table order, from a
// palette that readers with any common colour blindness can tell apart. None
// is black, the colour of the floor marks and of the marks of cut bars.
static const char* const barColours[] = {"#cc79a7", "#009e73", "#56b4e9", "#f0e442", "#e69f00", "#999999"};
// The remainder keeps the index inside the table: with six colours, row 6 shares the colour of row
// 0.
static const char* barColour(uint8_t which) { return barColours[which % (sizeof barColours / sizeof *barColours)]; }

// A speed-up is faster only when its whole interval lies above 1, slower only
// when it lies below 1; otherwise (or without an interval) the runs cannot
// tell. Blue, vermilion and grey stay apart for colour-blind readers too.
struct SpeedupClass {
    const char* name;    // the SVG class
    const char* colour;
    const char* legend;
};
static const SpeedupClass speedupClasses[] = {
    {"faster", "#0072b2", "faster: interval above 1x"},
    {"slower", "#d55e00", "slower: interval below 1x"},
    {"unclear", "#8c8c8c", "cannot tell: interval holds 1x"},
};
static const SpeedupClass& classOf(const SpeedupInterval& cell) {
    if (cell.known && cell.interval.low > 1) return speedupClasses[0];
    if (cell.known && cell.interval.high < 1) return speedupClasses[1];
    return speedupClasses[2];
}

// Of one measurement's kept runs, those interrupted inside `stage` (a context
// switch or a migration in its timed window).
static InterruptedRuns interruptedInStage(const Measurement* measured, int stage) {
    InterruptedRuns count = {0, 0};
    for (uint32_t i = 0; i < measured->times; i++) {
        if (!measured->runs[i].valid) continue;
        count.kept++;
        const StageDisturbance* seen =
            measured->disturbances == nullptr ? nullptr : countedStage(&measured->disturbances[i], stage);
        if (seen != nullptr && (seen->contextSwitches != 0 || seen->migrations != 0)) count.interrupted++;
    }
    return count;
}

// The mark of a bar whose stage was interrupted: a black triangle centred on (x, y).
static std::string interruptedMark(double x, double y) {
    return format("<polygon class=\"interrupted\" points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f\" fill=\"#000000\"/>\n",
                  x - 5, y + 4.5, x + 5, y + 4.5, x, y - 4.5);
}

// The speed-ups of every vectorised bar, level with it: the implementation's
// name and speed-up, then the point between its interval's whisker, on a
// logarithmic axis with a line at 1x. Each whisker's group carries its
// figures (data-*) as the JSON holds them.
static std::string speedupPanel(const Results* results, double top, double groupHeight, double groupGap,
                                double barHeight, double axisY, double labelX, double panelLeft, double panelWidth) {
    const Measurement& reference = results->measured[0];
    double smallest = 1, largest = 1;
    for (uint32_t m = 1; m < results->measuredCount; m++) {
        const Measurement& measured = results->measured[m];
        for (int stage = 0; stage < kStageCount; stage++) {
            double speedup = 0;
            if (speedupOf(reference.summary.stageMeans[stage], measured.summary.stageMeans[stage], &speedup) &&
                speedup > 0) {
                smallest = std::min(smallest, speedup);
                largest = std::max(largest, speedup);
            }
            const SpeedupInterval& cell = measured.speedupIntervals[stage];
            if (cell.known && cell.interval.low > 0) {
                smallest = std::min(smallest, cell.interval.low);
                largest = std::max(largest, cell.interval.high);
            }
        }
    }
    const LogAxis axis = speedupAxis(smallest, largest, panelWidth);
    const auto xOf = [&](double value) { return panelLeft + axis.position(value) * panelWidth; };

    const std::string scalarName = implementations[reference.which].name;
    std::string svg = format("<text x=\"%.0f\" y=\"%.0f\" font-weight=\"bold\">speed-up over %s, 95 %% interval"
                             "</text>\n",
                             labelX, top - 6, scalarName.c_str());
    for (const double tick : axis.ticks) {
        svg += format("<line x1=\"%.3f\" y1=\"%.0f\" x2=\"%.3f\" y2=\"%.0f\" stroke=\"%s\"%s/>\n", xOf(tick), top,
                      xOf(tick), axisY, tick == 1 ? "#333333" : "#dddddd",
                      tick == 1 ? " stroke-dasharray=\"4 3\"" : "");
        svg += format("<text x=\"%.3f\" y=\"%.0f\" text-anchor=\"middle\">%gx</text>\n", xOf(tick), axisY + 18, tick);
    }
    svg += format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#333333\"/>\n", panelLeft, axisY,
                  panelLeft + panelWidth, axisY);
    svg += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">speed-up, logarithmic scale</text>\n",
                  panelLeft + panelWidth / 2, axisY + 40);
    for (int stage = 0; stage < kStageCount; stage++) {
        const double groupTop = top + stage * groupHeight + groupGap / 2;
        for (uint32_t m = 1; m < results->measuredCount; m++) {
            const Measurement& measured = results->measured[m];
            const SpeedupInterval& cell = measured.speedupIntervals[stage];
            const SpeedupClass& c = classOf(cell);
            const char* name = implementations[measured.which].name;
            const double y = groupTop + m * barHeight + barHeight / 2;
            double speedup = 0;
            const bool known = speedupOf(reference.summary.stageMeans[stage], measured.summary.stageMeans[stage],
                                         &speedup) && speedup > 0;
            svg += format("<g class=\"speedup %s\" data-impl=\"%s\" data-stage=\"%s\"", c.name, name, stageKeys[stage]);
            if (cell.known) svg += format(" data-low=\"%.17g\" data-high=\"%.17g\"", cell.interval.low, cell.interval.high);
            svg += format(" fill=\"%s\" stroke=\"%s\">\n", c.colour, c.colour);
            svg += format("<text x=\"%.0f\" y=\"%.1f\" stroke=\"none\" font-weight=\"bold\">%s %s</text>\n", labelX,
                          y + 4.5, name, known ? format("%.2fx", speedup).c_str() : "-");
            if (cell.known && cell.interval.low > 0) {
                const double low = xOf(cell.interval.low), high = xOf(cell.interval.high);
                svg += format("<line class=\"whisker\" x1=\"%.3f\" y1=\"%.1f\" x2=\"%.3f\" y2=\"%.1f\" "
                              "stroke-width=\"2\"/>\n",
                              low, y, high, y);
                for (const double x : {low, high}) {
                    svg += format("<line x1=\"%.3f\" y1=\"%.1f\" x2=\"%.3f\" y2=\"%.1f\" stroke-width=\"2\"/>\n", x,
                                  y - 5, x, y + 5);
                }
            }
            if (known) svg += format("<circle cx=\"%.3f\" cy=\"%.1f\" r=\"4\" stroke=\"none\"/>\n", xOf(speedup), y);
            svg += "</g>\n";
        }
    }
    return svg;
}

// Horizontal bars of cycles per pixel on a logarithmic axis, one group per
// stage, one bar per implementation measured; with "-cmp" each vectorised
// bar has its speed-up over the scalar implementation beside it, drawn with
// its 95 % interval as a whisker on a logarithmic axis of its own.
std::string resultsSvg(const Results* results) {
    const double pixels = double(results->width) * results->height;
    const uint32_t bars = results->measuredCount;
    const bool comparing = results->compared;
    double perPixel[kImplCount][kStageCount + 1] = {};
    double smallest = 0, largest = 0;
    for (uint32_t m = 0; m < bars; m++) {
        for (int stage = 0; stage <= kStageCount; stage++) {
            const BenchmarkSummary* summary = &results->measured[m].summary;
            const uint64_t mean = stage == kStageCount ? summary->totalMean : summary->stageMeans[stage];
            perPixel[m][stage] = double(mean) / pixels;
            const double value = perPixel[m][stage];
            if (stage == kStageCount || !(value > 0)) continue;
            if (smallest == 0 || value < smallest) smallest = value;
            if (value > largest) largest = value;
        }
    }
    // The floors are drawn on the same axis.
    const StageCeilings* ceilings = &results->ceilings;
    for (int stage = 0; stage < kStageCount && ceilings->measured; stage++) {
        const double floor = floorOf(&ceilings->stages[stage]);
        if (!(floor > 0)) continue;
        if (smallest == 0 || floor < smallest) smallest = floor;
        if (floor > largest) largest = floor;
    }
    const LogAxis axis = cyclesAxis(smallest, largest);

    const double left = 130, plotWidth = 400, barHeight = 20, groupGap = 16;
    const double labelX = left + plotWidth + 210, speedupLeft = labelX + 110, speedupWidth = 180;
    const double width = comparing ? speedupLeft + speedupWidth + 30 : left + plotWidth + 230;
    const double top = comparing ? 180 : 158;
    const double groupHeight = bars * barHeight + groupGap;
    const double axisY = top + kStageCount * groupHeight;
    const double height = axisY + 70;
    const auto xOf = [&](double value) { return left + axis.position(value) * plotWidth; };

    const RunParameters* params = results->params;
    const std::string name = fileNameOf(params->src_path);
    // Bold 17-pixel glyphs are at most about 1.1 em wide: a name longer than
    // the canvas holds is cut in the middle, where it is least telling.
    const std::string shown = shortened(name, size_t((width - 40) / (17 * 1.1)));
    std::string svg = format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                             "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"13\">\n",
                             width, height, width, height);
    svg += "<title>" + escapeXml(name) + ": cycles per pixel of each stage</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += format("<text x=\"20\" y=\"28\" font-size=\"17\" font-weight=\"bold\">%s</text>\n",
                  escapeXml(shown).c_str());
    svg += format("<text x=\"20\" y=\"50\" fill=\"#333333\">%u x %u pixels: cycles per pixel of each stage, mean of "
                  "the kept runs; shorter is faster%s</text>\n",
                  results->width, results->height,
                  ceilings->measured ? "; the black mark across a stage's bars is its floor" : "");
    svg += format("<text x=\"20\" y=\"70\" fill=\"#333333\">%s, time-stamp counter %.3f GHz</text>\n",
                  escapeXml(cpuBrand()).c_str(), results->tscHz / 1e9);
    svg += format("<text x=\"20\" y=\"90\" fill=\"#333333\">%u runs%s; radius %u, sigma %g, thresholds %u/%u</text>\n",
                  params->times, comparing ? " each" : "", unsigned(params->gaussRadius), double(params->gaussSigma),
                  unsigned(params->minThreshold), unsigned(params->maxThreshold));
    std::string totals = "total cycles per pixel:";
    for (uint32_t m = 0; m < bars; m++) {
        totals += format("%s %s %.2f", m == 0 ? "" : ",", implementations[results->measured[m].which].name,
                         perPixel[m][kStageCount]);
        double totalSpeedup = 0;
        if (comparing && m > 0 &&
            speedupOf(results->measured[0].summary.totalMean, results->measured[m].summary.totalMean, &totalSpeedup)) {
            const SpeedupInterval& cell = results->measured[m].speedupIntervals[kStageCount];
            totals += cell.known ? format(" (%.2fx [%.2f, %.2f])", totalSpeedup, cell.interval.low, cell.interval.high)
                                 : format(" (%.2fx)", totalSpeedup);
        }
    }
    svg += format("<text x=\"20\" y=\"110\" fill=\"#333333\">%s</text>\n", totals.c_str());

    // The legends: one swatch per implementation, then the speed-up colours.
    for (uint32_t m = 0; m < bars; m++) {
        const double x = 20 + m * 220;
        const uint8_t which = results->measured[m].which;
        svg += format("<rect x=\"%.0f\" y=\"121\" width=\"14\" height=\"14\" fill=\"%s\"/>\n", x, barColour(which));
        svg += format("<text x=\"%.0f\" y=\"133\">%s</text>\n", x + 20, implementations[which].heading);
    }
    if (comparing) {
        const std::string scalarName = implementations[results->measured[0].which].name;
        double x = 20;
        svg += format("<text x=\"%.0f\" y=\"158\">speed-up over %s (colours safe for colour blindness):</text>\n",
                      x, scalarName.c_str());
        x += 340;
        for (const SpeedupClass& c : speedupClasses) {
            svg += format("<circle cx=\"%.0f\" cy=\"154\" r=\"5\" fill=\"%s\"/>\n", x + 5, c.colour);
            svg += format("<text x=\"%.0f\" y=\"158\">%s</text>\n", x + 16, c.legend);
            x += 16 + 7.2 * strlen(c.legend) + 20;
        }
    }

    for (const double tick : axis.ticks) {
        svg += format("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#dddddd\"/>\n", xOf(tick), top,
                      xOf(tick), axisY);
        svg += format("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g</text>\n", xOf(tick), axisY + 18, tick);
    }
    bool anyInterrupted = false;
    for (int stage = 0; stage < kStageCount; stage++) {
        const double groupTop = top + stage * groupHeight + groupGap / 2;
        svg += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", left - 10,
                      groupTop + bars * barHeight / 2 + 4.5, stageLabels[stage]);
        for (uint32_t m = 0; m < bars; m++) {
            const Measurement& measured = results->measured[m];
            const double y = groupTop + m * barHeight;
            const double value = perPixel[m][stage];
            const double barWidth = value > 0 ? xOf(value) - left : 0;
            if (value > 0) {
                svg += format("<rect x=\"%.0f\" y=\"%.1f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\"/>\n", left,
                              y + 1, barWidth, barHeight - 2, barColour(measured.which));
            }
            std::string label = format("%.2f", value);
            double labelX = left + barWidth + 5;
            const InterruptedRuns interrupted = interruptedInStage(&measured, stage);
            if (interrupted.interrupted > 0) {
                // A black triangle at the bar's end, and how many of its runs.
                anyInterrupted = true;
                svg += interruptedMark(labelX + 5, y + barHeight / 2);
                labelX += 14;
                label += format(", %u of %u interrupted", interrupted.interrupted, interrupted.kept);
            }
            svg += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\">%s</text>\n", labelX, y + barHeight / 2 + 4,
                          label.c_str());
        }
    }
    // Each stage's floor, the larger of its ceilings, across its bars.
    for (int stage = 0; stage < kStageCount && ceilings->measured; stage++) {
        const double floor = floorOf(&ceilings->stages[stage]);
        if (!(floor > 0)) continue;
        const double groupTop = top + stage * groupHeight + groupGap / 2;
        svg += format("<line class=\"floor\" data-stage=\"%s\" data-floor=\"%.17g\" x1=\"%.2f\" y1=\"%.1f\" "
                      "x2=\"%.2f\" y2=\"%.1f\" stroke=\"#000000\" stroke-width=\"2\"/>\n",
                      stageKeys[stage], floor, xOf(floor), groupTop - 3, xOf(floor), groupTop + bars * barHeight + 3);
    }
    svg += format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#333333\"/>\n", left, top, left,
                  axisY);
    svg += format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#333333\"/>\n", left, axisY,
                  left + plotWidth, axisY);
    svg += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">cycles per pixel, logarithmic scale "
                  "(time-stamp-counter ticks per pixel per run)</text>\n",
                  left + plotWidth / 2, axisY + 40);
    if (anyInterrupted) {
        svg += interruptedMark(left + 5, axisY + 52);
        svg += format("<text x=\"%.0f\" y=\"%.0f\" font-size=\"12\">N of M interrupted: of the kept runs, N had a "
                      "context switch or a migration inside that stage</text>\n",
                      left + 14, axisY + 56);
    }
    if (comparing) svg += speedupPanel(results, top, groupHeight, groupGap, barHeight, axisY, labelX, speedupLeft,
                                       speedupWidth);
    svg += "</svg>\n";
    return svg;
}

/*
 * Turns one set of benchmark results into a complete SVG document, returned as a string. Mean
 * cycles are first divided by the pixel count, the largest stage value then fixes the axis, and
 * the axis and the number of implementations fix the layout. Only after that is markup appended,
 * in painting order, so later shapes cover earlier ones. Speed-ups take the first measured entry
 * as their base, so the order of the measured entries matters.
 */
#include "SvgChart.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>

#include <nlohmann/json.hpp>

#include "CpuFeatures.h"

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

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
static std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static std::string format(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// An axis end and tick step of 1, 2 or 5 times a power of ten, about five
// ticks for values up to `largest`.
static void niceAxis(double largest, double* axisEnd, double* step) {
    // Zero has no logarithm, so a chart without any positive value gets an axis up to 1. The
    // negated test catches NaN as well.
    if (!(largest > 0)) largest = 1;
    const double rough = largest / 5;
    const double power = pow(10, floor(log10(rough)));
    // The fraction lies between 1 and 10 and is rounded up to the next allowed step. For a largest
    // value of 12, rough is 2.4 and power 1, so the step is 5 and the axis ends at 15. The small
    // amount subtracted before ceil stops a rounding error in an exact multiple from adding an
    // empty step.
    const double fraction = rough / power;
    *step = (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10) * power;
    *axisEnd = ceil(largest / *step - 1e-9) * *step;
}

// One colour per row of the implementation table, in table order.
static const char* const barColours[] = {"#3b6fb6", "#e07b28", "#3a9a5b", "#8e5bb5", "#c04a6a", "#7a7a7a"};
// The remainder keeps the index inside the table: with six colours, row 6 shares the colour of row
// 0.
static const char* barColour(uint8_t which) { return barColours[which % (sizeof barColours / sizeof *barColours)]; }

// Horizontal bars of cycles per pixel, one group per stage, one bar per
// implementation measured; with "-cmp" the speed-ups over the scalar
// implementation stand beside them.
std::string resultsSvg(const Results* results) {
    // Multiplied as doubles, so a large image cannot wrap a 32-bit product.
    const double pixels = double(results->width) * results->height;
    const uint32_t bars = results->measuredCount;
    const bool comparing = results->compared;
    // Rows follow the order of measurement, not the implementation number; the extra last column
    // holds the total.
    double perPixel[kImplCount][kStageCount + 1] = {};
    double largest = 0;
    for (uint32_t m = 0; m < bars; m++) {
        for (int stage = 0; stage <= kStageCount; stage++) {
            const BenchmarkSummary* summary = &results->measured[m].summary;
            const uint64_t mean = stage == kStageCount ? summary->totalMean : summary->stageMeans[stage];
            perPixel[m][stage] = double(mean) / pixels;
            // Totals are left out of the maximum because they appear only as text; counting them
            // would shorten every bar.
            if (stage < kStageCount && perPixel[m][stage] > largest) largest = perPixel[m][stage];
        }
    }
    double axisEnd = 0, step = 0;
    niceAxis(largest, &axisEnd, &step);

    // With more than two implementations the totals get a line of their own:
    // beside the settings they would run past the right edge.
    const double totalsLine = bars > 2 ? 20 : 0;
    // For two implementations a group is 2 * 20 + 16 = 56 high and the first starts below y = 118.
    // The width is 130 + 600 + 170 = 900 whatever the number of bars, with the speed-ups centred
    // at x = 830.
    const double left = 130, plotWidth = 600, barHeight = 20, groupGap = 16, top = 118 + totalsLine;
    const double groupHeight = bars * barHeight + groupGap;
    const double axisY = top + kStageCount * groupHeight;
    const double width = left + plotWidth + 170, height = axisY + 62;
    const double speedupX = left + plotWidth + 100;
    // Maps 0 to x = 130 and the axis end to x = 730. niceAxis gives a positive end, so the
    // division is defined.
    const auto xOf = [&](double value) { return left + value / axisEnd * plotWidth; };

    const RunParameters* params = results->params;
    const std::string title = std::string(params->src_path) + format(", %u x %u pixels: cycles per pixel of each stage",
                                                                     results->width, results->height);
    std::string svg = format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                             "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"13\">\n",
                             width, height, width, height);
    svg += "<title>" + escapeXml(title) + "</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += format("<text x=\"20\" y=\"28\" font-size=\"17\" font-weight=\"bold\">%s</text>\n",
                  escapeXml(title).c_str());
    svg += format("<text x=\"20\" y=\"50\" fill=\"#333333\">%s, time-stamp counter %.3f GHz</text>\n",
                  escapeXml(cpuBrand()).c_str(), results->tscHz / 1e9);
    const std::string settings = format("%u runs%s, mean of the kept runs; radius %u, sigma %g, thresholds %u/%u",
                                        params->times, comparing ? " each" : "", unsigned(params->gaussRadius),
                                        double(params->gaussSigma), unsigned(params->minThreshold),
                                        unsigned(params->maxThreshold));
    // With one or two implementations the settings and totals share a line; otherwise the settings
    // are written separately, 20 units above.
    std::string totals = totalsLine > 0 ? "total" : settings + "; total";
    for (uint32_t m = 0; m < bars; m++) {
        // The separator goes before each entry but the first, giving for example "total a 40.00, b
        // 8.00 (5.00x)".
        totals += format("%s %s %.2f", m == 0 ? "" : ",", implementations[results->measured[m].which].name,
                         perPixel[m][kStageCount]);
        double totalSpeedup = 0;
        if (comparing && m > 0 &&
            speedupOf(results->measured[0].summary.totalMean, results->measured[m].summary.totalMean, &totalSpeedup)) {
            totals += format(" (%.2fx)", totalSpeedup);
        }
    }
    if (totalsLine > 0) svg += format("<text x=\"20\" y=\"70\" fill=\"#333333\">%s</text>\n", settings.c_str());
    svg += format("<text x=\"20\" y=\"%.0f\" fill=\"#333333\">%s</text>\n", 70 + totalsLine, totals.c_str());
    for (uint32_t m = 0; m < bars; m++) {
        // Legend entries stand 220 apart, at x = 20, 240, 460 and so on, each a colour square
        // followed by its heading.
        const double x = 20 + m * 220;
        const uint8_t which = results->measured[m].which;
        svg += format("<rect x=\"%.0f\" y=\"%.0f\" width=\"14\" height=\"14\" fill=\"%s\"/>\n", x, 83 + totalsLine,
                      barColour(which));
        svg += format("<text x=\"%.0f\" y=\"%.0f\">%s</text>\n", x + 20, 95 + totalsLine, implementations[which].heading);
    }
    // Two implementations: one speed-up per stage, beside the pair; more: one
    // beside each vectorised bar.
    const bool speedupPerBar = bars > 2;
    if (comparing) {
        const std::string scalarName = implementations[results->measured[0].which].name;
        // A single pair is headed by both names as a ratio; with more bars each figure has its own
        // numerator, so only the shared base is named.
        const std::string heading = speedupPerBar ? "over " + scalarName
                                                  : scalarName + "/" + implementations[results->measured[1].which].name;
        svg += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\" font-weight=\"bold\">speed-up %s</text>\n",
                      speedupX, top - 6, heading.c_str());
    }

    // Repeated addition of a step such as 0.1 gathers rounding error. The half step of tolerance
    // keeps the last tick without letting in one beyond the axis end.
    for (double tick = 0; tick <= axisEnd + step / 2; tick += step) {
        svg += format("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#dddddd\"/>\n", xOf(tick), top,
                      xOf(tick), axisY);
        svg += format("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g</text>\n", xOf(tick), axisY + 18, tick);
    }
    for (int stage = 0; stage < kStageCount; stage++) {
        // Half the gap goes above the bars and half below, so neighbouring groups are separated by
        // the full gap.
        const double groupTop = top + stage * groupHeight + groupGap / 2;
        // SVG places text by its baseline, so the small offset below the middle of the group makes
        // the label look centred.
        svg += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", left - 10,
                      groupTop + bars * barHeight / 2 + 4.5, stageLabels[stage]);
        for (uint32_t m = 0; m < bars; m++) {
            const uint8_t which = results->measured[m].which;
            const double y = groupTop + m * barHeight;
            const double barWidth = xOf(perPixel[m][stage]) - left;
            // Each bar is inset by one unit at top and bottom, which leaves a gap of two between
            // neighbours.
            svg += format("<rect x=\"%.0f\" y=\"%.1f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\"/>\n", left, y + 1,
                          barWidth, barHeight - 2, barColour(which));
            svg += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\">%.2f</text>\n", left + barWidth + 5,
                          y + barHeight / 2 + 4, perPixel[m][stage]);
        }
        // Starts at 1 because entry 0 is the base of the comparison.
        for (uint32_t m = 1; comparing && m < bars; m++) {
            double speedup = 0;
            if (!speedupOf(results->measured[0].summary.stageMeans[stage], results->measured[m].summary.stageMeans[stage],
                           &speedup)) {
                // Without a usable ratio the place stays empty, while the bars and their values
                // are still drawn.
                continue;
            }
            // Green where the vectorised stage is clearly faster, red where clearly slower.
            const char* colour = speedup >= 1.05 ? "#2a7d2a" : speedup <= 0.95 ? "#b03030" : "#333333";
            // With several bars the figure lines up with its own bar; for a pair it sits level
            // with the stage label, midway between the two.
            const double y = speedupPerBar ? groupTop + m * barHeight + barHeight / 2 + 4 : groupTop + bars * barHeight / 2 + 4.5;
            svg += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"middle\" font-weight=\"bold\" fill=\"%s\">"
                          "%.2fx</text>\n",
                          speedupX, y, colour, speedup);
        }
    }
    // The axis lines come last so that they lie over the grid lines and the left edges of the
    // bars.
    svg += format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#333333\"/>\n", left, top, left,
                  axisY);
    svg += format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#333333\"/>\n", left, axisY,
                  left + plotWidth, axisY);
    svg += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">cycles per pixel "
                  "(time-stamp-counter ticks per pixel per run; shorter is faster)</text>\n",
                  left + plotWidth / 2, axisY + 42);
    svg += "</svg>\n";
    return svg;
}


// Tests of the "-svg" chart (module SvgChart), drawn from synthetic
// measurements and rendered with rsvg-convert: one bar per stage for every
// implementation, speed-ups with their intervals' whiskers at the JSON's
// bounds and coloured by them, interrupted stages marked, and a title that
// names the file alone and stays inside the canvas. The charts of real runs
// are checked in test_Program.cpp and test_Strevik.cpp.

#include "SvgChart.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "ResultFiles.h"
#include "results_support.h"
#include "test_support.h"

namespace {

const std::array<uint64_t, 6> kMeans = {600000, 8000000, 15000000, 5000000, 500000, 4000000};

// The scalar runs of kMeans, and vectorised ones whose Grayscale is four
// times faster, Gauss Blur four times slower, Sobel as fast (so its interval
// holds 1) and the rest twice as fast; ASM_Y's the same but Sobel's a tenth.
struct ThreeCases {
    SyntheticResults synthetic;
    ThreeCases()
        : synthetic(40, 30, {kImplScalar, kImplVectorised, 2},
                    {spreadRuns(12, kMeans, 0.05, 1), spreadRuns(12, scaled(1), 0.05, 2), spreadRuns(12, scaled(10), 0.05, 3)}) {}
    static std::array<uint64_t, 6> scaled(uint64_t sobelDivisor) {
        std::array<uint64_t, 6> means = kMeans;
        means[0] /= 4;
        means[1] *= 4;
        means[2] /= sobelDivisor;
        for (int stage = 3; stage < kStageCount; stage++) means[stage] /= 2;
        return means;
    }
};

std::string chartFile(const TempDir& dir, const Results* results) {
    writeFile(dir.file("r.svg"), resultsSvg(results));
    return dir.file("r.svg");
}

}  // namespace

// Every speed-up carries the JSON's interval and is drawn at its bounds;
// faster, slower and cannot-tell each appear where the intervals say so,
// every bar of every implementation is there, and the speed-up labels name
// their implementation.
TEST(SvgChart, SpeedupsShowTheirIntervalsAndAreColouredByThem) {
    const ThreeCases cases;
    const Results* results = &cases.synthetic.results;
    const std::string svg = resultsSvg(results);
    expectChartMatchesJson(svg, nlohmann::json::parse(resultsJson(results)), "three cases");

    const std::vector<ChartSpeedup> drawn = chartSpeedups(svg);
    const auto classOf = [&](const std::string& impl, const std::string& stage) {
        for (const ChartSpeedup& s : drawn) {
            if (s.impl == impl && s.stage == stage) return s.colourClass + " " + s.label;
        }
        return std::string("none");
    };
    EXPECT_EQ("faster ASM 4.00x", classOf("ASM", "grayscale"));
    EXPECT_EQ("slower ASM 0.25x", classOf("ASM", "gauss"));
    EXPECT_EQ("unclear ASM 1.00x", classOf("ASM", "sobel"));
    EXPECT_EQ("faster ASM_Y 10.00x", classOf("ASM_Y", "sobel"));

    TempDir dir;
    const RenderedChart chart = renderChart(chartFile(dir, results), dir.file("r.png"));
    ASSERT_TRUE(chart.rendered);
    for (uint8_t which = 0; which < kImplCount; which++) {
        EXPECT_EQ(which < 3 ? size_t(kStageCount) : 0u, chart.barsInColumn[which]) << implementations[which].name;
    }
    for (size_t k = 0; k < 3; k++) EXPECT_GT(chart.speedupColours[k], 50u) << "speed-up colour " << k;
    EXPECT_EQ(0u, chart.inkAtEdge);
}

// Without runs there are neither bars nor intervals: every speed-up reads
// "-", cannot tell, and the chart still renders.
TEST(SvgChart, NoRunsGiveNoIntervals) {
    SyntheticResults synthetic(40, 30, {kImplScalar, kImplVectorised}, {{}, {}});
    const std::string svg = resultsSvg(&synthetic.results);
    expectChartMatchesJson(svg, nlohmann::json::parse(resultsJson(&synthetic.results)), "no runs");
    for (const ChartSpeedup& s : chartSpeedups(svg)) EXPECT_EQ("ASM -", s.label) << s.stage;
    TempDir dir;
    EXPECT_TRUE(renderChart(chartFile(dir, &synthetic.results), dir.file("r.png")).rendered);
}

// The title names the file without its folders; a name of 200 characters,
// of the widest letters or of two-byte ones, is cut in its middle and stays
// inside the canvas, with one implementation or several.
TEST(SvgChart, TitleShowsTheFileNameInsideTheCanvasAtAnyLength) {
    std::string accented;
    for (int k = 0; k < 200; k++) accented += "\xc3\xa9";
    struct Case {
        std::string path, title;
    };
    const Case cases[] = {
        {"in.png", "in.png"},
        {"some/folder/photo.png", "photo.png"},
        {"folder/" + std::string(196, 'W') + ".png", std::string(26, 'W') + "\u2026" + std::string(23, 'W') + ".png"},
        {accented, ""},
    };
    for (const bool comparing : {false, true}) {
        for (const Case& c : cases) {
            ThreeCases three;
            SyntheticResults one(40, 30, {kImplVectorised}, {spreadRuns(5, kMeans, 0.05, 4)});
            SyntheticResults& synthetic = comparing ? three.synthetic : one;
            synthetic.params.src_path = c.path.c_str();
            const std::string svg = resultsSvg(&synthetic.results);
            std::smatch m;
            ASSERT_TRUE(std::regex_search(svg, m, std::regex("font-weight=\"bold\">([^<]*)</text>"))) << c.path;
            const std::string title = m[1];
            const std::string label = (comparing ? "compare, " : "one, ") + c.path.substr(0, 30);
            if (!c.title.empty()) {
                // The cut keeps as many characters at either end as the canvas holds.
                if (comparing || c.path.size() < 60) {
                    EXPECT_EQ(c.title, title) << label;
                }
            }
            EXPECT_EQ(std::string::npos, title.find("folder")) << label;
            EXPECT_LE(title.size(), c.path.size()) << label;
            TempDir dir;
            const RenderedChart chart = renderChart(chartFile(dir, &synthetic.results), dir.file("r.png"));
            ASSERT_TRUE(chart.rendered) << label;
            EXPECT_EQ(0u, chart.inkAtEdge) << label;
        }
    }
}

// A stage in which kept runs were interrupted carries a mark and their
// count on its bar; a dropped run is not counted, and the other stages and
// implementations carry none.
TEST(SvgChart, MarksTheStagesWhereKeptRunsWereInterrupted) {
    ThreeCases cases;
    Results* results = &cases.synthetic.results;
    std::vector<RunDisturbances> counts(12);
    for (RunDisturbances& run : counts) {
        for (StageDisturbance& stage : run.stages) stage = {true, 0, 0, 3};  // page faults do not interrupt
    }
    counts[1].stages[2].contextSwitches = 1;
    counts[4].stages[2].migrations = 2;
    Measurement* asm_ = &results->measured[1];
    asm_->runs[7].valid = false;
    counts[7].stages[2].contextSwitches = 5;
    asm_->disturbances = counts.data();
    const std::string svg = resultsSvg(results);

    std::smatch sobel;
    ASSERT_TRUE(std::regex_search(svg, sobel, std::regex("y=\"([0-9.]+)\" text-anchor=\"end\">Sobel</text>")));
    const std::regex mark(", ([0-9]+) of ([0-9]+) interrupted</text>");
    std::vector<std::string> marks;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), mark); it != std::sregex_iterator(); ++it) {
        marks.push_back((*it)[1].str() + " of " + (*it)[2].str());
    }
    EXPECT_EQ(std::vector<std::string>{"2 of 11"}, marks);
    std::smatch label;
    ASSERT_TRUE(std::regex_search(svg, label, std::regex("y=\"([0-9.]+)\" font-size=\"12\">[0-9.]+, 2 of 11")));
    // Level with ASM's Sobel bar, the middle one of three, beside the stage's
    // label; C's and ASM_Y's are a bar's height (20) away.
    EXPECT_NEAR(std::stod(sobel[1]), std::stod(label[1]), 5.0);
    EXPECT_NE(std::string::npos, svg.find("N of M interrupted"));
    const ThreeCases quiet;
    EXPECT_EQ(std::string::npos, resultsSvg(&quiet.synthetic.results).find("interrupted"));
}

/*
 * Turns a finished set of measurements into a JSON document and a CSV table, and writes these and
 * the SVG chart to the files the run asked for. The small helpers each build one part of the JSON
 * tree, which resultsJson assembles and prints, while resultsCsv appends one text row per run.
 * Both read the summaries, floor multiples and rates already stored in Results, so
 * summarizeMeasurements has to have run first. Where a comparison is present, entry 0 of the
 * measurements is the reference and entry 1 the first vectorised one. A figure that was not
 * obtained becomes null in JSON and an empty field in CSV.
 */
#include "ResultFiles.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "Baseline.h"
#include "Ceilings.h"
#include "CpuFeatures.h"
#include "Log.h"
#include "SvgChart.h"

// Formats in UTC, which is what the literal Z at the end promises. With a four-digit year the text
// takes 20 characters and its terminator, well inside the buffer.
static std::string utcNow() {
    const time_t now = time(nullptr);
    tm utc;
    gmtime_r(&now, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The sigma as a number that prints as it was typed: the shortest decimal that
// reads back as the same float, rather than the float's binary expansion.
static double shortestDecimal(float value) {
    // Tries one more significant digit each time until the text converts back to the same float.
    // For 1.4f, one digit gives "1", which differs; two give "1.4", which matches, so the double
    // 1.4 is returned and prints as 1.4 instead of 1.399999976158142.
    for (int digits = 1; digits < 9; digits++) {
        char text[32];
        snprintf(text, sizeof text, "%.*g", digits, double(value));
        if (strtof(text, nullptr) == value) return strtod(text, nullptr);
    }
    // Reached when no text of up to eight digits reads back equal, since some floats need nine;
    // the plain widening is still exact, just longer in print.
    return double(value);
}

// The version of the document's layout; a reader checks it before anything else.
static const int kSchemaVersion = 3;

// The compile flags of each vectorised row's kernel units, by row name.
static nlohmann::ordered_json kernelFlagsJson() {
    // Created as an object explicitly, so that with no flags to list it prints as {} and not as
    // null.
    nlohmann::ordered_json flags = nlohmann::ordered_json::object();
    for (const Implementation& row : implementations) {
        if (row.kernelFlags != nullptr) flags[row.name] = row.kernelFlags;
    }
    return flags;
}

// The ratio of the two cycle counts, or null when speedupOf reports that it has none; the initial
// 0 never reaches the document in that case.
static nlohmann::ordered_json speedupJson(uint64_t referenceCycles, uint64_t cycles) {
    double speedup = 0;
    return speedupOf(referenceCycles, cycles, &speedup) ? nlohmann::ordered_json(speedup) : nullptr;
}

// The speed-up's 95 % interval as [low, high], null without one.
static nlohmann::ordered_json speedupIntervalJson(const SpeedupInterval& cell) {
    if (!cell.known) return nullptr;
    return {cell.interval.low, cell.interval.high};
}

// Returns a small object that comparisonJson uses in two ways: merged into a stage's speed-up
// entry, or standing alone as the stage's entry under "against".
static nlohmann::ordered_json differenceJson(const StageDifference& difference) {
    return {{"differing_pixels", difference.pixels}, {"max_difference", difference.maxDifference}};
}

// One vectorised implementation against the scalar one: each stage's
// speed-up and differing pixels, the total's speed-up, the final edges; and,
// for all but the first vectorised one, its pixels against the first one's.
static nlohmann::ordered_json comparisonJson(const Results* results, const Measurement& measured,
                                             const Comparison& comparison, bool first) {
    // Relies on the scalar run being entry 0 of the measurements; another order would turn every
    // ratio here into one against the wrong implementation.
    const BenchmarkSummary& scalar = results->measured[0].summary;
    const BenchmarkSummary& summary = measured.summary;
    nlohmann::ordered_json stages;
    for (int stage = 0; stage < kStageCount; stage++) {
        stages[stageKeys[stage]] = {
            {"speedup", speedupJson(scalar.stageMeans[stage], summary.stageMeans[stage])},
            {"speedup_interval", speedupIntervalJson(measured.speedupIntervals[stage])}};
        // Merges the two difference keys into the object just assigned, after the speed-up keys.
        // Assigning instead of updating would drop the speed-ups.
        stages[stageKeys[stage]].update(differenceJson(comparison.stages[stage]));
    }
    // The intervals array has one slot more than there are stages: index kStageCount holds the
    // interval of the total.
    nlohmann::ordered_json entry = {{"stages", stages},
                                    {"total_speedup", speedupJson(scalar.totalMean, summary.totalMean)},
                                    {"total_speedup_interval", speedupIntervalJson(measured.speedupIntervals[kStageCount])},
                                    {"final_differing_pixels", comparison.finalPixels}};
    // Entry 1 is itself the first vectorised implementation, so a comparison with itself is left
    // out and its "against" key is absent, not null.
    if (!first) {
        nlohmann::ordered_json fromFirst;
        for (int stage = 0; stage < kStageCount; stage++) {
            fromFirst[stageKeys[stage]] = differenceJson(comparison.stagesFromFirst[stage]);
        }
        entry["against"] = {{"implementation", implementations[results->measured[1].which].name},
                            {"stages", fromFirst},
                            {"final_differing_pixels", comparison.finalPixelsFromFirst}};
    }
    return entry;
}

// What the counters saw inside each stage of one run; null where they were
// not read (refused by the kernel, or no record of them).
static nlohmann::ordered_json countersJson(const RunDisturbances* run) {
    nlohmann::ordered_json stages;
    for (int stage = 0; stage < kStageCount; stage++) {
        const StageDisturbance* counts = countedStage(run, stage);
        const StageHardware* hardware = countedHardware(run, stage);
        // The two last-level cache counts have flags of their own, because a hardware record can
        // exist without them. Testing the record first keeps the flags from being read through a
        // null pointer, and an uncounted figure comes out as null, which a reader can tell from a
        // true zero.
        const bool misses = hardware && hardware->llcMissesCounted, references = hardware && hardware->llcReferencesCounted;
        stages[stageKeys[stage]] = {
            {"context_switches", counts ? nlohmann::ordered_json(counts->contextSwitches) : nullptr},
            {"migrations", counts ? nlohmann::ordered_json(counts->migrations) : nullptr},
            {"page_faults", counts ? nlohmann::ordered_json(counts->pageFaults) : nullptr},
            {"instructions", hardware ? nlohmann::ordered_json(hardware->instructions) : nullptr},
            {"core_cycles", hardware ? nlohmann::ordered_json(hardware->cycles) : nullptr},
            {"branch_misses", hardware ? nlohmann::ordered_json(hardware->branchMisses) : nullptr},
            {"llc_misses", misses ? nlohmann::ordered_json(hardware->llcMisses) : nullptr},
            {"llc_references", references ? nlohmann::ordered_json(hardware->llcReferences) : nullptr},
        };
    }
    return stages;
}

// One run's instructions per pixel and per core cycle of a stage, where its
// hardware counters were read (and it took a cycle).
static bool runRates(const StageHardware* hardware, uint64_t pixels, HardwareRates* rates) {
    // Both divisors are tested here, so neither division below can be by zero. On false the rates
    // are left untouched. For example, 6,000,000 instructions in 2,000,000 cycles over 1,000,000
    // pixels give 6 per pixel and 3 per cycle.
    if (hardware == nullptr || hardware->cycles == 0 || pixels == 0) return false;
    *rates = {double(hardware->instructions) / double(pixels),
              double(hardware->instructions) / double(hardware->cycles)};
    return true;
}

// Each stage's ceilings with their runs, its floor and which binds; null
// when they were not measured.
static nlohmann::ordered_json ceilingsJson(const Results* results) {
    const StageCeilings* ceilings = &results->ceilings;
    if (!ceilings->measured) return nullptr;
    nlohmann::ordered_json stages;
    for (int stage = 0; stage < kStageCount; stage++) {
        const StageCeiling* c = &ceilings->stages[stage];
        // The bytes and operations per pixel are worked out again from the run's pixel depth and
        // Gaussian radius, so they describe this run's settings; the cycles per pixel come from
        // the stored ceilings.
        const StagePasses passes = stagePasses(stage, results->params->load_bpp, results->params->gaussRadius);
        stages[stageKeys[stage]] = {
            {"memory",
             {{"cycles_per_pixel", c->memory},
              {"bytes_read_per_pixel", passes.bytesIn},
              {"bytes_written_per_pixel", passes.bytesOut},
              {"runs", std::vector<uint64_t>(c->memoryRuns, c->memoryRuns + ceilings->runs)}}},
            {"arithmetic",
             {{"cycles_per_pixel", c->arithmetic},
              {"operations_per_pixel",
               {{"multiplications", passes.multiplications},
                {"additions", passes.additions},
                {"square_roots", passes.squareRoots},
                {"compares", passes.compares},
                {"selects", passes.selects}}},
              {"runs", std::vector<uint64_t>(c->arithmeticRuns, c->arithmeticRuns + ceilings->runs)}}},
            {"floor", floorOf(c)},
            {"binds", memoryBinds(c) ? "memory" : "arithmetic"}};
    }
    // The "runs" count here is the length of every stage's memory and arithmetic run lists,
    // because both are copied from their arrays up to ceilings->runs.
    return {{"vectors", ceilings->set}, {"runs", ceilings->runs}, {"stages", stages}};
}

// Gives null when the measurement has no disturbance records, so that the pointer is never
// indexed; callers pass that null on to countedStage and countedHardware.
static const RunDisturbances* disturbancesOf(const Measurement* measured, uint32_t run) {
    return measured->disturbances != nullptr ? &measured->disturbances[run] : nullptr;
}

// Lists each run with its cycles, validity and counters, then a summary over them. Runs marked
// invalid are listed too, so a reader can see which ones the flag sets apart.
static nlohmann::ordered_json measurementJson(const Measurement* measured, const StageCeilings* ceilings) {
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    for (uint32_t i = 0; i < measured->times; i++) {
        nlohmann::ordered_json run;
        for (int stage = 0; stage < kStageCount; stage++) run[stageKeys[stage]] = cyclesOf(&measured->runs[i], stage);
        run["total"] = cyclesOf(&measured->runs[i], kStageCount);
        run["valid"] = measured->runs[i].valid;
        run["counters"] = countersJson(disturbancesOf(measured, i));
        runs.push_back(run);
    }
    nlohmann::ordered_json summary;
    // Runs one step past the last stage: index kStageCount stands for the total, which takes its
    // mean from another field and is stored under "total".
    for (int stage = 0; stage <= kStageCount; stage++) {
        double median = 0;
        uint64_t minimum = 0;
        keptMedianAndMinimum(measured->runs, measured->times, stage, &median, &minimum);
        const bool total = stage == kStageCount;
        summary[total ? "total" : stageKeys[stage]] = {
            {"mean", total ? measured->summary.totalMean : measured->summary.stageMeans[stage]},
            {"median", median},
            {"min", minimum},
        };
        // The total gets no floor, standing or hardware rates, and their arrays are indexed by
        // stage, so this must come before the lookups below.
        if (total) continue;
        const auto& floor = measured->floorMultiples[stage];
        const auto& hardware = measured->hardwareRates[stage];
        // The ceilings are consulted only when the floor multiple is known. An empty standing,
        // from here or from standingOf, is written as null below.
        const char* standing = floor.known ? standingOf(floor.multiple, &ceilings->stages[stage]) : "";
        summary[stageKeys[stage]]["x_floor"] = floor.known ? nlohmann::ordered_json(floor.multiple) : nullptr;
        summary[stageKeys[stage]]["standing"] = *standing ? nlohmann::ordered_json(standing) : nullptr;
        summary[stageKeys[stage]]["instructions_per_pixel"] =
            hardware.known ? nlohmann::ordered_json(hardware.rates.instructionsPerPixel) : nullptr;
        summary[stageKeys[stage]]["instructions_per_cycle"] =
            hardware.known ? nlohmann::ordered_json(hardware.rates.instructionsPerCycle) : nullptr;
    }
    // These two sit beside the stage keys in the same object, so code walking the summary must not
    // take every key for a stage.
    summary["deviation"] = measured->summary.deviation;
    summary["outliers"] = measured->summary.outliers;
    return {{"runs", runs}, {"summary", summary}};
}

// Of one side's kept runs, those interrupted inside the stage; null where no counter was read.
static nlohmann::ordered_json interruptedJson(const SideDisturbance& side) {
    return side.counted ? nlohmann::ordered_json(side.interrupted) : nullptr;
}

// The baseline table: by implementation, each stage and the total.
static nlohmann::ordered_json baselineJson(const BaselineTable& table) {
    // Rows arrive as a flat list and are grouped by name: the first row of an implementation
    // creates its inner object, later ones add their stage to it. A second row for the same
    // implementation and stage would replace the first.
    nlohmann::ordered_json measured = nlohmann::ordered_json::object();
    for (const BaselineRow& row : table.rows) {
        nlohmann::ordered_json entry = {
            {"baseline_cycles_per_pixel", row.baselinePerPixel},
            {"cycles_per_pixel", row.currentPerPixel},
            {"change_percent", row.hasChange ? nlohmann::ordered_json(row.changePercent) : nullptr},
            {"change_interval", row.hasInterval ? nlohmann::ordered_json({row.lowPercent, row.highPercent}) : nullptr},
            {"verdict", row.verdict != nullptr ? nlohmann::ordered_json(row.verdict) : nullptr},
            {"kept_runs", {{"baseline", row.baselineSide.kept}, {"current", row.currentSide.kept}}},
            {"interrupted_runs", {{"baseline", interruptedJson(row.baselineSide)},
                                  {"current", interruptedJson(row.currentSide)}}}};
        measured[implementations[row.which].name][row.stage == kStageCount ? "total" : stageKeys[row.stage]] = entry;
    }
    return {{"path", table.path},
            {"noise_percent", shortestDecimal(float(table.noisePercent))},
            {"implementations", measured}};
}

// Builds the whole document in memory and returns it as text ending in a newline. Keys keep the
// order in which they are inserted, so the order of the statements here is the order in the file.
std::string resultsJson(const Results* results) {
    const RunParameters* params = results->params;
    nlohmann::ordered_json context;
    context["schema_version"] = kSchemaVersion;
    context["program"] = "strevik";
    context["version"] = STREVIK_VERSION;
    context["cpu"] = cpuBrand();
    context["cpu_features"] = cpuFeatureNames(detectCpuFeatures());
    context["tsc_hz"] = results->tscHz;
    context["compiler"] = STREVIK_COMPILER;
    context["flags"] = {{"scalar", STREVIK_FLAGS_SCALAR}, {"kernels", kernelFlagsJson()}};
    context["date"] = utcNow();
    context["image"] = {{"path", params->src_path},
                        {"width", results->width},
                        {"height", results->height},
                        {"bpp", params->load_bpp}};
    context["options"] = {{"runs", params->times},
                          {"warmup", params->warmup},
                          {"radius", params->gaussRadius},
                          {"sigma", shortestDecimal(params->gaussSigma)},
                          {"low", params->minThreshold},
                          {"high", params->maxThreshold}};

    nlohmann::ordered_json document;
    document["context"] = context;
    nlohmann::ordered_json measurements = nlohmann::ordered_json::object();
    for (uint32_t m = 0; m < results->measuredCount; m++) {
        measurements[implementations[results->measured[m].which].name] = measurementJson(&results->measured[m], &results->ceilings);
    }
    document["implementations"] = measurements;
    document["ceilings"] = ceilingsJson(results);
    // Without a comparison the "comparison" key is absent altogether, and the list of left-out
    // implementations with it; "ceilings", in contrast, is always present and may be null.
    if (results->compared) {
        nlohmann::ordered_json compared = nlohmann::ordered_json::object();
        // Starts at 1 because entry 0 is the reference, named separately below.
        for (uint32_t m = 1; m < results->measuredCount; m++) {
            compared[implementations[results->measured[m].which].name] =
                comparisonJson(results, results->measured[m], results->comparisons[m], m == 1);
        }
        // The rows this processor cannot run, with what it lacks for each.
        nlohmann::ordered_json leftOut = nlohmann::ordered_json::object();
        for (uint8_t which = 0; which < kImplCount; which++) {
            const uint32_t lacked = lackedFeatures(which, params->cpuFeatures);
            if (lacked != 0) leftOut[implementations[which].name] = {{"lacks", cpuFeatureNames(lacked)}};
        }
        // Widened to 64 bits before the multiplication, so a large image cannot wrap: 70,000 by
        // 70,000 is 4,900,000,000, more than 32 bits hold.
        document["comparison"] = {{"pixels", uint64_t(results->width) * results->height},
                                  {"reference", implementations[results->measured[0].which].name},
                                  {"implementations", compared},
                                  {"left_out", leftOut}};
    }
    if (results->baseline != nullptr) document["baseline"] = baselineJson(*results->baseline);
    // A file name need not be UTF-8; its invalid bytes become U+FFFD.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// A figure that reads back as the same double.
static std::string csvNumber(double value) {
    // Seventeen significant digits are enough for any double to survive the round trip, at the
    // price of longer text: 0.1 is written as 0.10000000000000001.
    char text[32];
    snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The header and the rows are built by separate loops that must agree: a column added to one group
// needs its value, and its empty field, at the same place in the row.
std::string resultsCsv(const Results* results) {
    std::string text = "impl,run";
    for (const char* key : stageKeys) text += std::string(",") + key;
    text += ",total,valid";
    for (const char* key : stageKeys) {
        text += std::string(",") + key + "_context_switches," + key + "_migrations," + key + "_page_faults";
    }
    for (const char* key : stageKeys) {
        for (const char* field : {"_instructions", "_core_cycles", "_branch_misses", "_llc_misses", "_llc_references",
                                  "_instructions_per_pixel", "_instructions_per_cycle"}) {
            text += std::string(",") + key + field;
        }
    }
    for (const char* key : stageKeys) {
        text += std::string(",") + key + "_memory_ceiling," + key + "_arithmetic_ceiling," + key + "_x_floor";
    }
    text += "\n";
    const uint64_t pixels = uint64_t(results->width) * results->height;
    const StageCeilings* ceilings = &results->ceilings;
    for (uint32_t m = 0; m < results->measuredCount; m++) {
        const Measurement* measured = &results->measured[m];
        for (uint32_t i = 0; i < measured->times; i++) {
            // Runs are numbered from 1 in the table, while the arrays are indexed from 0.
            text += std::string(implementations[measured->which].name) + "," + std::to_string(i + 1);
            for (int stage = 0; stage <= kStageCount; stage++) {
                text += "," + std::to_string(cyclesOf(&measured->runs[i], stage));
            }
            text += measured->runs[i].valid ? ",true" : ",false";
            // Empty fields where the counters were not read.
            const RunDisturbances* run = disturbancesOf(measured, i);
            for (int stage = 0; stage < kStageCount; stage++) {
                const StageDisturbance* counts = countedStage(run, stage);
                // The empty branch has as many commas as the filled one, three here, so later
                // columns stay aligned. The same holds for each group below.
                text += counts ? "," + std::to_string(counts->contextSwitches) + "," +
                                     std::to_string(counts->migrations) + "," + std::to_string(counts->pageFaults)
                               : std::string(",,,");
            }
            for (int stage = 0; stage < kStageCount; stage++) {
                const StageHardware* h = countedHardware(run, stage);
                HardwareRates rates = {};
                // Can be false although the counters were read, when the cycle count or the pixel
                // count is zero; then the raw counts are written and the two rates stay empty.
                const bool rated = runRates(h, pixels, &rates);
                text += h ? "," + std::to_string(h->instructions) + "," + std::to_string(h->cycles) + "," +
                                std::to_string(h->branchMisses)
                          : std::string(",,,");
                text += h && h->llcMissesCounted ? "," + std::to_string(h->llcMisses) : std::string(",");
                text += h && h->llcReferencesCounted ? "," + std::to_string(h->llcReferences) : std::string(",");
                text += rated ? "," + csvNumber(rates.instructionsPerPixel) + "," + csvNumber(rates.instructionsPerCycle)
                              : std::string(",,");
            }
            // The ceilings' run of the same number, and the implementation's
            // cost over the floor (its summary, on each of its rows).
            for (int stage = 0; stage < kStageCount; stage++) {
                // An implementation may have more runs than the ceilings. With 10 runs against 5
                // for the ceilings, rows 6 to 10 leave both ceiling fields empty, and the arrays
                // are not read past their end.
                const bool ceilingRun = ceilings->measured && i < ceilings->runs;
                text += ceilingRun ? "," + std::to_string(ceilings->stages[stage].memoryRuns[i]) + "," +
                                         std::to_string(ceilings->stages[stage].arithmeticRuns[i])
                                   : std::string(",,");
                const auto& floor = measured->floorMultiples[stage];
                text += floor.known ? "," + csvNumber(floor.multiple) : std::string(",");
            }
            text += "\n";
        }
    }
    return text;
}

// Writes `text` to the file of `option`; on failure prints one error line and returns false.
static bool writeResultFile(const char* option, const ExportFile* file, const std::string& text) {
    // A file that was not asked for counts as success, so it does not affect the exit status.
    if (!file->requested) return true;
    if (file->path == nullptr) {
        log_info("error: %s has no FILE\n", option);
        return false;
    }
    // Binary mode writes the bytes as they are, with no translation of line ends.
    FILE* out = fopen(file->path, "wb");
    if (out == nullptr) {
        log_info("error: cannot write %s file \"%s\": %s\n", option, file->path, strerror(errno));
        return false;
    }
    const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
    // Saved before fclose, which may change errno and so hide the reason for a failed write.
    const int writeError = errno;
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // own result matters too, because buffered data may not reach the file until then.
    if (fclose(out) != 0 || !written) {
        log_info("error: cannot write %s file \"%s\": %s\n", option, file->path,
                 strerror(written ? errno : writeError));
        return false;
    }
    return true;
}

// Tries each requested file even after an earlier one failed, and returns 1 if any failed, else 0.
// Testing the request here avoids building text nobody asked for.
int writeResultFiles(const Results* results) {
    const RunParameters* params = results->params;
    bool complete = true;
    if (params->json.requested) complete &= writeResultFile("-json", &params->json, resultsJson(results));
    if (params->csv.requested) complete &= writeResultFile("-csv", &params->csv, resultsCsv(results));
    if (params->svg.requested) complete &= writeResultFile("-svg", &params->svg, resultsSvg(results));
    return complete ? 0 : 1;
}


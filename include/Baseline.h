// A saved result file set against this run: "-baseline FILE" reads a JSON
// document written earlier with "-json" and prints, for every implementation
// measured in both and every stage, how the cycles per pixel changed. Report
// prints the table.
//
// The file is read and checked before the first run (readBaseline, then
// checkBaseline against the settings), so a refusal costs no measurement;
// the table is made from it once the runs are in (compareWithSaved).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "Implementations.h"
#include "Stages.h"

struct Results;
struct RunParameters;

// What the verdict may say; see verdictOf.
constexpr const char* kFaster = "faster";
constexpr const char* kSlower = "slower";
constexpr const char* kNoChange = "no change";
constexpr const char* kInconclusive = "inconclusive";

// Kept runs of one side of a row, and how many of them were interrupted
// inside the row's stage (any stage for the total) by a context switch or a
// migration. `counted` is false when no kept run has counters (none read, or
// a file that holds none).
struct SideDisturbance {
    uint32_t kept;
    bool counted;
    uint32_t interrupted;
};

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
    const char* verdict;        // one of the four above; null without interval
    SideDisturbance baselineSide, currentSide;
};

struct BaselineTable {
    std::string path;
    double noisePercent;        // the threshold the verdicts were given with
    std::vector<BaselineRow> rows;  // implementation by implementation in table order, stages in pipeline order
};

// Bounds on what a baseline may hold; a file beyond them is refused.
constexpr size_t kBaselineMaxBytes = size_t(1) << 28;
constexpr uint32_t kBaselineMaxRuns = uint32_t(1) << 20;

// The "no change" threshold of "-noise" when none is given, in percent.
constexpr double kDefaultNoisePercent = 5.0;

// The verdict on a change whose 95 % interval is [low, high] percent:
// "faster" or "slower" when it excludes 0, "no change" when it holds 0 and
// lies within +-noise, "inconclusive" when it holds 0 and is wider.
const char* verdictOf(double lowPercent, double highPercent, double noisePercent);
// The verdict as the table prints it: with the side or sides whose kept runs
// were interrupted, "faster; disturbed: baseline (3 of 30 runs)"; "-"
// without a verdict.
std::string verdictText(const BaselineRow& row);

// A name taken from a file as a message shows it: control bytes and the
// C1 controls escaped ("\x1b", "\u009b"), '\' and '"' escaped, cut to 64
// characters with "..." after it, so the message stays one line.
std::string shownName(const std::string& name);

// One kept run of the file: the stage cycles and the total, and one bit per
// stage for the stages whose counters were read and for those interrupted.
struct SavedRun {
    uint64_t cycles[kStageCount + 1];
    uint8_t counted, interrupted;
};

struct SavedSettings {
    uint64_t width, height, bpp, radius, low, high;
    double sigma;
};

// What this run is set against: the settings of the file and the kept runs
// of every implementation it measured.
struct SavedBaseline {
    std::string path;
    SavedSettings settings;
    bool present[kImplCount];
    std::vector<SavedRun> kept[kImplCount];
};

// Reads the bytes of a result file. Never throws, whatever the bytes; keeps
// no more than the kept runs of the file. On a refusal returns false with the
// reason in *why: not JSON, or not a result file of this program (or a
// layout it cannot read).
bool readBaseline(const char* bytes, size_t size, SavedBaseline* saved, std::string* why);
// Whether this run can be set against the file: the same image size and
// settings, and one implementation at least among the rows `rows` that will
// be measured. Otherwise false with the reason.
bool checkBaseline(const SavedBaseline* saved, const RunParameters* params, uint32_t width, uint32_t height,
                   const uint8_t* rows, uint32_t rowCount, std::string* why);
// The table of `results` (their reports already summarized) against a
// checked file; verdicts with results->params->noisePercent.
void compareWithSaved(const SavedBaseline* saved, const Results* results, BaselineTable* table);
// The three above in one, on the implementations `results` measured.
bool compareWithBaseline(const char* bytes, size_t size, const Results* results, BaselineTable* table,
                         std::string* why);

// The bytes of the file at `path`, without ever blocking: a path that is not
// a regular file (a FIFO, a device, a directory) or is larger than the bound
// is refused with the reason.
bool readBaselineBytes(const char* path, std::string* bytes, std::string* why);
// "-baseline" before the first run: reads and checks the file of
// params->baseline for an image of `width` x `height` and the rows `rows`.
// On a refusal prints one error line on standard error and returns false.
bool loadBaseline(const RunParameters* params, uint32_t width, uint32_t height, const uint8_t* rows,
                  uint32_t rowCount, SavedBaseline* saved);

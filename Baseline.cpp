#include "Baseline.h"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Implementations.h"
#include "Log.h"
#include "Results.h"
#include "Statistics.h"

namespace {

using Json = nlohmann::json;

// The layouts whose runs this reader understands: 2 added the wider
// implementations, 3 the intervals; the runs are the same in both.
constexpr uint64_t kOldestSchema = 2;
constexpr uint64_t kNewestSchema = 3;

// The kept runs of one implementation in the file: each stage's cycles and the totals.
struct SavedRuns {
    bool present = false;
    std::vector<uint64_t> kept[kStageCount + 1];
};

struct SavedSettings {
    uint64_t width = 0, height = 0, bpp = 0, radius = 0, low = 0, high = 0;
    double sigma = 0;
};

std::string foreign(const std::string& what) { return "not a result file of strevik: " + what; }

// The member `key` of `object`; sets *why and gives null when it is missing.
const Json* memberOf(const Json& object, const std::string& where, const char* key, std::string* why) {
    const auto it = object.find(key);
    if (it == object.end()) {
        *why = foreign("no " + where + key);
        return nullptr;
    }
    return &*it;
}

const Json* objectMember(const Json& object, const std::string& where, const char* key, std::string* why) {
    const Json* member = memberOf(object, where, key, why);
    if (member != nullptr && !member->is_object()) {
        *why = foreign(where + key + " is not an object");
        return nullptr;
    }
    return member;
}

bool countMember(const Json& object, const std::string& where, const char* key, uint64_t* value, std::string* why) {
    const Json* member = memberOf(object, where, key, why);
    if (member == nullptr) return false;
    if (!member->is_number_unsigned()) {
        *why = foreign(where + key + " is not a whole number");
        return false;
    }
    *value = member->get<uint64_t>();
    return true;
}

bool readSettings(const Json& context, SavedSettings* saved, std::string* why) {
    const Json* image = objectMember(context, "context.", "image", why);
    const Json* options = image == nullptr ? nullptr : objectMember(context, "context.", "options", why);
    if (options == nullptr) return false;
    if (!countMember(*image, "context.image.", "width", &saved->width, why) ||
        !countMember(*image, "context.image.", "height", &saved->height, why) ||
        !countMember(*image, "context.image.", "bpp", &saved->bpp, why) ||
        !countMember(*options, "context.options.", "radius", &saved->radius, why) ||
        !countMember(*options, "context.options.", "low", &saved->low, why) ||
        !countMember(*options, "context.options.", "high", &saved->high, why)) {
        return false;
    }
    const Json* sigma = memberOf(*options, "context.options.", "sigma", why);
    if (sigma == nullptr) return false;
    if (!sigma->is_number()) {
        *why = foreign("context.options.sigma is not a number");
        return false;
    }
    saved->sigma = sigma->get<double>();
    return true;
}

bool readRuns(const Json& implementation, const std::string& where, SavedRuns* saved, std::string* why) {
    const Json* runs = memberOf(implementation, where, "runs", why);
    if (runs == nullptr) return false;
    if (!runs->is_array()) {
        *why = foreign(where + "runs is not a list");
        return false;
    }
    if (runs->size() > kBaselineMaxRuns) {
        *why = "more than " + std::to_string(kBaselineMaxRuns) + " runs in " + where + "runs";
        return false;
    }
    saved->present = true;
    for (size_t i = 0; i < runs->size(); i++) {
        const Json& run = (*runs)[i];
        const std::string at = where + "runs[" + std::to_string(i) + "].";
        if (!run.is_object()) {
            *why = foreign(where + "runs[" + std::to_string(i) + "] is not an object");
            return false;
        }
        uint64_t cycles[kStageCount + 1] = {};
        uint64_t sum = 0;
        for (int stage = 0; stage < kStageCount; stage++) {
            if (!countMember(run, at, stageKeys[stage], &cycles[stage], why)) return false;
            sum += cycles[stage];  // modulo 2^64, as the program sums a run
        }
        if (!countMember(run, at, "total", &cycles[kStageCount], why)) return false;
        if (cycles[kStageCount] != sum) {
            *why = foreign(at + "total is not the sum of its stages");
            return false;
        }
        const Json* valid = memberOf(run, at, "valid", why);
        if (valid == nullptr) return false;
        if (!valid->is_boolean()) {
            *why = foreign(at + "valid is not true or false");
            return false;
        }
        if (!valid->get<bool>()) continue;
        for (int stage = 0; stage <= kStageCount; stage++) saved->kept[stage].push_back(cycles[stage]);
    }
    return true;
}

// The document's settings and every implementation's kept runs, after
// checking each member it reads for its type.
bool readDocument(const Json& document, SavedSettings* settings, SavedRuns saved[kImplCount], std::string* why) {
    if (!document.is_object()) {
        *why = foreign("the document is not an object");
        return false;
    }
    const Json* context = objectMember(document, "", "context", why);
    if (context == nullptr) return false;
    const Json* program = memberOf(*context, "context.", "program", why);
    if (program == nullptr) return false;
    if (!program->is_string() || program->get<std::string>() != "strevik") {
        *why = foreign("context.program is not \"strevik\"");
        return false;
    }
    const Json* schema = memberOf(*context, "context.", "schema_version", why);
    if (schema == nullptr) return false;
    if (!schema->is_number_unsigned()) {
        *why = foreign("context.schema_version is not a whole number");
        return false;
    }
    const uint64_t version = schema->get<uint64_t>();
    if (version < kOldestSchema || version > kNewestSchema) {
        *why = "layout " + std::to_string(version) + " cannot be read (schema_version " +
               std::to_string(kOldestSchema) + " to " + std::to_string(kNewestSchema) + " can)";
        return false;
    }
    if (!readSettings(*context, settings, why)) return false;
    const Json* measured = objectMember(document, "", "implementations", why);
    if (measured == nullptr) return false;
    for (auto it = measured->begin(); it != measured->end(); ++it) {
        int which = -1;
        for (uint8_t row = 0; row < kImplCount; row++) {
            if (it.key() == implementations[row].name) which = row;
        }
        if (which < 0) {
            *why = foreign("unknown implementation \"" + it.key() + "\"");
            return false;
        }
        const std::string where = "implementations." + it.key() + ".";
        if (!it.value().is_object()) {
            *why = foreign("implementations." + it.key() + " is not an object");
            return false;
        }
        if (!readRuns(it.value(), where, &saved[which], why)) return false;
    }
    return true;
}

bool sameSigma(double saved, float current) {
    // Out of the float range the conversion would be undefined; such a sigma differs anyway.
    return isfinite(saved) && fabs(saved) <= FLT_MAX && float(saved) == current;
}

// Every setting that changes the work and differs, as "radius 3 (here 2)", joined by ", ".
std::string differences(const SavedSettings& saved, const Results* results) {
    const RunParameters* params = results->params;
    std::string text;
    const auto add = [&text](const std::string& item) { text += (text.empty() ? "" : ", ") + item; };
    if (saved.width != results->width || saved.height != results->height) {
        add("image " + std::to_string(saved.width) + " x " + std::to_string(saved.height) + " (here " +
            std::to_string(results->width) + " x " + std::to_string(results->height) + ")");
    }
    const struct {
        const char* name;
        uint64_t saved, current;
    } counts[] = {{"bpp", saved.bpp, params->load_bpp},
                  {"radius", saved.radius, params->gaussRadius},
                  {"low", saved.low, params->minThreshold},
                  {"high", saved.high, params->maxThreshold}};
    for (const auto& count : counts) {
        if (count.saved == count.current) continue;
        add(std::string(count.name) + " " + std::to_string(count.saved) + " (here " + std::to_string(count.current) +
            ")");
    }
    if (!sameSigma(saved.sigma, params->gaussSigma)) {
        char text2[96];
        snprintf(text2, sizeof text2, "sigma %g (here %g)", saved.sigma, double(params->gaussSigma));
        add(text2);
    }
    return text;
}

// The mean of the kept cycles as the report takes it: summed exactly, truncated.
uint64_t truncatedMean(const std::vector<uint64_t>& kept) {
    if (kept.empty()) return 0;
    unsigned __int128 sum = 0;
    for (uint64_t cycles : kept) sum += cycles;
    return uint64_t(sum / kept.size());
}

BaselineRow rowOf(uint8_t which, int stage, const std::vector<uint64_t>& saved, const Measurement* measured,
                  double pixels) {
    const uint64_t baselineMean = truncatedMean(saved);
    const uint64_t currentMean =
        stage == kStageCount ? measured->summary.totalMean : measured->summary.stageMeans[stage];
    BaselineRow row = {};
    row.which = which;
    row.stage = stage;
    row.baselinePerPixel = double(baselineMean) / pixels;
    row.currentPerPixel = double(currentMean) / pixels;
    const std::vector<uint64_t> current = keptCycles(measured->runs, measured->times, stage);
    row.hasChange = baselineMean != 0 && !current.empty();
    if (row.hasChange) row.changePercent = (double(currentMean) / double(baselineMean) - 1) * 100;
    Interval ratio{};
    row.hasInterval = ratioOfMeansInterval(current, saved, &ratio);
    if (row.hasInterval) {
        row.lowPercent = (ratio.low - 1) * 100;
        row.highPercent = (ratio.high - 1) * 100;
        row.verdict = row.highPercent < 0 ? "faster" : row.lowPercent > 0 ? "slower" : "no change";
    }
    return row;
}

}  // namespace

bool compareWithBaseline(const char* bytes, size_t size, const Results* results, BaselineTable* table,
                         std::string* why) {
    table->rows.clear();
    if (size > kBaselineMaxBytes) {
        *why = "larger than " + std::to_string(kBaselineMaxBytes >> 20) + " MiB";
        return false;
    }
    if (size == 0) {
        *why = "the file is empty";
        return false;
    }
    SavedSettings settings;
    SavedRuns saved[kImplCount];
    try {
        const Json document = Json::parse(bytes, bytes + size);
        if (!readDocument(document, &settings, saved, why)) return false;
    } catch (const Json::parse_error& error) {
        *why = error.byte > size ? "truncated JSON (it ends after byte " + std::to_string(size) + ")"
                                 : "malformed JSON at byte " + std::to_string(error.byte);
        return false;
    } catch (const std::exception& error) {
        *why = std::string("unreadable JSON: ") + error.what();
        return false;
    }
    const std::string differing = differences(settings, results);
    if (!differing.empty()) {
        *why = "taken with other settings: " + differing;
        return false;
    }
    const double pixels = double(uint64_t(results->width) * results->height);
    std::string savedNames, currentNames;
    for (uint8_t row = 0; row < kImplCount; row++) {
        if (saved[row].present) savedNames += std::string(savedNames.empty() ? "" : ", ") + implementations[row].name;
    }
    for (uint32_t m = 0; m < results->measuredCount; m++) {
        const Measurement* measured = &results->measured[m];
        currentNames += std::string(m == 0 ? "" : ", ") + implementations[measured->which].name;
        if (!saved[measured->which].present) continue;
        for (int stage = 0; stage <= kStageCount; stage++) {
            table->rows.push_back(rowOf(measured->which, stage, saved[measured->which].kept[stage], measured, pixels));
        }
    }
    if (table->rows.empty()) {
        *why = "no implementation measured in both (" + (savedNames.empty() ? "none" : savedNames) + " there, " +
               (currentNames.empty() ? "none" : currentNames) + " here)";
        return false;
    }
    return true;
}

bool readBaselineFile(const Results* results, BaselineTable* table) {
    const char* path = results->params->baseline.path;
    if (path == nullptr) {
        fprintf(stderr, "error: -baseline has no FILE\n");
        return false;
    }
    table->path = path;
    std::string bytes;
    std::string why;
    FILE* in = fopen(path, "rb");
    if (in == nullptr) {
        why = std::string("cannot read it: ") + strerror(errno);
    } else {
        char chunk[65536];
        size_t got = 0;
        // Read one chunk past the bound, so a larger file is seen as one.
        while ((got = fread(chunk, 1, sizeof chunk, in)) > 0 && bytes.size() <= kBaselineMaxBytes) {
            bytes.append(chunk, got);
        }
        if (ferror(in)) why = std::string("cannot read it: ") + strerror(errno);
        fclose(in);
    }
    if (why.empty() && compareWithBaseline(bytes.data(), bytes.size(), results, table, &why)) return true;
    fprintf(stderr, "error: -baseline file \"%s\" refused: %s\n", path, why.c_str());
    return false;
}

// Whether both options name one existing file (by device and inode, so
// "r.json" and "./r.json" are the same).
static bool sameFile(const ExportFile& first, const ExportFile& second) {
    if (!first.requested || !second.requested || first.path == nullptr || second.path == nullptr) return false;
    struct stat a, b;
    if (stat(first.path, &a) != 0 || stat(second.path, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool applyBaseline(Results* results, BaselineTable* table, bool* keepJson) {
    *keepJson = true;
    if (readBaselineFile(results, table)) {
        results->baseline = table;
        return true;
    }
    const RunParameters* params = results->params;
    if (sameFile(params->json, params->baseline)) {
        // The refused file stays as it was: the user may still want it.
        fprintf(stderr, "error: -json file \"%s\" is the refused -baseline file; left unchanged\n", params->json.path);
        *keepJson = false;
    }
    return false;
}

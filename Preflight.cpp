/*
 * Checks the requested JSON, CSV and SVG paths and loads the baseline, collecting failures in one
 * flag so that a bad path does not hide the next problem. The path tests only query the file
 * system and create nothing. checkBeforeRuns asks resultPathWritable about each requested path,
 * hands the rows from plannedRows to loadBaseline, then uses sameExistingFile to refuse a result
 * path that is the baseline itself.
 */
#include "Preflight.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CpuFeatures.h"
#include "Implementations.h"
#include "Log.h"

// Comparison takes precedence over a plain benchmark; with neither set the list is empty.
std::vector<uint8_t> plannedRows(const RunParameters* params) {
    std::vector<uint8_t> rows;
    if (params->compare) {
        for (uint8_t which = 0; which < kImplCount; which++) {
            if (implementationSupported(which, params->cpuFeatures)) rows.push_back(which);
        }
    } else if (params->benchmark) {
        rows.push_back(params->impl);
    }
    return rows;
}

// Asked with the effective ids, as the open of the write will be.
static bool mayAccess(const char* path, int mode, std::string* why) {
    if (faccessat(AT_FDCWD, path, mode, AT_EACCESS) == 0) return true;
    *why = strerror(errno);
    return false;
}

bool resultPathWritable(const char* path, std::string* why) {
    struct stat status;
    if (stat(path, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            *why = strerror(EISDIR);
            return false;
        }
        return mayAccess(path, W_OK, why);
    }
    // Only a missing file may still be created by the write, so any other error is final.
    if (errno != ENOENT) {
        *why = strerror(errno);
        return false;
    }
    const std::string name = path;
    // No such file: the open would create it in its folder ("" names none).
    if (name.empty()) {
        *why = strerror(ENOENT);
        return false;
    }
    // Without this test "out/" would pass as a file to be created in the folder "out".
    if (name.back() == '/') {
        *why = strerror(EISDIR);
        return false;
    }
    const size_t slash = name.rfind('/');
    // "a.json" gives ".", "out/a.json" gives "out", and "/a.json" needs its own case because the
    // text before its slash is empty.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    if (stat(folder.c_str(), &status) != 0) {
        *why = strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        *why = strerror(ENOTDIR);
        return false;
    }
    return mayAccess(folder.c_str(), W_OK | X_OK, why);
}

// Comparing device and inode also matches links and different spellings of one path. A null or
// missing path gives false.
bool sameExistingFile(const char* first, const char* second) {
    struct stat a, b;
    if (first == nullptr || second == nullptr || stat(first, &a) != 0 || stat(second, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool checkBeforeRuns(const RunParameters* params, uint32_t width, uint32_t height, SavedBaseline* baseline) {
    bool passed = true;
    const struct {
        const char* option;
        const ExportFile& file;
    } results[] = {{"-json", params->json}, {"-csv", params->csv}, {"-svg", params->svg}};
    for (const auto& result : results) {
        if (!result.file.requested) continue;
        std::string why;
        if (result.file.path == nullptr) {
            log_info("error: %s has no FILE\n", result.option);
            passed = false;
        } else if (!resultPathWritable(result.file.path, &why)) {
            log_info("error: cannot write %s file \"%s\": %s\n", result.option, result.file.path, why.c_str());
            passed = false;
        }
    }
    if (!params->baseline.requested) return passed;
    const std::vector<uint8_t> rows = plannedRows(params);
    // The load runs even when a result path has already failed, since &= does not short-circuit.
    passed &= loadBaseline(params, width, height, rows.data(), uint32_t(rows.size()), baseline);
    for (const auto& result : results) {
        // A requested option without a path gets here too and is passed over as null.
        if (!result.file.requested || !sameExistingFile(result.file.path, params->baseline.path)) continue;
        fprintf(stderr, "error: %s file \"%s\" is the -baseline file, which is never written over\n", result.option,
                result.file.path);
        passed = false;
    }
    return passed;
}

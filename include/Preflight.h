// Everything that can refuse a run, checked once the input is loaded and
// before the first run, so a mistake never costs a measurement: the result
// files can be written, the baseline can be read and fits this run, and no
// result file would write over the baseline. A refusal changes nothing on disk.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "Baseline.h"
#include "Options.h"

// The rows a run with `params` measures, in table order: every row the
// processor supports with "-cmp", the selected one with "-be", none otherwise.
std::vector<uint8_t> plannedRows(const RunParameters* params);

// Whether a result file can be written at `path` without writing it: the
// file exists and may be written, or its folder exists and takes a new file.
// Otherwise false with the system's reason ("No such file or directory").
bool resultPathWritable(const char* path, std::string* why);

// Whether both paths name one existing file (the same device and inode, so
// "r.json", "./r.json" and a link to it are one).
bool sameExistingFile(const char* first, const char* second);

// Every check, each refusal printed as the run would have printed it after
// the runs: the result files' lines on standard output, the baseline's on
// standard error. On success *baseline holds the checked file (with
// "-baseline"). False when anything was refused: the run must not start.
bool checkBeforeRuns(const RunParameters* params, uint32_t width, uint32_t height, SavedBaseline* baseline);

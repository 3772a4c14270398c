// Driver: the process-wide switches, the option lookups, one pipeline run as
// the switches choose it, and the run loop. The option phase (Options), the
// pipeline (Pipeline), the comparison, PNG files, the records (Results),
// statistics, report, baseline and result files are modules of their own.
#pragma once

#include <stdint.h>

#include "Options.h"
#include "StageCounters.h"
#include "Structs.h"

// Process-wide switches, written before the first run from the run
// parameters and only read afterwards.
extern uint8_t impl;             // row of the implementation table
extern bool benchmarkEnabled;    // "-be"
extern bool outputImages;        // "-oe"
extern Benchmark* benchmarkList; // one record per run with "-be", else null

char* getCmdOption(char** begin, char** end, const char* option);
bool cmdOptionExists(char** begin, char** end, const char* option);

// The pipeline as the switches choose it (impl, "-be", "-oe"); with "-be"
// and `disturbances`, the software counters of each timed stage too.
void applyCanny(const Image* src, uint8_t gaussRadius, float gaussSigma, uint8_t minThreshold,
                uint8_t maxThreshold, Benchmark* benchmark, RunDisturbances* disturbances = nullptr);

// Run phase: load, run the pipeline params->times times (of each
// implementation with "-cmp"), then hand the records to the report, the
// baseline and the result files. Returns the process status (0 complete,
// 1 input not loaded, the baseline refused or a result file not written).
int runStrevik(const RunParameters* params);

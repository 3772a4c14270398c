// The console report: each implementation's figures, the comparison tables,
// the warnings about the measurement, and the table against a baseline.
#pragma once

#include <stdint.h>

#include "Results.h"
#include "Statistics.h"

void printSummary(const BenchmarkSummary* summary);
// The comparison table of compare mode: the cycles, speed-ups and cycles per
// pixel of every measured implementation, and where the pixels differ.
void printComparison(const Results* results);

// Every report of a measuring run, once its measurements are summarized: each
// implementation's figures (under its heading in compare mode), the
// comparison tables in compare mode, and the warnings about interrupted runs
// and a cold first run on standard error.
void printReports(const Results* results);

struct BaselineTable;
// "-baseline": the run against the saved one, on standard output.
void printBaselineTable(const BaselineTable* table);

// The console report: one implementation's figures, and the comparison table.
#pragma once

#include <stdint.h>

#include "Results.h"
#include "Statistics.h"

void printSummary(const BenchmarkSummary* summary);
// Outlier pass and the cycle report for `times` records.
void reportBenchmarks(Benchmark* list, uint32_t times);
// The comparison table of compare mode: the cycles, speed-ups and cycles per
// pixel of every measured implementation, and where the pixels differ.
void printComparison(const Results* results);

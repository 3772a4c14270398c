// The result files: "-json", "-csv" and "-svg".
#pragma once

#include <string>

#include "Results.h"

// The JSON document and the CSV table of the results.
std::string resultsJson(const Results* results);
std::string resultsCsv(const Results* results);
// Writes every result file asked for; a file that cannot be written prints
// one error line and makes the status 1 (0 when all are written).
int writeResultFiles(const Results* results);

// Driver: options, run loop, pipeline orchestration, PNG I/O and statistics.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Structs.h"

// Process-wide switches, written only while the options are read.
extern uint8_t impl;             // 0 scalar stages, 1 vectorised stages
extern bool benchmarkEnabled;    // "-be"
extern bool outputImages;        // "-oe"
extern uint64_t temp_t;          // start stamp of the stage being timed
extern Benchmark* benchmarkList; // one record per run with "-be", else null

// The run parameters read from the command line.
struct RunParameters {
    uint32_t times;        // number of runs
    uint8_t gaussRadius;   // 0 to 7
    float gaussSigma;
    uint8_t minThreshold;
    uint8_t maxThreshold;
    uint8_t load_bpp;      // 3 or 4
    const char* src_path;  // null when "-i" is the last word
};

char* getCmdOption(char** begin, char** end, const char* option);
bool cmdOptionExists(char** begin, char** end, const char* option);

// Option phase: fills params and the switches; on a bad option prints its
// message and returns -1, otherwise 0.
int readOptions(int argc, char** argv, RunParameters* params);
// Run phase: load, run the pipeline params->times times, report. Returns the
// process status (0 complete, 1 input not loaded).
int runStrevik(const RunParameters* params);

void applyCanny(const Image* src, uint8_t gaussRadius, float gaussSigma, uint8_t minThreshold,
                uint8_t maxThreshold, Benchmark* benchmark);

// Loads a PNG as 3 or 4 bytes per pixel; prints the reason and returns null on failure.
Image* decodePng(const char* filename, uint8_t bpp);
// The same from PNG bytes already in memory.
Image* decodePngMemory(const unsigned char* png, size_t size, uint8_t bpp);
void encodePng(const char* filename, const Image* image);

uint64_t getBenchmarkTotal(const Benchmark* benchmark);
uint64_t getMean(const Benchmark* benchmarkList, uint32_t size);
double getStdDeviation(const Benchmark* benchmarkList, uint32_t size, uint64_t mean);
// Outlier pass and the cycle report for `times` records.
void reportBenchmarks(Benchmark* list, uint32_t times);

// Driver: options, run loop, pipeline orchestration, PNG I/O, statistics,
// the comparison of the two implementations and the result files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Structs.h"

// The two implementations of the stages: the values of impl and of a
// pipeline's `which`, and the index of everything kept per implementation.
enum : uint8_t { kImplScalar = 0, kImplVectorised = 1 };
enum { kImplCount = 2 };

// Process-wide switches, written only while the options are read.
extern uint8_t impl;             // kImplScalar or kImplVectorised
extern bool benchmarkEnabled;    // "-be"
extern bool outputImages;        // "-oe"
extern bool compareEnabled;      // "-cmp"
extern uint64_t temp_t;          // start stamp of the stage being timed
extern Benchmark* benchmarkList; // one record per run with "-be", else null

// A result file asked for with "-json", "-csv" or "-svg".
struct ExportFile {
    bool requested;    // the option is on the command line
    const char* path;  // null when the option is the last word
};

// The run parameters read from the command line.
struct RunParameters {
    uint32_t times;        // number of runs
    uint8_t gaussRadius;   // 0 to 7
    float gaussSigma;
    uint8_t minThreshold;
    uint8_t maxThreshold;
    uint8_t load_bpp;      // 3 or 4
    const char* src_path;  // null when "-i" is the last word
    ExportFile json, csv, svg;
};

char* getCmdOption(char** begin, char** end, const char* option);
bool cmdOptionExists(char** begin, char** end, const char* option);

// "-h", "-help" or "--help" anywhere after the program name.
bool helpRequested(int argc, char** argv);
// The usage text, on standard output.
void printUsage();
// One line on standard error for each word that starts with '-' and is
// neither an option name nor the value of the option just before it.
void warnIgnoredWords(int argc, char** argv);

// Option phase: fills params and the switches; on a bad option prints its
// message and returns -1, otherwise 0.
int readOptions(int argc, char** argv, RunParameters* params);
// Run phase: load, run the pipeline params->times times (of each
// implementation with "-cmp"), report, write the result files. Returns the
// process status (0 complete, 1 input not loaded or a result file not written).
int runStrevik(const RunParameters* params);

// Everything one pipeline run needs besides its input.
struct PipelineSettings {
    uint8_t gaussRadius;   // 0 to 7
    float gaussSigma;
    uint8_t minThreshold;
    uint8_t maxThreshold;
};

// The output images of every stage of one run (each owns its data).
struct StageImages {
    Image grey, gauss, magnitude, direction, nonMax, lowHigh, result;
};
void freeStageImages(StageImages* images);

// The one pipeline behind every mode; which is kImplScalar or kImplVectorised.
// With a record, each stage call alone is timed into it. With stepSuffix,
// the nine step images are written, the suffix before ".png". With keep, the
// stage outputs are handed over instead of freed.
void runPipeline(const Image* src, const PipelineSettings* settings, uint8_t which, Benchmark* benchmark,
                 const char* stepSuffix, StageImages* keep);
// The pipeline as the switches choose it (impl, "-be", "-oe").
void applyCanny(const Image* src, uint8_t gaussRadius, float gaussSigma, uint8_t minThreshold,
                uint8_t maxThreshold, Benchmark* benchmark);

// Where the two implementations differ in one stage, each stage given the
// scalar pipeline's input to it.
struct StageDifference {
    uint64_t pixels;         // output pixels that differ (Sobel: magnitude or direction)
    uint8_t maxDifference;   // largest absolute difference of an output byte
};
enum { kStageCount = 6 };    // grey, blur, Sobel, non-maximum, double threshold, hysteresis
struct Comparison {
    StageDifference stages[kStageCount];
    uint64_t finalPixels;    // pixels of the final edge images that differ
    uint64_t scalarEdges;    // edge pixels of the scalar pipeline's final image
};
// Runs each whole pipeline once, untimed, and each vectorised stage on the
// scalar stage's input, and counts the differences.
Comparison compareImplementations(const Image* src, const PipelineSettings* settings);

// Loads a PNG as 3 or 4 bytes per pixel; prints the reason and returns null on failure.
Image* decodePng(const char* filename, uint8_t bpp);
// The same from PNG bytes already in memory.
Image* decodePngMemory(const unsigned char* png, size_t size, uint8_t bpp);
void encodePng(const char* filename, const Image* image);

// What the report prints for one list of runs.
struct BenchmarkSummary {
    uint64_t stageMeans[kStageCount];  // cycles, mean over the kept runs, truncated
    uint64_t totalMean;                // cycles, mean total of the kept runs
    double deviation;                  // population deviation of the kept totals, cycles
    double deviationPercent;           // of totalMean
    uint32_t outliers;                 // runs dropped
    float outlierPercent;              // of all runs
};

uint64_t getBenchmarkTotal(const Benchmark* benchmark);
uint64_t getMean(const Benchmark* benchmarkList, uint32_t size);
double getStdDeviation(const Benchmark* benchmarkList, uint32_t size, uint64_t mean);
// Outlier pass (sets each record's valid flag) and the report's figures.
BenchmarkSummary summarizeBenchmarks(Benchmark* list, uint32_t times);
// Outlier pass and the cycle report for `times` records.
void reportBenchmarks(Benchmark* list, uint32_t times);

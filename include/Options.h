// The option phase: the command line read into the run parameters.
#pragma once

#include <stdint.h>

// A result file asked for with "-json", "-csv" or "-svg", or read with "-baseline".
struct ExportFile {
    bool requested;    // the option is on the command line
    const char* path;  // null when the option is the last word
};

// Everything the command line sets for the run.
struct RunParameters {
    uint32_t times;        // number of runs
    uint32_t warmup;       // untimed runs before the timed ones ("-w"), with "-be" or "-cmp"
    uint8_t gaussRadius;   // 0 to 7
    float gaussSigma;
    uint8_t minThreshold;
    uint8_t maxThreshold;
    uint8_t load_bpp;      // 3 or 4
    const char* src_path;  // null when "-i" is the last word
    uint8_t impl;          // row of the implementation table ("-impl")
    bool benchmark;        // "-be"
    bool outputImages;     // "-oe"
    bool compare;          // "-cmp"
    uint32_t cpuFeatures;  // the processor features the implementations may use (CpuFeature bits)
    ExportFile json, csv, svg;
    ExportFile baseline;   // "-baseline": a JSON result file of an earlier run to compare with
    float noisePercent;    // "-noise": a baseline change within +- this holds "no change"
    bool counters;         // "-counters": the hardware counters' table
};

// "-h", "-help" or "--help" anywhere after the program name.
bool helpRequested(int argc, char** argv);
// "--version" anywhere after the program name.
bool versionRequested(int argc, char** argv);
// The version, the compiler and the flags of the scalar code and of each
// implementation's kernels, on standard output.
void printVersion();
// The usage text, on standard output.
void printUsage();
// One line on standard error for each word that is neither an option name
// nor the value of the option just before it: an unknown option when it
// starts with '-', otherwise a word ignored (the input needs "-i").
void warnIgnoredWords(int argc, char** argv);

// Fills params from the command line; an implementation whose processor
// features `cpuFeatures` lacks cannot be selected. On a bad option prints its
// message and returns -1, otherwise 0.
int readOptions(int argc, char** argv, RunParameters* params, uint32_t cpuFeatures);

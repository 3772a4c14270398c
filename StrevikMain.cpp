// The program's entry point; everything it calls is in the other driver
// modules, which the tests link without it.
#include <limits.h>
#include <malloc.h>
#include <stdio.h>

#include "CpuFeatures.h"
#include "Options.h"
#include "Strevik.h"

int main(int argc, char** argv) {
    if (helpRequested(argc, argv)) {
        printUsage();
        return 0;
    }
    if (versionRequested(argc, argv)) {
        printVersion();
        return 0;
    }
    // Line-buffered even into a pipe or file, so the lines already printed
    // reach the output before an assertion report ends the process.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // Freed blocks stay in the heap for the next run: otherwise every stage
    // buffer of a large image is a fresh mapping, returned at free, whose
    // first touch costs a page fault per page inside the stage's timed
    // window in every run. Only the first run still pays them.
    mallopt(M_MMAP_THRESHOLD, INT_MAX);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    warnIgnoredWords(argc, argv);
    RunParameters params;
    const int status = readOptions(argc, argv, &params, detectCpuFeatures());
    if (status != 0) return status;
    return runStrevik(&params);
}

// The kernel's software counters around every timed stage: context switches,
// CPU migrations and page faults, read as one group. A stage whose window
// held a switch or a migration measured other work besides its own.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "Stages.h"

struct perf_event_attr;

// The counters' increase over one timed stage; `counted` is false when the
// counters could not be read (the result files then hold null).
struct StageDisturbance {
    bool counted;
    uint64_t contextSwitches;
    uint64_t migrations;
    uint64_t pageFaults;
};

// One run's counts, stage by stage in pipeline order: the parallel record of
// the run's Benchmark.
struct RunDisturbances {
    StageDisturbance stages[kStageCount];
};

// One reading of the three counters.
struct CounterReading {
    uint64_t contextSwitches, migrations, pageFaults;
};

// The system call that opens one counter, as perf_event_open(2) takes it.
typedef int (*CounterOpener)(perf_event_attr* attr, pid_t pid, int cpu, int groupFd, unsigned long flags);
// Replaces the opener (null: the system call) and forgets any group opened
// before, so the next openStageCounters opens again and may print its note
// again. For the tests, which simulate a kernel that refuses the counters.
void setCounterOpener(CounterOpener opener);

// Opens the group once per process; later calls return what the first found.
// When the kernel refuses (a container, perf_event_paranoid, no such system
// call), prints one note on standard error, once, and returns false.
bool openStageCounters();
// The current values; false when the group is not open or cannot be read.
bool readStageCounters(CounterReading* reading);
// What happened between two readings.
StageDisturbance disturbanceBetween(const CounterReading* before, const CounterReading* after);

// Stage `stage` of a run when its counters were read; null otherwise (no
// record of the run, or counters the kernel refused).
const StageDisturbance* countedStage(const RunDisturbances* run, int stage);

// A run was interrupted inside a timed stage when one of its stages saw a
// context switch or a migration.
bool runInterrupted(const RunDisturbances* run);

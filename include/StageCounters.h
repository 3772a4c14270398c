// The kernel's software counters around every timed stage: context switches,
// CPU migrations and page faults, read as one group. A stage whose window
// held a switch or a migration measured other work besides its own. Beside
// them, where the processor and the kernel offer them, a group of hardware
// counters: the instructions and core cycles the stage took, its branch
// misses and its last-level cache misses and references.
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

// The hardware counters' increase over one timed stage, in user space (the
// kernel's share is left out: a page fault's handling is not the stage's
// code). `counted` is false when the group could not be read or was not on
// the processor for the whole window; the cache figures each have their own
// flag, as a processor may offer neither.
struct StageHardware {
    bool counted;
    uint64_t instructions, cycles, branchMisses;
    bool llcMissesCounted, llcReferencesCounted;
    uint64_t llcMisses, llcReferences;
};

// One run's counts, stage by stage in pipeline order: the parallel record of
// the run's Benchmark.
struct RunDisturbances {
    StageDisturbance stages[kStageCount];
    StageHardware hardware[kStageCount];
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

// Opens the groups once per process; later calls return what the first found
// for the software group. When the kernel refuses a group (a container,
// perf_event_paranoid, no such system call, a virtual machine without a
// performance unit), prints one note on standard error for it, once; false
// when it refused the software group.
bool openStageCounters();
// The current values; false when the group is not open or cannot be read.
bool readStageCounters(CounterReading* reading);
// What happened between two readings.
StageDisturbance disturbanceBetween(const CounterReading* before, const CounterReading* after);

// Stage `stage` of a run when its counters were read; null otherwise (no
// record of the run, or counters the kernel refused).
const StageDisturbance* countedStage(const RunDisturbances* run, int stage);

// One reading of the hardware group: its counters in the order of
// StageHardware (absent cache counters read as 0), and how long the group
// was enabled and on the processor.
struct HardwareReading {
    uint64_t instructions, cycles, branchMisses, llcMisses, llcReferences;
    uint64_t enabled, running;
};
// The current values; false when the group is not open or cannot be read.
bool readHardwareCounters(HardwareReading* reading);
// What happened between two readings; not counted when the group was off the
// processor for part of the time (its counts would be estimates).
StageHardware hardwareBetween(const HardwareReading* before, const HardwareReading* after);
// Stage `stage`'s hardware counts when they were read; null otherwise.
const StageHardware* countedHardware(const RunDisturbances* run, int stage);

// Instructions per pixel and per cycle of one stage over the runs the
// outlier pass kept whose hardware counters were read: their instructions
// over their pixels, and over their cycles. False when there is none (or no
// cycle).
struct HardwareRates {
    double instructionsPerPixel, instructionsPerCycle;
};
bool keptHardwareRates(const Benchmark* runs, const RunDisturbances* counts, uint32_t times, int stage,
                       uint64_t pixels, HardwareRates* rates);

// A run was interrupted inside a timed stage when one of its stages saw a
// context switch or a migration.
bool runInterrupted(const RunDisturbances* run);

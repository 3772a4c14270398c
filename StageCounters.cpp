/*
 * Counts what the kernel and the processor did during each timed stage, through Linux perf events.
 * openStageCounters opens a software group and a hardware group into one shared static state, and
 * each reader then fetches a whole group with a single read on its leader. The counters start
 * running when opened and are not zeroed here, so only the difference of two readings describes a
 * stage. The functions that take a run pick out or combine those differences, leaving out stages
 * that were not counted.
 */
#include "StageCounters.h"

#include <errno.h>
#include <linux/perf_event.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Called as a raw system call because glibc has no wrapper for it. Failure is a negative result
// with errno set; the open loops print errno, so a replacement opener should set it too.
int systemOpener(perf_event_attr* attr, pid_t pid, int cpu, int groupFd, unsigned long flags) {
    return int(syscall(SYS_perf_event_open, attr, pid, cpu, groupFd, flags));
}

// The group's order is the order of the values in every reading.
const uint64_t kCounters[3] = {PERF_COUNT_SW_CONTEXT_SWITCHES, PERF_COUNT_SW_CPU_MIGRATIONS,
                               PERF_COUNT_SW_PAGE_FAULTS};

// The hardware group: the first three are needed, the cache counters are
// taken where they exist.
constexpr int kHardwareCounters = 5;
constexpr int kNeededHardwareCounters = 3;
// Positions matter: readHardwareCounters fills HardwareReading by these indices, and
// hardwareBetween asks for entries 3 and 4 by number.
const uint64_t kHardware[kHardwareCounters] = {PERF_COUNT_HW_INSTRUCTIONS, PERF_COUNT_HW_CPU_CYCLES,
                                               PERF_COUNT_HW_BRANCH_MISSES, PERF_COUNT_HW_CACHE_MISSES,
                                               PERF_COUNT_HW_CACHE_REFERENCES};

struct CounterGroup {
    CounterOpener opener = systemOpener;
    bool tried = false;  // openStageCounters has run since the last reset
    int fds[3] = {-1, -1, -1};
    // The hardware group's members in kHardware's order (-1: not open), and
    // where each open one stands in a reading.
    int hardwareFds[kHardwareCounters] = {-1, -1, -1, -1, -1};
    int hardwareSlot[kHardwareCounters] = {-1, -1, -1, -1, -1};
    int hardwareOpen = 0;
};
CounterGroup group;

// Leaves the opener and the tried flag alone, so closing by itself does not make openStageCounters
// open again.
void closeGroup() {
    // Members first, the leader last.
    for (int k = 2; k >= 0; k--) {
        if (group.fds[k] >= 0) close(group.fds[k]);
        group.fds[k] = -1;
    }
    for (int k = kHardwareCounters - 1; k >= 0; k--) {
        if (group.hardwareFds[k] >= 0) close(group.hardwareFds[k]);
        group.hardwareFds[k] = -1;
        group.hardwareSlot[k] = -1;
    }
    group.hardwareOpen = 0;
}

void openHardwareCounters() {
    for (int k = 0; k < kHardwareCounters; k++) {
        perf_event_attr attr;
        memset(&attr, 0, sizeof attr);
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = kHardware[k];
        attr.read_format = PERF_FORMAT_GROUP | PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
        // The stage's own code: what the kernel does for it (page faults,
        // the reads of these counters) is left out, and perf_event_paranoid 2
        // allows no more.
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        const int leader = group.hardwareFds[0];
        // Pid 0 with cpu -1 follows the calling thread on whichever processor it runs. A group
        // descriptor of -1 starts a new group, which the later counters join.
        const int fd = group.opener(&attr, 0, -1, k == 0 ? -1 : leader, PERF_FLAG_FD_CLOEXEC);
        if (fd >= 0) {
            group.hardwareFds[k] = fd;
            // Slots number only the counters that opened. If entry 3 is refused and entry 4 opens,
            // entry 4 gets slot 3 and its value stands in values[6] of a reading.
            group.hardwareSlot[k] = group.hardwareOpen++;
            continue;
        }
        if (k >= kNeededHardwareCounters) continue;
        // Saved before the closes below, which may overwrite errno.
        const int error = errno;
        for (int j = k - 1; j >= 0; j--) {
            close(group.hardwareFds[j]);
            group.hardwareFds[j] = -1;
            group.hardwareSlot[j] = -1;
        }
        group.hardwareOpen = 0;
        fprintf(stderr,
                "note: the kernel refused its hardware counters (perf_event_open: %s); the instructions, core "
                "cycles, branch misses and cache misses of each stage are null\n",
                strerror(error));
        return;
    }
}

}  // namespace

// Closes what the previous opener opened and clears the tried flag, so the next openStageCounters
// starts afresh. A null opener restores the system call.
void setCounterOpener(CounterOpener opener) {
    closeGroup();
    group.opener = opener != nullptr ? opener : systemOpener;
    group.tried = false;
}

// The software group, all three or none.
static bool openSoftwareCounters() {
    for (int k = 0; k < 3; k++) {
        perf_event_attr attr;
        memset(&attr, 0, sizeof attr);
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_SOFTWARE;
        attr.config = kCounters[k];
        attr.read_format = PERF_FORMAT_GROUP;
        // Kernel-side events are kept: a context switch or a migration happens
        // in the kernel, and excluding it would count none of them.
        attr.exclude_hv = 1;
        const int fd = group.opener(&attr, 0, -1, k == 0 ? -1 : group.fds[0], PERF_FLAG_FD_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            for (int j = k - 1; j >= 0; j--) {
                close(group.fds[j]);
                group.fds[j] = -1;
            }
            fprintf(stderr,
                    "note: the kernel refused its software counters (perf_event_open: %s); the context switches, "
                    "migrations and page faults of each stage are null\n",
                    strerror(error));
            return false;
        }
        group.fds[k] = fd;
    }
    return true;
}

bool openStageCounters() {
    // Repeated calls return the first outcome, a refusal included, without opening descriptors or
    // printing the notes again.
    if (group.tried) return group.fds[0] >= 0;
    group.tried = true;
    // Only the software group decides the result. The hardware group may fail or succeed
    // independently, which readHardwareCounters reports for itself.
    const bool software = openSoftwareCounters();
    openHardwareCounters();
    return software;
}

bool readStageCounters(CounterReading* reading) {
    if (group.fds[0] < 0) return false;
    // PERF_FORMAT_GROUP: the number of counters, then each value in group order.
    uint64_t values[4];
    // A full reading is 32 bytes: the count and three values. The size is compared as signed so
    // that a result of -1 stays a plain mismatch; on failure the caller's reading is left
    // untouched.
    if (read(group.fds[0], values, sizeof values) != ssize_t(sizeof values) || values[0] != 3) return false;
    *reading = {values[1], values[2], values[3]};
    return true;
}

// Marks the stage as counted unconditionally, so both readings must have succeeded.
StageDisturbance disturbanceBetween(const CounterReading* before, const CounterReading* after) {
    return {true, after->contextSwitches - before->contextSwitches, after->migrations - before->migrations,
            after->pageFaults - before->pageFaults};
}

const StageDisturbance* countedStage(const RunDisturbances* run, int stage) {
    return run != nullptr && run->stages[stage].counted ? &run->stages[stage] : nullptr;
}

// Page faults do not make a run interrupted. Unlike countedStage, this needs a non-null run.
bool runInterrupted(const RunDisturbances* run) {
    for (const StageDisturbance& stage : run->stages) {
        if (stage.counted && (stage.contextSwitches != 0 || stage.migrations != 0)) return true;
    }
    return false;
}

bool readHardwareCounters(HardwareReading* reading) {
    if (group.hardwareOpen == 0) return false;
    // The number of counters, the times enabled and running, then each value.
    uint64_t values[3 + kHardwareCounters];
    // The size follows the number of open counters: three give 6 words (48 bytes), five give 8
    // words (64 bytes).
    const ssize_t size = ssize_t((3 + group.hardwareOpen) * sizeof(uint64_t));
    if (read(group.hardwareFds[0], values, size_t(size)) != size || values[0] != uint64_t(group.hardwareOpen)) {
        return false;
    }
    uint64_t counts[kHardwareCounters] = {};
    for (int k = 0; k < kHardwareCounters; k++) {
        // A counter that did not open stays 0 here; hardwareBetween tells that apart from a true
        // zero by its slot.
        if (group.hardwareSlot[k] >= 0) counts[k] = values[3 + group.hardwareSlot[k]];
    }
    *reading = {counts[0], counts[1], counts[2], counts[3], counts[4], values[1], values[2]};
    return true;
}

StageHardware hardwareBetween(const HardwareReading* before, const HardwareReading* after) {
    StageHardware counts = {};
    // The kernel may share the hardware between groups, and then running time falls behind enabled
    // time. If enabled advances by 1000 and running by 600, the counts cover only part of the
    // stage, so it is returned uncounted instead of scaled up.
    if (after->running - before->running != after->enabled - before->enabled) return counts;
    counts.counted = true;
    counts.instructions = after->instructions - before->instructions;
    counts.cycles = after->cycles - before->cycles;
    counts.branchMisses = after->branchMisses - before->branchMisses;
    // Both flags come from the shared group as it stands now, not from the readings, so call this
    // before setCounterOpener closes that group.
    counts.llcMissesCounted = group.hardwareSlot[3] >= 0;
    counts.llcReferencesCounted = group.hardwareSlot[4] >= 0;
    if (counts.llcMissesCounted) counts.llcMisses = after->llcMisses - before->llcMisses;
    if (counts.llcReferencesCounted) counts.llcReferences = after->llcReferences - before->llcReferences;
    return counts;
}

const StageHardware* countedHardware(const RunDisturbances* run, int stage) {
    return run != nullptr && run->hardware[stage].counted ? &run->hardware[stage] : nullptr;
}

// Sums over the kept runs before dividing, so longer runs weigh more in the per-cycle rate. Two
// runs of 3000 and 5000 instructions, 2000 cycles each, over 1000 pixels give 4 instructions per
// pixel and 2 per cycle.
bool keptHardwareRates(const Benchmark* runs, const RunDisturbances* counts, uint32_t times, int stage,
                       uint64_t pixels, HardwareRates* rates) {
    if (counts == nullptr) return false;
    uint64_t instructions = 0, cycles = 0, counted = 0;
    for (uint32_t i = 0; i < times; i++) {
        const StageHardware* hardware = countedHardware(&counts[i], stage);
        // The valid flags must already be settled, as summarizeBenchmarks does when it marks
        // outliers.
        if (!runs[i].valid || hardware == nullptr) continue;
        instructions += hardware->instructions;
        cycles += hardware->cycles;
        counted++;
    }
    // Also covers zero runs; the rates are then left unwritten.
    if (counted == 0 || cycles == 0 || pixels == 0) return false;
    rates->instructionsPerPixel = double(instructions) / double(counted * pixels);
    rates->instructionsPerCycle = double(instructions) / double(cycles);
    return true;
}

#include "StageCounters.h"

#include <errno.h>
#include <linux/perf_event.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int systemOpener(perf_event_attr* attr, pid_t pid, int cpu, int groupFd, unsigned long flags) {
    return int(syscall(SYS_perf_event_open, attr, pid, cpu, groupFd, flags));
}

// The group's order is the order of the values in every reading.
const uint64_t kCounters[3] = {PERF_COUNT_SW_CONTEXT_SWITCHES, PERF_COUNT_SW_CPU_MIGRATIONS,
                               PERF_COUNT_SW_PAGE_FAULTS};

struct CounterGroup {
    CounterOpener opener = systemOpener;
    bool tried = false;  // openStageCounters has run since the last reset
    int fds[3] = {-1, -1, -1};
};
CounterGroup group;

void closeGroup() {
    // Members first, the leader last.
    for (int k = 2; k >= 0; k--) {
        if (group.fds[k] >= 0) close(group.fds[k]);
        group.fds[k] = -1;
    }
}

}  // namespace

void setCounterOpener(CounterOpener opener) {
    closeGroup();
    group.opener = opener != nullptr ? opener : systemOpener;
    group.tried = false;
}

bool openStageCounters() {
    if (group.tried) return group.fds[0] >= 0;
    group.tried = true;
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
            closeGroup();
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

bool readStageCounters(CounterReading* reading) {
    if (group.fds[0] < 0) return false;
    // PERF_FORMAT_GROUP: the number of counters, then each value in group order.
    uint64_t values[4];
    if (read(group.fds[0], values, sizeof values) != ssize_t(sizeof values) || values[0] != 3) return false;
    *reading = {values[1], values[2], values[3]};
    return true;
}

StageDisturbance disturbanceBetween(const CounterReading* before, const CounterReading* after) {
    return {true, after->contextSwitches - before->contextSwitches, after->migrations - before->migrations,
            after->pageFaults - before->pageFaults};
}

const StageDisturbance* countedStage(const RunDisturbances* run, int stage) {
    return run != nullptr && run->stages[stage].counted ? &run->stages[stage] : nullptr;
}

bool runInterrupted(const RunDisturbances* run) {
    for (const StageDisturbance& stage : run->stages) {
        if (stage.counted && (stage.contextSwitches != 0 || stage.migrations != 0)) return true;
    }
    return false;
}

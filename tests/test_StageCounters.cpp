// Tests of the software counters around the timed stages (modules
// StageCounters and Disturbances, through Pipeline's timeStage): what a
// stage that blocks or touches fresh memory shows, a kernel that refuses the
// counters, and the warnings drawn from the kept runs.

#include "StageCounters.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <linux/perf_event.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Disturbances.h"
#include "Pipeline.h"
#include "Statistics.h"
#include "driver_support.h"
#include "test_support.h"

namespace {

// The opener each test leaves behind is the system call again.
struct CountersTest : ::testing::Test {
    void SetUp() override { setCounterOpener(nullptr); }
    void TearDown() override { setCounterOpener(nullptr); }
};

void blockBriefly() {
    // A sleep gives the processor away for certain; a yield may not on an idle one.
    const timespec pause = {0, 2000000};
    nanosleep(&pause, nullptr);
}

TEST_F(CountersTest, ASwitchAndFreshPagesInsideAStageAreCountedForThatStage) {
    if (!openStageCounters()) GTEST_SKIP() << "the kernel refuses the software counters here";
    Benchmark run = {};
    RunDisturbances counts = {};
    timeStage(&run, 1, &counts, blockBriefly);
    const size_t bytes = size_t(8) << 20;
    timeStage(&run, 4, &counts, [bytes] {
        // A fresh mapping of its own, whatever the allocator keeps: every
        // page is first touched here.
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(MAP_FAILED, block);
        memset(block, 1, bytes);
        munmap(block, bytes);
    });
    EXPECT_TRUE(counts.stages[1].counted);
    EXPECT_GE(counts.stages[1].contextSwitches, 1u);
    EXPECT_TRUE(counts.stages[4].counted);
    EXPECT_GE(counts.stages[4].pageFaults, bytes / 4096 / 2);
    EXPECT_TRUE(runInterrupted(&counts));
    EXPECT_GT(run.gauss_t, 0u);
    // A stage that was not timed keeps what it had.
    EXPECT_FALSE(counts.stages[0].counted);
}

// Refuses the software counters with EACCES from the `refuseFrom`th on,
// opening the ones before for real, as perf_event_paranoid or a container's
// filter would; refuses every hardware counter as a virtual machine without
// a performance unit does.
int refuseFrom = 0;
int opened = 0;
int refusingOpener(perf_event_attr* attr, pid_t pid, int cpu, int groupFd, unsigned long flags) {
    if (attr->type == PERF_TYPE_HARDWARE) {
        errno = ENOENT;
        return -1;
    }
    if (opened++ >= refuseFrom) {
        errno = EACCES;
        return -1;
    }
    return int(syscall(SYS_perf_event_open, attr, pid, cpu, groupFd, flags));
}

const std::string kRefusedNote =
    "note: the kernel refused its software counters (perf_event_open: Permission denied); the context "
    "switches, migrations and page faults of each stage are null\n";
const std::string kRefusedHardwareNote =
    "note: the kernel refused its hardware counters (perf_event_open: No such file or directory); the "
    "instructions, core cycles, branch misses and cache misses of each stage are null\n";

TEST_F(CountersTest, RefusedCountersGiveOneNoteAndUncountedStages) {
    for (int from : {0, 2}) {
        refuseFrom = from;
        opened = 0;
        setCounterOpener(refusingOpener);
        StdoutCapture err(stderr);
        EXPECT_FALSE(openStageCounters()) << from;
        EXPECT_FALSE(openStageCounters()) << from;
        Benchmark run = {};
        RunDisturbances counts;
        for (StageDisturbance& stage : counts.stages) stage = {true, 5, 5, 5};
        for (StageHardware& stage : counts.hardware) stage = {true, 5, 5, 5, true, true, 5, 5};
        timeStage(&run, 2, &counts, blockBriefly);
        // One note for each group, once.
        EXPECT_EQ(kRefusedNote + kRefusedHardwareNote, err.finish()) << from;
        EXPECT_FALSE(counts.stages[2].counted) << from;
        EXPECT_EQ(nullptr, countedHardware(&counts, 2)) << from;
        CounterReading reading;
        EXPECT_FALSE(readStageCounters(&reading)) << from;
        HardwareReading hardware;
        EXPECT_FALSE(readHardwareCounters(&hardware)) << from;
    }
}

TEST_F(CountersTest, HardwareCountsOfAFakeSourceAreEachStagesOwn) {
    struct Case {
        const char* name;
        FakeHardwareCounts counts;
    };
    const Case cases[] = {
        {"with cache counters", {3000, 2000, 7, 11, 40, true, false}},
        {"without", {3000, 2000, 7, 0, 0, false, false}},
    };
    for (const Case& c : cases) {
        useFakeHardwareCounters(c.counts, 6);
        StdoutCapture err(stderr);
        openStageCounters();
        Benchmark run = {};
        RunDisturbances counts = {};
        for (int stage : {0, 3, 5}) timeStage(&run, stage, &counts, [] {});
        // The software group is the kernel's, and may be refused here.
        EXPECT_EQ("", withoutMeasurementNotes(err.finish())) << c.name;
        for (int stage : {0, 3, 5}) {
            const StageHardware* h = countedHardware(&counts, stage);
            ASSERT_NE(nullptr, h) << c.name << " " << stage;
            EXPECT_EQ(3000u, h->instructions) << c.name;
            EXPECT_EQ(2000u, h->cycles) << c.name;
            EXPECT_EQ(7u, h->branchMisses) << c.name;
            EXPECT_EQ(c.counts.cache, h->llcMissesCounted) << c.name;
            EXPECT_EQ(c.counts.cache, h->llcReferencesCounted) << c.name;
            EXPECT_EQ(c.counts.llcMisses, h->llcMisses) << c.name;
            EXPECT_EQ(c.counts.llcReferences, h->llcReferences) << c.name;
        }
        // The readings have run out: the next stage is not counted.
        timeStage(&run, 1, &counts, [] {});
        EXPECT_EQ(nullptr, countedHardware(&counts, 1)) << c.name;
        EXPECT_EQ(nullptr, countedHardware(&counts, 2)) << c.name;
    }
    // A window in which the group lost the processor gives estimates: not counted.
    useFakeHardwareCounters({3000, 2000, 7, 0, 0, false, true}, 2);
    Benchmark run = {};
    RunDisturbances counts = {};
    timeStage(&run, 0, &counts, [] {});
    EXPECT_EQ(nullptr, countedHardware(&counts, 0));
}

TEST(HardwareRates, OverTheKeptCountedRuns) {
    std::vector<Benchmark> runs(4, totalOnly(1000));
    std::vector<RunDisturbances> counts(4, RunDisturbances{});
    const uint64_t instructions[4] = {400, 800, 1200, 9999};
    const uint64_t cycles[4] = {200, 400, 600, 1};
    for (int i = 0; i < 4; i++) counts[i].hardware[2] = {true, instructions[i], cycles[i], 0, false, false, 0, 0};
    // The last run was dropped by the outlier pass, the third one not counted.
    for (Benchmark& r : runs) r.valid = true;
    runs[3].valid = false;
    counts[2].hardware[2].counted = false;
    HardwareRates rates;
    ASSERT_TRUE(keptHardwareRates(runs.data(), counts.data(), 4, 2, 100, &rates));
    EXPECT_DOUBLE_EQ(6.0, rates.instructionsPerPixel);
    EXPECT_DOUBLE_EQ(2.0, rates.instructionsPerCycle);
    EXPECT_FALSE(keptHardwareRates(runs.data(), counts.data(), 4, 1, 100, &rates));
    EXPECT_FALSE(keptHardwareRates(runs.data(), nullptr, 4, 2, 100, &rates));
}

// A run whose counts say whether it was interrupted, and whether the outlier
// pass kept it.
struct RunCase {
    uint64_t total;
    bool valid;
    uint64_t switches, migrations;
};

TEST(DisturbanceWarnings, CountInterruptedKeptRunsAndAColdFirstRun) {
    struct Case {
        const char* name;
        std::vector<std::vector<RunCase>> implementations;  // C first
        bool compare;
        std::string warnings;
    };
    const std::string interrupted = " runs were interrupted inside a timed stage; their figures include other work\n";
    const Case cases[] = {
        {"quiet", {{{1000, true, 0, 0}, {1000, true, 0, 0}, {1000, true, 0, 0}}}, false, ""},
        {"switch and migration",
         {{{1000, true, 1, 0}, {1000, true, 0, 2}, {1000, true, 0, 0}, {1000, true, 0, 0}}},
         false,
         "warning: 2 of 4" + interrupted},
        // A dropped run is neither counted nor part of the count.
        {"dropped", {{{1000, true, 0, 0}, {9000, false, 3, 0}, {1000, true, 0, 0}}}, false, ""},
        {"dropped among kept",
         {{{1000, true, 1, 0}, {9000, false, 3, 0}, {1000, true, 0, 0}}},
         false,
         "warning: 1 of 2" + interrupted},
        // Compare mode counts over every implementation's kept runs.
        {"compare",
         {{{1000, true, 1, 0}, {1000, true, 0, 0}}, {{500, true, 0, 0}, {500, true, 0, 1}}},
         true,
         "warning: 2 of 4" + interrupted},
        {"cold first run",
         {{{2900, true, 0, 0}, {1000, true, 0, 0}, {1100, true, 0, 0}, {900, true, 0, 0}}},
         false,
         "warning: the first run took 2.9x the median of the others; warm-up runs (-w N) keep it out\n"},
        // At most 1.5 times the median is no cold run; a little more is one.
        {"just warm", {{{1500, true, 0, 0}, {1000, true, 0, 0}, {1000, true, 0, 0}}}, false, ""},
        {"just cold",
         {{{1600, true, 0, 0}, {1000, true, 0, 0}, {1000, true, 0, 0}}},
         false,
         "warning: the first run took 1.6x the median of the others; warm-up runs (-w N) keep it out\n"},
        {"dropped cold run", {{{2900, false, 0, 0}, {1000, true, 0, 0}, {1000, true, 0, 0}}}, false, ""},
        {"two runs", {{{2900, true, 0, 0}, {1000, true, 0, 0}}}, false, ""},
        {"cold and interrupted",
         {{{3000, true, 0, 1}, {1000, true, 0, 0}, {1000, true, 0, 0}}},
         false,
         "warning: 1 of 3" + interrupted +
             "warning: the first run took 3.0x the median of the others; warm-up runs (-w N) keep it out\n"},
        // The slowest first run, named.
        {"compare cold",
         {{{2000, true, 0, 0}, {1000, true, 0, 0}, {1000, true, 0, 0}},
          {{400, true, 0, 0}, {100, true, 0, 0}, {100, true, 0, 0}}},
         true,
         "warning: the first run of ASM took 4.0x the median of the others; warm-up runs (-w N) keep it out\n"},
    };
    for (const Case& c : cases) {
        RunParameters params = {};
        params.compare = c.compare;
        Results results = {};
        results.params = &params;
        std::vector<std::vector<Benchmark>> runs;
        std::vector<std::vector<RunDisturbances>> counts;
        for (const std::vector<RunCase>& implementation : c.implementations) {
            runs.emplace_back();
            counts.emplace_back();
            for (const RunCase& r : implementation) {
                Benchmark b = totalOnly(r.total);
                b.valid = r.valid;
                runs.back().push_back(b);
                RunDisturbances d = {};
                for (StageDisturbance& stage : d.stages) stage = {true, 0, 0, 7};
                d.stages[3] = {true, r.switches, r.migrations, 0};
                counts.back().push_back(d);
            }
        }
        for (size_t m = 0; m < runs.size(); m++) {
            results.measured[m] = {uint8_t(m), runs[m].data(), uint32_t(runs[m].size()), {}, counts[m].data(), {}};
        }
        results.measuredCount = uint32_t(runs.size());
        EXPECT_EQ(c.warnings, disturbanceWarnings(&results)) << c.name;
    }
}

}  // namespace

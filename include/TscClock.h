// The time-stamp counter's frequency, measured against the monotonic clock.
#pragma once

#include <stdint.h>
#include <time.h>

struct ClockReading {
    uint64_t tsc;
    timespec time;  // CLOCK_MONOTONIC
};

ClockReading readClocks();
// Ticks per second between two readings.
double tscFrequencyBetween(const ClockReading* start, const ClockReading* end);
// Ticks per second since `start`, read after the last timed window; a span
// shorter than 50 ms is stretched by waiting, so a short run still gives a
// figure to three digits.
double tscFrequencySince(const ClockReading* start);

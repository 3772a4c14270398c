/*
 * Estimates the time-stamp counter's frequency by reading it together with the monotonic clock at
 * two moments and dividing ticks by seconds.
 */
#include "TscClock.h"

#include "Utils.h"

ClockReading readClocks() {
    ClockReading reading;
    clock_gettime(CLOCK_MONOTONIC, &reading.time);
    reading.tsc = rdtsc();
    return reading;
}

static double secondsBetween(const ClockReading* start, const ClockReading* end) {
    return double(end->time.tv_sec - start->time.tv_sec) + double(end->time.tv_nsec - start->time.tv_nsec) * 1e-9;
}

double tscFrequencyBetween(const ClockReading* start, const ClockReading* end) {
    return double(end->tsc - start->tsc) / secondsBetween(start, end);
}

double tscFrequencySince(const ClockReading* start) {
    // Busy-waits until 50 ms after start; if they have already passed, this first reading is used.
    ClockReading end = readClocks();
    while (secondsBetween(start, &end) < 0.05) end = readClocks();
    return tscFrequencyBetween(start, &end);
}

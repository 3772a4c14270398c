// Time-stamp counter, the option number parsers, and what a path is.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

// Full 64-bit time-stamp counter, plain rdtsc (not serialised).
uint64_t rdtsc();
// Decimal digits only. Sets *error (and returns 0) on any other character,
// on a null text and on a value that does not fit in 32 bits.
int32_t parseInt(const char* str, bool* error);
// Digits with at most one '.', no sign, no exponent; same error contract.
float parseFloat(const char* str, bool* error);
// What a path of this st_mode is when it is not a regular file ("a FIFO",
// "a character device", ...), for the line that refuses it.
const char* fileKind(mode_t mode);
// Opens `path` for reading only when it is a regular file, and never waits:
// without O_NONBLOCK the open of a FIFO waits for a writer for ever. Returns
// the descriptor with *status filled, or -1 with *error the system's reason
// (EISDIR for a directory), or -1 with *error 0 when the path is something
// else, which fileKind(status->st_mode) names.
int openRegularFile(const char* path, struct stat* status, int* error);

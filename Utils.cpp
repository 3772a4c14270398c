#include "Utils.h"

#include <math.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <x86intrin.h>

uint64_t rdtsc() {
    // Deliberately not serialised: the stage windows are long compared with
    // the few cycles of reordering a fence would remove.
    return __rdtsc();
}

int32_t parseInt(const char* str, bool* error) {
    *error = false;
    if (str == nullptr) {
        *error = true;
        return 0;
    }
    // Accumulated in 64 bits so a value beyond 32 bits is refused instead of
    // silently wrapping into a small run count or radius.
    uint64_t result = 0;
    for (const char* c = str; *c != '\0'; c++) {
        if (*c < '0' || *c > '9') {
            *error = true;
            return 0;
        }
        result = result * 10 + uint64_t(*c - '0');
        if (result > UINT32_MAX) {
            *error = true;
            return 0;
        }
    }
    // The callers read the 32-bit pattern back as unsigned.
    return static_cast<int32_t>(static_cast<uint32_t>(result));
}

float parseFloat(const char* str, bool* error) {
    *error = false;
    if (str == nullptr) {
        *error = true;
        return 0;
    }
    float resultInt = 0;
    float resultDec = 0;
    float decLevel = 10;
    bool decMode = false;
    for (const char* c = str; *c != '\0'; c++) {
        if (*c == '.' && !decMode) {
            decMode = true;
        } else if (*c >= '0' && *c <= '9') {
            const float digit = float(*c - '0');
            if (decMode) {
                resultDec = resultDec + digit / decLevel;
                decLevel = decLevel * 10;
            } else {
                resultInt = resultInt * 10 + digit;
            }
        } else {
            *error = true;
            return 0;
        }
    }
    const float result = resultDec + resultInt;
    // A digit string too long for single precision ends as infinity; a sigma
    // of infinity would only poison every Gaussian weight.
    if (!isfinite(result)) {
        *error = true;
        return 0;
    }
    return result;
}

const char* fileKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    return "not a regular file";
}

int openRegularFile(const char* path, struct stat* status, int* error) {
    *error = 0;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (fstat(fd, status) != 0) {
        *error = errno;
    } else if (S_ISDIR(status->st_mode)) {
        *error = EISDIR;
    } else if (S_ISREG(status->st_mode)) {
        return fd;
    }
    close(fd);
    return -1;
}

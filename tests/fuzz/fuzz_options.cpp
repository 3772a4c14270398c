// libFuzzer target: arbitrary argument words through the option phase.
// The input is split at NUL bytes into words; the run itself is never started
// (readOptions is the option phase alone).
#include <stdio.h>

#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "Options.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every rejected option prints a line; keep the fuzzer's own output readable.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1, "strevik");
    std::string current;
    for (size_t i = 0; i < size && words.size() < 64; i++) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) words.push_back(current);

    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    RunParameters params{};
    readOptions(static_cast<int>(words.size()), argv.data(), &params, detectCpuFeatures());
    return 0;
}

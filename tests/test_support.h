// Small helpers shared by the test files.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "Structs.h"

// An image owning a malloc'd buffer (as the stages expect), freed on destruction.
struct OwnedImage {
    Image img{};
    OwnedImage(uint32_t width, uint32_t height, uint8_t bpp, uint8_t fill = 0);
    OwnedImage(uint32_t width, uint32_t height, uint8_t bpp, const std::vector<uint8_t>& bytes);
    ~OwnedImage();
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    uint8_t& at(uint32_t x, uint32_t y, uint8_t c = 0) { return img.data[(size_t(y) * img.width + x) * img.bpp + c]; }
    Image* operator&() { return &img; }
};

// Frees the data of a stage's output record when the scope ends.
struct ImageGuard {
    Image img{};
    ~ImageGuard();
    uint8_t at(uint32_t x, uint32_t y) const { return img.data[size_t(y) * img.width + x]; }
};

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed);
std::vector<uint8_t> imageBytes(const Image& img);

// Runs the built program with `args` in directory `cwd`, capturing standard
// output and standard error separately.
struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};
ProgramRun runProgram(const std::vector<std::string>& args, const std::string& cwd);

// A fresh directory under /tmp, removed with its contents on destruction.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// Standard output of a shell command (for nm/objdump checks).
std::string shellOutput(const std::string& command);

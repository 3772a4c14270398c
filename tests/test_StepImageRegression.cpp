// Every step image of every implementation this processor supports, on a
// fixed set of inputs and options, against the pixel hashes recorded in
// tests/data/step_hashes.txt for C and ASM (the wider vectorised
// implementations are held to ASM's).
// The stages are rewritten for speed but must keep every output byte; this
// test holds the whole program to the recorded pixels. The kernel tests
// compare values pixel by pixel; this one says which run and which file.
//
// To record the hashes again after a deliberate change of output (one
// process, so the cases update the file one after another):
//   STREVIK_RECORD_STEP_HASHES=1 build/tests/test_StepImageRegression
#include <gtest/gtest.h>
#include <lodepng.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "Implementations.h"
#include "test_support.h"

namespace {

const std::string kDataDir = std::string(STREVIK_SOURCE_DIR) + "/tests/data";
const std::string kHashFile = kDataDir + "/step_hashes.txt";

const std::vector<std::string> kStepFiles = {"01-Grayscale.png", "02-Gauss.png",  "03A-SobelX.png",
                                             "03B-SobelY.png",   "03C-Sobel.png", "03D-Sobel.png",
                                             "04-NonMax.png",    "05-LowHigh.png", "06-Result.png"};

struct Case {
    std::string name;   // names the run in the hash file
    std::string input;  // path relative to tests/data, or "noise:WxH:SEED" drawn here
    std::vector<std::string> options;
};

// The shipped sample under every radius and a spread of sigmas (0 makes every
// weight NaN; 0.7 at radius 7 gives subnormal weights), thresholds in both
// orders and both pixel sizes; small and odd shapes; noise, which leaves many
// weak pixels for the hysteresis.
std::vector<Case> cases() {
    std::vector<Case> list = {
        {"sample", "../../SRC-64.png", {}},
        {"sample-bpp3", "../../SRC-64.png", {"-bpp", "3"}},
        {"sample-r0", "../../SRC-64.png", {"-gr", "0"}},
        {"sample-r1-s0.8", "../../SRC-64.png", {"-gr", "1", "-gs", "0.8"}},
        {"sample-r3-s1.25-t10-60", "../../SRC-64.png", {"-gr", "3", "-gs", "1.25", "-mint", "10", "-maxt", "60"}},
        {"sample-r4-s2", "../../SRC-64.png", {"-gr", "4", "-gs", "2"}},
        {"sample-r5-s0.5", "../../SRC-64.png", {"-gr", "5", "-gs", "0.5"}},
        {"sample-r6-s3", "../../SRC-64.png", {"-gr", "6", "-gs", "3"}},
        {"sample-r7-s0.7", "../../SRC-64.png", {"-gr", "7", "-gs", "0.7"}},
        {"sample-r7-s3.5", "../../SRC-64.png", {"-gr", "7", "-gs", "3.5"}},
        {"sample-s0", "../../SRC-64.png", {"-gs", "0"}},
        {"sample-t200-100", "../../SRC-64.png", {"-mint", "200", "-maxt", "100"}},
        {"sample-t0-0", "../../SRC-64.png", {"-mint", "0", "-maxt", "0"}},
        {"sample-t5-255", "../../SRC-64.png", {"-mint", "5", "-maxt", "255"}},
        {"scene-331x97", "inputs/scene-331x97.png", {}},
        {"scene-331x97-bpp3-r7", "inputs/scene-331x97.png", {"-bpp", "3", "-gr", "7", "-gs", "2.5"}},
        {"scene-29x611-r3", "inputs/scene-29x611.png", {"-gr", "3"}},
        {"scene-300x1", "inputs/scene-300x1.png", {}},
        {"scene-1x300", "inputs/scene-1x300.png", {"-bpp", "3"}},
        {"scene-203x203-t1-2", "inputs/scene-203x203.png", {"-mint", "1", "-maxt", "2", "-gr", "1"}},
        {"noise-97x61", "noise:97:61:1", {"-gr", "1", "-mint", "10", "-maxt", "250"}},
        {"noise-64x64-r0", "noise:64:64:2", {"-gr", "0", "-mint", "40", "-maxt", "200"}},
        {"noise-130x77-r2", "noise:130:77:3", {"-mint", "20", "-maxt", "90"}},
    };
    // The conformance suite's small images: sides 1 to 9 and 32 to 40.
    for (const char* name : {"s01n3p01", "s02n3p01", "s03n3p01", "s04n3p01", "s05n3p02", "s06n3p02", "s07n3p02",
                             "s08n3p02", "s09n3p02", "s32n3p04", "s33n3p04", "s34n3p04", "s35n3p04", "s36n3p04",
                             "s37n3p04", "s38n3p04", "s39n3p04", "s40n3p04"}) {
        list.push_back({name, std::string("pngsuite/") + name + ".png", {"-gr", "1"}});
    }
    return list;
}

// FNV-1a over the width, the height and the pixels.
uint64_t pixelHash(unsigned width, unsigned height, const std::vector<uint8_t>& pixels) {
    uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    };
    for (int b = 0; b < 4; b++) mix(uint8_t(width >> (8 * b)));
    for (int b = 0; b < 4; b++) mix(uint8_t(height >> (8 * b)));
    for (uint8_t p : pixels) mix(p);
    return hash;
}

std::string hex(uint64_t value) {
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// "noise:W:H:SEED": an RGBA image of random bytes with opaque alpha.
std::string inputPath(const Case& c, const TempDir& dir) {
    if (c.input.compare(0, 6, "noise:") != 0) return kDataDir + "/" + c.input;
    unsigned width = 0, height = 0, seed = 0;
    sscanf(c.input.c_str(), "noise:%u:%u:%u", &width, &height, &seed);
    std::vector<uint8_t> rgba = randomBytes(size_t(width) * height * 4, seed);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    const std::string path = dir.file("noise.png");
    EXPECT_EQ(0u, lodepng_encode32_file(path.c_str(), rgba.data(), width, height));
    return path;
}

// The implementations a case runs: every one this processor supports. In
// the sanitizer build, two of them, chosen from the case's name so that the
// pairs rotate over the cases and every implementation meets about half of
// them; the Release build holds every one to its hashes in every case.
std::vector<uint8_t> rowsOfCase(const Case& c) {
    std::vector<uint8_t> rows;
    for (uint8_t which = 0; which < kImplCount; which++) {
        if (implementationSupported(which, detectCpuFeatures())) rows.push_back(which);
    }
    if (!kSanitizerBuild || rows.size() <= 2) return rows;
    unsigned nameSum = 0;
    for (char ch : c.name) nameSum += static_cast<unsigned char>(ch);
    const size_t n = rows.size(), first = nameSum % n, second = (first + n / 2) % n;
    return {rows[first], rows[second]};
}

// "impl file" -> "WxH hash" for every step image of the case's implementations.
std::map<std::string, std::string> computeHashes(const Case& c) {
    std::map<std::string, std::string> hashes;
    for (const uint8_t which : rowsOfCase(c)) {
        const char* implName = implementations[which].name;
        TempDir dir;
        std::vector<std::string> args = {"-i", inputPath(c, dir), "-impl", implName, "-oe"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramRun run = runProgram(args, dir.path);
        EXPECT_EQ(0, run.status) << c.name << " -impl " << implName << ": " << run.out << run.err;
        for (const std::string& file : kStepFiles) {
            unsigned char* pixels = nullptr;
            unsigned width = 0, height = 0;
            const unsigned error = lodepng_decode_file(&pixels, &width, &height, dir.file(file).c_str(), LCT_GREY, 8);
            std::string value = "unreadable";
            if (error == 0) {
                const std::vector<uint8_t> bytes(pixels, pixels + size_t(width) * height);
                value = std::to_string(width) + "x" + std::to_string(height) + " " + hex(pixelHash(width, height, bytes));
            }
            free(pixels);
            hashes[std::string(implName) + " " + file] = value;
        }
    }
    return hashes;
}

// The hash file: "case impl file" -> "WxH hash".
std::map<std::string, std::string> readHashFile() {
    std::map<std::string, std::string> hashes;
    std::ifstream in(kHashFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, impl, file, size, hash;
        words >> name >> impl >> file >> size >> hash;
        hashes[name + " " + impl + " " + file] = size + " " + hash;
    }
    return hashes;
}

void writeHashFile(const std::map<std::string, std::string>& hashes) {
    std::ofstream out(kHashFile);
    out << "# case implementation step-image size fnv1a64(width, height, pixels)\n";
    for (const auto& [key, value] : hashes) out << key << " " << value << "\n";
}

// The implementation whose recorded hashes an implementation's step images
// are held to: C its own, every vectorised one ASM's, whose pixels the wider
// ones give.
std::string recordedAs(const std::string& implName) { return implName == "C" ? "C" : "ASM"; }

class StepImages : public ::testing::TestWithParam<Case> {};

TEST_P(StepImages, EveryImplementationKeepsTheRecordedPixels) {
    const Case& c = GetParam();
    const std::map<std::string, std::string> got = computeHashes(c);
    std::map<std::string, std::string> recorded = readHashFile();
    if (getenv("STREVIK_RECORD_STEP_HASHES") != nullptr) {
        for (const auto& [key, value] : got) {
            if (key.rfind("C ", 0) == 0 || key.rfind("ASM ", 0) == 0) recorded[c.name + " " + key] = value;
        }
        writeHashFile(recorded);
        GTEST_SKIP() << "recorded " << c.name << " in " << kHashFile;
    }
    ASSERT_FALSE(recorded.empty()) << "test fixture missing or empty: " << kHashFile;
    for (const auto& [key, value] : got) {
        const std::string implName = key.substr(0, key.find(' '));
        const auto want = recorded.find(c.name + " " + recordedAs(implName) + key.substr(implName.size()));
        if (want == recorded.end()) {
            ADD_FAILURE() << c.name << " " << key << ": no recorded hash";
        } else {
            EXPECT_EQ(want->second, value) << c.name << " -impl " << key;
        }
    }
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Runs, StepImages, ::testing::ValuesIn(cases()), caseName);

}  // namespace

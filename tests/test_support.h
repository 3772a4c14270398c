// Small helpers shared by the test files.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "Implementations.h"
#include "Kernels.h"
#include "Structs.h"

// True in the AddressSanitizer build, where every process starts several
// times slower: the longest program-run tables spread their combinations
// over their cases there instead of running each one everywhere.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

// True inside the emulated AVX-512 run (scripts/test-avx512-emulated.sh sets
// STREVIK_UNDER_EMULATION=1), where every instruction costs about fifty times
// its native time: the few exhaustive cases that take long natively cover a
// spread subset of their domain there instead.
bool underEmulation();

// An image owning a malloc'd buffer (as the stages expect), freed on
// destruction. Default-constructed it is an empty record for a stage to fill.
struct OwnedImage {
    Image img{};
    OwnedImage() = default;
    OwnedImage(uint32_t width, uint32_t height, uint8_t bpp, uint8_t fill = 0);
    OwnedImage(uint32_t width, uint32_t height, uint8_t bpp, const std::vector<uint8_t>& bytes);
    ~OwnedImage();
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    uint8_t& at(uint32_t x, uint32_t y, uint8_t c = 0) { return img.data[(size_t(y) * img.width + x) * img.bpp + c]; }
    uint8_t at(uint32_t x, uint32_t y, uint8_t c = 0) const {
        return img.data[(size_t(y) * img.width + x) * img.bpp + c];
    }
};

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed);

// Image shapes for the sweeps comparing the two implementations: every size
// from 1x1 to 24x24 (narrower or lower than any kernel, exactly its size, or
// larger; every position of the SIMD groups' ends), long single rows and
// columns, and a few odd larger shapes.
std::vector<std::pair<uint32_t, uint32_t>> sweepShapes();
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

// `bytes` of read-write storage between two PROT_NONE pages, placed either
// right after the first or ending right before the second: any access
// outside it faults. With 0 bytes, data points at an inaccessible page.
class GuardedBytes {
  public:
    GuardedBytes(size_t bytes, bool endAtGuard);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    uint8_t* data = nullptr;

  private:
    uint8_t* base_ = nullptr;
    size_t length_ = 0;
};

// A malloc'd copy of `bytes` starting `offset` bytes (0 to 63) past a 64-byte
// boundary, for kernels whose loads depend on where their source lies.
class PlacedBytes {
  public:
    PlacedBytes(const std::vector<uint8_t>& bytes, uint32_t offset);
    ~PlacedBytes() { free(block_); }
    PlacedBytes(const PlacedBytes&) = delete;
    PlacedBytes& operator=(const PlacedBytes&) = delete;
    uint8_t* data = nullptr;

  private:
    uint8_t* block_ = nullptr;
};

// A private copy of a kernel object in which malloc is renamed to an allocator
// that fills each block with the sentinel byte 0xa5, or fails when asked. The
// machine code is the delivered object's; only its malloc relocation is
// redirected. This shows which elements a kernel writes into the block it
// allocates itself, and what it does when the allocation fails.
class SentinelCopy {
  public:
    explicit SentinelCopy(const std::string& object);
    void* symbol(const std::string& name) const;
    void failNextAllocation() { *failNext_ = 1; }
    // The next block starts `offset` bytes past a 64-byte boundary (a
    // multiple of 16, the alignment malloc gives), for kernels whose stores
    // depend on where their output lies. Such a block is given back with
    // releasePlaced, not free.
    void placeNextAllocation(uint32_t offset) { *placeNext_ = int(offset); }
    void releasePlaced(void* block) const;
    std::string error;  // empty when the copy is loaded

  private:
    TempDir dir_;
    void* handle_ = nullptr;
    int* failNext_ = nullptr;
    int* placeNext_ = nullptr;
};

// Path of the built object of a SIMD kernel module, e.g. "Threshold_asm".
std::string kernelObjectPath(const std::string& module);
// The built objects of every kernel unit.
std::vector<std::string> kernelObjectPaths();

// The symbol names (last field of each line) of nm's output, minus the
// instrumentation a sanitizer build adds: those come from the compiler, not
// from the module.
std::vector<std::string> symbolNames(const std::string& nmOutput);
// Whether a command is on the PATH (nm, objdump).
bool toolAvailable(const char* tool);

// The sentinel copy of a kernel module ("Convokern", "Grayscale_asm", ...),
// made once per test program and kept for the following tests.
SentinelCopy& sentinelCopyOf(const std::string& module);

// In a test body: `var` = the kernel function `name` of type `Fn` from the
// sentinel copy of `module`; the test is skipped, saying why, when the copy
// cannot be made, and fails when the symbol is missing.
#define SENTINEL_KERNEL(Fn, var, module, name)                                   \
    SentinelCopy& var##Copy = sentinelCopyOf(module);                            \
    if (!var##Copy.error.empty()) GTEST_SKIP() << var##Copy.error;               \
    const Fn var = reinterpret_cast<Fn>(var##Copy.symbol(name));                 \
    ASSERT_NE(var, nullptr) << name << " not found in the copy of " << module

// Equality of two images of one byte per pixel, pixel by pixel. On failure
// the message names the shape and `what`, then the first few differing
// pixels with their coordinates and both values, and the count.
::testing::AssertionResult sameImages(const Image& expected, const Image& actual, const std::string& what);

// Runs check(src, label) on one random image of every sweep shape with
// `bpp` bytes per pixel (bytes from randomBytes with a seed per shape,
// passed through `shape` when given), the label naming the shape.
template <typename Check>
void forEachSweepImage(uint8_t bpp, uint32_t seed, Check check, uint8_t (*shape)(uint8_t) = nullptr) {
    for (const auto& [width, height] : sweepShapes()) {
        std::vector<uint8_t> bytes = randomBytes(size_t(width) * height * bpp, seed++);
        if (shape != nullptr)
            for (uint8_t& b : bytes) b = shape(b);
        OwnedImage src(width, height, bpp, bytes);
        check(src.img, std::to_string(width) + "x" + std::to_string(height));
    }
}

// Runs check(img, label) on `bytes`, a width x height image of `bpp` bytes
// per pixel, placed twice: ending right before an inaccessible page, then
// starting right after one, so that any read outside the image faults. The
// label names the placement.
template <typename Check>
void forEachGuardedPlacement(uint32_t width, uint32_t height, uint8_t bpp, const std::vector<uint8_t>& bytes,
                             Check check) {
    for (const bool endAtGuard : {true, false}) {
        GuardedBytes storage(bytes.size(), endAtGuard);
        if (!bytes.empty()) memcpy(storage.data, bytes.data(), bytes.size());
        const Image img{width, height, bpp, storage.data};
        check(img, endAtGuard ? "source ending at a guard page" : "source starting after a guard page");
    }
}

// The record has the given format and a block (data not null): what every
// stage must leave in its output record, whatever the record held before.
::testing::AssertionResult hasFormat(const Image& img, uint32_t width, uint32_t height, uint8_t bpp);

// ---- the convolution family (Common, GaussBlur, Convokern, Sobel) ---------

// A kernel in its own malloc'd block (16-byte aligned, as the vectorised
// kernel's aligned loads need), from packed weights: size * size floats,
// weight (r, c) at r * size + c. Packed, it is what convolute_c takes;
// padded, what convolute_asm_1bpp takes: rows of stride() = 4 * (size / 4) + 4
// floats whose entries past `size` hold `tail`.
enum class KernelLayout { Packed, Padded };
struct OwnedKernel {
    SquareMatrix mat{};
    explicit OwnedKernel(const std::vector<float>& packed, KernelLayout layout = KernelLayout::Packed,
                         float tail = 0.0f);
    ~OwnedKernel();
    OwnedKernel(const OwnedKernel&) = delete;
    OwnedKernel& operator=(const OwnedKernel&) = delete;
    int stride() const { return padded_ ? 4 * (mat.size / 4) + 4 : mat.size; }

  private:
    bool padded_ = false;
};

// The malloc'd array of int16 sums a convolution returns (one per pixel of
// its source), freed on destruction.
struct ResultArray {
    int16_t* data = nullptr;
    explicit ResultArray(int16_t* sums) : data(sums) {}
    ResultArray(ResultArray&& other) noexcept : data(other.data) { other.data = nullptr; }
    ~ResultArray() { free(data); }
    ResultArray(const ResultArray&) = delete;
    ResultArray& operator=(const ResultArray&) = delete;
    int16_t at(const Image& img, uint32_t x, uint32_t y) const { return data[size_t(y) * img.width + x]; }
};

// Side of the square kernel whose packed weights these are.
int kernelSide(const std::vector<float>& packed);

// True when the whole footprint of a size x size kernel centred on (x, y)
// lies inside the image: the pixels the vectorised kernel writes.
bool insideKernelInterior(const Image& img, int size, uint32_t x, uint32_t y);

// The scalar convolution rule (convolute_c, performConvolutionStep) at (x, y)
// of a one-byte image: correlation with the packed kernel (no mirroring);
// a kernel row falling outside the image reads the centre's row instead, a
// column outside it the centre's column. Each product is rounded to float
// and added to one running float sum in kernel order (row by row, left to
// right); the sum is truncated toward zero and saturated to int16, NaN
// giving 0 (convolutionSumToInt16).
int16_t referenceConvolution(const Image& img, const std::vector<float>& packed, uint32_t x, uint32_t y);
// The same for every pixel, row by row.
std::vector<int16_t> referenceConvolution(const Image& img, const std::vector<float>& packed);

// The vectorised kernel's rule (convolute_asm_1bpp) at an interior pixel
// (x, y): per kernel row, sections of four products summed as
// (a0 + a1) + (a2 + a3) into the row sum, row sums into the total, all in
// single precision; lanes past the footprint add +0. The total is rounded to
// nearest, ties to even, and saturated to int16; NaN gives 0.
int16_t emulatedConvokern(const Image& img, const std::vector<float>& packed, uint32_t x, uint32_t y);
// The emulation at every interior pixel, row by row, and `frame` at the
// others (which the kernel leaves unwritten).
std::vector<int16_t> emulatedConvokern(const Image& img, const std::vector<float>& packed, int16_t frame);

// A sum as the blur and the response images show it (replaceData):
// min(|sum|, 255).
uint8_t sumAsByte(int16_t sum);

// The Gaussian weight exp(-(x^2 + y^2) / (2 sigma^2)) / (2 pi sigma^2) with
// the roundings of the blur's kernel generator (getGaussValue): sigma^2 in
// float; the scale 1 / (2 pi sigma^2) in double from that float, rounded to
// float; the exponent's quotient in float; the exponential as pow of the
// double nearest e, rounded to float; the product in float. Blurred pixels
// are compared exactly, and a sum near a whole number moves with the last bit
// of a weight, so every rounding is written out.
float referenceGaussWeight(int32_t x, int32_t y, float sigma);
// The packed size x size kernel of those weights, centred.
std::vector<float> referenceGaussKernel(int size, float sigma);

// The Sobel kernels, packed, in correlation order (row 0 weighs the row
// above, column 0 the column to the left).
extern const std::vector<float> kSobelXWeights;
extern const std::vector<float> kSobelYWeights;

// Equality of two arrays of int16 sums laid out like `shape` (one per
// pixel), over the interior of a kernel of side `kernelSize` (1: every
// pixel). On failure the message names the shape and `what`, then the first
// few differing pixels with their coordinates and both values, and the count.
::testing::AssertionResult sameSums(const Image& shape, const int16_t* expected, const int16_t* actual,
                                    const std::string& what, int kernelSize = 1);

// Redirects file descriptor 1 into a temporary file while it lives; finish()
// restores it and returns what was written.
class StdoutCapture {
  public:
    // Standard output, or the stream given (standard error).
    explicit StdoutCapture(FILE* stream = stdout);
    ~StdoutCapture() { finish(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string finish();

  private:
    FILE* stream_ = nullptr;
    FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

// ---------------------------------------------------------------- vectorised stages and their kernels

// The features among `needed` (CpuFeature bits) that this processor lacks,
// named as the messages name them; empty when it has them all.
std::string missingCpuFeatures(uint32_t needed);

// In a test body or SetUp: skip the test, saying why, when this processor
// lacks a feature that `needed` names for the implementation `row`.
#define SKIP_UNLESS_CPU_HAS(needed, row)                                                          \
    if (const std::string missing_ = missingCpuFeatures(needed); !missing_.empty())              \
    GTEST_SKIP() << row << " needs " << missing_ << ", which this processor lacks"

// A processor that runs the vectorised rows up to `row` and no further: the
// features of that row and of the rows before it, one per vectorised row of
// the table. Instances named after the row (".../ASM_Z"), so a run of one
// row's tests selects them.
struct RowFeatures {
    const char* row;
    uint32_t features;
};
void PrintTo(const RowFeatures& r, std::ostream* out);
std::vector<RowFeatures> processorsUpToEachRow();

// Names each instance of a per-row test after its row (the parameter's `row`
// field), ".../ASM_Z": a run of one row's tests selects them by that name.
struct RowName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return info.param.row;
    }
};

// The rows a per-row test runs over, taken from the implementation table, so
// that a new row is tested everywhere: every vectorised row, or the wider
// rows (those after ASM, the first vectorised one), which the twin tests
// compare with ASM.
enum class RowSet { Vectorised, Wider };

// One row of the table as a test parameter: its name, the processor features
// it needs, its entry points and raw kernels, and why this processor cannot
// run it (empty where it can). Each per-row parameter is one of these with
// the functions its test calls.
struct TableRow {
    const char* row;
    uint32_t cpuFeatures;
    const Implementation* impl;
    const KernelEntryPoints* kernels;
    std::string skipReason;
};
std::vector<TableRow> tableRows(RowSet set);
inline void PrintTo(const TableRow& row, std::ostream* out) { *out << row.row; }

// The parameters of a per-row test: make(row) for each row of `set`.
template <typename Param, typename Make>
std::vector<Param> rowParams(RowSet set, Make make) {
    std::vector<Param> params;
    for (const TableRow& row : tableRows(set)) params.push_back(make(row));
    return params;
}

// The kernel unit of `module` ("Grayscale", "Convokern") for the set named
// `set` in the kernels' names: module_set (Grayscale_avx2), except the
// SSE4.1 convolution, delivered on its own as Convokern.
std::string kernelUnit(const std::string& module, const char* set);

// A test parameterised over rows (a TableRow), skipped, saying why, where the
// processor lacks a feature its row needs.
template <typename Param>
class VectorisedRowTest : public ::testing::TestWithParam<Param> {
  protected:
    void SetUp() override {
        if (!this->GetParam().skipReason.empty()) GTEST_SKIP() << this->GetParam().skipReason;
    }
};

// The vectorised stage entry point `Fn` of one row.
template <typename Fn>
struct VectorisedStage : TableRow {
    Fn stage;
};
template <typename Fn>
void PrintTo(const VectorisedStage<Fn>& twin, std::ostream* out) {
    *out << twin.row;
}
// Those of the rows of `set`: the column `stage` of the table.
template <typename Fn>
std::vector<VectorisedStage<Fn>> vectorisedStages(RowSet set, Fn Implementation::*stage) {
    return rowParams<VectorisedStage<Fn>>(set, [stage](const TableRow& row) {
        return VectorisedStage<Fn>{row, row.impl->*stage};
    });
}

// One build of an allocating SIMD kernel: its row, its entry point, and its
// object module and symbol for the sentinel copy.
template <typename Fn>
struct KernelBuild : TableRow {
    Fn kernel;
    std::string module;
    std::string symbol;
};
template <typename Fn>
void PrintTo(const KernelBuild<Fn>& build, std::ostream* out) {
    *out << build.row;
}
// Those of the rows of `set`: the kernel `kernel` of each row's record, in
// the unit of `module`, named stage_set_kind (`stage` "applyGrayscale",
// `kind` "_impl").
template <typename Fn>
std::vector<KernelBuild<Fn>> kernelBuilds(RowSet set, Fn KernelEntryPoints::*kernel, const char* module,
                                          const char* stage, const char* kind) {
    return rowParams<KernelBuild<Fn>>(set, [=](const TableRow& row) {
        const char* name = row.kernels->set;
        return KernelBuild<Fn>{row, row.kernels->*kernel, kernelUnit(module, name),
                               std::string(stage) + "_" + name + kind};
    });
}
template <typename Fn>
class KernelBuildTest : public VectorisedRowTest<KernelBuild<Fn>> {
  protected:
    Fn kernel() const { return this->GetParam().kernel; }
};

// The kernels' own rules where they part from the scalar single-pixel rules,
// one slow reference each, for the stage tests and the kernel tests alike.
// Grey: each of the first three channels divided by 3 in single precision,
// rounded to nearest (ties to even), the three then added.
uint8_t grayKernelRule(const uint8_t* pixel);
// Double threshold: strictly greater than each threshold, where the scalar
// rule asks "at least".
uint8_t thresholdKernelRule(uint8_t value, uint8_t low, uint8_t high, uint8_t vlow, uint8_t vHigh);

// The byte a SentinelCopy's allocator fills each block with.
constexpr uint8_t kSentinelByte = 0xa5;

// The value expected at pixel `index` (in memory order) of a one-byte output.
using PixelRule = std::function<uint8_t(size_t index)>;

// What a kernel's output holds past the pixels it writes: the sentinel byte
// (it ran from a SentinelCopy, and must not touch them) or anything at all.
enum class PastKernel { Sentinel, Unchecked };

// The output of a one-dimensional kernel run on `src`: one byte per pixel in
// src's shape, with data, pixels [0, end) given by `rule`, the rest as `past`
// says. On failure names `what`, the coordinates and both values.
::testing::AssertionResult kernelWrote(const Image& out, const Image& src, uint32_t end, const PixelRule& rule,
                                       PastKernel past, const std::string& what);

// One run of a stage into the output record it is given.
using StageRun = std::function<void(Image* dst)>;

// Runs the scalar and the vectorised twin of a stage on the same inputs and
// compares the vectorised output with the scalar one. The vectorised twin
// gets a record of junk, so it must set the whole format and give data; the
// inputs must come back unchanged. Pixels [0, kernelEnd), where the twin's
// kernel rule parts from the scalar one on purpose, are expected to be
// kernelRule(index) instead.
::testing::AssertionResult twinsAgree(const StageRun& scalar, const StageRun& vectorised,
                                      const std::vector<const Image*>& inputs, const std::string& what,
                                      uint32_t kernelEnd = 0, const PixelRule& kernelRule = nullptr);

// An allocating kernel run from `copy` (a SentinelCopy of its module) with the
// allocation failing, on a source of width x height pixels of `bpp` bytes
// whose data may not be read: it must still set the one-byte format, and
// leave data null for its caller's allocation check.
::testing::AssertionResult failedAllocationKeepsFormat(SentinelCopy& copy,
                                                       const std::function<void(const Image*, Image*)>& run,
                                                       uint32_t width, uint32_t height, uint8_t bpp);

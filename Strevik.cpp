#include "Strevik.h"

#include <assert.h>
#include <cpuid.h>
#include <errno.h>
#include <limits.h>
#include <lodepng.h>
#include <malloc.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Common.h"
#include "GaussBlur.h"
#include "Grayscale.h"
#include "Log.h"
#include "NonMaxSuppression.h"
#include "SobelOperator.h"
#include "Threshold.h"
#include "Utils.h"

uint8_t impl = kImplScalar;
bool benchmarkEnabled = false;
bool outputImages = false;
bool compareEnabled = false;
uint64_t temp_t = 0;
Benchmark* benchmarkList = nullptr;

// lodepng's code for a file that cannot be opened; "-i" without a path is
// reported the same way.
static const unsigned fileNotFoundError = 78;

// ---------------------------------------------------------------------------
// Command line

char* getCmdOption(char** begin, char** end, const char* option) {
    for (char** word = begin; word != end; word++) {
        if (strcmp(*word, option) == 0) {
            // The value is the next word; an option standing last has none.
            return word + 1 != end ? *(word + 1) : nullptr;
        }
    }
    return nullptr;
}

bool cmdOptionExists(char** begin, char** end, const char* option) {
    for (char** word = begin; word != end; word++) {
        if (strcmp(*word, option) == 0) return true;
    }
    return false;
}

static void setDefaults(RunParameters* params) {
    params->times = 1;
    params->gaussRadius = 2;
    params->gaussSigma = 1.4f;
    params->minThreshold = 30;
    params->maxThreshold = 120;
    params->load_bpp = 4;
    params->src_path = "SRC-64.png";
    params->json = {false, nullptr};
    params->csv = {false, nullptr};
    params->svg = {false, nullptr};
    impl = kImplScalar;
    benchmarkEnabled = false;
    outputImages = false;
    compareEnabled = false;
}

// Every option name, and whether it takes the next word as its value.
struct OptionName {
    const char* name;
    bool takesValue;
};
static const OptionName optionNames[] = {
    {"-i", true},     {"-t", true},     {"-gr", true},   {"-gs", true},   {"-mint", true},
    {"-maxt", true},  {"-bpp", true},   {"-impl", true}, {"-oe", false},  {"-be", false},
    {"-cmp", false},  {"-json", true},  {"-csv", true},  {"-svg", true},  {"-h", false},
    {"-help", false}, {"--help", false},
};

static const OptionName* findOption(const char* word) {
    for (const OptionName& option : optionNames) {
        if (strcmp(word, option.name) == 0) return &option;
    }
    return nullptr;
}

bool helpRequested(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "-help") == 0 || strcmp(argv[i], "--help") == 0) {
            return true;
        }
    }
    return false;
}

void printUsage() {
    log_info(
        "Usage: strevik [options]\n"
        "Canny edge detector that times every stage of its scalar (C) and vectorised (ASM) implementation.\n"
        "Options start with one dash; the first occurrence wins; a value is the next word.\n"
        "  -i FILE      input PNG (default SRC-64.png in the working directory)\n"
        "  -t RUNS      runs of the pipeline, 0 or more (default 1)\n"
        "  -gr RADIUS   Gaussian radius, 0 to 7 (default 2)\n"
        "  -gs SIGMA    Gaussian sigma, digits with at most one '.' (default 1.4)\n"
        "  -mint LOW    low threshold, 0 to 255 (default 30)\n"
        "  -maxt HIGH   high threshold, 0 to 255 (default 120)\n"
        "  -bpp 3|4     load the image as RGB (3) or RGBA (4) (default 4)\n"
        "  -impl C|ASM  scalar or vectorised stages, ignored with -cmp (default C)\n"
        "  -oe          write the nine step images of every run, with -cmp also NAME-asm.png (default off)\n"
        "  -be          time every stage and print the report (default off)\n"
        "  -cmp         compare C and ASM: both reports, speed-up and differing pixels (default off)\n"
        "  -json FILE   with -be or -cmp: write the runs and results as JSON (default none)\n"
        "  -csv FILE    with -be or -cmp: write one row per run as CSV (default none)\n"
        "  -svg FILE    with -be or -cmp: draw the cycles per pixel of each stage as SVG (default none)\n"
        "  -h, -help, --help  print this text and exit with status 0\n"
        "Exit status:\n"
        "  0    completed (also when a step image could not be written)\n"
        "  1    input not loaded, memory exhausted, or a -json/-csv/-svg file not written\n"
        "  255  invalid option\n");
}

void warnIgnoredWords(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] != '-' || findOption(argv[i]) != nullptr) continue;
        const OptionName* previous = i > 1 ? findOption(argv[i - 1]) : nullptr;
        if (previous != nullptr && previous->takesValue) continue;
        fprintf(stderr, "warning: unknown option \"%s\" ignored\n", argv[i]);
    }
}

static ExportFile exportOption(char** begin, char** end, const char* option) {
    ExportFile file = {false, nullptr};
    if (cmdOptionExists(begin, end, option)) {
        file.requested = true;
        file.path = getCmdOption(begin, end, option);
    }
    return file;
}

// A whole-number option and its own wording of the two messages.
struct WholeOption {
    const char* name;
    const char* notDigits;       // printed when the value is missing or not decimal digits
    uint32_t smallest, largest;  // the values accepted
    const char* outOfRange;      // printed for a value outside them
    const char* echoName;        // "NAME = value" is printed once accepted; null: no echo
};

// Any count of runs that parses is accepted.
static const WholeOption runsOption =
    {"-t", "-t MUST BE A POSITIVE INT\n", 0, UINT32_MAX, nullptr, nullptr};
static const WholeOption radiusOption =
    {"-gr", "-gr MUST BE A POSITIVE INT\n", 0, 7, "-gr MUST BE less than 7\n", "Gauss Radius"};
static const WholeOption lowThresholdOption =
    {"-mint", "-mint MUST BE A POSITIVE CHAR\n", 0, 255, "-mint MUST BE A CHAR (0 - 255)\n", nullptr};
static const WholeOption highThresholdOption =
    {"-maxt", "-maxt MUST BE A INT\n", 0, 255, "-maxt MUST BE A CHAR (0 - 255)\n", nullptr};
// One message whatever is wrong with the value.
static const WholeOption bppOption =
    {"-bpp", "-bpp MUST BE A CHAR (3 - 4)\n", 3, 4, "-bpp MUST BE A CHAR (3 - 4)\n", nullptr};

// Sets *target when the option is on the command line; on a bad value prints
// the option's message and returns false.
template <typename T>
static bool readWholeOption(char** begin, char** end, const WholeOption& option, T* target) {
    if (!cmdOptionExists(begin, end, option.name)) return true;
    bool error = false;
    const uint32_t value = uint32_t(parseInt(getCmdOption(begin, end, option.name), &error));
    if (error) {
        log_info("%s", option.notDigits);
        return false;
    }
    // Compared before narrowing, so 256 or 263 cannot pass as 0 or 7.
    if (value < option.smallest || value > option.largest) {
        log_info("%s", option.outOfRange);
        return false;
    }
    *target = T(value);
    if (option.echoName != nullptr) log_info("%s = %d\n", option.echoName, int(*target));
    return true;
}

int readOptions(int argc, char** argv, RunParameters* params) {
    setDefaults(params);
    char** begin = argv;
    char** end = argv + argc;

    // Examined in this fixed order whatever the order on the command line, so
    // the echo of an earlier option can precede a later option's message.
    if (!readWholeOption(begin, end, runsOption, &params->times)) return -1;
    if (!readWholeOption(begin, end, radiusOption, &params->gaussRadius)) return -1;
    if (cmdOptionExists(begin, end, "-gs")) {
        bool error = false;
        const float value = parseFloat(getCmdOption(begin, end, "-gs"), &error);
        if (error) {
            log_info("-gs MUST BE A FLOAT\n");
            return -1;
        }
        params->gaussSigma = value;
        log_info("Gauss Sigma = %f\n", double(params->gaussSigma));
    }
    if (!readWholeOption(begin, end, lowThresholdOption, &params->minThreshold)) return -1;
    if (!readWholeOption(begin, end, highThresholdOption, &params->maxThreshold)) return -1;
    if (!readWholeOption(begin, end, bppOption, &params->load_bpp)) return -1;
    outputImages = cmdOptionExists(begin, end, "-oe");
    benchmarkEnabled = cmdOptionExists(begin, end, "-be");
    if (cmdOptionExists(begin, end, "-impl")) {
        const char* name = getCmdOption(begin, end, "-impl");
        if (name != nullptr && (strcmp(name, "C") == 0 || strcmp(name, "c") == 0)) {
            impl = kImplScalar;
        } else if (name != nullptr && (strcmp(name, "ASM") == 0 || strcmp(name, "asm") == 0)) {
            impl = kImplVectorised;
        } else if (name != nullptr && (strcmp(name, "ASM_Y") == 0 || strcmp(name, "asm_y") == 0)) {
            log_info("-impl ASM_Y is not supported yet\n");
            return -1;
        } else {
            log_info("-impl MUST BE [C | ASM | ASM_Y]\n");
            return -1;
        }
    }
    if (cmdOptionExists(begin, end, "-i")) {
        params->src_path = getCmdOption(begin, end, "-i");
    }
    compareEnabled = cmdOptionExists(begin, end, "-cmp");
    params->json = exportOption(begin, end, "-json");
    params->csv = exportOption(begin, end, "-csv");
    params->svg = exportOption(begin, end, "-svg");
    // The result files hold measurements: without a measuring mode there
    // would be nothing to write.
    if (!benchmarkEnabled && !compareEnabled) {
        const struct {
            const char* name;
            bool requested;
        } files[] = {{"-json", params->json.requested}, {"-csv", params->csv.requested},
                     {"-svg", params->svg.requested}};
        for (const auto& file : files) {
            if (file.requested) {
                log_info("%s NEEDS -be OR -cmp\n", file.name);
                return -1;
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Pipeline

// The levels of the double threshold: weak and strong edge pixels.
static const uint8_t weakLevel = 128;
static const uint8_t strongLevel = 255;

static uint8_t kernelSideOf(const PipelineSettings* settings) {
    return uint8_t(2 * settings->gaussRadius + 1);
}

void freeStageImages(StageImages* images) {
    free(images->grey.data);
    free(images->gauss.data);
    free(images->magnitude.data);
    free(images->direction.data);
    free(images->nonMax.data);
    free(images->lowHigh.data);
    free(images->result.data);
}

// The nine step images of one run, each name carrying `suffix` before ".png".
static void writeStepImages(const StageImages* images, uint8_t which, const char* suffix) {
    const Image yS = which == kImplScalar ? ySobel_c(&images->gauss) : ySobel_asm(&images->gauss);
    const Image xS = which == kImplScalar ? xSobel_c(&images->gauss) : xSobel_asm(&images->gauss);
    log_verbose("Outputing Steps\n");
    const struct {
        const char* name;
        const Image* image;
    } steps[] = {
        {"01-Grayscale", &images->grey},  {"02-Gauss", &images->gauss},        {"03A-SobelX", &xS},
        {"03B-SobelY", &yS},              {"03C-Sobel", &images->magnitude},   {"03D-Sobel", &images->direction},
        {"04-NonMax", &images->nonMax},   {"05-LowHigh", &images->lowHigh},    {"06-Result", &images->result},
    };
    for (const auto& step : steps) {
        char filename[64];
        snprintf(filename, sizeof filename, "%s%s.png", step.name, suffix);
        encodePng(filename, step.image);
    }
    free(xS.data);
    free(yS.data);
}

// Runs `stage` and, given a record, times it into the record's `field`, the
// start stamp held in temp_t. `stage` holds the choice of implementation and
// the stage call alone: logging, file output and comparisons stay outside the
// window so they never enter the counts.
template <typename Stage>
static void timeStage(Benchmark* benchmark, uint64_t Benchmark::*field, Stage stage) {
    if (benchmark) temp_t = rdtsc();
    stage();
    if (benchmark) benchmark->*field = rdtsc() - temp_t;
}

void runPipeline(const Image* src, const PipelineSettings* settings, uint8_t which, Benchmark* benchmark,
                 const char* stepSuffix, StageImages* keep) {
    StageImages out;
    const uint8_t kernelSize = kernelSideOf(settings);

    timeStage(benchmark, &Benchmark::grayscale_t, [&] {
        which == kImplScalar ? applyGrayscale_c(src, &out.grey) : applyGrayscale_asm(src, &out.grey);
    });
    log_verbose("Grayscale completed\n");

    timeStage(benchmark, &Benchmark::gauss_t, [&] {
        which == kImplScalar ? applyGaussBlur_c(&out.grey, kernelSize, settings->gaussSigma, &out.gauss)
                             : applyGaussBlur_asm(&out.grey, kernelSize, settings->gaussSigma, &out.gauss);
    });
    log_verbose("Gauss Blur completed\n");

    timeStage(benchmark, &Benchmark::sobel_t, [&] {
        which == kImplScalar ? applySobelOperator_c(&out.gauss, &out.magnitude, &out.direction)
                             : applySobelOperator_asm(&out.gauss, &out.magnitude, &out.direction);
    });
    log_verbose("Sobel Operator completed\n");

    timeStage(benchmark, &Benchmark::nonMax_t, [&] {
        which == kImplScalar ? applyNonMaxSuppression(&out.magnitude, &out.direction, &out.nonMax)
                             : applyNonMaxSuppression_asm(&out.magnitude, &out.direction, &out.nonMax);
    });
    log_verbose("NonMax Supression completed\n");

    timeStage(benchmark, &Benchmark::lowHigh_t, [&] {
        which == kImplScalar ? applyThresholdLowHigh_c(&out.nonMax, settings->minThreshold, settings->maxThreshold,
                                                       weakLevel, strongLevel, &out.lowHigh)
                             : applyThresholdLowHigh_asm(&out.nonMax, settings->minThreshold, settings->maxThreshold,
                                                         weakLevel, strongLevel, &out.lowHigh);
    });
    log_verbose("LowHigh Thresshold completed\n");

    // Hysteresis has one implementation.
    timeStage(benchmark, &Benchmark::hysteresis_t, [&] { applyHysteresisThreshold(&out.lowHigh, &out.result); });
    log_verbose("Hysteresis completed\n");

    if (stepSuffix != nullptr) writeStepImages(&out, which, stepSuffix);
    if (keep != nullptr) {
        *keep = out;
    } else {
        freeStageImages(&out);
    }
}

void applyCanny(const Image* src, uint8_t gaussRadius, float gaussSigma, uint8_t minThreshold,
                uint8_t maxThreshold, Benchmark* benchmark) {
    const PipelineSettings settings = {gaussRadius, gaussSigma, minThreshold, maxThreshold};
    runPipeline(src, &settings, impl, benchmarkEnabled ? benchmark : nullptr, outputImages ? "" : nullptr,
                nullptr);
}

// ---------------------------------------------------------------------------
// Comparison of the two implementations

static uint8_t byteDifference(uint8_t a, uint8_t b) {
    return a > b ? uint8_t(a - b) : uint8_t(b - a);
}

// Pixels at which a stage's one-byte outputs differ, and the largest
// difference. A stage with a second output (Sobel's direction) counts a pixel
// once when either output differs there.
static StageDifference differenceOf(const Image* scalar, const Image* vectorised,
                                    const Image* scalarSecond = nullptr, const Image* vectorisedSecond = nullptr) {
    assert(scalar->bpp == 1 && vectorised->bpp == 1);
    assert(scalar->width == vectorised->width && scalar->height == vectorised->height);
    assert((scalarSecond == nullptr) == (vectorisedSecond == nullptr));
    StageDifference difference = {0, 0};
    const size_t pixels = size_t(scalar->width) * scalar->height;
    for (size_t i = 0; i < pixels; i++) {
        uint8_t largest = byteDifference(scalar->data[i], vectorised->data[i]);
        if (scalarSecond != nullptr) {
            const uint8_t second = byteDifference(scalarSecond->data[i], vectorisedSecond->data[i]);
            if (second > largest) largest = second;
        }
        if (largest != 0) difference.pixels++;
        if (largest > difference.maxDifference) difference.maxDifference = largest;
    }
    return difference;
}

Comparison compareImplementations(const Image* src, const PipelineSettings* settings) {
    Comparison comparison = {};
    StageImages scalar, vectorised;
    runPipeline(src, settings, kImplScalar, nullptr, nullptr, &scalar);
    runPipeline(src, settings, kImplVectorised, nullptr, nullptr, &vectorised);
    comparison.finalPixels = differenceOf(&scalar.result, &vectorised.result).pixels;
    const size_t pixels = size_t(src->width) * src->height;
    comparison.scalarEdges = uint64_t(std::count_if(scalar.result.data, scalar.result.data + pixels,
                                                    [](uint8_t level) { return level != 0; }));
    freeStageImages(&vectorised);

    // Each vectorised stage on the scalar stage's input, so a difference is
    // the stage's own and not carried over from an earlier one.
    StageImages stage;
    applyGrayscale_asm(src, &stage.grey);
    applyGaussBlur_asm(&scalar.grey, kernelSideOf(settings), settings->gaussSigma, &stage.gauss);
    applySobelOperator_asm(&scalar.gauss, &stage.magnitude, &stage.direction);
    applyNonMaxSuppression_asm(&scalar.magnitude, &scalar.direction, &stage.nonMax);
    applyThresholdLowHigh_asm(&scalar.nonMax, settings->minThreshold, settings->maxThreshold, weakLevel,
                              strongLevel, &stage.lowHigh);
    // Hysteresis has one implementation, which both pipelines run.
    applyHysteresisThreshold(&scalar.lowHigh, &stage.result);

    comparison.stages[0] = differenceOf(&scalar.grey, &stage.grey);
    comparison.stages[1] = differenceOf(&scalar.gauss, &stage.gauss);
    comparison.stages[2] = differenceOf(&scalar.magnitude, &stage.magnitude, &scalar.direction, &stage.direction);
    comparison.stages[3] = differenceOf(&scalar.nonMax, &stage.nonMax);
    comparison.stages[4] = differenceOf(&scalar.lowHigh, &stage.lowHigh);
    comparison.stages[5] = differenceOf(&scalar.result, &stage.result);
    freeStageImages(&stage);
    freeStageImages(&scalar);
    return comparison;
}

// ---------------------------------------------------------------------------
// PNG input and output

static bool loadBppSupported(uint8_t bpp) {
    if (bpp == 3 || bpp == 4) return true;
    log_info("error: BPP=%d not supported", bpp);
    return false;
}

// The stages count pixels and bytes in 32 bits and take 16-bit sides, so an
// image beyond these limits is refused from its header, before any of its
// pixels are decoded.
static bool imageSizeSupported(unsigned width, unsigned height, uint8_t bpp) {
    const uint64_t pixels = uint64_t(width) * height;
    return width <= 65535 && height <= 65535 && pixels < (uint64_t(1) << 30) &&
           pixels * bpp < (uint64_t(1) << 31);
}

Image* decodePngMemory(const unsigned char* png, size_t size, uint8_t bpp) {
    if (!loadBppSupported(bpp)) return nullptr;

    unsigned width = 0, height = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned errorCode = lodepng_inspect(&width, &height, &state, png, size);
    lodepng_state_cleanup(&state);
    if (errorCode != 0) {
        log_info("error %u: %s\n", errorCode, lodepng_error_text(errorCode));
        return nullptr;
    }
    if (!imageSizeSupported(width, height, bpp)) {
        log_info("error: image of %u x %u pixels is too large "
                 "(sides up to 65535, fewer than 2^30 pixels and 2^31 bytes)\n",
                 width, height);
        return nullptr;
    }

    Image* image = static_cast<Image*>(checkedMalloc(sizeof(Image)));
    unsigned char* data = nullptr;
    errorCode = bpp == 3 ? lodepng_decode24(&data, &width, &height, png, size)
                         : lodepng_decode32(&data, &width, &height, png, size);
    if (errorCode != 0) {
        log_info("error %u: %s\n", errorCode, lodepng_error_text(errorCode));
        free(data);
        free(image);
        return nullptr;
    }
    image->width = width;
    image->height = height;
    image->bpp = bpp;
    image->data = data;
    return image;
}

Image* decodePng(const char* filename, uint8_t bpp) {
    if (!loadBppSupported(bpp)) return nullptr;
    if (filename == nullptr) {
        log_info("error %u: %s\n", fileNotFoundError, lodepng_error_text(fileNotFoundError));
        return nullptr;
    }
    unsigned char* png = nullptr;
    size_t size = 0;
    const unsigned errorCode = lodepng_load_file(&png, &size, filename);
    if (errorCode != 0) {
        log_info("error %u: %s\n", errorCode, lodepng_error_text(errorCode));
        free(png);
        return nullptr;
    }
    Image* image = decodePngMemory(png, size, bpp);
    free(png);
    return image;
}

// lodepng's file encoders pick the smallest colour type that holds the pixels
// (a palette or 1-bit grey for a thresholded image); the step images must stay
// 8-bit in the colour type asked for, so the choice is switched off.
static unsigned writePng8(const char* filename, const Image* image, LodePNGColorType colorType) {
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = colorType;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = colorType;
    state.info_png.color.bitdepth = 8;
    state.encoder.auto_convert = 0;
    unsigned char* png = nullptr;
    size_t size = 0;
    unsigned errorCode = lodepng_encode(&png, &size, image->data, image->width, image->height, &state);
    if (errorCode == 0) errorCode = lodepng_save_file(png, size, filename);
    free(png);
    lodepng_state_cleanup(&state);
    return errorCode;
}

void encodePng(const char* filename, const Image* image) {
    LodePNGColorType colorType;
    switch (image->bpp) {
        case 4:
            colorType = LCT_RGBA;
            break;
        case 3:
            colorType = LCT_RGB;
            break;
        case 1:
            colorType = LCT_GREY;
            break;
        default:
            return;
    }
    const unsigned errorCode = writePng8(filename, image, colorType);
    if (errorCode != 0) log_info("error %u: %s\n", errorCode, lodepng_error_text(errorCode));
}

// ---------------------------------------------------------------------------
// Statistics

uint64_t getBenchmarkTotal(const Benchmark* benchmark) {
    return benchmark->grayscale_t + benchmark->gauss_t + benchmark->sobel_t + benchmark->nonMax_t +
           benchmark->lowHigh_t + benchmark->hysteresis_t;
}

uint64_t getMean(const Benchmark* benchmarkList, uint32_t size) {
    uint64_t result = 0;
    uint32_t validSize = size;
    for (uint32_t i = 0; i < size; i++) {
        if (benchmarkList[i].valid) {
            result += getBenchmarkTotal(&benchmarkList[i]);
        } else {
            validSize--;
        }
    }
    // No valid record (zero runs): report a mean of 0 rather than divide by zero.
    return validSize == 0 ? 0 : result / validSize;
}

static uint64_t absoluteDifference(uint64_t total, uint64_t mean) {
    const int64_t difference = int64_t(total - mean);
    // Negated in unsigned arithmetic so the most negative difference has a magnitude too.
    return difference < 0 ? 0 - uint64_t(difference) : uint64_t(difference);
}

double getStdDeviation(const Benchmark* benchmarkList, uint32_t size, uint64_t mean) {
    // Summed in 128 bits: one difference of 2^32 cycles (about a second)
    // already squares to 2^64. Exact while every difference stays below
    // 2^48 cycles, whatever the number of runs.
    unsigned __int128 stdDeviation_acc = 0;
    uint32_t validSize = size;
    for (uint32_t i = 0; i < size; i++) {
        if (!benchmarkList[i].valid) {
            validSize--;
            continue;
        }
        const uint64_t difference = absoluteDifference(getBenchmarkTotal(&benchmarkList[i]), mean);
        stdDeviation_acc += static_cast<unsigned __int128>(difference) * difference;
    }
    // No valid record: 0 instead of the NaN of 0 / 0, so the report stays numeric.
    if (validSize == 0) return 0.0;
    // A sum that fits 64 bits keeps the 64-bit conversion, so its deviation
    // stays bit-identical to the figures reported before the 128-bit sum.
    const double sum = stdDeviation_acc <= UINT64_MAX ? double(uint64_t(stdDeviation_acc))
                                                      : double(stdDeviation_acc);
    return sqrt(sum / double(validSize));
}

// The record's fields in pipeline order, for the loops over stages.
static uint64_t Benchmark::*const stageFields[kStageCount] = {
    &Benchmark::grayscale_t, &Benchmark::gauss_t,   &Benchmark::sobel_t,
    &Benchmark::nonMax_t,    &Benchmark::lowHigh_t, &Benchmark::hysteresis_t,
};

BenchmarkSummary summarizeBenchmarks(Benchmark* list, uint32_t times) {
    for (uint32_t i = 0; i < times; i++) list[i].valid = true;
    uint64_t mean = getMean(list, times);
    double stdDeviation = getStdDeviation(list, times, mean);

    // Every run is judged against the same first mean and deviation.
    for (uint32_t i = 0; i < times; i++) {
        const uint64_t difference = absoluteDifference(getBenchmarkTotal(&list[i]), mean);
        if (double(difference) > 2 * stdDeviation) list[i].valid = false;
    }
    mean = getMean(list, times);
    stdDeviation = getStdDeviation(list, times, mean);

    BenchmarkSummary summary = {};
    uint32_t realTimes = times;
    for (uint32_t i = 0; i < times; i++) {
        if (list[i].valid) {
            for (int stage = 0; stage < kStageCount; stage++) summary.stageMeans[stage] += list[i].*stageFields[stage];
        } else {
            summary.outliers++;
            realTimes--;
        }
    }
    // Zero runs, or none left valid: the averages stay 0 instead of dividing by zero.
    if (realTimes > 0) {
        for (uint64_t& stageMean : summary.stageMeans) stageMean /= realTimes;
    }
    summary.totalMean = mean;
    summary.deviation = stdDeviation;
    summary.deviationPercent = mean == 0 ? 0.0 : stdDeviation / double(mean) * 100;
    summary.outlierPercent = times == 0 ? 0.0f : float(summary.outliers) / float(times) * 100;
    return summary;
}

static void printSummary(const BenchmarkSummary* summary) {
    log_info("Grayscale\tTime %lld \n", (long long)summary->stageMeans[0]);
    log_info("Gauss Blur\tTime %lld \n", (long long)summary->stageMeans[1]);
    log_info("Sobel\t\tTime %lld \n", (long long)summary->stageMeans[2]);
    log_info("NonMax\t\tTime %lld \n", (long long)summary->stageMeans[3]);
    log_info("LowHigh\t\tTime %lld \n", (long long)summary->stageMeans[4]);
    log_info("Hysteresis\tTime %lld \n", (long long)summary->stageMeans[5]);
    log_info("\nTotal: \t\t%lld \n", (long long)summary->totalMean);
    log_info("\nDeviation:\t%f (%.02f%%)\n", summary->deviation, summary->deviationPercent);
    log_info("\nOutliers:\t%d (%.02f%%)\n", int(summary->outliers), double(summary->outlierPercent));
}

void reportBenchmarks(Benchmark* list, uint32_t times) {
    const BenchmarkSummary summary = summarizeBenchmarks(list, times);
    printSummary(&summary);
}

// ---------------------------------------------------------------------------
// Run loop

// The runs of one implementation and what its report printed.
struct Measurement {
    uint8_t which;     // kImplScalar (C) or kImplVectorised (ASM)
    Benchmark* runs;   // one record per run, in order
    uint32_t times;
    BenchmarkSummary summary;
};

// Everything the report and the result files describe.
struct Results {
    const RunParameters* params;
    uint32_t width, height;            // of the input image
    Measurement measured[kImplCount];  // by implementation with "-cmp", else the one implementation run
    uint32_t measuredCount;            // 0 without "-be" or "-cmp"
    const Comparison* comparison;      // null without "-cmp"
    double tscHz;                      // time-stamp-counter ticks per second
};

static const char* const stageLabels[kStageCount] = {"Grayscale", "Gauss Blur", "Sobel",
                                                      "NonMax",    "LowHigh",    "Hysteresis"};
static const char* const stageKeys[kStageCount] = {"grayscale", "gauss", "sobel", "nonmax", "lowhigh", "hysteresis"};
static const char* const implementationNames[kImplCount] = {"C", "ASM"};
static const char* const implementationHeadings[kImplCount] = {"C (scalar)", "ASM (SSE2..SSE4.1)"};

static PipelineSettings settingsOf(const RunParameters* params) {
    return {params->gaussRadius, params->gaussSigma, params->minThreshold, params->maxThreshold};
}

// Speed-up of the vectorised implementation; false when it has no cycles to divide by.
static bool speedupOf(uint64_t scalarCycles, uint64_t vectorisedCycles, double* speedup) {
    if (vectorisedCycles == 0) return false;
    *speedup = double(scalarCycles) / double(vectorisedCycles);
    return true;
}

struct ClockReading {
    uint64_t tsc;
    timespec time;  // CLOCK_MONOTONIC
};

static ClockReading readClocks() {
    ClockReading reading;
    clock_gettime(CLOCK_MONOTONIC, &reading.time);
    reading.tsc = rdtsc();
    return reading;
}

static double secondsBetween(const ClockReading* start, const ClockReading* end) {
    return double(end->time.tv_sec - start->time.tv_sec) + double(end->time.tv_nsec - start->time.tv_nsec) * 1e-9;
}

// Ticks per second since `start`, read after the last timed window; a span
// shorter than 50 ms is stretched by waiting, so a short run still gives a
// figure to three digits.
static double tscFrequencySince(const ClockReading* start) {
    ClockReading end = readClocks();
    while (secondsBetween(start, &end) < 0.05) end = readClocks();
    return double(end.tsc - start->tsc) / secondsBetween(start, &end);
}

// Runs both implementations: the untimed warm-up of each, which also counts
// the differing pixels, then `times` timed runs of each, alternating run by
// run so that both meet the same state of the machine.
static Comparison runBothImplementations(const Image* src, const RunParameters* params, Benchmark* scalarRuns,
                                         Benchmark* vectorisedRuns) {
    const PipelineSettings settings = settingsOf(params);
    const Comparison comparison = compareImplementations(src, &settings);
    for (uint32_t i = 0; i < params->times; i++) {
        runPipeline(src, &settings, kImplScalar, &scalarRuns[i], outputImages ? "" : nullptr, nullptr);
        runPipeline(src, &settings, kImplVectorised, &vectorisedRuns[i], outputImages ? "-asm" : nullptr, nullptr);
        log_progress(float(i) / float(params->times));
    }
    return comparison;
}

static void printComparison(const Results* results) {
    const Measurement* scalar = &results->measured[kImplScalar];
    const Measurement* vectorised = &results->measured[kImplVectorised];
    const uint64_t pixels = uint64_t(results->width) * results->height;
    log_info("\nComparison on %u x %u = %llu pixels (differing pixels: each ASM stage given the C stages' input)\n",
             results->width, results->height, (unsigned long long)pixels);
    log_info("%-12s%14s%14s%9s%12s%12s%12s%10s\n", "Stage", "C cycles", "ASM cycles", "C/ASM", "C cyc/px",
             "ASM cyc/px", "Differing", "Max diff");
    for (int stage = 0; stage <= kStageCount; stage++) {
        const bool total = stage == kStageCount;
        const uint64_t c = total ? scalar->summary.totalMean : scalar->summary.stageMeans[stage];
        const uint64_t a = total ? vectorised->summary.totalMean : vectorised->summary.stageMeans[stage];
        double speedup = 0;
        char speedupText[32] = "-";
        if (speedupOf(c, a, &speedup)) snprintf(speedupText, sizeof speedupText, "%.2fx", speedup);
        log_info("%-12s%14llu%14llu%9s%12.2f%12.2f", total ? "Total" : stageLabels[stage], (unsigned long long)c,
                 (unsigned long long)a, speedupText, double(c) / double(pixels), double(a) / double(pixels));
        if (total) {
            log_info("\n");
        } else {
            const StageDifference* difference = &results->comparison->stages[stage];
            log_info("%12llu%10u\n", (unsigned long long)difference->pixels, unsigned(difference->maxDifference));
        }
    }
    const Comparison* comparison = results->comparison;
    const double edgeShare =
        comparison->scalarEdges == 0 ? 0.0 : double(comparison->finalPixels) / double(comparison->scalarEdges) * 100;
    log_info("Final edge pixels differing: %llu (%.2f%% of all pixels, %.2f%% of the %llu C edge pixels)\n",
             (unsigned long long)comparison->finalPixels, double(comparison->finalPixels) / double(pixels) * 100,
             edgeShare, (unsigned long long)comparison->scalarEdges);
}

static int writeResultFiles(const Results* results);

int runStrevik(const RunParameters* params) {
    log_info("Starting...\n");
    Image* src = decodePng(params->src_path, params->load_bpp);
    if (src == nullptr) return 1;
    log_info("Image loaded successfully\n");
    log_info("Starting Processing %u times\n", params->times);
    const ClockReading start = readClocks();

    Results results = {};
    results.params = params;
    results.width = src->width;
    results.height = src->height;
    Comparison comparison = {};
    if (compareEnabled) {
        for (uint8_t which = kImplScalar; which < kImplCount; which++) {
            Measurement* measured = &results.measured[which];
            measured->which = which;
            measured->times = params->times;
            measured->runs = static_cast<Benchmark*>(checkedMalloc(size_t(params->times) * sizeof(Benchmark)));
        }
        results.measuredCount = kImplCount;
        comparison = runBothImplementations(src, params, results.measured[kImplScalar].runs,
                                            results.measured[kImplVectorised].runs);
        results.comparison = &comparison;
    } else {
        if (benchmarkEnabled) {
            // Only an earlier call in the same process can have left a list behind.
            free(benchmarkList);
            benchmarkList =
                static_cast<Benchmark*>(checkedMalloc(size_t(params->times) * sizeof(Benchmark)));
            results.measured[0] = {impl, benchmarkList, params->times, {}};
            results.measuredCount = 1;
        }
        for (uint32_t i = 0; i < params->times; i++) {
            applyCanny(src, params->gaussRadius, params->gaussSigma, params->minThreshold,
                       params->maxThreshold, benchmarkEnabled ? &benchmarkList[i] : nullptr);
            const float progress = float(i) / float(params->times);
            log_progress(progress);
        }
    }
    log_progress(1.0f);
    log_info("\n");
    const bool writingResults = params->json.requested || params->csv.requested || params->svg.requested;
    if (writingResults) results.tscHz = tscFrequencySince(&start);

    free(src->data);
    free(src);

    for (uint32_t m = 0; m < results.measuredCount; m++) {
        Measurement* measured = &results.measured[m];
        if (compareEnabled) log_info("%s=== %s ===\n", m == 0 ? "" : "\n", implementationHeadings[measured->which]);
        measured->summary = summarizeBenchmarks(measured->runs, measured->times);
        printSummary(&measured->summary);
    }
    if (compareEnabled) printComparison(&results);
    const int status = writingResults ? writeResultFiles(&results) : 0;
    log_info("COMPLTED\n\n");
    if (compareEnabled) {
        free(results.measured[kImplScalar].runs);
        free(results.measured[kImplVectorised].runs);
    }
    return status;
}

// ---------------------------------------------------------------------------
// Result files: JSON, CSV and SVG

// The processor's brand string (CPUID leaves 0x80000002 to 0x80000004).
static std::string cpuBrand() {
    unsigned int words[12] = {};
    // Cast: clang declares the result int, gcc unsigned.
    if (static_cast<unsigned int>(__get_cpuid_max(0x80000000, nullptr)) < 0x80000004) return "unknown";
    for (unsigned int leaf = 0; leaf < 3; leaf++) {
        __get_cpuid(0x80000002 + leaf, &words[4 * leaf], &words[4 * leaf + 1], &words[4 * leaf + 2],
                    &words[4 * leaf + 3]);
    }
    char text[sizeof words + 1] = {};
    memcpy(text, words, sizeof words);
    std::string brand = text;
    // Some processors pad the string with leading or trailing blanks.
    const size_t first = brand.find_first_not_of(' ');
    if (first == std::string::npos) return "unknown";
    return brand.substr(first, brand.find_last_not_of(' ') - first + 1);
}

static std::string utcNow() {
    const time_t now = time(nullptr);
    tm utc;
    gmtime_r(&now, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The sigma as a number that prints as it was typed: the shortest decimal that
// reads back as the same float, rather than the float's binary expansion.
static double shortestDecimal(float value) {
    for (int digits = 1; digits < 9; digits++) {
        char text[32];
        snprintf(text, sizeof text, "%.*g", digits, double(value));
        if (strtof(text, nullptr) == value) return strtod(text, nullptr);
    }
    return double(value);
}

// One stage's cycles of a run; stage kStageCount is the run's total.
static uint64_t cyclesOf(const Benchmark* run, int stage) {
    return stage == kStageCount ? getBenchmarkTotal(run) : run->*stageFields[stage];
}

// Median and minimum over the runs the outlier pass kept (0 when none is kept).
static void keptMedianAndMinimum(const Measurement* measured, int stage, double* median, uint64_t* minimum) {
    std::vector<uint64_t> kept;
    for (uint32_t i = 0; i < measured->times; i++) {
        if (measured->runs[i].valid) kept.push_back(cyclesOf(&measured->runs[i], stage));
    }
    *median = 0;
    *minimum = 0;
    if (kept.empty()) return;
    std::sort(kept.begin(), kept.end());
    const size_t middle = kept.size() / 2;
    *median = kept.size() % 2 ? double(kept[middle]) : (double(kept[middle - 1]) + double(kept[middle])) / 2;
    *minimum = kept.front();
}

static nlohmann::ordered_json measurementJson(const Measurement* measured) {
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    for (uint32_t i = 0; i < measured->times; i++) {
        nlohmann::ordered_json run;
        for (int stage = 0; stage < kStageCount; stage++) run[stageKeys[stage]] = cyclesOf(&measured->runs[i], stage);
        run["total"] = cyclesOf(&measured->runs[i], kStageCount);
        run["valid"] = measured->runs[i].valid;
        runs.push_back(run);
    }
    nlohmann::ordered_json summary;
    for (int stage = 0; stage <= kStageCount; stage++) {
        double median = 0;
        uint64_t minimum = 0;
        keptMedianAndMinimum(measured, stage, &median, &minimum);
        const bool total = stage == kStageCount;
        summary[total ? "total" : stageKeys[stage]] = {
            {"mean", total ? measured->summary.totalMean : measured->summary.stageMeans[stage]},
            {"median", median},
            {"min", minimum},
        };
    }
    summary["deviation"] = measured->summary.deviation;
    summary["outliers"] = measured->summary.outliers;
    return {{"runs", runs}, {"summary", summary}};
}

static std::string resultsJson(const Results* results) {
    const RunParameters* params = results->params;
    nlohmann::ordered_json context;
    context["program"] = "strevik";
    context["version"] = STREVIK_VERSION;
    context["cpu"] = cpuBrand();
    context["tsc_hz"] = results->tscHz;
    context["compiler"] = STREVIK_COMPILER;
    context["flags"] = {{"scalar", STREVIK_FLAGS_SCALAR}, {"kernels", STREVIK_FLAGS_KERNELS}};
    context["date"] = utcNow();
    context["image"] = {{"path", params->src_path},
                        {"width", results->width},
                        {"height", results->height},
                        {"bpp", params->load_bpp}};
    context["options"] = {{"runs", params->times},
                          {"radius", params->gaussRadius},
                          {"sigma", shortestDecimal(params->gaussSigma)},
                          {"low", params->minThreshold},
                          {"high", params->maxThreshold}};

    nlohmann::ordered_json document;
    document["context"] = context;
    nlohmann::ordered_json implementations = nlohmann::ordered_json::object();
    for (uint32_t m = 0; m < results->measuredCount; m++) {
        implementations[implementationNames[results->measured[m].which]] = measurementJson(&results->measured[m]);
    }
    document["implementations"] = implementations;
    if (results->comparison != nullptr) {
        nlohmann::ordered_json stages;
        for (int stage = 0; stage < kStageCount; stage++) {
            double speedup = 0;
            const bool defined = speedupOf(results->measured[kImplScalar].summary.stageMeans[stage],
                                           results->measured[kImplVectorised].summary.stageMeans[stage], &speedup);
            stages[stageKeys[stage]] = {
                {"speedup", defined ? nlohmann::ordered_json(speedup) : nlohmann::ordered_json(nullptr)},
                {"differing_pixels", results->comparison->stages[stage].pixels},
                {"max_difference", results->comparison->stages[stage].maxDifference},
            };
        }
        document["comparison"] = {{"pixels", uint64_t(results->width) * results->height},
                                  {"stages", stages},
                                  {"final_differing_pixels", results->comparison->finalPixels}};
    }
    // A file name need not be UTF-8; its invalid bytes become U+FFFD.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

static std::string resultsCsv(const Results* results) {
    std::string text = "impl,run";
    for (const char* key : stageKeys) text += std::string(",") + key;
    text += ",total,valid\n";
    for (uint32_t m = 0; m < results->measuredCount; m++) {
        const Measurement* measured = &results->measured[m];
        for (uint32_t i = 0; i < measured->times; i++) {
            text += std::string(implementationNames[measured->which]) + "," + std::to_string(i + 1);
            for (int stage = 0; stage <= kStageCount; stage++) {
                text += "," + std::to_string(cyclesOf(&measured->runs[i], stage));
            }
            text += measured->runs[i].valid ? ",true\n" : ",false\n";
        }
    }
    return text;
}

// Text as it may stand in the chart: invalid UTF-8 (a file name can hold
// any bytes) becomes U+FFFD, control characters '?', markup characters entities.
static std::string escapeXml(const std::string& text) {
    const std::string valid = nlohmann::json::parse(nlohmann::json(text).dump(
                                                        -1, ' ', false, nlohmann::json::error_handler_t::replace))
                                  .get<std::string>();
    std::string escaped;
    for (char c : valid) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
    }
    return escaped;
}

static std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static std::string format(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// An axis end and tick step of 1, 2 or 5 times a power of ten, about five
// ticks for values up to `largest`.
static void niceAxis(double largest, double* axisEnd, double* step) {
    if (!(largest > 0)) largest = 1;
    const double rough = largest / 5;
    const double power = pow(10, floor(log10(rough)));
    const double fraction = rough / power;
    *step = (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10) * power;
    *axisEnd = ceil(largest / *step - 1e-9) * *step;
}

static const char* const barColours[kImplCount] = {"#3b6fb6", "#e07b28"};

// Horizontal bars of cycles per pixel, one group per stage, one bar per
// implementation measured; with "-cmp" the speed-up stands beside each pair.
static std::string resultsSvg(const Results* results) {
    const double pixels = double(results->width) * results->height;
    const uint32_t bars = results->measuredCount;
    const bool comparing = results->comparison != nullptr;
    double perPixel[kImplCount][kStageCount + 1] = {};
    double largest = 0;
    for (uint32_t m = 0; m < bars; m++) {
        for (int stage = 0; stage <= kStageCount; stage++) {
            const BenchmarkSummary* summary = &results->measured[m].summary;
            const uint64_t mean = stage == kStageCount ? summary->totalMean : summary->stageMeans[stage];
            perPixel[m][stage] = double(mean) / pixels;
            if (stage < kStageCount && perPixel[m][stage] > largest) largest = perPixel[m][stage];
        }
    }
    double axisEnd = 0, step = 0;
    niceAxis(largest, &axisEnd, &step);

    const double left = 130, plotWidth = 600, barHeight = 20, groupGap = 16, top = 118;
    const double groupHeight = bars * barHeight + groupGap;
    const double axisY = top + kStageCount * groupHeight;
    const double width = left + plotWidth + 170, height = axisY + 62;
    const double speedupX = left + plotWidth + 100;
    const auto xOf = [&](double value) { return left + value / axisEnd * plotWidth; };

    const RunParameters* params = results->params;
    const std::string title = std::string(params->src_path) + format(", %u x %u pixels: cycles per pixel of each stage",
                                                                     results->width, results->height);
    std::string svg = format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                             "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"13\">\n",
                             width, height, width, height);
    svg += "<title>" + escapeXml(title) + "</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += format("<text x=\"20\" y=\"28\" font-size=\"17\" font-weight=\"bold\">%s</text>\n",
                  escapeXml(title).c_str());
    svg += format("<text x=\"20\" y=\"50\" fill=\"#333333\">%s, time-stamp counter %.3f GHz</text>\n",
                  escapeXml(cpuBrand()).c_str(), results->tscHz / 1e9);
    std::string totals = format("%u runs%s, mean of the kept runs; radius %u, sigma %g, thresholds %u/%u; total",
                                params->times, comparing ? " each" : "", unsigned(params->gaussRadius),
                                double(params->gaussSigma),
                                unsigned(params->minThreshold), unsigned(params->maxThreshold));
    for (uint32_t m = 0; m < bars; m++) {
        totals += format("%s %s %.2f", m == 0 ? "" : ",", implementationNames[results->measured[m].which],
                         perPixel[m][kStageCount]);
    }
    double totalSpeedup = 0;
    if (comparing && speedupOf(results->measured[kImplScalar].summary.totalMean,
                               results->measured[kImplVectorised].summary.totalMean, &totalSpeedup)) {
        totals += format(" (%.2fx)", totalSpeedup);
    }
    svg += format("<text x=\"20\" y=\"70\" fill=\"#333333\">%s</text>\n", totals.c_str());
    for (uint32_t m = 0; m < bars; m++) {
        const double x = 20 + m * 220;
        const uint8_t which = results->measured[m].which;
        svg += format("<rect x=\"%.0f\" y=\"83\" width=\"14\" height=\"14\" fill=\"%s\"/>\n", x, barColours[which]);
        svg += format("<text x=\"%.0f\" y=\"95\">%s</text>\n", x + 20, implementationHeadings[which]);
    }
    if (comparing) {
        svg += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\" font-weight=\"bold\">speed-up C/ASM</text>\n",
                      speedupX, top - 6);
    }

    for (double tick = 0; tick <= axisEnd + step / 2; tick += step) {
        svg += format("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#dddddd\"/>\n", xOf(tick), top,
                      xOf(tick), axisY);
        svg += format("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g</text>\n", xOf(tick), axisY + 18, tick);
    }
    for (int stage = 0; stage < kStageCount; stage++) {
        const double groupTop = top + stage * groupHeight + groupGap / 2;
        svg += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", left - 10,
                      groupTop + bars * barHeight / 2 + 4.5, stageLabels[stage]);
        for (uint32_t m = 0; m < bars; m++) {
            const uint8_t which = results->measured[m].which;
            const double y = groupTop + m * barHeight;
            const double barWidth = xOf(perPixel[m][stage]) - left;
            svg += format("<rect x=\"%.0f\" y=\"%.1f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\"/>\n", left, y + 1,
                          barWidth, barHeight - 2, barColours[which]);
            svg += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\">%.2f</text>\n", left + barWidth + 5,
                          y + barHeight / 2 + 4, perPixel[m][stage]);
        }
        double speedup = 0;
        if (comparing && speedupOf(results->measured[kImplScalar].summary.stageMeans[stage],
                                   results->measured[kImplVectorised].summary.stageMeans[stage], &speedup)) {
            // Green where ASM is clearly faster, red where clearly slower.
            const char* colour = speedup >= 1.05 ? "#2a7d2a" : speedup <= 0.95 ? "#b03030" : "#333333";
            svg += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"middle\" font-weight=\"bold\" fill=\"%s\">"
                          "%.2fx</text>\n",
                          speedupX, groupTop + bars * barHeight / 2 + 4.5, colour, speedup);
        }
    }
    svg += format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#333333\"/>\n", left, top, left,
                  axisY);
    svg += format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#333333\"/>\n", left, axisY,
                  left + plotWidth, axisY);
    svg += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">cycles per pixel "
                  "(time-stamp-counter ticks per pixel per run; shorter is faster)</text>\n",
                  left + plotWidth / 2, axisY + 42);
    svg += "</svg>\n";
    return svg;
}

// Writes `text` to the file of `option`; on failure prints one error line and returns false.
static bool writeResultFile(const char* option, const ExportFile* file, const std::string& text) {
    if (!file->requested) return true;
    if (file->path == nullptr) {
        log_info("error: %s has no FILE\n", option);
        return false;
    }
    FILE* out = fopen(file->path, "wb");
    if (out == nullptr) {
        log_info("error: cannot write %s file \"%s\": %s\n", option, file->path, strerror(errno));
        return false;
    }
    const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
    const int writeError = errno;
    if (fclose(out) != 0 || !written) {
        log_info("error: cannot write %s file \"%s\": %s\n", option, file->path,
                 strerror(written ? errno : writeError));
        return false;
    }
    return true;
}

static int writeResultFiles(const Results* results) {
    const RunParameters* params = results->params;
    bool complete = true;
    if (params->json.requested) complete &= writeResultFile("-json", &params->json, resultsJson(results));
    if (params->csv.requested) complete &= writeResultFile("-csv", &params->csv, resultsCsv(results));
    if (params->svg.requested) complete &= writeResultFile("-svg", &params->svg, resultsSvg(results));
    return complete ? 0 : 1;
}

#ifndef STREVIK_NO_MAIN
int main(int argc, char** argv) {
    if (helpRequested(argc, argv)) {
        printUsage();
        return 0;
    }
    // Line-buffered even into a pipe or file, so the lines already printed
    // reach the output before an assertion report ends the process.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // Freed blocks stay in the heap for the next run: otherwise every stage
    // buffer of a large image is a fresh mapping, returned at free, whose
    // first touch costs a page fault per page inside the stage's timed
    // window in every run. Only the first run still pays them.
    mallopt(M_MMAP_THRESHOLD, INT_MAX);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    warnIgnoredWords(argc, argv);
    RunParameters params;
    const int status = readOptions(argc, argv, &params);
    if (status != 0) return status;
    return runStrevik(&params);
}
#endif

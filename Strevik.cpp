#include "Strevik.h"

#include <limits.h>
#include <lodepng.h>
#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Common.h"
#include "GaussBlur.h"
#include "Grayscale.h"
#include "Log.h"
#include "NonMaxSuppression.h"
#include "SobelOperator.h"
#include "Threshold.h"
#include "Utils.h"

uint8_t impl = 0;
bool benchmarkEnabled = false;
bool outputImages = false;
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
    impl = 0;
    benchmarkEnabled = false;
    outputImages = false;
}

int readOptions(int argc, char** argv, RunParameters* params) {
    setDefaults(params);
    char** begin = argv;
    char** end = argv + argc;
    bool error = false;

    // Examined in this fixed order whatever the order on the command line, so
    // the echo of an earlier option can precede a later option's message.
    if (cmdOptionExists(begin, end, "-t")) {
        const uint32_t value = uint32_t(parseInt(getCmdOption(begin, end, "-t"), &error));
        if (error) {
            log_info("-t MUST BE A POSITIVE INT\n");
            return -1;
        }
        params->times = value;
    }
    if (cmdOptionExists(begin, end, "-gr")) {
        const uint32_t value = uint32_t(parseInt(getCmdOption(begin, end, "-gr"), &error));
        if (error) {
            log_info("-gr MUST BE A POSITIVE INT\n");
            return -1;
        }
        // Compared before narrowing, so 256 or 263 cannot pass as 0 or 7.
        if (value > 7) {
            log_info("-gr MUST BE less than 7\n");
            return -1;
        }
        params->gaussRadius = uint8_t(value);
        log_info("Gauss Radius = %d\n", params->gaussRadius);
    }
    if (cmdOptionExists(begin, end, "-gs")) {
        const float value = parseFloat(getCmdOption(begin, end, "-gs"), &error);
        if (error) {
            log_info("-gs MUST BE A FLOAT\n");
            return -1;
        }
        params->gaussSigma = value;
        log_info("Gauss Sigma = %f\n", double(params->gaussSigma));
    }
    if (cmdOptionExists(begin, end, "-mint")) {
        const uint32_t value = uint32_t(parseInt(getCmdOption(begin, end, "-mint"), &error));
        if (error) {
            log_info("-mint MUST BE A POSITIVE CHAR\n");
            return -1;
        }
        if (value > 255) {
            log_info("-mint MUST BE A CHAR (0 - 255)\n");
            return -1;
        }
        params->minThreshold = uint8_t(value);
    }
    if (cmdOptionExists(begin, end, "-maxt")) {
        const uint32_t value = uint32_t(parseInt(getCmdOption(begin, end, "-maxt"), &error));
        if (error) {
            log_info("-maxt MUST BE A INT\n");
            return -1;
        }
        if (value > 255) {
            log_info("-maxt MUST BE A CHAR (0 - 255)\n");
            return -1;
        }
        params->maxThreshold = uint8_t(value);
    }
    if (cmdOptionExists(begin, end, "-bpp")) {
        const uint32_t value = uint32_t(parseInt(getCmdOption(begin, end, "-bpp"), &error));
        if (error || (value != 3 && value != 4)) {
            log_info("-bpp MUST BE A CHAR (3 - 4)\n");
            return -1;
        }
        params->load_bpp = uint8_t(value);
    }
    outputImages = cmdOptionExists(begin, end, "-oe");
    benchmarkEnabled = cmdOptionExists(begin, end, "-be");
    if (cmdOptionExists(begin, end, "-impl")) {
        const char* name = getCmdOption(begin, end, "-impl");
        if (name != nullptr && (strcmp(name, "C") == 0 || strcmp(name, "c") == 0)) {
            impl = 0;
        } else if (name != nullptr && (strcmp(name, "ASM") == 0 || strcmp(name, "asm") == 0)) {
            impl = 1;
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
    return 0;
}

// ---------------------------------------------------------------------------
// Pipeline

void applyCanny(const Image* src, uint8_t gaussRadius, float gaussSigma, uint8_t minThreshold,
                uint8_t maxThreshold, Benchmark* benchmark) {
    Image grayScale, gauss, sobelLum, sobelAngle, nonMax, lowHigh, hysteresis;
    const uint8_t kernelSize = uint8_t(2 * gaussRadius + 1);

    // Each timed window holds the read of impl and the stage call alone:
    // logging and file output stay outside so they never enter the counts.
    if (benchmarkEnabled) temp_t = rdtsc();
    if (impl == 0) {
        applyGrayscale_c(src, &grayScale);
    } else {
        applyGrayscale_asm(src, &grayScale);
    }
    if (benchmarkEnabled) benchmark->grayscale_t = rdtsc() - temp_t;
    log_verbose("Grayscale completed\n");

    if (benchmarkEnabled) temp_t = rdtsc();
    if (impl == 0) {
        applyGaussBlur_c(&grayScale, kernelSize, gaussSigma, &gauss);
    } else {
        applyGaussBlur_asm(&grayScale, kernelSize, gaussSigma, &gauss);
    }
    if (benchmarkEnabled) benchmark->gauss_t = rdtsc() - temp_t;
    log_verbose("Gauss Blur completed\n");

    if (benchmarkEnabled) temp_t = rdtsc();
    if (impl == 0) {
        applySobelOperator_c(&gauss, &sobelLum, &sobelAngle);
    } else {
        applySobelOperator_asm(&gauss, &sobelLum, &sobelAngle);
    }
    if (benchmarkEnabled) benchmark->sobel_t = rdtsc() - temp_t;
    log_verbose("Sobel Operator completed\n");

    if (benchmarkEnabled) temp_t = rdtsc();
    if (impl == 0) {
        applyNonMaxSuppression(&sobelLum, &sobelAngle, &nonMax);
    } else {
        applyNonMaxSuppression_asm(&sobelLum, &sobelAngle, &nonMax);
    }
    if (benchmarkEnabled) benchmark->nonMax_t = rdtsc() - temp_t;
    log_verbose("NonMax Supression completed\n");

    if (benchmarkEnabled) temp_t = rdtsc();
    if (impl == 0) {
        applyThresholdLowHigh_c(&nonMax, minThreshold, maxThreshold, 128, 255, &lowHigh);
    } else {
        applyThresholdLowHigh_asm(&nonMax, minThreshold, maxThreshold, 128, 255, &lowHigh);
    }
    if (benchmarkEnabled) benchmark->lowHigh_t = rdtsc() - temp_t;
    log_verbose("LowHigh Thresshold completed\n");

    if (benchmarkEnabled) temp_t = rdtsc();
    applyHysteresisThreshold(&lowHigh, &hysteresis);
    if (benchmarkEnabled) benchmark->hysteresis_t = rdtsc() - temp_t;
    log_verbose("Hysteresis completed\n");

    if (outputImages) {
        const Image yS = impl == 0 ? ySobel_c(&gauss) : ySobel_asm(&gauss);
        const Image xS = impl == 0 ? xSobel_c(&gauss) : xSobel_asm(&gauss);
        log_verbose("Outputing Steps\n");
        encodePng("01-Grayscale.png", &grayScale);
        encodePng("02-Gauss.png", &gauss);
        encodePng("03A-SobelX.png", &xS);
        encodePng("03B-SobelY.png", &yS);
        encodePng("03C-Sobel.png", &sobelLum);
        encodePng("03D-Sobel.png", &sobelAngle);
        encodePng("04-NonMax.png", &nonMax);
        encodePng("05-LowHigh.png", &lowHigh);
        encodePng("06-Result.png", &hysteresis);
        free(xS.data);
        free(yS.data);
    }

    free(grayScale.data);
    free(gauss.data);
    free(sobelLum.data);
    free(sobelAngle.data);
    free(nonMax.data);
    free(lowHigh.data);
    free(hysteresis.data);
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
    // A sum that fits 64 bits is converted as a 64-bit one, as it always was.
    const double sum = stdDeviation_acc <= UINT64_MAX ? double(uint64_t(stdDeviation_acc))
                                                      : double(stdDeviation_acc);
    return sqrt(sum / double(validSize));
}

void reportBenchmarks(Benchmark* list, uint32_t times) {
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

    Benchmark mixedBenchmark = {};
    uint32_t outliers = 0;
    uint32_t realTimes = times;
    for (uint32_t i = 0; i < times; i++) {
        if (list[i].valid) {
            mixedBenchmark.grayscale_t += list[i].grayscale_t;
            mixedBenchmark.gauss_t += list[i].gauss_t;
            mixedBenchmark.sobel_t += list[i].sobel_t;
            mixedBenchmark.nonMax_t += list[i].nonMax_t;
            mixedBenchmark.lowHigh_t += list[i].lowHigh_t;
            mixedBenchmark.hysteresis_t += list[i].hysteresis_t;
        } else {
            outliers++;
            realTimes--;
        }
    }
    // Zero runs, or none left valid: the averages stay 0 instead of dividing by zero.
    if (realTimes > 0) {
        mixedBenchmark.grayscale_t /= realTimes;
        mixedBenchmark.gauss_t /= realTimes;
        mixedBenchmark.sobel_t /= realTimes;
        mixedBenchmark.nonMax_t /= realTimes;
        mixedBenchmark.lowHigh_t /= realTimes;
        mixedBenchmark.hysteresis_t /= realTimes;
    }
    const double deviationPercent = mean == 0 ? 0.0 : stdDeviation / double(mean) * 100;
    const float outlierPercent = times == 0 ? 0.0f : float(outliers) / float(times) * 100;

    log_info("Grayscale\tTime %lld \n", (long long)mixedBenchmark.grayscale_t);
    log_info("Gauss Blur\tTime %lld \n", (long long)mixedBenchmark.gauss_t);
    log_info("Sobel\t\tTime %lld \n", (long long)mixedBenchmark.sobel_t);
    log_info("NonMax\t\tTime %lld \n", (long long)mixedBenchmark.nonMax_t);
    log_info("LowHigh\t\tTime %lld \n", (long long)mixedBenchmark.lowHigh_t);
    log_info("Hysteresis\tTime %lld \n", (long long)mixedBenchmark.hysteresis_t);
    log_info("\nTotal: \t\t%lld \n", (long long)mean);
    log_info("\nDeviation:\t%f (%.02f%%)\n", stdDeviation, deviationPercent);
    log_info("\nOutliers:\t%d (%.02f%%)\n", int(outliers), double(outlierPercent));
}

// ---------------------------------------------------------------------------
// Run loop

int runStrevik(const RunParameters* params) {
    log_info("Starting...\n");
    Image* src = decodePng(params->src_path, params->load_bpp);
    if (src == nullptr) return 1;
    log_info("Image loaded successfully\n");
    log_info("Starting Processing %u times\n", params->times);

    if (benchmarkEnabled) {
        // Only an earlier call in the same process can have left a list behind.
        free(benchmarkList);
        benchmarkList =
            static_cast<Benchmark*>(checkedMalloc(size_t(params->times) * sizeof(Benchmark)));
    }
    for (uint32_t i = 0; i < params->times; i++) {
        applyCanny(src, params->gaussRadius, params->gaussSigma, params->minThreshold,
                   params->maxThreshold, benchmarkEnabled ? &benchmarkList[i] : nullptr);
        const float progress = float(i) / float(params->times);
        log_progress(progress);
    }
    log_progress(1.0f);
    log_info("\n");

    free(src->data);
    free(src);

    if (benchmarkEnabled) reportBenchmarks(benchmarkList, params->times);
    log_info("COMPLTED\n\n");
    return 0;
}

#ifndef STREVIK_NO_MAIN
int main(int argc, char** argv) {
    // Line-buffered even into a pipe or file, so the lines already printed
    // reach the output before an assertion report ends the process.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // Freed blocks stay in the heap for the next run: otherwise every stage
    // buffer of a large image is a fresh mapping, returned at free, whose
    // first touch costs a page fault per page inside the stage's timed
    // window in every run. Only the first run still pays them.
    mallopt(M_MMAP_THRESHOLD, INT_MAX);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    RunParameters params;
    const int status = readOptions(argc, argv, &params);
    if (status != 0) return status;
    return runStrevik(&params);
}
#endif

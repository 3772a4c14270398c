// libFuzzer target: PNG bytes through the header check, the decoder and the
// whole pipeline with every implementation the processor supports, with the
// settings taken from the input. Every wider row (ASM_Y, ASM_Z) must give
// ASM's nine step images exactly; a difference is reported with the row, the
// step, the pixel and both values, and aborts.
// Input layout: 6 parameter bytes (bpp, radius, low and high thresholds, then
// sigma in thousandths, big-endian: 0 to 65.535), then the PNG file. Images
// above kMaxPixels are skipped to keep executions fast.
// Chunk CRCs are recomputed before decoding: otherwise nearly every mutation
// is rejected by the CRC check and the decoder and pipeline are never reached.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <lodepng.h>

#include "CpuFeatures.h"
#include "Implementations.h"
#include "Pipeline.h"
#include "PngIO.h"

static const uint64_t kMaxPixels = 256 * 256;
static const size_t kParameterBytes = 6;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Decoder error lines would flood the fuzzer's output.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

// Rewrites the CRC of every complete chunk after the 8-byte signature.
static void fixChunkCrcs(std::vector<unsigned char>& png) {
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const size_t length = (size_t(png[pos]) << 24) | (size_t(png[pos + 1]) << 16) |
                              (size_t(png[pos + 2]) << 8) | size_t(png[pos + 3]);
        if (length > png.size() - pos - 12) break;
        const unsigned crc = lodepng_crc32(&png[pos + 4], length + 4);
        unsigned char* out = &png[pos + 8 + length];
        out[0] = static_cast<unsigned char>(crc >> 24);
        out[1] = static_cast<unsigned char>(crc >> 16);
        out[2] = static_cast<unsigned char>(crc >> 8);
        out[3] = static_cast<unsigned char>(crc);
        pos += length + 12;
    }
}

// The nine step images of one run of row `which`, in the order they are
// written, with their names; the caller frees them.
struct StepImage {
    const char* name;
    Image image;
};
static std::vector<StepImage> stepImagesOf(const Image* src, const PipelineSettings* settings, uint8_t which) {
    StageImages out;
    runPipeline(src, settings, which, nullptr, nullptr, &out);
    const Implementation* row = &implementations[which];
    std::vector<StepImage> steps;
    for (const Stage& stage : stageList) {
        for (const DrawnStep& drawn : stage.drawn) {
            if (drawn.draw != nullptr) steps.push_back({drawn.stepName, (row->*drawn.draw)(&(out.*stage.inputs[0]))});
        }
        for (const StageOutput& output : stage.outputs) {
            if (output.image != nullptr) steps.push_back({output.stepName, out.*output.image});
        }
    }
    return steps;
}

static void freeSteps(std::vector<StepImage>& steps) {
    for (StepImage& step : steps) free(step.image.data);
}

// Aborts, naming the first differing pixel, unless `actual` equals `expected`.
static void expectSameSteps(const std::vector<StepImage>& expected, const std::vector<StepImage>& actual,
                            uint8_t which, const PipelineSettings* settings) {
    if (expected.size() != actual.size()) {
        fprintf(stderr, "%s: %zu step images, ASM %zu\n", implementations[which].name, actual.size(), expected.size());
        abort();
    }
    for (size_t k = 0; k < expected.size(); k++) {
        const Image& want = expected[k].image;
        const Image& got = actual[k].image;
        if (want.width != got.width || want.height != got.height || want.bpp != got.bpp) {
            fprintf(stderr, "%s %s: %u x %u x %u, ASM %u x %u x %u\n", implementations[which].name, actual[k].name,
                    got.width, got.height, got.bpp, want.width, want.height, want.bpp);
            abort();
        }
        const size_t bytes = size_t(want.width) * want.height * want.bpp;
        if (bytes == 0 || memcmp(want.data, got.data, bytes) == 0) continue;
        size_t i = 0;
        while (want.data[i] == got.data[i]) i++;
        const size_t pixel = i / want.bpp;
        fprintf(stderr,
                "%s %s differs from ASM's at (%zu, %zu) byte %zu: %u, ASM %u "
                "(radius %u, sigma %.9g, low %u, high %u)\n",
                implementations[which].name, actual[k].name, pixel % want.width, pixel / want.width, i % want.bpp,
                got.data[i], want.data[i], settings->gaussRadius, double(settings->gaussSigma),
                settings->minThreshold, settings->maxThreshold);
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kParameterBytes) return 0;
    const uint8_t bpp = (data[0] & 1) ? 4 : 3;
    PipelineSettings settings;
    settings.gaussRadius = data[1] % 8;
    settings.minThreshold = data[2];
    settings.maxThreshold = data[3];
    settings.gaussSigma = float((unsigned(data[4]) << 8) | data[5]) / 1000.0f;
    std::vector<unsigned char> bytes(data + kParameterBytes, data + size);
    fixChunkCrcs(bytes);
    const unsigned char* png = bytes.data();
    const size_t pngSize = bytes.size();

    unsigned w = 0, h = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    const unsigned rc = lodepng_inspect(&w, &h, &state, png, pngSize);
    lodepng_state_cleanup(&state);
    if (rc == 0 && uint64_t(w) * h > kMaxPixels) return 0;

    Image* src = decodePngMemory(png, pngSize, bpp);
    if (src == nullptr) return 0;
    const uint32_t features = detectCpuFeatures();
    std::vector<StepImage> scalar = stepImagesOf(src, &settings, kImplScalar);
    freeSteps(scalar);
    if (implementationSupported(kImplVectorised, features)) {
        std::vector<StepImage> reference = stepImagesOf(src, &settings, kImplVectorised);
        for (uint8_t which = kImplVectorised + 1; which < kImplCount; which++) {
            if (!implementationSupported(which, features)) continue;
            std::vector<StepImage> wider = stepImagesOf(src, &settings, which);
            expectSameSteps(reference, wider, which, &settings);
            freeSteps(wider);
        }
        freeSteps(reference);
    }
    free(src->data);
    free(src);
    return 0;
}

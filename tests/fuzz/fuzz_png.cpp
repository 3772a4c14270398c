// libFuzzer target: PNG bytes through the header check, the decoder and the
// whole pipeline with every implementation the processor supports.
// Input layout: 4 parameter bytes (bpp, radius, low, high thresholds), then
// the PNG file. Images above kMaxPixels are skipped to keep executions fast.
// Chunk CRCs are recomputed before decoding: otherwise nearly every mutation
// is rejected by the CRC check and the decoder and pipeline are never reached.
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include <lodepng.h>

#include "CpuFeatures.h"
#include "Implementations.h"
#include "PngIO.h"
#include "Strevik.h"

static const uint64_t kMaxPixels = 256 * 256;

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t bpp = (data[0] & 1) ? 4 : 3;
    const uint8_t radius = data[1] % 8;
    const uint8_t low = data[2];
    const uint8_t high = data[3];
    std::vector<unsigned char> bytes(data + 4, data + size);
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
    benchmarkEnabled = false;
    outputImages = false;
    for (uint8_t which = 0; which < kImplCount; which++) {
        if (!implementationSupported(which, detectCpuFeatures())) continue;
        impl = which;
        applyCanny(src, radius, 1.4f, low, high, nullptr);
    }
    free(src->data);
    free(src);
    return 0;
}

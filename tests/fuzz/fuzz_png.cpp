// libFuzzer target: PNG bytes through the header check, the decoder and the
// whole pipeline with both implementations.
// Input layout: 4 parameter bytes (bpp, radius, low, high thresholds), then
// the PNG file. Images above kMaxPixels are skipped to keep executions fast.
#include <stdio.h>
#include <stdlib.h>

#include <lodepng.h>

#include "Strevik.h"

static const uint64_t kMaxPixels = 256 * 256;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Decoder error lines would flood the fuzzer's output.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t bpp = (data[0] & 1) ? 4 : 3;
    const uint8_t radius = data[1] % 8;
    const uint8_t low = data[2];
    const uint8_t high = data[3];
    const unsigned char* png = data + 4;
    const size_t pngSize = size - 4;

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
    for (uint8_t which = 0; which < 2; which++) {
        impl = which;
        applyCanny(src, radius, 1.4f, low, high, nullptr);
    }
    free(src->data);
    free(src);
    return 0;
}

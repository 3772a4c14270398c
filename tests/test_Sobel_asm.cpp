// Tests of the vectorised Sobel gradient kernel (module Sobel_asm).
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "SobelOperator.h"
#include "test_support.h"

namespace {

const uint8_t kSentinel = 0xa5;

// Response arrays from malloc (16-byte aligned, as the kernel's loads require)
// and caller-allocated output images pre-filled with a sentinel.
struct GradientRun {
    uint32_t width, height, n;
    int16_t* gx;
    int16_t* gy;
    OwnedImage lum, angle;
    GradientRun(uint32_t w, uint32_t h)
        : width(w), height(h), n(w * h),
          gx(static_cast<int16_t*>(malloc(sizeof(int16_t) * (n ? n : 1)))),
          gy(static_cast<int16_t*>(malloc(sizeof(int16_t) * (n ? n : 1)))),
          lum(w, h, 1, kSentinel),
          angle(w, h, 1, kSentinel) {}
    ~GradientRun() {
        free(gx);
        free(gy);
    }
    void run() { apply_sobel_gradient_calculation_1bpp(gx, gy, &lum.img, &angle.img); }
};

// The kernel's rule for one pixel.
uint8_t emulatedMagnitude(int16_t gx, int16_t gy) {
    const int32_t sum = abs(int32_t(gx)) + abs(int32_t(gy));
    return uint8_t(sum < 255 ? sum : 255);
}
uint8_t emulatedClass(int16_t gx, int16_t gy) { return normalizeAngle(atan2(double(gx), double(gy))); }

// Pixels covered: groups of 8 while at least one pixel follows the group.
uint32_t kernelPixels(uint32_t n) { return n == 0 ? 0 : 8 * ((n - 1) / 8); }

}  // namespace

TEST(SobelAsmValues, DocumentedGradientCases) {
    struct Case {
        int16_t gx, gy;
        uint8_t magnitude;
        int angleClass;  // -1: the class double atan2 gives, not pinned here
    };
    const Case cases[] = {
        {100, -100, 200, 135}, {200, 100, 255, -1},  {3, 4, 7, -1},       {0, 0, 0, 0},
        {-32768, 0, 255, 90},  {0, -32768, 255, 0},  {-32768, -32768, 255, 45}, {32767, 32767, 255, 45},
        {100, 100, 200, 45},   {-100, 100, 200, 135}, {-50, -10, 60, 90},  {-10, -50, 60, 0},
        {40, 100, 140, 0},     {1020, 0, 255, 90},    {0, 1020, 255, 0},   {0, -1020, 255, 0},
        {180, 74, 254, -1},    {180, 75, 255, -1},
        // Angle -2.74889003 rad, just below the boundary -2.74889: double atan2
        // keeps it there (class 0), where the scalar stage's atan2f lands on the
        // other side (class 45).
        {-8006, -19328, 255, 0},
    };
    // All cases in one image, with one trailing pixel so that every case is
    // inside a group.
    const uint32_t count = sizeof(cases) / sizeof(cases[0]);
    const uint32_t n = (count + 7) / 8 * 8 + 1;
    GradientRun g(n, 1);
    for (uint32_t i = 0; i < n; i++) {
        g.gx[i] = i < count ? cases[i].gx : 0;
        g.gy[i] = i < count ? cases[i].gy : 0;
    }
    g.run();
    for (uint32_t i = 0; i < count; i++) {
        const Case& c = cases[i];
        EXPECT_EQ(g.lum.img.data[i], c.magnitude) << "magnitude of (" << c.gx << ", " << c.gy << ") at pixel " << i;
        const int expectedClass = c.angleClass >= 0 ? c.angleClass : emulatedClass(c.gx, c.gy);
        EXPECT_EQ(g.angle.img.data[i], expectedClass) << "class of (" << c.gx << ", " << c.gy << ") at pixel " << i;
    }
}

TEST(SobelAsmValues, RandomResponsesFollowTheKernelRule) {
    std::mt19937 rng(11);
    for (uint32_t n : {9u, 31u, 64u, 65u, 1000u, 4099u}) {
        GradientRun g(n, 1);
        for (uint32_t i = 0; i < n; i++) {
            // Pipeline-sized responses mostly, full-range ones sometimes.
            const bool wide = rng() % 8 == 0;
            g.gx[i] = int16_t(wide ? int32_t(rng() % 65536) - 32768 : int32_t(rng() % 2041) - 1020);
            g.gy[i] = int16_t(wide ? int32_t(rng() % 65536) - 32768 : int32_t(rng() % 2041) - 1020);
        }
        g.run();
        for (uint32_t i = 0; i < kernelPixels(n); i++) {
            ASSERT_EQ(g.lum.img.data[i], emulatedMagnitude(g.gx[i], g.gy[i]))
                << "magnitude at pixel " << i << " of " << n << ": (" << g.gx[i] << ", " << g.gy[i] << ")";
            ASSERT_EQ(g.angle.img.data[i], emulatedClass(g.gx[i], g.gy[i]))
                << "class at pixel " << i << " of " << n << ": (" << g.gx[i] << ", " << g.gy[i] << ")";
        }
    }
}

TEST(SobelAsmCoverage, WritesWholeGroupsBeforeTheLastPixelOnly) {
    struct Case {
        uint32_t width, height;
        uint32_t written;  // pixels 0 .. written - 1
    };
    const Case cases[] = {{8, 1, 0}, {2, 4, 0}, {9, 1, 8}, {3, 3, 8}, {16, 1, 8}, {4, 4, 8}, {17, 1, 16},
                          {1, 17, 16}, {0, 5, 0}, {1, 1, 0}, {24, 1, 16}, {25, 1, 24}, {10, 10, 96}};
    for (const Case& c : cases) {
        GradientRun g(c.width, c.height);
        EXPECT_EQ(kernelPixels(g.n), c.written);
        // Small responses keep every magnitude (at most 60) and class away from the sentinel.
        for (uint32_t i = 0; i < g.n; i++) {
            g.gx[i] = int16_t(int32_t(i % 61) - 30);
            g.gy[i] = int16_t(int32_t((i * 7) % 61) - 30);
        }
        g.run();
        for (uint32_t i = 0; i < g.n; i++) {
            const bool written = i < c.written;
            EXPECT_EQ(g.lum.img.data[i], written ? emulatedMagnitude(g.gx[i], g.gy[i]) : kSentinel)
                << c.width << "x" << c.height << " magnitude pixel " << i << (written ? "" : " must stay unwritten");
            EXPECT_EQ(g.angle.img.data[i], written ? emulatedClass(g.gx[i], g.gy[i]) : kSentinel)
                << c.width << "x" << c.height << " class pixel " << i << (written ? "" : " must stay unwritten");
        }
    }
}

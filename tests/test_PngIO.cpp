// Tests of PNG input and output (module PngIO) in-process: decoding matches
// lodepng's own file decoders on the whole PNG suite, unsupported pixel
// sizes, missing files and oversized headers are refused with one line, and
// grey, RGB and RGBA images are written (other pixel sizes are not). Files
// the program itself loads are checked in test_Program.cpp.

#include "PngIO.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "driver_support.h"
#include "test_support.h"

namespace {

TEST(DecodePng, UnsupportedBppIsRefusedBeforeTheFileIsRead) {
    for (uint8_t bpp : {0, 1, 2, 5, 255}) {
        StdoutCapture capture;
        EXPECT_EQ(nullptr, decodePng("/nonexistent/file.png", bpp));
        EXPECT_EQ("error: BPP=" + std::to_string(bpp) + " not supported", capture.finish());
    }
    const std::string png = encodeRgba(1, 1, {1, 2, 3, 4});
    StdoutCapture capture;
    EXPECT_EQ(nullptr, decodePngMemory(reinterpret_cast<const unsigned char*>(png.data()), png.size(), 1));
    EXPECT_EQ("error: BPP=1 not supported", capture.finish());
}

TEST(DecodePng, MissingFileAndMissingPathGiveTheOpenError) {
    {
        StdoutCapture capture;
        EXPECT_EQ(nullptr, decodePng("/nonexistent/file.png", 4));
        EXPECT_EQ(lodepngErrorLine(78), capture.finish());
    }
    // "-i" standing last leaves no path at all.
    StdoutCapture capture;
    EXPECT_EQ(nullptr, decodePng(nullptr, 3));
    EXPECT_EQ(lodepngErrorLine(78), capture.finish());
}

// Every file of the PNG suite (all colour types and bit depths, and the
// corrupt x*.png files) decodes exactly as lodepng's own file decoders do.
TEST(DecodePng, MatchesLodepngFileDecodersOnThePngSuite) {
    const std::vector<std::string> files = pngSuiteFiles();
    ASSERT_GT(files.size(), 100u) << "test fixture missing: " << STREVIK_PNGSUITE;
    for (const std::string& name : files) {
        const std::string path = std::string(STREVIK_PNGSUITE) + "/" + name;
        for (uint8_t bpp : {3, 4}) {
            const Decoded want(path, bpp);
            const unsigned w = want.width, h = want.height;
            StdoutCapture capture;
            Image* got = decodePng(path.c_str(), bpp);
            const std::string out = capture.finish();
            if (want.error != 0) {
                EXPECT_EQ(nullptr, got) << name;
                EXPECT_EQ(lodepngErrorLine(want.error), out) << name;
            } else if (got == nullptr) {
                ADD_FAILURE() << name << " bpp " << int(bpp) << ": not decoded: " << out;
            } else {
                EXPECT_EQ("", out) << name;
                EXPECT_EQ(w, got->width) << name;
                EXPECT_EQ(h, got->height) << name;
                EXPECT_EQ(bpp, got->bpp) << name;
                const size_t n = size_t(w) * h * bpp;
                for (size_t i = 0; i < n; i++) {
                    if (got->data[i] != want.pixels[i]) {
                        ADD_FAILURE() << name << " bpp " << int(bpp) << ": pixel (" << (i / bpp) % w
                                      << ", " << (i / bpp) / w << ") channel " << i % bpp << ": want "
                                      << int(want.pixels[i]) << ", got " << int(got->data[i]);
                        break;
                    }
                }
                free(got->data);
                free(got);
            }
        }
    }
}

TEST(DecodePng, OversizedHeadersAreRefusedBeforeDecoding) {
    const std::string small = encodeRgba(1, 1, {9, 9, 9, 255});
    struct Case {
        uint32_t width, height;
        uint8_t bpp;
    };
    const Case refused[] = {
        {70000, 1, 4},     {1, 70000, 3},    {65536, 1, 3},    {1, 65536, 4},
        {65535, 65535, 3},  // pixels beyond 2^30
        {32768, 16384, 4},  // 2^29 pixels, 2^31 bytes at 4 bytes each
        {65535, 16385, 3},
        {0x7fffffff, 0x7fffffff, 4},
    };
    for (const Case& c : refused) {
        const std::string png = withClaimedSize(small, c.width, c.height);
        StdoutCapture capture;
        Image* got = decodePngMemory(reinterpret_cast<const unsigned char*>(png.data()), png.size(), c.bpp);
        EXPECT_EQ(tooLargeLine(c.width, c.height), capture.finish()) << c.width << " x " << c.height;
        EXPECT_EQ(nullptr, got);
    }
    // A side of exactly 65535 passes the limit and reaches the decoder, which
    // finds the pixel data too short.
    const std::string png = withClaimedSize(small, 65535, 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(png.data());
    unsigned char* want = nullptr;
    unsigned w, h;
    const unsigned code = lodepng_decode32(&want, &w, &h, bytes, png.size());
    free(want);
    ASSERT_NE(0u, code);
    StdoutCapture capture;
    EXPECT_EQ(nullptr, decodePngMemory(bytes, png.size(), 4));
    EXPECT_EQ(lodepngErrorLine(code), capture.finish());
}

TEST(EncodePng, WritesGreyRgbAndRgbaAndSkipsOtherFormats) {
    TempDir dir;
    OwnedImage grey(5, 3, 1, randomBytes(15, 1));
    encodePng(dir.file("g.png").c_str(), &grey.img);
    const GreyPng g = readGreyPng(dir.file("g.png"));
    ASSERT_EQ(0u, g.error);
    EXPECT_EQ(LCT_GREY, g.colorType);
    EXPECT_EQ(8u, g.bitDepth);
    EXPECT_EQ(5u, g.width);
    EXPECT_EQ(3u, g.height);
    EXPECT_EQ(imageBytes(grey.img), g.pixels);

    for (uint8_t bpp : {3, 4}) {
        OwnedImage color(4, 2, bpp, randomBytes(size_t(8) * bpp, bpp));
        const std::string path = dir.file("c" + std::to_string(bpp) + ".png");
        encodePng(path.c_str(), &color.img);
        const Decoded written(path, bpp);
        ASSERT_EQ(0u, written.error);
        EXPECT_EQ(4u, written.width);
        EXPECT_EQ(2u, written.height);
        EXPECT_EQ(imageBytes(color.img), std::vector<uint8_t>(written.pixels, written.pixels + size_t(8) * bpp));
        const GreyPng header = readGreyPng(path);
        EXPECT_EQ(bpp == 3 ? LCT_RGB : LCT_RGBA, header.colorType);
        EXPECT_EQ(8u, header.bitDepth);
    }

    OwnedImage two(2, 2, 2, 7);
    StdoutCapture capture;
    encodePng(dir.file("two.png").c_str(), &two.img);
    EXPECT_EQ("", capture.finish());
    EXPECT_FALSE(fileExists(dir.file("two.png")));
}

TEST(EncodePng, FailedGreyWriteIsReported) {
    OwnedImage grey(2, 2, 1, 100);
    StdoutCapture capture;
    encodePng("/nonexistent/dir/out.png", &grey.img);
    EXPECT_EQ(lodepngErrorLine(79), capture.finish());
}

}  // namespace

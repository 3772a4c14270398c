// Tests of PNG input and output (module PngIO) in-process: decoding matches
// lodepng's own file decoders on the whole PNG suite, unsupported pixel
// sizes, missing files and oversized headers are refused with one line (and
// a file that cannot be read or written is named with the system's reason
// on standard error), and grey, RGB and RGBA images are written (other pixel
// sizes are not). Files the program itself loads are checked in
// test_Program.cpp.

#include "PngIO.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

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

// lodepng gives one line for every file it cannot open; standard error
// names the file and the system's reason, which tells them apart. (A file
// without read permission: test_Program, UnreadableInput..., as it needs an
// ordinary user.)
TEST(DecodePng, FileThatCannotBeOpenedGivesTheOpenErrorAndItsReason) {
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.file("folder.png").c_str(), 0755));
    writeFile(dir.file("plain.png"), encodeRgba(1, 1, {1, 2, 3, 4}));
    struct Case {
        std::string path;
        int cause;
    };
    const Case cases[] = {
        {"/nonexistent/file.png", ENOENT},
        {dir.file("missing.png"), ENOENT},
        {dir.file("folder.png"), EISDIR},
        {dir.file("folder.png/in.png"), ENOENT},
        {dir.file("plain.png/in.png"), ENOTDIR},
    };
    for (const Case& c : cases) {
        StdoutCapture err(stderr);
        StdoutCapture out;
        EXPECT_EQ(nullptr, decodePng(c.path.c_str(), 4)) << c.path;
        EXPECT_EQ(lodepngErrorLine(78), out.finish()) << c.path;
        EXPECT_EQ(cannotReadLine(c.path, c.cause), err.finish()) << c.path;
    }
    // Only a regular file is read: a FIFO without a writer would hold the
    // open for ever, and a device such as /dev/zero would never end.
    ASSERT_EQ(0, mkfifo(dir.file("fifo.png").c_str(), 0600));
    const std::pair<std::string, std::string> refused[] = {
        {dir.file("fifo.png"), "it is a FIFO, not a regular file"},
        {"/dev/zero", "it is a character device, not a regular file"},
    };
    for (const auto& [path, reason] : refused) {
        StdoutCapture err(stderr);
        StdoutCapture out;
        EXPECT_EQ(nullptr, decodePng(path.c_str(), 4)) << path;
        EXPECT_EQ(lodepngErrorLine(78), out.finish()) << path;
        EXPECT_EQ("strevik: cannot read \"" + path + "\": " + reason + "\n", err.finish()) << path;
    }
    // "-i" standing last leaves no path at all.
    StdoutCapture err(stderr);
    StdoutCapture out;
    EXPECT_EQ(nullptr, decodePng(nullptr, 3));
    EXPECT_EQ(lodepngErrorLine(78), out.finish());
    EXPECT_EQ(kNoInputLine, err.finish());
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
            StdoutCapture errCapture(stderr);
            StdoutCapture capture;
            Image* got = decodePng(path.c_str(), bpp);
            const std::string out = capture.finish();
            const std::string err = errCapture.finish();
            if (want.error != 0) {
                EXPECT_EQ(nullptr, got) << name;
                EXPECT_EQ(lodepngErrorLine(want.error), out) << name;
                EXPECT_EQ(cannotDecodeLine(path), err) << name;
            } else if (got == nullptr) {
                ADD_FAILURE() << name << " bpp " << int(bpp) << ": not decoded: " << out;
            } else {
                EXPECT_EQ("", out) << name;
                EXPECT_EQ("", err) << name;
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

TEST(EncodePng, FailedWriteIsReportedWithTheFileAndItsReason) {
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.file("folder.png").c_str(), 0755));
    OwnedImage grey(2, 2, 1, 100);
    for (const auto& [path, cause] : {std::pair<std::string, int>{"/nonexistent/dir/out.png", ENOENT},
                                      {dir.file("folder.png"), EISDIR}}) {
        StdoutCapture err(stderr);
        StdoutCapture out;
        encodePng(path.c_str(), &grey.img);
        EXPECT_EQ(lodepngErrorLine(79), out.finish()) << path;
        EXPECT_EQ(cannotWriteLine(path, cause), err.finish()) << path;
    }
}

}  // namespace

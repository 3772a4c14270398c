#include "PngIO.h"

#include <errno.h>
#include <fcntl.h>
#include <lodepng.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Common.h"
#include "Log.h"
#include "Utils.h"

// lodepng's code for a file that cannot be opened or read; a path that is
// not a regular file and "-i" without a path are reported the same way.
static const unsigned fileNotFoundError = 78;

// lodepng's codes say only that a file could not be opened, alike for a
// missing file, a directory and one without permission. The path and the
// system's reason go to standard error beside its line; standard output keeps
// the line as it is.
static void reportFileError(const char* verb, const char* path, int cause) {
    fprintf(stderr, "strevik: cannot %s \"%s\": %s\n", verb, path, strerror(cause));
}

// The whole of the file `path`, read into *bytes (malloc'd, *size bytes).
// Only a regular file is read: a FIFO's open would wait for a writer for
// ever, and a device such as /dev/zero would never end. On failure *why holds
// the reason.
static bool loadRegularFile(const char* path, unsigned char** bytes, size_t* size, std::string* why) {
    *bytes = nullptr;
    *size = 0;
    struct stat st;
    int error = 0;
    const int fd = openRegularFile(path, &st, &error);
    if (fd < 0) {
        *why = error != 0 ? std::string(strerror(error))
                          : std::string("it is ") + fileKind(st.st_mode) + ", not a regular file";
        return false;
    }
    const size_t expected = size_t(st.st_size);
    // One byte more than the file holds, so that even an empty file gets a
    // buffer of its own.
    *bytes = static_cast<unsigned char*>(checkedMalloc(expected + 1));
    bool loaded = true;
    while (*size < expected) {
        const ssize_t got = read(fd, *bytes + *size, expected - *size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *why = strerror(errno);
            loaded = false;
            break;
        }
        if (got == 0) break;  // shorter than it was a moment ago: decode what is there
        *size += size_t(got);
    }
    if (!loaded) {
        free(*bytes);
        *bytes = nullptr;
        *size = 0;
    }
    close(fd);
    return loaded;
}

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
        fputs("strevik: -i is the last word: no input file given\n", stderr);
        return nullptr;
    }
    unsigned char* png = nullptr;
    size_t size = 0;
    std::string why;
    if (!loadRegularFile(filename, &png, &size, &why)) {
        log_info("error %u: %s\n", fileNotFoundError, lodepng_error_text(fileNotFoundError));
        fprintf(stderr, "strevik: cannot read \"%s\": %s\n", filename, why.c_str());
        return nullptr;
    }
    Image* image = decodePngMemory(png, size, bpp);
    free(png);
    if (image == nullptr) fprintf(stderr, "strevik: cannot decode \"%s\"\n", filename);
    return image;
}

// lodepng's file encoders pick the smallest colour type that holds the pixels
// (a palette or 1-bit grey for a thresholded image); the step images must stay
// 8-bit in the colour type asked for, so the choice is switched off.
static unsigned writePng8(const char* filename, const Image* image, LodePNGColorType colorType, int* cause) {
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
    if (errorCode == 0) {
        errno = 0;
        errorCode = lodepng_save_file(png, size, filename);
        // The only failure of the save is fopen's, whose errno is the reason.
        if (errorCode != 0) *cause = errno;
    }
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
    int cause = 0;
    const unsigned errorCode = writePng8(filename, image, colorType, &cause);
    if (errorCode != 0) {
        log_info("error %u: %s\n", errorCode, lodepng_error_text(errorCode));
        if (cause != 0) reportFileError("write", filename, cause);
    }
}

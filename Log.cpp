#include "Log.h"

#include <stdarg.h>
#include <stdio.h>

static const char* const separator = "--------------------------";

// "Working..." rotated right by the index, one frame per whole percent.
static const char* const progressFrames[10] = {
    "Working...", ".Working..", "..Working.", "...Working", "g...Workin",
    "ng...Worki", "ing...Work", "king...Wor", "rking...Wo", "orking...W",
};

void log_info(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
}

void log_progress(float val) {
    const float percent = val * 100;
    // The whole percent modulo 10 picks the frame: val 0.25 gives 25 and so frame 5. val must not
    // be negative, because % keeps the sign and the index would fall before the array.
    const char* progressDecor = progressFrames[static_cast<int>(percent) % 10];
    // The nineteen trailing blanks wipe what a longer earlier line left; the
    // carriage return lets the next call draw over this one.
    printf(" %s%s [ %.02f %% ]                   \r", "\x1b[32m", progressDecor, double(percent));
    printf("%s", "\x1b[0m");
    // The line ends without a newline, so buffered output might not appear until later unless it
    // is flushed here.
    fflush(stdout);
}

// The pipeline's notes after each stage and before the step images go through
// these, which print nothing: no build makes them print.
void log_verbose(const char*, ...) {}

void log_verbose_flush(const char*, ...) {}

void log_sm(const SquareMatrix* mat) {
    printf("%s\n", separator);
    for (uint32_t y = 0; y < mat->size; y++) {
        for (uint32_t x = 0; x < mat->size; x++) {
            printf("%f", double(mat->data[y * mat->size + x]));
        }
        printf("\n");
    }
    printf("\n%s", separator);
}

void log_im(const UI_Matrix* mat) {
    log_im_cap(mat, mat->width, mat->height);
}

// Prints the top-left capW by capH corner. The caps are not checked, so they must not exceed the
// matrix; the row stride stays mat->width, so with width 10 row 2 starts at element 20 whatever
// capW is.
void log_im_cap(const UI_Matrix* mat, uint32_t capW, uint32_t capH) {
    printf("%s\n", separator);
    for (uint32_t y = 0; y < capH; y++) {
        for (uint32_t x = 0; x < capW; x++) {
            printf("[%3d]", int(mat->data[size_t(y) * mat->width + x]));
        }
        printf("\n");
    }
    printf("%s\n", separator);
}

void log_i(const Image* image) {
    printf("%s\n", separator);
    const uint8_t* pixel = image->data;
    for (uint32_t y = 0; y < image->height; y++) {
        for (uint32_t x = 0; x < image->width; x++) {
            printf(" [ ");
            for (uint8_t c = 0; c < image->bpp; c++) printf("%d", pixel[c]);
            printf(" ] ");
            // Stepping by bpp alone relies on rows that follow each other without padding.
            pixel += image->bpp;
        }
        printf("\n");
    }
    printf("%s\n", separator);
}

// The bare pointer carries no size, so data must hold width * height * bpp values, with the
// channels of a pixel side by side.
void log_d(const int16_t* data, uint32_t width, uint32_t height, uint8_t bpp) {
    printf("%s\n", separator);
    const int16_t* element = data;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            printf(" [ ");
            for (uint8_t c = 0; c < bpp; c++) printf("%d", element[c]);
            printf(" ] ");
            element += bpp;
        }
        printf("\n");
    }
    printf("%s\n", separator);
}

// Console layer: every function writes to standard output.
#pragma once

#include <stdint.h>

#include "Structs.h"

void log_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Redraws the animated progress line for the finished fraction val (0 to 1).
void log_progress(float val);
// Verbose hooks: accept a format like log_info and print nothing.
void log_verbose(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_verbose_flush(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Debug dumps.
void log_sm(const SquareMatrix* mat);
void log_im(const UI_Matrix* mat);
void log_im_cap(const UI_Matrix* mat, uint32_t capW, uint32_t capH);
void log_i(const Image* image);
void log_d(const int16_t* data, uint32_t width, uint32_t height, uint8_t bpp);

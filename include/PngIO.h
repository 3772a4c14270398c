// PNG input and output through lodepng.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Structs.h"

// Loads a PNG as 3 or 4 bytes per pixel; on failure prints lodepng's line
// (standard output), a line naming the file and the system's reason or the
// failed decoding (standard error), and returns null.
Image* decodePng(const char* filename, uint8_t bpp);
// The same from PNG bytes already in memory.
Image* decodePngMemory(const unsigned char* png, size_t size, uint8_t bpp);
// Writes a 1-, 3- or 4-byte image as an 8-bit grey, RGB or RGBA PNG (other
// pixel sizes: nothing); a failed write is reported with lodepng's line and,
// on standard error, the file's name and the system's reason.
void encodePng(const char* filename, const Image* image);

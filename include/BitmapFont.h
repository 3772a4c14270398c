// A small bitmap font for text drawn into images (the difference image's
// legend): glyphs of 5 x 7 pixels for the capital letters, the digits and a
// little punctuation, each scaled up by a whole factor.
#pragma once

#include <stdint.h>

#include <string>

#include "Structs.h"

constexpr uint32_t kGlyphWidth = 5, kGlyphHeight = 7;
// A glyph and the gap after it.
constexpr uint32_t kGlyphAdvance = kGlyphWidth + 1;

// Whether the font draws `c` itself; any other character (lower case is
// drawn as upper case) is drawn as '?'.
bool fontHasGlyph(char c);
// Whether pixel (column, row) of the glyph of `c` is set.
bool glyphPixel(char c, uint32_t column, uint32_t row);
// The width of `text` drawn at `scale`, without a gap after its last glyph.
uint32_t textWidth(const std::string& text, uint32_t scale);
// Draws `text` into the RGB image (3 bytes per pixel) with its top left at
// (x, y), each glyph pixel a `scale` x `scale` square of `colour`; what
// falls outside the image is left out.
void drawText(Image* image, uint32_t x, uint32_t y, uint32_t scale, const std::string& text, const uint8_t colour[3]);

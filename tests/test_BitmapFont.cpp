// Tests of the bitmap font (module BitmapFont): every character the
// difference image's legend writes has a glyph of its own, lower case is
// drawn as upper case and anything else as '?', and text is drawn scaled,
// where it is placed, and cut at the image's edge.

#include "BitmapFont.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Implementations.h"
#include "test_support.h"

namespace {

std::vector<bool> bitmapOf(char c) {
    std::vector<bool> bits;
    for (uint32_t row = 0; row < kGlyphHeight; row++) {
        for (uint32_t column = 0; column < kGlyphWidth; column++) bits.push_back(glyphPixel(c, column, row));
    }
    return bits;
}

}  // namespace

TEST(BitmapFont, EveryCharacterHasAGlyphOfItsOwn) {
    std::string characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:_-.,()/?";
    for (const Implementation& row : implementations) characters += row.name;
    std::set<std::vector<bool>> seen;
    for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:_-.,()/?")) {
        EXPECT_TRUE(fontHasGlyph(c)) << c;
        const std::vector<bool> bits = bitmapOf(c);
        EXPECT_NE(std::vector<bool>(bits.size(), false), bits) << c;
        EXPECT_TRUE(seen.insert(bits).second) << c << " looks like another character";
    }
    for (char c : characters) EXPECT_TRUE(fontHasGlyph(c)) << c;
    EXPECT_TRUE(fontHasGlyph(' '));
    EXPECT_EQ(std::vector<bool>(kGlyphWidth * kGlyphHeight, false), bitmapOf(' '));
    EXPECT_EQ(bitmapOf('Q'), bitmapOf('q'));
    EXPECT_FALSE(fontHasGlyph('#'));
    EXPECT_EQ(bitmapOf('?'), bitmapOf('#'));
}

// "I" at scale 2 at (1, 1): its 5 x 7 glyph as 2 x 2 squares, nothing else
// touched; text past the right or bottom edge is cut, and the width counts
// no gap after the last glyph.
TEST(BitmapFont, DrawsScaledTextWhereItIsPlacedAndCutsItAtTheEdge) {
    EXPECT_EQ(0u, textWidth("", 3));
    EXPECT_EQ(5u, textWidth("A", 1));
    EXPECT_EQ(2 * (3 * kGlyphAdvance - 1), textWidth("ABC", 2));

    const uint8_t colour[3] = {9, 8, 7};
    OwnedImage image(13, 17, 3);
    drawText(&image.img, 1, 1, 2, "I", colour);
    for (uint32_t y = 0; y < 17; y++) {
        for (uint32_t x = 0; x < 13; x++) {
            const bool inside = x >= 1 && x < 11 && y >= 1 && y < 15;
            const bool set = inside && glyphPixel('I', (x - 1) / 2, (y - 1) / 2);
            for (int c = 0; c < 3; c++) EXPECT_EQ(set ? colour[c] : 0, image.at(x, y, c)) << x << "," << y;
        }
    }
    // Past the edges: the image's bytes alone are written (the sanitizer
    // build checks that nothing beyond them is), and the visible part is drawn.
    OwnedImage small(4, 3, 3);
    drawText(&small.img, 2, 1, 3, "WWW", colour);
    EXPECT_EQ(colour[0], small.at(2, 1));
    EXPECT_EQ(0, small.at(1, 1));
    drawText(&small.img, 40, 40, 1, "W", colour);
}

/*
 * Measures how far other implementations of an image pipeline stray from the scalar one, and draws
 * where their edges disagree. compareImplementations runs the scalar pipeline once, then takes
 * each requested row twice: through a whole run, whose final edges are compared, and stage by
 * stage on scalar input, so that a deviation in one stage does not spread to the next. Both kinds
 * of result are also set against those of the first row, whose images are therefore kept until the
 * loop ends. The picture for that first row comes from differenceImage, which colours pixels by
 * who has an edge there, rings the disagreements and puts a legend band underneath.
 */
#include "Comparison.h"

#include <assert.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "BitmapFont.h"
#include "Common.h"

static uint8_t byteDifference(uint8_t a, uint8_t b) {
    // Subtracting the smaller from the larger keeps the result from wrapping: 10 and 250 give 240
    // in either order.
    return a > b ? uint8_t(a - b) : uint8_t(b - a);
}

// Compares one-byte images of equal size, optionally with a second pair that belongs to the same
// pixels. A pixel counts once however many of its outputs differ: differences of 3 and 9 at one
// position add 1 to the pixel count and offer 9 as the maximum.
StageDifference differenceOf(const Image* expected, const Image* actual, const Image* expectedSecond,
                             const Image* actualSecond) {
    assert(expected->bpp == 1 && actual->bpp == 1);
    assert(expected->width == actual->width && expected->height == actual->height);
    // The second images come as a pair or not at all; the loop tests only the expected one before
    // reading both.
    assert((expectedSecond == nullptr) == (actualSecond == nullptr));
    StageDifference difference = {0, 0};
    const size_t pixels = size_t(expected->width) * expected->height;
    for (size_t i = 0; i < pixels; i++) {
        uint8_t largest = byteDifference(expected->data[i], actual->data[i]);
        if (expectedSecond != nullptr) {
            const uint8_t second = byteDifference(expectedSecond->data[i], actualSecond->data[i]);
            if (second > largest) largest = second;
        }
        if (largest != 0) difference.pixels++;
        if (largest > difference.maxDifference) difference.maxDifference = largest;
    }
    return difference;
}

// Every stage's difference between two sets of stage outputs.
static void stageDifferences(const StageImages* expected, const StageImages* actual,
                             StageDifference (&stages)[kStageCount]) {
    for (int s = 0; s < kStageCount; s++) {
        const StageOutput* outputs = stageList[s].outputs;
        // A null member pointer in the second slot marks a stage with a single output.
        const bool second = outputs[1].image != nullptr;
        stages[s] = differenceOf(&(expected->*outputs[0].image), &(actual->*outputs[0].image),
                                 second ? &(expected->*outputs[1].image) : nullptr,
                                 second ? &(actual->*outputs[1].image) : nullptr);
    }
}

// Each stage of row `which` on the scalar stage's input.
static StageImages stagesOnScalarInput(const Image* src, const PipelineSettings* settings, uint8_t which,
                                       const StageImages* scalar) {
    StageImages stage;
    for (int s = 0; s < kStageCount; s++) runStage(s, &implementations[which], src, scalar, &stage, settings);
    return stage;
}

// What a row's step images carry before ".png" in compare mode.
static std::string stepSuffixOf(uint8_t which) {
    return which == kImplScalar ? "" : std::string("-") + implementations[which].lowerName;
}

// `comparisons` must have room for `count` entries. `difference` may be null; otherwise it is
// written for the first row only, so it stays untouched when count is 0, and its pixel block then
// belongs to the caller.
void compareImplementations(const Image* src, const PipelineSettings* settings, const uint8_t* rows,
                            uint32_t count, Comparison* comparisons, Image* difference, bool stepImages) {
    StageImages scalar;
    // The temporary string behind c_str() lives until the end of the full expression, so the
    // suffix stays valid for the whole call but not after it.
    runPipeline(src, settings, kImplScalar, nullptr, stepImages ? stepSuffixOf(kImplScalar).c_str() : nullptr,
                &scalar);
    const size_t pixels = size_t(src->width) * src->height;
    const uint64_t scalarEdges =
        uint64_t(std::count_if(scalar.result.data, scalar.result.data + pixels, [](uint8_t level) { return level != 0; }));
    // What the others are compared with: the first row's final edges and stage outputs.
    Image firstResult = {};
    StageImages firstStages = {};
    for (uint32_t k = 0; k < count; k++) {
        Comparison& comparison = comparisons[k];
        comparison = {};
        comparison.scalarEdges = scalarEdges;
        StageImages whole;
        runPipeline(src, settings, rows[k], nullptr, stepImages ? stepSuffixOf(rows[k]).c_str() : nullptr, &whole);
        comparison.finalPixels = differenceOf(&scalar.result, &whole.result).pixels;
        if (k == 0) {
            if (difference != nullptr) {
                *difference = differenceImage(&scalar.result, &whole.result, implementations[kImplScalar].name,
                                              implementations[rows[k]].name);
            }
            firstResult = whole.result;
            // The struct copy above shares its pixel block with `whole`. Clearing the pointer here
            // leaves firstResult as the sole owner, so freeing `whole` below does not take away
            // the edges that later rows are compared with.
            whole.result.data = nullptr;
        } else {
            comparison.finalPixelsFromFirst = differenceOf(&firstResult, &whole.result).pixels;
        }
        freeStageImages(&whole);

        StageImages stages = stagesOnScalarInput(src, settings, rows[k], &scalar);
        stageDifferences(&scalar, &stages, comparison.stages);
        if (k == 0) {
            // Ownership passes to firstStages, which is why only the other branch frees `stages`.
            // The first row's FromFirst fields keep the zeros set at the top of the loop.
            firstStages = stages;
        } else {
            stageDifferences(&firstStages, &stages, comparison.stagesFromFirst);
            freeStageImages(&stages);
        }
    }
    free(firstResult.data);
    freeStageImages(&firstStages);
    freeStageImages(&scalar);
}

// Width divided by 256, rounded to nearest and at least 1: 383 gives 511 / 256 = 1, 384 gives 512
// / 256 = 2, and 100 gives 0, raised to 1.
uint32_t legendScale(uint32_t width) { return std::max<uint32_t>(1, (width + 128) / 256); }

std::string legendTitle(const char* expectedName, const char* actualName) {
    return std::string(expectedName) + " AGAINST " + actualName + ":";
}

namespace {

// One entry of the legend: a swatch (none for the title) and its text.
enum class Swatch { none, both, onlyExpected, onlyActual, neither, ring };
struct LegendEntry {
    Swatch swatch;
    std::string text;
};

// Clips at the right and bottom borders of a three-byte image, so a rectangle may reach past them;
// rows and columns outside are skipped.
void fillRect(Image* image, uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint8_t colour[3]) {
    for (uint32_t row = y; row < y + height && row < image->height; row++) {
        for (uint32_t column = x; column < x + width && column < image->width; column++) {
            memcpy(image->data + 3 * (size_t(row) * image->width + column), colour, 3);
        }
    }
}

// A square swatch of side 7 * scale at (x, y).
void drawSwatch(Image* image, uint32_t x, uint32_t y, uint32_t scale, Swatch swatch) {
    const uint32_t side = kGlyphHeight * scale;
    static const uint8_t kNeither[3] = {0, 0, 0};
    switch (swatch) {
        case Swatch::both: fillRect(image, x, y, side, side, kBothEdges); break;
        case Swatch::onlyExpected: fillRect(image, x, y, side, side, kOnlyExpected); break;
        case Swatch::onlyActual: fillRect(image, x, y, side, side, kOnlyActual); break;
        case Swatch::neither:
            // Black, framed so that it stands apart from the band.
            fillRect(image, x, y, side, side, kLegendText);
            // The inset of one scale unit on each side leaves a frame that thick, since the inner
            // square is 2 * scale smaller.
            fillRect(image, x + scale, y + scale, side - 2 * scale, side - 2 * scale, kNeither);
            break;
        case Swatch::ring:
            // A hollow square, one half in each ring colour.
            fillRect(image, x, y, side / 2, side, kRingExpected);
            // The right half takes the odd remainder: a side of 7 splits into 3 and 4, with no
            // uncovered column between them.
            fillRect(image, x + side / 2, y, side - side / 2, side, kRingActual);
            fillRect(image, x + 2 * scale, y + 2 * scale, side - 4 * scale, side - 4 * scale, kNeither);
            break;
        case Swatch::none: break;
    }
}

}  // namespace

// Takes any nonzero value as an edge, so edges of different strength still count as shared. The
// result is a three-byte image with the pixels at the top left and the legend below; the caller
// owns its block.
Image differenceImage(const Image* expected, const Image* actual, const char* expectedName, const char* actualName) {
    assert(expected->bpp == 1 && actual->bpp == 1);
    assert(expected->width == actual->width && expected->height == actual->height);
    const uint32_t width = expected->width, height = expected->height;
    const size_t pixels = size_t(width) * height;

    // Each pixel without an edge that a ring reaches: (distance << 1) | 1 for
    // cyan's ring, 0 for none; the smallest value wins.
    uint8_t* ring = static_cast<uint8_t*>(checkedMalloc(pixels == 0 ? 1 : pixels));
    memset(ring, 0, pixels);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const size_t i = size_t(y) * width + x;
            const bool inExpected = expected->data[i] != 0, inActual = actual->data[i] != 0;
            if (inExpected == inActual) continue;
            const int outer = int(kRingOuter);
            for (int dy = -outer; dy <= outer; dy++) {
                for (int dx = -outer; dx <= outer; dx++) {
                    // The larger of the two offsets is the distance, so rings are square: an
                    // offset of (3, 1) lies at distance 3.
                    const uint32_t distance = uint32_t(std::max(abs(dx), abs(dy)));
                    const int64_t ty = int64_t(y) + dy, tx = int64_t(x) + dx;
                    // Signed 64-bit coordinates let positions left of or above the image show up
                    // as negative instead of wrapping.
                    if (distance < kRingInner || ty < 0 || tx < 0 || ty >= height || tx >= width) continue;
                    const size_t t = size_t(ty) * width + size_t(tx);
                    if (expected->data[t] != 0 || actual->data[t] != 0) continue;  // edges are never covered
                    // The distance sits above the colour bit, so the nearer difference wins and a
                    // tie goes to the expected side: distance 3 gives 6 for expected and 7 for
                    // actual. Zero stays free to mean no ring, because distance 0 is the differing
                    // pixel itself, an edge skipped above. The distance must stay below 128 to fit
                    // the byte.
                    const uint8_t value = uint8_t(distance << 1 | (inActual ? 1 : 0));
                    if (ring[t] == 0 || value < ring[t]) ring[t] = value;
                }
            }
        }
    }

    const uint32_t scale = legendScale(width);
    const std::string expectedText = expectedName, actualText = actualName;
    const LegendEntry entries[] = {
        {Swatch::none, legendTitle(expectedName, actualName)},
        {Swatch::both, "BOTH"},
        {Swatch::onlyExpected, expectedText + " ONLY"},
        {Swatch::onlyActual, actualText + " ONLY"},
        {Swatch::neither, "NEITHER"},
        {Swatch::ring, "RING: A DIFFERENCE INSIDE"},
    };
    const uint32_t pad = 3 * scale, lineHeight = (kGlyphHeight + 4) * scale, entryGap = 8 * scale;
    const auto entryWidth = [&](const LegendEntry& entry) {
        return (entry.swatch == Swatch::none ? 0 : (kGlyphHeight + 3) * scale) + textWidth(entry.text, scale);
    };
    uint32_t canvasWidth = width;
    // Widening the canvas to the longest entry plus padding keeps text from being cut off under a
    // narrow image. It also guarantees that canvasWidth - pad below cannot wrap.
    for (const LegendEntry& entry : entries) canvasWidth = std::max(canvasWidth, entryWidth(entry) + 2 * pad);
    // The entries flow left to right, onto a new line where one would pass the edge.
    struct Placed {
        uint32_t x, line;
    };
    Placed placed[sizeof entries / sizeof *entries];
    uint32_t x = pad, line = 0;
    for (size_t k = 0; k < sizeof entries / sizeof *entries; k++) {
        const uint32_t w = entryWidth(entries[k]);
        // The x > pad test keeps an entry that starts a line from being wrapped again, which would
        // leave an empty line.
        if (x > pad && x + w > canvasWidth - pad) {
            x = pad;
            line++;
        }
        placed[k] = {x, line};
        x += w + entryGap;
    }
    // Each line includes a gap of 4 * scale below its glyphs, and the last one's is taken off.
    // With glyphs 7 high, scale 1 and two lines, that is 6 + 22 - 4 = 24 rows.
    const uint32_t bandHeight = 2 * pad + (line + 1) * lineHeight - 4 * scale;

    Image image;
    image.bpp = 3;
    image.width = canvasWidth;
    image.height = height + bandHeight;
    image.data = static_cast<uint8_t*>(checkedMalloc(size_t(image.width) * image.height * 3));
    // Also colours the strip to the right of the pixels when the legend made the canvas wider than
    // the image.
    fillRect(&image, 0, 0, image.width, image.height, kLegendBackground);
    static const uint8_t kNeither[3] = {0, 0, 0};
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t column = 0; column < width; column++) {
            const size_t i = size_t(y) * width + column;
            const bool inExpected = expected->data[i] != 0;
            const bool inActual = actual->data[i] != 0;
            // Edges are tested before `ring`, so a ring colour appears only where neither image
            // has an edge.
            const uint8_t* colour = inExpected ? (inActual ? kBothEdges : kOnlyExpected)
                                               : inActual  ? kOnlyActual
                                               : ring[i] == 0 ? kNeither
                                               : (ring[i] & 1) ? kRingActual
                                                               : kRingExpected;
            // Source rows are `width` apart but canvas rows are canvasWidth apart; mixing the two
            // would shear the picture whenever they differ.
            memcpy(image.data + 3 * (size_t(y) * canvasWidth + column), colour, 3);
        }
    }
    free(ring);
    for (size_t k = 0; k < sizeof entries / sizeof *entries; k++) {
        const uint32_t top = height + pad + placed[k].line * lineHeight;
        uint32_t textX = placed[k].x;
        if (entries[k].swatch != Swatch::none) {
            drawSwatch(&image, textX, top, scale, entries[k].swatch);
            // Must match the swatch allowance in entryWidth, or the text would run past the space
            // reserved for it.
            textX += (kGlyphHeight + 3) * scale;
        }
        drawText(&image, textX, top, scale, entries[k].text, kLegendText);
    }
    return image;
}

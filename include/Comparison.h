// Where the vectorised implementations' pixels differ from the scalar one's,
// and from the first vectorised one's.
#pragma once

#include <stdint.h>

#include <string>

#include "Implementations.h"
#include "Pipeline.h"
#include "Stages.h"
#include "Structs.h"

// Where two implementations differ in one stage's output.
struct StageDifference {
    uint64_t pixels;         // output pixels that differ (Sobel: magnitude or direction)
    uint8_t maxDifference;   // largest absolute difference of an output byte
};
// Pixels at which two one-byte outputs of the same size differ, and the
// largest difference. A stage with a second output (Sobel's direction) gives
// it too, and counts a pixel once when either output differs there.
StageDifference differenceOf(const Image* expected, const Image* actual, const Image* expectedSecond = nullptr,
                             const Image* actualSecond = nullptr);

// One vectorised row compared, every stage given the scalar pipeline's input
// to it, so that a difference is the stage's own and not carried over.
struct Comparison {
    StageDifference stages[kStageCount];  // against the scalar row's stages
    uint64_t finalPixels;                 // pixels of the final edge images that differ from the scalar pipeline's
    uint64_t scalarEdges;                 // edge pixels of the scalar pipeline's final image
    // The same against the first vectorised row compared (all 0 for that row itself).
    StageDifference stagesFromFirst[kStageCount];
    uint64_t finalPixelsFromFirst;
};

// Runs, untimed, the scalar pipeline once and, for each of the `count` rows
// listed (vectorised ones), its whole pipeline and each of its stages on the
// scalar stage's input, and fills comparisons[k] for rows[k]. With
// `difference`, it also receives the difference image of the final edges of
// the scalar row and rows[0] (see differenceImage); the caller frees its data.
// With `stepImages`, each whole pipeline writes its nine step images, the
// scalar row's without a suffix and the others' with "-" and the row's
// lower-case name ("-asm"): the images of every other run would be the same.
void compareImplementations(const Image* src, const PipelineSettings* settings, const uint8_t* rows,
                            uint32_t count, Comparison* comparisons, Image* difference = nullptr,
                            bool stepImages = false);

// The colours of the difference image of two final edge images.
constexpr uint8_t kBothEdges[3] = {255, 255, 255};   // white: an edge in both
constexpr uint8_t kOnlyExpected[3] = {255, 0, 0};    // red: an edge only in `expected` (the scalar one)
constexpr uint8_t kOnlyActual[3] = {0, 255, 255};    // cyan: an edge only in `actual`
// A differing pixel alone vanishes when the image is shown smaller: each has
// a ring of its colour, darker, on the pixels without an edge at a distance
// (the larger of the row and the column distance) of kRingInner to
// kRingOuter. A pixel in two rings takes the nearer one's, red where both
// are as near.
constexpr uint8_t kRingExpected[3] = {160, 0, 0};
constexpr uint8_t kRingActual[3] = {0, 160, 160};
constexpr uint32_t kRingInner = 2, kRingOuter = 3;
// The legend band below the image, and the area right of an image too
// narrow for it.
constexpr uint8_t kLegendBackground[3] = {64, 64, 64};
constexpr uint8_t kLegendText[3] = {235, 235, 235};
// The scale of the legend's glyphs for an image `width` pixels wide: the
// text stays readable when a large image is shown smaller.
uint32_t legendScale(uint32_t width);
// The legend's first line names the pair.
std::string legendTitle(const char* expectedName, const char* actualName);
// An RGB image (3 bytes per pixel) of two final edge images of the same
// size, `expected` the one of row `expectedName`: inside the image's area
// the colours above, black where neither has an edge and no ring falls;
// below it the legend band, which names the pair and says which colour is
// which. The canvas is at least as wide as the legend's widest entry.
Image differenceImage(const Image* expected, const Image* actual, const char* expectedName, const char* actualName);

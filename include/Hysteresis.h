// Stage 6: hysteresis by region labelling.
#pragma once

#include "Implementations.h"
#include "Structs.h"

// dst pixel = 255 for every edge pixel (any non-zero byte) whose 8-connected
// group of edge pixels holds a 255, 0 everywhere else.
void applyHysteresisThreshold(const Image* src, Image* dst);
// The same output from the vectorised kernel of each vectorised row, which
// labels each band of rows by runs or by blocks: applyHysteresis_asm and
// applyHysteresis_<set> of each wider row (applyHysteresis_avx2, applyHysteresis_avx512).
void applyHysteresis_asm(const Image* src, Image* dst);
#define STREVIK_HYSTERESIS_TWIN(set, ...) void applyHysteresis_##set(const Image* src, Image* dst);
STREVIK_WIDER_ROWS(STREVIK_HYSTERESIS_TWIN)
#undef STREVIK_HYSTERESIS_TWIN
// Link resolution of a table of group links (entry g: 0, or a larger group g
// belongs with): every entry becomes the end of its chain of increasing links.
void flattenConfilctMap(unsigned int* map, unsigned int size);
int maxValueForConflictGroup(unsigned int* map, unsigned int size, unsigned int index);

#include "Threshold.h"

#include <assert.h>
#include <stddef.h>
#include <stdlib.h>

#include "Common.h"

void applyThresholdLowHigh_c(const Image* src, const unsigned char thresholdlow,
                             const unsigned char thresholdHigh, const unsigned char vlow,
                             const unsigned char vHigh, Image* dst) {
    assert(src->bpp == 1);
    emptyImageWithFormat(src->width, src->height, 1, dst);
    const uint32_t count = src->width * src->height;
    for (uint32_t i = 0; i < count; i++) {
        // One byte per pixel (asserted above), so the byte is the pixel's value.
        const uint16_t lum = src->data[i];
        dst->data[i] = thresholdLevel(lum, thresholdlow, thresholdHigh, vlow, vHigh);
    }
}

void applyThresholdLowHigh_asm(const Image* src, const unsigned char thresholdlow,
                               const unsigned char thresholdHigh, const unsigned char vlow,
                               const unsigned char vHigh, Image* dst) {
    assert(src->bpp == 1);
    applyThresholdLowHigh_asm_impl_1bpp(src, thresholdlow, thresholdHigh, vlow, vHigh, dst);
    checkAllocation(dst->data, size_t(src->width) * src->height);
    // The kernel never takes the block that ends exactly at the image's end,
    // so the last 16 pixels (all of a smaller image) are classified here with
    // the scalar rule, overwriting the kernel's values where both wrote.
    const uint32_t totalSize = src->width * src->height * src->bpp;
    const uint32_t unalignedStart = totalSize >= 16 ? totalSize - 16 : 0;
    for (uint32_t i = unalignedStart; i < totalSize; i += src->bpp) {
        const uint16_t lum = src->data[i];
        dst->data[i] = thresholdLevel(lum, thresholdlow, thresholdHigh, vlow, vHigh);
    }
}

void applyThreshold(const Image* src, const unsigned char threshold, Image* dst) {
    const uint32_t bpp = src->bpp;
    emptyImageWithFormat(src->width, src->height, src->bpp, dst);
    const uint32_t byteCount = src->width * src->height * bpp;
    for (uint32_t i = 0; i < byteCount; i += bpp) {
        // Every byte of the pixel counts towards the mean, alpha included.
        uint16_t lum = 0;
        for (uint32_t b = 0; b < bpp; b++) lum += src->data[i + b];
        const bool keep = lum / bpp >= threshold;
        for (uint32_t b = 0; b < bpp; b++) dst->data[i + b] = keep ? src->data[i + b] : 0;
    }
}

// The link table is a forest over group numbers: entry g is 0 when g is a
// root, otherwise a larger group number that g belongs with. Keeping every
// link pointing upwards lets flattenConfilctMap, which walks increasing links
// only, resolve each group to its root.
static uint32_t rootOfGroup(unsigned int* map, uint32_t group) {
    while (map[group] != 0) {
        const uint32_t parent = map[group];
        const uint32_t grandparent = map[parent];
        if (grandparent == 0) return parent;
        // Path halving: the grandparent is larger still, so links keep pointing up.
        map[group] = grandparent;
        group = grandparent;
    }
    return group;
}

// Records that groups a and b touch. Linking the smaller root to the larger
// one joins them whatever their numbers and whatever links they already hold.
static void joinGroups(unsigned int* map, uint32_t a, uint32_t b) {
    const uint32_t rootA = rootOfGroup(map, a);
    const uint32_t rootB = rootOfGroup(map, b);
    if (rootA < rootB) map[rootA] = rootB;
    else if (rootB < rootA) map[rootB] = rootA;
}

// Points every linked group straight at its root. Going from the highest
// number down, a group's parent (a larger number) already points at the root.
// Without this, a group joined early into a component that keeps growing sits
// at the bottom of a long chain, and the walks of flattenConfilctMap, one per
// group, would cost time quadratic in the number of groups.
static void linkGroupsToRoots(unsigned int* map, uint32_t size) {
    for (uint32_t g = size; g-- > 1;) {
        const uint32_t parent = map[g];
        if (parent != 0 && map[parent] != 0) map[g] = map[parent];
    }
}

void applyHysteresisThreshold(const Image* src, Image* dst) {
    assert(src->bpp == 1);
    const uint32_t width = src->width;
    const uint32_t height = src->height;
    emptyImageWithFormat(width, height, 1, dst);

    // Two pixels that each open a group are never neighbours, so at most
    // ceil(w/2) * ceil(h/2) groups exist; entry 0 stands for the background.
    const uint32_t maxGroupSize = ((width + 1) / 2) * ((height + 1) / 2) + 1;
    unsigned int* conflictMap =
        static_cast<unsigned int*>(checkedCalloc(maxGroupSize, sizeof(unsigned int)));
    uint8_t* valueMap = static_cast<uint8_t*>(checkedCalloc(maxGroupSize, sizeof(uint8_t)));
    UI_Matrix hystMatrix = getUI_Matrix(width, height);
    uint32_t* groups = hystMatrix.data;

    // Labelling: each edge pixel takes the group of its first labelled
    // neighbour among above, left, above-left, above-right (all earlier in
    // memory order), or opens a new group; differing neighbour groups are joined.
    uint32_t lastNewGroup = 0;
    size_t index = 0;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++, index++) {
            if (src->data[index] == 0) {
                groups[index] = 0;
                continue;
            }
            // 0 marks both a background neighbour and one outside the image.
            uint32_t parentVals[4] = {0, 0, 0, 0};
            if (y > 0) {
                const size_t uIndex = index - width;
                parentVals[0] = groups[uIndex];
                if (x > 0) parentVals[2] = groups[uIndex - 1];
                if (x + 1 < width) parentVals[3] = groups[uIndex + 1];
            }
            if (x > 0) parentVals[1] = groups[index - 1];

            uint32_t firstValue = 0;
            for (uint32_t k = 0; k < 4; k++) {
                const uint32_t v = parentVals[k];
                if (v == 0 || v == firstValue) continue;
                if (firstValue == 0) firstValue = v;
                else joinGroups(conflictMap, firstValue, v);
            }
            if (firstValue == 0) firstValue = ++lastNewGroup;
            groups[index] = firstValue;
        }
    }

    // Entries above lastNewGroup were never used, so resolution stops there.
    const uint32_t usedGroups = lastNewGroup + 1;
    linkGroupsToRoots(conflictMap, usedGroups);
    flattenConfilctMap(conflictMap, usedGroups);

    const uint32_t pixelCount = width * height;
    for (uint32_t i = 0; i < pixelCount; i++) {
        const uint32_t g = groups[i];
        if (g != 0 && conflictMap[g] != 0) groups[i] = conflictMap[g];
    }
    for (uint32_t i = 0; i < pixelCount; i++) {
        const uint32_t g = groups[i];
        if (src->data[i] > valueMap[g]) valueMap[g] = src->data[i];
    }
    // Only the value 255 makes a group strong.
    for (uint32_t i = 0; i < pixelCount; i++) {
        const uint32_t g = groups[i];
        dst->data[i] = (g != 0 && valueMap[g] == 255) ? 255 : 0;
    }

    free(hystMatrix.data);
    free(conflictMap);
    free(valueMap);
}

void flattenConfilctMap(unsigned int* map, unsigned int size) {
    for (unsigned int index = 0; index < size; index++) {
        map[index] = maxValueForConflictGroup(map, size, index);
    }
}

// Follows links while they lead to larger numbers; entries above `index` are
// not yet rewritten by flattenConfilctMap, so each walk sees the recorded links.
// A link to the group itself (a root of an already flattened table) ends the
// walk like an empty entry, so the walk always terminates.
int maxValueForConflictGroup(unsigned int* map, unsigned int size, unsigned int index) {
    unsigned int current = index;
    for (;;) {
        const unsigned int next = map[current];
        if (next == 0 || next <= current) return current;
        if (next >= size) return next;
        current = next;
    }
}

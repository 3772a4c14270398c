#include "Threshold.h"

#include <assert.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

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

// Records that groups a and b touch and returns the root of the joined group.
// Linking the smaller root to the larger one joins them whatever their numbers
// and whatever links they already hold.
static uint32_t joinGroups(unsigned int* map, uint32_t a, uint32_t b) {
    const uint32_t rootA = rootOfGroup(map, a);
    const uint32_t rootB = rootOfGroup(map, b);
    if (rootA < rootB) {
        map[rootA] = rootB;
        return rootB;
    }
    if (rootB < rootA) map[rootB] = rootA;
    return rootA;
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

// The group a block takes when one of its neighbour blocks, of group
// `neighbour`, touches it: the neighbour's when it has none yet, else both
// joined. Most touching neighbours already carry the same number.
static uint32_t touchGroup(unsigned int* map, uint32_t group, uint32_t neighbour) {
    if (group == 0 || group == neighbour) return neighbour;
    return joinGroups(map, group, neighbour);
}

static uint64_t load8(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// 0xff in every byte of v that is not zero, 0 in the others.
static uint64_t nonZeroBytes(uint64_t v) {
    const uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
    const uint64_t high = (((v & low7) + low7) | v) & ~low7;
    return (high >> 7) * 0xff;
}

// Row copies with zero margins, so that the labelling reads the pixels left
// and right of the image, and a missing row above or below, as background.
// The right margin also covers an 8-byte read at the last pixel.
static const uint32_t kRowMargin = 8;

static void copyPaddedRow(const uint8_t* row, uint32_t width, uint8_t* padded) {
    memcpy(padded + kRowMargin, row, width);
}

// Labelling of 2x2 blocks. The edge pixels of a block are all 8-neighbours of
// one another, so they always share a group and one label per block is
// enough: a quarter of the table and of the decisions of a label per pixel.
// Block (bx, by) covers pixels x = 2bx, 2bx+1 and y = 2by, 2by+1. A block
// touches its neighbour blocks above-left (P), above (Q), above-right (R) and
// left (S) exactly when these pixel pairs are both edges:
//   P: the block's top-left pixel and the pixel above-left of it;
//   Q: a top pixel of the block and one of the two pixels above them;
//   R: the block's top-right pixel and the pixel above-right of it;
//   S: a left pixel of the block and one of the two pixels left of them.
// Returns the number of groups opened; groups[] gets every block's group
// (0 for a block without edge pixels) and strongGroup[g] is 255 when group g
// (before linking) holds a 255 pixel.
static uint32_t labelBlocks(const Image* src, uint32_t* groups, unsigned int* conflictMap,
                            uint8_t* strongGroup, uint8_t* rowBuffers) {
    const uint32_t width = src->width;
    const uint32_t height = src->height;
    const uint32_t blockColumns = (width + 1) / 2;
    const size_t paddedBytes = size_t(width) + 2 * kRowMargin;
    // The row above the first block row and the row below an odd last row are
    // the zero row; the others are copies that rotate through three buffers.
    const uint8_t* zeroRow = rowBuffers + kRowMargin;
    uint8_t* buffers[3] = {rowBuffers + paddedBytes + kRowMargin, rowBuffers + 2 * paddedBytes + kRowMargin,
                           rowBuffers + 3 * paddedBytes + kRowMargin};
    const uint8_t* above = zeroRow;
    uint32_t lastNewGroup = 0;
    for (uint32_t y = 0; y < height; y += 2) {
        // Pixel row y is kept in buffer y % 3, so the row above is never overwritten.
        uint8_t* topCopy = buffers[y % 3];
        uint8_t* bottomCopy = buffers[(y + 1) % 3];
        copyPaddedRow(src->data + size_t(y) * width, width, topCopy - kRowMargin);
        const uint8_t* top = topCopy;
        const uint8_t* bottom = zeroRow;
        if (y + 1 < height) {
            copyPaddedRow(src->data + size_t(y + 1) * width, width, bottomCopy - kRowMargin);
            bottom = bottomCopy;
        }
        uint32_t* rowGroups = groups + size_t(y / 2) * blockColumns;
        // Read only where a pixel of the row above is an edge, so never in the first block row.
        const uint32_t* aboveGroups = y > 0 ? rowGroups - blockColumns : rowGroups;
        for (uint32_t bx = 0; bx < blockColumns;) {
            const uint32_t x = 2 * bx;
            // Four blocks without an edge pixel at once: most of a natural image.
            if (bx + 4 <= blockColumns && (load8(top + x) | load8(bottom + x)) == 0) {
                rowGroups[bx] = rowGroups[bx + 1] = rowGroups[bx + 2] = rowGroups[bx + 3] = 0;
                bx += 4;
                continue;
            }
            // Pointers at the block, so that the pixel left of it is index -1.
            const uint8_t* t = top + x;
            const uint8_t* u = above + x;
            const uint8_t* v = bottom + x;
            const uint8_t a = t[0], b = t[1], c = v[0], d = v[1];
            uint32_t group = 0;
            if ((a | b | c | d) != 0) {
                const uint32_t* q = aboveGroups + bx;
                if ((a | b) != 0 && (u[0] | u[1]) != 0) group = q[0];
                if (a != 0 && u[-1] != 0) group = touchGroup(conflictMap, group, q[-1]);
                if (b != 0 && u[2] != 0) group = touchGroup(conflictMap, group, q[1]);
                if ((a | c) != 0 && (t[-1] | v[-1]) != 0) group = touchGroup(conflictMap, group, rowGroups[bx - 1]);
                if (group == 0) {
                    group = ++lastNewGroup;
                    conflictMap[group] = 0;
                    strongGroup[group] = 0;
                }
                // Only the value 255 makes a group strong.
                if (a == 255 || b == 255 || c == 255 || d == 255) strongGroup[group] = 255;
            }
            rowGroups[bx] = group;
            bx++;
        }
        above = bottom;
    }
    return lastNewGroup;
}

// Gives every group the strength of its whole linked group: a root collects
// the flags of its members, then every member takes its root's.
static void resolveStrongGroups(unsigned int* conflictMap, uint8_t* strongGroup, uint32_t usedGroups) {
    linkGroupsToRoots(conflictMap, usedGroups);
    flattenConfilctMap(conflictMap, usedGroups);
    for (uint32_t g = 1; g < usedGroups; g++) strongGroup[conflictMap[g]] |= strongGroup[g];
    for (uint32_t g = 1; g < usedGroups; g++) strongGroup[g] = strongGroup[conflictMap[g]];
}

// dst pixel = 255 when it is an edge pixel of a strong group, else 0.
static void writeResult(const Image* src, const uint32_t* groups, const uint8_t* strongGroup, Image* dst) {
    const uint32_t width = src->width;
    const uint32_t height = src->height;
    const uint32_t blockColumns = (width + 1) / 2;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t* in = src->data + size_t(y) * width;
        uint8_t* out = dst->data + size_t(y) * width;
        const uint32_t* rowGroups = groups + size_t(y / 2) * blockColumns;
        uint32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            const uint64_t edges = nonZeroBytes(load8(in + x));
            uint64_t result = 0;
            if (edges != 0) {
                const uint32_t* g = rowGroups + x / 2;
                // Each block's strength covers its two pixels of this row.
                const uint64_t strength = uint64_t(strongGroup[g[0]]) * 0x0101u |
                                          uint64_t(strongGroup[g[1]]) * 0x0101u << 16 |
                                          uint64_t(strongGroup[g[2]]) * 0x0101u << 32 |
                                          uint64_t(strongGroup[g[3]]) * 0x0101u << 48;
                result = edges & strength;
            }
            memcpy(out + x, &result, sizeof result);
        }
        for (; x < width; x++) out[x] = in[x] != 0 ? strongGroup[rowGroups[x / 2]] : 0;
    }
}

void applyHysteresisThreshold(const Image* src, Image* dst) {
    assert(src->bpp == 1);
    const uint32_t width = src->width;
    const uint32_t height = src->height;
    emptyImageWithFormat(width, height, 1, dst);
    if (width == 0 || height == 0) return;

    // A block opens at most one group; entry 0 stands for the background.
    const size_t blockCount = size_t((width + 1) / 2) * ((height + 1) / 2);
    // Entries are set when their group opens, so untouched pages stay unmapped.
    unsigned int* conflictMap = static_cast<unsigned int*>(checkedMalloc((blockCount + 1) * sizeof(unsigned int)));
    uint8_t* strongGroup = static_cast<uint8_t*>(checkedMalloc(blockCount + 1));
    uint32_t* groups = static_cast<uint32_t*>(checkedMalloc(blockCount * sizeof(uint32_t)));
    uint8_t* rowBuffers = static_cast<uint8_t*>(checkedCalloc(4, size_t(width) + 2 * kRowMargin));
    conflictMap[0] = 0;
    strongGroup[0] = 0;

    const uint32_t usedGroups = labelBlocks(src, groups, conflictMap, strongGroup, rowBuffers) + 1;
    resolveStrongGroups(conflictMap, strongGroup, usedGroups);
    writeResult(src, groups, strongGroup, dst);

    free(rowBuffers);
    free(groups);
    free(strongGroup);
    free(conflictMap);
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

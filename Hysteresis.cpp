#include "Hysteresis.h"

#include <assert.h>
#include <cpuid.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "BlockTouches.h"
#include "Common.h"
#include "HysteresisKernel.h"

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

// The 8 bytes from p as one word; on x86-64 (little-endian) byte i of the
// word is p[i], which the masks below rely on.
static uint64_t load8(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Whether the 32 pixels from p and the 32 from q are all zero. Four windows
// at once: a natural image has wide stretches without edges.
static bool spanIsEmpty(const uint8_t* p, const uint8_t* q) {
    return (load8(p) | load8(p + 8) | load8(p + 16) | load8(p + 24) | load8(q) | load8(q + 8) | load8(q + 16) |
            load8(q + 24)) == 0;
}

// The labelling reads the rows as marks: kEdgeMark for an edge pixel, plus
// kStrongMark for a strong one (exactly 255), 0 for the background. The marks
// of 8 pixels are then taken apart by masking one 8-byte word, and the loop
// that makes them is simple enough for the compiler to vectorise.
static const uint8_t kEdgeMark = 0x80;
static const uint8_t kStrongMark = 0x01;
static const uint64_t kEdgeMarks = 0x8080808080808080ull;    // kEdgeMark in each of 8 bytes
static const uint64_t kStrongMarks = 0x0101010101010101ull;  // kStrongMark in each of 8 bytes
static const uint64_t kLowSevenBits = 0x7f7f7f7f7f7f7f7full;

// kEdgeMark in every byte of the 8 pixels from p that is an edge (not zero),
// 0 in the others: adding 0x7f to the low seven bits carries into bit 7 when
// one of them is set, and bit 7 itself is or-ed in; no carry leaves a byte.
static uint64_t edgeBytes(const uint8_t* p) {
    const uint64_t v = load8(p);
    return (((v & kLowSevenBits) + kLowSevenBits) | v) & kEdgeMarks;
}

// Row copies with zero margins, so that the pixels left and right of the
// image, and a missing row above or below, read as background. The margins
// also cover the 8-byte reads from one pixel left of a window of 8 pixels to
// two pixels right of it.
static const uint32_t kRowMargin = 8;

static void markRow(const uint8_t* row, uint32_t width, uint8_t* marks) {
    for (uint32_t x = 0; x < width; x++) {
        marks[x] = uint8_t((row[x] != 0 ? kEdgeMark : 0) | (row[x] == 255 ? kStrongMark : 0));
    }
}

// The labelling looks at 2x2 blocks: block (bx, by) covers pixels x = 2bx,
// 2bx+1 and y = 2by, 2by+1. The edge pixels of a block are all 8-neighbours of
// one another, so they always share a group, and a label per block is enough:
// a quarter of the table and of the decisions of a label per pixel.
//
// A block touches its neighbour blocks above (Q), above-left (P), above-right
// (R) and left (S) exactly when these pixel pairs are both edges:
//   Q: a top pixel of the block and one of the two pixels above them;
//   P: the block's top-left pixel and the pixel above-left of it;
//   R: the block's top-right pixel and the pixel above-right of it;
//   S: a left pixel of the block and one of the two pixels left of them.
// A touching block whose group is already known to be joined with that of
// another touching one is left out, so that a block on a thin line or in a
// solid area keeps a single one: P and Q were joined when Q was labelled if
// the pixel above the top-left pixel is an edge, R and Q if the pixel above
// the top-right one is; S was joined with Q or P, through its top-right pixel,
// when S was labelled. (Looking two rows up to find more joined pairs left
// fewer blocks with two touching ones on a checkerboard, but none fewer on
// photographs, which it made slower.)
// A block's code holds what it touches and whether it holds a 255:
enum BlockCode : uint32_t {
    kTouchQ = 1,
    kTouchP = 2,
    kTouchR = 4,
    kTouchS = 8,
    kStrongBlock = 16,  // only the value 255 makes a group strong
};

// The touch rule is in BlockTouches.h (Neighbourhood, touchRule), shared with
// the dense bands of the vectorised labelling.

// The rows of marks that the labelling of a block row reads.
struct BlockRowMarks {
    const uint8_t* above;
    const uint8_t* top;
    const uint8_t* bottom;
};

// The code of the block whose top-left pixel is at column x. The windows of
// labelBlockRow compute the same code for four blocks at once.
static uint32_t blockCode(const BlockRowMarks& m, uint32_t x) {
    auto edge = [](const uint8_t* row, uint32_t column, int offset) -> uint32_t {
        return row[ptrdiff_t(column) + offset] != 0;
    };
    const Neighbourhood<uint32_t> n = {edge(m.above, x, -1), edge(m.above, x, 0),   edge(m.above, x, 1),
                                       edge(m.above, x, 2),  edge(m.top, x, -1),    edge(m.top, x, 0),
                                       edge(m.top, x, 1),    edge(m.bottom, x, -1), edge(m.bottom, x, 0)};
    const Touches<uint32_t> touch = touchRule(n, 1u);
    const uint32_t strong = (m.top[x] | m.top[x + 1] | m.bottom[x] | m.bottom[x + 1]) & kStrongMark;
    return touch.q * kTouchQ | touch.p * kTouchP | touch.r * kTouchR | touch.s * kTouchS | strong * kStrongBlock;
}

// The group counters and tables of the labelling.
struct LabelState {
    unsigned int* conflictMap;
    uint8_t* strongGroup;
    uint32_t lastNewGroup;
    uint32_t strongSink;      // entry of strongGroup that takes the writes of blocks without a 255
    ptrdiff_t neighbours[4];   // from a block's entry in the group table to those of Q, P, R and S
    ptrdiff_t firstTouch[16];  // for each combination of touch bits, to the first touching block's
                               // entry (to the block's own when none touches)
};

// For each combination of the touch bits: how many of Q, P, R, S touch.
static const uint8_t kTouchCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Gives a block that holds an edge pixel its group, at g in the group table,
// where it finds 0.
// Which blocks touch varies from block to block on a natural image and would
// often be mispredicted, so the block takes the group of the first touching
// one, or a new group, without a branch; only a block touching two or more
// (rare on thin lines) takes one, to join their groups.
static inline void labelBlock(uint32_t code, uint32_t* g, LabelState* s) {
    const uint32_t touching = code & (kTouchQ | kTouchP | kTouchR | kTouchS);
    // The next group's entries are reset whether or not this block opens it.
    const uint32_t newGroup = s->lastNewGroup + 1;
    s->conflictMap[newGroup] = 0;
    s->strongGroup[newGroup] = 0;
    // When nothing touches, the block's own entry is read: it holds 0 then.
    const uint32_t first = g[s->firstTouch[touching]];
    const uint32_t opens = touching == 0;
    // Selected with a mask: the compiler would make a branch of a conditional.
    uint32_t group = first | (newGroup & (0u - opens));
    s->lastNewGroup += opens;
    if (kTouchCount[touching] > 1) {
        for (uint32_t rest = touching & (touching - 1); rest != 0; rest &= rest - 1) {
            const uint32_t other = g[s->neighbours[__builtin_ctz(rest)]];
            if (other != group) group = joinGroups(s->conflictMap, group, other);
        }
    }
    *g = group;
    const uint32_t sink = s->strongSink;
    const uint32_t strong = (code & kStrongBlock) != 0;
    s->strongGroup[sink ^ ((group ^ sink) & (0u - strong))] = 255;
}

// Labels the blocks of one block row, given as rows of marks. The blocks go in
// windows of four (8 columns from a multiple of 8) whose codes are computed
// together, a byte per pixel in 8-byte words. A window without an edge pixel
// is skipped and its groups are not written: only the groups of touching
// blocks are read here, and writeResult reads those of a window only where one
// of its pixels is an edge. The blocks past the last whole window always get
// theirs.
static void labelBlockRow(const BlockRowMarks& m, uint32_t width, uint32_t* rowGroups, LabelState* state) {
    // A copy the compiler can keep in registers: the tables it points to are
    // unsigned ints too, which could otherwise alias the counter.
    LabelState s = *state;
    const uint32_t windowEnd = width / 8 * 8;
    // The byte of the block's left column in every mask.
    const uint64_t blockBytes = 0x0080008000800080ull;
    uint32_t x = 0;
    for (; x < windowEnd; x += 8) {
        const uint64_t topMarks = load8(m.top + x), bottomMarks = load8(m.bottom + x);
        // Most windows of a natural image hold no edge pixel. (Testing four
        // windows at once first, as writeResult does, was slower here on photographs.)
        if ((topMarks | bottomMarks) == 0) continue;
        // Edge masks of the pixels from column x + offset, so that byte 2k
        // holds the pixel at that offset from block k's top-left pixel.
        auto edges = [x](const uint8_t* row, int offset) { return load8(row + ptrdiff_t(x) + offset) & kEdgeMarks; };
        Neighbourhood<uint64_t> n;
        n.u_1 = edges(m.above, -1), n.u0 = edges(m.above, 0), n.u1 = n.u0 >> 8, n.u2 = edges(m.above, 2);
        n.t_1 = edges(m.top, -1), n.t0 = topMarks & kEdgeMarks, n.t1 = n.t0 >> 8;
        n.v_1 = edges(m.bottom, -1), n.v0 = bottomMarks & kEdgeMarks;
        const Touches<uint64_t> touch = touchRule(n, kEdgeMarks);
        const uint64_t occupied = (n.t0 | n.t1 | n.v0 | n.v0 >> 8) & blockBytes;
        const uint64_t strong = (topMarks | topMarks >> 8 | bottomMarks | bottomMarks >> 8) & kStrongMarks;
        // The edge mask's bit 7 and the strong mark's bit 0 of each byte moved to the bits of BlockCode.
        const uint64_t codes = touch.q >> 7 | touch.p >> 6 | touch.r >> 5 | touch.s >> 4 | strong << 4;

        uint32_t* g = rowGroups + x / 2;
        g[0] = g[1] = g[2] = g[3] = 0;
        uint64_t pending = occupied;
        do {
            // Bit 7 of byte 2k stands for block k of the window.
            const uint32_t byte = uint32_t(__builtin_ctzll(pending)) / 8;
            labelBlock(uint32_t(codes >> (8 * byte)) & 31, g + byte / 2, &s);
            pending &= pending - 1;
        } while (pending != 0);
    }
    for (; x < width; x += 2) {
        uint32_t* g = rowGroups + x / 2;
        *g = 0;
        if ((m.top[x] | m.top[x + 1] | m.bottom[x] | m.bottom[x + 1]) != 0) labelBlock(blockCode(m, x), g, &s);
    }
    *state = s;
}

// Labels every block (groups: one entry per block, row by row). Returns the
// number of groups opened; strongGroup[g] is 255 when group g (before
// linking) holds a 255 pixel.
static uint32_t labelBlocks(const Image* src, uint32_t* groups, LabelState* state, uint8_t* rowBuffers) {
    const uint32_t width = src->width;
    const uint32_t height = src->height;
    const uint32_t blockColumns = (width + 1) / 2;
    const size_t paddedBytes = size_t(width) + 2 * kRowMargin;
    // The row above the image and the row below an odd last row are the zero
    // row; the others are marks in three buffers, pixel row y in buffer y % 3,
    // so that the row above is never overwritten.
    const uint8_t* zeroRow = rowBuffers + kRowMargin;
    uint8_t* buffers[3];
    for (uint32_t i = 0; i < 3; i++) buffers[i] = rowBuffers + (i + 1) * paddedBytes + kRowMargin;
    BlockRowMarks m = {zeroRow, nullptr, nullptr};
    for (uint32_t y = 0; y < height; y += 2) {
        markRow(src->data + size_t(y) * width, width, buffers[y % 3]);
        m.top = buffers[y % 3];
        m.bottom = zeroRow;
        if (y + 1 < height) {
            markRow(src->data + size_t(y + 1) * width, width, buffers[(y + 1) % 3]);
            m.bottom = buffers[(y + 1) % 3];
        }
        labelBlockRow(m, width, groups + size_t(y / 2) * blockColumns, state);
        m.above = m.bottom;
    }
    return state->lastNewGroup;
}

// Gives every group the strength of its whole linked group: a root collects
// the flags of its members, then every member takes its root's.
static void resolveStrongGroups(unsigned int* conflictMap, uint8_t* strongGroup, uint32_t usedGroups) {
    linkGroupsToRoots(conflictMap, usedGroups);
    flattenConfilctMap(conflictMap, usedGroups);
    for (uint32_t g = 1; g < usedGroups; g++) strongGroup[conflictMap[g]] |= strongGroup[g];
    for (uint32_t g = 1; g < usedGroups; g++) strongGroup[g] = strongGroup[conflictMap[g]];
}

// The result for one window of 8 columns of a block row, whose groups are g.
static void writeWindow(const uint8_t* inTop, const uint8_t* inBottom, const uint32_t* g, const uint8_t* strongGroup,
                        uint8_t* outTop, uint8_t* outBottom) {
    const uint64_t top = load8(inTop), bottom = load8(inBottom);
    uint64_t resultTop = 0, resultBottom = 0;
    // Groups are read only for a window that has an edge pixel, so only groups that were written.
    if ((top | bottom) != 0) {
        // Each block's strength (0 or 255) covers its two columns.
        const uint64_t strength = (uint64_t(strongGroup[g[0]]) | uint64_t(strongGroup[g[1]]) << 16 |
                                   uint64_t(strongGroup[g[2]]) << 32 | uint64_t(strongGroup[g[3]]) << 48) *
                                  0x0101u;
        // Every edge pixel's byte widened to 0xff, kept where its block is strong.
        resultTop = (edgeBytes(inTop) >> 7) * 0xff & strength;
        resultBottom = (edgeBytes(inBottom) >> 7) * 0xff & strength;
    }
    memcpy(outTop, &resultTop, sizeof resultTop);
    memcpy(outBottom, &resultBottom, sizeof resultBottom);
}

// dst pixel = 255 when it is an edge pixel of a strong group, else 0. Goes by
// block rows in the windows of labelBlockRow. An odd last row is paired with
// the zero row, and the result for that missing row goes to a scratch row.
static void writeResult(const Image* src, const uint32_t* groups, const uint8_t* strongGroup, const uint8_t* zeroRow,
                        uint8_t* scratchRow, Image* dst) {
    const uint32_t width = src->width;
    const uint32_t height = src->height;
    const uint32_t blockColumns = (width + 1) / 2;
    const uint32_t windowEnd = width / 8 * 8;
    for (uint32_t y = 0; y < height; y += 2) {
        const uint8_t* inTop = src->data + size_t(y) * width;
        const uint8_t* inBottom = y + 1 < height ? inTop + width : zeroRow;
        uint8_t* outTop = dst->data + size_t(y) * width;
        uint8_t* outBottom = y + 1 < height ? outTop + width : scratchRow;
        const uint32_t* rowGroups = groups + size_t(y / 2) * blockColumns;
        uint32_t x = 0;
        for (; x + 32 <= windowEnd; x += 32) {
            if (spanIsEmpty(inTop + x, inBottom + x)) {
                memset(outTop + x, 0, 32);
                memset(outBottom + x, 0, 32);
                continue;
            }
            for (uint32_t w = x; w < x + 32; w += 8) {
                writeWindow(inTop + w, inBottom + w, rowGroups + w / 2, strongGroup, outTop + w, outBottom + w);
            }
        }
        for (; x < windowEnd; x += 8) {
            writeWindow(inTop + x, inBottom + x, rowGroups + x / 2, strongGroup, outTop + x, outBottom + x);
        }
        // Past the last window every block's group was written.
        for (; x < width; x++) {
            const uint8_t strength = strongGroup[rowGroups[x / 2]];
            outTop[x] = inTop[x] != 0 ? strength : 0;
            outBottom[x] = inBottom[x] != 0 ? strength : 0;
        }
    }
}

// The labelling of applyHysteresisThreshold into dst, which has src's format and a block.
static void labelComponents(const Image* src, Image* dst) {
    const uint32_t width = src->width;
    const uint32_t height = src->height;
    if (width == 0 || height == 0) return;

    // A block opens at most one group; entry 0 stands for the background.
    // Entries are set as their group opens, so the tables need no clearing.
    // (Fewer than 2^30 pixels: every count fits in 32 bits, every size in size_t.)
    const size_t blockColumns = (width + 1) / 2;
    const size_t blockCount = blockColumns * ((height + 1) / 2);
    unsigned int* conflictMap = static_cast<unsigned int*>(checkedMalloc((blockCount + 1) * sizeof(unsigned int)));
    // One more entry takes the strength writes of blocks without a 255.
    uint8_t* strongGroup = static_cast<uint8_t*>(checkedMalloc(blockCount + 2));
    uint32_t* groups = static_cast<uint32_t*>(checkedMalloc(blockCount * sizeof(uint32_t)));
    // The zero row and the three rows of marks of labelBlocks.
    const size_t paddedBytes = size_t(width) + 2 * kRowMargin;
    uint8_t* rowBuffers = static_cast<uint8_t*>(checkedCalloc(4, paddedBytes));
    conflictMap[0] = 0;
    strongGroup[0] = 0;
    const ptrdiff_t row = ptrdiff_t(blockColumns);
    LabelState state = {conflictMap, strongGroup, 0, uint32_t(blockCount + 1), {-row, -row - 1, -row + 1, -1}, {}};
    for (uint32_t touching = 1; touching < 16; touching++) {
        state.firstTouch[touching] = state.neighbours[__builtin_ctz(touching)];
    }

    const uint32_t usedGroups = labelBlocks(src, groups, &state, rowBuffers) + 1;
    resolveStrongGroups(conflictMap, strongGroup, usedGroups);
    // The marks rows are free again: one takes the result of a missing last row.
    writeResult(src, groups, strongGroup, rowBuffers + kRowMargin, rowBuffers + paddedBytes + kRowMargin, dst);

    free(rowBuffers);
    free(groups);
    free(strongGroup);
    free(conflictMap);
}

void applyHysteresisThreshold(const Image* src, Image* dst) {
    assert(src->bpp == 1);
    emptyImageWithFormat(src->width, src->height, 1, dst);
    labelComponents(src, dst);
}

HysteresisStrengths hysteresisStrengthsFor(const char vendor[12], uint32_t family) {
    const bool amd = memcmp(vendor, "AuthenticAMD", 12) == 0 || memcmp(vendor, "HygonGenuine", 12) == 0;
    return amd && family >= 0x15 && family <= 0x18 ? kStrengthBytes : kStrengthBits;
}

static HysteresisStrengths strengthsOfThisProcessor() {
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) return kStrengthBits;
    char vendor[12];
    memcpy(vendor, &b, 4);
    memcpy(vendor + 4, &d, 4);
    memcpy(vendor + 8, &c, 4);
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return kStrengthBits;
    const uint32_t baseFamily = a >> 8 & 0xf;
    const uint32_t family = baseFamily == 0xf ? baseFamily + (a >> 20 & 0xff) : baseFamily;
    return hysteresisStrengthsFor(vendor, family);
}
// Asked when the program starts, not in the stage's first timed run: CPUID
// traps to the hypervisor in a virtual machine.
static const HysteresisStrengths kStrengthsOfThisProcessor = strengthsOfThisProcessor();

HysteresisStrengths hysteresisStrengths() { return kStrengthsOfThisProcessor; }

// Every vectorised twin: the kernel, which labels each band of rows by runs
// or by blocks, whichever its counts make cheaper (hysteresisLimits).
static void hysteresisWithKernel(HysteresisKernel kernel, const Image* src, Image* dst) {
    assert(src->bpp == 1);
    emptyImageWithFormat(src->width, src->height, 1, dst);
    const HysteresisLimits limits = hysteresisLimits();
    if (kernel(src, dst->data, &limits) == kHysteresisNoMemory) checkAllocation(nullptr, size_t(src->width) * src->height);
}

void applyHysteresis_asm(const Image* src, Image* dst) { hysteresisWithKernel(applyHysteresis_asm_impl, src, dst); }
// applyHysteresis_<set> of each wider row (applyHysteresis_avx2, applyHysteresis_avx512).
#define STREVIK_HYSTERESIS_TWIN(set, ...)                           \
    void applyHysteresis_##set(const Image* src, Image* dst) {      \
        hysteresisWithKernel(applyHysteresis_##set##_impl, src, dst); \
    }
STREVIK_WIDER_ROWS(STREVIK_HYSTERESIS_TWIN)
#undef STREVIK_HYSTERESIS_TWIN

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

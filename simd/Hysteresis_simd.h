// The hysteresis kernel, written once over the vector width (see
// simd/Vector.h): Hysteresis_asm.cpp builds it for SSE4.1 (its bit counts
// without POPCNT), avx2/Hysteresis_avx2.cpp for AVX2 and
// avx512/Hysteresis_avx512.cpp for AVX-512 (both with POPCNT and BMI2).
//
// It labels runs instead of pixels. The rows are taken in pairs (2p, 2p + 1)
// and each pair is reduced to one bitmap, the columns holding an edge pixel
// in either row. A run of set bits in that bitmap is always one 8-connected
// piece: the pixels of two neighbouring columns of a pair touch whatever
// rows they are in, and an empty column separates two runs. So the runs are
// the nodes of the labelling, found with shifts and masks 64 columns at a
// time, and numbered by counting run starts (prefix popcounts).
//
// Two runs of neighbouring pairs touch exactly where an edge pixel of the
// lower row of the first pair and one of the upper row of the second are
// neighbours. Those contacts are bitmaps too, taken so that each pair of
// touching runs is found once per stretch of contact: straight down once per
// run of columns where both rows hold an edge, diagonally only where no
// straight contact next to it already joins the same two runs. Each contact
// joins the two runs in a union-find over run numbers whose links always
// point to a smaller number (a root is the smallest run of its group), and a
// group's root collects whether any of its runs holds a 255.
//
// The vector work is the bitmaps (a compare and a movemask or a mask
// register per vector) and the output (bits widened back to bytes); the rest
// is scalar and costs per run and per contact, not per pixel. Where runs and
// contacts are many for the pixels they cover (a comb, diagonal lines), the
// labelling of 2x2 blocks costs less: the first pass counts both per band of
// rows, and each band is labelled the cheaper way (HysteresisLimits). Blocks
// are nodes of the same union-find, numbered after the runs; where a band of
// blocks meets one of runs, its blocks touch the runs above, or the runs
// below join the blocks above.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "BlockTouches.h"
#include "HysteresisKernel.h"
#include "simd/Vector.h"

namespace {
namespace STREVIK_SIMD_SET {

// ---- bit counts: POPCNT in the wider units; the SSE4.1 unit, whose row
// does not require POPCNT, counts in a vector register (it measured faster
// than adding the bits up in a general register, or a table of bytes).
#if STREVIK_SIMD_BITS > 128
#if !defined(__POPCNT__)
#error "the wider hysteresis kernels count bits with POPCNT"
#endif
inline uint32_t bitCount(uint64_t v) { return uint32_t(__builtin_popcountll(v)); }
#else
// The bit counts of the two words of x, each in the low bits of its lane:
// each nibble's count from a table of 16 (PSHUFB), the bytes added up (PSADBW).
inline __m128i laneBitCounts(__m128i x) {
    const __m128i low = _mm_set1_epi8(0x0f), table = _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m128i n = _mm_add_epi8(_mm_shuffle_epi8(table, _mm_and_si128(x, low)),
                                   _mm_shuffle_epi8(table, _mm_and_si128(_mm_srli_epi16(x, 4), low)));
    return _mm_sad_epu8(n, _mm_setzero_si128());
}
inline uint32_t bitCount(uint64_t v) { return uint32_t(_mm_cvtsi128_si32(laneBitCounts(_mm_cvtsi64_si128(int64_t(v))))); }
#endif
// Bits 0 .. b of a word (b < 64).
inline uint64_t bitsThrough(uint32_t b) { return (uint64_t(2) << b) - 1; }
// The lowest set bit of v (not 0). GCC writes __builtin_ctzll as REP BSF,
// which processors with BMI1 run as TZCNT: the SSE4.1 unit says BSF itself.
#if STREVIK_SIMD_BITS > 128
inline uint32_t lowestBit(uint64_t v) { return uint32_t(__builtin_ctzll(v)); }
#else
inline uint32_t lowestBit(uint64_t v) {
    uint64_t b;
    __asm__("bsfq %1, %0" : "=r"(b) : "rm"(v) : "cc");
    return uint32_t(b);
}
#endif

// The labelling keeps the strength of the runs in one of two ways, the
// template parameter Bits of labelEdges and its passes:
// - as bits, one per run in run order, moved between run order and the
//   columns of the runs' ends and starts by PEXT and PDEP (the builds with
//   BMI2: AVX2 and AVX-512);
// - as a byte per run, listed from the strong pixels and read run by run:
//   where PEXT and PDEP are slow (microcode on AMD before Zen 3), the moves
//   cost more per word than the byte per run does, and the SSE4.1 build has
//   neither.
#if STREVIK_SIMD_BITS > 128 && !defined(__BMI2__)
#error "the wider hysteresis kernels move bits with BMI2 (PEXT, PDEP)"
#endif
#if defined(__BMI2__)
inline uint64_t extractBits(uint64_t v, uint64_t mask) { return _pext_u64(v, mask); }
inline uint64_t depositBits(uint64_t v, uint64_t mask) { return _pdep_u64(v, mask); }
#else
// For the bits' code to compile: a build without BMI2 never runs it (labelEdges<false> alone).
inline uint64_t extractBits(uint64_t, uint64_t) { abort(); }
inline uint64_t depositBits(uint64_t, uint64_t) { abort(); }
#endif

// ---- bytes to bits and back, 64 pixels at a time.
// The bits of the 64 bytes from p that are not zero (edges) and that are 255 (strong).
inline void bitsOfBytes(const uint8_t* p, uint64_t* edges, uint64_t* strong) {
#if STREVIK_SIMD_BITS == 512
    const simd::Ints v = simd::load(p);
    *edges = _mm512_test_epi8_mask(v, v);
    *strong = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(-1));
#else
    const simd::Ints zero = SIMD_SI(setzero)(), ones = SIMD(set1_epi8)(-1);
    constexpr uint64_t laneBits = (uint64_t(1) << simd::kBytes) - 1;
    constexpr uint32_t n = 64 / simd::kBytes;
    simd::Ints v[n];
    simd::Ints any = zero;
    for (uint32_t i = 0; i < n; i++) any = SIMD_SI(or)(any, v[i] = simd::load(p + i * simd::kBytes));
    // Most stretches of 64 pixels of a natural image hold no edge: one test for them.
    uint64_t e = 0, s = 0;
    if (SIMD(movemask_epi8)(SIMD(cmpeq_epi8)(any, zero)) != int(laneBits)) {
        for (uint32_t i = 0; i < n; i++) {
            e |= (~uint64_t(uint32_t(SIMD(movemask_epi8)(SIMD(cmpeq_epi8)(v[i], zero)))) & laneBits)
                 << (i * simd::kBytes);
            s |= uint64_t(uint32_t(SIMD(movemask_epi8)(SIMD(cmpeq_epi8)(v[i], ones)))) << (i * simd::kBytes);
        }
    }
    *edges = e;
    *strong = s;
#endif
}

#if STREVIK_SIMD_BITS < 512
// 0xff in byte i where bit i of `bits` is set, for the bytes of one vector:
// each byte gets the byte of bits that holds its bit, then keeps that bit alone.
inline simd::Ints bytesOfBits(uint32_t bits) {
#if STREVIK_SIMD_BITS == 256
    const simd::Ints pick = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                                             3, 3, 3, 3, 3, 3, 3);
#else
    const simd::Ints pick = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
#endif
    const simd::Ints bit = SIMD(set1_epi64x)(int64_t(0x8040201008040201ull));
    const simd::Ints spread = SIMD(shuffle_epi8)(SIMD(set1_epi32)(int(bits)), pick);
    return SIMD(cmpeq_epi8)(SIMD_SI(and)(spread, bit), bit);
}
#endif

// The 64 bytes at out: 255 where bit i of `bits` is set, 0 elsewhere.
inline void storeBytesOfBits(uint8_t* out, uint64_t bits) {
#if STREVIK_SIMD_BITS == 512
    simd::store(out, _mm512_movm_epi8(bits));
#else
    if (bits == 0) {
        for (uint32_t i = 0; i < 64; i += simd::kBytes) simd::store(out + i, SIMD_SI(setzero)());
        return;
    }
    for (uint32_t i = 0; i < 64; i += simd::kBytes) simd::store(out + i, bytesOfBits(uint32_t(bits >> i)));
#endif
}

// The same with a non-temporal store, out 64-byte aligned: the output is
// written once, and read only after the whole image, so it goes past the
// caches, and the lines it fills whole are not read first.
inline void streamBytesOfBits(uint8_t* out, uint64_t bits) {
#if STREVIK_SIMD_BITS == 512
    _mm512_stream_si512(reinterpret_cast<__m512i*>(out), _mm512_movm_epi8(bits));
#else
    for (uint32_t i = 0; i < 64; i += simd::kBytes) {
        SIMD_SI(stream)(reinterpret_cast<simd::Ints*>(out + i), bytesOfBits(uint32_t(bits >> i)));
    }
#endif
}

// The 64 bits of a row's bitmap (`words` words) from pixel x on, zeros past its end.
inline uint64_t bitsFrom(const uint64_t* bits, uint32_t words, uint32_t x) {
    const uint32_t k = x / 64, b = x % 64;
    if (b == 0) return bits[k];
    const uint64_t next = k + 1 < words ? bits[k + 1] : 0;
    return (bits[k] >> b) | (next << (64 - b));
}

// Bytes [from, to) of a row, fewer than 64, through a copy, so that nothing
// past them is written.
inline void storeRowBytes(uint8_t* row, const uint64_t* bits, uint32_t words, uint32_t from, uint32_t to) {
    if (from >= to) return;
    alignas(64) uint8_t tail[64];
    storeBytesOfBits(tail, bitsFrom(bits, words, from));
    for (uint32_t x = from; x < to; x++) row[x] = tail[x - from];
}

// A row of the output from its bits: each whole 64-byte block of the row's
// memory by a non-temporal store, the bytes before the first block and
// after the last through a copy.
inline void writeRow(uint8_t* row, const uint64_t* bits, uint32_t width) {
    const uint32_t words = (width + 63) / 64;
    uint32_t x = uint32_t(-reinterpret_cast<uintptr_t>(row) & 63);
    if (x > width) x = width;
    storeRowBytes(row, bits, words, 0, x);
    for (; x + 64 <= width; x += 64) streamBytesOfBits(row + x, bitsFrom(bits, words, x));
    storeRowBytes(row, bits, words, x, width);
}

// ---- the tables of one image
struct RunTables {
    uint32_t width, height, words, pairs;
    uint64_t* edges;      // edge bits, row by row, `words` words a row; an odd last row's partner
                          // is empty, and so is one more row after the last (above the first pair)
    uint64_t* strong;     // strong bits of each pair (either row), `words` words a pair
    uint64_t* starts;     // the first column of each run of each pair
    uint64_t* contacts;   // per word of each pair, three words: the kept contacts with the pair
                          // above (keptContacts), and their right and left ones (contactsOf)
    uint32_t* before;     // per word of each pair: the runs of the image that start before it
    uint32_t* parent;     // per run: a run of its group with a smaller number, or itself for a root
    uint8_t* strongRun;   // per run: 1 when it holds a 255; after the joins, when its group does
                          // (with strengths as bits, a run's from its bit once the joins end)
    uint64_t* strongRuns; // with strengths as bits: a bit per run, in run order, set when it holds
                          // a 255; after the joins, when its group does
    uint32_t runs;
    uint64_t* keptRows;   // the output of one pair: the kept bits of its upper row, then of its lower one
    // The dense bands, labelled by blocks: their pairs have no runs, their
    // blocks' groups are nodes of the same union-find, numbered on after the
    // runs (nodes in all).
    uint8_t* densePair;     // per pair: 1 when its band is labelled by blocks
    uint32_t* groupRow;     // per pair: its row of `groups`, for dense pairs and the pair above each dense band
    uint32_t* groups;       // per block of those rows: its group (blocks holding an edge only)
    uint32_t blockColumns;  // blocks a row of groups
    uint32_t denseBlocks;   // the blocks holding an edge in dense bands, at most one group each
    uint32_t groupRows;
    uint32_t nodes;
};

inline const uint64_t* edgeRow(const RunTables& t, uint32_t row) { return t.edges + size_t(row) * t.words; }

// The number of the run of pair p that holds column x (whose bit is set in the pair's bitmap).
inline uint32_t runAt(const RunTables& t, uint32_t p, uint32_t x) {
    const size_t w = size_t(p) * t.words + x / 64;
    return t.before[w] + bitCount(t.starts[w] & bitsThrough(x % 64)) - 1;
}

// The contacts of word k between row `lower` (the lower row of one pair) and
// row `upper` (the upper row of the next). Bit x of straight: the first
// column of a stretch where both rows hold an edge; of right: lower holds x,
// upper x + 1, and neither straight contact at x or x + 1 joins the same two
// runs; of left: the same with x - 1.
struct Contacts {
    uint64_t straight, right, left;
};
inline Contacts contactsOf(const uint64_t* lower, const uint64_t* upper, uint32_t k, uint32_t words) {
    const uint64_t l = lower[k], u = upper[k];
    const uint64_t lPrev = k > 0 ? lower[k - 1] >> 63 : 0, uPrev = k > 0 ? upper[k - 1] >> 63 : 0;
    const uint64_t lNext = k + 1 < words ? lower[k + 1] << 63 : 0, uNext = k + 1 < words ? upper[k + 1] << 63 : 0;
    const uint64_t both = l & u;
    const uint64_t lowerOnly = l & ~u;
    Contacts c;
    c.straight = both & ~((both << 1) | (lPrev & uPrev));
    c.right = lowerOnly & ((u >> 1) | uNext) & ~((l >> 1) | lNext);
    c.left = lowerOnly & ((u << 1) | uPrev) & ~((l << 1) | lPrev);
    return c;
}

// Bits that start a stretch of set bits, given the word's bits and the last bit of the word before.
inline uint64_t stretchStarts(uint64_t bits, uint64_t carry) { return bits & ~((bits << 1) | carry); }

// The contacts of a word that can join runs not yet joined by the contact
// before them. A contact joins the same two runs as the one before it unless
// a run of either pair starts between them: `startsAbove` are the first
// columns of the runs of the pair above, `startsHere` those of this pair,
// and a contact is kept when such a start, or one of this pair a column
// either side, lies after the contact before it, up to its own column.
// herePrev is the last start bit of this pair's word before (in bit 0),
// hereNext the first of the word after (in bit 63). Adding those columns to
// the columns without a contact carries each one up to the next contact;
// `pending` carries one from word to word, and is 1 where the next contact
// must be kept (the pair's first, and the first after a word without any).
inline uint64_t keptContacts(const Contacts& c, uint64_t startsAbove, uint64_t startsHere, uint64_t herePrev,
                             uint64_t hereNext, uint64_t* pending) {
    const uint64_t contacts = c.straight | c.right | c.left;
    const uint64_t boundaries =
        startsAbove | startsHere | (startsHere << 1) | herePrev | (startsHere >> 1) | hereNext;
    uint64_t reached;
    const bool carryOut = __builtin_add_overflow(~contacts, boundaries & ~contacts, &reached);
    const bool carryOutToo = __builtin_add_overflow(reached, *pending, &reached);
    *pending = uint64_t(carryOut | carryOutToo);
    return contacts & (boundaries | reached);
}

// The 2x2 blocks of a pair of rows: block j of word k covers columns
// 64k + 2j and 64k + 2j + 1 of both rows, and stands at bit 2j of the masks.
constexpr uint64_t kBlockBits = 0x5555555555555555ull;

// The scalar labelling's touch rule (BlockTouches.h) for the 32 blocks of
// word k of the pair (top, bottom) below row `above`.
inline Touches<uint64_t> blockTouches(const uint64_t* above, const uint64_t* top, const uint64_t* bottom, uint32_t k,
                                      uint32_t words) {
    const uint64_t u = above[k], tw = top[k], v = bottom[k];
    const uint64_t uPrev = k > 0 ? above[k - 1] >> 63 : 0, tPrev = k > 0 ? top[k - 1] >> 63 : 0,
                   vPrev = k > 0 ? bottom[k - 1] >> 63 : 0, uNext = k + 1 < words ? above[k + 1] << 62 : 0;
    Neighbourhood<uint64_t> n;
    n.u_1 = u << 1 | uPrev, n.u0 = u, n.u1 = u >> 1, n.u2 = u >> 2 | uNext;
    n.t_1 = tw << 1 | tPrev, n.t0 = tw, n.t1 = tw >> 1;
    n.v_1 = v << 1 | vPrev, n.v0 = v;
    return touchRule(n, kBlockBits);
}

// The blocks holding an edge (`occupied`) that touch the block above alone:
// the labelling of blocks gives them the groups above in one copy.
inline uint64_t aboveOnlyBlocks(const Touches<uint64_t>& touch, uint64_t occupied) {
    return occupied & touch.q & ~(touch.p | touch.r | touch.s);
}

// ---- the contacts of a pair with the pair above, a vector of words at a
// time: contactsOf and keptContacts on each lane, the words before and after
// a lane taken from its neighbours, and the carries of keptContacts passed
// from lane to lane as the carries of one addition of lane bits.
#if STREVIK_SIMD_BITS == 512
using Words = __m512i;
using LaneBits = uint32_t;
inline Words loadWords(const uint64_t* p) { return _mm512_loadu_si512(p); }
inline void storeWords(uint64_t* p, Words v) { _mm512_storeu_si512(p, v); }
inline Words setWords(uint64_t v) { return _mm512_set1_epi64(int64_t(v)); }
// Each lane's word before (lane 0: `first`) and after (the last lane: `last`).
inline Words wordsBefore(Words v, uint64_t first) { return _mm512_alignr_epi64(v, setWords(first), 7); }
inline Words wordsAfter(Words v, uint64_t last) { return _mm512_alignr_epi64(setWords(last), v, 1); }
inline LaneBits lanesEqual(Words a, Words b) { return _mm512_cmpeq_epi64_mask(a, b); }
inline LaneBits lanesBelow(Words a, Words b) { return _mm512_cmplt_epu64_mask(a, b); }
inline Words onesAt(LaneBits lanes) { return _mm512_maskz_set1_epi64(__mmask8(lanes), 1); }
// The three words of each lane, one after the other, from p on.
inline void storeInterleaved(uint64_t* p, Words a, Words b, Words c) {
    const Words ab0 = _mm512_permutex2var_epi64(a, _mm512_setr_epi64(0, 8, 0, 1, 9, 0, 2, 10), b);
    const Words ab1 = _mm512_permutex2var_epi64(a, _mm512_setr_epi64(0, 3, 11, 0, 4, 12, 0, 5), b);
    const Words ab2 = _mm512_permutex2var_epi64(a, _mm512_setr_epi64(13, 0, 6, 14, 0, 7, 15, 0), b);
    storeWords(p, _mm512_permutex2var_epi64(ab0, _mm512_setr_epi64(0, 1, 8, 3, 4, 9, 6, 7), c));
    storeWords(p + 8, _mm512_permutex2var_epi64(ab1, _mm512_setr_epi64(10, 1, 2, 11, 4, 5, 12, 7), c));
    storeWords(p + 16, _mm512_permutex2var_epi64(ab2, _mm512_setr_epi64(0, 13, 2, 3, 14, 5, 6, 15), c));
}
#elif STREVIK_SIMD_BITS == 256
using Words = __m256i;
using LaneBits = uint32_t;
inline Words loadWords(const uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void storeWords(uint64_t* p, Words v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline Words setWords(uint64_t v) { return _mm256_set1_epi64x(int64_t(v)); }
inline Words wordsBefore(Words v, uint64_t first) {
    return _mm256_blend_epi32(_mm256_permute4x64_epi64(v, 0x93), setWords(first), 0x03);
}
inline Words wordsAfter(Words v, uint64_t last) {
    return _mm256_blend_epi32(_mm256_permute4x64_epi64(v, 0x39), setWords(last), 0xc0);
}
inline LaneBits lanesEqual(Words a, Words b) {
    return LaneBits(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(a, b))));
}
inline LaneBits lanesBelow(Words a, Words b) {
    const Words sign = setWords(uint64_t(1) << 63);
    const Words greater = _mm256_cmpgt_epi64(_mm256_xor_si256(b, sign), _mm256_xor_si256(a, sign));
    return LaneBits(_mm256_movemask_pd(_mm256_castsi256_pd(greater)));
}
inline Words onesAt(LaneBits lanes) {
    return _mm256_and_si256(_mm256_srlv_epi64(setWords(lanes), _mm256_setr_epi64x(0, 1, 2, 3)), setWords(1));
}
inline void storeInterleaved(uint64_t* p, Words a, Words b, Words c) {
    const Words ab = _mm256_unpacklo_epi64(a, b), abHigh = _mm256_unpackhi_epi64(a, b);  // a0 b0 a2 b2, a1 b1 a3 b3
    const Words first = _mm256_blend_epi32(ab, _mm256_permute4x64_epi64(c, 0x00), 0x30);
    storeWords(p, _mm256_blend_epi32(first, _mm256_permute4x64_epi64(abHigh, 0x00), 0xc0));
    const Words second = _mm256_blend_epi32(ab, _mm256_permute4x64_epi64(abHigh, 0x55), 0x03);
    storeWords(p + 4, _mm256_blend_epi32(second, _mm256_permute4x64_epi64(c, 0x55), 0x0c));
    storeWords(p + 8, _mm256_blend_epi32(_mm256_permute4x64_epi64(c, 0xfa), _mm256_permute4x64_epi64(abHigh, 0xfa), 0x3c));
}
#else
using Words = __m128i;
using LaneBits = uint32_t;
inline Words loadWords(const uint64_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeWords(uint64_t* p, Words v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline Words setWords(uint64_t v) { return _mm_set1_epi64x(int64_t(v)); }
inline Words wordsBefore(Words v, uint64_t first) { return _mm_unpacklo_epi64(_mm_cvtsi64_si128(int64_t(first)), v); }
inline Words wordsAfter(Words v, uint64_t last) { return _mm_unpackhi_epi64(v, setWords(last)); }
inline LaneBits lanesEqual(Words a, Words b) { return LaneBits(_mm_movemask_pd(_mm_castsi128_pd(_mm_cmpeq_epi64(a, b)))); }
// Unsigned a < b without SSE4.2's compare: the borrow out of a - b, in the top bit.
inline LaneBits lanesBelow(Words a, Words b) {
    const Words borrow = _mm_or_si128(_mm_andnot_si128(a, b), _mm_andnot_si128(_mm_xor_si128(a, b), _mm_sub_epi64(a, b)));
    return LaneBits(_mm_movemask_pd(_mm_castsi128_pd(borrow)));
}
inline Words onesAt(LaneBits lanes) { return _mm_set_epi64x(int64_t(lanes >> 1 & 1), int64_t(lanes & 1)); }
inline void storeInterleaved(uint64_t* p, Words a, Words b, Words c) {
    storeWords(p, _mm_unpacklo_epi64(a, b));
    storeWords(p + 2, _mm_blend_epi16(c, a, 0xf0));
    storeWords(p + 4, _mm_unpackhi_epi64(b, c));
}
#endif
constexpr uint32_t kWordLanes = sizeof(Words) / 8;

// The contacts of pair p with the pair above that the second pass joins (the
// pair's run starts already found): t.contacts; returns their number.
// Counted in the first pass anyway, they cost less stored than found again.
inline uint64_t pairContacts(RunTables& t, uint32_t p) {
    const uint32_t words = t.words;
    uint64_t* const contacts = t.contacts + 3 * size_t(p) * words;
    if (p == 0) {
        // The first pair has the empty row above it.
        for (uint32_t k = 0; k < words; k++) contacts[3 * k] = 0;
        return 0;
    }
    const uint64_t* above = t.edges + size_t(2 * p - 1) * words;
    const uint64_t* upper = above + words;
    const uint64_t* startsAbove = t.starts + size_t(p - 1) * words;
    const uint64_t* startsHere = startsAbove + words;
    // keptContacts' carry into the next word; a word without the row above
    // sends a 1 (the next contact is kept).
    uint64_t pending = 1;
    uint32_t k = 0;
    const Words zero = setWords(0), allOnes = setWords(~uint64_t(0));
    for (; k + kWordLanes <= words; k += kWordLanes) {
        const Words a = loadWords(above + k), u = loadWords(upper + k), here = loadWords(startsHere + k);
        const bool next = k + kWordLanes < words;
        const Words aPrev = wordsBefore(a, k > 0 ? above[k - 1] : 0);
        const Words uPrev = wordsBefore(u, k > 0 ? upper[k - 1] : 0);
        const Words herePrev = wordsBefore(here, k > 0 ? startsHere[k - 1] : 0);
        const Words aNext = wordsAfter(a, next ? above[k + kWordLanes] : 0);
        const Words uNext = wordsAfter(u, next ? upper[k + kWordLanes] : 0);
        const Words hereNext = wordsAfter(here, next ? startsHere[k + kWordLanes] : 0);
        // contactsOf, lane by lane (the lower row of the pair above is a, the upper row here u).
        const Words lp = SIMD(srli_epi64)(aPrev, 63), up = SIMD(srli_epi64)(uPrev, 63);
        const Words ln = SIMD(slli_epi64)(aNext, 63), un = SIMD(slli_epi64)(uNext, 63);
        const Words both = SIMD_SI(and)(a, u), lowerOnly = SIMD_SI(andnot)(u, a);
        const Words straight =
            SIMD_SI(andnot)(SIMD_SI(or)(SIMD(slli_epi64)(both, 1), SIMD_SI(and)(lp, up)), both);
        const Words right = SIMD_SI(andnot)(SIMD_SI(or)(SIMD(srli_epi64)(a, 1), ln),
                                            SIMD_SI(and)(lowerOnly, SIMD_SI(or)(SIMD(srli_epi64)(u, 1), un)));
        const Words left = SIMD_SI(andnot)(SIMD_SI(or)(SIMD(slli_epi64)(a, 1), lp),
                                           SIMD_SI(and)(lowerOnly, SIMD_SI(or)(SIMD(slli_epi64)(u, 1), up)));
        // keptContacts, lane by lane.
        const Words found = SIMD_SI(or)(straight, SIMD_SI(or)(right, left));
        const Words boundaries = SIMD_SI(or)(
            SIMD_SI(or)(SIMD_SI(or)(loadWords(startsAbove + k), here),
                        SIMD_SI(or)(SIMD(slli_epi64)(here, 1), SIMD(srli_epi64)(herePrev, 63))),
            SIMD_SI(or)(SIMD(srli_epi64)(here, 1), SIMD(slli_epi64)(hereNext, 63)));
        const Words notContacts = SIMD_SI(xor)(found, allOnes);
        const Words sum = SIMD(add_epi64)(notContacts, SIMD_SI(andnot)(found, boundaries));
        // A lane's carry: made by its own sum, or passed on when its sum is all ones.
        const LaneBits noAbove = lanesEqual(a, zero);
        const LaneBits made = lanesBelow(sum, notContacts) | noAbove;
        const LaneBits passed = lanesEqual(sum, allOnes) & ~noAbove;
        const uint64_t carried = uint64_t(made | passed) + made + pending;
        const LaneBits carries = LaneBits(carried ^ (made | passed) ^ made);
        pending = carried >> kWordLanes & 1;
        const Words reached = SIMD(add_epi64)(sum, onesAt(carries));
        storeInterleaved(contacts + 3 * k, SIMD_SI(and)(found, SIMD_SI(or)(boundaries, reached)), right, left);
    }
    for (; k < words; k++) {
        const Contacts c = contactsOf(above, upper, k, words);
        const uint64_t herePrev = k > 0 ? startsHere[k - 1] >> 63 : 0;
        const uint64_t hereNext = k + 1 < words ? startsHere[k + 1] << 63 : 0;
        contacts[3 * k] = keptContacts(c, startsAbove[k], startsHere[k], herePrev, hereNext, &pending);
        pending |= above[k] == 0;
        contacts[3 * k + 1] = c.right;
        contacts[3 * k + 2] = c.left;
    }
    uint64_t count = 0;
    k = 0;
#if STREVIK_SIMD_BITS == 128
    __m128i counts = _mm_setzero_si128();
    for (; k + 2 <= words; k += 2) {
        counts = _mm_add_epi64(counts, laneBitCounts(_mm_set_epi64x(int64_t(contacts[3 * k + 3]), int64_t(contacts[3 * k]))));
    }
    count = uint64_t(_mm_cvtsi128_si64(counts)) + uint64_t(_mm_extract_epi64(counts, 1));
#endif
    for (; k < words; k++) count += bitCount(contacts[3 * k]);
    return count;
}

// The bitmaps of one row: edges, and strong pixels added to the pair's.
inline void rowBits(const Image* src, RunTables& t, uint32_t row) {
    const uint32_t width = t.width, words = t.words, fullWords = width / 64;
    uint64_t* edges = t.edges + size_t(row) * words;
    uint64_t* strong = t.strong + size_t(row / 2) * words;
    const bool first = row % 2 == 0;
    if (row >= t.height) {
        for (uint32_t k = 0; k < words; k++) edges[k] = 0;
        return;
    }
    const uint8_t* in = src->data + size_t(row) * width;
    for (uint32_t k = 0; k < fullWords; k++) {
        uint64_t s;
        // The pass reads the image once, two rows at a time, at the speed of
        // memory: a line asked for 4 KiB ahead of each row's reads arrives in
        // time where the hardware's own prefetch did not (5 % to 20 % of the
        // kernel's time measured). A prefetch past the image faults nothing;
        // its address is reckoned as an integer, as no pointer may point there.
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(in) + 64 * size_t(k) + 4096), _MM_HINT_T0);
        bitsOfBytes(in + 64 * k, &edges[k], &s);
        strong[k] = first ? s : strong[k] | s;
    }
    if (fullWords < words) {
        // The last pixels of the row, copied so that nothing past it is read.
        alignas(64) uint8_t tail[64] = {};
        for (uint32_t x = 64 * fullWords; x < width; x++) tail[x - 64 * fullWords] = in[x];
        uint64_t s;
        bitsOfBytes(tail, &edges[fullWords], &s);
        strong[fullWords] = first ? s : strong[fullWords] | s;
    }
}

// The first pass, a pair of rows at a time: the bitmaps, the runs and their
// numbers, the contacts (t.contacts), and the work they hold: runs, runs of
// strong pixels and contacts (events), and the 2x2 blocks holding an edge
// (the units of the labelling of blocks). At the end of each band it chooses
// how the band is labelled (every band by runs when `limits` is null); the
// runs of a band of blocks are dropped, but their first columns (t.starts)
// stay for the contacts of the pair below.
// A bitmap written from its first bit on, n bits at a time (n < 64): the
// word being filled is held in `word` and stored each time, so that no
// store is read back.
struct BitWriter {
    uint64_t* words;
    uint64_t word;
    uint32_t at;
};
inline void putBits(BitWriter* w, uint64_t v, uint32_t n) {
    const uint32_t at = w->at, b = at % 64;
    const uint64_t word = w->word | v << b;
    w->words[at / 64] = word;
    // The bits past the word (none unless it is filled), and the word kept
    // unless it is: without a branch, as its outcome is seldom predictable.
    const uint64_t high = (v >> 1) >> (63 - b);
    const uint64_t filled = 0 - uint64_t((b + n) / 64);
    w->at = at + n;
    w->word = high | (word & ~filled);
}
// n zero bits, any number of them.
inline void putZeroBits(BitWriter* w, uint32_t n) {
    const uint32_t end = w->at + n;
    w->words[w->at / 64] = w->word;
    for (uint32_t i = w->at / 64 + 1; i <= end / 64; i++) w->words[i] = 0;
    if (end / 64 != w->at / 64) w->word = 0;
    w->at = end;
}
// n one bits, any number of them.
inline void putOneBits(BitWriter* w, uint32_t n) {
    for (; n >= 32; n -= 32) putBits(w, 0xffffffffu, 32);
    putBits(w, (uint64_t(1) << n) - 1, n);
}
// The last word, and a zero word after it.
inline void finishBits(BitWriter* w) {
    w->words[w->at / 64] = w->word;
    w->words[w->at / 64 + 1] = 0;
}

// The strengths of the runs whose column after their last lies in this
// word, in run order (they follow the runs before them, less the one going
// on from the word before). The strong bits added to the run bits carry out
// of each run holding one, and only those, into that column; the carry out
// of a word goes on into the next (*strongCarry), as in writeOutput.
inline void putRunStrengths(BitWriter* strengths, uint64_t bits, uint64_t strong, uint64_t carry,
                            uint64_t* strongCarry) {
    uint64_t sum;
    const bool out = __builtin_add_overflow(bits, strong, &sum);
    const bool outToo = __builtin_add_overflow(sum, *strongCarry, &sum);
    *strongCarry = uint64_t(out | outToo);
    const uint64_t after = ~bits & ((bits << 1) | carry);
    putBits(strengths, extractBits(sum & ~bits, after), bitCount(after));
}

// The strengths of the runs of pair p, in run order: only for a band labelled
// by runs, at its end, while its bitmaps are still in the cache.
// A pair without a strong pixel has only weak runs (`runs` of them), one
// without a weak one only strong runs: common in images of long runs.
inline void putPairStrengths(const RunTables& t, BitWriter* strengths, uint32_t p, uint32_t runs) {
    const uint64_t* upper = edgeRow(t, 2 * p);
    const uint64_t* lower = edgeRow(t, 2 * p + 1);
    const uint64_t* strong = t.strong + size_t(p) * t.words;
    uint64_t anyStrong = 0, anyWeak = 0;
    for (uint32_t k = 0; k < t.words; k++) {
        anyStrong |= strong[k];
        anyWeak |= (upper[k] | lower[k]) & ~strong[k];
    }
    if (anyStrong == 0 || anyWeak == 0) {
        if (anyStrong == 0) {
            putZeroBits(strengths, runs);
        } else {
            putOneBits(strengths, runs);
        }
        return;
    }
    uint64_t carry = 0, strongCarry = 0;
    for (uint32_t k = 0; k < t.words; k++) {
        const uint64_t bits = upper[k] | lower[k];
        putRunStrengths(strengths, bits, strong[k], carry, &strongCarry);
        carry = bits >> 63;
    }
    // A run in the last column of a row of whole words ends past them.
    if (carry != 0) putBits(strengths, strongCarry, 1);
}

inline bool runBandIsCheaper(const HysteresisLimits& limits, uint64_t events, uint64_t blocks) {
    return uint64_t(limits.eventCost) * events <= uint64_t(limits.blockCost) * blocks;
}
template <bool Bits>
void findRuns(const Image* src, RunTables& t, const HysteresisLimits* limits) {
    const uint32_t words = t.words;
    const uint32_t bandPairs = limits != nullptr && limits->bandPairs != 0 ? limits->bandPairs : t.pairs;
    uint64_t events = 0, blocks = 0;
    uint32_t runs = 0, bandStart = 0, bandRuns = 0;
    BitWriter strengths = {t.strongRuns, 0, 0};
    for (uint32_t p = 0; p < t.pairs; p++) {
        rowBits(src, t, 2 * p);
        rowBits(src, t, 2 * p + 1);
        const uint64_t* upper = edgeRow(t, 2 * p);
        const uint64_t* lower = edgeRow(t, 2 * p + 1);
        const uint64_t* strong = t.strong + size_t(p) * words;
        uint64_t* starts = t.starts + size_t(p) * words;
        uint32_t* before = t.before + size_t(p) * words;
        uint64_t carry = 0, strongCarry = 0;
        for (uint32_t k = 0; k < words; k++) {
            const uint64_t bits = upper[k] | lower[k];
            before[k] = runs;
            if ((bits | carry) == 0) {
                // Nothing here, nor a stretch going on from the word before.
                starts[k] = 0;
                strongCarry = 0;
                continue;
            }
            const uint64_t runStarts = stretchStarts(bits, carry);
            starts[k] = runStarts;
#if STREVIK_SIMD_BITS == 128
            const __m128i n = laneBitCounts(_mm_set_epi64x(int64_t(stretchStarts(strong[k], strongCarry)), int64_t(runStarts)));
            runs += uint32_t(_mm_cvtsi128_si32(n));
            events += uint32_t(_mm_extract_epi16(n, 4));
#else
            runs += bitCount(runStarts);
            events += bitCount(stretchStarts(strong[k], strongCarry));
#endif
            blocks += bitCount((bits | bits >> 1) & kBlockBits);
            strongCarry = strong[k] >> 63;
            carry = bits >> 63;
        }
        events += pairContacts(t, p);
        t.densePair[p] = 0;
        if (p + 1 < t.pairs && p + 1 - bandStart < bandPairs) continue;
        // The band ends: labelled by runs or by blocks, whichever its counts make cheaper.
        const uint32_t band = bandStart / bandPairs;
        if (limits != nullptr && ((band < 64 && (limits->blockBands >> band & 1) != 0) ||
                                  !runBandIsCheaper(*limits, events + runs - bandRuns, blocks))) {
            // Its runs are dropped: the runs after it are numbered on from those before it.
            for (uint32_t q = bandStart; q <= p; q++) {
                t.densePair[q] = 1;
                for (uint32_t k = 0; k < words; k++) t.before[size_t(q) * words + k] = bandRuns;
            }
            runs = bandRuns;
            t.denseBlocks += uint32_t(blocks);
        } else if constexpr (Bits) {
            // The strengths of the band's runs, while its bitmaps are at hand.
            for (uint32_t q = bandStart; q <= p; q++) {
                const uint32_t end = q < p ? t.before[size_t(q + 1) * words] : runs;
                putPairStrengths(t, &strengths, q, end - t.before[size_t(q) * words]);
            }
        }
        events = blocks = 0;
        bandStart = p + 1;
        bandRuns = runs;
    }
    t.runs = runs;
    if constexpr (Bits) finishBits(&strengths);
}

// The root of run r's group. Most runs are a root or link straight to one,
// so two steps are taken without a test; a longer chain is walked with path
// halving (the grandparent is smaller still).
inline uint32_t rootOf(uint32_t* parent, uint32_t r) {
    uint32_t up = parent[r];
    uint32_t top = parent[up];
    if (top == up) return up;
    r = top;
    while (parent[r] != r) {
        up = parent[parent[r]];
        parent[r] = up;
        r = up;
    }
    return r;
}

// Joins the groups of nodes a and b, whatever their numbers, and returns the root of the joined group.
inline uint32_t unite(uint32_t* parent, uint32_t a, uint32_t b) {
    const uint32_t rootA = rootOf(parent, a), rootB = rootOf(parent, b);
    const uint32_t low = rootA < rootB ? rootA : rootB, high = rootA ^ rootB ^ low;
    parent[high] = low;
    return low;
}

// Joins the groups of runs a and b: the larger root links to the smaller.
// Without a test, as two runs in contact are already joined about as often
// as not: a root linked to itself stays one. The strengths are gathered
// after the last join.
//
// b is a run of the pair being joined with the pair above it (a). While b
// is still a root it is alone in its group: only a root smaller than every
// run of its pair (one of the pair above's groups) is ever linked to, so
// nothing links to b yet. Its first join, the usual one, then needs a's
// root alone.
inline void join(RunTables& t, uint32_t a, uint32_t b) {
    if (t.parent[b] == b) {
        t.parent[b] = rootOf(t.parent, a);
        return;
    }
    unite(t.parent, a, b);
}

// ---- the dense bands, labelled by 2x2 blocks as the scalar labelling labels
// every image (Hysteresis.cpp, labelBlockRow and labelBlock): the same touch
// rule and the same decisions per block, computed from the bitmaps, 32
// blocks a word at the even bits (block j of a word covers its columns 2j
// and 2j + 1), and the groups joined in the union-find of the runs. So a
// dense band costs the scalar labelling's work per block without its work
// per pixel (its marks, and the words it loads for each window).


inline uint32_t* groupsOf(const RunTables& t, uint32_t p) {
    return t.groups + size_t(t.groupRow[p]) * t.blockColumns;
}

// The row of groups of a run pair p right above a dense band: each block
// holding an edge in the pair's lower row takes the run that holds that
// edge (a block's two columns are one run when both hold one), so that the
// band's first blocks touch runs as they touch the blocks above them.
inline void groupsOfRuns(const RunTables& t, uint32_t p) {
    const uint64_t* lower = edgeRow(t, 2 * p + 1);
    uint32_t* const g = groupsOf(t, p);
    for (uint32_t k = 0; k < t.words; k++) {
        for (uint64_t m = (lower[k] | lower[k] >> 1) & kBlockBits; m != 0; m &= m - 1) {
            const uint32_t b = lowestBit(m);
            const uint32_t x = 64 * k + b + uint32_t(~lower[k] >> b & 1);
            g[32 * k + b / 2] = runAt(t, p, x);
        }
    }
}

// Labels the blocks of dense pair p: each block holding an edge takes the
// group of the first block it touches (above, above-left, above-right, left),
// or opens a new one, and joins the groups of the others it touches.
inline void labelDensePair(RunTables& t, uint32_t p) {
    const uint32_t words = t.words;
    if (p > 0 && t.densePair[p - 1] == 0) groupsOfRuns(t, p - 1);
    const uint64_t* above = p > 0 ? edgeRow(t, 2 * p - 1) : edgeRow(t, 2 * t.pairs);
    const uint64_t* top = edgeRow(t, 2 * p);
    const uint64_t* bottom = edgeRow(t, 2 * p + 1);
    const uint64_t* strong = t.strong + size_t(p) * words;
    uint32_t* const row = groupsOf(t, p);
    const ptrdiff_t columns = ptrdiff_t(t.blockColumns);
    const ptrdiff_t neighbours[4] = {-columns, -columns - 1, -columns + 1, -1};  // Q, P, R, S
    // For each combination of touches, the first touching block (the block's
    // own entry, read but not used, when none touches).
    ptrdiff_t firstTouch[16];
    firstTouch[0] = 0;
    for (uint32_t touching = 1; touching < 16; touching++) firstTouch[touching] = neighbours[lowestBit(touching)];
    uint32_t* const parent = t.parent;
    uint8_t* const strongRun = t.strongRun;
    // The entry past the last possible group takes the strength writes of blocks without a 255.
    const uint32_t sink = t.runs + t.denseBlocks + 1;
    uint32_t next = t.nodes;
    for (uint32_t k = 0; k < words; k++) {
        const uint64_t occupied = (top[k] | top[k] >> 1 | bottom[k] | bottom[k] >> 1) & kBlockBits;
        if (occupied != 0) {
            const Touches<uint64_t> touch = blockTouches(above, top, bottom, k, words);
            const uint64_t strongBlocks = strong[k] | strong[k] >> 1;
            uint32_t* const g = row + 32 * k;
            // Most blocks of a regular pattern touch the block above alone: all
            // the word's blocks take the groups above (those holding a 255 make
            // theirs strong), and the others, in order, are labelled over them. (Entries of blocks without an
            // edge get a copy too, never read; the copy of a row's last word
            // reaches into rows not labelled yet, or the table's slack.)
            const uint64_t aboveOnly = aboveOnlyBlocks(touch, occupied);
            // Q and P of block j at bits 2j and 2j + 1, R and S likewise.
            const uint64_t touchQP = (touch.q & kBlockBits) | (touch.p & kBlockBits) << 1;
            const uint64_t touchRS = (touch.r & kBlockBits) | (touch.s & kBlockBits) << 1;
            if (aboveOnly != 0) {
                for (uint32_t i = 0; i < 32; i++) g[i] = g[i - columns];
                for (uint64_t m = aboveOnly & strongBlocks; m != 0; m &= m - 1) strongRun[g[lowestBit(m) / 2]] = 1;
            }
            for (uint64_t m = occupied & ~aboveOnly; m != 0; m &= m - 1) {
                const uint32_t b = lowestBit(m);
                const uint32_t touching = uint32_t(touchQP >> b & 3) | uint32_t(touchRS >> b & 3) << 2;
                uint32_t* const own = g + b / 2;
                // The next group's entries are set whether or not this block opens it.
                parent[next] = next;
                strongRun[next] = 0;
                const uint32_t opens = touching == 0;
                uint32_t group = (own[firstTouch[touching]] & (opens - 1)) | (next & (0u - opens));
                next += opens;
                for (uint32_t rest = touching & (touching - 1); rest != 0; rest &= rest - 1) {
                    const uint32_t other = own[neighbours[lowestBit(rest)]];
                    if (other != group) group = unite(parent, group, other);
                }
                *own = group;
                const uint32_t isStrong = uint32_t(strongBlocks >> b & 1);
                strongRun[sink ^ ((group ^ sink) & (0u - isStrong))] = 1;
            }
        }
    }
    t.nodes = next;
}

// The joins of run pair p right below a dense band: the contacts the first
// pass kept, each joining the group of the block above it to the run below.
// (They were kept as between the runs of the pair above: a run of a dense
// pair is one group, its blocks touch one after the other.)
inline void joinBelowBlocks(RunTables& t, uint32_t p) {
    const uint32_t* const above = groupsOf(t, p - 1);
    for (uint32_t k = 0; k < t.words; k++) {
        const uint64_t* c = t.contacts + 3 * (size_t(p) * t.words + k);
        const uint64_t right = c[1], left = c[2];
        for (uint64_t m = c[0]; m != 0; m &= m - 1) {
            const uint32_t b = lowestBit(m), x = 64 * k + b;
            const uint32_t a = above[x / 2];
            const uint32_t toRight = uint32_t(right >> b & 1), toLeft = uint32_t(left >> b & 1);
            unite(t.parent, a, runAt(t, p, x + toRight - (toLeft & ~toRight)));
            if ((toRight & toLeft) != 0) unite(t.parent, a, runAt(t, p, x - 1));
        }
    }
}

// The output of dense pair p: an edge pixel is kept when its block's group is strong.
inline void writeDensePair(const RunTables& t, uint8_t* out, uint32_t p) {
    const uint32_t width = t.width;
    const uint64_t* upper = edgeRow(t, 2 * p);
    const uint64_t* lower = edgeRow(t, 2 * p + 1);
    const uint32_t* const row = groupsOf(t, p);
    uint8_t* const outUpper = out + size_t(2 * p) * width;
    uint8_t* const outLower = 2 * p + 1 < t.height ? outUpper + width : nullptr;
    for (uint32_t k = 0; k < t.words; k++) {
        uint64_t kept = 0;
        for (uint64_t m = (upper[k] | upper[k] >> 1 | lower[k] | lower[k] >> 1) & kBlockBits; m != 0; m &= m - 1) {
            const uint32_t b = lowestBit(m);
            kept |= uint64_t(t.strongRun[row[32 * k + b / 2]]) << b;
        }
        kept |= kept << 1;
        t.keptRows[k] = kept & upper[k];
        t.keptRows[t.words + k] = kept & lower[k];
    }
    writeRow(outUpper, t.keptRows, width);
    if (outLower != nullptr) writeRow(outLower, t.keptRows + t.words, width);
}

// Joins the runs of the entries [e, end) of one pair's list, in column
// order. The runs of this pair (the second of each entry) never decrease
// along it, so an entry whose run b differs from the one before is b's
// first join, where b is alone in its group (see join). It links to a's
// grandparent, a run of a's group numbered no higher than a, without a
// search for the root: b's chain of links to the root is then one link
// shorter than a's (or one link), so chains grow only where groups join. The
// entries after it with the same b join a's root to the root of b's group,
// searched from a run of that group kept in a register (nodeB); read back
// from parent[] just after it was written, b's link stalled the loop.
inline void joinInOrder(uint32_t* parent, const uint32_t* e, const uint32_t* end) {
    uint32_t lastB = ~uint32_t(0), nodeB = 0;
    for (; e < end; e += 2) {
        const uint32_t a = e[0], b = e[1];
        if (b != lastB) {
            const uint32_t up = parent[parent[a]];
            parent[b] = up;
            lastB = b;
            nodeB = up;
        } else {
            nodeB = unite(parent, a, nodeB);
        }
    }
}

// Appends `base` + the position of each set bit of m to list and returns the
// new end. The positions go four at a time, whatever their number (the
// entries past the end are scratch), so that a word with up to four bits
// takes no branch that depends on their count: the list is then worked
// through in one loop per pair instead of one short loop per word, whose
// exits would mostly be mispredicted.
inline uint32_t* appendBits(uint32_t* list, uint64_t m, uint32_t base, uint32_t step) {
    uint32_t* const end = list + bitCount(m);
    do {
        for (int i = 0; i < 4; i++) {
            // The top bit stands in for an empty word, whose lowest bit is undefined.
            list[i] = base + step * lowestBit(m | (uint64_t(1) << 63));
            m &= m - 1;
        }
        list += 4;
    } while (m != 0);
    return end;
}

// Appends, for each contact of m in a word, the numbers of the two runs it
// joins: aLast + the number of runs of the pair above starting up to its
// column (startsAbove), and bLast + the number of those of this pair in
// `belowStarts` up to it. Its mask of columns up to itself is m ^ (m - 1)
// with the contacts before it cleared from m, so a contact costs two counts
// and no bit position. Four contacts at a time, as appendBits, two entries each.
inline uint32_t* appendJoins(uint32_t* list, uint64_t m, uint32_t aLast, uint64_t startsAbove, uint32_t bLast,
                             uint64_t belowStarts) {
    uint32_t* const end = list + 2 * bitCount(m);
#if STREVIK_SIMD_BITS == 128
    // Without POPCNT: both counts of a contact in one vector.
    const __m128i starts = _mm_set_epi64x(int64_t(belowStarts), int64_t(startsAbove));
    const __m128i last = _mm_setr_epi32(int(aLast), int(bLast), int(aLast), int(bLast));
    do {
        __m128i n[4];
        for (int i = 0; i < 4; i++) {
            const uint64_t before = m - 1, through = m ^ before;
            n[i] = laneBitCounts(_mm_and_si128(starts, _mm_set1_epi64x(int64_t(through))));
            m &= before;
        }
        // Counts of at most 64: PACKUSDW keeps each lane's low half, the counts of two contacts a vector.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(list), _mm_add_epi32(_mm_packus_epi32(n[0], n[1]), last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(list + 4), _mm_add_epi32(_mm_packus_epi32(n[2], n[3]), last));
        list += 8;
    } while (m != 0);
#else
    do {
        for (int i = 0; i < 4; i++) {
            // An empty word gives all columns: scratch entries.
            const uint64_t before = m - 1, through = m ^ before;
            list[2 * i] = aLast + bitCount(startsAbove & through);
            list[2 * i + 1] = bLast + bitCount(belowStarts & through);
            m &= before;
        }
        list += 8;
    } while (m != 0);
#endif
    return end;
}

// The run starts of this pair counted for the run below each contact, for
// appendJoins: a straight contact and a left one (whose column before holds
// an edge of the upper row, so no run starts at its own column) lie over
// the run holding their column, counted by `here`. A right contact at x lies
// over the run holding x + 1: when that run starts at x + 1 (bit 63 of
// hereNext for the word after), column x holds no edge and no run starts
// there, and the start is counted at x instead.
inline uint64_t startsBelowContacts(uint64_t right, uint64_t here, uint64_t hereNext) {
    const uint64_t startsNext = right & ((here >> 1) | hereNext);
    return (here & ~(startsNext << 1)) | startsNext;
}

// The strengths of the runs, as bits, to their bytes, 64 runs at a time
// (or'ed into the bytes where `join`).
inline void bytesOfRunBits(RunTables& t, bool join) {
#if STREVIK_SIMD_BITS == 512
    const uint32_t runWords = (t.runs + 63) / 64;
    for (uint32_t w = 0; w < runWords; w++) {
        const __mmask64 present = w + 1 < runWords ? ~__mmask64(0) : __mmask64(~uint64_t(0) >> (64 * runWords - t.runs));
        uint8_t* const bytes = t.strongRun + 64 * size_t(w);
        __m512i strong = _mm512_maskz_mov_epi8(t.strongRuns[w], _mm512_set1_epi8(1));
        if (join) strong = _mm512_or_si512(strong, _mm512_maskz_loadu_epi8(present, bytes));
        _mm512_mask_storeu_epi8(bytes, present, strong);
    }
#else
    const uint32_t fullWords = t.runs / 64;
    const simd::Ints one = SIMD(set1_epi8)(1);
    for (uint32_t w = 0; w < fullWords; w++) {
        uint8_t* const bytes = t.strongRun + 64 * size_t(w);
        for (uint32_t i = 0; i < 64; i += simd::kBytes) {
            simd::Ints strong = SIMD_SI(and)(bytesOfBits(uint32_t(t.strongRuns[w] >> i)), one);
            if (join) strong = SIMD_SI(or)(strong, simd::load(bytes + i));
            simd::store(bytes + i, strong);
        }
    }
    for (uint32_t r = 64 * fullWords; r < t.runs; r++) {
        const uint8_t strong = uint8_t(t.strongRuns[r / 64] >> (r % 64) & 1);
        t.strongRun[r] = join ? uint8_t(t.strongRun[r] | strong) : strong;
    }
#endif
}

// And back: the bytes of the runs (0 or 1) to their bits.
inline void runBitsOfBytes(RunTables& t) {
    const uint32_t runWords = (t.runs + 63) / 64;
#if STREVIK_SIMD_BITS == 512
    for (uint32_t w = 0; w < runWords; w++) {
        const __mmask64 present = w + 1 < runWords ? ~__mmask64(0) : __mmask64(~uint64_t(0) >> (64 * runWords - t.runs));
        const __m512i strong = _mm512_maskz_loadu_epi8(present, t.strongRun + 64 * size_t(w));
        t.strongRuns[w] = _mm512_test_epi8_mask(strong, strong);
    }
#else
    const uint32_t fullWords = t.runs / 64;
    for (uint32_t w = 0; w < fullWords; w++) {
        const uint8_t* const bytes = t.strongRun + 64 * size_t(w);
        uint64_t weak = 0;
        for (uint32_t i = 0; i < 64; i += simd::kBytes) {
            const simd::Ints strong = simd::load(bytes + i);
            weak |= uint64_t(uint32_t(SIMD(movemask_epi8)(SIMD(cmpeq_epi8)(strong, SIMD_SI(setzero)())))) << i;
        }
        t.strongRuns[w] = ~weak;
    }
    if (fullWords < runWords) {
        uint64_t strong = 0;
        for (uint32_t r = 64 * fullWords; r < t.runs; r++) strong |= uint64_t(t.strongRun[r] != 0) << (r % 64);
        t.strongRuns[fullWords] = strong;
    }
#endif
}

// The second pass: every run's group and strength. `list` has room for
// 8 * width + 32 entries.
template <bool Bits>
void joinRuns(RunTables& t, uint32_t* list) {
    const uint32_t words = t.words;
    // Held in locals: the byte stores to strongRun could otherwise alias the
    // tables' fields, which each loop would then load again at every step.
    uint32_t* const parent = t.parent;
    uint8_t* const strongRun = t.strongRun;
    uint32_t* const bothList = list + 6 * size_t(t.width) + 16;
    // Where bands of blocks are, their blocks take runs (any root) as their
    // groups and mark them strong in bytes: with strengths as bits, the
    // runs' bytes are then cleared first and joined with their bits after
    // the joins.
    const bool blockBands = t.groupRows != 0;
    if constexpr (Bits) {
        if (blockBands) {
            for (uint32_t r = 0, runs = t.runs; r < runs; r++) strongRun[r] = 0;
        }
    }
    for (uint32_t p = 0; p < t.pairs; p++) {
        if (t.densePair[p] != 0) {
            labelDensePair(t, p);
            continue;
        }
        const uint32_t first = t.before[size_t(p) * words];
        const uint32_t end = p + 1 < t.pairs ? t.before[size_t(p + 1) * words] : t.runs;
        const uint64_t* const startsHere = t.starts + size_t(p) * words;
        const uint32_t* const beforeHere = t.before + size_t(p) * words;
        for (uint32_t r = first; r < end; r++) parent[r] = r;
        uint32_t* listEnd = list;
        if constexpr (!Bits) {
            // The strong runs, from the first pixel of each stretch of strong ones.
            for (uint32_t r = first; r < end; r++) strongRun[r] = 0;
            const uint64_t* strong = t.strong + size_t(p) * words;
            uint64_t strongCarry = 0;
            for (uint32_t k = 0; k < words; k++) {
                const uint64_t starts = stretchStarts(strong[k], strongCarry);
                strongCarry = strong[k] >> 63;
                if (starts != 0) listEnd = appendBits(listEnd, starts, 64 * k, 1);
            }
            for (const uint32_t* e = list; e < listEnd; e++) {
                const uint32_t x = *e;
                strongRun[beforeHere[x / 64] + bitCount(startsHere[x / 64] & bitsThrough(x % 64)) - 1] = 1;
            }
        }
        if (p == 0) continue;
        if (t.densePair[p - 1] != 0) {
            joinBelowBlocks(t, p);
            continue;
        }
        const uint64_t* contacts = t.contacts + 3 * size_t(p) * words;
        const uint64_t* startsAbove = t.starts + size_t(p - 1) * words;
        const uint32_t* beforeAbove = t.before + size_t(p - 1) * words;
        listEnd = list;
        uint32_t* bothEnd = bothList;
        for (uint32_t k = 0; k < words; k++) {
            const uint64_t kept = contacts[3 * k], right = contacts[3 * k + 1], left = contacts[3 * k + 2];
            if (kept == 0) continue;
            const uint64_t here = startsHere[k];
            const uint64_t hereNext = k + 1 < words ? startsHere[k + 1] << 63 : 0;
            // Numbered from the run before the word's first.
            const uint32_t aLast = beforeAbove[k] - 1, bLast = beforeHere[k] - 1;
            // One list for the three kinds, in column order; a column touching
            // both diagonals, rare, gets its left one in a list apart (counted
            // as a left contact), joined after the first.
            const uint64_t both = right & left & kept;
            listEnd = appendJoins(listEnd, kept, aLast, startsAbove[k], bLast, startsBelowContacts(right, here, hereNext));
            if (both != 0) bothEnd = appendJoins(bothEnd, both, aLast, startsAbove[k], bLast, here);
        }
        joinInOrder(t.parent, list, listEnd);
        for (const uint32_t* e = bothList; e < bothEnd; e += 2) join(t, e[0], e[1]);
    }
    // The runs' strengths as bits to bytes (where bands of blocks are, joined with the bytes those marked).
    if constexpr (Bits) bytesOfRunBits(t, blockBands);
    // Every run to its root, in increasing order (a run's parent is smaller,
    // so it already points at the root), its strength gathered at the root;
    // then every run takes its root's.
    const uint32_t nodes = t.nodes;
    for (uint32_t r = 0; r < nodes; r++) {
        const uint32_t root = parent[parent[r]];
        parent[r] = root;
        strongRun[root] |= strongRun[r];
    }
    for (uint32_t r = 0; r < nodes; r++) strongRun[r] = strongRun[parent[r]];
    // And back to bits for the output.
    if constexpr (Bits) runBitsOfBytes(t);
}

// The third pass: the output. The kept runs of a word are filled from their
// first bits by one addition: a run's first bit added to the bitmap carries
// through the run and clears it, and stops at the empty column after it; the
// carry out of a word goes on into the next. With strengths as bytes,
// strongRun has 4 entries of scratch past the runs, for the first bits
// taken four at a time; with strengths as bits, those of a word's runs are
// deposited onto their first bits at once. Each pair's two rows are then
// written from its kept bits (writeRow).
template <bool Bits>
void writeOutput(RunTables& t, uint8_t* out) {
    const uint32_t width = t.width, words = t.words;
    uint64_t* const keptUpper = t.keptRows;
    uint64_t* const keptLower = t.keptRows + words;
    // In locals, as the output's byte stores could alias the tables' fields.
    const uint32_t* const before = t.before;
    const uint8_t* const strongRun = t.strongRun;
    for (uint32_t p = 0; p < t.pairs; p++) {
        if (t.densePair[p] != 0) {
            writeDensePair(t, out, p);
            continue;
        }
        const uint64_t* upper = edgeRow(t, 2 * p);
        const uint64_t* lower = edgeRow(t, 2 * p + 1);
        const uint64_t* starts = t.starts + size_t(p) * words;
        uint32_t r = before[size_t(p) * words];
        uint64_t carry = 0;
        uint8_t* outUpper = out + size_t(2 * p) * width;
        uint8_t* outLower = 2 * p + 1 < t.height ? outUpper + width : nullptr;
        for (uint32_t k = 0; k < words; k++) {
            const uint64_t bits = upper[k] | lower[k];
            uint64_t keptStarts = 0;
            if constexpr (Bits) {
                // The words past the last run's are written (finishBits).
                r = before[size_t(p) * words + k];
                const uint64_t* strength = t.strongRuns + r / 64;
                const uint64_t strengths = (strength[0] >> (r % 64)) | ((strength[1] << 1) << (63 - r % 64));
                keptStarts = depositBits(strengths, starts[k]);
            } else {
                uint64_t s = starts[k];
                const uint32_t next = r + bitCount(s);
                while (s != 0) {
                    for (uint32_t i = 0; i < 4; i++, r++) {
                        const uint64_t present = s != 0;
                        keptStarts |= (uint64_t(strongRun[r]) & present) << (lowestBit(s | (uint64_t(1) << 63)));
                        s &= s - 1;
                    }
                }
                r = next;
            }
            const uint64_t sum = bits + keptStarts;
            const uint64_t carried = sum + carry;
            carry = uint64_t(sum < bits) | uint64_t(carried < sum);
            const uint64_t kept = bits & ~carried;
            keptUpper[k] = kept & upper[k];
            keptLower[k] = kept & lower[k];
        }
        writeRow(outUpper, keptUpper, width);
        if (outLower != nullptr) writeRow(outLower, keptLower, width);
    }
    // The non-temporal stores seen by every core before the stage returns.
    _mm_sfence();
}

template <bool Bits>
int labelEdges(const Image* src, uint8_t* out, const HysteresisLimits* limits) {
    if (src->width == 0 || src->height == 0) return kHysteresisLabelled;
    RunTables t = {};
    t.width = src->width;
    t.height = src->height;
    t.words = (t.width + 63) / 64;
    t.pairs = (t.height + 1) / 2;
    const size_t pairWords = size_t(t.pairs) * t.words;
    // One more row, empty: the row above the first pair.
    t.edges = static_cast<uint64_t*>(malloc((2 * pairWords + t.words) * sizeof(uint64_t)));
    t.strong = static_cast<uint64_t*>(malloc(pairWords * sizeof(uint64_t)));
    t.starts = static_cast<uint64_t*>(malloc(pairWords * sizeof(uint64_t)));
    t.before = static_cast<uint32_t*>(malloc(pairWords * sizeof(uint32_t)));
    t.contacts = static_cast<uint64_t*>(malloc(3 * pairWords * sizeof(uint64_t)));
    t.densePair = static_cast<uint8_t*>(malloc(t.pairs));
    t.keptRows = static_cast<uint64_t*>(malloc(2 * size_t(t.words) * sizeof(uint64_t)));
    bool firstTables = t.edges != nullptr && t.strong != nullptr && t.starts != nullptr && t.before != nullptr &&
                       t.contacts != nullptr && t.densePair != nullptr && t.keptRows != nullptr;
    if constexpr (Bits) {
        // A word of a pair holds at most 32 runs' starts; two words more,
        // written and read past the last run.
        t.strongRuns = static_cast<uint64_t*>(malloc(((pairWords + 1) / 2 + 2) * sizeof(uint64_t)));
        firstTables = firstTables && t.strongRuns != nullptr;
    }
    uint32_t* list = nullptr;
    int outcome = kHysteresisNoMemory;
    if (firstTables) {
        for (uint32_t k = 0; k < t.words; k++) t.edges[2 * pairWords + k] = 0;
        findRuns<Bits>(src, t, limits);
        t.nodes = t.runs;
        // Rows of groups for the dense pairs and the run pair above each dense band.
        t.blockColumns = (t.width + 1) / 2;
        t.groupRow = static_cast<uint32_t*>(malloc(size_t(t.pairs) * sizeof(uint32_t)));
        bool tables = t.groupRow != nullptr;
        if (tables) {
            for (uint32_t p = 0; p < t.pairs; p++) {
                if (t.densePair[p] != 0 || (p + 1 < t.pairs && t.densePair[p + 1] != 0)) t.groupRow[p] = t.groupRows++;
            }
            if (t.groupRows != 0) {
                // Cleared, so that no entry is read before it is written; 32 entries of slack for labelDensePair.
                t.groups = static_cast<uint32_t*>(calloc(size_t(t.groupRows) * t.blockColumns + 32, sizeof(uint32_t)));
                tables = t.groups != nullptr;
            }
        }
        // Past the runs: a group for each block of the dense bands at most,
        // the entries of the next group and of the strength sink, and four
        // entries of scratch for the passes that take four at a time.
        const size_t nodes = size_t(t.runs) + t.denseBlocks + 2;
        t.parent = static_cast<uint32_t*>(malloc((nodes + 4) * sizeof(uint32_t)));
        t.strongRun = static_cast<uint8_t*>(malloc(nodes + 4));
        list = static_cast<uint32_t*>(malloc((8 * size_t(t.width) + 32) * sizeof(uint32_t)));
        if (tables && t.parent != nullptr && t.strongRun != nullptr && list != nullptr) {
            for (uint32_t i = 0; i < 4; i++) t.strongRun[t.runs + i] = 0;
            joinRuns<Bits>(t, list);
            writeOutput<Bits>(t, out);
            outcome = kHysteresisLabelled;
        }
    }
    free(list);
    free(t.groups);
    free(t.groupRow);
    free(t.keptRows);
    free(t.densePair);
    free(t.strongRun);
    free(t.strongRuns);
    free(t.parent);
    free(t.contacts);
    free(t.before);
    free(t.starts);
    free(t.strong);
    free(t.edges);
    return outcome;
}

}  // namespace STREVIK_SIMD_SET
}  // namespace

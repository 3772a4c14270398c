// The vector layer of the kernels written once for every instruction set.
//
// Each kernel unit is compiled with the flags of exactly one set, and this
// header gives it that set's vectors: 16 bytes with SSE4.1, 32 with AVX2, 64
// with AVX-512 (F, BW, VL). A lane-wise operation is written SIMD(op) or
// SIMD_SI(op) and names the set's own instruction: SIMD(max_epu8) is
// _mm_max_epu8, _mm256_max_epu8 or _mm512_max_epu8, SIMD_SI(or) is
// _mm_or_si128, _mm256_or_si256 or _mm512_or_si512. So a kernel body reads
// like intrinsics code and is the same algorithm at every width. Where the
// instructions really differ (comparison masks, lane-crossing packs and
// shifts), a small function below settles it once.
//
// Everything has internal linkage: units of different sets define the same
// names differently, and a shared inline definition would let the linker
// keep one set's code for all of them. The kernel bodies that include this
// header keep theirs in an unnamed namespace for the same reason, and inside
// it in the namespace of the set (STREVIK_SIMD_SET: sse41, avx2 or avx512),
// so that symbols, profiles and stack traces say which copy ran. A unit
// calls its body through that name (avx2::convertToGrey), which also stops a
// unit built with another set's flags from compiling.
#pragma once

#include <stdint.h>

// GCC 12's AVX-512 intrinsics start from a self-initialised "undefined"
// vector, which -Wmaybe-uninitialized reports wherever they are inlined (GCC
// bug 105593, fixed in GCC 13); the report is silenced for the header's own
// lines only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__)
#define STREVIK_SIMD_BITS 512
#define STREVIK_SIMD_SET avx512
#define SIMD(op) _mm512_##op
#elif defined(__AVX2__)
#define STREVIK_SIMD_BITS 256
#define STREVIK_SIMD_SET avx2
#define SIMD(op) _mm256_##op
#elif defined(__SSE4_1__)
#define STREVIK_SIMD_BITS 128
#define STREVIK_SIMD_SET sse41
#define SIMD(op) _mm_##op
#else
#error "a kernel unit is compiled with the flags of SSE4.1, AVX2 or AVX-512 (F, BW, VL)"
#endif
#define STREVIK_SIMD_PASTE(a, b) STREVIK_SIMD_PASTE_(a, b)
#define STREVIK_SIMD_PASTE_(a, b) a##b
// The whole-register operations carry the width in their suffix as well.
#define SIMD_SI(op) STREVIK_SIMD_PASTE(SIMD(op##_si), STREVIK_SIMD_BITS)

namespace {
namespace STREVIK_SIMD_SET {
namespace simd {

#if STREVIK_SIMD_BITS == 512
using Ints = __m512i;
using Floats = __m512;
// A byte comparison gives one bit per lane.
using ByteMask = __mmask64;
#elif STREVIK_SIMD_BITS == 256
using Ints = __m256i;
using Floats = __m256;
// A byte comparison gives 0xff in each lane where it holds.
using ByteMask = __m256i;
#else
using Ints = __m128i;
using Floats = __m128;
using ByteMask = __m128i;
#endif

// Bytes, and 32-bit lanes, of one vector.
constexpr uint32_t kBytes = sizeof(Ints);
constexpr uint32_t kFloats = sizeof(Floats) / sizeof(float);

// Unaligned whole-vector loads and stores. A fixed-size copy compiles to one
// vector load or store; the builtin keeps it off the C library even where a
// unit is compiled without builtins.
template <typename V = Ints>
inline V load(const void* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <typename V>
inline void store(void* p, V v) {
    __builtin_memcpy(p, &v, sizeof v);
}
// A non-temporal store of a whole vector to an address aligned to one: past
// the caches, for outputs too large to stay in them. The kernel orders its
// streamed stores with an sfence before it returns.
inline void streamAligned(void* p, Ints v) { SIMD_SI(stream)(static_cast<Ints*>(p), v); }

// ---- byte comparisons, and what a comparison mask selects:
// equalBytes: a == b; notAboveBytes: a <= b, unsigned;
// keepWhere: v where the mask is set, 0 elsewhere; zeroWhere: the reverse;
// choose: ifSet where the mask is set, ifClear elsewhere.
#if STREVIK_SIMD_BITS == 512
inline ByteMask equalBytes(Ints a, Ints b) { return _mm512_cmpeq_epi8_mask(a, b); }
inline ByteMask notAboveBytes(Ints a, Ints b) { return _mm512_cmple_epu8_mask(a, b); }
inline Ints keepWhere(ByteMask mask, Ints v) { return _mm512_maskz_mov_epi8(mask, v); }
inline Ints zeroWhere(ByteMask mask, Ints v) { return _mm512_maskz_mov_epi8(~mask, v); }
inline Ints choose(ByteMask mask, Ints ifSet, Ints ifClear) { return _mm512_mask_blend_epi8(mask, ifClear, ifSet); }
#else
inline ByteMask equalBytes(Ints a, Ints b) { return SIMD(cmpeq_epi8)(a, b); }
// No unsigned byte comparison below AVX-512, but min(a, b) == a says a <= b.
inline ByteMask notAboveBytes(Ints a, Ints b) { return SIMD(cmpeq_epi8)(SIMD(min_epu8)(a, b), a); }
inline Ints keepWhere(ByteMask mask, Ints v) { return SIMD_SI(and)(mask, v); }
inline Ints zeroWhere(ByteMask mask, Ints v) { return SIMD_SI(andnot)(mask, v); }
inline Ints choose(ByteMask mask, Ints ifSet, Ints ifClear) { return SIMD(blendv_epi8)(ifClear, ifSet, mask); }
#endif

// At 512 bits GCC 12 warns that many plain intrinsics may read an
// uninitialised register (their unused merge source); the zero-masked forms
// with every lane kept are the same instructions, and are used instead.
#if STREVIK_SIMD_BITS == 512
constexpr __mmask16 kAllLanes = __mmask16(0xffff);
constexpr __mmask8 kAllQwords = __mmask8(0xff);
#endif

// ---- 32-bit integers to floats, the square root, and floats truncated
// to 32-bit integers.
#if STREVIK_SIMD_BITS == 512
inline Floats toFloats(Ints v) { return _mm512_maskz_cvtepi32_ps(kAllLanes, v); }
inline Floats squareRoot(Floats v) { return _mm512_maskz_sqrt_ps(kAllLanes, v); }
inline Ints truncated(Floats v) { return _mm512_maskz_cvttps_epi32(kAllLanes, v); }
#else
inline Floats toFloats(Ints v) { return SIMD(cvtepi32_ps)(v); }
inline Floats squareRoot(Floats v) { return SIMD(sqrt_ps)(v); }
inline Ints truncated(Floats v) { return SIMD(cvttps_epi32)(v); }
#endif

// ---- moves across the whole register, and choices by sign bits. At 256
// and 512 bits alignr, packs and byte shuffles work within
// each 16-byte block, so a move from one block into the next takes a
// block-crossing step first; at 512 bits a choice takes a mask register.
//
// alongOneWord: words 1 .. n - 1 of current, then word 0 of next (the pair
// of registers moved along by one 16-bit lane);
// bytesUpRepeatingFirst: [v0, v0, v1 .. v(n-2)]; bytesDownRepeatingLast:
// [v1 .. v(n-1), v(n-1)] (bytes moved by one, the end byte repeated);
// interleaveWords: [a0 b0 a1 b1 ..] over the pair, first the lower half,
// then the upper one;
// blocksInOrder: of a 16-bit pack of a and b (packs, packus), whose block i
// holds the packed words 8i .. 8i + 7 of a, then those of b, the bytes of
// a in order followed by those of b;
// chooseBySign: ifNegative in the bytes whose sign bit is set, ifNonNegative
// in the others.
#if STREVIK_SIMD_BITS == 512
inline Ints alongOneWord(Ints current, Ints next) {
    // Blocks 1 .. 3 of current and block 0 of next: each block's following one.
    return _mm512_alignr_epi8(_mm512_maskz_alignr_epi32(kAllLanes, next, current, 4), current, 2);
}
inline Ints bytesUpRepeatingFirst(Ints v) {
    // Each block after its preceding one (block 0 after block 3, whose byte
    // the blend replaces).
    const Ints shifted = _mm512_alignr_epi8(v, _mm512_maskz_alignr_epi32(kAllLanes, v, v, 12), 15);
    return _mm512_mask_blend_epi8(__mmask64(1), shifted, v);
}
inline Ints bytesDownRepeatingLast(Ints v) {
    const Ints shifted = _mm512_alignr_epi8(_mm512_maskz_alignr_epi32(kAllLanes, v, v, 4), v, 1);
    return _mm512_mask_blend_epi8(__mmask64(1) << 63, shifted, v);
}
inline void interleaveWords(Ints a, Ints b, Ints& lower, Ints& upper) {
    // Block i of lo holds pixels 16i .. 16i + 7, of hi 16i + 8 .. 16i + 15.
    const Ints lo = _mm512_unpacklo_epi16(a, b), hi = _mm512_unpackhi_epi16(a, b);
    lower = _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), hi);
    upper = _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), hi);
}
inline Ints blocksInOrder(Ints packed) {
    return _mm512_maskz_permutexvar_epi64(kAllQwords, _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), packed);
}
inline Ints chooseBySign(Ints signs, Ints ifNegative, Ints ifNonNegative) {
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(signs), ifNonNegative, ifNegative);
}
#elif STREVIK_SIMD_BITS == 256
inline Ints alongOneWord(Ints current, Ints next) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(current, next, 0x21), current, 2);
}
inline Ints bytesUpRepeatingFirst(Ints v) {
    // Below block 1 its preceding block; below block 0 a block whose last
    // byte is v0.
    const __m128i low = _mm256_castsi256_si128(v);
    return _mm256_alignr_epi8(v, _mm256_set_m128i(low, _mm_bslli_si128(low, 15)), 15);
}
inline Ints bytesDownRepeatingLast(Ints v) {
    const __m128i high = _mm256_extracti128_si256(v, 1);
    return _mm256_alignr_epi8(_mm256_set_m128i(_mm_bsrli_si128(high, 15), high), v, 1);
}
inline void interleaveWords(Ints a, Ints b, Ints& lower, Ints& upper) {
    const Ints lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
    lower = _mm256_permute2x128_si256(lo, hi, 0x20);
    upper = _mm256_permute2x128_si256(lo, hi, 0x31);
}
inline Ints blocksInOrder(Ints packed) { return _mm256_permute4x64_epi64(packed, 0xd8); }
inline Ints chooseBySign(Ints signs, Ints ifNegative, Ints ifNonNegative) {
    return _mm256_blendv_epi8(ifNonNegative, ifNegative, signs);
}
#else
inline Ints alongOneWord(Ints current, Ints next) { return _mm_alignr_epi8(next, current, 2); }
inline Ints bytesUpRepeatingFirst(Ints v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14));
}
inline Ints bytesDownRepeatingLast(Ints v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15));
}
inline void interleaveWords(Ints a, Ints b, Ints& lower, Ints& upper) {
    lower = _mm_unpacklo_epi16(a, b);
    upper = _mm_unpackhi_epi16(a, b);
}
inline Ints blocksInOrder(Ints packed) { return packed; }
inline Ints chooseBySign(Ints signs, Ints ifNegative, Ints ifNonNegative) {
    return _mm_blendv_epi8(ifNonNegative, ifNegative, signs);
}
#endif

// ---- floats, and the packs that narrow lanes:
// loadAligned: a whole vector from an address aligned to kBytes;
// bytesToFloats: the kFloats bytes at p, zero-extended, as floats (exact);
// zeroNaN: v with its NaN lanes made +0;
// shiftAcross<K>: the kFloats floats starting K lanes into the pair (lo, hi),
//   that is lo[K..kFloats) then hi[0..K), across the whole register;
// packInt16: the 32-bit lanes of a then those of b, as int16 saturated;
// packBytes: the 16-bit lanes of a then those of b, as bytes saturated to
//   0..255.
// Above 128 bits the packs work within each 128-bit lane, interleaving a and
// b; blocksInOrder restores the order.
inline Floats loadAligned(const float* p) { return SIMD(load_ps)(p); }
#if STREVIK_SIMD_BITS == 512
inline Floats bytesToFloats(const uint8_t* p) { return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(load<__m128i>(p))); }
inline Floats zeroNaN(Floats v) { return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, v, _CMP_ORD_Q), v); }
template <uint32_t K>
inline Floats shiftAcross(Floats lo, Floats hi) {
    return _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(hi), _mm512_castps_si512(lo), K));
}
#elif STREVIK_SIMD_BITS == 256
inline Floats bytesToFloats(const uint8_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline Floats zeroNaN(Floats v) { return _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q)); }
// alignr shifts within each 128-bit half: it takes the pair (lo, mid) or
// (mid, hi), mid being lo's upper half followed by hi's lower half.
template <uint32_t K>
inline Floats shiftAcross(Floats lo, Floats hi) {
    const __m256i low = _mm256_castps_si256(lo), high = _mm256_castps_si256(hi);
    const __m256i mid = _mm256_permute2x128_si256(low, high, 0x21);
    if constexpr (K == 4)
        return _mm256_castsi256_ps(mid);
    else if constexpr (K < 4)
        return _mm256_castsi256_ps(_mm256_alignr_epi8(mid, low, 4 * K));
    else
        return _mm256_castsi256_ps(_mm256_alignr_epi8(high, mid, 4 * (K - 4)));
}
#else
inline Floats bytesToFloats(const uint8_t* p) { return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_loadu_si32(p))); }
inline Floats zeroNaN(Floats v) { return _mm_and_ps(v, _mm_cmpord_ps(v, v)); }
template <uint32_t K>
inline Floats shiftAcross(Floats lo, Floats hi) {
    return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(hi), _mm_castps_si128(lo), 4 * K));
}
#endif
// blocksInOrder (above) restores a pack's order at every width.
inline Ints packInt16(Ints a, Ints b) { return blocksInOrder(SIMD(packs_epi32)(a, b)); }
inline Ints packBytes(Ints a, Ints b) { return blocksInOrder(SIMD(packus_epi16)(a, b)); }

// ---- every width the unit has, for kernels that finish in 16-byte blocks
// A kernel whose rows or images can be narrower than one vector finishes
// them with 16-byte vectors (xmm registers, encoded in the unit's own set).
// Its block code is then a template over the vector type, Ints or Xmm, and
// names a lane-wise instruction without its width: simd::max_epu8(a, b) is
// the instruction of the arguments' width, as SIMD(max_epu8) is the unit's.
using Xmm = __m128i;
#define STREVIK_SIMD_XMM(op) _mm_##op
#define STREVIK_SIMD_XMM_SI(op) _mm_##op##_si128
#define STREVIK_SIMD_LANE_WISE(V, OP, OP_SI)                                        \
    inline V max_epu8(V a, V b) { return OP(max_epu8)(a, b); }                     \
    inline V add_epi16(V a, V b) { return OP(add_epi16)(a, b); }                   \
    inline V mulhrs_epi16(V a, V b) { return OP(mulhrs_epi16)(a, b); }             \
    inline V maddubs_epi16(V a, V b) { return OP(maddubs_epi16)(a, b); }           \
    inline V packus_epi16(V a, V b) { return OP(packus_epi16)(a, b); }             \
    inline V shuffle_epi8(V a, V b) { return OP(shuffle_epi8)(a, b); }             \
    inline V srli_epi16(V a, int count) { return OP(srli_epi16)(a, count); }       \
    inline V and_si(V a, V b) { return OP_SI(and)(a, b); }                         \
    inline V or_si(V a, V b) { return OP_SI(or)(a, b); }
STREVIK_SIMD_LANE_WISE(Ints, SIMD, SIMD_SI)
#if STREVIK_SIMD_BITS > 128
STREVIK_SIMD_LANE_WISE(Xmm, STREVIK_SIMD_XMM, STREVIK_SIMD_XMM_SI)
// The masks of 16-byte comparisons are vectors in every set.
inline Xmm equalBytes(Xmm a, Xmm b) { return _mm_cmpeq_epi8(a, b); }
inline Xmm keepWhere(Xmm mask, Xmm v) { return _mm_and_si128(mask, v); }
#endif

// ---- across the 128-bit lanes
// everyLane<V>(table): a 16-byte table (16-byte aligned) in every lane, for
// the masks of the in-lane shuffles and the constants of a kernel at any
// width. permuteDwords(v, idx): dword i of the result is dword idx[i] of v
// (vpermd). At 512 bits both take the zero-masking forms: GCC 12 warns of
// the undefined source of the plain intrinsics, and an all-ones mask makes
// them the same instruction.
template <typename V>
V everyLane(const void* table);
template <>
inline Xmm everyLane<Xmm>(const void* table) {
    return _mm_load_si128(static_cast<const Xmm*>(table));
}
#if STREVIK_SIMD_BITS >= 256
template <>
inline __m256i everyLane<__m256i>(const void* table) {
    return _mm256_broadcastsi128_si256(everyLane<Xmm>(table));
}
inline __m256i permuteDwords(__m256i v, __m256i idx) { return _mm256_permutevar8x32_epi32(v, idx); }
#endif
#if STREVIK_SIMD_BITS == 512
template <>
inline __m512i everyLane<__m512i>(const void* table) {
    return _mm512_maskz_broadcast_i32x4(kAllLanes, everyLane<Xmm>(table));
}
inline __m512i permuteDwords(__m512i v, __m512i idx) {
    return _mm512_maskz_permutexvar_epi32(kAllLanes, idx, v);
}
// From two vectors: idx 0 to 15 names a dword of a, 16 to 31 one of b (vpermt2d).
inline __m512i permuteDwords(__m512i a, __m512i b, __m512i idx) { return _mm512_permutex2var_epi32(a, idx, b); }
#endif

#if STREVIK_SIMD_BITS == 512
// Byte shifts across the whole register, for a vector v of a run of bytes
// and its neighbour vectors: oneByteEarlier(before, v) is the run one byte
// earlier (before's last byte, then v's first 63), oneByteLater(v, after) one
// byte later (v's last 63 bytes, then after's first). valignq moves whole
// lanes (zero-masking form, as in everyLane), palignr then the one byte
// within each lane.
inline __m512i oneByteEarlier(__m512i before, __m512i v) {
    return _mm512_alignr_epi8(v, _mm512_maskz_alignr_epi64(kAllQwords, v, before, 6), 15);
}
inline __m512i oneByteLater(__m512i v, __m512i after) {
    return _mm512_alignr_epi8(_mm512_maskz_alignr_epi64(kAllQwords, after, v, 2), v, 1);
}
#endif

#if STREVIK_SIMD_BITS == 512
// ---- a window of bytes at a distance known only at run time. A kernel
// whose loads and stores cannot both lie on vector boundaries computes
// vectors whose bytes belong `lag` bytes past a boundary, and stores each
// window [64 - lag, 128 - lag) of two consecutive ones on the boundary
// between them. The window's dwords are picked from the pair twice
// (permuteDwords): the dwords holding its first bytes, shifted down by the
// distance's last two bits, and the ones after them, shifted up into the
// bytes that leaves (a shift by 32 gives 0). At 256 bits a pick takes two
// vpermd and a blend, and the window measured dearer than the loads it
// aligns.
struct ByteWindow {
    __m512i first, second;  // dword numbers in the pair
    __m128i down, up;       // shift counts, in bits
};
// The window starting `start` bytes into the pair, 1 <= start <= 64.
inline ByteWindow byteWindowAt(uint32_t start) {
    const __m512i first = _mm512_add_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                           _mm512_set1_epi32(int(start / 4)));
    const int bits = int(8 * (start % 4));
    // From a whole vector on the second pick gives no byte, and its numbers may wrap.
    return {first, _mm512_and_si512(_mm512_add_epi32(first, _mm512_set1_epi32(1)), _mm512_set1_epi32(31)),
            _mm_cvtsi32_si128(bits), _mm_cvtsi32_si128(32 - bits)};
}
inline __m512i bytesOfWindow(__m512i lo, __m512i hi, const ByteWindow& w) {
    return _mm512_or_si512(_mm512_maskz_srl_epi32(kAllLanes, permuteDwords(lo, hi, w.first), w.down),
                           _mm512_maskz_sll_epi32(kAllLanes, permuteDwords(lo, hi, w.second), w.up));
}
#endif

// The packs (packus_epi16 and the like) work within each 128-bit lane. Four
// vectors a, b, c, d packed to a quarter of their element size in two steps,
// pack(pack(a, b), pack(c, d)), leave the 4 bytes from lane k of the j-th
// vector at 4-byte group 4k + j. inOrderAfterTwoPacks moves them to group
// j * lanes + k: the bytes of a in order, then those of b, c and d, as if the
// packs had crossed the lanes. One lane needs no move.
inline Xmm inOrderAfterTwoPacks(Xmm v) { return v; }
#if STREVIK_SIMD_BITS >= 256
inline __m256i inOrderAfterTwoPacks(__m256i v) {
    return permuteDwords(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}
#endif
#if STREVIK_SIMD_BITS == 512
inline __m512i inOrderAfterTwoPacks(__m512i v) {
    return permuteDwords(v, _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}
#endif

}  // namespace simd
}  // namespace STREVIK_SIMD_SET
}  // namespace

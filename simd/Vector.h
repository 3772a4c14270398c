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
// header keep theirs in an unnamed namespace for the same reason.
#pragma once

#include <stdint.h>

// GCC 12's AVX-512 intrinsics start from a self-initialised "undefined"
// vector, which -Wmaybe-uninitialized reports wherever they are inlined (GCC
// bug 105593, fixed in GCC 13); the report is silenced for the header's own
// lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__)
#define STREVIK_SIMD_BITS 512
#define SIMD(op) _mm512_##op
#elif defined(__AVX2__)
#define STREVIK_SIMD_BITS 256
#define SIMD(op) _mm256_##op
#elif defined(__SSE4_1__)
#define STREVIK_SIMD_BITS 128
#define SIMD(op) _mm_##op
#else
#error "a kernel unit is compiled with the flags of SSE4.1, AVX2 or AVX-512 (F, BW, VL)"
#endif
#define STREVIK_SIMD_PASTE(a, b) STREVIK_SIMD_PASTE_(a, b)
#define STREVIK_SIMD_PASTE_(a, b) a##b
// The whole-register operations carry the width in their suffix as well.
#define SIMD_SI(op) STREVIK_SIMD_PASTE(SIMD(op##_si), STREVIK_SIMD_BITS)

namespace {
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
// b; a permutation of 64-bit blocks restores the order.
inline Floats loadAligned(const float* p) { return SIMD(load_ps)(p); }
#if STREVIK_SIMD_BITS == 512
inline Floats bytesToFloats(const uint8_t* p) { return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(load<__m128i>(p))); }
inline Floats zeroNaN(Floats v) { return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, v, _CMP_ORD_Q), v); }
template <uint32_t K>
inline Floats shiftAcross(Floats lo, Floats hi) {
    return _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(hi), _mm512_castps_si512(lo), K));
}
// After a 512-bit pack, 64-bit block k holds a's quarter k / 2 for even k and
// b's for odd k: [0 | 2 | 4 | 6 | 1 | 3 | 5 | 7] gathers a's, then b's.
inline Ints inPackOrder(Ints packed) {
    return _mm512_permutexvar_epi64(_mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0), packed);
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
    if constexpr (K == 4) return _mm256_castsi256_ps(mid);
    if constexpr (K < 4) return _mm256_castsi256_ps(_mm256_alignr_epi8(mid, low, 4 * K));
    return _mm256_castsi256_ps(_mm256_alignr_epi8(high, mid, 4 * (K - 4)));
}
// After a 256-bit pack the 64-bit blocks hold a's first half, b's first,
// a's second, b's second: [0 | 2 | 1 | 3] restores the order.
inline Ints inPackOrder(Ints packed) { return _mm256_permute4x64_epi64(packed, 0xd8); }
#else
inline Floats bytesToFloats(const uint8_t* p) { return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_loadu_si32(p))); }
inline Floats zeroNaN(Floats v) { return _mm_and_ps(v, _mm_cmpord_ps(v, v)); }
template <uint32_t K>
inline Floats shiftAcross(Floats lo, Floats hi) {
    return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(hi), _mm_castps_si128(lo), 4 * K));
}
inline Ints inPackOrder(Ints packed) { return packed; }
#endif
inline Ints packInt16(Ints a, Ints b) { return inPackOrder(SIMD(packs_epi32)(a, b)); }
inline Ints packBytes(Ints a, Ints b) { return inPackOrder(SIMD(packus_epi16)(a, b)); }

}  // namespace simd
}  // namespace

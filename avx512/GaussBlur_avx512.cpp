// Vectorised conversion of the blur's int16 sums to pixel bytes for AVX-512
// (module GaussBlur_avx512): the conversion of simd/GaussBlur_simd.h, 64 sums
// per iteration. Bit-identical to replaceData.
#include "simd/GaussBlur_simd.h"

extern "C" void replaceData_avx512_impl(const int16_t* src, Image* dst) { avx512::sumsToBytes(src, dst); }

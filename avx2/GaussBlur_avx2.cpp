// Vectorised conversion of the blur's int16 sums to pixel bytes for AVX2
// (module GaussBlur_avx2): the conversion of simd/GaussBlur_simd.h, 32 sums
// per iteration. Bit-identical to replaceData.
#include "simd/GaussBlur_simd.h"

extern "C" void replaceData_avx2_impl(const int16_t* src, Image* dst) { avx2::sumsToBytes(src, dst); }

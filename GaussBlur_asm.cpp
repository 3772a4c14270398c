// Vectorised conversion of the blur's int16 sums to pixel bytes for SSE4.1
// (module GaussBlur_asm): the conversion of simd/GaussBlur_simd.h, 16 sums
// per iteration. Bit-identical to replaceData.
#include "simd/GaussBlur_simd.h"

extern "C" void replaceData_asm_impl(const int16_t* src, Image* dst) { sse41::sumsToBytes(src, dst); }

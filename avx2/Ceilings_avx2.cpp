// The ceiling passes for AVX2 (module Ceilings_avx2): simd/Ceilings_simd.h, 32 bytes a vector.
#include "simd/Ceilings_simd.h"

STREVIK_CEILING_UNIT(avx2)

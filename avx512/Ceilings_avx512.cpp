// The ceiling passes for AVX-512 (module Ceilings_avx512): simd/Ceilings_simd.h, 64 bytes a vector.
#include "simd/Ceilings_simd.h"

STREVIK_CEILING_UNIT(avx512)

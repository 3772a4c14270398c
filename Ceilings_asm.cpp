// The ceiling passes for SSE4.1 (module Ceilings_asm): simd/Ceilings_simd.h, 16 bytes a vector.
#include "simd/Ceilings_simd.h"

STREVIK_CEILING_UNIT(sse41)

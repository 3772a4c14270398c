// How the convolution kernels cut the interior into column strips: the
// SSE4.1 kernel (Convokern.cpp) and the one written over the vector width
// (simd/Convokern_simd.h) plan them alike, with the store width of their set.
//
// A strip is a whole number of stores wide (`storeLanes` output pixels per
// int16 store) and at most kMaxStripColumns: wider strips re-convert fewer
// border columns, narrower ones keep the line sums a source row adds to, and
// the rows it completes, in the L1 cache. The strips of an interior are as
// equal as whole stores allow; the last one may start before the end of its
// neighbour so as to end at the interior's end (it then writes the same sums
// again). An interior narrower than one store is one strip whose lanes past
// it are computed on zeros and not stored.
//
// Constant expressions with internal linkage, in the namespace of the unit's
// set: a kernel object defines nothing here and calls nothing.
#pragma once

#include <stdint.h>

#include "simd/Vector.h"

namespace {
namespace STREVIK_SIMD_SET {

// Floats of stack scratch of one call (96 KB): the converted rows and line
// sums of one strip.
constexpr uint32_t kScratchFloats = 96 * 1024 / sizeof(float);
// Widest strip, in output columns.
constexpr uint32_t kMaxStripColumns = 256;

constexpr uint32_t lesser(uint32_t a, uint32_t b) { return a < b ? a : b; }
constexpr uint32_t ceilDiv(uint32_t value, uint32_t step) { return (value + step - 1) / step; }
constexpr uint32_t alignDown(uint32_t value, uint32_t step) { return value / step * step; }
constexpr uint32_t alignUp(uint32_t value, uint32_t step) { return ceilDiv(value, step) * step; }

struct StripPlan {
    uint32_t columns;   // interior columns each strip writes
    uint32_t lanes;     // output lanes each strip computes, a whole number of stores
    uint32_t count;     // number of strips
    uint32_t interior;  // columns of the interior
    // Interior column at which strip k starts.
    constexpr uint32_t first(uint32_t k) const { return lesser(k * columns, interior - columns); }
};

// `interior` >= 1 columns in strips of at most `maxColumns` (a multiple of
// `storeLanes`).
constexpr StripPlan planStrips(uint32_t interior, uint32_t maxColumns, uint32_t storeLanes) {
    if (interior < storeLanes) return StripPlan{interior, storeLanes, 1, interior};
    const uint32_t even = alignUp(ceilDiv(interior, ceilDiv(interior, maxColumns)), storeLanes);
    const uint32_t columns = lesser(even, alignDown(interior, storeLanes));
    return StripPlan{columns, columns, ceilDiv(interior, columns), interior};
}

// The widest strip (whole stores, at most kMaxStripColumns) for which
// `perColumn` floats a column and `fixed` floats besides fit in the scratch.
constexpr uint32_t maxStripColumns(uint32_t perColumn, uint32_t fixed, uint32_t storeLanes) {
    return lesser(alignDown((kScratchFloats - fixed) / perColumn, storeLanes), kMaxStripColumns);
}

}  // namespace STREVIK_SIMD_SET
}  // namespace

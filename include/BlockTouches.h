// The touch rule of the block labelling of hysteresis, shared by the scalar
// labelling (Hysteresis.cpp) and the dense bands of the vectorised one
// (simd/Hysteresis_simd.h). Internal linkage: each unit keeps its own copy,
// built with its own instruction set's flags.
#pragma once

namespace {

// The edge pixels around a block whose top-left pixel is a: named by row (u
// the row above a, t a's row, v the row below) and column relative to a (_1
// left of it, 0, 1 and 2 right of it). Bits is 0 or 1 for one block, or a
// mask with one bit per block for several blocks at once (bit 7 of each byte
// pair of a window of marks, or the even bits of a bitmap of columns).
template <typename Bits>
struct Neighbourhood {
    Bits u_1, u0, u1, u2;
    Bits t_1, t0, t1;
    Bits v_1, v0;
};

template <typename Bits>
struct Touches {
    Bits q, p, r, s;
};

// The touch rule, the same for one block and for many: `all` is the value
// with every block's bit set, so that x ^ all is "not x" for every block.
template <typename Bits>
inline Touches<Bits> touchRule(const Neighbourhood<Bits>& n, Bits all) {
    Touches<Bits> touch;
    touch.q = (n.t0 | n.t1) & (n.u0 | n.u1);
    touch.p = n.t0 & n.u_1 & (n.u0 ^ all);
    touch.r = n.t1 & n.u2 & (n.u1 ^ all);
    const Bits joinedBefore = n.t_1 & ((touch.q & n.u0) | (n.t0 & n.u_1));
    touch.s = (n.t0 | n.v0) & (n.t_1 | n.v_1) & (joinedBefore ^ all);
    return touch;
}

}  // namespace

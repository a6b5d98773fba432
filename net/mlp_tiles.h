// Inside the network module: the register tiles of the block path. A layer
// is a product of its weight matrix with a matrix of rows, one column per
// pattern; a tile keeps four units (or inputs) by two vectors of columns in
// registers. Nothing is fused and every vector operation is the lane-wise
// IEEE one, so that vector and scalar code round alike and the sums follow
// the per-pattern code's order of terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace mlp_tiles {

constexpr int kGroup = 4;  // units (or inputs) per register tile

// Vectors of doubles in the compiler's generic vector extension: each
// operation is the lane-wise IEEE operation, so vector and scalar code round
// alike. Values enter and leave them through memcpy, never by casts.
typedef double Vec2 __attribute__((vector_size(16)));
typedef double Vec4 __attribute__((vector_size(32)));

// The vector type per instruction set.
struct Portable {
  using Vec = Vec2;
};
struct Avx2 {
  using Vec = Vec4;
};
template <typename Vec>
constexpr int kLanes = sizeof(Vec) / sizeof(double);
// Columns per tile: two vectors.
template <typename Isa>
constexpr int kTileCols = 2 * kLanes<typename Isa::Vec>;

// What a tile does with its sums.
enum class Finish {
  kStore,      // out = acc
  kScale,      // out = acc * scale (element by element, same layout as out)
  kFold,       // out = combination of out and |acc| (sum or maximum)
  kFoldFirst,  // out = combination of 0 and |acc|: kFold on zeroed rows
};

// Rows of the block: element (r, p) at base[r * ld + p].
struct Rows {
  double* base;
  std::size_t ld;
  double* at(int r, int p) const {
    return base + static_cast<std::size_t>(r) * ld + p;
  }
};

// Folds the sensitivity s of one more output into the combined value c:
// the sum, or the larger of the two (a NaN s is passed over), as mlp_sens
// combines its outputs.
inline double combine(bool sum, double c, double s) {
  return sum ? c + s : (s > c ? s : c);
}

// One row of a tile: kTileCols consecutive columns in two vectors. The
// tiles hold four of them in named variables so that they stay in registers.
template <typename Vec>
struct TileRow {
  Vec lo, hi;
};

template <typename Vec>
inline void splat(TileRow<Vec>& t, double s) {
  double lanes[kLanes<Vec>];
  for (double& l : lanes) l = s;
  std::memcpy(&t.lo, lanes, sizeof t.lo);
  std::memcpy(&t.hi, lanes, sizeof t.hi);
}

template <typename Vec>
inline void load(TileRow<Vec>& t, const double* p) {
  std::memcpy(&t.lo, p, sizeof t.lo);
  std::memcpy(&t.hi, p + kLanes<Vec>, sizeof t.hi);
}

// t += w * x, lane by lane, never fused.
template <typename Vec>
inline void mul_add(TileRow<Vec>& t, double w, const TileRow<Vec>& x) {
  t.lo += w * x.lo;
  t.hi += w * x.hi;
}

// combine() lane by lane: c = c + |a| or the larger of c and |a|, where |a|
// clears the sign bits (as fabs does, NaNs included).
template <typename Vec>
inline void fold(Vec& c, const Vec& a, bool sum) {
  using Bits = decltype(a < a);  // integer lanes of the same width
  Bits bits;
  std::memcpy(&bits, &a, sizeof bits);
  bits &= std::numeric_limits<std::int64_t>::max();
  Vec s;
  std::memcpy(&s, &bits, sizeof s);
  c = sum ? c + s : (s > c ? s : c);
}

// Ends row r of a tile at column p.
template <Finish F, typename Vec>
inline void finish(TileRow<Vec>& t, int r, int p, Rows out, Rows scale,
                   bool sum) {
  double* o = out.at(r, p);
  if constexpr (F == Finish::kScale) {
    TileRow<Vec> s;
    load(s, scale.at(r, p));
    t.lo *= s.lo;
    t.hi *= s.hi;
  }
  if constexpr (F == Finish::kFold || F == Finish::kFoldFirst) {
    TileRow<Vec> c;
    if constexpr (F == Finish::kFold)
      load(c, o);
    else
      splat(c, 0.0);
    fold(c.lo, t.lo, sum);
    fold(c.hi, t.hi, sum);
    t = c;
  }
  std::memcpy(o, &t.lo, sizeof t.lo);
  std::memcpy(o + kLanes<Vec>, &t.hi, sizeof t.hi);
}

// Units u0..u0+3 of a layer with n inputs and `units` units (a unit past the
// last is computed as a copy of the last and not stored), over the tile's
// columns from p0: acc = bias (or 0), then acc += w_u[v] * x_v for v = n-1
// down to 0, the order of mlp_exec and mlp_sens.
template <typename Isa, Finish F>
inline void forward_tile(const double* const* w, int units, int u0, int n,
                         bool bias, Rows x, int p0, Rows out, Rows scale) {
  using Vec = typename Isa::Vec;
  const int last = units - 1;
  const double* w0 = w[u0];
  const double* w1 = w[(u0 + 1 < last) ? u0 + 1 : last];
  const double* w2 = w[(u0 + 2 < last) ? u0 + 2 : last];
  const double* w3 = w[(u0 + 3 < last) ? u0 + 3 : last];
  TileRow<Vec> t0, t1, t2, t3;
  splat(t0, bias ? w0[n] : 0.0);
  splat(t1, bias ? w1[n] : 0.0);
  splat(t2, bias ? w2[n] : 0.0);
  splat(t3, bias ? w3[n] : 0.0);
  for (int v = n - 1; v >= 0; v--) {
    TileRow<Vec> xv;
    load(xv, x.at(v, p0));
    mul_add(t0, w0[v], xv);
    mul_add(t1, w1[v], xv);
    mul_add(t2, w2[v], xv);
    mul_add(t3, w3[v], xv);
  }
  finish<F>(t0, u0, p0, out, scale, false);
  if (u0 + 1 <= last) finish<F>(t1, u0 + 1, p0, out, scale, false);
  if (u0 + 2 <= last) finish<F>(t2, u0 + 2, p0, out, scale, false);
  if (u0 + 3 <= last) finish<F>(t3, u0 + 3, p0, out, scale, false);
}

// forward_tile over all `units` and the first `cols` columns.
template <typename Isa, Finish F>
inline void forward_product(const double* const* w, int units, int n, bool bias,
                            Rows x, int cols, Rows out, Rows scale) {
  for (int p0 = 0; p0 < cols; p0 += kTileCols<Isa>)
    for (int u = 0; u < units; u += kGroup)
      forward_tile<Isa, F>(w, units, u, n, bias, x, p0, out, scale);
}

// Inputs v0..v0+3 of a layer with n inputs and `units` units (an input past
// the last is computed as a copy of the last and not stored), over the
// tile's columns from p0: acc = sum over u of w_u[v] * g_u.
template <typename Isa, Finish F>
inline void backward_tile(const double* const* w, int units, int n, int v0,
                          Rows g, int p0, Rows out, Rows scale, bool sum) {
  using Vec = typename Isa::Vec;
  const int last = n - 1;
  const int v1 = (v0 + 1 < last) ? v0 + 1 : last;
  const int v2 = (v0 + 2 < last) ? v0 + 2 : last;
  const int v3 = (v0 + 3 < last) ? v0 + 3 : last;
  TileRow<Vec> t0, t1, t2, t3;
  splat(t0, 0.0);
  t1 = t2 = t3 = t0;
  for (int u = 0; u < units; u++) {
    TileRow<Vec> gu;
    load(gu, g.at(u, p0));
    const double* wu = w[u];
    mul_add(t0, wu[v0], gu);
    mul_add(t1, wu[v1], gu);
    mul_add(t2, wu[v2], gu);
    mul_add(t3, wu[v3], gu);
  }
  finish<F>(t0, v0, p0, out, scale, sum);
  if (v0 + 1 <= last) finish<F>(t1, v0 + 1, p0, out, scale, sum);
  if (v0 + 2 <= last) finish<F>(t2, v0 + 2, p0, out, scale, sum);
  if (v0 + 3 <= last) finish<F>(t3, v0 + 3, p0, out, scale, sum);
}

// backward_tile over all n inputs of the layer and the first `cols` columns.
template <typename Isa, Finish F>
inline void backward_product(const double* const* w, int units, int n, Rows g,
                             int cols, Rows out, Rows scale, bool sum) {
  for (int p0 = 0; p0 < cols; p0 += kTileCols<Isa>)
    for (int v = 0; v < n; v += kGroup)
      backward_tile<Isa, F>(w, units, n, v, g, p0, out, scale, sum);
}

}  // namespace mlp_tiles

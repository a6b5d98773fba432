// Every member of the record is a sum over records, except the running mean
// and m2, which follow West's weighted update per record and Chan's rule
// when two records merge; all arrays keep the sizes qty_init gave them, so
// the memory is independent of the number of records. A record's bootstrap
// weight k is a function of (seed, record number, replicate) alone; k = 0
// adds nothing, so a replicate leaves out a NaN record it does not draw.
// Replicate sums take a block of records at a time, a tile of units of one
// replicate (16 with AVX2: enough independent sums to keep the adders
// busy) held in registers while the block's records are added to them
// in record order: the same additions in the same order as record by
// record, without the replicate sums travelling through memory once per
// record. Where the block holds no NaN, k = 0 is added as 0 (exactly
// nothing) rather than branched over; vector and scalar code round alike
// (no contraction into fused multiply-adds). The statistics are updated as
// columns (one array per field, copied from and back to the record once per
// call), every cell's new values computed and kept or not by bits, with one
// ratio w / total for all cells whose weight sums agree (the same quotient).
// A block's additions split into shares: each share has a range of the
// replicates and a range of whole cache lines of the cells (the columns,
// the per-output sums among them, start on a line and are padded to lines),
// so shares added at once by different threads never write one line; a
// share's replicate weights are drawn from its first replicate on, the
// same words as when all are drawn together.
#include "tool/quantities.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "num/bootstrap.h"

namespace {

constexpr int kMaxBlock = 64;  // records per pass of the replicate kernel
constexpr int kTile = 8;       // units per register tile
// With AVX2: units per wide tile, four registers of sums.
constexpr int kWide = 16;

std::size_t size(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// The statistics as columns, one array of the cells per field (the
// counts apart), so that a record updates every cell in vector lanes.
struct StatColumns {
  double *weight, *sum, *sum_abs, *sum_sq, *mean, *m2;
  std::int64_t* count;
};

// Cells per cache line: the columns start on a line, each column's cells
// padded to whole lines, and shares of the cells are whole lines, so that
// threads adding apart shares at once never write the same line.
constexpr std::size_t kLine = 8;
std::size_t whole_lines(std::size_t cells) {
  return (cells + kLine - 1) / kLine * kLine;
}
template <class T>
T* line_start(std::vector<T>& v) {
  const auto at = reinterpret_cast<std::uintptr_t>(v.data());
  return v.data() + (-at & (kLine * sizeof(T) - 1)) / sizeof(T);
}

// The cells of each column, padded.
std::size_t column_cells(const SensQuantities& q) {
  return whole_lines(size(q.shape.units) * size(q.shape.outputs));
}

// The columns of the statistics from cell `first` on, and after them that
// of the per-output sums.
StatColumns stat_columns(SensQuantities& q, std::size_t first) {
  const std::size_t n = column_cells(q);
  double* c = line_start(q.columns) + first;
  return {c,
          c + n,
          c + 2 * n,
          c + 3 * n,
          c + 4 * n,
          c + 5 * n,
          line_start(q.counts) + first};
}
double* output_column(SensQuantities& q, std::size_t first) {
  return line_start(q.columns) + 6 * column_cells(q) + first;
}

// Cells [first, end) from the record into the columns, and back.
void load_stats(SensQuantities& q, std::size_t first, std::size_t end) {
  if (q.shape.per_output)
    std::copy(q.per_output.begin() + static_cast<std::ptrdiff_t>(first),
              q.per_output.begin() + static_cast<std::ptrdiff_t>(end),
              output_column(q, first));
  if (!q.shape.stats) return;
  const StatColumns c = stat_columns(q, 0);
  for (std::size_t e = first; e < end; ++e) {
    const UnitStat& s = q.stats[e];
    c.count[e] = s.count;
    c.weight[e] = s.weight;
    c.sum[e] = s.sum;
    c.sum_abs[e] = s.sum_abs;
    c.sum_sq[e] = s.sum_sq;
    c.mean[e] = s.mean;
    c.m2[e] = s.m2;
  }
}

void store_stats(SensQuantities& q, std::size_t first, std::size_t end) {
  if (q.shape.per_output)
    std::copy(output_column(q, first), output_column(q, end),
              q.per_output.begin() + static_cast<std::ptrdiff_t>(first));
  if (!q.shape.stats) return;
  const StatColumns c = stat_columns(q, 0);
  for (std::size_t e = first; e < end; ++e)
    q.stats[e] = {c.count[e],  c.weight[e], c.sum[e], c.sum_abs[e],
                  c.sum_sq[e], c.mean[e],   c.m2[e]};
}

// `now` where `take`, else `was`, chosen by bits: every value is computed
// and none is branched over, so the loops over cells run in vector lanes.
inline double keep(bool take, double now, double was) {
  const std::uint64_t mask = 0 - static_cast<std::uint64_t>(take);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(now) & mask) |
                               (std::bit_cast<std::uint64_t>(was) & ~mask));
}

// West's update of every cell's (weight, mean, m2) and sums by its d with
// weight w, cells with d NaN left alone. kShared: every cell's weight sum
// is `total` - w, so that one ratio w / total serves them all.
template <bool kShared>
[[gnu::always_inline]] inline void add_stats(const StatColumns& s,
                                             std::size_t first,
                                             std::size_t cells, double w,
                                             const double* d, double total,
                                             double shared_ratio) {
  double* __restrict weight = s.weight;
  double* __restrict sum = s.sum;
  double* __restrict sum_abs = s.sum_abs;
  double* __restrict sum_sq = s.sum_sq;
  double* __restrict mean = s.mean;
  double* __restrict m2 = s.m2;
  std::int64_t* __restrict count = s.count;
  const double* __restrict values = d;
  for (std::size_t e = first; e < cells; ++e) {
    const double x = values[e];
    const bool ok = !std::isnan(x);
    const double t = kShared ? total : weight[e] + w;
    const double ratio = kShared ? shared_ratio : w / t;
    const double delta = x - mean[e];
    const double moved = mean[e] + delta * ratio;
    const double spread = m2[e] + w * delta * (x - moved);
    const bool moves = ok & std::isgreater(t, 0.0);
    count[e] += static_cast<std::int64_t>(ok);
    sum[e] = keep(ok, sum[e] + w * x, sum[e]);
    sum_abs[e] = keep(ok, sum_abs[e] + w * std::fabs(x), sum_abs[e]);
    sum_sq[e] = keep(ok, sum_sq[e] + w * x * x, sum_sq[e]);
    mean[e] = keep(moves, moved, mean[e]);
    m2[e] = keep(moves, spread, m2[e]);
    weight[e] = keep(ok, t, weight[e]);
  }
}

// The per-output sums (and the folds f[p * cells + e] they add) and the
// statistics of the block's n records.
struct CellBlock {
  const QuantityShape& shape;
  std::size_t cells;   // of each record, from d (and folded) on
  std::size_t stride;  // cells between two records' d (and folded)
  int n;
  const double* w;  // per record
  const double* d;  // per record, cells each
  double* folded;
  double* per_output;        // null without per-output sums
  const StatColumns* stats;  // null without statistics
};

// The cells' statistics of one record: `Lanes` updates cells 0 .. k-1 in
// vector lanes and returns k, the rest one at a time.
template <class Lanes>
[[gnu::always_inline]] inline void stat_record(const StatColumns& s,
                                               std::size_t cells, double w,
                                               const double* d) {
  const double total = s.weight[0] + w;
  bool shared = true;
  for (std::size_t e = 0; e < cells; ++e) shared &= s.weight[e] + w == total;
  if (shared) {
    const std::size_t done =
        Lanes::template add<true>(s, cells, w, d, total, w / total);
    add_stats<true>(s, done, cells, w, d, total, w / total);
  } else {
    const std::size_t done =
        Lanes::template add<false>(s, cells, w, d, total, 0);
    add_stats<false>(s, done, cells, w, d, total, 0);
  }
}

// No vector lanes.
struct NoLanes {
  template <bool kShared>
  static std::size_t add(const StatColumns&, std::size_t, double, const double*,
                         double, double) {
    return 0;
  }
};

template <class Lanes>
[[gnu::always_inline]] inline void cells_kernel(const CellBlock& b) {
  const int flags = b.shape.flags;
  for (int p = 0; p < b.n; ++p) {
    const double w = b.w[p];
    const double* dp = b.d + static_cast<std::size_t>(p) * b.stride;
    if (b.per_output) {
      double* f = b.folded + static_cast<std::size_t>(p) * b.stride;
      for (std::size_t e = 0; e < b.cells; ++e) {
        f[e] = qty_one_output(flags, std::fabs(dp[e]));
        b.per_output[e] += w * f[e];
      }
    }
    if (b.stats) stat_record<Lanes>(*b.stats, b.cells, w, dp);
  }
}

void cells_portable(const CellBlock& b) { cells_kernel<NoLanes>(b); }

#if defined(__x86_64__) || defined(__i386__)
using Doubles4 = double __attribute__((vector_size(32)));
using Words4 = std::int64_t __attribute__((vector_size(32)));

// `was` becomes `now` in the lanes where `take` is -1.
[[gnu::target("avx2")]] inline void pick(Doubles4& was, const Words4& take,
                                         const Doubles4& now) {
  was = reinterpret_cast<Doubles4>((reinterpret_cast<Words4>(now) & take) |
                                   (reinterpret_cast<Words4>(was) & ~take));
}

// Four cells at a time, the same operations as add_stats.
struct Avx2Lanes {
  template <bool kShared>
  [[gnu::target("avx2")]] static std::size_t add(const StatColumns& s,
                                                 std::size_t cells, double w,
                                                 const double* d, double total,
                                                 double shared_ratio) {
    std::size_t e = 0;
    for (; e + 4 <= cells; e += 4) {
      Doubles4 x, weight, sum, sum_abs, sum_sq, mean, m2;
      Words4 count;
      std::memcpy(&x, d + e, sizeof x);
      std::memcpy(&weight, s.weight + e, sizeof x);
      std::memcpy(&sum, s.sum + e, sizeof x);
      std::memcpy(&sum_abs, s.sum_abs + e, sizeof x);
      std::memcpy(&sum_sq, s.sum_sq + e, sizeof x);
      std::memcpy(&mean, s.mean + e, sizeof x);
      std::memcpy(&m2, s.m2 + e, sizeof x);
      std::memcpy(&count, s.count + e, sizeof count);
      const Words4 ok = x == x;  // -1 where not NaN
      const Doubles4 t = kShared ? Doubles4{} + total : weight + w;
      const Doubles4 ratio = kShared ? Doubles4{} + shared_ratio : w / t;
      const Doubles4 delta = x - mean;
      const Doubles4 moved = mean + delta * ratio;
      const Doubles4 spread = m2 + w * delta * (x - moved);
      const Words4 moves = ok & (t > 0);
      const Doubles4 absolute = reinterpret_cast<Doubles4>(
          reinterpret_cast<Words4>(x) & 0x7fffffffffffffffll);
      count -= ok;
      pick(sum, ok, sum + w * x);
      pick(sum_abs, ok, sum_abs + w * absolute);
      pick(sum_sq, ok, sum_sq + w * x * x);
      pick(mean, moves, moved);
      pick(m2, moves, spread);
      pick(weight, ok, t);
      std::memcpy(s.weight + e, &weight, sizeof x);
      std::memcpy(s.sum + e, &sum, sizeof x);
      std::memcpy(s.sum_abs + e, &sum_abs, sizeof x);
      std::memcpy(s.sum_sq + e, &sum_sq, sizeof x);
      std::memcpy(s.mean + e, &mean, sizeof x);
      std::memcpy(s.m2 + e, &m2, sizeof x);
      std::memcpy(s.count + e, &count, sizeof count);
    }
    return e;
  }
};

[[gnu::target("avx2")]] void cells_avx2(const CellBlock& b) {
  cells_kernel<Avx2Lanes>(b);
}
#else
void cells_avx2(const CellBlock& b) { cells_kernel<NoLanes>(b); }
#endif

void merge_stat(UnitStat& a, const UnitStat& b) {
  const double total = a.weight + b.weight;
  if (a.weight == 0) {
    a.mean = b.mean;
    a.m2 += b.m2;
  } else if (b.weight != 0) {
    const double delta = b.mean - a.mean;
    a.mean += delta * (b.weight / total);
    a.m2 += b.m2 + delta * delta * (a.weight * b.weight / total);
  }
  a.count += b.count;
  a.weight = total;
  a.sum += b.sum;
  a.sum_abs += b.sum_abs;
  a.sum_sq += b.sum_sq;
}

// s[j] += kw[p * B] * x[p * cols + j] for j < kCols, the records p of the
// block in order: the tile's sums held in registers over the block.
template <int kCols, bool kSkipZero>
inline void replicate_tile(std::size_t B, int count, std::size_t cols,
                           const double* kw, const double* x, double* s) {
  double a[kCols];
  for (int j = 0; j < kCols; ++j) a[j] = s[j];
  for (int p = 0; p < count; ++p) {
    const double k = kw[static_cast<std::size_t>(p) * B];
    if (kSkipZero && k == 0) continue;
    const double* xp = x + static_cast<std::size_t>(p) * cols;
    for (int j = 0; j < kCols; ++j) a[j] += k * xp[j];
  }
  for (int j = 0; j < kCols; ++j) s[j] = a[j];
}

// sums[b * cols + c] += kw[p * B + b] * x[p * cols + c] for the block's
// records p in order, for every replicate b and column c: tiles of kWidth
// columns, then of kTile, then one at a time.
template <int kWidth, bool kSkipZero>
inline void replicate_kernel(int replicates, int count, std::size_t cols,
                             const double* kw, const double* x, double* sums) {
  const std::size_t B = size(replicates);
  for (std::size_t b = 0; b < B; ++b) {
    double* s = sums + b * cols;
    std::size_t c = 0;
    for (; c + kWidth <= cols; c += kWidth)
      replicate_tile<kWidth, kSkipZero>(B, count, cols, kw + b, x + c, s + c);
    for (; c + kTile <= cols; c += kTile)
      replicate_tile<kTile, kSkipZero>(B, count, cols, kw + b, x + c, s + c);
    for (; c < cols; ++c)
      replicate_tile<1, kSkipZero>(B, count, cols, kw + b, x + c, s + c);
  }
}

void replicate_portable(bool skip, int replicates, int count, std::size_t cols,
                        const double* kw, const double* x, double* sums) {
  if (skip)
    replicate_kernel<kTile, true>(replicates, count, cols, kw, x, sums);
  else
    replicate_kernel<kTile, false>(replicates, count, cols, kw, x, sums);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void replicate_avx2(bool skip, int replicates,
                                            int count, std::size_t cols,
                                            const double* kw, const double* x,
                                            double* sums) {
  if (skip)
    replicate_kernel<kWide, true>(replicates, count, cols, kw, x, sums);
  else
    replicate_kernel<kWide, false>(replicates, count, cols, kw, x, sums);
}
bool have_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#else
void replicate_avx2(bool skip, int replicates, int count, std::size_t cols,
                    const double* kw, const double* x, double* sums) {
  replicate_portable(skip, replicates, count, cols, kw, x, sums);
}
bool have_avx2() { return false; }
#endif

void replicate(bool skip, int replicates, int count, std::size_t cols,
               const double* kw, const double* x, double* sums) {
  if (have_avx2())
    replicate_avx2(skip, replicates, count, cols, kw, x, sums);
  else
    replicate_portable(skip, replicates, count, cols, kw, x, sums);
}

bool any_nan(const double* x, std::size_t n) {
  bool nan = false;
  for (std::size_t i = 0; i < n; ++i) nan |= std::isnan(x[i]);
  return nan;
}

// Share `part` of `parts` of `total` things: [first, first + count).
struct Share {
  int first, count;
};
Share share_of(std::size_t total, int part, int parts) {
  const auto at = [&](int p) {
    return static_cast<int>(total * static_cast<std::size_t>(p) /
                            static_cast<std::size_t>(parts));
  };
  return {at(part), at(part + 1) - at(part)};
}

void add_all(std::vector<double>& into, const std::vector<double>& from) {
  for (std::size_t e = 0; e < into.size() && e < from.size(); e++)
    into[e] += from[e];
}

}  // namespace

bool qty_init(SensQuantities& q, const QuantityShape& shape) {
  const std::size_t cells = size(shape.units) * size(shape.outputs);
  const std::size_t b = size(shape.replicates);
  try {
    q = SensQuantities{};
    q.shape = shape;
    if (shape.per_output) q.per_output.assign(cells, 0.0);
    if (shape.stats) q.stats.assign(cells, UnitStat{});
    if (shape.stats || shape.per_output) {
      q.columns.assign(7 * whole_lines(cells) + kLine, 0.0);
      q.counts.assign(whole_lines(cells) + kLine, 0);
    }
    if (b > 0) {
      q.rep_weight.assign(b, 0.0);
      q.rep_sums.assign(b * size(shape.units), 0.0);
      if (shape.per_output) q.rep_per_output.assign(b * cells, 0.0);
    }
  } catch (const std::bad_alloc&) {
    q = SensQuantities{};
    return false;
  }
  if (qty_scratch_init(q.scratch, shape, 0, 1)) return true;
  q = SensQuantities{};
  return false;
}

int qty_max_shares(const QuantityShape& shape) {
  const std::size_t cells = size(shape.units) * size(shape.outputs);
  const std::size_t replicates = size(shape.replicates);
  // The shares there are: 8 replicates or a line of cells each.
  const std::size_t apart = std::max(
      replicates / 8,
      shape.per_output || shape.stats ? whole_lines(cells) / kLine : 0);
  // About the additions per record worth a share of their own: fewer, and
  // handing a chunk's values to one more core costs more than it saves.
  constexpr std::size_t kShareWork = 1024;
  const std::size_t work =
      replicates * (size(shape.units) + (shape.per_output ? cells : 0)) +
      (shape.per_output ? 2 * cells : 0) + (shape.stats ? 128 * cells : 0);
  // Two where there are two: the reduction's in-order part halves.
  const std::size_t most =
      std::min({apart, std::max<std::size_t>(2, work / kShareWork),
                std::size_t{1} << 16});
  return most > 1 ? static_cast<int>(most) : 1;
}

bool qty_scratch_init(QtyScratch& s, const QuantityShape& shape, int part,
                      int parts) {
  const std::size_t cells = size(shape.units) * size(shape.outputs);
  const std::size_t b =
      size(share_of(size(shape.replicates), part, parts).count);
  try {
    s = QtyScratch{};
    if (shape.per_output) s.folded.assign(cells * kMaxBlock, 0.0);
    s.draws.assign(b * kMaxBlock, 0);
    s.scaled.assign(b * kMaxBlock, 0.0);
  } catch (const std::bad_alloc&) {
    s = QtyScratch{};
    return false;
  }
  return true;
}

void qty_add(SensQuantities& q, std::uint64_t record, double w, const double* d,
             const double* v) {
  qty_add_block(q, record, 1, &w, d, v);
}

void qty_add_block(SensQuantities& q, std::uint64_t first, int count,
                   const double* w, const double* d, const double* v) {
  qty_add_share(q, q.scratch, 0, 1, first, count, w, d, v);
}

void qty_add_share(SensQuantities& q, QtyScratch& s, int part, int parts,
                   std::uint64_t first, int count, const double* w,
                   const double* d, const double* v) {
  const QuantityShape& sh = q.shape;
  const std::size_t units = size(sh.units);
  const std::size_t cells = units * size(sh.outputs);
  const Share share = share_of(size(sh.replicates), part, parts);
  const std::size_t b0 = size(share.first), B = size(share.count);
  const Share lines = share_of(whole_lines(cells) / kLine, part, parts);
  const std::size_t c0 = std::min(cells, size(lines.first) * kLine);
  const std::size_t c1 = std::min(cells, c0 + size(lines.count) * kLine);
  const bool columns_used = (sh.stats || sh.per_output) && c1 > c0 && d;
  if (columns_used) load_stats(q, c0, c1);
  const StatColumns columns =
      columns_used ? stat_columns(q, c0) : StatColumns{};
  for (int start = 0; start < count; start += kMaxBlock) {
    const int n = count - start < kMaxBlock ? count - start : kMaxBlock;
    // Without per-output sums or statistics the derivatives may be absent.
    const double* bd = d ? d + static_cast<std::size_t>(start) * cells : d;
    const double* bv = v + static_cast<std::size_t>(start) * units;
    const double* bw = w + start;
    double* f = s.folded.data();
    if (columns_used) {
      const CellBlock block{sh,
                            c1 - c0,
                            cells,
                            n,
                            bw,
                            bd + c0,
                            sh.per_output ? f + c0 : nullptr,
                            sh.per_output ? output_column(q, c0) : nullptr,
                            sh.stats ? &columns : nullptr};
      if (have_avx2())
        cells_avx2(block);
      else
        cells_portable(block);
    }
    if (B == 0) continue;
    if (parts > 1 && sh.per_output && bd)  // every cell, as the kernel folds
      for (std::size_t e = 0; e < static_cast<std::size_t>(n) * cells; ++e)
        f[e] = qty_one_output(sh.flags, std::fabs(bd[e]));
    double* kw = s.scaled.data();
    unsigned char* k = s.draws.data();
    for (int p = 0; p < n; ++p) {
      const std::uint64_t record =
          first + static_cast<std::uint64_t>(start + p);
      bs_weights(sh.seed, record, share.first, share.count,
                 k + static_cast<std::size_t>(p) * B);
      for (std::size_t b = 0; b < B; ++b) {
        const std::size_t e = static_cast<std::size_t>(p) * B + b;
        kw[e] = k[e] * bw[p];
      }
    }
    // Each replicate's weight sum written once a block.
    for (std::size_t b = 0; b < B; ++b) {
      double sum = q.rep_weight[b0 + b];
      for (int p = 0; p < n; ++p)
        sum += kw[static_cast<std::size_t>(p) * B + b];
      q.rep_weight[b0 + b] = sum;
    }
    const bool nan_values = any_nan(bv, static_cast<std::size_t>(n) * units);
    replicate(nan_values, share.count, n, units, kw, bv,
              q.rep_sums.data() + b0 * units);
    if (sh.per_output)
      replicate(nan_values || any_nan(f, static_cast<std::size_t>(n) * cells),
                share.count, n, cells, kw, f,
                q.rep_per_output.data() + b0 * cells);
  }
  if (columns_used) store_stats(q, c0, c1);
}

void qty_merge(SensQuantities& into, const SensQuantities& later) {
  add_all(into.per_output, later.per_output);
  for (std::size_t c = 0; c < into.stats.size() && c < later.stats.size(); c++)
    merge_stat(into.stats[c], later.stats[c]);
  add_all(into.rep_weight, later.rep_weight);
  add_all(into.rep_sums, later.rep_sums);
  add_all(into.rep_per_output, later.rep_per_output);
}

StatValues qty_stat_values(const UnitStat& s) {
  if (!(s.weight > 0)) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return {kNaN, kNaN, kNaN, kNaN};
  }
  const double m2 = s.m2 > 0 ? s.m2 : 0;
  return {s.sum / s.weight, s.sum_abs / s.weight,
          std::sqrt(s.sum_sq / s.weight), std::sqrt(m2 / s.weight)};
}

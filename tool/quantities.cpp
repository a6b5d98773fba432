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
// (no contraction into fused multiply-adds).
#include "tool/quantities.h"

#include <cmath>
#include <limits>
#include <new>

#include "num/bootstrap.h"

namespace {

constexpr int kMaxBlock = 64;  // records per pass of the replicate kernel
constexpr int kTile = 8;       // units per register tile
// With AVX2: units per wide tile, four registers of sums.
constexpr int kWide = 16;

std::size_t size(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// West's update of (weight, mean, m2) by d with weight w.
// The cells of a record mostly share their weight sums (all but those that
// had NaN records), so the ratio w / total is kept for the last total seen.
struct RatioCache {
  double total = -1, ratio = 0;
  double of(double w, double t) {
    if (t != total) {
      total = t;
      ratio = w / t;
    }
    return ratio;
  }
};

void add_stat(UnitStat& s, double w, double d, RatioCache& cache) {
  s.count++;
  s.sum += w * d;
  s.sum_abs += w * std::fabs(d);
  s.sum_sq += w * d * d;
  const double total = s.weight + w;
  if (total > 0) {
    const double delta = d - s.mean;
    s.mean += delta * cache.of(w, total);
    s.m2 += w * delta * (d - s.mean);
  }
  s.weight = total;
}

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
    if (b > 0) {
      q.rep_weight.assign(b, 0.0);
      q.rep_sums.assign(b * size(shape.units), 0.0);
      if (shape.per_output) q.rep_per_output.assign(b * cells, 0.0);
    }
    if (shape.per_output) q.folded.assign(cells * kMaxBlock, 0.0);
    q.draws.assign(b * kMaxBlock, 0);
    q.scaled.assign(b * kMaxBlock, 0.0);
  } catch (const std::bad_alloc&) {
    q = SensQuantities{};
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
  const QuantityShape& sh = q.shape;
  const std::size_t units = size(sh.units);
  const std::size_t cells = units * size(sh.outputs);
  const int flags = sh.flags;
  const std::size_t B = size(sh.replicates);
  for (int start = 0; start < count; start += kMaxBlock) {
    const int n = count - start < kMaxBlock ? count - start : kMaxBlock;
    // Without per-output sums or statistics the derivatives may be absent.
    const double* bd = d ? d + static_cast<std::size_t>(start) * cells : d;
    const double* bv = v + static_cast<std::size_t>(start) * units;
    const double* bw = w + start;
    double* f = q.folded.data();
    for (int p = 0; p < n && (sh.per_output || sh.stats); ++p) {
      const double* dp = bd + static_cast<std::size_t>(p) * cells;
      if (sh.per_output)
        for (std::size_t c = 0; c < cells; c++) {
          const double fc = qty_one_output(flags, std::fabs(dp[c]));
          f[static_cast<std::size_t>(p) * cells + c] = fc;
          q.per_output[c] += bw[p] * fc;
        }
      if (sh.stats) {
        RatioCache cache;
        for (std::size_t c = 0; c < cells; c++)
          if (!std::isnan(dp[c])) add_stat(q.stats[c], bw[p], dp[c], cache);
      }
    }
    if (B == 0) continue;
    double* kw = q.scaled.data();
    unsigned char* k = q.draws.data();
    for (int p = 0; p < n; ++p) {
      const std::uint64_t record =
          first + static_cast<std::uint64_t>(start + p);
      bs_weights(sh.seed, record, sh.replicates,
                 k + static_cast<std::size_t>(p) * B);
      for (std::size_t b = 0; b < B; ++b) {
        const std::size_t e = static_cast<std::size_t>(p) * B + b;
        kw[e] = k[e] * bw[p];
        q.rep_weight[b] += kw[e];
      }
    }
    const bool nan_values = any_nan(bv, static_cast<std::size_t>(n) * units);
    replicate(nan_values, sh.replicates, n, units, kw, bv, q.rep_sums.data());
    if (sh.per_output)
      replicate(nan_values || any_nan(f, static_cast<std::size_t>(n) * cells),
                sh.replicates, n, cells, kw, f, q.rep_per_output.data());
  }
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

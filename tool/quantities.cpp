// Every member of the record is a sum over records, except the running mean
// and m2, which follow West's weighted update per record and Chan's rule
// when two records merge; all arrays keep the sizes qty_init gave them, so
// the memory is independent of the number of records. A record's bootstrap
// weight k is a function of (seed, record number, replicate) alone; k = 0
// adds nothing, so a replicate leaves out a NaN record it does not draw.
#include "tool/quantities.h"

#include <cmath>
#include <limits>
#include <new>

#include "num/bootstrap.h"

namespace {

std::size_t size(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// West's update of (weight, mean, m2) by d with weight w.
void add_stat(UnitStat& s, double w, double d) {
  s.count++;
  s.sum += w * d;
  s.sum_abs += w * std::fabs(d);
  s.sum_sq += w * d * d;
  const double total = s.weight + w;
  if (total > 0) {
    const double delta = d - s.mean;
    s.mean += delta * (w / total);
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
    if (shape.per_output) q.folded.assign(cells, 0.0);
  } catch (const std::bad_alloc&) {
    q = SensQuantities{};
    return false;
  }
  return true;
}

void qty_add(SensQuantities& q, std::uint64_t record, double w, const double* d,
             const double* v) {
  const QuantityShape& sh = q.shape;
  const std::size_t units = size(sh.units);
  const std::size_t cells = units * size(sh.outputs);
  const int flags = sh.flags;
  double* f = q.folded.data();
  if (sh.per_output)
    for (std::size_t c = 0; c < cells; c++) {
      f[c] = qty_one_output(flags, std::fabs(d[c]));
      q.per_output[c] += w * f[c];
    }
  if (sh.stats)
    for (std::size_t c = 0; c < cells; c++)
      if (!std::isnan(d[c])) add_stat(q.stats[c], w, d[c]);
  if (sh.replicates <= 0) return;
  const std::uint64_t key = bs_record_key(sh.seed, record);
  for (std::size_t b = 0; b < size(sh.replicates); b++) {
    const int k = bs_poisson1(bs_draw(key, b));
    if (k == 0) continue;
    const double kw = k * w;
    q.rep_weight[b] += kw;
    double* sums = q.rep_sums.data() + b * units;
    for (std::size_t u = 0; u < units; u++) sums[u] += kw * v[u];
    if (!sh.per_output) continue;
    double* po = q.rep_per_output.data() + b * cells;
    for (std::size_t c = 0; c < cells; c++) po[c] += kw * f[c];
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

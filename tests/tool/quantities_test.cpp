// The derivative path of the accumulator and the quantity record against an
// independent computation: central differences of mlp_exec's outputs along
// each scaled input, then direct loops over records, outputs and units, on
// random networks with random record weights and NaN records.
#include "tool/quantities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "net/mlp.h"
#include "net/net_support.h"
#include "num/bootstrap.h"
#include "tool/accumulate.h"
#include "tool/extras.h"
#include "tool/report_support.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using nettest::MlpPtr;
using nettest::Random;

::testing::AssertionResult near(double want, double got, double scale) {
  // A NaN is expected where the direct loops give one, so NaN against NaN passes. A NaN on one
  // side alone fails, because the comparison below is false for it.
  if (std::isnan(want) && std::isnan(got)) return ::testing::AssertionSuccess();
  // The tolerance is relative to scale, with a floor of 1e-9 for values near 0. A scale of 2
  // allows a difference of about 2e-6.
  if (std::fabs(want - got) <= 1e-6 * (scale + 1e-3))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "want " << want << ", got " << got;
}

// One configuration of the accumulator. The direct loops read flags as zero (largest absolute
// derivative over the outputs) or nonzero (their sum), and raw asks for derivatives by the
// unscaled input. The path is not used by the direct loops, so both paths must meet the same
// numbers.
struct Case {
  int flags;
  SensPath path;
  bool raw;
};

// The replicate count and the seed are shared by expected() and by the record set up in the first
// test. Both sides must use the same pair, or their replicate weights are different draws.
constexpr int kReplicates = 7;
constexpr std::uint64_t kSeed = 99;

// The direct computation: every record's derivatives by differences, then
// loops over records, outputs and units.
struct Expected {
  // Vectors by cell are indexed output * n + unit, and rep is indexed replicate * n + unit. With n
  // = 3, the cell of output 1 and unit 2 is 5.
  std::vector<double> sums, per_output, wsum, dsum, asum, qsum, rep_w, rep;
  std::vector<long> count;
  // The derivatives are kept so that compare() can go over them a second time, once the mean is
  // known.
  std::vector<std::vector<double>> d;  // per record
  int nan_records = 0, negative = 0;
};

Expected expected(Mlp* mlp, const std::vector<double>& rows,
                  const std::vector<double>& w, const Case& c) {
  const int n = mlp->input_count, m = mlp->output_count;
  const std::size_t cells = static_cast<std::size_t>(n) * m;
  const int records = static_cast<int>(w.size());
  Expected x;
  x.sums.assign(n, 0.0);
  x.per_output = x.wsum = x.dsum = x.asum = x.qsum =
      std::vector<double>(cells, 0.0);
  x.count.assign(cells, 0);
  x.rep_w.assign(kReplicates, 0.0);
  x.rep.assign(kReplicates * static_cast<std::size_t>(n), 0.0);
  for (int p = 0; p < records; ++p) {
    // The differences are taken along the scaled inputs. By the chain rule, a derivative by the
    // raw input is that times the input's factor, and e % n is the input of cell e: with n = 3,
    // cell 4 belongs to input 1.
    std::vector<double> d = reporttest::differences(
        mlp, rows.data() + static_cast<std::size_t>(p) * n);
    if (c.raw)
      for (std::size_t e = 0; e < cells; ++e)
        d[e] *= mlp->scaling->factors[e % n];
    x.nan_records += std::isnan(d[0]);
    // Records are numbered from 1. The number is part of the key of the replicate weights, so it
    // has to agree with the accumulator's own numbering.
    const auto r = static_cast<std::uint64_t>(p + 1);
    for (int u = 0; u < n; ++u) {
      double v = 0;
      for (int o = 0; o < m; ++o) {
        const double a = std::fabs(d[static_cast<std::size_t>(o) * n + u]);
        // The two modes treat NaN differently. The sum takes it over, while a > v is false for a
        // NaN and so the maximum passes it by. Absolute derivatives 2, NaN, 3 give NaN as a sum
        // and 3 as a maximum. The sums per output follow the same rule, with NaN counted as 0 in
        // maximum mode.
        if (c.flags)
          v += a;
        else if (a > v)
          v = a;
        x.per_output[static_cast<std::size_t>(o) * n + u] +=
            w[p] * (c.flags ? a : (std::isnan(a) ? 0 : a));
      }
      x.sums[u] += w[p] * v;
      // A replicate that draws the record 0 times has to skip it: 0 times NaN is NaN, and the
      // product would spoil the replicate's sum.
      for (int b = 0; b < kReplicates; ++b)
        if (const int k = bs_weight(kSeed, r, b))
          x.rep[static_cast<std::size_t>(b) * n + u] += k * w[p] * v;
    }
    for (int b = 0; b < kReplicates; ++b)
      x.rep_w[b] += bs_weight(kSeed, r, b) * w[p];
    for (std::size_t e = 0; e < cells; ++e) {
      // Statistics leave out NaN cell by cell, so count and weight can differ between the cells of
      // one network. A record of weight 0 still raises the count.
      if (std::isnan(d[e])) continue;
      // The margin keeps values that are 0 up to the error of the differences from counting as
      // negative. This counts cells, not records.
      x.negative += d[e] < -1e-3;
      x.count[e]++;
      x.wsum[e] += w[p];
      x.dsum[e] += w[p] * d[e];
      x.asum[e] += w[p] * std::fabs(d[e]);
      x.qsum[e] += w[p] * d[e] * d[e];
    }
    x.d.push_back(d);
  }
  return x;
}

// The accumulator's sums and the quantity record against the expected.
void compare(const Expected& x, const std::vector<double>& sums,
             const SensQuantities& q, const std::vector<double>& w) {
  for (std::size_t u = 0; u < sums.size(); ++u)
    EXPECT_TRUE(near(x.sums[u], sums[u], std::fabs(x.sums[u])))
        << "sum of unit " << u;
  for (std::size_t e = 0; e < x.wsum.size(); ++e) {
    EXPECT_TRUE(near(x.per_output[e], q.per_output[e], x.per_output[e])) << e;
    const UnitStat& s = q.stats[e];
    EXPECT_EQ(s.count, x.count[e]);
    const StatValues got = qty_stat_values(s);
    // A cell without positive weight, because its records were NaN or had weight 0, has no mean.
    // The record must report NaN there, and the divisions below would be by 0.
    if (!(x.wsum[e] > 0)) {
      EXPECT_TRUE(std::isnan(got.mean));
      continue;
    }
    const double mean = x.dsum[e] / x.wsum[e];
    // The mean is complete before any deviation is summed, so this does not share the rounding of
    // a running update.
    double dev = 0;  // two passes
    for (std::size_t p = 0; p < x.d.size(); ++p)
      if (!std::isnan(x.d[p][e]))
        dev += w[p] * (x.d[p][e] - mean) * (x.d[p][e] - mean);
    // The root mean square sets the tolerance, since a mean can cancel to almost nothing.
    // Derivatives 5 and -5 of equal weight have mean 0 but scale 5, which allows an error of about
    // 5e-6.
    const double scale = std::sqrt(x.qsum[e] / x.wsum[e]);
    EXPECT_TRUE(near(mean, got.mean, scale)) << "mean " << e;
    EXPECT_TRUE(near(x.asum[e] / x.wsum[e], got.mean_abs, scale)) << e;
    EXPECT_TRUE(near(scale, got.rms, scale)) << "rms " << e;
    EXPECT_TRUE(near(std::sqrt(dev / x.wsum[e]), got.sd, scale)) << "sd " << e;
  }
  for (int b = 0; b < kReplicates; ++b) {
    // Both sides add the same products of draw and record weight, so these agree far more closely
    // than the derivatives, which carry the error of the differences.
    EXPECT_DOUBLE_EQ(x.rep_w[b], q.rep_weight[b]);
    for (std::size_t u = 0; u < sums.size(); ++u) {
      const std::size_t e = static_cast<std::size_t>(b) * sums.size() + u;
      EXPECT_TRUE(near(x.rep[e], q.rep_sums[e], std::fabs(x.rep[e]))) << e;
    }
  }
}

TEST(Quantities, EveryQuantityMatchesDirectLoops) {
  Random rnd{16};
  int nan_records = 0, negative = 0;
  for (int net = 0; net < 24; ++net) {
    std::vector<int> sizes(2 + rnd.below(2));
    for (int& s : sizes) s = 1 + rnd.below(5);
    MlpPtr mlp = nettest::random_net(rnd, sizes);
    ASSERT_NE(mlp, nullptr);
    const int n = mlp->input_count, m = mlp->output_count;
    const int records = 1 + rnd.below(80);
    std::vector<double> rows(static_cast<std::size_t>(records) * n), w(records);
    for (int p = 0; p < records; ++p) {
      // Dividing by the factor and adding the offset undoes the input scaling, so the scaled
      // inputs lie between -2 and 2 whatever the network's scaling is.
      for (int u = 0; u < n; ++u)
        rows[static_cast<std::size_t>(p) * n + u] =
            mlp->scaling->offsets[u] +
            rnd.next(-2, 2) / mlp->scaling->factors[u];
      // The NaN goes into input 0 of the record, and expected() recognises such a record by its
      // first derivative.
      if (rnd.chance(0.08)) rows[static_cast<std::size_t>(p) * n] = kNaN;
      w[p] = rnd.chance(0.1) ? 0 : rnd.next(0, 3);
    }
    // The remainders by 2, 3 and 4 vary the options together, repeating every 12 networks. Network
    // 9 sums over outputs, takes the loop path and uses raw derivatives. Raw falls on odd
    // networks, so it is tested with the sum over outputs.
    const Case c{(net % 2) ? SENS_SUM_OUT : 0,
                 (net % 3 == 0) ? SENS_PATH_LOOP : SENS_PATH_BLOCK,
                 net % 4 == 1};
    SCOPED_TRACE("network " + std::to_string(net));

    SensQuantities q;
    ASSERT_TRUE(qty_init(q, {n, m, c.flags, true, true, kReplicates, kSeed}));
    // The sink and the array of sinks are declared outside the accumulator's block, so they
    // outlive the accumulator that is given them.
    QuantitySink sink(q);
    RecordSink* sinks[] = {&sink};
    std::vector<double> sums(n, 0.0);
    {
      SensAccumulator acc(mlp.get(), c.flags, c.path, n, sums.data(),
                          {sinks, c.raw ? mlp->scaling->factors : nullptr});
      ASSERT_TRUE(acc.ok());
      for (int p = 0; p < records; ++p) {
        std::copy_n(rows.data() + static_cast<std::size_t>(p) * n, n,
                    acc.row());
        acc.push(w[p]);
      }
      // The flush comes after the last push and before sums and q are read, so that records still
      // held back are counted.
      acc.flush();
    }
    const Expected x = expected(mlp.get(), rows, w, c);
    compare(x, sums, q, w);
    nan_records += x.nan_records;
    negative += x.negative;
  }
  // NaN records and negative derivatives did occur.
  EXPECT_GT(nan_records, 20);
  // These totals guard the test itself: if the random networks stopped producing such cases, the
  // comparisons above would pass without covering them.
  EXPECT_GT(negative, 200);
}

// With every weight 1 the derivative path's sums are the plain path's, bit
// for bit, on the block path and on the reference loop.
TEST(Quantities, DerivativePathKeepsThePlainSums) {
  Random rnd{1616};
  for (int net = 0; net < 40; ++net) {
    std::vector<int> sizes(2 + rnd.below(3));
    for (int& s : sizes) s = 1 + rnd.below(12);
    MlpPtr mlp = nettest::random_net(rnd, sizes, {.saturating = true});
    const int n = mlp->input_count;
    const int records = 1 + rnd.below(100);
    for (int flags : {0, static_cast<int>(SENS_SUM_OUT)})
      for (SensPath path : {SENS_PATH_BLOCK, SENS_PATH_LOOP}) {
        // The two accumulators differ in the sink alone: a has none and b feeds q. Flags, path and
        // inputs are the same, so a difference in the sums comes from the derivative path.
        std::vector<double> plain(n, 0.0), derived(n, 0.0);
        SensQuantities q;
        ASSERT_TRUE(
            qty_init(q, {n, mlp->output_count, flags, true, true, 3, 1}));
        QuantitySink sink(q);
        RecordSink* sinks[] = {&sink};
        SensAccumulator a(mlp.get(), flags, path, n, plain.data());
        SensAccumulator b(mlp.get(), flags, path, n, derived.data(), {sinks});
        // The generator starts again from the network's number, so all four pairs of flags and
        // path see the same records.
        Random values{static_cast<std::uint64_t>(net)};
        for (int p = 0; p < records; ++p) {
          for (int u = 0; u < n; ++u) {
            const double x = values.chance(0.02) ? kNaN : values.next(-9, 9);
            a.row()[u] = x;
            b.row()[u] = x;
          }
          a.push();
          b.push();
        }
        a.flush();
        b.flush();
        // A NaN is not equal to itself, so a unit that is NaN on both sides needs the second
        // condition.
        for (int u = 0; u < n; ++u)
          ASSERT_TRUE(plain[u] == derived[u] ||
                      (std::isnan(plain[u]) && std::isnan(derived[u])))
              << "network " << net << " path " << path << " unit " << u;
      }
  }
}

// Records cut into two chunks and merged in record order give the record of
// the whole: the same replicate weights exactly, sums and statistics up to
// rounding.
TEST(Quantities, MergedChunksEqualTheWhole) {
  Random rnd{7};
  for (int net = 0; net < 10; ++net) {
    MlpPtr mlp = nettest::random_net(rnd, {3, 4, 2});
    const int n = 3, m = 2, records = 10 + rnd.below(90);
    // A cut of 0 leaves the first chunk empty and a cut equal to records leaves the second empty.
    // Merging has to cope with both.
    const int cut = rnd.below(records + 1);
    const QuantityShape shape{n, m, net % 2, true, true, 20, 5};
    SensQuantities whole, first, second;
    ASSERT_TRUE(qty_init(whole, shape));
    ASSERT_TRUE(qty_init(first, shape));
    ASSERT_TRUE(qty_init(second, shape));
    QuantitySink sw(whole), s1(first), s2(second);
    RecordSink* all[] = {&sw};
    RecordSink* one[] = {&s1};
    RecordSink* two[] = {&s2};
    std::vector<double> sums(n), sums1(n), sums2(n);
    SensAccumulator aw(mlp.get(), shape.flags, SENS_PATH_BLOCK, n, sums.data(),
                       {all});
    SensAccumulator a1(mlp.get(), shape.flags, SENS_PATH_BLOCK, n, sums1.data(),
                       {one});
    SensAccumulator a2(mlp.get(), shape.flags, SENS_PATH_BLOCK, n, sums2.data(),
                       {two});
    // The second chunk must go on with the whole's record numbers, as these key the replicate
    // weights. With a cut of 4 its first record is number 5. Numbered from 1 again, it would draw
    // other weights and the replicate sums would not match.
    a2.set_first_record(static_cast<std::uint64_t>(cut) + 1);
    for (int p = 0; p < records; ++p) {
      const double w = rnd.next(0.5, 2);
      SensAccumulator& part = p < cut ? a1 : a2;
      // The chained assignment gives the whole and the chunk the very same value from one draw.
      // Drawing separately for each would make their records differ.
      for (int u = 0; u < n; ++u) aw.row()[u] = part.row()[u] = rnd.next(-3, 3);
      aw.push(w);
      part.push(w);
    }
    aw.flush();
    a1.flush();
    a2.flush();
    // The result is left in first, which the checks below read. The earlier chunk is the target,
    // so the records stay in order.
    qty_merge(first, second);
    // Merging adds two partial sums, where the whole adds record by record. The additions are
    // grouped differently, so the last digits may differ and a small tolerance is needed.
    for (std::size_t b = 0; b < whole.rep_weight.size(); ++b)
      EXPECT_NEAR(first.rep_weight[b], whole.rep_weight[b],
                  1e-12 * whole.rep_weight[b]);
    for (std::size_t e = 0; e < whole.rep_sums.size(); ++e)
      EXPECT_NEAR(first.rep_sums[e], whole.rep_sums[e],
                  1e-12 * whole.rep_sums[e] + 1e-300);
    for (std::size_t e = 0; e < whole.stats.size(); ++e) {
      const StatValues a = qty_stat_values(first.stats[e]);
      const StatValues b = qty_stat_values(whole.stats[e]);
      EXPECT_EQ(first.stats[e].count, whole.stats[e].count);
      // The tolerances for mean and deviation are relative to the root mean square, because either
      // may be close to 0 itself.
      EXPECT_NEAR(a.mean, b.mean, 1e-12 * (b.rms + 1e-300));
      EXPECT_NEAR(a.sd, b.sd, 1e-10 * (b.rms + 1e-300));
      EXPECT_NEAR(first.per_output[e], whole.per_output[e],
                  1e-12 * whole.per_output[e] + 1e-300);
    }
  }
}

// The standard deviation is computed stably: a large mean with a tiny
// spread keeps its digits, where rms^2 - mean^2 would lose them all.
TEST(Quantities, StandardDeviationIsStable) {
  SensQuantities q;
  ASSERT_TRUE(qty_init(q, {1, 1, 0, false, true, 0, 0}));
  const double v = 1;
  for (int p = 0; p < 1000; ++p) {
    // The values alternate around 1e8 at a distance of 1e-3, so the deviation is 1e-3 and the
    // variance 1e-6. The squares are near 1e16, where neighbouring doubles are 2 apart, so a
    // difference of squares could not show that variance.
    const double d = 1e8 + ((p % 2) ? 1e-3 : -1e-3);
    qty_add(q, static_cast<std::uint64_t>(p + 1), 1.0, &d, &v);
  }
  // (The differences themselves carry the rounding of numbers near 1e8.)
  EXPECT_NEAR(qty_stat_values(q.stats[0]).sd, 1e-3, 1e-7);
}

// Replicate weights: a function of their key alone, Poisson(1) in
// distribution (mean 1, variance 1, P(0) = 1/e).
TEST(Quantities, ReplicateWeightsArePoissonOne) {
  // The same key gives the same word, and changing the seed, the record or the replicate alone
  // changes it.
  EXPECT_EQ(bs_word(3, 17, 5), bs_word(3, 17, 5));
  EXPECT_NE(bs_word(3, 17, 5), bs_word(4, 17, 5));
  EXPECT_NE(bs_word(3, 17, 5), bs_word(3, 18, 5));
  EXPECT_NE(bs_word(3, 17, 5), bs_word(3, 17, 6));
  double sum = 0, sq = 0, zeros = 0;
  const int draws = 400000;
  // The draws cover 2000 records of 200 replicates each, so both parts of the key vary.
  for (int i = 0; i < draws; ++i) {
    const int k = bs_weight(11, static_cast<std::uint64_t>(i / 200),
                            static_cast<std::uint64_t>(i % 200));
    sum += k;
    sq += static_cast<double>(k) * k;
    zeros += k == 0;
  }
  const double mean = sum / draws;
  // The bounds are wide against chance: the standard error of the mean over 400000 draws is about
  // 0.0016, and the bound is 0.01. The keys are fixed, so each run sees the same draws.
  EXPECT_NEAR(mean, 1, 0.01);
  EXPECT_NEAR(sq / draws - mean * mean, 1, 0.02);
  EXPECT_NEAR(zeros / draws, std::exp(-1.0), 0.005);
}

// The replicate weights of a record, drawn together (vector lanes and the
// rest), are those drawn one by one, for any first replicate and count of
// replicates, also where a weight goes beyond the table's first eight
// entries.
TEST(Quantities, RecordWeightsAreTheSingleDraws) {
  // Record 35224 of seed 42 draws 10 in replicate 3.
  ASSERT_EQ(bs_weight(42, 35224, 3), 10);
  Random rnd{5};
  std::vector<unsigned char> k(300);
  for (int trial = 0; trial < 400; ++trial) {
    // Every fourth trial uses the record with the large draw. Its count is at least 4, so when
    // first is 0, as in trials 0 and 12, replicate 3 is among those drawn.
    const bool big = trial % 4 == 0;
    const std::uint64_t seed = big ? 42 : static_cast<std::uint64_t>(trial);
    const auto record =
        big ? 35224 : static_cast<std::uint64_t>(rnd.below(1 << 30));
    const int count = big ? 4 + rnd.below(40) : rnd.below(260);
    const int first = trial % 3 == 0 ? 0 : rnd.below(40);
    bs_weights(seed, record, first, count, k.data());
    // Entry b of the result belongs to replicate first + b: with first = 5, k[0] is the draw of
    // replicate 5. A count of 0 leaves nothing to compare.
    for (int b = 0; b < count; ++b)
      ASSERT_EQ(k[static_cast<std::size_t>(b)],
                bs_weight(seed, record, static_cast<std::uint64_t>(first + b)))
          << "seed " << seed << " record " << record << " replicate "
          << first + b;
  }
}

// Compares the bits, so 0 and -0 count as different. NaNs count as equal whatever their bits are.
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The quantity record, record after record, in the simplest loops.
void add_direct(SensQuantities& q, std::uint64_t record, double w,
                const double* d, const double* v) {
  const QuantityShape& sh = q.shape;
  const std::size_t n = static_cast<std::size_t>(sh.units);
  const std::size_t cells = n * static_cast<std::size_t>(sh.outputs);
  std::vector<double> f(cells);
  // Without derivatives d is null, the loop does not run and f stays all 0. The loops below use f
  // just for the sums per output, which need derivatives.
  for (std::size_t c = 0; c < cells && d; ++c) {
    f[c] = qty_one_output(sh.flags, std::fabs(d[c]));
    if (sh.per_output) q.per_output[c] += w * f[c];
    if (!sh.stats || std::isnan(d[c])) continue;
    UnitStat& s = q.stats[c];
    s.count++;
    s.sum += w * d[c];
    s.sum_abs += w * std::fabs(d[c]);
    s.sum_sq += w * d[c] * d[c];
    // The total is checked because the first records of a cell may have weight 0, and 0 / 0 would
    // turn the mean into NaN for good.
    const double total = s.weight + w;
    if (total > 0) {
      // The running update uses the distance to the old mean and then to the new one, so the mean
      // must change between the two lines. Adding 2 with weight 1 and then 4 with weight 3 gives
      // delta 2, mean 3.5 and m2 = 3 * 2 * 0.5 = 3, which is the weighted sum of squares around
      // 3.5.
      const double delta = d[c] - s.mean;
      s.mean += delta * (w / total);
      s.m2 += w * delta * (d[c] - s.mean);
    }
    s.weight = total;
  }
  for (int b = 0; b < sh.replicates; ++b) {
    const int k = bs_weight(sh.seed, record, static_cast<std::uint64_t>(b));
    // The product is formed once and used for all sums of the replicate. The results are compared
    // bit for bit, so another grouping of the factors could already fail.
    const double kw = k * w;
    q.rep_weight[static_cast<std::size_t>(b)] += kw;
    if (kw == 0) continue;  // a record of weight 0 adds nothing, NaN or not
    for (std::size_t u = 0; u < n; ++u)
      q.rep_sums[static_cast<std::size_t>(b) * n + u] += kw * v[u];
    for (std::size_t c = 0; c < cells && sh.per_output; ++c)
      q.rep_per_output[static_cast<std::size_t>(b) * cells + c] += kw * f[c];
  }
}

// The sizes are checked first, so the loop cannot read past the shorter vector. A failed ASSERT
// leaves this helper but not the test that called it.
void expect_same(const std::vector<double>& want,
                 const std::vector<double>& got, const char* what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (std::size_t e = 0; e < want.size(); ++e)
    ASSERT_TRUE(same(want[e], got[e]))
        << what << " " << e << ": want " << want[e] << ", got " << got[e];
}

// Blocks of records of any size, cut anywhere, give the sums of the
// simplest record-by-record loops bit for bit, over random shapes (tiles
// of units and replicates with their remainders) and values with NaN; so
// do the shares of the blocks, each share with scratch of its own, taken
// share after share from the last (as threads may take them).
TEST(Quantities, BlocksGiveTheDirectSumsBitForBit) {
  Random rnd{77};
  constexpr int kCounts[] = {0, 1, 3, 4, 7, 8, 9, 31, 33, 64, 200};
  for (int trial = 0; trial < 60; ++trial) {
    const int n = 1 + rnd.below(70), m = 1 + rnd.below(3);
    const QuantityShape shape{n,
                              m,
                              rnd.chance(0.5) ? SENS_SUM_OUT : 0,
                              rnd.chance(0.6),
                              rnd.chance(0.6),
                              kCounts[trial % 11],
                              static_cast<std::uint64_t>(trial)};
    // If the shape keeps neither sums per output nor statistics, the calls below pass null for the
    // derivatives, which covers that case too.
    const bool derivatives = shape.per_output || shape.stats;
    const int records = 1 + rnd.below(300);
    const std::size_t cells = static_cast<std::size_t>(n) * m;
    std::vector<double> w(records), d(records * cells), v(records * n);
    const bool nan = rnd.chance(0.5);
    for (int p = 0; p < records; ++p) {
      w[p] = rnd.chance(0.1) ? 0 : rnd.next(0, 3);
      for (std::size_t c = 0; c < cells; ++c)
        d[p * cells + c] = nan && rnd.chance(0.05) ? kNaN : rnd.next(-4, 4);
      for (int u = 0; u < n; ++u)
        v[static_cast<std::size_t>(p) * n + u] =
            nan && rnd.chance(0.05) ? kNaN : rnd.next(0, 4);
    }
    SensQuantities want, got, shared;
    ASSERT_TRUE(qty_init(want, shape));
    ASSERT_TRUE(qty_init(got, shape));
    ASSERT_TRUE(qty_init(shared, shape));
    for (int p = 0; p < records; ++p)
      add_direct(want, static_cast<std::uint64_t>(p) + 1, w[p],
                 derivatives ? d.data() + p * cells : nullptr,
                 v.data() + static_cast<std::size_t>(p) * n);
    // Each neighbouring pair of cuts is one block: {0, 120, 200} stands for records 0 to 119 and
    // 120 to 199. The shares below go over the same blocks as qty_add_block.
    std::vector<int> cuts = {0};
    for (int p = 0; p < records;) {
      const int count = std::min(records - p, 1 + rnd.below(150));
      qty_add_block(got, static_cast<std::uint64_t>(p) + 1, count, w.data() + p,
                    derivatives ? d.data() + p * cells : nullptr,
                    v.data() + static_cast<std::size_t>(p) * n);
      p += count;
      cuts.push_back(p);
    }
    const int parts = 1 + rnd.below(qty_max_shares(shape) + 1);
    // Each share goes through all blocks in order before the next share starts, and all add to the
    // same record. Equal bits therefore need every sum to receive its additions in record order,
    // which would break if two shares added to the same sum.
    for (int part = parts - 1; part >= 0; --part) {
      // The scratch is set up once per share and used for all its blocks, so nothing left in it
      // from one block may change the next.
      QtyScratch scratch;
      ASSERT_TRUE(qty_scratch_init(scratch, shape, part, parts));
      for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const int p = cuts[i];
        qty_add_share(shared, scratch, part, parts,
                      static_cast<std::uint64_t>(p) + 1, cuts[i + 1] - p,
                      w.data() + p, derivatives ? d.data() + p * cells : nullptr,
                      v.data() + static_cast<std::size_t>(p) * n);
      }
    }
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " +
                 std::to_string(parts) + " shares");
    for (const SensQuantities* q : {&got, &shared}) {
      expect_same(want.per_output, q->per_output, "per output");
      expect_same(want.rep_weight, q->rep_weight, "replicate weight");
      expect_same(want.rep_sums, q->rep_sums, "replicate sums");
      expect_same(want.rep_per_output, q->rep_per_output, "replicate outputs");
      for (std::size_t c = 0; c < want.stats.size(); ++c) {
        const UnitStat& a = want.stats[c];
        const UnitStat& b = q->stats[c];
        ASSERT_EQ(a.count, b.count) << c;
        // The statistics held as doubles are compared by their bits through member pointers. The
        // count is an integer and is checked on its own above.
        for (auto field :
             {&UnitStat::weight, &UnitStat::sum, &UnitStat::sum_abs,
              &UnitStat::sum_sq, &UnitStat::mean, &UnitStat::m2})
          ASSERT_TRUE(same(a.*field, b.*field)) << "statistics of cell " << c;
      }
    }
  }
}

TEST(Quantities, PercentileIntervals) {
  // The values are out of order on purpose of the check: sorted they are 1 to 5, and 0.25 * 4 = 1
  // and 0.75 * 4 = 3 are the positions, counted from 0, of 2 and 4.
  std::vector<double> v = {5, 1, 4, 2, 3};
  const BsInterval i = bs_interval(v, 0.5);  // quantiles 0.25 and 0.75
  EXPECT_DOUBLE_EQ(i.low, 2);
  EXPECT_DOUBLE_EQ(i.high, 4);
  // One NaN among the replicates makes the lower bound NaN, and an empty set gives NaN for the
  // upper bound instead of reading an element that is not there.
  std::vector<double> with_nan = {1, kNaN, 3};
  EXPECT_TRUE(std::isnan(bs_interval(with_nan, 0.9).low));
  std::vector<double> none;
  EXPECT_TRUE(std::isnan(bs_interval(none, 0.9).high));
}

}  // namespace

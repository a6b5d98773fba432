// The block sensitivity path against the per-pattern reference: mlp_exec on
// each pattern, then mlp_sens for each input. Random networks of many shapes
// (saturating weights, zero-width ranges, NaN inputs, odd block sizes) are
// run with every kernel set the processor offers.
#include "net/mlp_jacobian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "net/mlp.h"
#include "net/net_support.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kSumOut = 1;  // SENS_SUM_OUT

using nettest::MlpPtr;
using nettest::Random;
using nettest::random_net;

// Random networks with, besides weights scaled to the fan-in, a few units
// with rows large enough to saturate them, random input scaling and output
// ranges, some of them of width 0.
constexpr nettest::RandomNet kHard{.saturating = true, .flat_ranges = true};

// `count` patterns of `stride` values: inputs about the scaling's offsets,
// now and then a NaN, and NaN in the trailing values that must not be read.
std::vector<double> random_patterns(Random& rnd, const Mlp* mlp, int count,
                                    int stride, double nan_chance) {
  std::vector<double> patterns(static_cast<std::size_t>(count) * stride, kNaN);
  for (int p = 0; p < count; p++)
    for (int j = 0; j < mlp->input_count; j++)
      patterns[static_cast<std::size_t>(p) * stride + j] =
          rnd.chance(nan_chance)
              ? kNaN
              : mlp->scaling->offsets[j] +
                    rnd.next(-2, 2) / mlp->scaling->factors[j];
  return patterns;
}

// The reference values, mlp_exec then mlp_sens for every input, pattern by
// pattern, and for each the same combination of the outputs' sums of the
// absolute values of the terms that make up their derivatives (mlp_sens on a
// copy with absolute weights and the same activations and outputs; through
// a softmax output layer, o_i (T_i + sum of o_j T_j) with T the copy's
// tangents of the nets): the scale of the rounding error of any order of
// summation.
struct Reference {
  std::vector<double> values;
  std::vector<double> bounds;
  int saturated = 0;  // units with an output of exactly 0 or 1
  int nan = 0;        // units with a NaN output
  int relu_zero = 0;  // relu units at 0, on the kink or below it
};

// The bound of the terms of output i's derivatives through a softmax output
// layer, combined over the outputs, from the tangents T of the layer's nets
// in abs->out_deltas.
double softmax_bound(const Mlp* mlp, const Mlp* abs, int flags) {
  const double* o = mlp->raw_outputs;
  const double* t = abs->out_deltas;
  double dot = 0;
  for (int i = mlp->output_count - 1; i >= 0; i--) dot += o[i] * t[i];
  double combined = 0;
  for (int i = mlp->output_count - 1; i >= 0; i--) {
    const double b = std::fabs(mlp->out_widths[i]) * o[i] * (t[i] + dot);
    combined = (flags & kSumOut) ? combined + b : std::fmax(combined, b);
  }
  return combined;
}

Reference reference(Mlp* mlp, const std::vector<double>& patterns, int count,
                    int stride, int flags) {
  std::vector<int> sizes;
  sizes.push_back(mlp->input_count);
  for (int k = 0; k < mlp->layer_count - 1; k++)
    sizes.push_back(mlp->layers[k].unit_count);
  MlpPtr abs = nettest::new_mlp(sizes);
  for (int w = 0; w < mlp->weight_count; w++)
    abs->weights[w] = std::fabs(mlp->weights[w]);
  for (int k = 0; k < mlp->layer_count - 1; k++)
    abs->layers[k].activation = mlp->layers[k].activation;
  const bool softmax =
      mlp->layer_count > 1 &&
      mlp->layers[mlp->layer_count - 2].activation == MLP_SOFTMAX;
  if (softmax)  // the copy's outputs are the tangents of the nets
    abs->layers[mlp->layer_count - 2].activation = MLP_IDENTITY;
  else
    for (int i = 0; i < mlp->output_count; i++) {
      abs->range_lower[i] = mlp->range_lower[i];
      abs->range_upper[i] = mlp->range_upper[i];
    }
  mlp_setup(abs.get());
  Reference ref;
  for (int p = 0; p < count; p++) {
    mlp_exec(mlp, patterns.data() + static_cast<std::size_t>(p) * stride,
             nullptr);
    for (int k = 0; k < mlp->layer_count - 1; k++)
      for (int u = 0; u < mlp->layers[k].unit_count; u++) {
        const double o = mlp->layers[k].outputs[u];
        abs->layers[k].outputs[u] = o;
        ref.saturated += (o == 0 || o == 1);
        ref.nan += std::isnan(o);
        ref.relu_zero += mlp->layers[k].activation == MLP_RELU && o == 0;
      }
    for (int j = 0; j < mlp->input_count; j++) {
      ref.values.push_back(mlp_sens(mlp, j, flags));
      const double bound = mlp_sens(abs.get(), j, flags);
      ref.bounds.push_back(softmax ? softmax_bound(mlp, abs.get(), flags)
                                   : bound);
    }
  }
  return ref;
}

// Equal within 1e-12 relative to `scale` (absolute below 1e-300); NaN and
// exact zeros must be matched exactly.
::testing::AssertionResult close(double want, double got, double scale) {
  if (std::isnan(want) || want == 0) {
    if ((std::isnan(want) && std::isnan(got)) || got == want)
      return ::testing::AssertionSuccess();
  } else if (std::fabs(got - want) <= 1e-12 * std::fmax(scale, 1e-300)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "want " << want << ", got " << got << " (scale " << scale << ")";
}

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The kernel sets this processor runs: the portable one, and the one the
// workspace picks if it is another.
std::vector<int> kernel_sets(const Mlp* mlp) {
  SensBlockPtr blk(mlp_sblk_create(mlp, 1));
  std::vector<int> sets = {MLP_SK_PORTABLE};
  if (blk && mlp_sblk_kernels(blk.get()) != MLP_SK_PORTABLE)
    sets.push_back(mlp_sblk_kernels(blk.get()));
  return sets;
}

// Runs the block path on `patterns` with every kernel set, block size, flag
// combination and mode (whichever the network's shape makes cheaper, both
// must work), and compares each value with the reference's: reverse
// mode within 1e-12 of the terms' scale (which is the value's own magnitude
// unless the terms cancel), forward mode exactly. Returns the reference run
// (of the last flags).
Reference check_network(Mlp* mlp, const std::vector<double>& patterns,
                        int count, int stride,
                        const std::vector<int>& block_sizes, const char* what) {
  const std::size_t n = static_cast<std::size_t>(count) * mlp->input_count;
  Reference ref;
  for (int flags : {0, kSumOut, kSumOut | 2}) {
    ref = reference(mlp, patterns, count, stride, flags);
    const std::vector<double>& want = ref.values;
    for (int kernels : kernel_sets(mlp))
      for (int size : block_sizes)
        for (int reverse : {0, 1}) {
          SensBlockPtr blk(mlp_sblk_create(mlp, size));
          EXPECT_NE(blk, nullptr);
          if (!blk) return ref;
          mlp_sblk_setkernels(blk.get(), kernels);
          mlp_sblk_setreverse(blk.get(), reverse);
          std::vector<double> got(n + 1, -1);
          mlp_sblk_eval(blk.get(), patterns.data(), count,
                        static_cast<std::size_t>(stride), flags, got.data());
          EXPECT_EQ(got[n], -1) << what << ": wrote past the values";
          int failures = 0;
          for (std::size_t e = 0; e < n && failures < 5; e++) {
            const ::testing::AssertionResult near =
                close(want[e], got[e], ref.bounds[e]);
            if (mlp_sblk_reverse(blk.get()) ? !near : !same(want[e], got[e])) {
              failures++;
              ADD_FAILURE() << what << ", flags " << flags << ", kernels "
                            << kernels << ", block " << size << ", reverse "
                            << mlp_sblk_reverse(blk.get()) << ", pattern "
                            << e / mlp->input_count << ", input "
                            << e % mlp->input_count << ": " << near.message();
            }
          }
        }
  }
  return ref;
}

TEST(MlpJacobian, RandomNetworksMatchPerInputSensitivity) {
  Random rnd{20261221};
  int saturated = 0, nan = 0, zero_width = 0;
  for (int net = 0; net < 100; net++) {
    std::vector<int> sizes(2 + rnd.below(4));
    sizes.front() = 1 + rnd.below(40);
    for (std::size_t k = 1; k + 1 < sizes.size(); k++)
      sizes[k] = 1 + rnd.below(24);
    sizes.back() = rnd.chance(0.3) ? 1 + rnd.below(64) : 1 + rnd.below(6);
    MlpPtr mlp = random_net(rnd, sizes, kHard);
    ASSERT_NE(mlp, nullptr);
    const int count = 1 + rnd.below(40);
    const int stride = mlp->input_count + rnd.below(3) * mlp->output_count;
    const std::vector<double> patterns =
        random_patterns(rnd, mlp.get(), count, stride, 0.02);
    const int odd = 1 + rnd.below(20);
    const Reference ref =
        check_network(mlp.get(), patterns, count, stride, {1, odd, 64},
                      ("network " + std::to_string(net)).c_str());
    saturated += ref.saturated;
    nan += ref.nan;
    for (int i = 0; i < mlp->output_count; i++)
      zero_width += (mlp->out_widths[i] == 0);
  }
  // The cases that the comparison must match exactly did occur.
  EXPECT_GT(saturated, 1000);
  EXPECT_GT(nan, 1000);
  EXPECT_GT(zero_width, 50);
}

// The same with random activations in every layer: softmax outputs, relu
// units on and below their kink, saturated tanh, softplus far past where
// exp overflows.
TEST(MlpJacobian, MixedActivationsMatchPerInputSensitivity) {
  Random rnd{17};
  int saturated = 0, nan = 0, relu_zero = 0, softmax = 0;
  for (int net = 0; net < 100; net++) {
    std::vector<int> sizes(2 + rnd.below(4));
    sizes.front() = 1 + rnd.below(30);
    for (std::size_t k = 1; k + 1 < sizes.size(); k++)
      sizes[k] = 1 + rnd.below(24);
    sizes.back() = rnd.chance(0.3) ? 1 + rnd.below(40) : 1 + rnd.below(6);
    nettest::RandomNet kind = kHard;
    kind.mixed = true;
    MlpPtr mlp = random_net(rnd, sizes, kind);
    ASSERT_NE(mlp, nullptr);
    softmax += mlp->layers[mlp->layer_count - 2].activation == MLP_SOFTMAX;
    const int count = 1 + rnd.below(40);
    const std::vector<double> patterns =
        random_patterns(rnd, mlp.get(), count, mlp->input_count, 0.02);
    const Reference ref =
        check_network(mlp.get(), patterns, count, mlp->input_count,
                      {1, 1 + rnd.below(20), 64},
                      ("mixed network " + std::to_string(net)).c_str());
    saturated += ref.saturated;
    nan += ref.nan;
    relu_zero += ref.relu_zero;
  }
  EXPECT_GT(saturated, 300);
  EXPECT_GT(nan, 300);
  EXPECT_GT(relu_zero, 300);
  EXPECT_GT(softmax, 20);
}

TEST(MlpJacobian, SpecialShapes) {
  struct Case {
    const char* what;
    std::vector<int> sizes;
  };
  std::vector<int> deep(32, 5);
  deep.front() = 7;
  deep.back() = 2;
  const Case cases[] = {
      {"no inputs", {0, 3, 2}},
      {"no hidden layer, fewer outputs", {9, 2}},
      {"no hidden layer, more outputs", {2, 9}},
      {"one input, one output", {1, 1}},
      {"equal inputs and outputs", {6, 5, 6}},
      {"32 layers", deep},
      {"80 outputs", {6, 10, 80}},
      {"wide", {300, 8, 1}},
  };
  Random rnd{7};
  for (const Case& c : cases) {
    MlpPtr mlp = random_net(rnd, c.sizes, kHard);
    ASSERT_NE(mlp, nullptr);
    const int count = 37;
    const std::vector<double> patterns =
        random_patterns(rnd, mlp.get(), count, mlp->input_count, 0.05);
    check_network(mlp.get(), patterns, count, mlp->input_count, {1, 16},
                  c.what);
  }
}

// A NaN input makes every unit NaN: the maximum over the outputs is 0 and
// the sum NaN, for every input. Saturated output units pass nothing on.
TEST(MlpJacobian, NaNAndSaturatedPatterns) {
  struct Case {
    const char* what;
    std::vector<int> sizes;
    double bias;   // of every output unit
    double input;  // every input's value
    double max;    // every expected maximum
    bool sum_nan;  // the sum is NaN, else equal to the maximum's value
  };
  const Case cases[] = {
      {"NaN, reverse", {5, 4, 2}, 0, kNaN, 0, true},
      {"NaN, forward", {2, 4, 5}, 0, kNaN, 0, true},
      {"saturated at 1", {5, 4, 2}, 1000, 0.5, 0, false},
      {"saturated at 0", {2, 4, 5}, -1000, 0.5, 0, false},
  };
  Random rnd{3};
  for (const Case& c : cases) {
    MlpPtr mlp = random_net(rnd, c.sizes, kHard);
    ASSERT_NE(mlp, nullptr);
    const MlpLayer& out = mlp->layers[mlp->layer_count - 2];
    for (int i = 0; i < out.unit_count; i++)
      for (int j = 0; j <= out.input_count; j++)
        out.weights[i][j] = (j < out.input_count) ? 0.3 : c.bias;
    const int n = mlp->input_count;
    const std::vector<double> pattern(n, c.input);
    for (int kernels : kernel_sets(mlp.get())) {
      SensBlockPtr blk(mlp_sblk_create(mlp.get(), 4));
      ASSERT_NE(blk, nullptr);
      mlp_sblk_setkernels(blk.get(), kernels);
      std::vector<double> max(n), sum(n);
      mlp_sblk_eval(blk.get(), pattern.data(), 1, n, 0, max.data());
      mlp_sblk_eval(blk.get(), pattern.data(), 1, n, kSumOut, sum.data());
      for (int j = 0; j < n; j++) {
        EXPECT_EQ(max[j], c.max) << c.what << ", input " << j;
        if (c.sum_nan)
          EXPECT_TRUE(std::isnan(sum[j])) << c.what << ", input " << j;
        else
          EXPECT_EQ(sum[j], c.max) << c.what << ", input " << j;
      }
    }
  }
}

// The sums are the reference loop's within the per-pattern rounding, and
// exactly the values added one by one in pattern order onto what was there.
TEST(MlpJacobian, AddsValuesInPatternOrder) {
  Random rnd{99};
  const std::vector<int> shapes[] = {{32, 16, 8, 4}, {3, 12, 20}, {50, 6, 1}};
  for (const std::vector<int>& sizes : shapes) {
    MlpPtr mlp = random_net(rnd, sizes, kHard);
    ASSERT_NE(mlp, nullptr);
    const int n = mlp->input_count;
    const int count = 1000;
    const std::vector<double> patterns =
        random_patterns(rnd, mlp.get(), count, n, 0);
    for (int flags : {0, kSumOut}) {
      std::vector<double> start(n);
      for (double& s : start) s = rnd.next(0, 10);
      std::vector<double> want = start;
      const Reference ref = reference(mlp.get(), patterns, count, n, flags);
      for (int p = 0; p < count; p++)
        for (int j = 0; j < n; j++)
          want[j] += ref.values[static_cast<std::size_t>(p) * n + j];

      SensBlockPtr blk(mlp_sblk_create(mlp.get(), 77));
      ASSERT_NE(blk, nullptr);
      std::vector<double> values(static_cast<std::size_t>(count) * n);
      mlp_sblk_eval(blk.get(), patterns.data(), count, n, flags, values.data());
      std::vector<double> in_order = start;
      for (int p = 0; p < count; p++)
        for (int j = 0; j < n; j++)
          in_order[j] += values[static_cast<std::size_t>(p) * n + j];

      std::vector<double> got = start;
      mlp_sblk_add(blk.get(), patterns.data(), count, n, flags, got.data());
      for (int j = 0; j < n; j++) {
        EXPECT_TRUE(close(want[j], got[j], want[j])) << "input " << j;
        EXPECT_EQ(got[j], in_order[j]) << "input " << j;
      }
    }
  }
}

// The signed derivatives: folded over the outputs they give the combined
// values of the same mode and kernels bit for bit, forward mode they are
// exactly the derivatives that mlp_sens takes the absolute values of, and
// they agree with central differences of mlp_exec's outputs taken along the
// scaled input. Every other network mixes the activations.
TEST(MlpJacobian, SignedDerivativesMatchValuesAndDifferences) {
  Random rnd{1612};
  int checked = 0, negative = 0;
  for (int net = 0; net < 60; net++) {
    std::vector<int> sizes(2 + rnd.below(3));
    for (int& s : sizes) s = 1 + rnd.below(9);
    MlpPtr mlp = random_net(rnd, sizes, {.mixed = net % 2 == 1});
    ASSERT_NE(mlp, nullptr);
    const int n = mlp->input_count, m = mlp->output_count;
    const int count = 1 + rnd.below(45);
    const int stride = n + rnd.below(2) * m;
    const std::vector<double> patterns =
        random_patterns(rnd, mlp.get(), count, stride, net % 7 == 0 ? 0.1 : 0);
    const std::size_t cells = static_cast<std::size_t>(count) * m * n;
    for (int kernels : kernel_sets(mlp.get()))
      for (int reverse : {0, 1}) {
        SensBlockPtr blk(mlp_sblk_create(mlp.get(), 1 + rnd.below(40)));
        ASSERT_NE(blk, nullptr);
        mlp_sblk_setkernels(blk.get(), kernels);
        mlp_sblk_setreverse(blk.get(), reverse);
        std::vector<double> jac(cells + 1, -7);
        mlp_sblk_jacobian(blk.get(), patterns.data(), count,
                          static_cast<std::size_t>(stride), jac.data());
        EXPECT_EQ(jac[cells], -7) << "wrote past the derivatives";
        for (int flags : {0, kSumOut}) {
          std::vector<double> values(static_cast<std::size_t>(count) * n);
          mlp_sblk_eval(blk.get(), patterns.data(), count,
                        static_cast<std::size_t>(stride), flags, values.data());
          for (int p = 0; p < count; p++)
            for (int j = 0; j < n; j++) {
              double c = 0;
              for (int o = m - 1; o >= 0; o--) {
                const double s = std::fabs(
                    jac[(static_cast<std::size_t>(p) * m + o) * n + j]);
                c = flags ? c + s : (s > c ? s : c);
              }
              ASSERT_TRUE(same(c, values[static_cast<std::size_t>(p) * n + j]))
                  << "network " << net << " reverse " << reverse;
            }
        }
        for (int p = 0; p < count; p++) {
          const double* x =
              patterns.data() + static_cast<std::size_t>(p) * stride;
          for (int j = 0; j < n; j++) {
            if (!reverse) {
              mlp_exec(mlp.get(), x, nullptr);
              mlp_sens(mlp.get(), j, 0);
              const MlpLayer& top = mlp->layers[mlp->layer_count - 2];
              for (int o = 0; o < m; o++) {
                // mlp_sens leaves |width * delta| in the output deltas.
                const double d =
                    jac[(static_cast<std::size_t>(p) * m + o) * n + j];
                ASSERT_TRUE(same(std::fabs(d), top.deltas[o]));
              }
            }
            if (std::any_of(x, x + n, [](double v) { return std::isnan(v); }))
              continue;
            const double h = 1e-5;
            std::vector<double> up(x, x + n), down(x, x + n);
            up[j] += h / mlp->scaling->factors[j];
            down[j] -= h / mlp->scaling->factors[j];
            std::vector<double> out_up(m), out_down(m);
            mlp_exec(mlp.get(), up.data(), out_up.data());
            mlp_exec(mlp.get(), down.data(), out_down.data());
            for (int o = 0; o < m; o++) {
              const double d =
                  jac[(static_cast<std::size_t>(p) * m + o) * n + j];
              const double fd = (out_up[o] - out_down[o]) / (2 * h);
              EXPECT_NEAR(d, fd, 1e-6 * (1 + std::fabs(fd)))
                  << "network " << net << " pattern " << p << " output " << o
                  << " input " << j;
              checked++;
              negative += d < -1e-3;
            }
          }
        }
      }
  }
  // Signs matter here: the comparison saw many clearly negative ones.
  EXPECT_GT(checked, 10000);
  EXPECT_GT(negative, 1000);
}

TEST(MlpJacobian, CreateRefusesEmptyBlocks) {
  const int sizes[] = {2, 1};
  MlpPtr mlp(mlp_create(2, sizes));
  ASSERT_NE(mlp, nullptr);
  mlp_setup(mlp.get());
  EXPECT_EQ(mlp_sblk_create(mlp.get(), 0), nullptr);
  EXPECT_EQ(mlp_sblk_create(mlp.get(), -5), nullptr);
}

}  // namespace

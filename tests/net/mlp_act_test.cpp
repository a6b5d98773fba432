// Activation functions through the forward run and the per-input
// sensitivity: values at the extremes (no NaN from saturation or overflow,
// softmax with logits in the thousands, softplus past where exp overflows),
// the relu kink and NaN inputs, and the derivative of every output against
// central differences in random networks that mix the activations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "net/mlp.h"
#include "net/mlp_jacobian.h"
#include "net/net_support.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using nettest::MlpPtr;
using nettest::new_mlp;
using nettest::Random;

constexpr MlpActivation kElementwise[] = {MLP_LOGISTIC, MLP_TANH, MLP_RELU,
                                          MLP_IDENTITY, MLP_SOFTPLUS};

// A network of sizes 1, 1 whose output is the activation of its input.
MlpPtr unit(MlpActivation act) {
  MlpPtr mlp = new_mlp({1, 1});
  mlp->weights[0] = 1;
  mlp->weights[1] = 0;
  mlp->layers[0].activation = act;
  mlp_setup(mlp.get());
  return mlp;
}

double run(Mlp* mlp, double in) {
  double out = 0;
  mlp_exec(mlp, &in, &out);
  return out;
}

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

TEST(MlpActivation, ValuesAtTheExtremes) {
  struct Case {
    MlpActivation act;
    double net, want;
  };
  const double big = 1e308;
  const Case cases[] = {
      {MLP_LOGISTIC, -1000, 0},
      {MLP_LOGISTIC, 1000, 1},
      {MLP_LOGISTIC, -kInf, 0},
      {MLP_LOGISTIC, kInf, 1},
      {MLP_LOGISTIC, 0, 0.5},
      {MLP_TANH, -1000, -1},
      {MLP_TANH, 1000, 1},
      {MLP_TANH, kInf, 1},
      {MLP_TANH, 0, 0},
      {MLP_RELU, -3, 0},
      {MLP_RELU, 0, 0},
      {MLP_RELU, 2.5, 2.5},
      {MLP_RELU, -kInf, 0},
      {MLP_RELU, big, big},
      {MLP_IDENTITY, -big, -big},
      {MLP_IDENTITY, 0.25, 0.25},
      {MLP_SOFTPLUS, 0, std::log(2.0)},
      {MLP_SOFTPLUS, 710, 710},
      {MLP_SOFTPLUS, 1000, 1000},
      {MLP_SOFTPLUS, big, big},
      {MLP_SOFTPLUS, kInf, kInf},
      {MLP_SOFTPLUS, -1000, 0},
      {MLP_SOFTPLUS, -kInf, 0},
      {MLP_SOFTPLUS, 40, 40 + std::exp(-40.0)},
      {MLP_SOFTPLUS, -40, std::exp(-40.0)},
  };
  for (const Case& c : cases) {
    MlpPtr mlp = unit(c.act);
    EXPECT_DOUBLE_EQ(run(mlp.get(), c.net), c.want)
        << "activation " << c.act << " at " << c.net;
    EXPECT_FALSE(std::isnan(mlp_sens(mlp.get(), 0, SENS_SUM_OUT)));
  }
  for (MlpActivation act : kElementwise) {
    MlpPtr mlp = unit(act);
    EXPECT_TRUE(std::isnan(run(mlp.get(), kNaN))) << act;
  }
}

TEST(MlpActivation, DerivativesAtTheExtremesAndTheKink) {
  struct Case {
    MlpActivation act;
    double net, want;
  };
  const Case cases[] = {
      {MLP_LOGISTIC, 1000, 0},  {MLP_LOGISTIC, -1000, 0},
      {MLP_LOGISTIC, 0, 0.25},  {MLP_TANH, 1000, 0},
      {MLP_TANH, -1000, 0},     {MLP_TANH, 0, 1},
      {MLP_RELU, 0, 0},         {MLP_RELU, -1e-300, 0},
      {MLP_RELU, 1e-300, 1},    {MLP_RELU, -5, 0},
      {MLP_IDENTITY, -7, 1},    {MLP_IDENTITY, 1e300, 1},
      {MLP_SOFTPLUS, 0, 0.5},   {MLP_SOFTPLUS, 1000, 1},
      {MLP_SOFTPLUS, 1e308, 1}, {MLP_SOFTPLUS, -1000, 0},
  };
  for (const Case& c : cases) {
    MlpPtr mlp = unit(c.act);
    run(mlp.get(), c.net);
    EXPECT_EQ(mlp_sens(mlp.get(), 0, 0), c.want)
        << "activation " << c.act << " at " << c.net;
    // The block path in both modes.
    SensBlockPtr blk(mlp_sblk_create(mlp.get(), 4));
    ASSERT_NE(blk, nullptr);
    for (int reverse : {0, 1}) {
      mlp_sblk_setreverse(blk.get(), reverse);
      double value = -1;
      mlp_sblk_eval(blk.get(), &c.net, 1, 1, 0, &value);
      EXPECT_EQ(value, c.want) << "activation " << c.act << " at " << c.net
                               << ", reverse " << reverse;
    }
  }
}

// An output range maps raw outputs 0 and 1 to its ends whatever the
// activation: tanh outputs reach down to lower - width, and [0, 1] leaves
// identity outputs as they are.
TEST(MlpActivation, RangesMapRawZeroAndOneToTheirEnds) {
  struct Case {
    MlpActivation act;
    double lower, upper, net, want;
  };
  const Case cases[] = {
      {MLP_TANH, 2, 5, -1000, -1},    {MLP_TANH, 2, 5, 1000, 5},
      {MLP_TANH, 2, 5, 0, 2},         {MLP_IDENTITY, 0, 1, -7.5, -7.5},
      {MLP_IDENTITY, 1, 3, 10, 21},   {MLP_RELU, 0, 1, 1e6, 1e6},
      {MLP_LOGISTIC, 2, 5, -1000, 2}, {MLP_SOFTPLUS, -1, 1, 3e3, 5999},
  };
  for (const Case& c : cases) {
    MlpPtr mlp = unit(c.act);
    mlp_range(mlp.get(), 0, c.lower, c.upper);
    mlp_setup(mlp.get());
    EXPECT_EQ(run(mlp.get(), c.net), c.want)
        << "activation " << c.act << " at " << c.net;
  }
}

// Softmax subtracts the largest net: logits in the thousands give what the
// same logits shifted give; nets that overflow to infinity take the whole
// sum; any NaN net makes every output NaN.
TEST(MlpActivation, SoftmaxIsShiftInvariantAndFiniteAtTheExtremes) {
  struct Case {
    double weights[3], biases[3], input;  // net_i = weights_i x + biases_i
    double want[3];
  };
  const double e1 = std::exp(-1.0), e2 = std::exp(-2.0);
  const double s = 1 + e1 + e2;
  const double big = 1e308;
  const Case cases[] = {
      {{0, 0, 0}, {1002, 1001, 1000}, 1, {1 / s, e1 / s, e2 / s}},
      {{0, 0, 0}, {-5000, -5001, -5002}, 1, {1 / s, e1 / s, e2 / s}},
      {{1, 1, 1}, {2, 1, 0}, 1e4, {1 / s, e1 / s, e2 / s}},
      {{0, 0, 0}, {3000, -3000, 0}, 1, {1, 0, 0}},
      {{2, 1, 3}, {0, 0, 0}, big, {0.5, 0, 0.5}},  // inf, 1e308, inf
      {{2, 3, 4}, {0, 0, 0}, -big, {1.0 / 3, 1.0 / 3, 1.0 / 3}},  // all -inf
      {{2, 1, 3}, {0, 0, 0}, -big, {0, 1, 0}},  // -inf, -1e308, -inf
      {{1, 1, 1}, {0, 0, 0}, kNaN, {kNaN, kNaN, kNaN}},
  };
  for (const Case& c : cases) {
    MlpPtr mlp = new_mlp({1, 3});
    for (int i = 0; i < 3; i++) {
      mlp->weights[2 * i] = c.weights[i];
      mlp->weights[2 * i + 1] = c.biases[i];
    }
    mlp->layers[0].activation = MLP_SOFTMAX;
    mlp_setup(mlp.get());
    double out[3];
    mlp_exec(mlp.get(), &c.input, out);
    for (int i = 0; i < 3; i++)
      EXPECT_TRUE(same(out[i], c.want[i]) ||
                  std::fabs(out[i] - c.want[i]) < 1e-15)
          << c.biases[0] << ", input " << c.input << ": output " << i << " is "
          << out[i];
    const double sens = mlp_sens(mlp.get(), 0, SENS_SUM_OUT);
    EXPECT_EQ(std::isnan(sens), std::isnan(c.input)) << c.input;
  }
}

// A NaN input makes every sensitivity NaN whatever the activations: the
// maximum over the outputs is 0 and the sum NaN, in the per-input loop and
// in the block path.
TEST(MlpActivation, NaNInputGivesNaNSensitivities) {
  Random rnd{5};
  for (int trial = 0; trial < 30; trial++) {
    MlpPtr mlp = nettest::random_net(rnd, {3, 4, 3, 2}, {.mixed = true});
    mlp->layers[trial % 3].activation =
        (trial % 3 == 2) ? MLP_SOFTMAX : MLP_IDENTITY;
    const double in[3] = {0.5, kNaN, -1};
    mlp_exec(mlp.get(), in, nullptr);
    SensBlockPtr blk(mlp_sblk_create(mlp.get(), 8));
    ASSERT_NE(blk, nullptr);
    for (int reverse : {0, 1}) {
      mlp_sblk_setreverse(blk.get(), reverse);
      double max[3], sum[3];
      mlp_sblk_eval(blk.get(), in, 1, 3, 0, max);
      mlp_sblk_eval(blk.get(), in, 1, 3, SENS_SUM_OUT, sum);
      for (int j = 0; j < 3; j++) {
        EXPECT_EQ(mlp_sens(mlp.get(), j, 0), 0) << trial << " " << j;
        EXPECT_TRUE(std::isnan(mlp_sens(mlp.get(), j, SENS_SUM_OUT)));
        EXPECT_EQ(max[j], 0) << trial << " " << j;
        EXPECT_TRUE(std::isnan(sum[j])) << trial << " " << j;
      }
    }
  }
}

// The derivative of every output with respect to every scaled input, as
// mlp_sens leaves it in the output deltas, against central differences of
// the forward run, in random networks mixing every activation, some with
// saturating units. A difference quotient that changes with the step is too
// curved to tell (a kink or a steep unit between the two points) and is
// skipped; few may be.
TEST(MlpActivation, SensitivityMatchesCentralDifferences) {
  Random rnd{1717};
  int checked = 0, skipped = 0, nonzero = 0;
  int seen[MLP_SOFTPLUS + 1] = {};
  for (int trial = 0; trial < 150; trial++) {
    std::vector<int> sizes = {1 + rnd.below(5)};
    const int hidden = trial % 4;
    for (int k = 0; k < hidden; k++) sizes.push_back(1 + rnd.below(6));
    sizes.push_back(1 + rnd.below(4));
    MlpPtr mlp = nettest::random_net(
        rnd, sizes, {.saturating = trial % 3 == 0, .mixed = true});
    for (int k = 0; k < mlp->layer_count - 1; k++)
      seen[mlp->layers[k].activation]++;
    const int n = mlp->input_count, m = mlp->output_count;
    std::vector<double> x(n);
    for (double& v : x) v = rnd.next(-2, 2);
    auto outputs = [&](const std::vector<double>& at) {
      for (int j = 0; j < n; j++) mlp->inputs[j] = at[j];
      std::vector<double> out(m);
      mlp_exec(mlp.get(), nullptr, out.data());
      return out;
    };
    auto quotient = [&](int j, double h) {
      std::vector<double> up = x, down = x;
      up[j] += h;
      down[j] -= h;
      const std::vector<double> a = outputs(up), b = outputs(down);
      std::vector<double> q(m);
      for (int i = 0; i < m; i++) q[i] = std::fabs((a[i] - b[i]) / (2 * h));
      return q;
    };
    for (int j = 0; j < n; j++) {
      const std::vector<double> coarse = quotient(j, 1e-5);
      const std::vector<double> fine = quotient(j, 2.5e-6);
      const std::vector<double> at = outputs(x);
      mlp_sens(mlp.get(), j, 0);
      for (int i = 0; i < m; i++) {
        const double s = mlp->out_deltas[i];
        const double tol =
            1e-6 * (std::fabs(s) + 1e-3 * std::fabs(at[i])) + 1e-9;
        if (std::fabs(coarse[i] - fine[i]) > tol) {
          skipped++;
          continue;
        }
        EXPECT_NEAR(s, fine[i], tol)
            << "trial " << trial << ", input " << j << ", output " << i;
        checked++;
        nonzero += s > 1e-3;
      }
    }
  }
  EXPECT_GT(checked, 800);
  EXPECT_LT(skipped, checked / 20);
  EXPECT_GT(nonzero, checked / 2);
  for (int a = 0; a <= MLP_SOFTPLUS; a++) EXPECT_GT(seen[a], 20) << a;
}

}  // namespace

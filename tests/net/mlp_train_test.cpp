// Training checked by worked numbers (ranges, initialisation order, error
// and deltas, the first steps of every update method and the step sequences
// of resilient and quick), by the gradients against central differences of
// the error on random networks, and by every method lowering the error of a
// small learnable problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "net/mlp.h"
#include "net/net_support.h"
#include "num/random.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using nettest::MlpPtr;
using nettest::new_mlp;
using nettest::Random;

// A network of sizes 1, 1 (one weight, one bias) with the given weights,
// set up for training with `method`.
MlpPtr single(int method, double weight, double bias) {
  MlpPtr mlp = new_mlp({1, 1});
  mlp->weights[0] = weight;
  mlp->weights[1] = bias;
  mlp->method = method;
  mlp_setup(mlp.get());
  return mlp;
}

// One update with gradient `g` on the weight and the bias, which move
// alike; returns the change of the weight.
double step(Mlp* mlp, double g) {
  const double weight = mlp->weights[0], bias = mlp->weights[1];
  mlp->gradients[0] = g;
  mlp->gradients[1] = g;
  mlp_update(mlp);
  EXPECT_NEAR(mlp->weights[1] - bias, mlp->weights[0] - weight, 1e-12);
  return mlp->weights[0] - weight;
}

// A deterministic stand-in for a uniform random function: 1/16, 3/16, ...
int rand_calls = 0;
double next_sixteenth() { return (2 * (rand_calls++ % 8) + 1) / 16.0; }

TEST(MlpTrain, RangesAreSetEmptiedAndWidened) {
  MlpPtr mlp = new_mlp({1, 2});
  mlp_range(mlp.get(), 1, 0, 2);
  EXPECT_EQ(mlp->range_lower[1], 0);
  EXPECT_EQ(mlp->range_upper[1], 2);
  const struct {
    double factor, lower, upper;
  } cases[] = {{1.5, -0.5, 2.5}, {1, 0, 2}, {0.5, 0.5, 1.5}, {0, 1, 1}};
  for (const auto& c : cases) {
    mlp_range(mlp.get(), 0, 0, 2);
    mlp_expand(mlp.get(), 0, c.factor);
    EXPECT_EQ(mlp->range_lower[0], c.lower) << c.factor;
    EXPECT_EQ(mlp->range_upper[0], c.upper) << c.factor;
  }
  mlp_range(mlp.get(), -1, 0, 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(mlp->range_lower[i], kInf);
    EXPECT_EQ(mlp->range_upper[i], -kInf);
  }
  mlp_setup(mlp.get());
  EXPECT_EQ(mlp->range_lower[1], 0);
  EXPECT_EQ(mlp->range_upper[1], 1);
}

TEST(MlpTrain, RegisterFitsRangesAndScaling) {
  MlpPtr mlp = new_mlp({1, 1});
  const double patterns[][2] = {{1, 3}, {3, 1}};
  for (const auto& p : patterns) mlp_reg(mlp.get(), &p[0], &p[1], 1);
  EXPECT_EQ(mlp->range_lower[0], 1);
  EXPECT_EQ(mlp->range_upper[0], 3);
  mlp_reg(mlp.get(), nullptr, nullptr, 0);
  EXPECT_EQ(mlp->range_lower[0], 1);
  EXPECT_EQ(mlp->range_upper[0], 3);
  EXPECT_EQ(mlp->scaling->offsets[0], 2);
  EXPECT_EQ(mlp->scaling->factors[0], 1);
  // Weight 0: the input is ignored, the output still widens the range.
  const double ignored[2] = {100, 0.5};
  mlp_reg(mlp.get(), &ignored[0], &ignored[1], 0);
  mlp_reg(mlp.get(), nullptr, nullptr, 0);
  EXPECT_EQ(mlp->range_lower[0], 0.5);
  EXPECT_EQ(mlp->scaling->offsets[0], 2);
}

// A network without inputs registers each pattern's weight with its input
// scaling all the same, and its outputs with the ranges.
TEST(MlpTrain, RegisterWithoutInputsCountsTheWeight) {
  MlpPtr mlp = new_mlp({0, 2});
  ASSERT_EQ(mlp->input_count, 0);
  const double none = 0;
  const double outputs[][2] = {{1, -4}, {3, 2}};
  mlp_reg(mlp.get(), &none, outputs[0], 1.5);
  mlp_reg(mlp.get(), &none, outputs[1], 2);
  EXPECT_EQ(mlp->scaling->wsum, 3.5);
  mlp_reg(mlp.get(), nullptr, nullptr, 0);
  EXPECT_EQ(mlp->scaling->wsum, 3.5);
  EXPECT_EQ(mlp->range_lower[0], 1);
  EXPECT_EQ(mlp->range_upper[0], 3);
  EXPECT_EQ(mlp->range_lower[1], -4);
  EXPECT_EQ(mlp->range_upper[1], 2);
}

TEST(MlpTrain, InitFillsRowsFromLastUnitAndLastInput) {
  MlpPtr mlp = new_mlp({2, 2, 1});
  for (int i = 0; i < mlp->weight_count; ++i) mlp->weights[i] = 7;
  rand_calls = 0;
  mlp_init(mlp.get(), next_sixteenth, 1);
  EXPECT_EQ(rand_calls, 6);
  // Calls c0..c5 give (c - 0.5) * 2: -7/8, -5/8, -3/8, -1/8, 1/8, 3/8.
  // Flat order: layer 1 unit 0 (w0 w1 bias), unit 1, then layer 2 unit 0.
  const double want[9] = {-1.0 / 8, -3.0 / 8, 0,       -5.0 / 8, -7.0 / 8,
                          0,        3.0 / 8,  1.0 / 8, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(mlp->weights[i], want[i]) << i;

  mlp_init(mlp.get(), next_sixteenth, 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(mlp->weights[i], 0) << i;
}

TEST(MlpTrain, JogPerturbsEveryWeightInFlatOrder) {
  MlpPtr mlp = new_mlp({2, 2, 1});
  for (int i = 0; i < mlp->weight_count; ++i) mlp->weights[i] = i;
  rand_calls = 0;
  mlp_jog(mlp.get(), next_sixteenth, 0);
  EXPECT_EQ(rand_calls, 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(mlp->weights[i], i);
  rand_calls = 0;
  mlp_jog(mlp.get(), next_sixteenth, 4);  // adds (2c + 1) / 2 - 4
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(mlp->weights[i], i + ((2 * (i % 8) + 1) / 16.0 - 0.5) * 8) << i;
  }
}

TEST(MlpTrain, ErrorAndBackpropagationWorked) {
  // Weight 0 and bias 0 make the output 0.5 for every input.
  MlpPtr mlp = single(MLP_STANDARD, 0, 0);
  const double in = 2, target = 1;
  mlp_exec(mlp.get(), &in, nullptr);
  EXPECT_EQ(mlp_error(mlp.get(), &target), 0.25);
  EXPECT_EQ(mlp->out_deltas[0], 0.5);
  EXPECT_EQ(mlp->gradients[0], 0);
  EXPECT_EQ(mlp_bkprop(mlp.get(), &target), 0.25);
  EXPECT_EQ(mlp->gradients[1], -0.125);  // bias
  EXPECT_EQ(mlp->gradients[0], -0.25);   // weight, input 2
  mlp->targets[0] = target;
  EXPECT_EQ(mlp_bkprop(mlp.get(), nullptr), 0.25);  // accumulates
  EXPECT_EQ(mlp->gradients[1], -0.25);
  EXPECT_EQ(mlp->gradients[0], -0.5);

  mlp_range(mlp.get(), 0, 0, 10);
  mlp_setup(mlp.get());
  mlp_exec(mlp.get(), &in, nullptr);
  EXPECT_EQ(mlp->outputs[0], 5);
  const double ten = 10;
  EXPECT_EQ(mlp_error(mlp.get(), &ten), 25);
  EXPECT_EQ(mlp->out_deltas[0], 0.5);

  // A saturated unit still passes the derivative offset on.
  MlpPtr sat = single(MLP_STANDARD, 0, 1000);
  sat->deriv_offset = 0.1;
  const double zero = 0;
  mlp_exec(sat.get(), &in, nullptr);
  ASSERT_EQ(sat->outputs[0], 1);
  EXPECT_EQ(mlp_bkprop(sat.get(), &zero), 1);
  EXPECT_NEAR(sat->gradients[1], 0.1, 1e-15);
  EXPECT_NEAR(sat->gradients[0], 0.2, 1e-15);
}

// Half the sum over the patterns of the squared scaled output errors.
double half_scaled_error(Mlp* mlp, const std::vector<double>& ins,
                         const std::vector<double>& targets) {
  double e = 0;
  const int n_in = mlp->input_count, n_out = mlp->output_count;
  for (std::size_t p = 0; p * n_in < ins.size(); ++p) {
    mlp_exec(mlp, &ins[p * n_in], nullptr);
    for (int i = 0; i < n_out; ++i) {
      const double d =
          (targets[p * n_out + i] - mlp->outputs[i]) * mlp->out_factors[i];
      e += 0.5 * d * d;
    }
  }
  return e;
}

TEST(MlpTrain, GradientsMatchCentralDifferences) {
  const std::vector<int> shapes[] = {
      {1, 1}, {2, 3, 1}, {3, 4, 2}, {2, 3, 3, 2}, {4, 2, 5, 3, 1}};
  RngPtr rng(rng_create(2024));
  ASSERT_NE(rng, nullptr);
  for (const auto& sizes : shapes) {
    MlpPtr mlp = new_mlp(sizes);
    for (int i = 0; i < mlp->weight_count; ++i) {
      mlp->weights[i] = 3 * rng_rect(rng.get());
    }
    for (int i = 0; i < mlp->output_count; ++i) {
      const double lo = 4 * rng_rect(rng.get());
      mlp_range(mlp.get(), i, lo, lo + 0.5 + 3 * rng_dbl(rng.get()));
    }
    mlp_setup(mlp.get());
    constexpr int kPatterns = 3;
    std::vector<double> ins(kPatterns * mlp->input_count);
    std::vector<double> targets(kPatterns * mlp->output_count);
    for (double& x : ins) x = 2 * rng_rect(rng.get());
    for (std::size_t k = 0; k < targets.size(); ++k) {
      const int i = static_cast<int>(k) % mlp->output_count;
      targets[k] =
          mlp->range_lower[i] +
          rng_dbl(rng.get()) * (mlp->range_upper[i] - mlp->range_lower[i]);
    }
    for (int p = 0; p < kPatterns; ++p) {
      mlp_exec(mlp.get(), &ins[p * mlp->input_count], nullptr);
      mlp_bkprop(mlp.get(), &targets[p * mlp->output_count]);
    }
    const std::vector<double> grad(mlp->gradients,
                                   mlp->gradients + mlp->weight_count);
    double total = 0;
    for (int i = 0; i < mlp->weight_count; ++i) {
      const double w = mlp->weights[i], h = 1e-5;
      mlp->weights[i] = w + h;
      const double up = half_scaled_error(mlp.get(), ins, targets);
      mlp->weights[i] = w - h;
      const double down = half_scaled_error(mlp.get(), ins, targets);
      mlp->weights[i] = w;
      const double fd = (up - down) / (2 * h);
      EXPECT_NEAR(grad[i], fd, 1e-6 * std::max(std::fabs(fd), 1e-3))
          << "sizes " << sizes.size() << " weight " << i;
      total += std::fabs(grad[i]);
    }
    EXPECT_GT(total, 1e-3 * mlp->weight_count);  // not trivially zero
  }
}

// The same through every activation, in random networks that mix them
// (softmax outputs among them), some with saturated units. A weight whose
// difference quotient changes with the step (a kink between the two points)
// is skipped; few may be.
TEST(MlpTrain, GradientsThroughEveryActivation) {
  Random rnd{1414};
  int checked = 0, skipped = 0;
  int seen[MLP_SOFTPLUS + 1] = {};
  for (int trial = 0; trial < 60; trial++) {
    std::vector<int> sizes = {1 + rnd.below(4)};
    for (int k = trial % 3; k > 0; k--) sizes.push_back(1 + rnd.below(5));
    sizes.push_back(1 + rnd.below(4));
    MlpPtr mlp = nettest::random_net(
        rnd, sizes, {.saturating = trial % 4 == 0, .mixed = true});
    for (int k = 0; k < mlp->layer_count - 1; k++)
      seen[mlp->layers[k].activation]++;
    constexpr int kPatterns = 3;
    std::vector<double> ins(kPatterns * mlp->input_count);
    std::vector<double> targets(kPatterns * mlp->output_count);
    for (double& x : ins) x = rnd.next(-2, 2);
    for (std::size_t k = 0; k < targets.size(); ++k) {
      const int i = static_cast<int>(k) % mlp->output_count;
      targets[k] = rnd.next(mlp->range_lower[i], mlp->range_upper[i] + 1);
    }
    for (int p = 0; p < kPatterns; ++p) {
      mlp_exec(mlp.get(), &ins[p * mlp->input_count], nullptr);
      mlp_bkprop(mlp.get(), &targets[p * mlp->output_count]);
    }
    const std::vector<double> grad(mlp->gradients,
                                   mlp->gradients + mlp->weight_count);
    auto quotient = [&](int i, double h) {
      const double w = mlp->weights[i];
      mlp->weights[i] = w + h;
      const double up = half_scaled_error(mlp.get(), ins, targets);
      mlp->weights[i] = w - h;
      const double down = half_scaled_error(mlp.get(), ins, targets);
      mlp->weights[i] = w;
      return (up - down) / (2 * h);
    };
    for (int i = 0; i < mlp->weight_count; ++i) {
      const double coarse = quotient(i, 1e-5), fine = quotient(i, 2.5e-6);
      const double tol = 1e-6 * std::max(std::fabs(fine), 1e-3);
      if (std::fabs(coarse - fine) > tol) {
        skipped++;
        continue;
      }
      EXPECT_NEAR(grad[i], fine, tol) << "trial " << trial << " weight " << i;
      checked++;
    }
  }
  EXPECT_GT(checked, 1000);
  EXPECT_LT(skipped, checked / 20);
  for (int a = 0; a <= MLP_SOFTPLUS; a++) EXPECT_GT(seen[a], 5) << a;
}

// A relu unit whose net is exactly 0 has derivative 0: neither its weights
// nor anything below it learn from the pattern; with the derivative offset
// its derivative is the offset.
TEST(MlpTrain, ReluKinkPassesNoGradient) {
  MlpPtr mlp = new_mlp({1, 1, 1});
  const double weights[] = {2, 0, 1.5, 0.25};  // hidden 2x + 0, output
  std::copy(std::begin(weights), std::end(weights), mlp->weights);
  mlp->layers[0].activation = MLP_RELU;
  mlp->layers[1].activation = MLP_IDENTITY;
  mlp_setup(mlp.get());
  const double in = 0, target = 1;
  mlp_exec(mlp.get(), &in, nullptr);
  EXPECT_EQ(mlp->outputs[0], 0.25);
  EXPECT_EQ(mlp_bkprop(mlp.get(), &target), 0.75 * 0.75);
  EXPECT_EQ(mlp->gradients[0], 0);
  EXPECT_EQ(mlp->gradients[1], 0);
  EXPECT_EQ(mlp->gradients[2], 0);      // the hidden output is 0
  EXPECT_EQ(mlp->gradients[3], -0.75);  // identity output: -(t - y)
  mlp_setup(mlp.get());
  mlp->deriv_offset = 0.1;
  mlp_exec(mlp.get(), &in, nullptr);
  mlp_bkprop(mlp.get(), &target);
  EXPECT_DOUBLE_EQ(mlp->gradients[1], -(1.1 * 0.75) * 1.5 * 0.1);
}

TEST(MlpTrain, FirstStepOfEveryMethod) {
  // Gradient 1 on every weight of a new network with the default settings.
  const struct {
    int method;
    double change;
  } cases[] = {
      {MLP_STANDARD, -0.2},
      {MLP_MANHATTAN, -0.2},
      {MLP_ADAPTIVE, -0.2},
      {MLP_RESILIENT, -0.2},
      {MLP_QUICK, -0.2},
      {MLP_ADAGRAD, -0.199999998},
      {MLP_RMSPROP, -6.3245533203},
      {MLP_ADADELTA, -0.0031622618489},
      {MLP_ADAM, -0.63245533203},
      {MLP_ADAMBC, -0.199999998},
      {MLP_NADAM, -1.2016651309},
      {MLP_NADAMBC, -0.29473683916},
      {MLP_ADAMAX, -0.0199999998},
      {MLP_ADAMAXBC, -0.199999998},
      {MLP_AMSGRAD, -0.63245533203},
  };
  static_assert(std::size(cases) == MLP_AMSGRAD + 1);
  for (const auto& c : cases) {
    MlpPtr mlp = single(c.method, 0.5, -0.5);
    mlp->gradients[0] = 1;
    mlp->gradients[1] = 1;
    mlp_update(mlp.get());
    SCOPED_TRACE(c.method);
    EXPECT_NEAR(mlp->weights[0] - 0.5, c.change, 1e-10);
    EXPECT_NEAR(mlp->weights[1] + 0.5, c.change, 1e-10);
    EXPECT_EQ(mlp->updates, 1);
  }
}

TEST(MlpTrain, EveryMethodClearsEveryGradient) {
  RngPtr rng(rng_create(5));
  for (int method = MLP_STANDARD; method <= MLP_AMSGRAD; ++method) {
    for (double mu : {0.0, 0.5, -0.5}) {
      MlpPtr mlp = new_mlp({3, 4, 2});
      mlp->method = method;
      mlp->momentum = mu;
      mlp_init(mlp.get(), drand, 1);
      mlp_setup(mlp.get());
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < mlp->weight_count; ++i) {
          mlp->gradients[i] = rng_normal(rng.get());
        }
        mlp_update(mlp.get());
        for (int i = 0; i < mlp->weight_count; ++i) {
          ASSERT_EQ(mlp->gradients[i], 0)
              << "method " << method << " mu " << mu << " weight " << i;
        }
      }
    }
  }
}

TEST(MlpTrain, MomentumForms) {
  const struct {
    int method;
    double mu, prev, g, change, state;
  } cases[] = {
      {MLP_STANDARD, 0.5, 0.2, 0.5, 0, 0},         // 0.5 * 0.2 - 0.5 * 0.2
      {MLP_STANDARD, 0.5, 0.2, -1, 0.3, 0.3},      // 0.1 + 0.2
      {MLP_STANDARD, -0.5, 0.2, 0.5, -0.16, 0.6},  // a = 0.1 + 0.5
      {MLP_STANDARD, 0, 0.2, 0.5, -0.1, 0.2},      // state untouched
      {MLP_ADAGRAD, 0.5, 0.2, 2, -0.1, -0.1},      // q = 2 / 2
      {MLP_ADAGRAD, -0.5, 0.2, 2, -0.31, 1.1},     // a = 0.1 + 1
  };
  for (const auto& c : cases) {
    MlpPtr mlp = single(c.method, 1, 1);
    mlp->momentum = c.mu;
    mlp->state1[0] = c.prev;
    mlp->gradients[0] = c.g;
    mlp_update(mlp.get());
    SCOPED_TRACE(testing::Message() << c.method << " mu " << c.mu);
    EXPECT_NEAR(mlp->weights[0] - 1, c.change, 1e-8);
    EXPECT_NEAR(mlp->state1[0], c.state, 1e-8);
  }
}

TEST(MlpTrain, ManhattanStepsBySignOnly) {
  MlpPtr mlp = new_mlp({2, 1});
  mlp->method = MLP_MANHATTAN;
  const double g[3] = {1e-9, -300, 0};
  const double want[3] = {-0.2, 0.2, 0};
  for (int i = 0; i < 3; ++i) mlp->weights[i] = 0;
  mlp_setup(mlp.get());
  for (int i = 0; i < 3; ++i) mlp->gradients[i] = g[i];
  mlp_update(mlp.get());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mlp->weights[i], want[i]) << i;
}

TEST(MlpTrain, ResilientStepsGrowToTheCapAndShrinkOnce) {
  MlpPtr mlp = single(MLP_RESILIENT, 0, 0);
  double want = 0.2;
  int updates = 0;
  for (; want < 16; want = std::min(want * 1.2, 16.0), ++updates) {
    ASSERT_NEAR(step(mlp.get(), 0.3), -want, want * 1e-12) << updates;
  }
  EXPECT_EQ(updates, 25);  // 0.2 * 1.2^24 < 16 < 0.2 * 1.2^25
  EXPECT_EQ(step(mlp.get(), 5), -16);
  EXPECT_EQ(step(mlp.get(), -1), 8);  // shrinks, still moves
  EXPECT_EQ(step(mlp.get(), -1), 8);  // no second shrink, no growth
  EXPECT_NEAR(step(mlp.get(), -1), 9.6, 1e-12);

  mlp->weights[0] = mlp->weights[1] = 0;
  mlp->state1[0] = mlp->state1[1] = 1.5e-6;
  EXPECT_EQ(step(mlp.get(), 1), -1e-6);  // down to the minimum
  EXPECT_EQ(step(mlp.get(), -1), 1e-6);

  // adaptive scales the same step widths by the gradient itself.
  MlpPtr ad = single(MLP_ADAPTIVE, 0, 0);
  EXPECT_NEAR(step(ad.get(), 2), -0.4, 1e-12);
  EXPECT_NEAR(step(ad.get(), 2), -0.48, 1e-12);
  EXPECT_NEAR(step(ad.get(), -1), 0.12, 1e-12);
  EXPECT_NEAR(step(ad.get(), -1), 0.12, 1e-12);
}

TEST(MlpTrain, QuickMakesQuadraticStepsWithinTheCap) {
  // From zero states a plain step; then b = 1, g = 0.5 < r b (r = 6/11):
  // the secant step -0.2, plus -eta g; then g = 0.4 >= r b: growth by 1.2.
  const double grads[] = {1, 0.5, 0.4};
  const double changes[] = {-0.2, -0.3, -0.44};
  for (double sign : {1.0, -1.0}) {
    MlpPtr mlp = single(MLP_QUICK, 0, 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(step(mlp.get(), sign * grads[k]), sign * changes[k], 1e-12)
          << sign << " step " << k;
    }
  }
  for (double g : {100.0, -1000.0}) {
    MlpPtr mlp = single(MLP_QUICK, 0, 0);
    EXPECT_EQ(step(mlp.get(), g), g > 0 ? -16 : 16);
  }
}

TEST(MlpTrain, BiasCorrectionCountsUpdates) {
  const struct {
    int method;
    double first, second;
  } cases[] = {
      {MLP_ADAMBC, -0.199999998, -0.199999998},
      {MLP_NADAMBC, -0.29473683916, -0.23146241757},
      {MLP_ADAMAXBC, -0.199999998, -0.199999998},
  };
  for (const auto& c : cases) {
    MlpPtr mlp = single(c.method, 0, 0);
    SCOPED_TRACE(c.method);
    EXPECT_NEAR(step(mlp.get(), 1), c.first, 1e-10);
    EXPECT_NEAR(step(mlp.get(), 1), c.second, 1e-10);
    EXPECT_EQ(mlp->updates, 2);
    mlp_setup(mlp.get());
    EXPECT_EQ(mlp->updates, 0);
    EXPECT_NEAR(step(mlp.get(), 1), c.first, 1e-10);
  }
}

TEST(MlpTrain, WeightDecayScalesBeforeTheStep) {
  MlpPtr mlp = single(MLP_STANDARD, 1, -2);
  mlp->decay = 0.5;
  mlp->gradients[0] = mlp->gradients[1] = 0.5;
  mlp_update(mlp.get());
  EXPECT_NEAR(mlp->weights[0], 0.4, 1e-15);
  EXPECT_NEAR(mlp->weights[1], -1.1, 1e-15);
  mlp->decay = std::numeric_limits<double>::quiet_NaN();
  mlp_update(mlp.get());
  EXPECT_TRUE(std::isnan(mlp->weights[0]));
}

// Patterns (x1, x2, target) of a smooth function on a 5 x 5 grid.
std::vector<double> learnable_data() {
  std::vector<double> data;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const double x1 = i / 2.0 - 1, x2 = j / 2.0 - 1;
      data.insert(data.end(), {x1, x2, 0.5 + 0.3 * std::tanh(1.5 * x1 - x2)});
    }
  }
  return data;
}

struct Learned {
  double before, after;  // summed squared error before and after training
};

// Batch training of a 2-4-1 network from fixed random weights.
Learned train(const std::vector<double>& data, int method, double mu,
              double eta, int updates) {
  MlpPtr mlp = new_mlp({2, 4, 1});
  mlp->method = method;
  mlp->momentum = mu;
  mlp->learn_rate = eta;
  rseed(17);
  mlp_init(mlp.get(), drand, 1);
  mlp_setup(mlp.get());
  Learned result{-1, 0};
  for (int u = 0; u <= updates; ++u) {
    double err = 0;
    for (std::size_t p = 0; p < data.size(); p += 3) {
      mlp_exec(mlp.get(), &data[p], nullptr);
      err += mlp_bkprop(mlp.get(), &data[p + 2]);
    }
    if (result.before < 0) result.before = err;
    result.after = err;
    mlp_update(mlp.get());
  }
  return result;
}

TEST(MlpTrain, EveryMethodLearns) {
  const std::vector<double> data = learnable_data();
  // The error of the best constant output, the targets' mean: a network
  // below a quarter of it has learnt how the target depends on the inputs.
  double mean = 0, spread = 0;
  for (std::size_t p = 2; p < data.size(); p += 3) mean += data[p] / 25;
  for (std::size_t p = 2; p < data.size(); p += 3) {
    spread += (data[p] - mean) * (data[p] - mean);
  }
  const struct {
    int method;
    double mu = 0, eta = 0.2;
  } cases[] = {
      {MLP_STANDARD},
      {MLP_STANDARD, 0.5},
      {MLP_STANDARD, -0.5},
      {MLP_MANHATTAN},
      {MLP_ADAPTIVE},
      {MLP_RESILIENT},
      {MLP_QUICK},
      {MLP_ADAGRAD},
      {MLP_ADAGRAD, 0.5},
      {MLP_RMSPROP, 0, 0.01},
      {MLP_RMSPROP, -0.5, 0.01},
      {MLP_ADADELTA},
      {MLP_ADAM},
      {MLP_ADAMBC},
      {MLP_NADAM},
      {MLP_NADAMBC},
      {MLP_ADAMAX},
      {MLP_ADAMAXBC},
      {MLP_AMSGRAD},
  };
  for (const auto& c : cases) {
    const Learned l = train(data, c.method, c.mu, c.eta, 300);
    SCOPED_TRACE(testing::Message() << "method " << c.method << " mu " << c.mu);
    EXPECT_LT(l.after, l.before);
    EXPECT_LT(l.after, 0.25 * spread);
  }
}

}  // namespace

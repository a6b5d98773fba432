// The network: storage layout and preparation, the forward run, the input
// sensitivity (checked against central differences of the forward run) and
// the written description.
#include "net/mlp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "net/net_support.h"
#include "tool/options.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using nettest::MlpPtr;
using nettest::Random;
using nettest::random_net;
using nettest::written;

// A network as a test writes it down, in brace form and in this order: {{1, 1}, {2, -1}, {0, 10}}
// is one input, one output, weight 2, bias -1 and output range [0, 10].
struct Net {
  std::vector<int> sizes;
  std::vector<double> weights;  // flat, row by row, biases included
  std::vector<double> ranges;   // lower, upper per output; empty: none
};

// Returns null when new_mlp does. The weights must number exactly weight_count, since the copy
// below runs over the list given: {2, 2, 1} takes 3 * 2 + 3 * 1 = 9.
MlpPtr build(const Net& n) {
  MlpPtr mlp = nettest::new_mlp(n.sizes);
  if (!mlp) return mlp;
  EXPECT_EQ(static_cast<std::size_t>(mlp->weight_count), n.weights.size());
  for (std::size_t i = 0; i < n.weights.size(); i++)
    mlp->weights[i] = n.weights[i];
  // The index steps over lower/upper pairs, so i / 2 is the output. An empty list fails the test
  // at once (0 + 1 < 0) and leaves the ranges for mlp_setup to fill with [0, 1].
  for (std::size_t i = 0; i + 1 < n.ranges.size(); i += 2) {
    mlp->range_lower[i / 2] = n.ranges[i];
    mlp->range_upper[i / 2] = n.ranges[i + 1];
  }
  // Comes after the ranges are stored, because the output offsets, widths and factors are derived
  // from them here.
  mlp_setup(mlp.get());
  return mlp;
}

// ---- model and construction ----

TEST(Mlp, CountsAndStorageLayout) {
  struct Case {
    std::vector<int> sizes;
    int units, weights;
  };
  // Units are the sum of the sizes. A layer has (inputs + 1) * units weights, the 1 being the
  // bias: {3, 4, 2} gives 4 * 4 + 5 * 2 = 26, and {0, 2} has two biases and nothing else.
  const Case cases[] = {
      {{3, 4, 2}, 9, 26},
      {{2, 1}, 3, 3},
      {{2, 2, 1}, 5, 9},
      {{0, 2}, 2, 2},
      {{5, 3, 4, 2, 1}, 15, 18 + 16 + 10 + 3},
  };
  for (const Case& c : cases) {
    const int layers = static_cast<int>(c.sizes.size());
    MlpPtr mlp(mlp_create(layers, c.sizes.data()));
    ASSERT_NE(mlp, nullptr);
    const int in = c.sizes.front(), out = c.sizes.back();
    EXPECT_EQ(mlp->layer_count, layers);
    EXPECT_EQ(mlp->input_count, in);
    EXPECT_EQ(mlp->output_count, out);
    EXPECT_EQ(mlp->unit_count, c.units);
    EXPECT_EQ(mlp->weight_count, c.weights);
    ASSERT_NE(mlp->scaling, nullptr);
    EXPECT_EQ(mlp->scaling->dim, in);
    // One array of doubles: seven output vectors, the inputs, each layer's
    // outputs and deltas, then the five weight-sized arrays.
    double* const vectors[] = {
        mlp->range_lower, mlp->range_upper, mlp->out_offsets, mlp->out_widths,
        mlp->out_factors, mlp->outputs,     mlp->targets,     mlp->inputs};
    for (int v = 1; v < 8; v++) EXPECT_EQ(vectors[v], vectors[v - 1] + out);
    // Walks through the layer vectors and ends where the weights must begin. For {3, 4, 2} that is
    // 7 * 2 + 3 + 2 * (4 + 2) = 29 doubles into the array, which with 5 * 26 more makes 159 in
    // total.
    double* next = mlp->inputs + in;
    for (int k = 0; k < layers - 1; k++) {
      const MlpLayer& layer = mlp->layers[k];
      EXPECT_EQ(layer.input_count, c.sizes[k]);
      EXPECT_EQ(layer.unit_count, c.sizes[k + 1]);
      // A layer reads the previous layer's outputs in place, so the forward run needs no copying
      // between layers.
      EXPECT_EQ(layer.inputs, k ? mlp->layers[k - 1].outputs : mlp->inputs);
      EXPECT_EQ(layer.outputs, next);
      EXPECT_EQ(layer.deltas, next + layer.unit_count);
      next += 2 * layer.unit_count;
    }
    double* const arrays[] = {mlp->weights, mlp->gradients, mlp->state1,
                              mlp->state2, mlp->state3};
    for (int a = 0; a < 5; a++) EXPECT_EQ(arrays[a], next + a * c.weights);
    EXPECT_EQ(mlp->raw_outputs, mlp->layers[layers - 2].outputs);
    EXPECT_EQ(mlp->out_deltas, mlp->layers[layers - 2].deltas);
    // One array of row pointers: for each of the five arrays the rows of
    // layer 1, 2, ...; the rows of an array follow one another gaplessly.
    double** rows = mlp->layers[0].weights;
    // The rows pointer is not reset between arrays or layers, which is what proves the row
    // pointers contiguous; {3, 4, 2} has 5 * 6 = 30 of them.
    for (int a = 0; a < 5; a++) {
      double* start = arrays[a];
      for (int k = 0; k < layers - 1; k++) {
        const MlpLayer& layer = mlp->layers[k];
        double** const fields[] = {layer.weights, layer.gradients, layer.state1,
                                   layer.state2, layer.state3};
        EXPECT_EQ(fields[a], rows);
        for (int i = 0; i < layer.unit_count; i++) {
          EXPECT_EQ(*rows++, start);
          // A row holds one weight per input and then the bias, hence the extra place.
          start += layer.input_count + 1;
        }
      }
      EXPECT_EQ(start, arrays[a] + c.weights);
    }
  }
}

TEST(Mlp, NewNetworkHasEmptyRangesAndInitialSettings) {
  const int sizes[] = {2, 3};
  MlpPtr mlp(mlp_create(2, sizes));
  ASSERT_NE(mlp, nullptr);
  // The inverted infinite range marks an output with no values yet: taking the minimum and maximum
  // with a first value sets both bounds to that value.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(mlp->range_lower[i], kInf);
    EXPECT_EQ(mlp->range_upper[i], -kInf);
  }
  EXPECT_EQ(mlp->method, MLP_STANDARD);
  const double settings[12] = {
      mlp->deriv_offset, mlp->learn_rate, mlp->momentum, mlp->grow,
      mlp->shrink,       mlp->min_step,   mlp->max_step, mlp->beta1,
      mlp->beta2,        mlp->decay,      mlp->epsilon,  mlp->updates};
  const double expected[12] = {0,  0.2, 0,     1.2, 0.5,        0.000001,
                               16, 0.9, 0.999, 1,   0.00000001, 0};
  for (int s = 0; s < 12; s++) EXPECT_EQ(settings[s], expected[s]) << s;
}

// Covers what mlp_setup does to ranges and to training state together, one output per range case,
// repeated for methods that differ in how state1 starts.
TEST(Mlp, SetupDerivesOutputMappingAndClearsTrainingState) {
  struct Case {
    double lower, upper;          // as given
    double new_lower, new_upper;  // after mlp_setup
    double offset, width, factor;
  };
  // The offset is the lower bound and the factor is 1 / width. A single-point range such as [5, 5]
  // is kept, with factor 1 in place of a division by zero, while an inverted one such as [3, 1]
  // counts as empty.
  const Case cases[] = {
      {kInf, -kInf, 0, 1, 0, 1, 1},  // empty: [0, 1]
      {0, 10, 0, 10, 0, 10, 0.1},   {5, 5, 5, 5, 5, 0, 1},
      {3, 1, 0, 1, 0, 1, 1},        {-1, 1, -1, 1, -1, 2, 0.5},
  };
  for (int method : {int{MLP_STANDARD}, int{MLP_ADAPTIVE}, int{MLP_RESILIENT},
                     int{MLP_ADAM}}) {
    const int sizes[] = {1, 2, 5};
    MlpPtr mlp(mlp_create(3, sizes));
    ASSERT_NE(mlp, nullptr);
    mlp->method = method;
    // Neither the default rate 0.2 nor the filler 7 used below, so finding it in state1 shows that
    // it was copied from learn_rate.
    mlp->learn_rate = 0.375;
    mlp->updates = 9;
    for (int i = 0; i < 5; i++) {
      mlp->range_lower[i] = cases[i].lower;
      mlp->range_upper[i] = cases[i].upper;
    }
    // Nonzero filler, so that a value left uncleared by mlp_setup shows up.
    for (int i = 0; i < mlp->weight_count; i++)
      mlp->gradients[i] = mlp->state1[i] = mlp->state2[i] = mlp->state3[i] = 7;
    mlp_setup(mlp.get());
    // These two methods keep a step width per weight in state1, which has to start at the learning
    // rate; a width of 0 could not grow by multiplication. The other methods tested here start
    // from 0.
    const bool steps = method == MLP_ADAPTIVE || method == MLP_RESILIENT;
    for (int i = 0; i < mlp->weight_count; i++) {
      EXPECT_EQ(mlp->gradients[i], 0);
      EXPECT_EQ(mlp->state1[i], steps ? 0.375 : 0);
      EXPECT_EQ(mlp->state2[i], 0);
      EXPECT_EQ(mlp->state3[i], 0);
    }
    EXPECT_EQ(mlp->updates, 0);
    for (int i = 0; i < 5; i++) {
      const Case& c = cases[i];
      EXPECT_EQ(mlp->range_lower[i], c.new_lower);
      EXPECT_EQ(mlp->range_upper[i], c.new_upper);
      EXPECT_EQ(mlp->out_offsets[i], c.offset);
      EXPECT_EQ(mlp->out_widths[i], c.width);
      EXPECT_EQ(mlp->out_factors[i], c.factor);
    }
  }
}

TEST(Mlp, FlatWeightsListRowsInLayerAndUnitOrder) {
  const int sizes[] = {2, 2, 1};
  MlpPtr mlp(mlp_create(3, sizes));
  ASSERT_NE(mlp, nullptr);
  // v carries on from one layer to the next, and j runs up to input_count inclusive to reach the
  // bias, so the values 0 to 8 are dealt out in exactly the order the flat array must show.
  for (int k = 0, v = 0; k < 2; k++)
    for (int i = 0; i < mlp->layers[k].unit_count; i++)
      for (int j = 0; j <= mlp->layers[k].input_count; j++)
        mlp->layers[k].weights[i][j] = v++;
  for (int i = 0; i < 9; i++) EXPECT_EQ(mlp->weights[i], i);
}

TEST(Mlp, CreateRefusesCountsBeyondInt) {
  // Each case breaks a different limit. {1, 300000000} has counts that fit an int (600 million
  // weights), but needs 9 * 300 million + 1 + 5 * 600 million doubles. {3, -1, 2} sums to a
  // harmless-looking 4 units, so the sign of a single size matters.
  const std::vector<std::vector<int>> cases = {
      {65536, 65536, 1},  // 4.3 billion weights
      {1, 2147483647},    // the unit count
      {1, 300000000},     // 5.7 billion numbers in the array of doubles
      {3, -1, 2},
  };
  for (const auto& sizes : cases)
    EXPECT_EQ(mlp_create(static_cast<int>(sizes.size()), sizes.data()),
              nullptr);
}

// ---- forward run ----

TEST(MlpExec, OneInputOneOutput) {
  struct Case {
    double weight, bias, lower, upper;
    double scale_offset, scale_factor;
    double in, scaled, out;
  };
  const double e1 = 1 / (1 + std::exp(-1.0));
  // The net is weight * scaled + bias, passed through the logistic function and mapped to lower +
  // width * value. Input 15 with offset 10 and factor 0.1 scales to 0.5, the net is 2 * 0.5 - 1 =
  // 0, and the output is 0.5; in range [-1, 1] the same value maps to 0. Range [5, 5] gives 5
  // whatever the net.
  const Case cases[] = {
      {2, -1, 0, 1, 0, 1, 0.5, 0.5, 0.5}, {2, -1, 0, 1, 0, 1, 1, 1, e1},
      {2, -1, -1, 1, 0, 1, 0.5, 0.5, 0},  {2, -1, 0, 1, 10, 0.1, 15, 0.5, 0.5},
      {1, -1000, 0, 1, 0, 1, 0, 0, 0},  // saturated units are exact
      {1, 1000, 0, 1, 0, 1, 0, 0, 1},     {2, -1, 5, 5, 0, 1, 3, 3, 5},
  };
  for (const Case& c : cases) {
    MlpPtr mlp = build({{1, 1}, {c.weight, c.bias}, {c.lower, c.upper}});
    nst_scale(mlp->scaling, 0, c.scale_offset, c.scale_factor);
    // No case expects -1, so an output that is not written is noticed.
    double out = -1;
    mlp_exec(mlp.get(), &c.in, &out);
    EXPECT_EQ(mlp->inputs[0], c.scaled);
    EXPECT_DOUBLE_EQ(out, c.out);
    EXPECT_EQ(mlp->outputs[0], out);
  }
}

TEST(MlpExec, NullInputRunsOnInputVectorAsItStands) {
  MlpPtr mlp = build({{1, 1}, {2, -1}, {}});
  // Would turn the 1 stored below into (1 - 10) * 0.1 = -0.9 if it were applied. With a null input
  // the caller must store values that are already scaled.
  nst_scale(mlp->scaling, 0, 10, 0.1);
  mlp->inputs[0] = 1;
  mlp_exec(mlp.get(), nullptr, nullptr);
  EXPECT_EQ(mlp->inputs[0], 1);
  EXPECT_DOUBLE_EQ(mlp->outputs[0], 1 / (1 + std::exp(-1.0)));
}

TEST(MlpExec, TrailingTargetsAreIgnored) {
  Random rnd{3};
  MlpPtr mlp = random_net(rnd, {3, 4, 2});
  // Three inputs followed by two targets, as in a training pattern. The targets are large so that
  // reading one as an input would change the result.
  const double pattern[5] = {0.5, -1, 2, 99, -99};
  const double inputs[3] = {0.5, -1, 2};
  double a[2], b[2];
  mlp_exec(mlp.get(), pattern, a);
  mlp_exec(mlp.get(), inputs, b);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
}

// ---- input sensitivity ----

TEST(MlpSens, WorkedExamples) {
  struct Case {
    Net net;
    std::vector<double> scale;  // offset, factor of input 0; empty: none
    double in;
    double max, sum;
  };
  const double o2 = 1 / (1 + std::exp(-0.5));
  // The hidden unit has net 0, hence output 0.5 and slope 0.25; that 0.5 is the net of the output
  // unit, whose slope is o2 * (1 - o2).
  const double hidden = 0.25 * ((1 - o2) * o2);
  const Case cases[] = {
      {{{1, 1}, {2, -1}, {0, 1}}, {}, 0.5, 0.5, 0.5},
      {{{1, 1}, {2, -1}, {0, 10}}, {}, 0.5, 5, 5},
      {{{1, 1}, {-2, 1}, {0, 1}}, {}, 0.5, 0.5, 0.5},
      {{{1, 1}, {2, -1}, {0, 1}}, {0, 0.1}, 5, 0.5, 0.5},
      {{{1, 2}, {1.2, 0, 2.8, 0}, {}}, {}, 0, 0.7, 1.0},
      {{{1, 1}, {1, 1000}, {}}, {}, 0, 0, 0},  // saturated
      {{{1, 1}, {1, -1000}, {}}, {}, 0, 0, 0},
      {{{1, 1, 1}, {1, 0, 1, 0}, {0, 1}}, {}, 0, hidden, hidden},
  };
  for (const Case& c : cases) {
    MlpPtr mlp = build(c.net);
    if (!c.scale.empty()) nst_scale(mlp->scaling, 0, c.scale[0], c.scale[1]);
    // mlp_sens works from the activations of the latest forward run, so a run has to come first.
    mlp_exec(mlp.get(), &c.in, nullptr);
    EXPECT_DOUBLE_EQ(mlp_sens(mlp.get(), 0, 0), c.max);
    EXPECT_DOUBLE_EQ(mlp_sens(mlp.get(), 0, SENS_SUM_OUT), c.sum);
    // SENS_SUM_IN does not affect how the outputs are combined: they still yield their maximum.
    EXPECT_DOUBLE_EQ(mlp_sens(mlp.get(), 0, SENS_SUM_IN), c.max);
  }
  EXPECT_NEAR(hidden, 0.0587509, 5e-8);
}

// The two ways of combining treat NaN differently: the maximum hides it as 0, the sum passes it
// on. A caller that must notice NaN cannot rely on the maximum.
TEST(MlpSens, NaNInputGivesMaximumZeroAndSumNaN) {
  Random rnd{5};
  MlpPtr mlp = random_net(rnd, {2, 3, 3}, {.scaled = false});
  const double in[2] = {kNaN, 1};
  mlp_exec(mlp.get(), in, nullptr);
  EXPECT_EQ(mlp_sens(mlp.get(), 0, 0), 0);
  EXPECT_TRUE(std::isnan(mlp_sens(mlp.get(), 0, SENS_SUM_OUT)));
  for (int i = 0; i < 3; i++) EXPECT_TRUE(std::isnan(mlp->out_deltas[i]));
}

TEST(MlpSens, LeavesActivationsAndOutputsAlone) {
  Random rnd{9};
  MlpPtr mlp = random_net(rnd, {3, 5, 4, 2});
  const double in[3] = {0.1, 0.2, -0.3};
  mlp_exec(mlp.get(), in, nullptr);
  // Relies on the storage layout: the 3 inputs and the layers' outputs and deltas lie in one
  // stretch of 3 + 2 * 11 = 25 doubles.
  const std::vector<double> before(mlp->inputs,
                                   mlp->inputs + 3 + 2 * (5 + 4 + 2));
  const double first = mlp_sens(mlp.get(), 1, 0);
  const std::vector<double> outs(mlp->outputs, mlp->outputs + 2);
  // A call for another input in between; repeating the first call must still give the same value,
  // so no result may depend on what an earlier call left behind.
  mlp_sens(mlp.get(), 2, SENS_SUM_OUT);
  EXPECT_EQ(mlp_sens(mlp.get(), 1, 0), first);
  EXPECT_EQ(std::vector<double>(mlp->outputs, mlp->outputs + 2), outs);
  for (int i = 0; i < 3; i++) EXPECT_EQ(mlp->inputs[i], before[i]);
  // Compares the outputs alone, found in the copy by their distance from the inputs. The deltas
  // are not held to stay as they were.
  for (int k = 0; k < 3; k++)
    for (int i = 0; i < mlp->layers[k].unit_count; i++)
      EXPECT_EQ(mlp->layers[k].outputs[i],
                before[mlp->layers[k].outputs - mlp->inputs + i]);
}

// The sensitivity is the absolute derivative of each output with respect to
// the scaled input, combined over the outputs; central differences of the
// forward run, stepping the raw input, must agree on random networks.
TEST(MlpSens, AgreesWithCentralDifferences) {
  Random rnd{2024};
  int checked = 0;
  // The remainders by 4, 5 and 3 meet in each combination exactly once in 60 trials. Ranges are
  // drawn on even trials, which are those with 0 or 2 hidden layers.
  for (int trial = 0; trial < 60; trial++) {
    std::vector<int> sizes = {1 + rnd.below(6)};
    const int hidden = trial % 4;  // 0 to 3 hidden layers
    for (int k = 0; k < hidden; k++) sizes.push_back(1 + rnd.below(7));
    sizes.push_back(1 + trial % 5);
    MlpPtr mlp = random_net(
        rnd, sizes, {.scaled = trial % 3 != 0, .ranged = trial % 2 == 0});
    const int in_n = mlp->input_count, out_n = mlp->output_count;
    std::vector<double> x(in_n);
    // Inverts the input scaling, so that the scaled inputs fall between -1.5 and 1.5, where
    // logistic units are not yet flat.
    for (int j = 0; j < in_n; j++)
      x[j] = mlp->scaling->offsets[j] +
             rnd.next(-1.5, 1.5) / mlp->scaling->factors[j];
    mlp_exec(mlp.get(), x.data(), nullptr);
    std::vector<double> max(in_n), sum(in_n);
    // The sensitivities are gathered before the loop below, whose forward runs at shifted inputs
    // overwrite the activations they depend on.
    for (int j = 0; j < in_n; j++) {
      max[j] = mlp_sens(mlp.get(), j, 0);
      sum[j] = mlp_sens(mlp.get(), j, SENS_SUM_OUT);
    }
    for (int j = 0; j < in_n; j++) {
      if (max[j] < 1e-3) continue;  // too flat to tell rounding from slope
      // Dividing by the factor makes the step 1e-4 in scaled units, however the input is scaled.
      const double h = 1e-4 / mlp->scaling->factors[j];
      std::vector<double> plus(out_n), minus(out_n), xp = x, xm = x;
      xp[j] += h;
      xm[j] -= h;
      mlp_exec(mlp.get(), xp.data(), plus.data());
      // Read back after each run, so that the quotient divides by the scaled distance actually
      // travelled, rounding included, and is a derivative by the scaled input as mlp_sens returns
      // it.
      const double sp = mlp->inputs[j];
      mlp_exec(mlp.get(), xm.data(), minus.data());
      const double sm = mlp->inputs[j];
      double fd_max = 0, fd_sum = 0;
      for (int i = 0; i < out_n; i++) {
        const double d = std::fabs((plus[i] - minus[i]) / (sp - sm));
        fd_max = std::fmax(fd_max, d);
        fd_sum += d;
      }
      EXPECT_NEAR(max[j], fd_max, 1e-6 * fd_max) << "trial " << trial;
      EXPECT_NEAR(sum[j], fd_sum, 1e-6 * fd_sum) << "trial " << trial;
      EXPECT_LE(max[j], sum[j]);
      checked++;
    }
  }
  // Guards against the flatness test above skipping so much that the comparison proves little.
  EXPECT_GT(checked, 100);
}

// ---- description writer ----

MlpPtr example_net() {
  // Rows in flat order: 0.5, -1.25 with bias 0; 1, 2 with bias -3; then the output unit's 0.1,
  // -0.5 with bias 2. The ranges are left empty.
  return build({{2, 2, 1}, {0.5, -1.25, 0, 1, 2, -3, 0.1, -0.5, 2}, {}});
}

// Weights carry a sign even when zero, and the bias ends its row. There is no scales section, as
// no input is scaled, and the empty range appears as [0, 1].
constexpr const char* kExample =
    "mlp = {\n"
    "  units    = 2, 2, 1;\n"
    "  weights  = {{ +0.5, -1.25, +0 },\n"
    "              { +1, +2, -3 }},\n"
    "             {{ +0.1, -0.5, +2 }};\n"
    "  ranges   = [0, 1];\n"
    "};\n";

TEST(MlpDesc, WritesCanonicalLayout) {
  MlpPtr mlp = example_net();
  int result = -1;
  EXPECT_EQ(written([&](std::FILE* f) { return mlp_desc(mlp.get(), f, 0, 0); },
                    &result),
            kExample);
  EXPECT_EQ(result, 0);
}

TEST(MlpDesc, TitleAndInfoComments) {
  struct Case {
    int flags, maxlen;
    std::string head, tail;
  };
  const std::string rule70(70, '-');
  // The rule has maxlen - 2 dashes, leaving room for the comment sign: 10 gives 8. Zero or a
  // negative length selects 70 dashes, and a length of 1 gives none, the same as 2.
  const Case cases[] = {
      {MLP_TITLE, 0,
       "/*" + rule70 + "\n  multilayer perceptron\n" + rule70 + "*/\n", ""},
      {MLP_INFO, -5, "",
       "\n/*" + rule70 +
           "\n  number of inputs : 2\n  number of outputs: 1"
           "\n  number of units  : 5\n  number of weights: 9\n" +
           rule70 + "*/\n"},
      {MLP_TITLE | MLP_INFO, 10,
       "/*--------\n  multilayer perceptron\n--------*/\n",
       "\n/*--------\n  number of inputs : 2\n  number of outputs: 1"
       "\n  number of units  : 5\n  number of weights: 9\n--------*/\n"},
      {MLP_TITLE, 2, "/*\n  multilayer perceptron\n*/\n", ""},
      {MLP_TITLE, 1, "/*\n  multilayer perceptron\n*/\n", ""},
  };
  for (const Case& c : cases) {
    MlpPtr mlp = example_net();
    EXPECT_EQ(written([&](std::FILE* f) {
                return mlp_desc(mlp.get(), f, c.flags, c.maxlen);
              }),
              c.head + kExample + c.tail);
  }
}

TEST(MlpDesc, WritesScalesAndRangesAndFillsEmptyRanges) {
  const int sizes[] = {2, 3};
  MlpPtr mlp(mlp_create(2, sizes));
  ASSERT_NE(mlp, nullptr);
  // Runs from -1 to +1 in quarters, which are exact in binary and so print briefly.
  for (int i = 0; i < mlp->weight_count; i++) mlp->weights[i] = i * 0.25 - 1;
  // Scaling one input is enough for the section to appear, and it then lists both, input 0 with
  // its neutral [0, 1].
  nst_scale(mlp->scaling, 1, -3, 0.25);
  // Output 1 stays empty and output 2 is inverted. mlp_setup is not called, so it is mlp_desc that
  // has to complete them.
  mlp->range_lower[0] = -2.5;
  mlp->range_upper[0] = 1e10;
  mlp->range_lower[2] = 3;  // upper below lower
  mlp->range_upper[2] = 1;
  EXPECT_EQ(written([&](std::FILE* f) { return mlp_desc(mlp.get(), f, 0, 0); }),
            "mlp = {\n"
            "  units    = 2, 3;\n"
            "  scales   = [0, 1],\n"
            "             [-3, 0.25];\n"
            "  weights  = {{ -1, -0.75, -0.5 },\n"
            "              { -0.25, +0, +0.25 },\n"
            "              { +0.5, +0.75, +1 }};\n"
            "  ranges   = [-2.5, 10000000000], [0, 1], [0, 1];\n"
            "};\n");
  // Writing a description changes the network: the [0, 1] put in for an empty or inverted range is
  // stored, not just printed.
  EXPECT_EQ(mlp->range_lower[1], 0);
  EXPECT_EQ(mlp->range_upper[1], 1);
  EXPECT_EQ(mlp->range_lower[2], 0);
  EXPECT_EQ(mlp->range_upper[2], 1);
}

// The activations section follows the units section, and only when some
// layer is not logistic.
TEST(MlpDesc, WritesActivationsUnlessAllLogistic) {
  MlpPtr mlp = example_net();
  mlp->layers[0].activation = MLP_RELU;
  mlp->layers[1].activation = MLP_LOGISTIC;
  std::string want = kExample;
  // The search text includes the indentation, so the new line goes in at the start of the weights
  // line.
  want.insert(want.find("  weights"), "  activations = relu, logistic;\n");
  EXPECT_EQ(written([&](std::FILE* f) { return mlp_desc(mlp.get(), f, 0, 0); }),
            want);
  // Back to logistic throughout, and the section must vanish again: what counts is the current
  // activations, not whether they were ever set.
  mlp->layers[0].activation = MLP_LOGISTIC;
  EXPECT_EQ(written([&](std::FILE* f) { return mlp_desc(mlp.get(), f, 0, 0); }),
            kExample);
}

TEST(MlpDesc, ReportsStreamError) {
  MlpPtr mlp = example_net();
  // Opened for reading, so that writes to the stream fail; mlp_desc must report this by a nonzero
  // result.
  std::FILE* f = std::fopen("/dev/null", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(mlp_desc(mlp.get(), f, MLP_INFO, 0), 0);
  std::fclose(f);
}

}  // namespace

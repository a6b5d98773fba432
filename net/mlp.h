// Multilayer perceptron: a fully connected feed-forward network (logistic
// units unless a layer names another activation) with input scaling and
// output ranges; its construction, its text description, the forward run and
// the sensitivity of the outputs to an input. The record also carries the
// state and settings of weight training.
#pragma once

#include <cstdio>
#include <memory>

#include "net/nstats.h"

struct Scanner;

// Weight-update methods, the index held in Mlp::method (ORDER: the table
// of update functions follows this order).
enum MlpMethod : int {
  MLP_STANDARD = 0,  // gradient descent with momentum
  MLP_MANHATTAN,     // step by the sign of the gradient
  MLP_ADAPTIVE,      // self-adaptive step width per weight
  MLP_RESILIENT,     // resilient backpropagation
  MLP_QUICK,         // quick propagation
  MLP_ADAGRAD,       // adaptive subgradient
  MLP_RMSPROP,       // root mean squared gradients
  MLP_ADADELTA,      // adaptive deltas
  MLP_ADAM,          // adaptive moment estimation
  MLP_ADAMBC,        // the same, bias-corrected
  MLP_NADAM,         // Nesterov-accelerated adam
  MLP_NADAMBC,       // the same, bias-corrected
  MLP_ADAMAX,        // adam with the infinity norm
  MLP_ADAMAXBC,      // the same, bias-corrected
  MLP_AMSGRAD,       // adam with the largest second moment
};

// Sensitivity flags of mlp_sens and of the tool's report.
enum SensFlag : int {
  SENS_SUM_OUT = 1,  // sum over the outputs instead of the maximum
  SENS_SUM_IN = 2,   // sum over an attribute's input units instead
};

// Flags of mlp_desc.
enum MlpDescFlag : int {
  MLP_TITLE = 1,  // a title comment before the description
  MLP_INFO = 2,   // a comment with the network's size after it
};

// Activation of a processing layer's units (ORDER: the names of the
// description, in net/mlp_act.h).
enum MlpActivation : int {
  MLP_LOGISTIC = 0,  // 1 / (1 + exp(-net)), the default
  MLP_TANH,          // tanh(net)
  MLP_RELU,          // net above 0, else 0 (derivative 0 at 0)
  MLP_IDENTITY,      // net itself
  MLP_SOFTMAX,       // exp(net_i) / sum of exp(net_j); output layer only
  MLP_SOFTPLUS,      // log(1 + exp(net))
};

// One processing layer. Rows are (input_count + 1) numbers: the weights for
// the previous layer's units, then the bias.
struct MlpLayer {
  int input_count = 0;             // size of the previous layer
  int unit_count = 0;              // size of this layer
  double** weights = nullptr;      // weight rows, one per unit
  double** gradients = nullptr;    // gradient rows
  double** state1 = nullptr;       // rows into training state 1
  double** state2 = nullptr;       // rows into training state 2
  double** state3 = nullptr;       // rows into training state 3
  const double* inputs = nullptr;  // previous layer's outputs
  double* outputs = nullptr;       // activations of the units
  double* deltas = nullptr;        // per-unit derivative terms
  // The units' activation.
  MlpActivation activation = MLP_LOGISTIC;
};

// The network. Besides this record (followed by its layer records) it owns
// one array of row pointers, one array of doubles holding every vector and
// the five weight-sized arrays, and its input scaling.
struct Mlp {
  int layer_count = 0;            // L, the input layer included
  int input_count = 0;            // size of layer 0
  int output_count = 0;           // size of layer L-1
  int unit_count = 0;             // sum of all layer sizes
  int weight_count = 0;           // weights and biases of all layers
  double* inputs = nullptr;       // scaled input vector, layer 0's outputs
  double* raw_outputs = nullptr;  // output layer's activations
  double* range_lower = nullptr;  // lower end of each output's range
  double* range_upper = nullptr;  // upper end of each output's range
  double* out_offsets = nullptr;  // output mapping: offset (mlp_setup)
  double* out_widths = nullptr;   // output mapping: width (mlp_setup)
  double* out_factors = nullptr;  // output mapping: 1/width (mlp_setup)
  double* outputs = nullptr;      // raw outputs mapped onto the ranges
  double* targets = nullptr;      // desired outputs (training)
  double* out_deltas = nullptr;   // output layer's deltas
  double* weights = nullptr;      // all weights and biases, row by row
  double* gradients = nullptr;    // accumulated gradient per weight
  double* state1 = nullptr;       // training state per weight
  double* state2 = nullptr;       // training state per weight
  double* state3 = nullptr;       // training state per weight
  NormStats* scaling = nullptr;   // input scaling, owned
  int method = MLP_STANDARD;      // weight-update method
  double deriv_offset = 0;        // added to activation derivatives
  double learn_rate = 0.2;        // also the initial step width
  double momentum = 0;            // momentum coefficient
  double grow = 1.2;              // step growth factor
  double shrink = 0.5;            // step shrink factor
  double min_step = 0.000001;     // minimal step width
  double max_step = 16;           // maximal step width
  double beta1 = 0.9;             // decay of the first moment estimate
  double beta2 = 0.999;           // decay of the second moment estimate
  double decay = 1;               // weight decay factor (1: none)
  double epsilon = 0.00000001;    // added to denominators
  double updates = 0;             // number of updates done
  MlpLayer* layers = nullptr;     // the L-1 processing layers, 1..L-1
};

// A network with `layer_count` (at least 2) layers of the given sizes and an
// identity input scaling; weights unset, output ranges empty. Null when
// memory runs out or a count does not fit an int.
[[nodiscard]] Mlp* mlp_create(int layer_count, const int* sizes);
// Releases the network with its storage and its input scaling.
void mlp_delete(Mlp* mlp);
// Owns a network.
struct MlpDeleter {
  void operator()(Mlp* mlp) const noexcept { mlp_delete(mlp); }
};
using MlpPtr = std::unique_ptr<Mlp, MlpDeleter>;
// Prepares a network whose weights and ranges are set: clears the training
// state, turns empty ranges into [0, 1] and derives the output mapping,
// output = lower + (upper - lower) * raw output, whatever the activation.
void mlp_setup(Mlp* mlp);

// Reads a network description from the scanner's current token on.
// `inputs`/`outputs` > 0 demand those sizes; `enclosed` asks for the form
// "mlp (name) = { ... };". Null after any error, reported through the
// scanner; on success the scanner stands on the token after the description.
[[nodiscard]] Mlp* mlp_parse(Scanner* scan, int inputs, int outputs,
                             int enclosed);
// mlp_parse's `inputs` or `outputs` for a size left to the description.
inline constexpr int MLP_ANY_SIZE = 0;
// mlp_parse's `enclosed` for the form "mlp (name) = { ... };".
inline constexpr int MLP_ENCLOSED = 1;
// The code of mlp_parse's message "#invalid number of inputs". mlp_parse
// leaves its message table installed, so a caller that checks the input
// count of the network read reports the fault through the scanner with it.
inline constexpr int MLP_ERR_INPUT_COUNT = -17;
// The code of "#invalid number of outputs", reported on the token after the
// last layer size (the input count's on that size itself).
inline constexpr int MLP_ERR_OUTPUT_COUNT = -18;
// Writes the description in the canonical layout (MLP_TITLE, MLP_INFO in
// `flags`, comment rules of `maxlen` characters, default 72). Empty output
// ranges become [0, 1] first. Returns the stream's error indicator.
[[nodiscard]] int mlp_desc(Mlp* mlp, std::FILE* stream, int flags, int maxlen);

// Runs the network on `in` (input_count values are read, scaled into
// mlp->inputs; null: mlp->inputs as it stands) and copies the outputs to
// `out` unless it is null. REQUIRES: mlp_setup has been called.
void mlp_exec(Mlp* mlp, const double* in, double* out);
// The absolute derivative of the outputs with respect to the scaled input
// `input` at the last run: the maximum over the outputs, or their sum when
// `flags` holds SENS_SUM_OUT (1). Overwrites the layers' deltas.
double mlp_sens(Mlp* mlp, int input, int flags);

// ---------------------------------------------------------------------------
// Training (net/mlp_train.cpp). Gradients accumulate over the patterns
// given to mlp_bkprop until mlp_update uses and clears them.

// With idx >= 0 sets the range of output idx to [lower, upper]; with idx < 0
// makes every output range empty (the values are not used). A range is
// where raw outputs 0 and 1 go: it bounds logistic and softmax outputs;
// tanh outputs reach down to lower - width; identity, relu and softplus
// outputs are unbounded, and the range [0, 1] leaves them as they are.
void mlp_range(Mlp* mlp, int idx, double lower, double upper);
// Widens (factor > 1) or narrows the range of output idx about its centre.
void mlp_expand(Mlp* mlp, int idx, double factor);
// Registers a pattern: `in` with the input scaling (a weight not above 0 is
// ignored there; null `in` finishes the scaling), `out` unless null with the
// output ranges, whatever the weight.
void mlp_reg(Mlp* mlp, const double* in, const double* out, double weight);
// Sets every bias to 0 and every other weight to (randfn() - 0.5) * 2 range,
// layer by layer, each layer from its last unit and each row from its last
// input; randfn yields values in [0, 1). The same for every activation.
void mlp_init(Mlp* mlp, double (*randfn)(), double range);
// Adds (randfn() - 0.5) * 2 range to every weight and bias in flat order.
void mlp_jog(Mlp* mlp, double (*randfn)(), double range);

// Sets the output deltas from `targets` (null: mlp->targets) and returns the
// sum of squared output errors. REQUIRES: mlp_exec has run on the pattern.
double mlp_error(Mlp* mlp, const double* targets);
// As mlp_error, then propagates the deltas back through each layer's
// activation derivative plus deriv_offset (softmax: its Jacobian, the offset
// on the diagonal) and adds the pattern's gradient of the error to the
// gradients (never clearing them).
double mlp_bkprop(Mlp* mlp, const double* targets);
// Counts the update, applies the weight decay factor unless it is 1 and
// steps the weights with the network's method, clearing every gradient.
// REQUIRES: mlp_setup has run; the method index is 0 to 14.
void mlp_update(Mlp* mlp);

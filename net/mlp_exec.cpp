// Forward run and input sensitivity. Both work in the network's own storage
// and allocate nothing. The loop orders are fixed because they fix the
// rounding: units from the last to the first, within a unit the bias first
// and then the inputs from the last to the first; the sensitivity sums the
// previous layer's deltas from the last unit to the first and combines the
// outputs from the last to the first. A layer's nets are computed into its
// outputs, which its activation then replaces; the sensitivity multiplies
// each unit's net tangent by its activation's derivative, or for softmax
// applies the layer's whole Jacobian to the net tangents.
#include <cmath>

#include "net/mlp.h"
#include "net/mlp_act.h"

namespace {

// Replaces the layer's nets in its outputs by its activation's values.
void activate(const MlpLayer& layer) {
  double* o = layer.outputs;
  const int n = layer.unit_count;
  if (layer.activation == MLP_SOFTMAX) {
    mlp_act::softmax(o, 1, n);
    return;
  }
  mlp_act::dispatch(layer.activation, [o, n](auto a) {
    for (int i = 0; i < n; i++) o[i] = mlp_act::value<decltype(a)::value>(o[i]);
  });
}

// The deltas of layer k, the derivatives of its outputs with respect to the
// input, for the elementwise activation A: each unit's net tangent (its
// weight for the input in the first layer, else the sum of its weights
// times the previous layer's deltas from the last to the first) times A's
// derivative; for softmax the net tangents alone.
template <MlpActivation A>
void layer_deltas(const Mlp* mlp, int k, int input) {
  const MlpLayer& layer = mlp->layers[k];
  auto slope = [&layer](int i) {
    if constexpr (A == MLP_SOFTMAX) return 1.0;
    return mlp_act::slope<A>(layer.outputs[i]);
  };
  if (k == 0) {
    for (int i = 0; i < layer.unit_count; i++)
      layer.deltas[i] = layer.weights[i][input] * slope(i);
    return;
  }
  const double* prev = mlp->layers[k - 1].deltas;
  for (int i = 0; i < layer.unit_count; i++) {
    const double* w = layer.weights[i];
    double sum = 0;
    for (int j = layer.input_count - 1; j >= 0; j--) sum += w[j] * prev[j];
    layer.deltas[i] = sum * slope(i);
  }
}

}  // namespace

void mlp_exec(Mlp* mlp, const double* in, double* out) {
  if (in) nst_norm(mlp->scaling, in, mlp->inputs);
  for (int k = 0; k < mlp->layer_count - 1; k++) {
    const MlpLayer& layer = mlp->layers[k];
    const int n = layer.input_count;
    const double* x = layer.inputs;
    for (int i = layer.unit_count - 1; i >= 0; i--) {
      const double* w = layer.weights[i];
      double net = w[n];
      for (int j = n - 1; j >= 0; j--) net += w[j] * x[j];
      layer.outputs[i] = net;
    }
    activate(layer);
  }
  for (int i = 0; i < mlp->output_count; i++)
    mlp->outputs[i] =
        mlp->out_widths[i] * mlp->raw_outputs[i] + mlp->out_offsets[i];
  if (out)
    for (int i = 0; i < mlp->output_count; i++) out[i] = mlp->outputs[i];
}

double mlp_sens(Mlp* mlp, int input, int flags) {
  const int layers = mlp->layer_count - 1;
  if (layers < 1 || mlp->output_count <= 0) return 0;
  for (int k = 0; k < layers; k++) {
    const MlpLayer& layer = mlp->layers[k];
    switch (layer.activation) {
      case MLP_TANH:
        layer_deltas<MLP_TANH>(mlp, k, input);
        break;
      case MLP_RELU:
        layer_deltas<MLP_RELU>(mlp, k, input);
        break;
      case MLP_IDENTITY:
        layer_deltas<MLP_IDENTITY>(mlp, k, input);
        break;
      case MLP_SOFTPLUS:
        layer_deltas<MLP_SOFTPLUS>(mlp, k, input);
        break;
      case MLP_SOFTMAX:
        layer_deltas<MLP_SOFTMAX>(mlp, k, input);
        mlp_act::softmax_apply(layer.outputs, 1, layer.deltas, 1,
                               layer.unit_count);
        break;
      default:
        layer_deltas<MLP_LOGISTIC>(mlp, k, input);
    }
  }
  double* s = mlp->out_deltas;
  const int m = mlp->output_count;
  for (int i = 0; i < m; i++) s[i] = std::fabs(mlp->out_widths[i] * s[i]);
  if (flags & SENS_SUM_OUT) {
    double sum = 0;
    for (int i = m - 1; i >= 0; i--) sum += s[i];
    return sum;
  }
  double best = (s[m - 1] > 0) ? s[m - 1] : 0;
  for (int i = m - 2; i >= 0; i--)
    if (s[i] > best) best = s[i];
  return best;
}

// Forward run and input sensitivity. Both work in the network's own storage
// and allocate nothing. The loop orders are fixed because they fix the
// rounding: units from the last to the first, within a unit the bias first
// and then the inputs from the last to the first; the sensitivity sums the
// previous layer's deltas from the last unit to the first and combines the
// outputs from the last to the first.
#include <cmath>

#include "net/mlp.h"

namespace {

double logistic(double net) { return 1 / (1 + std::exp(-net)); }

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
      layer.outputs[i] = logistic(net);
    }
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
  {
    const MlpLayer& first = mlp->layers[0];
    for (int i = 0; i < first.unit_count; i++) {
      const double o = first.outputs[i];
      first.deltas[i] = ((1 - o) * o) * first.weights[i][input];
    }
  }
  for (int k = 1; k < layers; k++) {
    const MlpLayer& layer = mlp->layers[k];
    const double* prev = mlp->layers[k - 1].deltas;
    for (int i = 0; i < layer.unit_count; i++) {
      const double* w = layer.weights[i];
      double sum = 0;
      for (int j = layer.input_count - 1; j >= 0; j--) sum += w[j] * prev[j];
      const double o = layer.outputs[i];
      layer.deltas[i] = sum * ((1 - o) * o);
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

// Training: output ranges and input scaling from data, random weights,
// error and backpropagation, and the weight-update methods.
//
// Backpropagation takes each unit's delta through its activation's
// derivative plus the derivative offset; a softmax layer's deltas go
// through its whole Jacobian instead, the offset added on its diagonal.
//
// The gradients only ever accumulate (backpropagation adds each pattern's
// gradient of the error) until an update uses and clears them. Every update
// method is one pass over the flat weight-sized arrays, biases included,
// treating every weight alike; its per-weight memory lives in the three
// training state arrays, meaningful only for the method that wrote them.
// Expressions are evaluated in the order the methods define them, which
// fixes the rounding.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "net/mlp.h"
#include "net/mlp_act.h"

namespace {

// The flat weight-sized arrays of a network, as one update pass sees them.
struct Flat {
  int n;      // weight count
  double* w;  // weights
  double* g;  // gradients, cleared after use
  double* a;  // training state 1
  double* b;  // training state 2
  double* h;  // training state 3

  explicit Flat(Mlp* mlp)
      : n(mlp->weight_count),
        w(mlp->weights),
        g(mlp->gradients),
        a(mlp->state1),
        b(mlp->state2),
        h(mlp->state3) {}
};

// Both positive or both negative; a zero on either side is no agreement.
bool same_sign(double x, double y) {
  return (x > 0 && y > 0) || (x < 0 && y < 0);
}
bool opposite_sign(double x, double y) {
  return (x > 0 && y < 0) || (x < 0 && y > 0);
}

// The three momentum forms of standard, adagrad and rmsprop for the step q
// of one weight (the gradient, or the gradient over its root mean square):
// a change carried over (mu > 0), a look-ahead momentum sum with |mu|
// (mu < 0: a = |mu| a + q, w -= eta (q + |mu| a)), or none.
void momentum_step(double mu, double eta, double q, double& a, double& w) {
  if (mu > 0) {
    a = mu * a - q * eta;
    w = a + w;
  } else if (mu < 0) {
    a = q - mu * a;
    w = (a * mu - q) * eta + w;
  } else {
    w = w - q * eta;
  }
}

void standard(Mlp* mlp) {
  const Flat f(mlp);
  const double mu = mlp->momentum, eta = mlp->learn_rate;
  for (int i = 0; i < f.n; ++i) {
    momentum_step(mu, eta, f.g[i], f.a[i], f.w[i]);
    f.g[i] = 0;
  }
}

void manhattan(Mlp* mlp) {
  const Flat f(mlp);
  const double eta = mlp->learn_rate;
  for (int i = 0; i < f.n; ++i) {
    if (f.g[i] > 0) {
      f.w[i] -= eta;
    } else if (f.g[i] < 0) {
      f.w[i] += eta;
    }
    f.g[i] = 0;
  }
}

// The step-width rule of adaptive and resilient: grows while the gradient
// keeps its sign, shrinks on a change of sign, after which the gradient
// remembered in b is 0 so that the next update does not shrink again.
void adapt_step(const Mlp* mlp, double g, double& a, double& b) {
  if (same_sign(g, b)) {
    a = std::min(a * mlp->grow, mlp->max_step);
    b = g;
  } else if (opposite_sign(g, b)) {
    a = std::max(a * mlp->shrink, mlp->min_step);
    b = 0;
  } else {
    b = g;
  }
}

void adaptive(Mlp* mlp) {
  const Flat f(mlp);
  for (int i = 0; i < f.n; ++i) {
    const double g = f.g[i];
    adapt_step(mlp, g, f.a[i], f.b[i]);
    f.w[i] -= f.a[i] * g;
    f.g[i] = 0;
  }
}

void resilient(Mlp* mlp) {
  const Flat f(mlp);
  for (int i = 0; i < f.n; ++i) {
    const double g = f.g[i];
    adapt_step(mlp, g, f.a[i], f.b[i]);
    if (g > 0) {
      f.w[i] -= f.a[i];
    } else if (g < 0) {
      f.w[i] += f.a[i];
    }
    f.g[i] = 0;
  }
}

void quick(Mlp* mlp) {
  const Flat f(mlp);
  const double eta = mlp->learn_rate, grow = mlp->grow, cap = mlp->max_step;
  const double r = grow / (grow + 1);
  for (int i = 0; i < f.n; ++i) {
    const double g = f.g[i], b = f.b[i];
    double a = f.a[i];
    if (a * (b - g) < 0 && b > 0) {
      a = (g < r * b) ? a * g / (b - g) : a * grow;
      if (g > 0) a = a - g * eta;
    } else if (a * (b - g) < 0 && b < 0) {
      a = (g > r * b) ? a * g / (b - g) : a * grow;
      if (g < 0) a = a - g * eta;
    } else {
      a = -eta * g;
    }
    if (a > cap) {
      a = cap;
    } else if (a < -cap) {
      a = -cap;
    }
    f.a[i] = a;
    f.w[i] = a + f.w[i];
    f.b[i] = g;
    f.g[i] = 0;
  }
}

void adagrad(Mlp* mlp) {
  const Flat f(mlp);
  const double mu = mlp->momentum, eta = mlp->learn_rate, eps = mlp->epsilon;
  for (int i = 0; i < f.n; ++i) {
    const double g = f.g[i];
    f.b[i] = g * g + f.b[i];
    const double q = g / (std::sqrt(f.b[i]) + eps);
    momentum_step(mu, eta, q, f.a[i], f.w[i]);
    f.g[i] = 0;
  }
}

void rmsprop(Mlp* mlp) {
  const Flat f(mlp);
  const double mu = mlp->momentum, eta = mlp->learn_rate, eps = mlp->epsilon;
  const double beta2 = mlp->beta2;
  for (int i = 0; i < f.n; ++i) {
    const double g = f.g[i];
    f.b[i] = (1 - beta2) * g * g + beta2 * f.b[i];
    const double q = g / (std::sqrt(f.b[i]) + eps);
    momentum_step(mu, eta, q, f.a[i], f.w[i]);
    f.g[i] = 0;
  }
}

void adadelta(Mlp* mlp) {
  const Flat f(mlp);
  const double rho = mlp->beta2, eps = mlp->epsilon;
  for (int i = 0; i < f.n; ++i) {
    const double g = f.g[i];
    f.b[i] = (1 - rho) * g * g + rho * f.b[i];
    const double d = (std::sqrt(f.a[i] + eps) / std::sqrt(f.b[i] + eps)) * g;
    f.w[i] -= d;
    f.a[i] = d * (1 - rho) * d + rho * f.a[i];
    f.g[i] = 0;
  }
}

// The moment estimates of the adam family for one weight.
void moments(const Mlp* mlp, double g, double& a, double& b) {
  a = (1 - mlp->beta1) * g + mlp->beta1 * a;
  b = (1 - mlp->beta2) * g * g + mlp->beta2 * b;
}

void adam(Mlp* mlp) {
  const Flat f(mlp);
  const double eta = mlp->learn_rate, eps = mlp->epsilon;
  for (int i = 0; i < f.n; ++i) {
    moments(mlp, f.g[i], f.a[i], f.b[i]);
    f.w[i] -= (f.a[i] / (std::sqrt(f.b[i]) + eps)) * eta;
    f.g[i] = 0;
  }
}

void adambc(Mlp* mlp) {
  const Flat f(mlp);
  const double eta = mlp->learn_rate, eps = mlp->epsilon;
  const double p1 = std::pow(mlp->beta1, mlp->updates);
  const double p2 = std::pow(mlp->beta2, mlp->updates);
  const double c1 = 1 / (1 - p1), c2 = 1 / (1 - p2);
  for (int i = 0; i < f.n; ++i) {
    moments(mlp, f.g[i], f.a[i], f.b[i]);
    const double ah = f.a[i] * c1, bh = f.b[i] * c2;
    f.w[i] -= (ah / (eps + std::sqrt(bh))) * eta;
    f.g[i] = 0;
  }
}

void nadam(Mlp* mlp) {
  const Flat f(mlp);
  const double eta = mlp->learn_rate, eps = mlp->epsilon;
  const double beta1 = mlp->beta1;
  for (int i = 0; i < f.n; ++i) {
    const double g = f.g[i];
    moments(mlp, g, f.a[i], f.b[i]);
    f.w[i] -=
        (((1 - beta1) * g + beta1 * f.a[i]) / (std::sqrt(f.b[i]) + eps)) * eta;
    f.g[i] = 0;
  }
}

void nadambc(Mlp* mlp) {
  const Flat f(mlp);
  const double eta = mlp->learn_rate, eps = mlp->epsilon;
  const double beta1 = mlp->beta1;
  const double p1 = std::pow(beta1, mlp->updates);
  const double cg = (1 - beta1) / (1 - p1);
  const double cm = beta1 / (1 - p1 * beta1);
  const double cv = 1 / (1 - std::pow(mlp->beta2, mlp->updates));
  for (int i = 0; i < f.n; ++i) {
    const double g = f.g[i];
    moments(mlp, g, f.a[i], f.b[i]);
    f.w[i] -= ((f.a[i] * cm + g * cg) / (std::sqrt(f.b[i] * cv) + eps)) * eta;
    f.g[i] = 0;
  }
}

// The moment estimates of adamax: the second is an infinity norm.
void max_moments(const Mlp* mlp, double g, double& a, double& b) {
  a = (1 - mlp->beta1) * g + mlp->beta1 * a;
  b = std::max(std::fabs(g), mlp->beta2 * b);
}

void adamax(Mlp* mlp) {
  const Flat f(mlp);
  const double eta = mlp->learn_rate, eps = mlp->epsilon;
  for (int i = 0; i < f.n; ++i) {
    max_moments(mlp, f.g[i], f.a[i], f.b[i]);
    f.w[i] -= eta * (f.a[i] / (f.b[i] + eps));
    f.g[i] = 0;
  }
}

void adamaxbc(Mlp* mlp) {
  const Flat f(mlp);
  const double eta = mlp->learn_rate, eps = mlp->epsilon;
  const double cm = 1 / (1 - std::pow(mlp->beta1, mlp->updates));
  for (int i = 0; i < f.n; ++i) {
    max_moments(mlp, f.g[i], f.a[i], f.b[i]);
    f.w[i] -= ((f.a[i] * cm) / (f.b[i] + eps)) * eta;
    f.g[i] = 0;
  }
}

void amsgrad(Mlp* mlp) {
  const Flat f(mlp);
  const double eta = mlp->learn_rate, eps = mlp->epsilon;
  for (int i = 0; i < f.n; ++i) {
    moments(mlp, f.g[i], f.a[i], f.b[i]);
    if (f.h[i] < f.b[i]) f.h[i] = f.b[i];
    f.w[i] -= (f.a[i] / (std::sqrt(f.h[i]) + eps)) * eta;
    f.g[i] = 0;
  }
}

// Indexed by MlpMethod (ORDER: MlpMethod).
constexpr void (*kMethods[])(Mlp*) = {
    standard, manhattan, adaptive, resilient, quick,
    adagrad,  rmsprop,   adadelta, adam,      adambc,
    nadam,    nadambc,   adamax,   adamaxbc,  amsgrad,
};
static_assert(std::size(kMethods) == MLP_AMSGRAD + 1);

// A softmax layer's deltas taken through its Jacobian, in place, with the
// derivative offset f added on the Jacobian's diagonal.
void softmax_deltas(const MlpLayer& layer, double f) {
  double* delta = layer.deltas;
  const double* o = layer.outputs;
  double dot = 0;
  for (int j = layer.unit_count - 1; j >= 0; --j) dot += o[j] * delta[j];
  for (int i = 0; i < layer.unit_count; ++i)
    delta[i] = o[i] * (delta[i] - dot) + f * delta[i];
}

}  // namespace

void mlp_range(Mlp* mlp, int idx, double lower, double upper) {
  if (idx >= 0) {
    mlp->range_lower[idx] = lower;
    mlp->range_upper[idx] = upper;
    return;
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (int i = 0; i < mlp->output_count; ++i) {
    mlp->range_lower[i] = kInf;
    mlp->range_upper[i] = -kInf;
  }
}

void mlp_expand(Mlp* mlp, int idx, double factor) {
  const double c =
      (factor - 1) * (mlp->range_upper[idx] - mlp->range_lower[idx]) * 0.5;
  mlp->range_lower[idx] -= c;
  mlp->range_upper[idx] += c;
}

void mlp_reg(Mlp* mlp, const double* in, const double* out, double weight) {
  nst_reg(mlp->scaling, in, weight);
  if (!out) return;
  for (int i = 0; i < mlp->output_count; ++i) {
    if (out[i] < mlp->range_lower[i]) mlp->range_lower[i] = out[i];
    if (out[i] > mlp->range_upper[i]) mlp->range_upper[i] = out[i];
  }
}

void mlp_init(Mlp* mlp, double (*randfn)(), double range) {
  const double s = range + range;
  for (int k = 0; k < mlp->layer_count - 1; ++k) {
    const MlpLayer& layer = mlp->layers[k];
    const int n = layer.input_count;
    for (int u = layer.unit_count - 1; u >= 0; --u) {
      double* w = layer.weights[u];
      w[n] = 0;
      for (int j = n - 1; j >= 0; --j) w[j] = (randfn() - 0.5) * s;
    }
  }
}

void mlp_jog(Mlp* mlp, double (*randfn)(), double range) {
  const double s = range + range;
  for (int i = 0; i < mlp->weight_count; ++i) {
    mlp->weights[i] += (randfn() - 0.5) * s;
  }
}

double mlp_error(Mlp* mlp, const double* targets) {
  if (!targets) targets = mlp->targets;
  double sum = 0;
  for (int i = 0; i < mlp->output_count; ++i) {
    const double diff = targets[i] - mlp->outputs[i];
    mlp->out_deltas[i] = mlp->out_factors[i] * diff;
    sum += diff * diff;
  }
  return sum;
}

double mlp_bkprop(Mlp* mlp, const double* targets) {
  const double err = mlp_error(mlp, targets);
  const double f = mlp->deriv_offset;
  const int last = mlp->layer_count - 2;  // index of the output layer
  for (int k = 0; k < last; ++k) {
    const MlpLayer& layer = mlp->layers[k];
    std::fill_n(layer.deltas, layer.unit_count, 0.0);
  }
  for (int k = last; k >= 0; --k) {
    const MlpLayer& layer = mlp->layers[k];
    const int n = layer.input_count;
    const double* x = layer.inputs;
    double* below = (k > 0) ? mlp->layers[k - 1].deltas : nullptr;
    const bool softmax = layer.activation == MLP_SOFTMAX;
    if (softmax) softmax_deltas(layer, f);
    for (int i = 0; i < layer.unit_count; ++i) {
      const double y = layer.outputs[i];
      const double d =
          softmax ? layer.deltas[i]
                  : (mlp_act::slope(layer.activation, y) + f) * layer.deltas[i];
      double* g = layer.gradients[i];
      g[n] -= d;
      for (int j = n - 1; j >= 0; --j) g[j] -= x[j] * d;
      if (!below) continue;
      const double* w = layer.weights[i];
      for (int j = 0; j < n; ++j) below[j] += w[j] * d;
    }
  }
  return err;
}

void mlp_update(Mlp* mlp) {
  mlp->updates += 1;
  const double lambda = mlp->decay;
  if (lambda != 1) {
    for (int i = 0; i < mlp->weight_count; ++i) mlp->weights[i] *= lambda;
  }
  kMethods[mlp->method](mlp);
}

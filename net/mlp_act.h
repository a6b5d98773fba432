// Inside the network module: the activation functions, their derivatives
// and their names in the description. The forward run, the per-input
// sensitivity, the block path and backpropagation all compute through these
// functions, so that their values agree bit for bit. Derivatives are taken
// from a unit's output alone; a NaN output has a NaN derivative, so a NaN
// input gives NaN sensitivities whatever the activation.
#pragma once

#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string_view>
#include <type_traits>

#include "net/mlp.h"

namespace mlp_act {

// Names in the description (ORDER: MlpActivation).
inline constexpr std::string_view kNames[] = {
    "logistic", "tanh", "relu", "identity", "softmax", "softplus",
};
static_assert(std::size(kNames) == MLP_SOFTPLUS + 1);

// The activation named `name`, or -1 if none is.
inline int find(std::string_view name) {
  for (std::size_t a = 0; a < std::size(kNames); a++)
    if (kNames[a] == name) return static_cast<int>(a);
  return -1;
}

// The logistic function: exactly 0 or 1 once exp overflows or vanishes.
inline double logistic(double net) { return 1 / (1 + std::exp(-net)); }

// Softplus, finite wherever net is and equal to net once exp(-net) is
// below the rounding of net.
inline double softplus(double net) {
  return (net > 0) ? net + std::log1p(std::exp(-net))
                   : std::log1p(std::exp(net));
}

// The output of a unit of the elementwise activation A (not softmax).
template <MlpActivation A>
inline double value(double net) {
  if constexpr (A == MLP_TANH) return std::tanh(net);
  if constexpr (A == MLP_RELU) return (net < 0) ? 0.0 : net;
  if constexpr (A == MLP_IDENTITY) return net;
  if constexpr (A == MLP_SOFTPLUS) return softplus(net);
  if constexpr (A == MLP_LOGISTIC || A == MLP_SOFTMAX) return logistic(net);
}

// The derivative of the elementwise activation A at the net whose output is
// `out`: (1 - o) o, (1 - o)(1 + o), a step that is 0 at 0, 1, and for
// softplus the logistic of the net, 1 - exp(-o).
template <MlpActivation A>
inline double slope(double out) {
  if constexpr (A == MLP_TANH) return (1 - out) * (1 + out);
  if constexpr (A == MLP_RELU)
    return (out > 0) ? 1.0 : (out == out) ? 0.0 : out;
  if constexpr (A == MLP_IDENTITY) return (out == out) ? 1.0 : out;
  if constexpr (A == MLP_SOFTPLUS) return 0 - std::expm1(-out);
  if constexpr (A == MLP_LOGISTIC || A == MLP_SOFTMAX) return (1 - out) * out;
}

// f(std::integral_constant<MlpActivation, A>()) for the elementwise
// activation A that `act` names (logistic for softmax): one switch, so that
// a loop inside f is compiled for one activation.
template <typename F>
inline decltype(auto) dispatch(MlpActivation act, F&& f) {
  switch (act) {
    case MLP_TANH:
      return f(std::integral_constant<MlpActivation, MLP_TANH>());
    case MLP_RELU:
      return f(std::integral_constant<MlpActivation, MLP_RELU>());
    case MLP_IDENTITY:
      return f(std::integral_constant<MlpActivation, MLP_IDENTITY>());
    case MLP_SOFTPLUS:
      return f(std::integral_constant<MlpActivation, MLP_SOFTPLUS>());
    default:
      return f(std::integral_constant<MlpActivation, MLP_LOGISTIC>());
  }
}

// value and slope for an activation chosen at run time.
inline double value(MlpActivation act, double net) {
  return dispatch(act,
                  [net](auto a) { return value<decltype(a)::value>(net); });
}
inline double slope(MlpActivation act, double out) {
  return dispatch(act,
                  [out](auto a) { return slope<decltype(a)::value>(out); });
}

// Softmax in place over the n nets v[0], v[step], ..., v[(n-1) step]. The
// largest net is subtracted first, so that no exp overflows; infinite
// largest nets share the whole sum, and any NaN net makes every output NaN.
inline void softmax(double* v, std::size_t step, int n) {
  if (n <= 0) return;
  double top = -std::numeric_limits<double>::infinity();
  bool nan = false;
  for (int i = 0; i < n; i++) {
    const double net = v[static_cast<std::size_t>(i) * step];
    if (net != net)
      nan = true;
    else if (net > top)
      top = net;
  }
  double sum = 0;
  for (int i = n - 1; i >= 0; i--) {
    double& e = v[static_cast<std::size_t>(i) * step];
    if (nan)
      e = std::numeric_limits<double>::quiet_NaN();
    else if (std::isinf(top))
      e = (e == top) ? 1.0 : 0.0;
    else
      e = std::exp(e - top);
    sum += e;
  }
  for (int i = 0; i < n; i++) v[static_cast<std::size_t>(i) * step] /= sum;
}

// Softmax's Jacobian (symmetric) applied in place to the n values t[i step]:
// t_i = o_i (t_i - sum of o_j t_j), the sum from the last unit to the
// first, with o_i = o[i ostep] the layer's outputs.
inline void softmax_apply(const double* o, std::size_t ostep, double* t,
                          std::size_t tstep, int n) {
  double dot = 0;
  for (int j = n - 1; j >= 0; j--)
    dot += o[static_cast<std::size_t>(j) * ostep] *
           t[static_cast<std::size_t>(j) * tstep];
  for (int i = 0; i < n; i++) {
    double& ti = t[static_cast<std::size_t>(i) * tstep];
    ti = o[static_cast<std::size_t>(i) * ostep] * (ti - dot);
  }
}

}  // namespace mlp_act

// Whole-Jacobian input sensitivity over blocks of patterns. Every per-unit
// quantity of a block is a row with one column per pattern, so each layer is
// a product of its weight matrix with a matrix whose rows are contiguous
// across the patterns; a tile keeps a few units by a few columns in
// registers. Rows are padded to whole tiles; the padding columns hold the
// results of zero inputs and are never reported.
//
// The forward pass adds each unit's terms in mlp_exec's order (the bias,
// then the inputs from the last to the first), never fused, with the same
// scaling and logistic function: its activations equal mlp_exec's bit for
// bit, so saturated and NaN units are the same too. Forward-mode tangents
// follow mlp_sens's order as well and give its values exactly. Reverse mode
// adds the same products in another order (fused in the AVX2 kernels), which
// changes only the rounding. Either way the outputs are combined from the
// last to the first as mlp_sens does, and the block's values are added to the
// caller's sums pattern after pattern.
#include "net/mlp_jacobian.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "net/mlp.h"

namespace {

constexpr int kSumOut = 1;  // sensitivity flag: sum over the outputs
constexpr int kPad = 8;     // rows are padded to a multiple of this many
constexpr int kGroup = 4;   // units (or inputs) per register tile
constexpr std::size_t kAlign = 64;  // bytes; rows start on cache lines

// Kernel parameters per instruction set: columns per tile, and whether the
// backward sweeps fuse multiply and add.
struct Portable {
  static constexpr int cols = 4;
  static constexpr bool fma = false;
};
struct Avx2 {
  static constexpr int cols = 8;
  static constexpr bool fma = true;
};
static_assert(kPad % Portable::cols == 0 && kPad % Avx2::cols == 0);

template <bool Fused>
inline double mul_add(double a, double b, double c) {
  if constexpr (Fused)
    return std::fma(a, b, c);
  else
    return a * b + c;
}

double logistic(double net) { return 1 / (1 + std::exp(-net)); }

// Units u0..u0+G-1 of a layer with n inputs, columns p0..p0+P-1 of the
// input rows x: acc = start(u), acc += w_u[v] * x_v for v = n-1 down to 0,
// then finish(u, p, acc).
template <int P, int G, typename Start, typename Finish>
inline void forward_tile(const double* const* w, int u0, int n, const double* x,
                         std::size_t ld, int p0, Start start, Finish finish) {
  double acc[G][P];
  for (int g = 0; g < G; g++) {
    const double s = start(u0 + g);
    for (int p = 0; p < P; p++) acc[g][p] = s;
  }
  for (int v = n - 1; v >= 0; v--) {
    const double* xv = x + static_cast<std::size_t>(v) * ld + p0;
    for (int g = 0; g < G; g++) {
      const double wv = w[u0 + g][v];
      for (int p = 0; p < P; p++) acc[g][p] += wv * xv[p];
    }
  }
  for (int g = 0; g < G; g++)
    for (int p = 0; p < P; p++) finish(u0 + g, p0 + p, acc[g][p]);
}

// forward_tile over all `units` and the first `cols` columns.
template <int P, typename Start, typename Finish>
inline void forward_product(const double* const* w, int units, int n,
                            const double* x, std::size_t ld, int cols,
                            Start start, Finish finish) {
  for (int p0 = 0; p0 < cols; p0 += P) {
    int u = 0;
    for (; u + kGroup <= units; u += kGroup)
      forward_tile<P, kGroup>(w, u, n, x, ld, p0, start, finish);
    for (; u < units; u++)
      forward_tile<P, 1>(w, u, n, x, ld, p0, start, finish);
  }
}

// Inputs v0..v0+G-1 of a layer with `units` units, columns p0..p0+P-1 of
// the adjoint rows g: acc = sum over u of w_u[v] * g_u, then finish(v, p,
// acc).
template <int P, int G, bool Fused, typename Finish>
inline void backward_tile(const double* const* w, int units, int v0,
                          const double* g, std::size_t ld, int p0,
                          Finish finish) {
  double acc[G][P] = {};
  for (int u = 0; u < units; u++) {
    const double* gu = g + static_cast<std::size_t>(u) * ld + p0;
    const double* wu = w[u] + v0;
    for (int k = 0; k < G; k++) {
      const double wv = wu[k];
      for (int p = 0; p < P; p++)
        acc[k][p] = mul_add<Fused>(wv, gu[p], acc[k][p]);
    }
  }
  for (int k = 0; k < G; k++)
    for (int p = 0; p < P; p++) finish(v0 + k, p0 + p, acc[k][p]);
}

// backward_tile over all n inputs of the layer and the first `cols` columns.
template <int P, bool Fused, typename Finish>
inline void backward_product(const double* const* w, int units, int n,
                             const double* g, std::size_t ld, int cols,
                             Finish finish) {
  for (int p0 = 0; p0 < cols; p0 += P) {
    int v = 0;
    for (; v + kGroup <= n; v += kGroup)
      backward_tile<P, kGroup, Fused>(w, units, v, g, ld, p0, finish);
    for (; v < n; v++)
      backward_tile<P, 1, Fused>(w, units, v, g, ld, p0, finish);
  }
}

// Folds the sensitivity s of one more output into the combined value c:
// the sum, or the larger of the two (a NaN s is passed over), as mlp_sens
// combines its outputs.
inline double combine(bool sum, double c, double s) {
  return sum ? c + s : (s > c ? s : c);
}

// Scales `count` patterns into the input rows and zeroes the padding
// columns up to `cols`.
void stage(const MlpSensBlock* blk, const double* patterns, int count,
           std::size_t stride, int cols) {
  const Mlp* mlp = blk->mlp;
  const double* offsets = mlp->scaling->offsets;
  const double* factors = mlp->scaling->factors;
  const std::size_t ld = blk->stride;
  for (int p = 0; p < count; p++) {
    const double* in = patterns + static_cast<std::size_t>(p) * stride;
    for (int j = 0; j < mlp->input_count; j++)
      blk->inputs[j * ld + p] = (in[j] - offsets[j]) * factors[j];
  }
  for (int j = 0; j < mlp->input_count; j++)
    for (int p = count; p < cols; p++) blk->inputs[j * ld + p] = 0;
}

// The activations of every processing layer, then, in the same rows, their
// derivatives (1 - o) * o.
template <typename Isa>
void forward_pass(const MlpSensBlock* blk, int cols) {
  const Mlp* mlp = blk->mlp;
  const std::size_t ld = blk->stride;
  const int layers = mlp->layer_count - 1;
  auto derive = [&](int k) {
    double* rows = blk->layers[k];
    const std::size_t n = mlp->layers[k].unit_count * ld;
    for (std::size_t e = 0; e < n; e++) rows[e] = (1 - rows[e]) * rows[e];
  };
  for (int k = 0; k < layers; k++) {
    const MlpLayer& layer = mlp->layers[k];
    const double* const* w = layer.weights;
    const int n = layer.input_count;
    double* out = blk->layers[k];
    forward_product<Isa::cols>(
        w, layer.unit_count, n, k ? blk->layers[k - 1] : blk->inputs, ld, cols,
        [w, n](int u) { return w[u][n]; },
        [out, ld](int u, int p, double net) {
          out[u * ld + p] = logistic(net);
        });
    if (k) derive(k - 1);
  }
  if (layers > 0) derive(layers - 1);
}

// Reverse mode: for each output from the last to the first, its adjoints
// down to the inputs, folded into the combined values.
template <typename Isa>
void reverse_sweeps(const MlpSensBlock* blk, int cols, bool sum) {
  const Mlp* mlp = blk->mlp;
  const std::size_t ld = blk->stride;
  const int layers = mlp->layer_count - 1;
  const MlpLayer& first = mlp->layers[0];
  double* values = blk->values;
  auto fold = [values, ld, sum](int j, int p, double d) {
    double& c = values[j * ld + p];
    c = combine(sum, c, std::fabs(d));
  };
  for (int i = mlp->output_count - 1; i >= 0; i--) {
    const double width = mlp->out_widths[i];
    const double* top = blk->layers[layers - 1] + i * ld;
    double* seed = blk->seed;
    for (int p = 0; p < cols; p++) seed[p] = width * top[p];
    if (layers == 1) {
      const double* w = first.weights[i];
      for (int j = 0; j < first.input_count; j++)
        for (int p = 0; p < cols; p++) fold(j, p, w[j] * seed[p]);
      continue;
    }
    // The output layer's adjoint is the seed in row i alone, so the step
    // below it is an outer product.
    double* g = blk->sweep[0];
    {
      const MlpLayer& out = mlp->layers[layers - 1];
      const double* w = out.weights[i];
      const double* der = blk->layers[layers - 2];
      for (int v = 0; v < out.input_count; v++)
        for (int p = 0; p < cols; p++)
          g[v * ld + p] = der[v * ld + p] * (w[v] * seed[p]);
    }
    for (int k = layers - 2; k >= 1; k--) {
      const MlpLayer& layer = mlp->layers[k];
      double* next = (g == blk->sweep[0]) ? blk->sweep[1] : blk->sweep[0];
      const double* der = blk->layers[k - 1];
      backward_product<Isa::cols, Isa::fma>(
          layer.weights, layer.unit_count, layer.input_count, g, ld, cols,
          [next, der, ld](int v, int p, double a) {
            next[v * ld + p] = der[v * ld + p] * a;
          });
      g = next;
    }
    backward_product<Isa::cols, Isa::fma>(first.weights, first.unit_count,
                                          first.input_count, g, ld, cols, fold);
  }
}

// Forward mode: for each input, the tangents of every layer in mlp_sens's
// order, the outputs combined from the last to the first.
template <typename Isa>
void forward_sweeps(const MlpSensBlock* blk, int cols, bool sum) {
  const Mlp* mlp = blk->mlp;
  const std::size_t ld = blk->stride;
  const int layers = mlp->layer_count - 1;
  const MlpLayer& first = mlp->layers[0];
  for (int j = 0; j < mlp->input_count; j++) {
    double* t = blk->sweep[0];
    const double* der = blk->layers[0];
    for (int u = 0; u < first.unit_count; u++) {
      const double w = first.weights[u][j];
      for (int p = 0; p < cols; p++) t[u * ld + p] = der[u * ld + p] * w;
    }
    for (int k = 1; k < layers; k++) {
      const MlpLayer& layer = mlp->layers[k];
      double* next = (t == blk->sweep[0]) ? blk->sweep[1] : blk->sweep[0];
      const double* dk = blk->layers[k];
      forward_product<Isa::cols>(
          layer.weights, layer.unit_count, layer.input_count, t, ld, cols,
          [](int) { return 0.0; },
          [next, dk, ld](int u, int p, double s) {
            next[u * ld + p] = s * dk[u * ld + p];
          });
      t = next;
    }
    double* c = blk->values + j * ld;
    for (int p = 0; p < cols; p++) c[p] = 0;
    for (int i = mlp->output_count - 1; i >= 0; i--) {
      const double width = mlp->out_widths[i];
      const double* ti = t + i * ld;
      for (int p = 0; p < cols; p++)
        c[p] = combine(sum, c[p], std::fabs(width * ti[p]));
    }
  }
}

// The combined values of up to `capacity` patterns into blk->values.
template <typename Isa>
void run(const MlpSensBlock* blk, const double* patterns, int count,
         std::size_t stride, int flags) {
  const Mlp* mlp = blk->mlp;
  const int cols = (count + kPad - 1) / kPad * kPad;
  const std::size_t ld = blk->stride;
  for (int j = 0; j < mlp->input_count; j++)
    for (int p = 0; p < cols; p++) blk->values[j * ld + p] = 0;
  if (mlp->layer_count < 2 || mlp->output_count <= 0) return;
  stage(blk, patterns, count, stride, cols);
  forward_pass<Isa>(blk, cols);
  const bool sum = (flags & kSumOut) != 0;
  if (blk->reverse)
    reverse_sweeps<Isa>(blk, cols, sum);
  else
    forward_sweeps<Isa>(blk, cols, sum);
}

[[gnu::flatten]] void run_portable(const MlpSensBlock* blk,
                                   const double* patterns, int count,
                                   std::size_t stride, int flags) {
  run<Portable>(blk, patterns, count, stride, flags);
}

#if defined(__x86_64__) || defined(__i386__)
constexpr bool kHaveAvx2 = true;
[[gnu::flatten, gnu::target("avx2,fma")]] void run_avx2(const MlpSensBlock* blk,
                                                        const double* patterns,
                                                        int count,
                                                        std::size_t stride,
                                                        int flags) {
  run<Avx2>(blk, patterns, count, stride, flags);
}
bool cpu_has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#else
constexpr bool kHaveAvx2 = false;
void run_avx2(const MlpSensBlock* blk, const double* patterns, int count,
              std::size_t stride, int flags) {
  run<Portable>(blk, patterns, count, stride, flags);
}
bool cpu_has_avx2() { return false; }
#endif

// Runs the block in chunks of at most `capacity` patterns; after each chunk
// emit(first pattern, patterns in the chunk) reads blk->values.
template <typename Emit>
void each_chunk(MlpSensBlock* blk, const double* patterns, int count,
                std::size_t stride, int flags, Emit emit) {
  const bool avx2 = kHaveAvx2 && blk->kernels == MLP_SK_AVX2;
  for (int first = 0; first < count; first += blk->capacity) {
    const int n =
        (count - first < blk->capacity) ? count - first : blk->capacity;
    const double* chunk = patterns + static_cast<std::size_t>(first) * stride;
    if (avx2)
      run_avx2(blk, chunk, n, stride, flags);
    else
      run_portable(blk, chunk, n, stride, flags);
    emit(first, n);
  }
}

std::size_t round_up(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

}  // namespace

MlpSensBlock* mlp_sblk_create(const Mlp* mlp, int block_size) {
  if (block_size < 1) return nullptr;
  const int layers = (mlp->layer_count > 1) ? mlp->layer_count - 1 : 0;
  std::size_t rows = 2 * static_cast<std::size_t>(mlp->input_count) + 1;
  std::size_t widest = 0;
  for (int k = 0; k < layers; k++) {
    const std::size_t units =
        static_cast<std::size_t>(mlp->layers[k].unit_count);
    rows += units;
    if (units > widest) widest = units;
  }
  rows += 2 * widest;
  const std::size_t stride =
      round_up(static_cast<std::size_t>(block_size), kPad);
  const std::size_t head = round_up(
      sizeof(MlpSensBlock) + static_cast<std::size_t>(layers) * sizeof(double*),
      kAlign);
  if (rows > (SIZE_MAX - head) / sizeof(double) / stride) return nullptr;
  void* block = std::aligned_alloc(
      kAlign, round_up(head + rows * stride * sizeof(double), kAlign));
  if (!block) return nullptr;

  MlpSensBlock* blk = new (block) MlpSensBlock;
  blk->mlp = mlp;
  blk->capacity = block_size;
  blk->reverse = mlp->output_count < mlp->input_count;
  blk->kernels = cpu_has_avx2() ? MLP_SK_AVX2 : MLP_SK_PORTABLE;
  blk->stride = stride;
  blk->layers = reinterpret_cast<double**>(blk + 1);
  double* next = reinterpret_cast<double*>(static_cast<char*>(block) + head);
  auto take = [&next, stride](std::size_t count) {
    double* run = next;
    next += count * stride;
    return run;
  };
  blk->inputs = take(static_cast<std::size_t>(mlp->input_count));
  for (int k = 0; k < layers; k++)
    blk->layers[k] = take(static_cast<std::size_t>(mlp->layers[k].unit_count));
  blk->sweep[0] = take(widest);
  blk->sweep[1] = take(widest);
  blk->seed = take(1);
  blk->values = take(static_cast<std::size_t>(mlp->input_count));
  return blk;
}

void mlp_sblk_delete(MlpSensBlock* blk) { std::free(blk); }

void mlp_sblk_add(MlpSensBlock* blk, const double* patterns, int count,
                  std::size_t stride, int flags, double* sens) {
  const int inputs = blk->mlp->input_count;
  const std::size_t ld = blk->stride;
  each_chunk(blk, patterns, count, stride, flags, [&](int, int n) {
    for (int j = 0; j < inputs; j++) {
      const double* v = blk->values + j * ld;
      double s = sens[j];
      for (int p = 0; p < n; p++) s += v[p];
      sens[j] = s;
    }
  });
}

void mlp_sblk_eval(MlpSensBlock* blk, const double* patterns, int count,
                   std::size_t stride, int flags, double* values) {
  const int inputs = blk->mlp->input_count;
  const std::size_t ld = blk->stride;
  each_chunk(blk, patterns, count, stride, flags, [&](int first, int n) {
    for (int p = 0; p < n; p++)
      for (int j = 0; j < inputs; j++)
        values[static_cast<std::size_t>(first + p) * inputs + j] =
            blk->values[j * ld + p];
  });
}

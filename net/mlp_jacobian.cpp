// Whole-Jacobian input sensitivity over blocks of patterns. Every per-unit
// quantity of a block is a row with one column per pattern, so each layer is
// a product of its weight matrix with a matrix whose rows are contiguous
// across the patterns; a tile keeps a few units by a few columns in
// registers (net/mlp_tiles.h). Rows are padded to whole tiles; the padding
// columns hold the results of zero inputs and are never reported.
//
// Nothing is fused and every vector operation is the lane-wise IEEE one. The
// forward pass adds each unit's terms in mlp_exec's order (the bias, then the
// inputs from the last to the first) with the same scaling and activation
// functions (net/mlp_act.h): its activations equal mlp_exec's bit for bit, so
// saturated and NaN units are the same too. Forward-mode tangents follow
// mlp_sens's order as well, a softmax layer's Jacobian included, and give its
// values exactly. Reverse mode adds the same products in another order,
// which changes only the rounding; through a softmax output layer it seeds
// every unit of that layer. Either way the outputs are combined from the
// last to the first as mlp_sens does, and the block's values are added to
// the caller's sums pattern after pattern. For mlp_sblk_columns the value
// rows are the caller's memory for the one run, then the workspace's again.
#include "net/mlp_jacobian.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "net/mlp.h"
#include "net/mlp_act.h"
#include "net/mlp_tiles.h"

// Every per-unit quantity is a row of `stride` doubles with one column per
// pattern of the block. One allocation holds the record, the row table and
// all rows.
struct MlpSensBlock {
  const Mlp* mlp = nullptr;       // the network worked on, not owned
  int capacity = 0;               // patterns per block
  int reverse = 0;                // 1: a sweep per output, 0: one per input;
                                  // create picks the cheaper, both work
  int kernels = MLP_SK_PORTABLE;  // kernel set: create picks the best the
                                  // processor runs; may be set to portable
  std::size_t stride = 0;         // doubles per row: capacity, padded
  double* inputs = nullptr;       // scaled inputs, a row per input
  double** layers = nullptr;      // per processing layer its rows, one per
                                  // unit: activations, then derivatives
  double* sweep[2] = {};          // rows of tangents or adjoints, ping-pong
  double* seed = nullptr;         // one row: an output's adjoint
  double* values = nullptr;       // combined sensitivities, a row per input
};

namespace {

using mlp_tiles::Avx2;
using mlp_tiles::backward_product;
using mlp_tiles::combine;
using mlp_tiles::Finish;
using mlp_tiles::forward_product;
using mlp_tiles::kTileCols;
using mlp_tiles::Portable;
using mlp_tiles::Rows;

constexpr int kSumOut = 1;          // sensitivity flag: sum over the outputs
constexpr int kPad = 8;             // rows are padded to a multiple of this
constexpr std::size_t kAlign = 64;  // bytes; rows start on cache lines
static_assert(kPad % kTileCols<Portable> == 0 && kPad % kTileCols<Avx2> == 0);

// Scales `count` patterns into the input rows, (in[j] - offset_j) *
// factor_j as nst_norm computes it, and zeroes the padding columns up to
// `cols`.
void stage(const MlpSensBlock* blk, const double* patterns, int count,
           std::size_t stride, int cols) {
  const Mlp* mlp = blk->mlp;
  const double* offsets = mlp->scaling->offsets;
  const double* factors = mlp->scaling->factors;
  const Rows x{blk->inputs, blk->stride};
  for (int j = 0; j < mlp->input_count; j++) {
    double* xj = x.at(j, 0);
    const double* in = patterns + j;
    const double offset = offsets[j], factor = factors[j];
    for (int p = 0; p < count; p++)
      xj[p] = (in[static_cast<std::size_t>(p) * stride] - offset) * factor;
    for (int p = count; p < cols; p++) xj[p] = 0;
  }
}

// The layer's nets in its rows, replaced by its activation's values: the
// logistic with the exponential one by one and the rest in vectors,
// softmax column by column, any other unit by unit.
void activate(const MlpLayer& layer, Rows out, int cols) {
  const MlpActivation act = layer.activation;
  if (act == MLP_SOFTMAX) {
    for (int p = 0; p < cols; p++)
      mlp_act::softmax(out.at(0, p), out.ld, layer.unit_count);
    return;
  }
  for (int u = 0; u < layer.unit_count; u++) {
    double* o = out.at(u, 0);
    if (act == MLP_LOGISTIC) {
      // 1 / (1 + exp(-net)) as mlp_act::logistic computes it.
      for (int p = 0; p < cols; p++) o[p] = std::exp(-o[p]);
      for (int p = 0; p < cols; p++) o[p] = 1 / (1 + o[p]);
    } else {
      mlp_act::dispatch(act, [o, cols](auto a) {
        for (int p = 0; p < cols; p++)
          o[p] = mlp_act::value<decltype(a)::value>(o[p]);
      });
    }
  }
}

// The layer's activations in `rows` replaced by their derivatives, except
// for softmax, whose activations stay for its Jacobian.
void derive(const MlpLayer& layer, double* rows, std::size_t ld) {
  const MlpActivation act = layer.activation;
  const std::size_t n = static_cast<std::size_t>(layer.unit_count) * ld;
  if (act == MLP_SOFTMAX) return;
  mlp_act::dispatch(act, [rows, n](auto a) {
    for (std::size_t e = 0; e < n; e++)
      rows[e] = mlp_act::slope<decltype(a)::value>(rows[e]);
  });
}

// The activations of every processing layer, then, in the same rows, their
// derivatives (softmax: its activations).
template <typename Isa>
void forward_pass(const MlpSensBlock* blk, int cols) {
  const Mlp* mlp = blk->mlp;
  const std::size_t ld = blk->stride;
  const int layers = mlp->layer_count - 1;
  for (int k = 0; k < layers; k++) {
    const MlpLayer& layer = mlp->layers[k];
    const Rows in{k ? blk->layers[k - 1] : blk->inputs, ld};
    const Rows out{blk->layers[k], ld};
    forward_product<Isa, Finish::kStore>(layer.weights, layer.unit_count,
                                         layer.input_count, true, in, cols, out,
                                         out);
    activate(layer, out, cols);
    if (k) derive(mlp->layers[k - 1], blk->layers[k - 1], ld);
  }
  if (layers > 0) derive(mlp->layers[layers - 1], blk->layers[layers - 1], ld);
}

// Softmax's Jacobian applied in place to the first `cols` columns of a
// layer's tangents or adjoints `t`, with the layer's activations `o`.
void softmax_columns(const MlpLayer& layer, Rows o, Rows t, int cols) {
  for (int p = 0; p < cols; p++)
    mlp_act::softmax_apply(o.at(0, p), o.ld, t.at(0, p), t.ld,
                           layer.unit_count);
}

// Stores the signed derivative of output i with respect to input j of the
// first `count` patterns, the row d (one column per pattern), at
// jac[(p * outputs + i) * inputs + j].
void store_jacobian(const Mlp* mlp, int i, int j, const double* d, int count,
                    double* jac) {
  const std::size_t m = static_cast<std::size_t>(mlp->output_count);
  const std::size_t n = static_cast<std::size_t>(mlp->input_count);
  for (int p = 0; p < count; p++)
    jac[(static_cast<std::size_t>(p) * m + static_cast<std::size_t>(i)) * n +
        static_cast<std::size_t>(j)] = d[p];
}

// The adjoints of layer k's nets in `g` for output i taken down through
// layers k to 1, each scaled by the derivatives below it, and folded into
// the combined values, or with `jac` stored signed. `g` is one of the two
// sweep buffers.
template <typename Isa>
void descend(const MlpSensBlock* blk, int k, Rows g, int cols, bool sum, int i,
             int count, double* jac) {
  const Mlp* mlp = blk->mlp;
  const std::size_t ld = blk->stride;
  for (; k >= 1; k--) {
    const MlpLayer& layer = mlp->layers[k];
    const Rows next{(g.base == blk->sweep[0]) ? blk->sweep[1] : blk->sweep[0],
                    ld};
    backward_product<Isa, Finish::kScale>(layer.weights, layer.unit_count,
                                          layer.input_count, g, cols, next,
                                          Rows{blk->layers[k - 1], ld}, sum);
    g = next;
  }
  const MlpLayer& first = mlp->layers[0];
  const Rows values{blk->values, ld};
  if (jac) {
    backward_product<Isa, Finish::kStore>(first.weights, first.unit_count,
                                          first.input_count, g, cols, values,
                                          values, sum);
    for (int j = 0; j < first.input_count; j++)
      store_jacobian(mlp, i, j, values.at(j, 0), count, jac);
    return;
  }
  // The first output folded into the values starts them from zero.
  if (i == mlp->output_count - 1)
    backward_product<Isa, Finish::kFoldFirst>(first.weights, first.unit_count,
                                              first.input_count, g, cols,
                                              values, values, sum);
  else
    backward_product<Isa, Finish::kFold>(first.weights, first.unit_count,
                                         first.input_count, g, cols, values,
                                         values, sum);
}

// Reverse mode through a softmax output layer for output i: the adjoint of
// every net of the layer is width * o_u (e_i - o_i) (e_i the unit vector of
// output i), taken down to the inputs (or stored signed with `jac`).
template <typename Isa>
void softmax_sweep(const MlpSensBlock* blk, int i, double width, int cols,
                   bool sum, int count, double* jac) {
  const Mlp* mlp = blk->mlp;
  const std::size_t ld = blk->stride;
  const int layers = mlp->layer_count - 1;
  const MlpLayer& top = mlp->layers[layers - 1];
  const Rows g{blk->sweep[1], ld};
  for (int u = 0; u < top.unit_count; u++) {
    double* a = g.at(u, 0);
    const double e = (u == i) ? width : 0.0;
    for (int p = 0; p < cols; p++) a[p] = e;
  }
  softmax_columns(top, Rows{blk->layers[layers - 1], ld}, g, cols);
  descend<Isa>(blk, layers - 1, g, cols, sum, i, count, jac);
}

// Reverse mode: for each output from the last to the first, its adjoints
// down to the inputs, folded into the combined values; with `jac` stored
// signed instead (the value rows then serve as scratch).
template <typename Isa>
void reverse_sweeps(const MlpSensBlock* blk, int cols, bool sum, int count,
                    double* jac) {
  const Mlp* mlp = blk->mlp;
  const std::size_t ld = blk->stride;
  const int layers = mlp->layer_count - 1;
  const MlpLayer& first = mlp->layers[0];
  const Rows values{blk->values, ld};
  double* seed = blk->seed;
  const MlpLayer& top_layer = mlp->layers[layers - 1];
  for (int i = mlp->output_count - 1; i >= 0; i--) {
    const double width = mlp->out_widths[i];
    if (top_layer.activation == MLP_SOFTMAX) {
      softmax_sweep<Isa>(blk, i, width, cols, sum, count, jac);
      continue;
    }
    const double* top = blk->layers[layers - 1] + i * ld;
    for (int p = 0; p < cols; p++) seed[p] = width * top[p];
    if (layers == 1) {
      const double* w = first.weights[i];
      for (int j = 0; j < first.input_count; j++) {
        double* c = values.at(j, 0);
        if (jac) {
          for (int p = 0; p < cols; p++) c[p] = w[j] * seed[p];
          store_jacobian(mlp, i, j, c, count, jac);
          continue;
        }
        const bool first_output = i == mlp->output_count - 1;
        for (int p = 0; p < cols; p++)
          c[p] = combine(sum, first_output ? 0.0 : c[p],
                         std::fabs(w[j] * seed[p]));
      }
      continue;
    }
    // The output layer's adjoint is the seed in row i alone, so the step
    // below it is an outer product.
    const Rows g{blk->sweep[0], ld};
    {
      const MlpLayer& out = mlp->layers[layers - 1];
      const double* w = out.weights[i];
      const Rows der{blk->layers[layers - 2], ld};
      for (int v = 0; v < out.input_count; v++) {
        const double* d = der.at(v, 0);
        double* a = g.at(v, 0);
        for (int p = 0; p < cols; p++) a[p] = d[p] * (w[v] * seed[p]);
      }
    }
    descend<Isa>(blk, layers - 2, g, cols, sum, i, count, jac);
  }
}

// Forward mode: for each input, the tangents of every layer in mlp_sens's
// order, the outputs combined from the last to the first; with `jac` stored
// signed instead.
template <typename Isa>
void forward_sweeps(const MlpSensBlock* blk, int cols, bool sum, int count,
                    double* jac) {
  const Mlp* mlp = blk->mlp;
  const std::size_t ld = blk->stride;
  const int layers = mlp->layer_count - 1;
  const MlpLayer& first = mlp->layers[0];
  for (int j = 0; j < mlp->input_count; j++) {
    Rows t{blk->sweep[0], ld};
    const Rows der{blk->layers[0], ld};
    if (first.activation == MLP_SOFTMAX) {
      for (int u = 0; u < first.unit_count; u++) {
        const double w = first.weights[u][j];
        double* a = t.at(u, 0);
        for (int p = 0; p < cols; p++) a[p] = w;
      }
      softmax_columns(first, der, t, cols);
    } else {
      for (int u = 0; u < first.unit_count; u++) {
        const double w = first.weights[u][j];
        const double* d = der.at(u, 0);
        double* a = t.at(u, 0);
        for (int p = 0; p < cols; p++) a[p] = d[p] * w;
      }
    }
    for (int k = 1; k < layers; k++) {
      const MlpLayer& layer = mlp->layers[k];
      const Rows next{(t.base == blk->sweep[0]) ? blk->sweep[1] : blk->sweep[0],
                      ld};
      const Rows own{blk->layers[k], ld};
      if (layer.activation == MLP_SOFTMAX) {
        forward_product<Isa, Finish::kStore>(layer.weights, layer.unit_count,
                                             layer.input_count, false, t, cols,
                                             next, next);
        softmax_columns(layer, own, next, cols);
      } else {
        forward_product<Isa, Finish::kScale>(layer.weights, layer.unit_count,
                                             layer.input_count, false, t, cols,
                                             next, own);
      }
      t = next;
    }
    double* c = blk->values + j * ld;
    for (int p = 0; p < cols; p++) c[p] = 0;
    for (int i = mlp->output_count - 1; i >= 0; i--) {
      const double width = mlp->out_widths[i];
      const double* ti = t.at(i, 0);
      if (jac) {
        for (int p = 0; p < cols; p++) c[p] = width * ti[p];
        store_jacobian(mlp, i, j, c, count, jac);
        continue;
      }
      for (int p = 0; p < cols; p++)
        c[p] = combine(sum, c[p], std::fabs(width * ti[p]));
    }
  }
}

// The combined values of up to `capacity` patterns into blk->values, or
// with `jac` their signed derivatives into jac.
template <typename Isa>
void run(const MlpSensBlock* blk, const double* patterns, int count,
         std::size_t stride, int flags, double* jac) {
  const Mlp* mlp = blk->mlp;
  const int cols = (count + kPad - 1) / kPad * kPad;
  const std::size_t ld = blk->stride;
  // Without outputs or layers the values are zero; else every sweep writes
  // them (the first output's from zero), and with `jac` they are scratch.
  if (mlp->output_count <= 0 || mlp->layer_count < 2) {
    for (int j = 0; j < mlp->input_count; j++)
      for (int p = 0; p < cols; p++) blk->values[j * ld + p] = 0;
  }
  if (mlp->output_count <= 0) return;
  if (mlp->layer_count < 2) {
    if (jac)
      for (int i = 0; i < mlp->output_count; i++)
        for (int j = 0; j < mlp->input_count; j++)
          store_jacobian(mlp, i, j, blk->values + j * ld, count, jac);
    return;
  }
  stage(blk, patterns, count, stride, cols);
  forward_pass<Isa>(blk, cols);
  const bool sum = (flags & kSumOut) != 0;
  if (blk->reverse)
    reverse_sweeps<Isa>(blk, cols, sum, count, jac);
  else
    forward_sweeps<Isa>(blk, cols, sum, count, jac);
}

[[gnu::flatten]] void run_portable(const MlpSensBlock* blk,
                                   const double* patterns, int count,
                                   std::size_t stride, int flags, double* jac) {
  run<Portable>(blk, patterns, count, stride, flags, jac);
}

#if defined(__x86_64__) || defined(__i386__)
constexpr bool kHaveAvx2 = true;
[[gnu::flatten, gnu::target("avx2")]] void run_avx2(const MlpSensBlock* blk,
                                                    const double* patterns,
                                                    int count,
                                                    std::size_t stride,
                                                    int flags, double* jac) {
  run<Avx2>(blk, patterns, count, stride, flags, jac);
}
bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }
#else
constexpr bool kHaveAvx2 = false;
void run_avx2(const MlpSensBlock* blk, const double* patterns, int count,
              std::size_t stride, int flags, double* jac) {
  run<Portable>(blk, patterns, count, stride, flags, jac);
}
bool cpu_has_avx2() { return false; }
#endif

// Runs the block in chunks of at most `capacity` patterns; after each chunk
// emit(first pattern, patterns in the chunk) reads blk->values. With `jac`
// the chunk's signed derivatives go to jac from its first pattern on.
template <typename Emit>
void each_chunk(MlpSensBlock* blk, const double* patterns, int count,
                std::size_t stride, int flags, Emit emit,
                double* jac = nullptr) {
  const bool avx2 = kHaveAvx2 && blk->kernels == MLP_SK_AVX2;
  const std::size_t per_pattern =
      static_cast<std::size_t>(blk->mlp->output_count) *
      static_cast<std::size_t>(blk->mlp->input_count);
  for (int first = 0; first < count; first += blk->capacity) {
    const int n =
        (count - first < blk->capacity) ? count - first : blk->capacity;
    const double* chunk = patterns + static_cast<std::size_t>(first) * stride;
    double* out =
        jac ? jac + static_cast<std::size_t>(first) * per_pattern : nullptr;
    if (avx2)
      run_avx2(blk, chunk, n, stride, flags, out);
    else
      run_portable(blk, chunk, n, stride, flags, out);
    emit(first, n);
  }
}

std::size_t round_up(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

// The rows of a workspace of `mlp` and its widest processing layer.
std::size_t workspace_rows(const Mlp* mlp, std::size_t* widest_layer) {
  const int layers = (mlp->layer_count > 1) ? mlp->layer_count - 1 : 0;
  std::size_t rows = 2 * static_cast<std::size_t>(mlp->input_count) + 1;
  std::size_t widest = 0;
  for (int k = 0; k < layers; k++) {
    const std::size_t units =
        static_cast<std::size_t>(mlp->layers[k].unit_count);
    rows += units;
    if (units > widest) widest = units;
  }
  *widest_layer = widest;
  return rows + 2 * widest;
}

// The bytes before the first row: the record and the row table.
std::size_t workspace_head(const Mlp* mlp) {
  const int layers = (mlp->layer_count > 1) ? mlp->layer_count - 1 : 0;
  return round_up(
      sizeof(MlpSensBlock) + static_cast<std::size_t>(layers) * sizeof(double*),
      kAlign);
}

}  // namespace

std::size_t mlp_sblk_size(const Mlp* mlp, int block_size) {
  if (block_size < 1) return 0;
  std::size_t widest = 0;
  const std::size_t rows = workspace_rows(mlp, &widest);
  const std::size_t stride =
      round_up(static_cast<std::size_t>(block_size), kPad);
  const std::size_t head = workspace_head(mlp);
  if (rows > (SIZE_MAX - head - kAlign) / sizeof(double) / stride) return 0;
  return round_up(head + rows * stride * sizeof(double), kAlign);
}

MlpSensBlock* mlp_sblk_create(const Mlp* mlp, int block_size) {
  const std::size_t bytes = mlp_sblk_size(mlp, block_size);
  if (bytes == 0) return nullptr;
  void* block = std::aligned_alloc(kAlign, bytes);
  if (!block) return nullptr;
  const int layers = (mlp->layer_count > 1) ? mlp->layer_count - 1 : 0;
  std::size_t widest = 0;
  (void)workspace_rows(mlp, &widest);
  const std::size_t stride =
      round_up(static_cast<std::size_t>(block_size), kPad);
  const std::size_t head = workspace_head(mlp);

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

int mlp_sblk_kernels(const MlpSensBlock* blk) { return blk->kernels; }

void mlp_sblk_setkernels(MlpSensBlock* blk, int kernels) {
  blk->kernels = kernels;
}

int mlp_sblk_reverse(const MlpSensBlock* blk) { return blk->reverse; }

void mlp_sblk_setreverse(MlpSensBlock* blk, int reverse) {
  blk->reverse = reverse;
}

void mlp_sblk_add(MlpSensBlock* blk, const double* patterns, int count,
                  std::size_t stride, int flags, double* sens) {
  const int inputs = blk->mlp->input_count;
  const std::size_t ld = blk->stride;
  each_chunk(blk, patterns, count, stride, flags, [&](int, int n) {
    mlp_add_columns(blk->values, ld, n, inputs, sens);
  });
}

void mlp_add_columns(const double* columns, std::size_t ld, int rows,
                     int inputs, double* sums) {
  // Four inputs at a time: four independent chains of additions, each over
  // one input's values in row order.
  int j = 0;
  for (; j + 4 <= inputs; j += 4) {
    const double* v = columns + static_cast<std::size_t>(j) * ld;
    double s0 = sums[j], s1 = sums[j + 1], s2 = sums[j + 2], s3 = sums[j + 3];
    for (int p = 0; p < rows; p++) {
      s0 += v[p];
      s1 += v[ld + p];
      s2 += v[2 * ld + p];
      s3 += v[3 * ld + p];
    }
    sums[j] = s0;
    sums[j + 1] = s1;
    sums[j + 2] = s2;
    sums[j + 3] = s3;
  }
  for (; j < inputs; j++) {
    const double* v = columns + static_cast<std::size_t>(j) * ld;
    double s = sums[j];
    for (int p = 0; p < rows; p++) s += v[p];
    sums[j] = s;
  }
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

void mlp_sblk_columns(MlpSensBlock* blk, const double* patterns, int count,
                      std::size_t stride, int flags, double* values) {
  if (count > blk->capacity) count = blk->capacity;
  if (count <= 0) return;
  // The run writes its combined values through blk->values alone.
  double* const own = blk->values;
  blk->values = values;
  if (kHaveAvx2 && blk->kernels == MLP_SK_AVX2)
    run_avx2(blk, patterns, count, stride, flags, nullptr);
  else
    run_portable(blk, patterns, count, stride, flags, nullptr);
  blk->values = own;
}

std::size_t mlp_sblk_ld(const MlpSensBlock* blk) { return blk->stride; }

void mlp_sblk_jacobian(MlpSensBlock* blk, const double* patterns, int count,
                       std::size_t stride, double* jac) {
  each_chunk(
      blk, patterns, count, stride, 0, [](int, int) {}, jac);
}

// Network model and construction. A network owns four blocks: the record
// with its L-1 layer records behind it, the row pointers (for each of the
// five weight-sized arrays in turn, the rows of layer 1, 2, ...), the array
// of doubles, and its input scaling. The array of doubles holds the seven
// output-sized vectors (range lower and upper, output offsets, widths and
// factors, outputs, targets), the input vector, each processing layer's
// outputs and deltas, then weights, gradients and training states 1 to 3,
// each a gapless run of weight-count numbers. The array of doubles starts at
// range_lower and the row pointers at layers[0].weights, which is how
// mlp_delete finds them.
#include "net/mlp.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "net/mlp_build.h"

namespace mlp_build {

namespace {

constexpr int kOutputVectors = 7;  // output-sized vectors in the array
constexpr int kWeightArrays = 5;   // weight-sized arrays in the array
constexpr std::int64_t kMaxCount = INT_MAX;
constexpr std::int64_t kMaxDoubles =
    (SIZE_MAX / sizeof(double) < static_cast<std::uint64_t>(kMaxCount))
        ? static_cast<std::int64_t>(SIZE_MAX / sizeof(double))
        : kMaxCount;

// The row fields of a layer, one per weight-sized array, in array order.
constexpr double** MlpLayer::*kRowFields[kWeightArrays] = {
    &MlpLayer::weights, &MlpLayer::gradients, &MlpLayer::state1,
    &MlpLayer::state2, &MlpLayer::state3};

// malloc that never asks for zero bytes (which may legally yield null).
void* allocate(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }

}  // namespace

bool SizeTally::add(std::int64_t size) {
  if (size < 0 || size > kMaxCount) return false;
  if (layers_ == 0)
    first_ = size;
  else
    weights_ += size * (last_ + 1);
  units_ += size;
  last_ = size;
  layers_++;
  if (units_ > kMaxCount || weights_ > kMaxCount) return false;
  return layers_ < 2 || doubles() <= kMaxDoubles;
}

std::int64_t SizeTally::doubles() const {
  return kOutputVectors * last_ + first_ + 2 * (units_ - first_) +
         kWeightArrays * weights_;
}

Mlp* create(int layer_count, const int* sizes) {
  if (layer_count < 1) return nullptr;
  SizeTally tally;
  for (int k = 0; k < layer_count; k++)
    if (!tally.add(sizes[k])) return nullptr;
  if (tally.doubles() > kMaxDoubles) return nullptr;  // a single layer
  const int inputs = sizes[0];
  const int outputs = sizes[layer_count - 1];
  const int units = static_cast<int>(tally.units());
  const int weights = static_cast<int>(tally.weights());
  const int layers = layer_count - 1;
  const std::size_t rows_per_array = static_cast<std::size_t>(units - inputs);

  void* record = allocate(sizeof(Mlp) +
                          static_cast<std::size_t>(layers) * sizeof(MlpLayer));
  double** rows = nullptr;
  if (layers > 0)
    rows = static_cast<double**>(
        allocate(kWeightArrays * rows_per_array * sizeof(double*)));
  double* values = static_cast<double*>(
      allocate(static_cast<std::size_t>(tally.doubles()) * sizeof(double)));
  if (!record || (layers > 0 && !rows) || !values) {
    std::free(values);
    std::free(rows);
    std::free(record);
    return nullptr;
  }

  static_assert(sizeof(Mlp) % alignof(MlpLayer) == 0);
  Mlp* mlp = new (record) Mlp;
  mlp->layers = reinterpret_cast<MlpLayer*>(mlp + 1);
  for (int k = 0; k < layers; k++) new (&mlp->layers[k]) MlpLayer;
  mlp->layer_count = layer_count;
  mlp->input_count = inputs;
  mlp->output_count = outputs;
  mlp->unit_count = units;
  mlp->weight_count = weights;

  double* next = values;
  auto take = [&next](int count) {
    double* vector = next;
    next += count;
    return vector;
  };
  mlp->range_lower = take(outputs);
  mlp->range_upper = take(outputs);
  mlp->out_offsets = take(outputs);
  mlp->out_widths = take(outputs);
  mlp->out_factors = take(outputs);
  mlp->outputs = take(outputs);
  mlp->targets = take(outputs);
  mlp->inputs = take(inputs);
  for (int k = 0; k < layers; k++) {
    MlpLayer& layer = mlp->layers[k];
    layer.input_count = sizes[k];
    layer.unit_count = sizes[k + 1];
    layer.inputs = (k == 0) ? mlp->inputs : mlp->layers[k - 1].outputs;
    layer.outputs = take(layer.unit_count);
    layer.deltas = take(layer.unit_count);
  }
  double* const arrays[kWeightArrays] = {take(weights), take(weights),
                                         take(weights), take(weights),
                                         take(weights)};
  mlp->weights = arrays[0];
  mlp->gradients = arrays[1];
  mlp->state1 = arrays[2];
  mlp->state2 = arrays[3];
  mlp->state3 = arrays[4];

  for (int a = 0; a < kWeightArrays; a++) {
    double** row = rows + static_cast<std::size_t>(a) * rows_per_array;
    double* start = arrays[a];
    for (int k = 0; k < layers; k++) {
      MlpLayer& layer = mlp->layers[k];
      layer.*kRowFields[a] = row;
      for (int i = 0; i < layer.unit_count; i++) {
        *row++ = start;
        start += layer.input_count + 1;
      }
    }
  }

  if (layers > 0) {
    mlp->raw_outputs = mlp->layers[layers - 1].outputs;
    mlp->out_deltas = mlp->layers[layers - 1].deltas;
  } else {
    mlp->raw_outputs = mlp->inputs;  // the input layer is the output layer
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (int i = 0; i < outputs; i++) {
    mlp->range_lower[i] = kInf;
    mlp->range_upper[i] = -kInf;
  }
  return mlp;
}

}  // namespace mlp_build

Mlp* mlp_create(int layer_count, const int* sizes) {
  Mlp* mlp = mlp_build::create(layer_count, sizes);
  if (!mlp) return nullptr;
  mlp->scaling = nst_create(mlp->input_count);
  if (!mlp->scaling) {
    mlp_delete(mlp);
    return nullptr;
  }
  return mlp;
}

void mlp_delete(Mlp* mlp) {
  if (!mlp) return;
  std::free(mlp->range_lower);
  if (mlp->layer_count > 1) std::free(mlp->layers[0].weights);
  nst_delete(mlp->scaling);
  std::free(mlp);
}

void mlp_setup(Mlp* mlp) {
  const bool step_widths =
      mlp->method == MLP_ADAPTIVE || mlp->method == MLP_RESILIENT;
  for (int i = 0; i < mlp->weight_count; i++) {
    mlp->gradients[i] = 0;
    mlp->state1[i] = step_widths ? mlp->learn_rate : 0;
    mlp->state2[i] = 0;
    mlp->state3[i] = 0;
  }
  for (int i = 0; i < mlp->output_count; i++) {
    if (mlp->range_lower[i] > mlp->range_upper[i]) {
      mlp->range_lower[i] = 0;
      mlp->range_upper[i] = 1;
    }
    const double width = mlp->range_upper[i] - mlp->range_lower[i];
    mlp->out_widths[i] = width;
    mlp->out_factors[i] = (width > 0) ? 1 / width : 1;
    mlp->out_offsets[i] = mlp->range_lower[i];
  }
  mlp->updates = 0;
}

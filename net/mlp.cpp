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

namespace {

// The three blocks of a network besides its input scaling.
struct Blocks {
  void* record = nullptr;    // the header and the layer records
  double** rows = nullptr;   // the row pointers
  double* values = nullptr;  // the array of doubles
};

// All three blocks for a network of `layers` processing layers, or none.
bool allocate_blocks(int layers, std::size_t rows, std::size_t doubles,
                     Blocks* blocks) {
  blocks->record = allocate(sizeof(Mlp) + static_cast<std::size_t>(layers) *
                                              sizeof(MlpLayer));
  if (layers > 0)
    blocks->rows = static_cast<double**>(allocate(rows * sizeof(double*)));
  blocks->values = static_cast<double*>(allocate(doubles * sizeof(double)));
  if (blocks->record && (layers == 0 || blocks->rows) && blocks->values)
    return true;
  std::free(blocks->values);
  std::free(blocks->rows);
  std::free(blocks->record);
  return false;
}

// The header and the layer records in `record`, with the counts set.
Mlp* place_record(void* record, int layer_count, const int* sizes,
                  const SizeTally& tally) {
  static_assert(sizeof(Mlp) % alignof(MlpLayer) == 0);
  Mlp* mlp = new (record) Mlp;
  mlp->layers = reinterpret_cast<MlpLayer*>(mlp + 1);
  for (int k = 0; k < layer_count - 1; k++) {
    MlpLayer* layer = new (&mlp->layers[k]) MlpLayer;
    layer->input_count = sizes[k];
    layer->unit_count = sizes[k + 1];
  }
  mlp->layer_count = layer_count;
  mlp->input_count = sizes[0];
  mlp->output_count = sizes[layer_count - 1];
  mlp->unit_count = static_cast<int>(tally.units());
  mlp->weight_count = static_cast<int>(tally.weights());
  return mlp;
}

// The vectors in the array of doubles, in storage order: the seven
// output-sized ones, the input vector, each layer's outputs and deltas,
// then the five weight-sized arrays.
void lay_out_vectors(Mlp* mlp, double* values) {
  double* next = values;
  auto take = [&next](int count) {
    double* vector = next;
    next += count;
    return vector;
  };
  const int outputs = mlp->output_count;
  mlp->range_lower = take(outputs);
  mlp->range_upper = take(outputs);
  mlp->out_offsets = take(outputs);
  mlp->out_widths = take(outputs);
  mlp->out_factors = take(outputs);
  mlp->outputs = take(outputs);
  mlp->targets = take(outputs);
  mlp->inputs = take(mlp->input_count);
  for (int k = 0; k < mlp->layer_count - 1; k++) {
    MlpLayer& layer = mlp->layers[k];
    layer.inputs = (k == 0) ? mlp->inputs : mlp->layers[k - 1].outputs;
    layer.outputs = take(layer.unit_count);
    layer.deltas = take(layer.unit_count);
  }
  const int weights = mlp->weight_count;
  mlp->weights = take(weights);
  mlp->gradients = take(weights);
  mlp->state1 = take(weights);
  mlp->state2 = take(weights);
  mlp->state3 = take(weights);
}

// The row pointers: for each weight-sized array in turn, the rows of layer
// 1, 2, ..., each (input count + 1) numbers into that array.
void set_rows(Mlp* mlp, double** rows, std::size_t rows_per_array) {
  double* const arrays[kWeightArrays] = {mlp->weights, mlp->gradients,
                                         mlp->state1, mlp->state2, mlp->state3};
  for (int a = 0; a < kWeightArrays; a++) {
    double** row = rows + static_cast<std::size_t>(a) * rows_per_array;
    double* start = arrays[a];
    for (int k = 0; k < mlp->layer_count - 1; k++) {
      MlpLayer& layer = mlp->layers[k];
      layer.*kRowFields[a] = row;
      for (int i = 0; i < layer.unit_count; i++) {
        *row++ = start;
        start += layer.input_count + 1;
      }
    }
  }
}

// The output layer's outputs and deltas as the network's raw outputs and
// output deltas, and every output range empty.
void finish(Mlp* mlp) {
  const int layers = mlp->layer_count - 1;
  if (layers > 0) {
    mlp->raw_outputs = mlp->layers[layers - 1].outputs;
    mlp->out_deltas = mlp->layers[layers - 1].deltas;
  } else {
    mlp->raw_outputs = mlp->inputs;  // the input layer is the output layer
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (int i = 0; i < mlp->output_count; i++) {
    mlp->range_lower[i] = kInf;
    mlp->range_upper[i] = -kInf;
  }
}

}  // namespace

Mlp* create(int layer_count, const int* sizes) {
  if (layer_count < 1) return nullptr;
  SizeTally tally;
  for (int k = 0; k < layer_count; k++)
    if (!tally.add(sizes[k])) return nullptr;
  if (tally.doubles() > kMaxDoubles) return nullptr;  // a single layer
  const std::size_t rows_per_array =
      static_cast<std::size_t>(tally.units() - sizes[0]);
  Blocks blocks;
  if (!allocate_blocks(layer_count - 1, kWeightArrays * rows_per_array,
                       static_cast<std::size_t>(tally.doubles()), &blocks))
    return nullptr;
  Mlp* mlp = place_record(blocks.record, layer_count, sizes, tally);
  lay_out_vectors(mlp, blocks.values);
  if (layer_count > 1) set_rows(mlp, blocks.rows, rows_per_array);
  finish(mlp);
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

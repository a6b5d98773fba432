// Inside the network module: building a network from its layer sizes, and
// the 64-bit tally of its counts that the description reader keeps while it
// reads the sizes, so that no count wraps around.
#pragma once

#include <cstdint>

struct Mlp;

namespace mlp_build {

// Running counts of a network whose layer sizes are added one by one.
class SizeTally {
 public:
  // Adds the next layer. False if the size is negative or above INT_MAX, or
  // if the unit count, the weight count or the array of doubles of a network
  // ending with this layer would exceed INT_MAX (or SIZE_MAX bytes).
  bool add(std::int64_t size);

  std::int64_t units() const { return units_; }
  std::int64_t weights() const { return weights_; }
  // Numbers in the array of doubles of a network ending with the last layer.
  std::int64_t doubles() const;

 private:
  int layers_ = 0;            // sizes added
  std::int64_t first_ = 0;    // size of layer 0
  std::int64_t last_ = 0;     // size of the last layer added
  std::int64_t units_ = 0;    // sum of the sizes
  std::int64_t weights_ = 0;  // weights and biases
};

// A network of `layer_count` layers with the given sizes: counts set, storage
// laid out, output ranges empty, no input scaling, training settings at their
// initial values, weights unset. Null when memory runs out or the counts do
// not fit.
[[nodiscard]] Mlp* create(int layer_count, const int* sizes);

}  // namespace mlp_build

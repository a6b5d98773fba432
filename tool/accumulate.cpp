// A block holds at most kBlockSize rows; nothing is allocated after the
// constructor. The sums get one addition per pattern and input, in pattern
// order, on both paths.
#include "tool/accumulate.h"

#include <cstdlib>

#include "net/mlp.h"
#include "net/mlp_jacobian.h"

namespace {

constexpr int kBlockSize = 32;

}  // namespace

SensPath sens_path(SensPath chosen, int digits) {
  if (chosen != SENS_PATH_AUTO) return chosen;
  return digits > kBlockPathMaxDigits ? SENS_PATH_LOOP : SENS_PATH_BLOCK;
}

SensAccumulator::SensAccumulator(Mlp* mlp, int flags, SensPath path,
                                 std::size_t stride, double* sums)
    : mlp_(mlp), flags_(flags), stride_(stride > 0 ? stride : 1), sums_(sums) {
  if (path != SENS_PATH_LOOP) {
    block_.reset(mlp_sblk_create(mlp, kBlockSize));
    if (!block_) return;
    capacity_ = kBlockSize;
  }
  rows_.reset(static_cast<double*>(std::calloc(
      static_cast<std::size_t>(capacity_) * stride_, sizeof(double))));
}

void SensAccumulator::push() {
  if (++count_ == capacity_) flush();
}

void SensAccumulator::flush() {
  if (count_ == 0) return;
  if (block_) {
    mlp_sblk_add(block_.get(), rows_.get(), count_, stride_, flags_, sums_);
  } else {
    const int inputs = mlp_->input_count;
    for (int p = 0; p < count_; ++p) {
      mlp_exec(mlp_, rows_.get() + static_cast<std::size_t>(p) * stride_,
               nullptr);
      for (int j = 0; j < inputs; ++j) sums_[j] += mlp_sens(mlp_, j, flags_);
    }
  }
  count_ = 0;
}

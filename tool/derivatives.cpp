// A block holds at most kMaxRows patterns, the largest of kMaxRows, a half,
// a quarter ... down to 8 that the memory allows; nothing is allocated after
// the constructor but the growth of the output rows. The derivatives and the
// fold (sens_fold) are those of SensAccumulator's derivative path, so that
// the sums the in-order reduction makes of them are its own.
// Unkept derivatives go through a scratch of as many records as fit the
// accumulator's budget of doubles.
#include "tool/derivatives.h"

#include <algorithm>
#include <cstdlib>

#include "net/mlp.h"

namespace {

constexpr int kMinRows = 8;
constexpr std::size_t kJacobianBudget = std::size_t{1} << 20;

std::size_t count_of(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

}  // namespace

DerivEvaluator::DerivEvaluator(const Mlp* mlp, int flags, std::size_t stride,
                               const double* factors, bool keep)
    : mlp_(mlp),
      flags_(flags),
      factors_(factors),
      keep_(keep),
      stride_(stride > 0 ? stride : 1) {
  for (int size = kMaxRows; size >= kMinRows && !rows_; size /= 2) {
    const std::size_t bytes = sens_block_bytes(mlp, size, stride_);
    if (bytes == 0 || !charge_.take(bytes)) continue;
    block_.reset(mlp_sblk_create(mlp, size));
    if (block_)
      rows_.reset(static_cast<double*>(std::calloc(
          static_cast<std::size_t>(size) * stride_, sizeof(double))));
    if (rows_) {
      capacity_ = size;
    } else {
      block_.reset();
      charge_.release();
    }
  }
  if (!rows_) return;
  const std::size_t cells =
      std::max<std::size_t>(1, count_of(mlp->input_count)) *
      std::max<std::size_t>(1, count_of(mlp->output_count));
  jac_rows_ = static_cast<int>(std::max<std::size_t>(
      1, std::min<std::size_t>(count_of(capacity_), kJacobianBudget / cells)));
  if (keep_) return;
  jac_.reset(static_cast<double*>(std::malloc(
      static_cast<std::size_t>(jac_rows_) * cells * sizeof(double))));
  if (!jac_) rows_.reset();
}

void DerivEvaluator::push(double w, DerivRows& out) {
  weights_[count_] = w;
  if (++count_ == capacity_) flush(out);
}

void DerivEvaluator::flush(DerivRows& out) {
  const int count = count_;
  if (count == 0) return;
  // Emptied first: memory that runs out in a resize leaves no rows counted
  // beyond the block for the next pattern.
  count_ = 0;
  const int n = mlp_->input_count;
  const int m = mlp_->output_count > 0 ? mlp_->output_count : 0;
  const std::size_t inputs = count_of(n);
  const std::size_t cells = inputs * count_of(m);
  const std::size_t rows = count_of(count);
  const std::size_t done = out.weights.size();  // records before
  out.weights.insert(out.weights.end(), weights_, weights_ + count);
  out.values.resize(out.values.size() + rows * inputs);
  if (keep_) out.derivatives.resize(out.derivatives.size() + rows * cells);
  for (int first = 0; first < count; first += jac_rows_) {
    const int part = std::min(jac_rows_, count - first);
    double* jac =
        keep_ ? out.derivatives.data() + (done + count_of(first)) * cells
              : jac_.get();
    mlp_sblk_jacobian(block_.get(),
                      rows_.get() + static_cast<std::size_t>(first) * stride_,
                      part, stride_, jac);
    for (int p = 0; p < part; ++p)
      sens_fold(jac + static_cast<std::size_t>(p) * cells, n, m, flags_,
                factors_,
                out.values.data() + (done + count_of(first + p)) * inputs);
  }
}

// A block holds at most kBlockSize rows; nothing is allocated after the
// constructor. Where the buffers of a full block cannot be allocated (a
// huge network under a memory limit), the largest block of half, a quarter
// ... down to kMinBlockSize rows that can be is taken, then the per-input
// path, which needs no block: the sums, and so the report, stay the same. The
// sums get one addition per pattern and input, in pattern order, on every path.
// The derivative path takes the signed derivatives of a few records at a time
// (as many as fit kJacobianBudget doubles) and folds their absolute values over
// the outputs from the last to the first, as the block path does, so that its
// sums equal the block path's bit for bit when every weight is 1; above the
// reference loop's digits it runs the block in forward mode, whose derivatives
// are mlp_sens's own. A worker's values stay in the block's column order and
// each input's sum takes its records' values in record order: the additions
// of the row-after-row loop, so the same bits.
// A room hands out each of its slabs once (an atomic count), and a column
// block takes a slab of the room only where it fits in one.
#include "tool/accumulate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "net/mlp.h"
#include "net/mlp_jacobian.h"

namespace {

constexpr int kBlockSize = 32;
// A smaller block takes as much workspace: its rows are padded to 8.
constexpr int kMinBlockSize = 8;
constexpr std::size_t kJacobianBudget = std::size_t{1} << 20;

std::atomic<std::size_t> block_budget{SIZE_MAX};
std::atomic<std::size_t> block_bytes_held{0};

// Allocates the largest block of kBlockSize rows, or of a half, a quarter
// ... down to kMinBlockSize, whose workspace and rows of `stride` doubles
// fit; returns its rows, 0 (nothing allocated) when none fits. The rows are
// zero-filled unless `zeroed` is false (rows always written before read).
int fit_block(const Mlp* mlp, std::size_t stride, BlockCharge& charge,
              SensBlockPtr& block, FreePtr<double[]>& rows,
              bool zeroed = true) {
  for (int size = kBlockSize; size >= kMinBlockSize; size /= 2) {
    const std::size_t bytes = sens_block_bytes(mlp, size, stride);
    if (bytes == 0 || !charge.take(bytes)) continue;
    block.reset(mlp_sblk_create(mlp, size));
    const std::size_t cells = static_cast<std::size_t>(size) * stride;
    if (block)
      rows.reset(
          static_cast<double*>(zeroed ? std::calloc(cells, sizeof(double))
                                      : std::malloc(cells * sizeof(double))));
    if (block && rows) return size;
    block.reset();
    charge.release();
  }
  return 0;
}

}  // namespace

bool BlockCharge::take(std::size_t bytes) {
  release();
  const std::size_t budget = block_budget.load();
  std::size_t held = block_bytes_held.load();
  do {
    if (bytes > budget || held > budget - bytes) return false;
  } while (!block_bytes_held.compare_exchange_weak(held, held + bytes));
  bytes_ = bytes;
  return true;
}

void BlockCharge::release() {
  block_bytes_held -= bytes_;
  bytes_ = 0;
}

std::size_t sens_block_bytes(const Mlp* mlp, int rows, std::size_t stride) {
  const std::size_t workspace = mlp_sblk_size(mlp, rows);
  const auto n = static_cast<std::size_t>(rows);
  if (workspace == 0 || stride > (SIZE_MAX - workspace) / sizeof(double) / n)
    return 0;
  return workspace + n * stride * sizeof(double);
}

void sens_block_budget(std::size_t bytes) { block_budget = bytes; }

SensPath sens_path(SensPath chosen, int digits) {
  if (chosen != SENS_PATH_AUTO) return chosen;
  return digits > kBlockPathMaxDigits ? SENS_PATH_LOOP : SENS_PATH_BLOCK;
}

SensAccumulator::SensAccumulator(Mlp* mlp, int flags, SensPath path,
                                 std::size_t stride, double* sums,
                                 const SensExtras& extras)
    : mlp_(mlp),
      flags_(flags),
      stride_(stride > 0 ? stride : 1),
      sums_(sums),
      extras_(extras) {
  const bool derivatives = extras.any();
  if (path != SENS_PATH_LOOP || derivatives) {
    const int rows = fit_block(mlp, stride_, charge_, block_, rows_);
    // Without a block the per-input path gives the same sums; the
    // derivative path has none.
    if (rows == 0 && derivatives) return;
    if (rows > 0) capacity_ = rows;
    if (rows > 0 && path == SENS_PATH_LOOP)
      mlp_sblk_setreverse(block_.get(), 0);
  }
  if (derivatives) {
    const std::size_t inputs =
        static_cast<std::size_t>(mlp->input_count > 0 ? mlp->input_count : 1);
    const std::size_t cells =
        inputs *
        static_cast<std::size_t>(mlp->output_count > 0 ? mlp->output_count : 1);
    jac_rows_ = static_cast<int>(std::max<std::size_t>(
        1, std::min<std::size_t>(static_cast<std::size_t>(capacity_),
                                 kJacobianBudget / cells)));
    // As many as the largest block: refit() may take a larger one.
    weights_.reset(new (std::nothrow) double[kBlockSize]);
    jac_.reset(
        new (std::nothrow) double[static_cast<std::size_t>(jac_rows_) * cells]);
    values_.reset(new (
        std::nothrow) double[static_cast<std::size_t>(jac_rows_) * inputs]);
    if (!weights_ || !jac_ || !values_) {
      rows_.reset();
      return;
    }
  }
  if (!rows_)
    rows_.reset(static_cast<double*>(std::calloc(
        static_cast<std::size_t>(capacity_) * stride_, sizeof(double))));
}

void SensAccumulator::release_block() {
  block_.reset();
  rows_.reset();
  charge_.release();
  capacity_ = 1;
}

bool SensAccumulator::refit() {
  const int rows = fit_block(mlp_, stride_, charge_, block_, rows_);
  capacity_ = rows > 0 ? rows : 1;
  if (!rows_)
    rows_.reset(static_cast<double*>(std::calloc(
        static_cast<std::size_t>(capacity_) * stride_, sizeof(double))));
  return rows_ != nullptr;
}

void SensAccumulator::push(double w) {
  if (weights_) weights_[count_] = w;
  if (++count_ == capacity_) flush();
}

void SensAccumulator::flush() {
  if (count_ == 0) return;
  if (jac_) {
    flush_derivatives();
  } else if (block_ && exact_) {
    // The values themselves, added in pattern order (the additions of
    // mlp_sblk_add) and exactly.
    const auto inputs = static_cast<std::size_t>(mlp_->input_count);
    exact_values_.resize(static_cast<std::size_t>(count_) * inputs);
    mlp_sblk_eval(block_.get(), rows_.get(), count_, stride_, flags_,
                  exact_values_.data());
    sens_add_rows(exact_values_.data(), static_cast<std::size_t>(count_),
                  mlp_->input_count, sums_);
    for (std::size_t i = 0; i < exact_values_.size(); ++i)
      exact_[i % inputs].add(exact_values_[i]);
  } else if (block_) {
    mlp_sblk_add(block_.get(), rows_.get(), count_, stride_, flags_, sums_);
  } else {
    const int inputs = mlp_->input_count;
    for (int p = 0; p < count_; ++p) {
      mlp_exec(mlp_, rows_.get() + static_cast<std::size_t>(p) * stride_,
               nullptr);
      for (int j = 0; j < inputs; ++j) {
        const double v = mlp_sens(mlp_, j, flags_);
        sums_[j] += v;
        if (exact_) exact_[j].add(v);
      }
    }
  }
  count_ = 0;
}

void sens_fold(double* d, int n, int m, int flags, const double* factors,
               double* v) {
  const bool sum = (flags & SENS_SUM_OUT) != 0;
  if (factors)
    for (int o = 0; o < m; ++o)
      for (int u = 0; u < n; ++u)
        d[static_cast<std::size_t>(o) * n + u] *= factors[u];
  for (int u = 0; u < n; ++u) {
    double c = 0;
    for (int o = m - 1; o >= 0; --o) {
      const double s = std::fabs(d[static_cast<std::size_t>(o) * n + u]);
      c = sum ? c + s : (s > c ? s : c);
    }
    v[u] = c;
  }
}

void SensAccumulator::flush_derivatives() {
  const int n = mlp_->input_count;
  const int m = mlp_->output_count > 0 ? mlp_->output_count : 0;
  const std::size_t cells =
      static_cast<std::size_t>(n) * static_cast<std::size_t>(m);
  for (int first = 0; first < count_; first += jac_rows_) {
    const int rows = std::min(jac_rows_, count_ - first);
    mlp_sblk_jacobian(block_.get(),
                      rows_.get() + static_cast<std::size_t>(first) * stride_,
                      rows, stride_, jac_.get());
    for (int p = 0; p < rows; ++p) {
      double* d = jac_.get() + static_cast<std::size_t>(p) * cells;
      double* v = values_.get() + static_cast<std::size_t>(p) * n;
      sens_fold(d, n, m, flags_, extras_.factors, v);
      const double w = weights_[first + p];
      for (int u = 0; u < n; ++u) {
        sums_[u] += w * v[u];
        if (exact_) exact_[u].add(w * v[u]);
      }
    }
    const RecordBlock block{record_, rows, weights_.get() + first, jac_.get(),
                            values_.get()};
    for (RecordSink* sink : extras_.sinks) sink->add(block);
    record_ += static_cast<std::uint64_t>(rows);
  }
}

SensEvaluator::SensEvaluator(const Mlp* mlp, int flags, std::size_t stride)
    : mlp_(mlp), flags_(flags), stride_(stride > 0 ? stride : 1) {
  // Untouched here: each row is written by the worker's reader before its
  // block reads it, so the pages are first touched on the worker.
  capacity_ = fit_block(mlp, stride_, charge_, block_, rows_, false);
}

void SensEvaluator::push(SensColumns& values) {
  if (++count_ == capacity_) flush(values);
}

void SensEvaluator::flush(SensColumns& values) {
  const int count = count_;
  if (count == 0) return;
  // Emptied first: memory that runs out for the values leaves no rows
  // counted beyond the block for the next pattern.
  count_ = 0;
  double* out =
      values.append(count, mlp_->input_count, mlp_sblk_ld(block_.get()));
  mlp_sblk_columns(block_.get(), rows_.get(), count, stride_, flags_, out);
}

double* SensColumns::append(int rows, int inputs, std::size_t ld) {
  const auto n = static_cast<std::size_t>(inputs > 0 ? inputs : 1);
  if (ld > (SIZE_MAX / sizeof(double) - 8) / n) throw std::bad_alloc();
  // Whole cache lines, so that no two blocks share one.
  const std::size_t doubles = (n * ld + 7) / 8 * 8;
  // A kept block too small for this one (a worker of a smaller block had
  // the slot) gives way, with those after it, to blocks cut anew.
  if (used_ < blocks_.size() && blocks_[used_].doubles < doubles)
    blocks_.resize(used_);
  if (used_ == blocks_.size()) {
    blocks_.reserve(used_ + 1);
    blocks_.push_back({cut(doubles), doubles});
  }
  Block& b = blocks_[used_];
  b.ld = ld;
  b.rows = rows;
  inputs_ = inputs;
  ++used_;
  rows_ += static_cast<std::size_t>(rows);
  return b.data;
}

double* SensColumns::cut(std::size_t doubles) {
  if (free_doubles_ < doubles) {
    double* slab = nullptr;
    std::size_t bytes = 0;
    if (room_ && doubles * sizeof(double) <= room_->slab_bytes()) {
      slab = room_->take();
      bytes = room_->slab_bytes();
    }
    if (!slab) {
      // Slabs of 256 KiB, doubling up to 4 MiB, or one block's size.
      const std::size_t size = (std::size_t{256} << 10)
                               << std::min<std::size_t>(slabs_.size(), 4);
      bytes = std::max(size, doubles * sizeof(double));
      slabs_.reserve(slabs_.size() + 1);
      FreePtr<double[]> fresh(
          static_cast<double*>(std::aligned_alloc(64, bytes)));
      if (!fresh) throw std::bad_alloc();
      slab = fresh.get();
      slabs_.push_back(std::move(fresh));
    }
    free_ = slab;
    free_doubles_ = bytes / sizeof(double);
  }
  double* block = free_;
  free_ += doubles;
  free_doubles_ -= doubles;
  return block;
}

SlabRoom::SlabRoom(std::size_t slabs, std::size_t slab_bytes)
    : slab_bytes_(slab_bytes) {
  if (slab_bytes == 0 || slabs > SIZE_MAX / slab_bytes) return;
  room_.reset(static_cast<double*>(std::aligned_alloc(64, slabs * slab_bytes)));
  if (room_) slabs_ = slabs;
}

double* SlabRoom::take() noexcept {
  const std::size_t k = taken_.fetch_add(1, std::memory_order_relaxed);
  if (k >= slabs_) return nullptr;
  return room_.get() + k * (slab_bytes_ / sizeof(double));
}

void sens_add_columns(const SensColumns& values, double* sums) {
  for (std::size_t b = 0; b < values.blocks(); ++b)
    mlp_add_columns(values.data(b), values.ld(b), values.rows(b),
                    values.inputs(), sums);
}

void sens_exact_columns(const SensColumns& values, ExactSum* exact) {
  const int inputs = values.inputs();
  for (std::size_t b = 0; b < values.blocks(); ++b) {
    const double* v = values.data(b);
    const std::size_t ld = values.ld(b);
    const int n = values.rows(b);
    for (int j = 0; j < inputs; ++j)
      for (int p = 0; p < n; ++p)
        exact[j].add(v[static_cast<std::size_t>(j) * ld + p]);
  }
}

void sens_add_rows(const double* values, std::size_t rows, int inputs,
                   double* sums) {
  // Row after row: the values are read in the order the worker wrote them,
  // which is what costs here (they arrive from another core's cache).
  const auto n = static_cast<std::size_t>(inputs);
  for (std::size_t r = 0; r < rows; ++r) {
    const double* row = values + r * n;
    for (std::size_t j = 0; j < n; ++j) sums[j] += row[j];
  }
}

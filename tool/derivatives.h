// A worker's half of the accumulator's derivative path: the signed
// derivatives of each pattern gathered in its block, scaled to raw units
// where asked, and their combined values, appended per record in pattern
// order for the in-order reduction to add and hand to the record sinks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "io/freeptr.h"
#include "net/mlp_jacobian.h"
#include "tool/accumulate.h"

struct Mlp;

// What a worker made of its records on the derivative path, record after
// record: the weight, the combined values (input_count each) and, where
// kept, the signed derivatives (output_count * input_count each, laid out as
// a RecordBlock's).
struct DerivRows {
  SensValues weights;
  SensValues values;
  SensValues derivatives;
  std::string text;               // the records file's rows after the number
  std::vector<std::size_t> ends;  // where each record's row text ends
  void clear() {
    weights.clear();
    values.clear();
    derivatives.clear();
    text.clear();
    ends.clear();
  }
};

// A worker's evaluator of the derivative path, on cache lines of its own.
class alignas(64) DerivEvaluator {
 public:
  static constexpr int kMaxRows = 32;  // patterns per block at most

  // Patterns of `stride` doubles; `factors` (per input, or null) multiply
  // the derivatives; `keep` keeps the derivatives besides the values.
  DerivEvaluator(const Mlp* mlp, int flags, std::size_t stride,
                 const double* factors, bool keep);
  DerivEvaluator(const DerivEvaluator&) = delete;
  DerivEvaluator& operator=(const DerivEvaluator&) = delete;

  // False when memory for even the smallest block ran out.
  [[nodiscard]] bool ok() const { return rows_ != nullptr; }
  // The row the next pattern is to be written to.
  double* row() {
    return rows_.get() + static_cast<std::size_t>(count_) * stride_;
  }
  // Counts the pattern in row() with weight w; a full block is evaluated
  // into `out`.
  void push(double w, DerivRows& out);
  // Evaluates the patterns gathered so far into `out`.
  void flush(DerivRows& out);

 private:
  const Mlp* mlp_;
  int flags_;
  const double* factors_;
  bool keep_;
  BlockCharge charge_;  // the block's bytes
  SensBlockPtr block_;
  FreePtr<double[]> rows_;         // capacity_ rows of stride_ doubles
  FreePtr<double[]> jac_;          // jac_rows_ records' derivatives, unkept
  double weights_[kMaxRows] = {};  // the block's weights
  int capacity_ = 0;
  int jac_rows_ = 0;
  int count_ = 0;
  std::size_t stride_;
};

// The sensitivity accumulator of a pass: patterns (or coded tuples) are
// gathered into a block of rows and their per-input sensitivities added to
// the sums, in pattern order, by the whole-Jacobian block path; with many
// significant digits by the per-input reference loop, whose rounding the
// report then shows digit for digit.
#pragma once

#include <cstddef>

#include "io/freeptr.h"
#include "net/mlp_jacobian.h"

struct Mlp;

// How the per-input sensitivities of a pattern are computed.
enum SensPath : int {
  SENS_PATH_AUTO = 0,   // the block path, the reference loop above 12 digits
  SENS_PATH_BLOCK = 1,  // always the block path
  SENS_PATH_LOOP = 2,   // always mlp_exec and mlp_sens for every input
};

class SensAccumulator {
 public:
  // Patterns of `stride` doubles, whose first input_count values are the
  // inputs; sums[j] receives the sensitivities to input j.
  SensAccumulator(Mlp* mlp, int flags, SensPath path, std::size_t stride,
                  double* sums);
  SensAccumulator(const SensAccumulator&) = delete;
  SensAccumulator& operator=(const SensAccumulator&) = delete;

  // False when memory for the block ran out.
  [[nodiscard]] bool ok() const { return rows_ != nullptr; }
  // The row the next pattern is to be written to.
  double* row() {
    return rows_.get() + static_cast<std::size_t>(count_) * stride_;
  }
  // Counts the pattern in row(); a full block is processed.
  void push();
  // Processes the patterns gathered so far.
  void flush();

 private:
  Mlp* mlp_;
  int flags_;
  SensBlockPtr block_;      // null: the reference loop
  FreePtr<double[]> rows_;  // capacity_ rows of stride_ doubles
  int capacity_ = 1;
  int count_ = 0;
  std::size_t stride_;
  double* sums_;
};

// Digits above which SENS_PATH_AUTO takes the reference loop.
inline constexpr int kBlockPathMaxDigits = 12;

// The path a pass takes: `chosen`, or for SENS_PATH_AUTO the one that the
// report's `digits` call for.
[[nodiscard]] SensPath sens_path(SensPath chosen, int digits);

// The sensitivity accumulator of a pass: patterns (or coded tuples) are
// gathered into a block of rows and their per-input sensitivities added to
// the sums, in pattern order, by the whole-Jacobian block path; with many
// significant digits by the per-input reference loop, whose rounding the
// report then shows digit for digit. Given record sinks or raw-unit factors
// it takes the signed derivatives of each record instead and hands them on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "io/freeptr.h"
#include "net/mlp_jacobian.h"
#include "num/exactsum.h"

struct Mlp;

// A share of the bytes that the blocks alive at once may take (see
// sens_block_budget), held by the owner of a block and given back with it.
class BlockCharge {
 public:
  BlockCharge() = default;
  ~BlockCharge() { release(); }
  BlockCharge(const BlockCharge&) = delete;
  BlockCharge& operator=(const BlockCharge&) = delete;
  // Takes `bytes` (after giving back what it held); false, holding nothing,
  // when they would pass the budget.
  [[nodiscard]] bool take(std::size_t bytes);
  void release();

 private:
  std::size_t bytes_ = 0;
};

// How the per-input sensitivities of a pattern are computed.
enum SensPath : int {
  SENS_PATH_AUTO = 0,   // the block path, the reference loop above 12 digits
  SENS_PATH_BLOCK = 1,  // always the block path
  SENS_PATH_LOOP = 2,   // always mlp_exec and mlp_sens for every input
};

// Consecutive records of the derivative path with their values. Record p
// of the block (0 <= p < count) has the number first + p, the weight
// weights[p], the signed derivatives d[p * cells + o * inputs + u] (cells =
// inputs * outputs) and the combined values v[p * inputs + u].
struct RecordBlock {
  std::uint64_t first = 1;          // number of the first (1: the table's)
  int count = 0;                    // records
  const double* weights = nullptr;  // per record
  const double* d = nullptr;        // derivatives
  const double* v = nullptr;        // combined values
};

// A consumer of the per-record values of the derivative path, called with
// the records in table order.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void add(const RecordBlock& block) = 0;
  // The most shares the sink's additions split into: add() takes share 0,
  // add_share() the others, each in record order, shares apart at once.
  [[nodiscard]] virtual int max_shares() const { return 1; }
  // Splits the additions into `shares` (from 1 to max_shares(); 1 undoes
  // the split). False when memory runs out (the sink is then not split).
  [[nodiscard]] virtual bool split(int shares) { return shares == 1; }
  // Adds share `share` (1 .. shares-1) of `block`.
  virtual void add_share(const RecordBlock& /*block*/, int /*share*/) {}
};

// What the derivative path does besides the sums.
struct SensExtras {
  std::span<RecordSink* const> sinks;  // called per record, in order
  const double* factors = nullptr;     // per input: derivatives are
                                       // multiplied by it (raw units)
  bool any() const { return !sinks.empty() || factors != nullptr; }
};

// An allocator whose vectors leave new elements default-initialised: for
// doubles, resize() then writes nothing into memory that is filled next.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Per-record values in rows, grown without zero-filling.
using SensValues = std::vector<double, UninitAllocator<double>>;

// Memory reserved at once for the slabs of many SensColumns (the slots of a
// pass), so that taking a slab on a worker changes no mapping of the
// process (which would stall every other thread's first touch of a page).
class SlabRoom {
 public:
  // Reserves `slabs` slabs of `slab_bytes` (a multiple of 64), untouched;
  // holds none when memory runs out.
  SlabRoom(std::size_t slabs, std::size_t slab_bytes);
  // A slab not taken before (safe on several threads at once); null when
  // none is left.
  [[nodiscard]] double* take() noexcept;
  [[nodiscard]] std::size_t slab_bytes() const { return slab_bytes_; }

 private:
  FreePtr<double[]> room_;
  std::size_t slabs_ = 0;
  std::size_t slab_bytes_ = 0;
  std::atomic<std::size_t> taken_{0};
};

// A worker's per-record values, block by block as the block path leaves
// them: in block b of rows(b) records, the value of its record p and input
// j is at data(b)[j * ld(b) + p]. The blocks are cut from slabs of at least
// 256 KiB, and clear() keeps them for the next chunk, so that a slot's
// results are allocated, and first touched, once rather than grown and
// copied chunk after chunk, with few calls into the system's memory.
class SensColumns {
 public:
  SensColumns() = default;
  SensColumns(const SensColumns&) = delete;
  SensColumns& operator=(const SensColumns&) = delete;
  SensColumns(SensColumns&&) noexcept = default;
  SensColumns& operator=(SensColumns&&) noexcept = default;

  // Takes its slabs from `room` (which must outlive it) while it has any.
  void use_room(SlabRoom* room) { room_ = room; }
  // Empties it; the memory stays for later blocks.
  void clear() {
    used_ = 0;
    rows_ = 0;
  }
  // Memory for one more block of `rows` records of `inputs` values, `ld`
  // (at least rows) doubles per input; throws std::bad_alloc when memory
  // runs out, the blocks before left as they were.
  [[nodiscard]] double* append(int rows, int inputs, std::size_t ld);
  [[nodiscard]] std::size_t blocks() const { return used_; }
  [[nodiscard]] std::size_t rows() const { return rows_; }
  [[nodiscard]] int inputs() const { return inputs_; }
  [[nodiscard]] int rows(std::size_t b) const { return blocks_[b].rows; }
  [[nodiscard]] std::size_t ld(std::size_t b) const { return blocks_[b].ld; }
  [[nodiscard]] const double* data(std::size_t b) const {
    return blocks_[b].data;
  }

 private:
  // Memory for a block of `doubles`, from the last slab or a new one.
  double* cut(std::size_t doubles);

  struct Block {
    double* data = nullptr;   // in one of the slabs
    std::size_t doubles = 0;  // its room
    std::size_t ld = 0;
    int rows = 0;  // records in use
  };
  std::vector<Block> blocks_;
  std::vector<FreePtr<double[]>> slabs_;  // those not from the room
  SlabRoom* room_ = nullptr;
  double* free_ = nullptr;  // the last slab's room not cut yet
  std::size_t free_doubles_ = 0;
  std::size_t used_ = 0;  // blocks in use
  std::size_t rows_ = 0;  // records in them
  int inputs_ = 0;
};

// The sums of one pass: rows of patterns in, their sensitivities added in
// pattern order (and handed to the sinks on the derivative path).
class SensAccumulator {
 public:
  // Patterns of `stride` doubles, whose first input_count values are the
  // inputs; sums[j] receives the sensitivities to input j. Without extras
  // (or none asked for) the plain path; with them the derivative path, on
  // which sums[j] receives w times the combined value of each record.
  SensAccumulator(Mlp* mlp, int flags, SensPath path, std::size_t stride,
                  double* sums, const SensExtras& extras = {});
  SensAccumulator(const SensAccumulator&) = delete;
  SensAccumulator& operator=(const SensAccumulator&) = delete;

  // False when memory ran out: for the rows of the per-input path, or for
  // any block on the derivative path (which has no per-input path).
  [[nodiscard]] bool ok() const { return rows_ != nullptr; }
  // The patterns of a block on the block path; 0 on the per-input path
  // (asked for, or taken because no block could be allocated).
  [[nodiscard]] int block_rows() const { return block_ ? capacity_ : 0; }
  // The row the next pattern is to be written to.
  double* row() {
    return rows_.get() + static_cast<std::size_t>(count_) * stride_;
  }
  // Counts the pattern in row(), of weight w (read on the derivative path
  // only); a full block is processed.
  void push(double w = 1.0);
  // Processes the patterns gathered so far.
  void flush();
  // The plain block path, after a flush: gives back the block, so that
  // workers may take its memory; refit() takes one again (the largest that
  // fits, else the per-input path) and is false when memory ran out.
  void release_block();
  [[nodiscard]] bool refit();
  // With --exact: every record's values are also added to sums[j] exactly.
  void set_exact(ExactSum* sums) { exact_ = sums; }
  // The number that the next record pushed has for the sinks (1 at first).
  void set_first_record(std::uint64_t record) { record_ = record; }
  // The number that the next record pushed has for the sinks.
  [[nodiscard]] std::uint64_t next_record() const { return record_; }

 private:
  void flush_derivatives();

  Mlp* mlp_;
  int flags_;
  BlockCharge charge_;      // the block's bytes
  SensBlockPtr block_;      // null: the reference loop
  FreePtr<double[]> rows_;  // capacity_ rows of stride_ doubles
  int capacity_ = 1;
  int count_ = 0;
  std::size_t stride_;
  double* sums_;
  // The derivative path only:
  SensExtras extras_;
  std::unique_ptr<double[]> weights_;  // per row
  std::unique_ptr<double[]> jac_;      // jac_rows_ records' derivatives
  std::unique_ptr<double[]> values_;   // jac_rows_ records' combined values
  int jac_rows_ = 0;
  std::uint64_t record_ = 1;
  ExactSum* exact_ = nullptr;  // --exact: one per input, or null
  SensValues exact_values_;    // the plain path's values, --exact
};

// A worker's half of the accumulator's plain path: computes the per-input
// sensitivities of the patterns gathered in its block and appends them, a
// block of records at a time in the block's column order, to its values.
// On cache lines of its own: another worker's state beside it would slow
// both.
class alignas(64) SensEvaluator {
 public:
  SensEvaluator(const Mlp* mlp, int flags, std::size_t stride);
  SensEvaluator(const SensEvaluator&) = delete;
  SensEvaluator& operator=(const SensEvaluator&) = delete;

  // False when memory for even the smallest block ran out.
  [[nodiscard]] bool ok() const { return rows_ != nullptr; }
  // The row the next pattern is to be written to.
  double* row() {
    return rows_.get() + static_cast<std::size_t>(count_) * stride_;
  }
  // Counts the pattern in row(); a full block is evaluated into `values`.
  void push(SensColumns& values);
  // Evaluates the patterns gathered so far into `values`.
  void flush(SensColumns& values);

 private:
  const Mlp* mlp_;
  int flags_;
  BlockCharge charge_;  // the block's bytes
  SensBlockPtr block_;
  FreePtr<double[]> rows_;  // capacity_ rows of stride_ doubles
  int capacity_ = 0;
  int count_ = 0;
  std::size_t stride_;
};

// The combined values v[u] of one record's signed derivatives d (outputs
// `m`, inputs `n`, laid out o * n + u): d scaled by `factors` (per input, or
// null) in place, then |d| folded over the outputs from the last to the
// first (their sum with SENS_SUM_OUT, else their maximum).
void sens_fold(double* d, int n, int m, int flags, const double* factors,
               double* v);

// Adds `rows` rows of `inputs` values to sums[0 .. inputs-1], row after row:
// the additions, and so the sums, of SensAccumulator's plain path on the
// same patterns.
void sens_add_rows(const double* values, std::size_t rows, int inputs,
                   double* sums);

// Adds a worker's values to sums[0 .. inputs-1]: to each input's sum its
// records' values in record order, so the sums are sens_add_rows' over the
// same values in rows, bit for bit.
void sens_add_columns(const SensColumns& values, double* sums);
// Adds the same values to exact[0 .. inputs-1] exactly (--exact).
void sens_exact_columns(const SensColumns& values, ExactSum* exact);

// The bytes of a block of `rows` patterns of `stride` doubles: the
// workspace and the rows (0 when memory cannot address them).
[[nodiscard]] std::size_t sens_block_bytes(const Mlp* mlp, int rows,
                                           std::size_t stride);
// For tests: the bytes that the blocks alive at once may take; a block
// beyond them is refused as when memory runs out. SIZE_MAX: no bound.
void sens_block_budget(std::size_t bytes);

// Digits above which SENS_PATH_AUTO takes the reference loop.
inline constexpr int kBlockPathMaxDigits = 12;

// The path a pass takes: `chosen`, or for SENS_PATH_AUTO the one that the
// report's `digits` call for.
[[nodiscard]] SensPath sens_path(SensPath chosen, int digits);

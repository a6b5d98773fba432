// A CSV table on a seekable file cut in parallel: each worker reads its own
// byte range and learns the quoting state at the range's start from the
// ranges before it, so that chunks begin exactly where records begin.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "io/csvcut.h"
#include "tool/parallel.h"

// A seekable file from `start` (a record start) cut into byte ranges of
// `chunk_size` (the last one runs to the end of the file), read with CSV
// quoting. Each worker reads its range and finds what the range does to
// every state it could start in; the true state at its start follows from
// the ranges before it, in range order. Its chunk begins at the first
// record start at or after the range's start and ends at the first at or
// after the next range's start (a range without one gives an empty chunk).
class CsvRanges final : public ChunkSource {
 public:
  static constexpr std::chrono::microseconds kHelpAfter{200};

  // A worker that has waited `help_after` for the ranges before its own
  // reads the first one whose function is missing itself.
  CsvRanges(ReadAt read, std::uint64_t start, std::uint64_t end,
            const std::array<int32_t, 256>& classes, std::size_t chunk_size,
            std::chrono::microseconds help_after = kHelpAfter);
  bool claim(Chunk& chunk) override;
  [[nodiscard]] bool claims_on_workers() const override { return true; }
  // Waits for the transition functions of the earlier ranges, computing
  // the first missing one itself when its worker is late.
  void fill(Chunk& chunk) const override;
  [[nodiscard]] std::uint64_t count() const override { return ranges_; }

 private:
  // A range's place among those waiting for their start state.
  struct Waiter {
    std::uint64_t range = 0;
    std::array<CsvState, kCsvStates> ends{};  // the range's function
    CsvState state = CsvState::kRecord;       // at its start, once known
    bool known = false;
    Waiter* next = nullptr;  // the next range waiting, in range order
  };

  // Reads the range of `chunk` into its bytes: false on a read error.
  bool read_range(Chunk& chunk, bool last) const;
  // Adds `w`'s function to the ranges' chain and waits for its start state,
  // computing a late range's function where its worker is slow.
  void publish(Waiter& w) const;
  // Under the lock: takes the functions of the waiting ranges in order into
  // the known state; true if it moved.
  bool advance() const;
  // Under the lock (released meanwhile): reads the first range of unknown
  // state and computes its function; false if it could not.
  bool help(std::unique_lock<std::mutex>& lock) const;
  // The function of `range` (not the last), read anew: false on failure.
  bool function_of(std::uint64_t range,
                   std::array<CsvState, kCsvStates>& ends) const;
  // Reads on from `at`, the file offset of the chunk's end, through the
  // first record start after it, from `state` there.
  void read_tail(Chunk& chunk, std::uint64_t at, CsvState state) const;

  ReadAt read_;
  std::uint64_t start_;
  CsvCuts cuts_;
  std::size_t chunk_size_;
  std::uint64_t ranges_;  // at least 1
  std::uint64_t next_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable known_cv_;
  mutable Waiter* waiting_ = nullptr;  // ranges past the known state
  mutable std::uint64_t known_ = 0;    // the first range of unknown state
  mutable CsvState state_ = CsvState::kRecord;  // the state at its start
  std::chrono::microseconds help_after_;
  static constexpr std::uint64_t kNoRange = ~std::uint64_t{0};
  mutable std::uint64_t helping_ = kNoRange;  // the range being helped
  // Ranges passed by a helper, with their start states, until their own
  // workers publish (at most the ranges in flight).
  mutable std::vector<std::pair<std::uint64_t, CsvState>> helped_;
};

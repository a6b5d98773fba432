// A CSV table on a seekable file cut in parallel: each worker reads its own
// byte range and learns the quoting state at the range's start from the
// ranges before it, so that chunks begin exactly where records begin.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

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
  CsvRanges(ReadAt read, std::uint64_t start, std::uint64_t end,
            const std::array<int32_t, 256>& classes, std::size_t chunk_size);
  bool claim(Chunk& chunk) override;
  [[nodiscard]] bool claims_on_workers() const override { return true; }
  // Waits for the transition functions of the earlier ranges: every range
  // claimed before `chunk`'s must be filled too, on other threads.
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
  // Adds `w`'s function to the ranges' chain and waits for its start state.
  void publish(Waiter& w) const;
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
};

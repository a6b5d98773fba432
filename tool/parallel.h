// The parallel table pass: the rest of a table is cut at record boundaries
// into chunks, worker threads turn chunks into per-record results, and the
// calling thread takes those results chunk by chunk in input order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// One piece of the input: whole records only (the last chunk ends where the
// input ends). `fails`: the input failed with a read error after these bytes.
struct Chunk {
  std::vector<unsigned char> bytes;  // the chunk's bytes (reused capacity)
  std::size_t size = 0;              // bytes in use
  bool fails = false;                // a read error follows the bytes
};

// True for a byte after which a record always begins, whatever came before:
// a record separator that is neither a field separator nor a blank.
[[nodiscard]] bool chunk_boundary(int32_t classes);
// True if some byte of the class table is a chunk boundary.
[[nodiscard]] bool chunk_cuttable(const std::array<int32_t, 256>& classes);

// Cuts `carry` (bytes already read, at the start of a record) followed by
// the rest of `file` into chunks of about `chunk_size` bytes each, every one
// ending at a boundary byte; a record longer than that makes its chunk longer.
class ChunkSource {
 public:
  ChunkSource(std::FILE* file, const unsigned char* carry,
              std::size_t carry_size, const std::array<int32_t, 256>& classes,
              std::size_t chunk_size);
  // Fills `chunk` with the next chunk; false when nothing is left.
  bool next(Chunk& chunk);

 private:
  std::FILE* file_;
  std::vector<unsigned char> carry_;  // bytes read beyond the last chunk
  std::array<int32_t, 256> classes_;
  std::size_t chunk_size_;
  bool done_ = false;  // the input has ended (or failed)
  bool fails_ = false;
};

// The work of one pass, split into the part done per chunk on a worker and
// the part done on the calling thread in chunk order.
class ChunkTask {
 public:
  virtual ~ChunkTask() = default;
  // On worker `worker` (0 .. threads-1): processes `chunk` into the results
  // kept for `slot` (0 .. slots-1). Must not throw.
  virtual void work(int worker, int slot, const Chunk& chunk) = 0;
  // On the calling thread, for the chunks in input order: takes the results
  // of `slot`. May end the run (the error exits throw); the workers are then
  // stopped and joined before the exception leaves run_chunks.
  virtual void reduce(int slot) = 0;
};

// Runs the chunks of `source` through `task` on `threads` workers with
// `slots` chunks (at least threads) in flight at most: the memory of the
// pass is bounded by slots chunks and their results.
void run_chunks(ChunkSource& source, ChunkTask& task, int threads, int slots);

// The number of online processors, at least 1.
[[nodiscard]] int online_cores();

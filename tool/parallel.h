// The parallel table pass: the rest of a table is cut at record boundaries
// into chunks, worker threads turn chunks into per-record results, and those
// results are taken chunk by chunk in input order, one chunk at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "io/csvcut.h"

struct TableReader;

// One piece of the input: whole records only (the last chunk ends where the
// input ends). `fails`: the input failed with a read error after these bytes.
struct Chunk {
  std::vector<unsigned char> bytes;  // holds the chunk's bytes (reused)
  std::size_t start = 0;             // where they begin in `bytes`
  std::size_t size = 0;              // how many there are
  bool fails = false;                // a read error follows the bytes
  bool no_memory = false;            // the bytes could not be held: none
  std::uint64_t range = 0;           // a file's ranges: the one to read

  // The chunk's first byte.
  [[nodiscard]] const unsigned char* data() const {
    return bytes.data() + start;
  }
};

// True for a byte after which a record always begins, whatever came before:
// a record separator that is neither a field separator nor a blank.
[[nodiscard]] bool chunk_boundary(int32_t classes);
// True if some byte of the class table is a chunk boundary.
[[nodiscard]] bool chunk_cuttable(const std::array<int32_t, 256>& classes);

// Where the chunks come from, in input order: claim() one call at a time,
// then fill() on the worker that takes the chunk, before the task's work.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // Makes `chunk` the next chunk; false when nothing is left.
  virtual bool claim(Chunk& chunk) = 0;
  // True if claim() is quick and may run on any worker (under the pool's
  // lock); else the calling thread alone claims (a pipe's reading).
  [[nodiscard]] virtual bool claims_on_workers() const { return false; }
  // Completes a claimed chunk; safe on several workers at once.
  virtual void fill(Chunk& chunk) const = 0;
  // The number of chunks, where known before reading (else 0).
  [[nodiscard]] virtual std::uint64_t count() const { return 0; }
};

// Cuts `carry` (bytes already read, at the start of a record) followed by
// the rest of `file` into chunks of about `chunk_size` bytes each, every one
// ending at a boundary byte; a record longer than that makes its chunk
// longer. The calling thread reads them all (a pipe). With `csv` the
// chunks end where the CSV reader's quoting lets a record start instead.
class StreamChunks final : public ChunkSource {
 public:
  StreamChunks(std::FILE* file, const unsigned char* carry,
               std::size_t carry_size, const std::array<int32_t, 256>& classes,
               std::size_t chunk_size, bool csv = false);
  bool claim(Chunk& chunk) override;
  void fill(Chunk& /*chunk*/) const override {}

 private:
  // Moves up to `want` bytes of the input to `to`, the carry's first: the
  // count, short only where the input has ended.
  std::size_t read_input(unsigned char* to, std::size_t want);

  std::FILE* file_;
  std::vector<unsigned char> carry_;  // bytes read, not yet in a chunk
  std::array<int32_t, 256> classes_;
  std::optional<CsvCuts> csv_;  // with CSV quoting: its record starts
  std::size_t chunk_size_;
  bool done_ = false;  // the input has ended (or failed)
  bool fails_ = false;
};

// Reads up to `size` bytes at `offset` of a file into `to`: the count, 0 at
// its end, -1 for a read error.
using ReadAt = std::function<std::ptrdiff_t(unsigned char* to, std::size_t size,
                                            std::uint64_t offset)>;

// Bytes read at once past a range's end, looking for its last record's end.
inline constexpr std::size_t kChunkTailBlock = 4096;

// Appends up to `size` bytes read at `offset` to `chunk`'s bytes (growing
// them where needed): the read's result.
std::ptrdiff_t chunk_read_more(const ReadAt& read, Chunk& chunk,
                               std::size_t size, std::uint64_t offset);

// A seekable file from `start` (a record start) cut into byte ranges of
// `chunk_size` (the last one runs to the end of the file, wherever that is
// when it is read). Each worker reads its own range: its chunk begins just
// after the first boundary byte at or after the range's start (the first at
// `start`) and ends just after the first boundary byte at or after the next
// range's start; a range without a boundary gives an empty chunk.
class FileRanges final : public ChunkSource {
 public:
  FileRanges(ReadAt read, std::uint64_t start, std::uint64_t end,
             const std::array<int32_t, 256>& classes, std::size_t chunk_size);
  bool claim(Chunk& chunk) override;
  [[nodiscard]] bool claims_on_workers() const override { return true; }
  void fill(Chunk& chunk) const override;
  [[nodiscard]] std::uint64_t count() const override { return ranges_; }

 private:
  // Reads from `at` (a range's start) through the first boundary byte,
  // keeping the bytes after it, `at` just after them; false when the range
  // holds none (or a read failed first).
  bool seek_start(Chunk& chunk, std::uint64_t& at, bool last) const;

  // Ranges before `range` are inside a record already read: none to claim.
  void skip_before(std::uint64_t range) const;

  ReadAt read_;
  std::uint64_t start_;
  std::array<int32_t, 256> classes_;
  std::size_t chunk_size_;
  std::uint64_t ranges_;                        // at least 1
  std::uint64_t next_ = 0;                      // the next range to claim
  mutable std::atomic<std::uint64_t> skip_{0};  // ranges before: empty
};

// Ranges of a file per worker, at least, where they are no smaller than
// kChunkSpreadFloor bytes: a worker's last chunk is then a small part of
// its share, and the workers end close together.
inline constexpr std::uint64_t kChunkSpreadRanges = 8;
inline constexpr std::size_t kChunkSpreadFloor = std::size_t{32} << 10;

// The range size for `bytes` of a file read by `workers`: `chunk_size`, or
// less where that gives fewer than kChunkSpreadRanges ranges per worker,
// but never below kChunkSpreadFloor (nor above `chunk_size`).
[[nodiscard]] std::size_t chunk_spread(std::size_t chunk_size,
                                       std::uint64_t bytes, int workers);

// The source for the rest of `reader`'s input (which stands at a record
// start): the ranges of a regular file (CsvRanges with CSV quoting) of
// chunk_spread's size for `workers`, else its stream in chunks of
// `chunk_size`. Null when memory runs out.
[[nodiscard]] std::unique_ptr<ChunkSource> chunk_source(
    const TableReader* reader, std::size_t chunk_size, int workers = 1);

// The work of one pass, split into the part done per chunk on a worker and
// the part done for the chunks in chunk order, one at a time; empty chunks
// (no bytes, no failure) are passed over.
class ChunkTask {
 public:
  virtual ~ChunkTask() = default;
  // On worker `worker` (0 .. threads-1): processes `chunk` into the results
  // kept for `slot` (0 .. slots-1); the chunk's bytes may be reused once it
  // returns. Must not throw.
  virtual void work(int worker, int slot, const Chunk& chunk) = 0;
  // For the chunks in input order, one call at a time on any thread (mostly
  // the worker that finished the chunk): takes the results of `slot`. May
  // end the run (the error exits throw): the workers are then stopped and
  // joined and the exception leaves run_chunks on the calling thread.
  virtual void reduce(int slot) = 0;
  // The in-order part in lanes: reduce() is lane 0, reduce_lane() every
  // other one (1 .. lanes()-1). Each lane takes the chunks in input order,
  // one at a time; lanes apart run at once, and a slot is free again when
  // every lane has taken its chunk.
  [[nodiscard]] virtual int lanes() const { return 1; }
  // Lane `lane`'s part of the results of `slot`. Must not throw.
  virtual void reduce_lane(int /*slot*/, int /*lane*/) {}
};

// Runs the chunks of `source` through `task` on `threads` workers with
// `slots` chunks (at least threads) in flight at most: the memory of the
// pass is bounded by slots chunks and their results.
void run_chunks(ChunkSource& source, ChunkTask& task, int threads, int slots);

// The number of online processors, at least 1.
[[nodiscard]] int online_cores();

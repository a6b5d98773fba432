// The parallel pass. Slots are filled with chunks in input order and handed
// to the workers through one queue; the calling thread reduces the slots in
// the same order, so a slot is refilled only after its results were taken.
// Every change of a slot's state happens under the one mutex, which orders
// the calling thread's claim and the workers' writes to a slot before the
// next reader of the slot.
//
// A chunk ends just after a boundary byte: a record separator that is no
// field separator and no blank is always read as the end of a record (or of
// a comment line), so the byte after it starts a record for a fresh reader
// exactly as it does for one that read everything before it. A file's
// ranges cut at the first boundary at or after each range start, which the
// worker of the range before and that of the range itself find alike: the
// chunks are the file's bytes from `start` in order, each byte in one. A
// chunk whose last record ends at q leaves every range after its own that
// starts at or before q empty but the last such one: those are not claimed.
#include "tool/parallel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "io/tabread.h"

namespace {

enum class SlotState { kFree, kQueued, kDone };

struct Slot {
  Chunk chunk;                         // the bytes of the chunk
  SlotState state = SlotState::kFree;  // where the chunk stands
  bool empty = false;  // kDone: no bytes, nothing for the task to do
};

// The workers and what they share; joined on destruction, also when the
// reduction ends the run.
class Pool {
 public:
  Pool(ChunkSource& source, ChunkTask& task, std::vector<Slot>& slots,
       int threads)
      : source_(source), task_(task), slots_(slots) {
    workers_.reserve(static_cast<std::size_t>(threads));
    try {
      for (int w = 0; w < threads; ++w)
        workers_.emplace_back([this, w] { serve(w); });
    } catch (...) {
      stop();  // the workers that started
      throw;
    }
  }
  ~Pool() { stop(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void submit(int slot) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots_[static_cast<std::size_t>(slot)].state = SlotState::kQueued;
      queue_.push_back(slot);
    }
    work_cv_.notify_one();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  // Waits for `slot`'s chunk: false if it was empty.
  bool wait_done(int slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    done_cv_.wait(lock, [&s] { return s.state == SlotState::kDone; });
    s.state = SlotState::kFree;
    return !s.empty;
  }

 private:
  void serve(int worker) {
    for (;;) {
      int slot;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        slot = queue_.front();
        queue_.pop_front();
      }
      Chunk& chunk = slots_[static_cast<std::size_t>(slot)].chunk;
      try {
        source_.fill(chunk);
      } catch (const std::bad_alloc&) {
        chunk.size = 0;
        chunk.no_memory = true;
      }
      // A range inside a long record holds none: its chunk is empty.
      const bool empty = chunk.size == 0 && !chunk.fails && !chunk.no_memory;
      if (!empty) task_.work(worker, slot, chunk);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[static_cast<std::size_t>(slot)].state = SlotState::kDone;
        slots_[static_cast<std::size_t>(slot)].empty = empty;
      }
      done_cv_.notify_all();
    }
  }

  const ChunkSource& source_;
  ChunkTask& task_;
  std::vector<Slot>& slots_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<int> queue_;
  bool stop_ = false;
};

}  // namespace

bool chunk_boundary(int32_t classes) {
  return (classes & CC_RECORD_SEP) && !(classes & (CC_FIELD_SEP | CC_BLANK));
}

bool chunk_cuttable(const std::array<int32_t, 256>& classes) {
  return std::any_of(classes.begin(), classes.end(), chunk_boundary);
}

StreamChunks::StreamChunks(std::FILE* file, const unsigned char* carry,
                           std::size_t carry_size,
                           const std::array<int32_t, 256>& classes,
                           std::size_t chunk_size, bool csv)
    : file_(file),
      carry_(carry, carry + carry_size),
      classes_(classes),
      chunk_size_(std::max<std::size_t>(chunk_size, 1)) {
  if (!file_) done_ = true;
  if (csv) csv_.emplace(classes);
}

std::size_t StreamChunks::read_input(unsigned char* to, std::size_t want) {
  const std::size_t held = std::min(want, carry_.size());
  std::copy_n(carry_.begin(), held, to);
  carry_.erase(carry_.begin(),
               carry_.begin() + static_cast<std::ptrdiff_t>(held));
  std::size_t size = held;
  while (!done_ && size < want) {
    const std::size_t n = std::fread(to + size, 1, want - size, file_);
    size += n;
    if (n == 0 || size < want) {
      if (std::ferror(file_)) {
        done_ = true;
        fails_ = true;
      } else if (std::feof(file_)) {
        done_ = true;
      }
    }
  }
  return size;
}

bool StreamChunks::claim(Chunk& chunk) {
  chunk.no_memory = false;
  chunk.fails = false;
  std::size_t size = 0;
  std::size_t target = chunk_size_;
  std::size_t scanned = 0;    // bytes known to hold no boundary
  if (csv_) csv_->restart();  // a chunk starts a record
  for (;;) {
    if (chunk.bytes.size() < target) chunk.bytes.resize(target);
    size += read_input(chunk.bytes.data() + size, target - size);
    if (size < target) {
      // The rest of the input is the last chunk; a read error follows it.
      chunk.size = size;
      chunk.fails = fails_;
      fails_ = false;
      return size > 0 || chunk.fails;
    }
    std::size_t end = size;
    if (csv_) {
      end = csv_->scan(chunk.bytes.data(), scanned, size);
      if (end == CsvCuts::kNone) end = scanned;
    } else {
      while (end > scanned && !chunk_boundary(classes_[chunk.bytes[end - 1]]))
        --end;
    }
    if (end > scanned) {
      // The bytes after the last record go back before the unread ones.
      carry_.insert(carry_.begin(),
                    chunk.bytes.begin() + static_cast<std::ptrdiff_t>(end),
                    chunk.bytes.begin() + static_cast<std::ptrdiff_t>(size));
      chunk.size = end;
      return true;
    }
    scanned = size;
    target = size + chunk_size_;
  }
}

namespace {

// Appends up to `size` bytes read at `offset` to the chunk's bytes: the
// read's result.
std::ptrdiff_t read_more(const ReadAt& read, Chunk& chunk, std::size_t size,
                         std::uint64_t offset) {
  if (chunk.bytes.size() < chunk.size + size)
    chunk.bytes.resize(chunk.size + size);
  const std::ptrdiff_t n = read(chunk.bytes.data() + chunk.size, size, offset);
  if (n > 0) chunk.size += static_cast<std::size_t>(n);
  return n;
}

// Bytes read at once past a range's end, looking for its last record's end.
constexpr std::size_t kTailBlock = 4096;

}  // namespace

FileRanges::FileRanges(ReadAt read, std::uint64_t start, std::uint64_t end,
                       const std::array<int32_t, 256>& classes,
                       std::size_t chunk_size)
    : read_(std::move(read)),
      start_(start),
      classes_(classes),
      chunk_size_(std::max<std::size_t>(chunk_size, 1)),
      ranges_(end > start ? (end - start - 1) / chunk_size_ + 1 : 1) {}

bool FileRanges::claim(Chunk& chunk) {
  next_ = std::max(next_, skip_.load(std::memory_order_relaxed));
  if (next_ == ranges_) return false;
  chunk.range = next_++;
  return true;
}

void FileRanges::skip_before(std::uint64_t range) const {
  range = std::min(range, ranges_ - 1);
  std::uint64_t seen = skip_.load(std::memory_order_relaxed);
  while (seen < range &&
         !skip_.compare_exchange_weak(seen, range, std::memory_order_relaxed)) {
  }
}

bool FileRanges::seek_start(Chunk& chunk, std::uint64_t& at, bool last) const {
  const std::uint64_t end = at + chunk_size_;  // the range's end
  while (last || at < end) {
    chunk.size = 0;
    const std::size_t want =
        last ? chunk_size_ : static_cast<std::size_t>(end - at);
    const std::ptrdiff_t n = read_more(read_, chunk, want, at);
    if (n <= 0) {
      chunk.size = 0;
      chunk.fails = n < 0;
      return false;
    }
    at += static_cast<std::uint64_t>(n);
    unsigned char* b = chunk.bytes.data();
    for (std::size_t i = 0; i < chunk.size; ++i) {
      if (!chunk_boundary(classes_[b[i]])) continue;
      chunk.size -= i + 1;
      std::memmove(b, b + i + 1, chunk.size);
      return true;
    }
  }
  chunk.size = 0;
  return false;
}

void FileRanges::fill(Chunk& chunk) const {
  chunk.size = 0;
  chunk.fails = false;
  chunk.no_memory = false;
  std::uint64_t at = start_ + chunk.range * chunk_size_;  // after the bytes
  const std::uint64_t end = at + chunk_size_;  // the next range's start
  const bool last = chunk.range + 1 == ranges_;
  if (chunk.range > 0 && !seek_start(chunk, at, last)) return;
  // The rest of the range (the last one runs to the end of the file).
  while (last || at < end) {
    const std::size_t want =
        last ? chunk_size_ : static_cast<std::size_t>(end - at);
    const std::ptrdiff_t n = read_more(read_, chunk, want, at);
    chunk.fails = n < 0;
    if (n <= 0) return;
    at += static_cast<std::uint64_t>(n);
  }
  // Past the range's end up to the first boundary byte from there on.
  for (std::size_t block = kTailBlock;;
       block = std::min(2 * block, chunk_size_ + kTailBlock)) {
    const std::size_t from = chunk.size;
    const std::uint64_t from_at = at;  // the file offset of byte `from`
    const std::ptrdiff_t n = read_more(read_, chunk, block, at);
    chunk.fails = n < 0;
    if (n <= 0) return;
    at += static_cast<std::uint64_t>(n);
    const unsigned char* b = chunk.bytes.data();
    for (std::size_t i = from; i < chunk.size; ++i) {
      if (chunk_boundary(classes_[b[i]])) {
        chunk.size = i + 1;
        skip_before((from_at + (i - from) - start_) / chunk_size_);
        return;
      }
    }
  }
}

std::unique_ptr<ChunkSource> chunk_source(const TableReader* reader,
                                          std::size_t chunk_size) {
  const auto unread =
      static_cast<std::size_t>(reader->read_end - reader->read_pos);
  try {
    struct stat info {};
    const int fd = reader->file ? fileno(reader->file) : -1;
    const off_t pos = fd >= 0 ? ftello(reader->file) : -1;
    // A file that refuses pread (ESPIPE on some special file systems) is
    // read as a stream.
    unsigned char probe = 0;
    if (!reader->csv && fd >= 0 && fstat(fd, &info) == 0 &&
        S_ISREG(info.st_mode) && pos >= 0 &&
        static_cast<std::uint64_t>(pos) >= unread &&
        pread(fd, &probe, 0, pos) == 0) {
      ReadAt read = [fd](unsigned char* to, std::size_t size,
                         std::uint64_t offset) -> std::ptrdiff_t {
        for (;;) {
          const ssize_t n = pread(fd, to, size, static_cast<off_t>(offset));
          if (n >= 0) return n;
          if (errno != EINTR) return -1;
        }
      };
      return std::make_unique<FileRanges>(
          std::move(read), static_cast<std::uint64_t>(pos) - unread,
          static_cast<std::uint64_t>(info.st_size), reader->classes,
          chunk_size);
    }
    return std::make_unique<StreamChunks>(reader->file, reader->read_pos,
                                          unread, reader->classes, chunk_size,
                                          reader->csv != 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void run_chunks(ChunkSource& source, ChunkTask& task, int threads, int slots) {
  threads = std::max(threads, 1);
  slots = std::max(slots, threads);
  std::vector<Slot> ring(static_cast<std::size_t>(slots));
  Pool pool(source, task, ring, threads);
  std::size_t read = 0;     // chunks read
  std::size_t reduced = 0;  // chunks reduced
  bool ended = false;
  const auto n = static_cast<std::size_t>(slots);
  for (;;) {
    while (!ended && read - reduced < n) {
      const int slot = static_cast<int>(read % n);
      if (!source.claim(ring[static_cast<std::size_t>(slot)].chunk)) {
        ended = true;
        break;
      }
      pool.submit(slot);
      ++read;
    }
    if (reduced == read) break;
    const int slot = static_cast<int>(reduced % n);
    if (pool.wait_done(slot)) task.reduce(slot);
    ++reduced;
  }
}

int online_cores() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

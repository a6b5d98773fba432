// The parallel pass. Chunk k of the input takes slot k % slots; at most
// `slots` chunks are claimed and not yet reduced by every lane. A file's
// ranges are claimed by the workers themselves, a pipe's chunks by the
// calling thread (the one that reads it). A worker that finds a lane whose
// next chunk is done and that no one works on takes it and reduces that
// chunk, and every later one already done, in input order, while the
// others go on: one reduction per lane at a time, and the calling thread
// only waits. A lane becomes ready only through the worker that finishes
// its chunk or leaves the lane, and both look for ready lanes then. Every
// change of the counters and of a slot's state happens under the one mutex,
// which orders a claim, the worker's writes to a slot and its reduction
// before the next user of the slot; an exception of a reduction (or a
// claim) is kept, stops the workers and is rethrown on the calling thread.
// No worker takes a chunk before every worker has been made. The workers'
// stacks and read buffers outlive the pool, kept for the next one.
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

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "io/tabread.h"
#include "tool/csvranges.h"
#include "tool/pool_memory.h"

namespace {

// The capacity asked of a pipe the table comes through (Linux's default
// limit for a process that is not privileged).
constexpr int kPipeCapacity = 1 << 20;

enum class SlotState { kFree, kClaimed, kDone };

struct Slot {
  Chunk chunk;                         // the bytes of the chunk
  SlotState state = SlotState::kFree;  // where the chunk stands
  bool empty = false;  // kDone: no bytes, nothing for the task to do
};

// The workers and what they share; joined on destruction, also when the
// reduction ends the run. Chunk k is in slot k % slots; chunks [reduced_,
// claimed_) hold their slots, [started_, claimed_) wait for a worker, and
// lane g reduces chunk lane_next_[g] next (reduced_ is the least of them).
class Pool {
 public:
  Pool(ChunkSource& source, ChunkTask& task, int threads, int slots)
      : source_(source),
        task_(task),
        ring_(static_cast<std::size_t>(slots)),
        workers_claim_(source.claims_on_workers()),
        memory_(pool_take_memory(static_cast<std::size_t>(threads))),
        lane_next_(static_cast<std::size_t>(std::max(task.lanes(), 1)), 0),
        lane_busy_(lane_next_.size(), 0) {
    workers_.reserve(static_cast<std::size_t>(threads));
    starts_.reserve(static_cast<std::size_t>(threads));
    // The workers wait until all are made: one that ran at once would take
    // the calling thread's core, holding up the making of the rest.
    std::unique_lock<std::mutex> gate(mutex_);
    try {
      for (int w = 0; w < threads; ++w) start(w);
    } catch (...) {
      gate.unlock();
      end_early();  // the workers that started
      throw;
    }
    open_ = true;
    gate.unlock();
    work_cv_.notify_all();
  }
  ~Pool() {
    stop();
    pool_keep_memory(std::move(memory_));
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // On the calling thread: claims the chunks where the workers do not, waits
  // until every chunk was reduced, and rethrows what ended the run early.
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!workers_claim_ && !ended_ && !error_) {
      main_cv_.wait(lock, [this] { return error_ || window_open(); });
      if (error_) break;
      Slot& slot = slot_of(claimed_);
      lock.unlock();
      bool got = false;
      try {
        got = source_.claim(slot.chunk);  // a pipe: reads it
      } catch (...) {
        end_early();
        throw;
      }
      lock.lock();
      if (got) {
        slot.state = SlotState::kClaimed;
        ++claimed_;
        work_cv_.notify_one();
      } else {
        ended_ = true;
        work_cv_.notify_all();
      }
    }
    main_cv_.wait(lock, [this] { return error_ || finished(); });
    const std::exception_ptr error = error_;
    lock.unlock();
    stop();
    if (error) std::rethrow_exception(error);
  }

  // For an exception on the calling thread: stops and joins the workers,
  // and rethrows instead what a reduction ended the run with (its message
  // has been written).
  void end_early() {
    stop();
    if (error_) std::rethrow_exception(error_);
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (pthread_t t : workers_) pthread_join(t, nullptr);
    workers_.clear();
  }

 private:
  Slot& slot_of(std::size_t chunk) { return ring_[chunk % ring_.size()]; }
  bool window_open() const { return claimed_ - reduced_ < ring_.size(); }
  bool finished() const { return ended_ && reduced_ == claimed_; }

  // Under the lock: keeps the first exception that ends the run and stops.
  void fail(std::exception_ptr error) {
    if (!error_) error_ = std::move(error);
    stop_ = true;
    work_cv_.notify_all();
    main_cv_.notify_one();
  }

  // Under the lock: waits for a chunk to work on, claiming it where the
  // workers claim; false when none is left (or the run stops).
  bool next_chunk(std::unique_lock<std::mutex>& lock, std::size_t& chunk) {
    for (;;) {
      if (stop_) return false;
      if (started_ < claimed_) {
        chunk = started_++;
        return true;
      }
      if (ended_) return false;
      if (ready_lane() >= 0) {  // rather than wait for a slot
        reduce_ready(lock);
        continue;
      }
      if (workers_claim_ && window_open()) {
        Slot& slot = slot_of(claimed_);
        bool got = false;
        try {
          got = source_.claim(slot.chunk);
        } catch (...) {
          fail(std::current_exception());
          return false;
        }
        if (got) {
          slot.state = SlotState::kClaimed;
          ++claimed_;
          continue;
        }
        ended_ = true;
        work_cv_.notify_all();
        if (finished()) main_cv_.notify_one();
        return false;
      }
      work_cv_.wait(lock);
    }
  }

  // Under the lock: a lane whose next chunk is done and that no worker
  // reduces, or -1.
  int ready_lane() const {
    if (stop_) return -1;
    for (std::size_t g = 0; g < lane_next_.size(); ++g) {
      const std::size_t chunk = lane_next_[g];
      if (!lane_busy_[g] && chunk < claimed_ &&
          ring_[chunk % ring_.size()].state == SlotState::kDone)
        return static_cast<int>(g);
    }
    return -1;
  }

  // Under the lock: while a lane is ready, reduces its chunks done from its
  // next one on, in input order, freeing the slots every lane has passed.
  void reduce_ready(std::unique_lock<std::mutex>& lock) {
    for (int lane; (lane = ready_lane()) >= 0;) {
      const auto g = static_cast<std::size_t>(lane);
      lane_busy_[g] = 1;
      while (!stop_ && lane_next_[g] < claimed_ &&
             slot_of(lane_next_[g]).state == SlotState::kDone) {
        Slot& slot = slot_of(lane_next_[g]);
        const int index = static_cast<int>(lane_next_[g] % ring_.size());
        lock.unlock();
        std::exception_ptr error;
        try {
          if (!slot.empty) {
            if (lane == 0)
              task_.reduce(index);
            else
              task_.reduce_lane(index, lane);
          }
        } catch (...) {
          error = std::current_exception();
        }
        lock.lock();
        if (error) {
          fail(std::move(error));
          break;
        }
        ++lane_next_[g];
        free_passed();
      }
      lane_busy_[g] = 0;
    }
    if (finished()) main_cv_.notify_one();
  }

  // Under the lock: frees the slots of the chunks every lane has reduced.
  void free_passed() {
    const std::size_t passed =
        *std::min_element(lane_next_.begin(), lane_next_.end());
    for (; reduced_ < passed; ++reduced_) {
      slot_of(reduced_).state = SlotState::kFree;
      if (workers_claim_)
        work_cv_.notify_one();
      else
        main_cv_.notify_one();
    }
  }

  // Starts worker `w` on its stack; throws as std::thread would.
  void start(int w) {
    starts_.push_back({this, w});
    workers_.push_back(pool_thread_start(*memory_, static_cast<std::size_t>(w),
                                         &Pool::run_worker, &starts_.back()));
  }

  struct Start {
    Pool* pool;
    int worker;
  };
  static void* run_worker(void* start) {
    const Start* s = static_cast<const Start*>(start);
    s->pool->serve(s->worker);
    return nullptr;
  }

  void serve(int worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_cv_.wait(lock, [this] { return open_ || stop_; });
    std::size_t k = 0;
    // Where the workers claim, they also read the bytes: into a buffer of
    // their own, lent to the slot's chunk until the task's work is done.
    std::vector<unsigned char>& own =
        memory_->buffers[static_cast<std::size_t>(worker)];
    while (next_chunk(lock, k)) {
      lock.unlock();
      Slot& slot = slot_of(k);
      Chunk& chunk = slot.chunk;
      if (workers_claim_) chunk.bytes.swap(own);
      try {
        source_.fill(chunk);
      } catch (const std::bad_alloc&) {
        chunk.start = 0;
        chunk.size = 0;
        chunk.no_memory = true;
      }
      // A range inside a long record holds none: its chunk is empty.
      const bool empty = chunk.size == 0 && !chunk.fails && !chunk.no_memory;
      if (!empty) task_.work(worker, static_cast<int>(k % ring_.size()), chunk);
      if (workers_claim_) chunk.bytes.swap(own);
      lock.lock();
      slot.state = SlotState::kDone;
      slot.empty = empty;
      reduce_ready(lock);
    }
  }

  ChunkSource& source_;
  ChunkTask& task_;
  std::vector<Slot> ring_;
  const bool workers_claim_;  // the workers claim (else the calling thread)
  std::unique_ptr<WorkerMemory> memory_;  // the workers' stacks, buffers
  std::vector<Start> starts_;             // the workers' arguments
  std::vector<pthread_t> workers_;
  std::mutex mutex_;
  std::condition_variable work_cv_;     // workers: a chunk or a slot to claim
  std::condition_variable main_cv_;     // the calling thread: a slot, the end
  std::size_t claimed_ = 0;             // chunks claimed
  std::size_t started_ = 0;             // chunks taken by a worker
  std::size_t reduced_ = 0;             // chunks every lane has reduced
  std::vector<std::size_t> lane_next_;  // per lane: the next chunk
  std::vector<char> lane_busy_;         // per lane: a worker reduces
  bool ended_ = false;                  // the source has no more chunks
  bool open_ = false;                   // every worker was made
  bool stop_ = false;
  std::exception_ptr error_;  // what ended the run early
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
  chunk.start = 0;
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

std::ptrdiff_t chunk_read_more(const ReadAt& read, Chunk& chunk,
                               std::size_t size, std::uint64_t offset) {
  const std::size_t used = chunk.start + chunk.size;
  if (chunk.bytes.size() < used + size) chunk.bytes.resize(used + size);
  const std::ptrdiff_t n = read(chunk.bytes.data() + used, size, offset);
  if (n > 0) chunk.size += static_cast<std::size_t>(n);
  return n;
}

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
    chunk.size = 0;  // bytes inside a record read before: dropped
    const std::size_t want =
        last ? chunk_size_ : static_cast<std::size_t>(end - at);
    const std::ptrdiff_t n = chunk_read_more(read_, chunk, want, at);
    if (n <= 0) {
      chunk.size = 0;
      chunk.fails = n < 0;
      return false;
    }
    at += static_cast<std::uint64_t>(n);
    const unsigned char* b = chunk.bytes.data();
    for (std::size_t i = 0; i < chunk.size; ++i) {
      if (!chunk_boundary(classes_[b[i]])) continue;
      chunk.start = i + 1;
      chunk.size -= i + 1;
      return true;
    }
  }
  chunk.size = 0;
  return false;
}

void FileRanges::fill(Chunk& chunk) const {
  chunk.start = 0;
  chunk.size = 0;
  chunk.fails = false;
  chunk.no_memory = false;
  // Room for the range and the first block past it at once: a buffer
  // reused for every chunk is not moved as it grows.
  if (chunk.bytes.size() < chunk_size_ + kChunkTailBlock)
    chunk.bytes.resize(chunk_size_ + kChunkTailBlock);
  std::uint64_t at = start_ + chunk.range * chunk_size_;  // after the bytes
  const std::uint64_t end = at + chunk_size_;  // the next range's start
  const bool last = chunk.range + 1 == ranges_;
  if (chunk.range > 0 && !seek_start(chunk, at, last)) return;
  // The rest of the range (the last one runs to the end of the file).
  while (last || at < end) {
    const std::size_t want =
        last ? chunk_size_ : static_cast<std::size_t>(end - at);
    const std::ptrdiff_t n = chunk_read_more(read_, chunk, want, at);
    chunk.fails = n < 0;
    if (n <= 0) return;
    at += static_cast<std::uint64_t>(n);
  }
  // Past the range's end up to the first boundary byte from there on.
  for (std::size_t block = kChunkTailBlock;;
       block = std::min(2 * block, chunk_size_ + kChunkTailBlock)) {
    const std::size_t from = chunk.size;
    const std::uint64_t from_at = at;  // the file offset of byte `from`
    const std::ptrdiff_t n = chunk_read_more(read_, chunk, block, at);
    chunk.fails = n < 0;
    if (n <= 0) return;
    at += static_cast<std::uint64_t>(n);
    const unsigned char* b = chunk.data();
    for (std::size_t i = from; i < chunk.size; ++i) {
      if (chunk_boundary(classes_[b[i]])) {
        chunk.size = i + 1;
        skip_before((from_at + (i - from) - start_) / chunk_size_);
        return;
      }
    }
  }
}

std::size_t chunk_spread(std::size_t chunk_size, std::uint64_t bytes,
                         int workers) {
  if (workers <= 1 || chunk_size <= kChunkSpreadFloor) return chunk_size;
  const std::uint64_t ranges =
      kChunkSpreadRanges * static_cast<std::uint64_t>(workers);
  const std::uint64_t share = bytes / ranges;
  if (share >= chunk_size) return chunk_size;
  return std::max(kChunkSpreadFloor, static_cast<std::size_t>(share));
}

std::unique_ptr<ChunkSource> chunk_source(const TableReader* reader,
                                          std::size_t chunk_size, int workers) {
  const auto unread =
      static_cast<std::size_t>(reader->read_end - reader->read_pos);
  try {
    struct stat info {};
    const int fd = reader->file ? fileno(reader->file) : -1;
    const off_t pos = fd >= 0 ? ftello(reader->file) : -1;
    // A file that refuses pread (ESPIPE on some special file systems) is
    // read as a stream.
    unsigned char probe = 0;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && pos >= 0 &&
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
      const auto start = static_cast<std::uint64_t>(pos) - unread;
      const auto end = static_cast<std::uint64_t>(info.st_size);
      if (end > start)
        chunk_size = chunk_spread(chunk_size, end - start, workers);
      if (reader->csv)
        return std::make_unique<CsvRanges>(std::move(read), start, end,
                                           reader->classes, chunk_size);
      return std::make_unique<FileRanges>(std::move(read), start, end,
                                          reader->classes, chunk_size);
    }
#ifdef F_SETPIPE_SZ
    // A pipe's writer and this reader trade the table in the pipe's
    // capacity at a time: a larger one takes fewer turns of the two.
    if (fd >= 0 && S_ISFIFO(info.st_mode) &&
        fcntl(fd, F_GETPIPE_SZ) < kPipeCapacity)
      (void)fcntl(fd, F_SETPIPE_SZ, kPipeCapacity);  // where it is allowed
#endif
    return std::make_unique<StreamChunks>(reader->file, reader->read_pos,
                                          unread, reader->classes, chunk_size,
                                          reader->csv != 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void run_chunks(ChunkSource& source, ChunkTask& task, int threads, int slots) {
  threads = std::max(threads, 1);
  Pool pool(source, task, threads, std::max(slots, threads));
  pool.run();
}

int online_cores() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// The parallel pass. Slots are filled with chunks in input order and handed
// to the workers through one queue; the calling thread reduces the slots in
// the same order, so a slot is refilled only after its results were taken.
// Every change of a slot's state happens under the one mutex, which orders
// the workers' writes to a slot before the reduction reads them.
//
// A chunk ends just after a boundary byte: a record separator that is no
// field separator and no blank is always read as the end of a record (or of
// a comment line), so the byte after it starts a record for a fresh reader
// exactly as it does for one that read everything before it.
#include "tool/parallel.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "io/tabread.h"

namespace {

enum class SlotState { kFree, kQueued, kDone };

struct Slot {
  Chunk chunk;                         // the bytes of the chunk
  SlotState state = SlotState::kFree;  // where the chunk stands
};

// The workers and what they share; joined on destruction, also when the
// reduction ends the run.
class Pool {
 public:
  Pool(ChunkTask& task, std::vector<Slot>& slots, int threads)
      : task_(task), slots_(slots) {
    workers_.reserve(static_cast<std::size_t>(threads));
    for (int w = 0; w < threads; ++w)
      workers_.emplace_back([this, w] { serve(w); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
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

  void wait_done(int slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    done_cv_.wait(lock, [&s] { return s.state == SlotState::kDone; });
    s.state = SlotState::kFree;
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
      task_.work(worker, slot, slots_[static_cast<std::size_t>(slot)].chunk);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[static_cast<std::size_t>(slot)].state = SlotState::kDone;
      }
      done_cv_.notify_all();
    }
  }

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

ChunkSource::ChunkSource(std::FILE* file, const unsigned char* carry,
                         std::size_t carry_size,
                         const std::array<int32_t, 256>& classes,
                         std::size_t chunk_size)
    : file_(file),
      carry_(carry, carry + carry_size),
      classes_(classes),
      chunk_size_(std::max<std::size_t>(chunk_size, 1)) {
  if (!file_) done_ = true;
}

bool ChunkSource::next(Chunk& chunk) {
  std::size_t size = carry_.size();
  if (chunk.bytes.size() < size) chunk.bytes.resize(size);
  std::copy(carry_.begin(), carry_.end(), chunk.bytes.begin());
  carry_.clear();
  chunk.fails = false;
  std::size_t target = chunk_size_;
  std::size_t scanned = 0;  // bytes known to hold no boundary
  for (;;) {
    while (!done_ && size < target) {
      if (chunk.bytes.size() < target) chunk.bytes.resize(target);
      std::size_t n =
          std::fread(chunk.bytes.data() + size, 1, target - size, file_);
      size += n;
      if (n == 0 || size < target) {
        if (std::ferror(file_)) {
          done_ = true;
          fails_ = true;
        } else if (std::feof(file_)) {
          done_ = true;
        }
      }
    }
    if (done_) {
      // The rest of the input is the last chunk; a read error follows it.
      chunk.size = size;
      chunk.fails = fails_;
      fails_ = false;
      return size > 0 || chunk.fails;
    }
    std::size_t end = size;
    while (end > scanned && !chunk_boundary(classes_[chunk.bytes[end - 1]]))
      --end;
    if (end > scanned) {
      carry_.assign(chunk.bytes.begin() + static_cast<std::ptrdiff_t>(end),
                    chunk.bytes.begin() + static_cast<std::ptrdiff_t>(size));
      chunk.size = end;
      return true;
    }
    scanned = size;
    target = size + chunk_size_;
  }
}

void run_chunks(ChunkSource& source, ChunkTask& task, int threads, int slots) {
  threads = std::max(threads, 1);
  slots = std::max(slots, threads);
  std::vector<Slot> ring(static_cast<std::size_t>(slots));
  Pool pool(task, ring, threads);
  std::size_t read = 0;     // chunks read
  std::size_t reduced = 0;  // chunks reduced
  bool ended = false;
  const auto n = static_cast<std::size_t>(slots);
  for (;;) {
    while (!ended && read - reduced < n) {
      const int slot = static_cast<int>(read % n);
      if (!source.next(ring[static_cast<std::size_t>(slot)].chunk)) {
        ended = true;
        break;
      }
      pool.submit(slot);
      ++read;
    }
    if (reduced == read) break;
    const int slot = static_cast<int>(reduced % n);
    pool.wait_done(slot);
    task.reduce(slot);
    ++reduced;
  }
}

int online_cores() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

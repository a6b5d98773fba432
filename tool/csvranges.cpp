// CSV ranges. Range r is the bytes [start + r * size, start + (r + 1) *
// size) (the last one to the end of the file). A range's function maps each
// state the CSV reader could stand in before its first byte to the state
// after its last one; the state at range 0's start is a record start, and
// the state at range r + 1's start is range r's function of the state at
// range r's start. Every range is claimed and filled (none is passed over),
// so the functions arrive for ranges 0, 1, 2 ... in some order, each
// computed without waiting; the state of the first range not yet known
// advances, under the one mutex, whenever that range's function is there.
// A worker waits only for the ranges before its own; when the first range
// of unknown state is late (its worker slow or off its core), a waiting
// worker reads it and computes its function itself (one at a time), and
// keeps the state at its start for its own worker, which then waits for
// nothing. The same bytes give the same function, whoever computes it. A chunk
// runs from the first record start at or after its range's start to the first
// one at or after the next range's start, so the chunks are the table's bytes
// in order and each begins where the reader of the whole table begins a record.
// A range that cannot be read (or held) has no function: the state after it is
// lost, and the chunks after it are empty and fail.
#include "tool/csvranges.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

using S = CsvState;
// The state after a range that could not be read.
constexpr S kLost = static_cast<S>(kCsvStates);

}  // namespace

CsvRanges::CsvRanges(ReadAt read, std::uint64_t start, std::uint64_t end,
                     const std::array<int32_t, 256>& classes,
                     std::size_t chunk_size,
                     std::chrono::microseconds help_after)
    : read_(std::move(read)),
      start_(start),
      cuts_(classes),
      chunk_size_(std::max<std::size_t>(chunk_size, 1)),
      ranges_(end > start ? (end - start - 1) / chunk_size_ + 1 : 1),
      help_after_(help_after) {}

bool CsvRanges::claim(Chunk& chunk) {
  if (next_ == ranges_) return false;
  chunk.range = next_++;
  return true;
}

bool CsvRanges::read_range(Chunk& chunk, bool last) const {
  // Room for the range and the first block past it at once.
  if (chunk.bytes.size() < chunk_size_ + kChunkTailBlock)
    chunk.bytes.resize(chunk_size_ + kChunkTailBlock);
  std::uint64_t at = start_ + chunk.range * chunk_size_;
  const std::uint64_t end = at + chunk_size_;
  while (last || at < end) {
    const std::size_t want =
        last ? chunk_size_ : static_cast<std::size_t>(end - at);
    const std::ptrdiff_t n = chunk_read_more(read_, chunk, want, at);
    if (n < 0) return false;
    if (n == 0) break;
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool CsvRanges::advance() const {
  bool moved = false;
  while (waiting_ && waiting_->range == known_) {
    Waiter* first = waiting_;
    waiting_ = first->next;
    first->state = state_;
    first->known = true;
    if (state_ != kLost) state_ = first->ends[static_cast<std::size_t>(state_)];
    ++known_;
    moved = true;
  }
  return moved;
}

bool CsvRanges::function_of(std::uint64_t range,
                            std::array<CsvState, kCsvStates>& ends) const {
  try {
    Chunk chunk;
    chunk.range = range;
    if (!read_range(chunk, false)) return false;
    ends = cuts_.ends(chunk.bytes.data(), 0, chunk.size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CsvRanges::help(std::unique_lock<std::mutex>& lock) const {
  const std::uint64_t range = known_;
  helping_ = range;
  lock.unlock();
  std::array<CsvState, kCsvStates> ends{};
  bool done = function_of(range, ends);
  lock.lock();
  helping_ = kNoRange;
  if (done && known_ == range) {  // its worker has not come yet
    try {
      helped_.emplace_back(range, state_);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (state_ != kLost) state_ = ends[static_cast<std::size_t>(state_)];
    ++known_;
    advance();
    known_cv_.notify_all();
  }
  return done;
}

void CsvRanges::publish(Waiter& w) const {
  std::unique_lock<std::mutex> lock(mutex_);
  if (w.range < known_) {  // passed by a worker that helped
    const auto it =
        std::find_if(helped_.begin(), helped_.end(),
                     [&w](const auto& h) { return h.first == w.range; });
    w.state = it == helped_.end() ? kLost : it->second;  // (never lost)
    w.known = true;
    if (it != helped_.end()) helped_.erase(it);
    return;
  }
  Waiter** place = &waiting_;
  while (*place && (*place)->range < w.range) place = &(*place)->next;
  w.next = *place;
  *place = &w;
  if (advance()) known_cv_.notify_all();
  bool helps = true;
  while (!w.known) {
    if (!helps) {
      known_cv_.wait(lock, [&w] { return w.known; });
      break;
    }
    known_cv_.wait_for(lock, help_after_, [&w] { return w.known; });
    if (!w.known && helping_ != known_) helps = help(lock);
  }
}

void CsvRanges::read_tail(Chunk& chunk, std::uint64_t at, S state) const {
  for (std::size_t block = kChunkTailBlock;;
       block = std::min(2 * block, chunk_size_ + kChunkTailBlock)) {
    const std::size_t from = chunk.start + chunk.size;
    const std::ptrdiff_t n = chunk_read_more(read_, chunk, block, at);
    chunk.fails = n < 0;
    if (n <= 0) return;
    at += static_cast<std::uint64_t>(n);
    const std::size_t end = chunk.start + chunk.size;
    const std::size_t p =
        cuts_.first_start(state, chunk.bytes.data(), from, end);
    if (p != CsvCuts::kNone) {
      chunk.size = p - chunk.start;
      return;
    }
  }
}

void CsvRanges::fill(Chunk& chunk) const {
  chunk.start = 0;
  chunk.size = 0;
  chunk.fails = false;
  chunk.no_memory = false;
  const bool last = chunk.range + 1 == ranges_;
  Waiter w;
  w.range = chunk.range;
  bool read = false;
  try {
    read = read_range(chunk, last);
  } catch (const std::bad_alloc&) {
    chunk.no_memory = true;
  }
  if (read && !last) {
    w.ends = cuts_.ends(chunk.bytes.data(), 0, chunk.size);
  } else {
    w.ends.fill(kLost);  // (the last range's function is never needed)
  }
  publish(w);
  const std::size_t size = chunk.size;
  chunk.size = 0;
  if (chunk.no_memory) return;
  if (w.state == kLost) {
    chunk.fails = true;
    return;
  }
  // The first record start at or after the range's start.
  S s = w.state;
  std::size_t first = 0;
  if (s != S::kRecord) {
    first = cuts_.first_start(s, chunk.bytes.data(), 0, size);
    if (first == CsvCuts::kNone || (first == size && (read && !last))) {
      chunk.fails = !read;
      return;  // inside a record that began before the range
    }
  }
  chunk.start = first;
  chunk.size = size - first;
  if (!read) {
    chunk.fails = true;
    return;
  }
  if (last) return;
  // The state after the range: its record goes on up to a record start.
  s = w.ends[static_cast<std::size_t>(w.state)];
  if (s != S::kRecord)
    read_tail(chunk, start_ + (chunk.range + 1) * chunk_size_, s);
}

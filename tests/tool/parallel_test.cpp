// Cutting a table into chunks: a seekable file's ranges, each read on its
// own, give the file's bytes in order, each chunk whole records (cut just
// after a boundary byte), whatever the range size, the lengths of the reads
// and the order in which the ranges are read; a read error ends the bytes
// exactly where the file could not be read.
#include "tool/parallel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "io/tabread.h"
#include "support/harness.h"
#include "support/readat.h"

namespace {

using support::reader_of;

struct Cut {
  std::vector<std::string> chunks;  // in input order
  int first_failing = -1;           // the first chunk that fails, or -1
};

// How the ranges are claimed and filled: all claimed first, then filled in
// a shuffled order (on one or two threads), or each filled as it is claimed
// (so that ranges inside a long record are passed over).
enum class Order { kShuffled, kTwoThreads, kAsClaimed };

Cut cut(FileRanges& ranges, unsigned seed, Order order) {
  std::vector<Chunk> chunks;
  for (Chunk c; ranges.claim(c);) {
    if (order == Order::kAsClaimed) ranges.fill(c);
    chunks.push_back(c);
  }
  if (order != Order::kAsClaimed) {
    EXPECT_EQ(chunks.size(), ranges.count());
    std::vector<std::size_t> shuffled(chunks.size());
    std::iota(shuffled.begin(), shuffled.end(), 0);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
    auto fill = [&](std::size_t from, std::size_t step) {
      for (std::size_t i = from; i < shuffled.size(); i += step)
        ranges.fill(chunks[shuffled[i]]);
    };
    std::thread other;
    if (order == Order::kTwoThreads) other = std::thread(fill, 1, 2);
    fill(0, order == Order::kTwoThreads ? 2 : 1);
    if (other.joinable()) other.join();
  }
  Cut out;
  for (const Chunk& c : chunks) {
    if (c.fails && out.first_failing < 0)
      out.first_failing = static_cast<int>(out.chunks.size());
    out.chunks.emplace_back(c.data(),
                            c.data() + static_cast<std::ptrdiff_t>(c.size));
  }
  return out;
}

Cut cut(const std::string& data, std::size_t start, std::size_t chunk_size,
        std::size_t piece = 1 << 20, std::size_t fail_at = std::string::npos,
        Order order = Order::kShuffled) {
  FileRanges ranges(reader_of(data, piece, fail_at), start, data.size(),
                    kTrdDefaultClasses, chunk_size);
  return cut(ranges, 1, order);
}

std::vector<std::string> non_empty(std::vector<std::string> chunks) {
  std::erase(chunks, std::string());
  return chunks;
}

// A chunk holds whole records: it ends just after a boundary byte (the
// last non-empty one may end with the input instead).
void expect_whole_records(const std::vector<std::string>& chunks) {
  std::size_t last = chunks.size();
  while (last > 0 && chunks[last - 1].empty()) --last;
  for (std::size_t k = 0; k + 1 < last; ++k)
    if (!chunks[k].empty()) {
      EXPECT_EQ(chunks[k].back(), '\n') << "chunk " << k;
    }
}

TEST(FileRanges, CutsAtTheFirstBoundaryFromEachRangeStart) {
  struct Case {
    const char* name;
    std::string data;
    std::size_t start;
    std::size_t chunk_size;
    std::vector<std::string> chunks;
  };
  const std::vector<Case> cases = {
      // Ranges [0,3) [3,6) [6,9): each one's first boundary is its last byte.
      {"a boundary on a range's last byte",
       "aa\nbb\ncc\n",
       0,
       3,
       {"aa\nbb\n", "cc\n", ""}},
      // Ranges [0,2) [2,4) [4,6): each range after the first begins just
      // after a boundary, which is no boundary at or after its start.
      {"a boundary just before a range's start",
       "a\nb\nc\n",
       0,
       2,
       {"a\nb\n", "c\n", ""}},
      {"a boundary on a range's first byte",
       "ab\n\ncd\n",
       0,
       3,
       {"ab\n\n", "cd\n", ""}},
      // Ranges [0,2) [2,4) [4,6) [6,8) [8,10): the record from 0 to 8 spans
      // four of them; the ranges inside it give empty chunks.
      {"a record longer than its range",
       "aaaaaaa\nb\n",
       0,
       2,
       {"aaaaaaa\n", "", "", "b\n", ""}},
      {"no boundary at all", "a bc d", 0, 2, {"a bc d", "", ""}},
      {"no boundary in the last range", "ab\ncd", 0, 3, {"ab\ncd", ""}},
      {"blanks and field separators are no boundaries",
       "a\r b\t,c\n",
       0,
       2,
       {"a\r b\t,c\n", "", "", ""}},
      {"the start after a first record",
       "x y\n1 2\n3 4\n",
       4,
       3,
       {"1 2\n", "3 4\n", ""}},
      {"nothing after the start", "x y\n", 4, 3, {""}},
      {"an empty file", "", 0, 5, {""}},
      {"one range", "1\n2\n3", 0, 100, {"1\n2\n3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {1, 2, 1000}) {
      SCOPED_TRACE("reads of " + std::to_string(piece));
      const Cut got = cut(c.data, c.start, c.chunk_size, piece);
      EXPECT_EQ(got.chunks, c.chunks);
      EXPECT_EQ(got.first_failing, -1);
      // Filled as claimed, the ranges inside a record are passed over.
      const Cut claimed = cut(c.data, c.start, c.chunk_size, piece,
                              std::string::npos, Order::kAsClaimed);
      EXPECT_EQ(non_empty(claimed.chunks), non_empty(c.chunks));
    }
  }
}

// Random tables of short and long records, random range sizes, read
// lengths and orders: the chunks are the bytes from the start in order.
TEST(FileRanges, ChunksAreTheBytesInOrderForAnyCut) {
  std::mt19937 gen(20261221);
  const std::string alphabet = "0123456789 ,\t\r#\n\n";
  for (int trial = 0; trial < 400; ++trial) {
    std::string data;
    const int records = static_cast<int>(gen() % 40);
    for (int r = 0; r < records; ++r) {
      const std::size_t length = gen() % 4 == 0 ? gen() % 200 : gen() % 12;
      for (std::size_t i = 0; i < length; ++i)
        data += alphabet[gen() % (alphabet.size() - 2)];
      if (r + 1 < records || gen() % 2) data += '\n';
    }
    // The start: 0 or just after some boundary.
    std::size_t start = 0;
    if (gen() % 2) {
      const std::size_t at = data.find('\n', gen() % (data.size() + 1));
      if (at != std::string::npos) start = at + 1;
    }
    const std::size_t chunk_size = 1 + gen() % 64;
    const std::size_t piece = 1 + gen() % 100;
    SCOPED_TRACE("trial " + std::to_string(trial));
    FileRanges ranges(reader_of(data, piece), start, data.size(),
                      kTrdDefaultClasses, chunk_size);
    const Cut got = cut(ranges, static_cast<unsigned>(trial),
                        static_cast<Order>(trial % 3));
    EXPECT_EQ(got.first_failing, -1);
    EXPECT_EQ(
        std::accumulate(got.chunks.begin(), got.chunks.end(), std::string()),
        data.substr(start));
    expect_whole_records(got.chunks);
  }
}

// A read error anywhere: the chunks before the first failing one and its
// own bytes are the file's bytes up to the error, in order.
TEST(FileRanges, AReadErrorEndsTheBytesWhereItHappens) {
  std::string data;
  for (int r = 0; r < 60; ++r) data += std::string(1 + r % 13, 'a') + "\n";
  for (std::size_t chunk_size : {1, 7, 50, 2000}) {
    for (std::size_t fail_at = 0; fail_at < data.size(); fail_at += 11) {
      SCOPED_TRACE("chunk " + std::to_string(chunk_size) + " error at " +
                   std::to_string(fail_at));
      const Cut got = cut(data, 0, chunk_size, 5, fail_at);
      ASSERT_GE(got.first_failing, 0);
      // The chunks before it hold whole records.
      for (int k = 0; k < got.first_failing; ++k) {
        const std::string& c = got.chunks[static_cast<std::size_t>(k)];
        EXPECT_TRUE(c.empty() || c.back() == '\n') << "chunk " << k;
      }
      std::string before;
      for (int k = 0; k <= got.first_failing; ++k)
        before += got.chunks[static_cast<std::size_t>(k)];
      EXPECT_EQ(before, data.substr(0, fail_at));
    }
  }
}

// The source of a reader that read a first record from a stream which did
// not start at the file's start (standard input after another reader):
// the chunks are the bytes after what the reader read.
TEST(FileRanges, AReaderOfAFileStartsAfterWhatItRead) {
  harness::TempDir dir;
  const std::string data = "skipped\nx y\n1 2\n3 4\n5 6\n";
  const std::string path = dir.write("data", data);
  for (std::size_t chunk_size : {1, 3, 100}) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fseek(file, 8, SEEK_SET), 0);
    ReaderPtr reader(trd_create());
    ASSERT_EQ(trd_open(reader.get(), file, "data"), 0);
    ASSERT_EQ(trd_read(reader.get()), DELIM_FIELD);
    ASSERT_EQ(trd_read(reader.get()), DELIM_RECORD);  // the record "x y"
    std::unique_ptr<ChunkSource> source =
        chunk_source(reader.get(), chunk_size);
    ASSERT_NE(source, nullptr);
    auto* ranges = dynamic_cast<FileRanges*>(source.get());
    ASSERT_NE(ranges, nullptr);
    const Cut got = cut(*ranges, 3, Order::kShuffled);
    EXPECT_EQ(
        std::accumulate(got.chunks.begin(), got.chunks.end(), std::string()),
        "1 2\n3 4\n5 6\n");
  }
}

#ifdef F_SETPIPE_SZ
// A table on a pipe is read in larger turns: the source widens the pipe to
// 1 MiB where it was narrower, and leaves a wider one as it was; the chunks
// are the bytes after what the reader read.
TEST(StreamChunks, APipeIsWidenedNotNarrowed) {
  for (const int before : {65536, 2 << 20}) {
    SCOPED_TRACE(before);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int set = fcntl(ends[0], F_SETPIPE_SZ, before);
    if (set < before) {  // a limit of this machine: nothing to see
      close(ends[0]);
      close(ends[1]);
      continue;
    }
    const std::string data = "x y\n1 2\n3 4\n";
    ASSERT_EQ(write(ends[1], data.data(), data.size()),
              static_cast<ssize_t>(data.size()));
    close(ends[1]);
    std::FILE* file = fdopen(ends[0], "rb");
    ASSERT_NE(file, nullptr);
    ReaderPtr reader(trd_create());
    ASSERT_EQ(trd_open(reader.get(), file, "pipe"), 0);
    ASSERT_EQ(trd_read(reader.get()), DELIM_FIELD);
    ASSERT_EQ(trd_read(reader.get()), DELIM_RECORD);  // the record "x y"
    std::unique_ptr<ChunkSource> source = chunk_source(reader.get(), 4, 2);
    ASSERT_NE(dynamic_cast<StreamChunks*>(source.get()), nullptr);
    EXPECT_EQ(fcntl(ends[0], F_GETPIPE_SZ), std::max(before, 1 << 20));
    std::string chunks;
    for (Chunk c; source->claim(c);)
      chunks.append(c.data(), c.data() + static_cast<std::ptrdiff_t>(c.size));
    EXPECT_EQ(chunks, "1 2\n3 4\n");
  }
}
#endif

// The range size for a file and a number of workers, over random sizes:
// never above the chunk size (the memory of the chunks in flight stays
// bounded by it) nor below the floor, unchanged for one worker, and else
// small enough for every worker to get its ranges.
TEST(ChunkSpread, GivesEachWorkerItsRangesWithinTheBounds) {
  std::mt19937_64 gen(7);
  for (int i = 0; i < 20000; ++i) {
    const std::size_t chunk_size = 1 + gen() % (std::size_t{1} << (gen() % 31));
    const std::uint64_t bytes = gen() % (std::uint64_t{1} << (gen() % 40));
    const int workers = 1 + static_cast<int>(gen() % 1024);
    SCOPED_TRACE(std::to_string(chunk_size) + " " + std::to_string(bytes) +
                 " " + std::to_string(workers));
    const std::size_t size = chunk_spread(chunk_size, bytes, workers);
    EXPECT_LE(size, chunk_size);
    EXPECT_GE(size, std::min(chunk_size, kChunkSpreadFloor));
    EXPECT_EQ(chunk_spread(chunk_size, bytes, 1), chunk_size);
    const std::uint64_t ranges = bytes / size + (bytes % size != 0);
    const std::uint64_t wanted =
        kChunkSpreadRanges * static_cast<std::uint64_t>(workers);
    if (workers > 1 && size > kChunkSpreadFloor) {
      EXPECT_GE(ranges, wanted);
    }
    if (size < chunk_size) {
      EXPECT_LE(ranges, wanted + 1);
    }
  }
}

// Through a reader of a file: 1 MiB at the default chunk size makes 4
// ranges for one worker and more for more of them, down to ranges of the
// floor; the chunks are the file's bytes in order either way.
TEST(ChunkSpread, AFilesRangesFollowTheWorkers) {
  harness::TempDir dir;
  std::string data;
  for (int i = 0; data.size() < (std::size_t{1} << 20); ++i)
    data += std::to_string(i % 1000) + " " + std::to_string(i) + "\n";
  data.resize(std::size_t{1} << 20);
  data.back() = '\n';
  const std::string path = dir.write("data", data);
  const std::size_t chunk_size = std::size_t{256} << 10;
  const struct {
    int workers;
    std::uint64_t ranges;
  } cases[] = {{1, 4}, {2, 16}, {3, 25}, {4, 32}, {15, 32}, {1024, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workers);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ReaderPtr reader(trd_create());
    ASSERT_EQ(trd_open(reader.get(), file, "data"), 0);
    std::unique_ptr<ChunkSource> source =
        chunk_source(reader.get(), chunk_size, c.workers);
    ASSERT_NE(source, nullptr);
    auto* ranges = dynamic_cast<FileRanges*>(source.get());
    ASSERT_NE(ranges, nullptr);
    EXPECT_EQ(ranges->count(), c.ranges);
    const Cut got = cut(*ranges, 5, Order::kShuffled);
    expect_whole_records(got.chunks);
    EXPECT_EQ(
        std::accumulate(got.chunks.begin(), got.chunks.end(), std::string()),
        data);
  }
}

// Chunks as a list gives them: the bytes, and whether a read fails after
// them or they could not be held.
struct ListedChunk {
  std::string bytes;
  bool fails = false;
  bool no_memory = false;
};

// Claimed by the calling thread (as a pipe is) or by the workers (as a
// file's ranges are).
class ListSource final : public ChunkSource {
 public:
  ListSource(std::vector<ListedChunk> list, bool on_workers)
      : list_(std::move(list)), on_workers_(on_workers) {}
  bool claim(Chunk& chunk) override {
    if (next_ == list_.size()) return false;
    chunk.range = next_++;
    return true;
  }
  bool claims_on_workers() const override { return on_workers_; }
  void fill(Chunk& chunk) const override {
    const ListedChunk& c = list_[chunk.range];
    chunk.bytes.assign(c.bytes.begin(), c.bytes.end());
    chunk.start = 0;
    chunk.size = c.bytes.size();
    chunk.fails = c.fails;
    chunk.no_memory = c.no_memory;
  }

 private:
  std::vector<ListedChunk> list_;
  std::size_t next_ = 0;
  bool on_workers_;
};

// A chunk as a worker saw it: its bytes, then whether a read error or a
// lack of memory ended it.
std::string described(const Chunk& chunk) {
  std::string s(chunk.data(),
                chunk.data() + static_cast<std::ptrdiff_t>(chunk.size));
  if (chunk.fails) s += "<fails>";
  if (chunk.no_memory) s += "<no memory>";
  return s;
}

// Keeps each slot's chunk as the worker saw it; the reduction lists them,
// notes whether two reductions ever overlapped, and throws at the chunk
// whose bytes are `throw_at`.
class ListTask final : public ChunkTask {
 public:
  // The chunks of `list` on `threads` workers with 2 slots per worker.
  ListTask(const std::vector<ListedChunk>& list, int threads,
           std::string throw_at = "")
      : seen_(2 * static_cast<std::size_t>(threads)),
        throw_at_(std::move(throw_at)) {
    // What the other workers can do while the first chunk holds its slot:
    // the chunks of the other slots.
    for (std::size_t k = 1; threads > 1 && k < seen_.size() && k < list.size();
         ++k)
      if (!list[k].bytes.empty() || list[k].fails || list[k].no_memory)
        ++others_;
  }
  void work(int /*worker*/, int slot, const Chunk& chunk) override {
    seen_[static_cast<std::size_t>(slot)] = described(chunk);
    // Chunk 0 is slow: it ends only after every other chunk that fits in
    // the slots was worked on, so those must not wait for it.
    if (chunk.range == 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      slow_done_ = cv_.wait_for(lock, std::chrono::seconds(20),
                                [this] { return worked_ >= others_; });
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      ++worked_;
      cv_.notify_all();
    }
  }
  void reduce(int slot) override {
    if (reducing_.exchange(true)) overlapped = true;
    const std::string& s = seen_[static_cast<std::size_t>(slot)];
    if (!throw_at_.empty() && s == throw_at_) {
      reducing_ = false;
      throw std::runtime_error("ended at " + s);
    }
    reduced.push_back(s);
    reducing_ = false;
  }
  // Whether the slow chunk saw the others worked on.
  bool slow_chunk_waited_for_none() {
    std::lock_guard<std::mutex> lock(mutex_);
    return slow_done_;
  }
  std::vector<std::string> reduced;
  bool overlapped = false;

 private:
  std::vector<std::string> seen_;
  std::string throw_at_;
  std::atomic<bool> reducing_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t others_ = 0;  // chunks worked on beside the slow one
  std::size_t worked_ = 0;  // chunks but the slow one worked on
  bool slow_done_ = false;
};

std::vector<ListedChunk> listed_chunks(std::vector<std::string>& expected) {
  std::vector<ListedChunk> list;
  for (int k = 0; k < 50; ++k) {
    ListedChunk c;
    if (k % 3 != 1) c.bytes = std::to_string(k) + "\n";
    c.fails = k == 40 || k == 47;
    c.no_memory = k == 43;
    if (!c.bytes.empty() || c.fails || c.no_memory)
      expected.push_back(c.bytes + (c.fails ? "<fails>" : "") +
                         (c.no_memory ? "<no memory>" : ""));
    list.push_back(c);
  }
  return list;
}

// The reduction takes the chunks in input order, one at a time, on any
// number of workers, whoever claims them; passes over the empty ones and
// keeps an empty one that failed. A slow first chunk holds up no other.
TEST(RunChunks, ReducesInOrderAndPassesOverEmptyChunks) {
  std::vector<std::string> expected;
  const std::vector<ListedChunk> list = listed_chunks(expected);
  for (bool on_workers : {false, true})
    for (int threads : {1, 2, 5}) {
      SCOPED_TRACE(std::to_string(threads) + " workers" +
                   (on_workers ? ", claiming" : ""));
      ListSource source(list, on_workers);
      ListTask task(list, threads);
      run_chunks(source, task, threads, 2 * threads);
      EXPECT_EQ(task.reduced, expected);
      EXPECT_FALSE(task.overlapped);
      EXPECT_TRUE(task.slow_chunk_waited_for_none());
    }
}

// Keeps each slot's chunk as the worker saw it; every lane lists the chunks
// it reduces and notes whether two of its own reductions ever overlapped.
// Lane 1 is slow now and then, so that the others run ahead of it.
class LaneTask final : public ChunkTask {
 public:
  LaneTask(int threads, int lanes)
      : reduced(static_cast<std::size_t>(lanes)),
        seen_(2 * static_cast<std::size_t>(threads)),
        busy_(static_cast<std::size_t>(lanes)) {}
  void work(int /*worker*/, int slot, const Chunk& chunk) override {
    seen_[static_cast<std::size_t>(slot)] = described(chunk);
  }
  int lanes() const override { return static_cast<int>(reduced.size()); }
  void reduce(int slot) override { reduce_lane(slot, 0); }
  void reduce_lane(int slot, int lane) override {
    const auto g = static_cast<std::size_t>(lane);
    if (busy_[g].exchange(true)) overlapped = true;
    if (lane == 1 && reduced[g].size() % 4 == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    reduced[g].push_back(seen_[static_cast<std::size_t>(slot)]);
    busy_[g] = false;
  }
  std::vector<std::vector<std::string>> reduced;  // per lane
  bool overlapped = false;

 private:
  std::vector<std::string> seen_;
  std::vector<std::atomic<bool>> busy_;
};

// Every lane takes every chunk in input order, one at a time, and a slot
// is reused only once every lane has taken its chunk.
TEST(RunChunks, EveryLaneReducesEveryChunkInOrder) {
  std::vector<std::string> expected;
  const std::vector<ListedChunk> list = listed_chunks(expected);
  for (bool on_workers : {false, true})
    for (int threads : {1, 2, 5})
      for (int lanes : {2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " workers, " +
                     std::to_string(lanes) + " lanes" +
                     (on_workers ? ", claiming" : ""));
        ListSource source(list, on_workers);
        LaneTask task(threads, lanes);
        run_chunks(source, task, threads, 2 * threads);
        for (const std::vector<std::string>& lane : task.reduced)
          EXPECT_EQ(lane, expected);
        EXPECT_FALSE(task.overlapped);
      }
}

// An exception of a reduction ends the run: it leaves run_chunks on the
// calling thread after the chunks before it were reduced, and none after.
TEST(RunChunks, AReductionThatThrowsEndsTheRunThere) {
  std::vector<std::string> expected;
  const std::vector<ListedChunk> list = listed_chunks(expected);
  for (std::size_t at : {std::size_t{0}, std::size_t{7}, expected.size() - 1})
    for (bool on_workers : {false, true})
      for (int threads : {1, 3}) {
        SCOPED_TRACE(expected[at] + ", " + std::to_string(threads) +
                     " workers" + (on_workers ? ", claiming" : ""));
        ListSource source(list, on_workers);
        ListTask task(list, threads, expected[at]);
        try {
          run_chunks(source, task, threads, 2 * threads);
          ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()), "ended at " + expected[at]);
        }
        EXPECT_EQ(task.reduced,
                  std::vector<std::string>(
                      expected.begin(),
                      expected.begin() + static_cast<std::ptrdiff_t>(at)));
      }
}

// A pipe whose second chunk cannot be read (memory runs out) once the
// reduction of the first has ended the run.
class FailingStream final : public ChunkSource {
 public:
  bool claim(Chunk& chunk) override {
    if (next_ == 1) {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait_for(lock, std::chrono::seconds(20), [this] { return ended; });
      throw std::bad_alloc();
    }
    chunk.range = next_++;
    return true;
  }
  void fill(Chunk& chunk) const override {
    chunk.bytes.assign({'0', '\n'});
    chunk.start = 0;
    chunk.size = 2;
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;  // the first chunk's reduction has thrown

 private:
  std::size_t next_ = 0;
};

class EndingTask final : public ChunkTask {
 public:
  explicit EndingTask(FailingStream& source) : source_(source) {}
  void work(int /*worker*/, int /*slot*/, const Chunk& /*chunk*/) override {}
  void reduce(int /*slot*/) override {
    {
      std::lock_guard<std::mutex> lock(source_.mutex);
      source_.ended = true;
    }
    source_.cv.notify_all();
    throw std::runtime_error("the reduction's end");
  }

 private:
  FailingStream& source_;
};

// An exception on the calling thread after a reduction has ended the run
// (whose message is out) gives way to the reduction's.
TEST(RunChunks, AReductionsEndComesBeforeALaterFailureToRead) {
  FailingStream source;
  EndingTask task(source);
  try {
    run_chunks(source, task, 2, 4);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "the reduction's end");
  } catch (const std::bad_alloc&) {
    ADD_FAILURE() << "the failure to read left run_chunks";
  }
}

}  // namespace

// CSV tables on a file cut in parallel: over random tables of quotes, "",
// separators, blanks, comments and CR LF, with quoted runs longer than a
// range or than the whole table and quotes that never close, for random
// range sizes (1 byte up), worker counts and slots, the chunks the workers
// reduce are those of the reader's quoting followed serially from the
// table's start, cut at the first record start at or after each range's
// start, also where waiting workers compute the late ranges' functions
// themselves; a read error ends the bytes exactly where it happens.
#include "tool/csvranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/tabread.h"
#include "support/harness.h"
#include "support/readat.h"

namespace {

using support::reader_of;

// Keeps the bytes of each chunk it reduces, in order.
class Recorder final : public ChunkTask {
 public:
  explicit Recorder(int slots)
      : held_(static_cast<std::size_t>(slots)),
        failed_(static_cast<std::size_t>(slots)) {}
  void work(int /*worker*/, int slot, const Chunk& chunk) override {
    const auto s = static_cast<std::size_t>(slot);
    held_[s].assign(chunk.data(), chunk.data() + chunk.size);
    failed_[s] = chunk.fails;
  }
  void reduce(int slot) override {
    const auto s = static_cast<std::size_t>(slot);
    chunks.push_back(held_[s]);
    fails.push_back(failed_[s]);
  }
  std::vector<std::string> chunks;
  std::vector<bool> fails;

 private:
  std::vector<std::string> held_;
  std::vector<char> failed_;  // no bits shared between slots
};

ReaderPtr csv_reader(const char* fields) {
  ReaderPtr r(trd_create());
  trd_allchs(r.get(), "\\n", fields, " \\t\\r", kTrdNoChars, "#");
  trd_csv(r.get(), 1);
  return r;
}

// A random CSV table: short fields, quoted or not, with "", blanks,
// comments, CR LF; now and then a quoted run of up to `longest` bytes,
// and one table in eight ends inside quotes.
std::string random_csv(std::mt19937& rng, std::size_t longest) {
  static const char* const kPieces[] = {
      "1.5", "a",  "\"x\"", "\"a,b\"", "\"\"\"\"", "\"l\n\"",  ",",  ",",
      ",",   "\n", "\n",    "\r\n",    " ",        "# c \"\n", "\"", "a\"b"};
  std::string t;
  const std::size_t pieces = rng() % 120;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (rng() % 25 == 0) {
      t += '"' + std::string(rng() % (longest + 1), 'q') + "\n\"\n";
    } else {
      t += kPieces[rng() % std::size(kPieces)];
    }
  }
  if (rng() % 8 == 0) t += "\"open, to the end\n1,2\n";
  return t;
}

// The record starts of `t` from `start` on (the reader stands at a record
// start there), one byte at a time: the offsets after which the state is
// a record start.
std::vector<bool> record_starts(const CsvCuts& cuts, const std::string& t,
                                std::size_t start) {
  std::vector<bool> at(t.size() + 1, false);
  at[start] = true;
  CsvState s = CsvState::kRecord;
  for (std::size_t i = start; i < t.size(); ++i) {
    s = cuts.next(s, static_cast<unsigned char>(t[i]));
    at[i + 1] = s == CsvState::kRecord;
  }
  return at;
}

// The non-empty chunks of the serial cut: range r's runs from the first
// record start at or after its start to the first at or after the next's.
std::vector<std::string> serial_chunks(const CsvCuts& cuts,
                                       const std::string& t, std::size_t start,
                                       std::size_t size) {
  const std::vector<bool> at = record_starts(cuts, t, start);
  auto first_from = [&](std::size_t p) {
    while (p < t.size() && !at[p]) ++p;
    return std::min(p, t.size());
  };
  std::vector<std::string> out;
  for (std::size_t b = start; b < t.size(); b += size) {
    const std::size_t from = first_from(b);
    const std::size_t to =
        b + size >= t.size() ? t.size() : first_from(b + size);
    if (to > from) out.push_back(t.substr(from, to - from));
  }
  return out;
}

// A record start of `t` to begin at: 0 or one of the first half's.
std::size_t random_start(std::mt19937& rng, const CsvCuts& cuts,
                         const std::string& t) {
  const std::vector<bool> at = record_starts(cuts, t, 0);
  std::vector<std::size_t> starts;
  for (std::size_t p = 0; p <= t.size() / 2; ++p)
    if (at[p]) starts.push_back(p);
  return starts[rng() % starts.size()];
}

TEST(CsvRanges, ChunksAreTheSerialCutsForAnyRangeSizeAndWorkers) {
  std::mt19937 rng(18);
  for (const char* fields : {",", ", "}) {
    ReaderPtr r = csv_reader(fields);
    const CsvCuts cuts(r->classes);
    for (int round = 0; round < 600; ++round) {
      const std::string t = random_csv(rng, round % 3 ? 20 : 400);
      const std::size_t start = random_start(rng, cuts, t);
      const std::size_t size =
          round % 4 ? 1 + rng() % 9 : 1 + rng() % (t.size() + 20);
      const int threads = 1 + static_cast<int>(rng() % 7);
      const int slots = threads + static_cast<int>(rng() % 5);
      // Every other round a waiting worker computes a late range's
      // function at once.
      CsvRanges source(
          reader_of(t, 1 + rng() % 50), start, t.size(), r->classes, size,
          round % 2 ? CsvRanges::kHelpAfter : std::chrono::microseconds(0));
      Recorder task(slots);
      run_chunks(source, task, threads, slots);
      const std::vector<std::string> want = serial_chunks(cuts, t, start, size);
      ASSERT_EQ(task.chunks, want)
          << '"' << t << "\" from " << start << " in ranges of " << size
          << " on " << threads << " workers";
      EXPECT_EQ(std::count(task.fails.begin(), task.fails.end(), true), 0);
    }
  }
}

TEST(CsvRanges, AReadErrorEndsTheBytesWhereItHappens) {
  std::mt19937 rng(5);
  ReaderPtr r = csv_reader(",");
  const CsvCuts cuts(r->classes);
  for (int round = 0; round < 300; ++round) {
    const std::string t = random_csv(rng, 40);
    if (t.empty()) continue;
    const std::size_t fail_at = rng() % t.size();
    const std::size_t size = 1 + rng() % 30;
    CsvRanges source(
        reader_of(t, 1 + rng() % 7, fail_at), 0, t.size(), r->classes, size,
        round % 2 ? CsvRanges::kHelpAfter : std::chrono::microseconds(0));
    Recorder task(6);
    run_chunks(source, task, 3, 6);
    const auto failing = std::find(task.fails.begin(), task.fails.end(), true);
    ASSERT_NE(failing, task.fails.end()) << '"' << t << "\" " << fail_at;
    std::string read;
    for (std::size_t k = 0; k <= std::size_t(failing - task.fails.begin()); ++k)
      read += task.chunks[k];
    EXPECT_EQ(read, t.substr(0, fail_at))
        << '"' << t << "\" failing at " << fail_at << " ranges of " << size;
  }
}

// A CSV reader on a regular file gets the ranges, behind the record it read;
// on a pipe the calling thread's stream.
TEST(CsvRanges, ACsvReaderOfAFileGetsTheRanges) {
  harness::TempDir dir;
  const std::string data = "x,y\n\"1\n\",2\n3,\"4\"\n";
  const std::string path = dir.write("data", data);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ReaderPtr reader = csv_reader(",");
  ASSERT_EQ(trd_open(reader.get(), file, "data"), 0);
  ASSERT_EQ(trd_read(reader.get()), DELIM_FIELD);
  ASSERT_EQ(trd_read(reader.get()), DELIM_RECORD);  // the record "x,y"
  std::unique_ptr<ChunkSource> source = chunk_source(reader.get(), 2);
  ASSERT_NE(dynamic_cast<CsvRanges*>(source.get()), nullptr);
  Recorder task(4);
  run_chunks(*source, task, 2, 4);
  EXPECT_EQ(task.chunks,
            (std::vector<std::string>{"\"1\n\",2\n", "3,\"4\"\n"}));
}

}  // namespace

// Progress lines on standard error: "reading %s ... ", a bracketed count,
// then " done [%.2fs].\n" with the processor time elapsed. With --quiet
// none of them is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

struct TableReader;

// A processor-clock reading taken when a step begins.
class Stopwatch {
 public:
  Stopwatch() : start_(std::clock()) {}
  // Processor seconds since construction.
  double seconds() const;
  // Writes " done [%.2fs].\n" with seconds() to standard error.
  void done() const;

 private:
  std::clock_t start_;
};

// Switches the progress lines off (true) or on for the rest of the run.
void progress_quiet(bool quiet);

// Writes "reading %s ... " or "writing %s ... " to standard error, the name
// shown with its control characters escaped.
void progress_reading(const char* name);
void progress_writing(const char* name);

// Writes a part of a progress line (a bracketed count), printf-formatted,
// to standard error.
[[gnu::format(printf, 1, 2)]] void progress_note(const char* format, ...);

// The live line of a table being read: on a terminal, and without --quiet,
// the text after "reading %s ... " shows the records and megabytes read,
// the rate and, for a regular file, the percentage and the time left,
// updated in place at most 10 times a second. Elsewhere it does nothing.
class LiveProgress {
 public:
  // Watches `reader`, which must have its input open, until finish().
  explicit LiveProgress(TableReader& reader);
  ~LiveProgress();
  LiveProgress(const LiveProgress&) = delete;
  LiveProgress& operator=(const LiveProgress&) = delete;

  // Stops watching and removes the live text, so that the final count
  // follows "reading %s ... " as on any other standard error.
  void finish();

 private:
  static void on_refill(void* self);
  void update();

  TableReader* reader_ = nullptr;  // the watched reader; null: inactive
  std::uint64_t size_ = 0;         // a regular file's size; 0: unknown
  std::chrono::steady_clock::time_point start_;  // when watching began
  std::chrono::steady_clock::time_point shown_;  // the last update
  std::uint64_t refills_ = 0;                    // buffer reads so far
  bool showing_ = false;                         // live text stands on the line
};

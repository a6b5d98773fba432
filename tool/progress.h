// Progress lines on standard error: "reading %s ... ", a bracketed count,
// then " done [%.2fs].\n" with the processor time elapsed. With --quiet
// none of them is written.
#pragma once

#include <ctime>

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

// Writes "reading %s ... " or "writing %s ... " to standard error.
void progress_reading(const char* name);
void progress_writing(const char* name);

// Writes a part of a progress line (a bracketed count), printf-formatted,
// to standard error.
[[gnu::format(printf, 1, 2)]] void progress_note(const char* format, ...);

// One switch, set at the start of every run, decides whether any progress
// text reaches standard error; messages of the error exit do not pass here.
#include "tool/progress.h"

#include <cstdarg>
#include <cstdio>

namespace {

bool quiet_run = false;  // --quiet of the current run

}  // namespace

double Stopwatch::seconds() const {
  return static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC;
}

void Stopwatch::done() const {
  if (!quiet_run) std::fprintf(stderr, " done [%.2fs].\n", seconds());
}

void progress_quiet(bool quiet) { quiet_run = quiet; }

void progress_reading(const char* name) {
  if (!quiet_run) std::fprintf(stderr, "reading %s ... ", name);
}

void progress_writing(const char* name) {
  if (!quiet_run) std::fprintf(stderr, "writing %s ... ", name);
}

void progress_note(const char* format, ...) {
  if (quiet_run) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

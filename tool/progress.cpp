#include "tool/progress.h"

#include <cstdio>

double Stopwatch::seconds() const {
  return static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC;
}

void Stopwatch::done() const {
  std::fprintf(stderr, " done [%.2fs].\n", seconds());
}

void progress_reading(const char* name) {
  std::fprintf(stderr, "reading %s ... ", name);
}

void progress_writing(const char* name) {
  std::fprintf(stderr, "writing %s ... ", name);
}

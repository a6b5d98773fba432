// The settings of the report's extensions, all given by long options.
#pragma once

#include <cstdint>

#include "tool/report.h"

// The report's long options as given (defaults: the plain report).
struct ReportOptions {
  ReportFormat format = FORMAT_TEXT;   // --format
  bool per_output = false;             // --per-output
  bool stats = false;                  // --stats
  bool ci = false;                     // --ci (or --bootstrap)
  double level = 0.95;                 // --ci=LEVEL, 0 < LEVEL < 1
  int replicates = 200;                // --bootstrap=B
  std::uint64_t seed = 0;              // --seed=S
  bool raw_units = false;              // --raw-units
  const char* chart_file = nullptr;    // --chart=FILE
  const char* records_file = nullptr;  // --records=FILE
  // Whether the pass needs each record's derivatives.
  bool derivatives() const {
    return per_output || stats || ci || raw_units || records_file;
  }
  // Whether anything differs from the plain report.
  bool any() const {
    return derivatives() || format != FORMAT_TEXT || chart_file;
  }
};

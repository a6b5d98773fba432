// The report record as tables of text cells, shared by the text, TSV and
// CSV writers. Internal to tool/.
#pragma once

#include <string>
#include <vector>

#include "tool/report.h"

// A table of text cells: a header line and the rows.
struct ReportTable {
  std::vector<std::string> header;             // column names
  std::vector<std::vector<std::string>> rows;  // cells, numbers formatted
};

// One row per reported input: input, sensitivity, per output values,
// interval, per output intervals (as the report holds them). `raw` names
// the value columns sensitivity_raw when the report is in raw units.
ReportTable report_main_table(const Report& report, bool raw);
// One row per input unit and output: unit, input, output, mean, mean_abs,
// rms, sd, count.
ReportTable report_stats_table(const Report& report);
// A number with the report's significant digits ("%.*g").
std::string report_number(double value, int digits);

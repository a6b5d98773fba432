// The report of a run with the report's long options: the record is built
// once and handed to the writer of the chosen format; the chart, when asked
// for, is written to its own file after the report.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool/errexit.h"
#include "tool/report.h"
#include "tool/session.h"

void report_write(Session& s, std::FILE* out) {
  Report report;
  if (!report_build(s, report)) exit_with_code(ERR_NO_MEMORY);
  switch (s.options.report.format) {
    case FORMAT_TSV:
      report_write_table(report, out, '\t');
      break;
    case FORMAT_CSV:
      report_write_table(report, out, ',');
      break;
    case FORMAT_JSON:
      report_write_json(report, out);
      break;
    default:
      report_write_text(report, out);
      break;
  }
  const char* chart = s.options.report.chart_file;
  if (!chart) return;
  std::FILE* file = std::fopen(chart, "w");
  if (!file) exit_with_note(std::strerror(errno), ERR_FILE_OPEN, chart);
  bool ok = report_write_chart(report, file);
  ok &= std::fclose(file) == 0;
  if (!ok) exit_with_code(ERR_FILE_WRITE, chart);
}

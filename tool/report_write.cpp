// The report of a run with the report's long options: the record is built
// once and handed to the writer of the chosen format; the chart, when asked
// for, is written to its own file after the report.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool/errexit.h"
#include "tool/report.h"
#include "tool/session.h"

bool report_write_format(const Report& report, ReportFormat format,
                         std::FILE* out) {
  switch (format) {
    case FORMAT_TSV:
      return report_write_table(report, out, '\t');
    case FORMAT_CSV:
      return report_write_table(report, out, ',');
    case FORMAT_JSON:
      return report_write_json(report, out);
    default:
      return report_write_text(report, out);
  }
}

void report_write_chart_file(const Report& report, const char* name) {
  std::FILE* file = std::fopen(name, "w");
  if (!file) exit_with_note(std::strerror(errno), ERR_FILE_OPEN, name);
  bool ok = report_write_chart(report, file);
  ok &= std::fclose(file) == 0;
  if (!ok) exit_with_code(ERR_FILE_WRITE, name);
}

void report_write(Session& s, std::FILE* out) {
  Report report;
  if (!report_build(s, report)) exit_with_code(ERR_NO_MEMORY);
  report_write_format(report, s.options.report.format, out);
  if (s.options.report.chart_file)
    report_write_chart_file(report, s.options.report.chart_file);
}

// The writer of a format, the chart's file, and the memory stream reports
// are rendered into. A memory stream fails only when memory runs out: its
// error indicator or a failed close say so. The chart's file "-" is
// standard output, which the options keep for one writer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/errexit.h"
#include "tool/report.h"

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
  MemoryText chart;
  const bool drawn =
      chart.stream() && report_write_chart(report, chart.stream());
  if (!chart.close() || !drawn) exit_with_code(ERR_NO_MEMORY);
  const bool to_stdout = std::strcmp(name, "-") == 0;
  std::FILE* file = to_stdout ? stdout : std::fopen(name, "w");
  if (!file) exit_with_note(std::strerror(errno), ERR_FILE_OPEN, name);
  const std::string_view text = chart.text();
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  ok &= (to_stdout ? std::fflush(file) : std::fclose(file)) == 0;
  if (!ok) exit_with_code(ERR_FILE_WRITE, to_stdout ? "<stdout>" : name);
}

MemoryText::MemoryText() : stream_(open_memstream(&data_, &size_)) {}

MemoryText::~MemoryText() {
  if (stream_) std::fclose(stream_);
  std::free(data_);
}

bool MemoryText::close() {
  if (!stream_) return false;
  const bool failed = std::ferror(stream_) != 0;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  return closed && !failed;
}

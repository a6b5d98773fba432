// The text report. Without per-output values, intervals or statistics it is
// the plain report, character for character: pattern mode names the inputs
// by number right-aligned in two characters, attribute mode pads the names
// to the widest name's width. With them it is an aligned table of the same
// columns as the TSV form, and the statistics follow after a blank line.
#include <algorithm>
#include <cstdio>
#include <string>

#include "tool/padding.h"
#include "tool/report.h"
#include "tool/report_tables.h"

namespace {

// Columns padded to their widest cell in characters, one blank apart, no
// trailing blanks.
void write_aligned(const ReportTable& t, std::FILE* out) {
  std::vector<std::size_t> width(t.header.size(), 0);
  auto measure = [&](const std::vector<std::string>& cells) {
    for (std::size_t c = 0; c < cells.size() && c < width.size(); ++c)
      width[c] = std::max(width[c],
                          static_cast<std::size_t>(utf8_length(cells[c])));
  };
  measure(t.header);
  for (const auto& row : t.rows) measure(row);
  auto line = [&](const std::vector<std::string>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c) std::fputc(' ', out);
      if (c + 1 < cells.size())
        write_padded(out, cells[c], static_cast<int>(width[c]));
      else
        std::fputs(cells[c].c_str(), out);
    }
    std::fputc('\n', out);
  };
  line(t.header);
  for (const auto& row : t.rows) line(row);
}

}  // namespace

bool report_write_text(const Report& r, std::FILE* out) {
  if (r.per_output || r.ci || r.stats) {
    write_aligned(report_main_table(r, false), out);
    if (r.stats) {
      std::fputc('\n', out);
      write_aligned(report_stats_table(r), out);
    }
    return std::ferror(out) == 0;
  }
  // Pattern mode numbers its inputs unless --header named them.
  const bool numbered =
      !r.attribute_mode &&
      std::all_of(r.inputs.begin(), r.inputs.end(),
                  [](const ReportInput& in) { return in.name_width == 0; });
  if (numbered) {
    std::fputs("input sensitivity\n", out);
    for (const ReportInput& in : r.inputs)
      std::fprintf(out, "%2s %.*g\n", in.name.c_str(), r.digits, in.value);
    return std::ferror(out) == 0;
  }
  // Names padded by characters to the widest scanner-readable name.
  int width = 0;
  for (const ReportInput& in : r.inputs)
    width = std::max(width, char_width(in.name, in.name_width));
  write_padded(out, "input", width);
  std::fputs(" sensitivity\n", out);
  for (const ReportInput& in : r.inputs) {
    write_padded(out, in.name, width);
    std::fprintf(out, " %.*g\n", r.digits, in.value);
  }
  return std::ferror(out) == 0;
}

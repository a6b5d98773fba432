// Tables of cells from the report record, and the TSV and CSV writers: one
// header line and one row per reported input; with statistics a blank line
// and the statistics table. Names are quoted where the separator needs it;
// numbers carry the report's significant digits.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "tool/report.h"
#include "tool/report_tables.h"

// Builds tables of text cells from a report and writes them as separated lines. The main and
// statistics tables are made first, with numbers already formatted, so the same cells also serve
// the aligned text report. Quoting is left to the writing step because it depends on the
// separator. Header and rows are built by separate code and must list their columns in the same
// order.
std::string report_number(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

std::string report_cell(const std::string& name, char separator) {
  // With a comma as separator, a,b is quoted; with a tab it stays bare. Outer blanks force quotes
  // too, while an empty name stays empty.
  const bool quote =
      name.find_first_of(std::string{separator, '"', '\n', '\r'}) !=
          std::string::npos ||
      (!name.empty() && (name.front() == ' ' || name.back() == ' '));
  if (!quote) return name;
  std::string cell = "\"";
  for (char c : name) {
    // A quote inside the name is doubled, so x"y becomes "x""y".
    if (c == '"') cell += '"';
    cell += c;
  }
  return cell + '"';
}

ReportTable report_main_table(const Report& r, bool raw) {
  ReportTable t;
  const std::string value =
      raw && r.raw_units ? "sensitivity_raw" : "sensitivity";
  t.header = {"input", value};
  if (r.per_output)
    for (const std::string& out : r.outputs)
      t.header.push_back(value + ":" + out);
  if (r.ci) {
    t.header.push_back("ci_low");
    t.header.push_back("ci_high");
    if (r.per_output)
      for (const std::string& out : r.outputs) {
        t.header.push_back("ci_low:" + out);
        t.header.push_back("ci_high:" + out);
      }
  }
  for (const ReportInput& in : r.inputs) {
    std::vector<std::string> row = {in.name, report_number(in.value, r.digits)};
    // Appended without testing r.per_output: cells line up with the header only if this holds one
    // value per output when that flag is set, and none otherwise. The intervals below follow the
    // same rule.
    for (double v : in.per_output) row.push_back(report_number(v, r.digits));
    if (r.ci) {
      row.push_back(report_number(in.ci.low, r.digits));
      row.push_back(report_number(in.ci.high, r.digits));
      for (const ReportInterval& i : in.per_output_ci) {
        row.push_back(report_number(i.low, r.digits));
        row.push_back(report_number(i.high, r.digits));
      }
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

ReportTable report_stats_table(const Report& r) {
  ReportTable t;
  t.header = {"unit",     "input", "output", "mean",
              "mean_abs", "rms",   "sd",     "count"};
  for (const ReportUnit& u : r.units)
    for (std::size_t o = 0; o < u.stats.size() && o < r.outputs.size(); ++o) {
      const ReportStat& s = u.stats[o];
      t.rows.push_back(
          {u.name, u.input, r.outputs[o], report_number(s.mean, r.digits),
           report_number(s.mean_abs, r.digits), report_number(s.rms, r.digits),
           report_number(s.sd, r.digits), std::to_string(s.count)});
    }
  return t;
}

namespace {

// Names (the first columns) are quoted; numbers never need it.
void write_rows(const ReportTable& t, std::FILE* out, char sep, int names) {
  auto line = [&](const std::vector<std::string>& cells, bool header) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c) std::fputc(sep, out);
      // Header cells are all treated as names, since output names are part of the column titles.
      const bool name = header || static_cast<int>(c) < names;
      std::fputs(name ? report_cell(cells[c], sep).c_str() : cells[c].c_str(),
                 out);
    }
    std::fputc('\n', out);
  };
  line(t.header, true);
  for (const auto& row : t.rows) line(row, false);
}

}  // namespace

bool report_write_table(const Report& r, std::FILE* out, char separator) {
  write_rows(report_main_table(r, true), out, separator, 1);
  if (r.stats) {
    std::fputc('\n', out);
    write_rows(report_stats_table(r), out, separator, 3);
  }
  // The stream's error indicator is sticky, so one test here covers the earlier writes; text still
  // buffered can fail later, at the flush.
  return std::ferror(out) == 0;
}

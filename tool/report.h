// The report record: the names, values, intervals and statistics of a run,
// built once after the pass (or from merged partial results), and the
// writers beside the plain report that read nothing else: text, TSV, CSV,
// JSON and an SVG bar chart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct Session;

// Report formats of --format.
enum ReportFormat : int {
  FORMAT_TEXT = 0,  // the plain report, columns added for the options
  FORMAT_TSV = 1,   // tab-separated tables
  FORMAT_CSV = 2,   // comma-separated tables
  FORMAT_JSON = 3,  // one JSON object
};

// A confidence interval; NaN bounds when it cannot be computed.
struct ReportInterval {
  double low = 0;
  double high = 0;
};

// One reported input: an input unit (pattern mode) or attribute.
struct ReportInput {
  std::string name;                           // "0", "1", ... or the attribute
  int name_width = 0;                         // the plain report's width
  std::vector<std::string> units;             // its input units' names
  double value = 0;                           // the reported value
  std::vector<double> per_output;             // per output, with per_output
  ReportInterval ci;                          // with ci
  std::vector<ReportInterval> per_output_ci;  // with per_output and ci
};

// The statistics of one input unit and output.
struct ReportStat {
  double mean = 0, mean_abs = 0, rms = 0, sd = 0;
  std::int64_t count = 0;
};

// One input unit with its statistics per output.
struct ReportUnit {
  std::string name;               // unit name
  std::string input;              // the reported input it belongs to
  std::vector<ReportStat> stats;  // one per output
};

// Everything a writer shows of a run: its settings, the inputs with their
// values and intervals, the statistics and the data's warnings.
struct Report {
  bool attribute_mode = false;
  std::string network, table;  // file names as given
  int flags = 0;               // SENS_SUM_OUT, SENS_SUM_IN
  bool normalise = true;       // values divided by the weight sum
  bool raw_units = false;      // derivatives w.r.t. the raw inputs
  int digits = 6;              // significant digits of text and tables
  std::int64_t records = 0;    // patterns or tuples
  double weight = 0;           // their weight sum
  bool per_output = false, stats = false, ci = false;  // what is present
  double level = 0.95;               // confidence level, with ci
  int replicates = 0;                // bootstrap replicates, with ci
  std::uint64_t seed = 0;            // key of the replicate weights
  std::vector<std::string> outputs;  // output unit names
  std::vector<ReportInput> inputs;
  std::vector<ReportUnit> units;  // with stats
  std::vector<std::string> warnings;
};

// The names of the input units and of the output units of the session's
// network: "0", "1", ... and "out0", "out1", ... in pattern mode; in
// attribute mode the attribute's name for a numeric one, "attr=value" for
// each unit of a nominal one (a one-unit attribute by its second value).
std::vector<std::string> report_unit_names(const Session& session);
std::vector<std::string> report_output_names(const Session& session);

struct SensQuantities;

// What a report is built from: a finished pass, or merged partial results.
struct ReportSource {
  // A reported input: its units are first .. first + count - 1.
  struct Input {
    std::string name;    // "0", "1", ... or the attribute's name
    int name_width = 0;  // the attribute's name width in the plain report
    int first = 0;       // its first input unit
    int count = 0;       // its number of units
  };
  bool attribute_mode = false;
  std::string network, table;  // file names as given
  int flags = 0;               // SENS_SUM_OUT, SENS_SUM_IN
  bool normalise = true;       // values divided by the weight sum
  bool raw_units = false;      // derivatives w.r.t. the raw inputs
  int digits = 6;              // significant digits
  std::int64_t records = 0;    // patterns or tuples
  double weight = 0;           // their weight sum
  bool per_output = false, stats = false, ci = false;  // what is asked for
  double level = 0.95;                // confidence level, with ci
  int replicates = 0;                 // bootstrap replicates, with ci
  std::uint64_t seed = 0;             // key of the replicate weights
  std::vector<Input> inputs;          // the reported inputs
  std::vector<std::string> units;     // input unit names
  std::vector<std::string> outputs;   // output unit names
  std::vector<double> unit_sums;      // per input unit, over the records
  std::vector<std::string> warnings;  // the data's warnings
  const SensQuantities* quantities = nullptr;  // with derivatives, or null
};

// The source of a finished pass of the session (its quantities are
// referred to, not copied). False when memory ran out.
[[nodiscard]] bool report_source(const Session& session, ReportSource& src);
// The report of a source: every value folded and scaled as the plain
// report does. False when memory ran out.
[[nodiscard]] bool report_from_source(const ReportSource& src, Report& report);
// The report of a finished pass of the session. False when memory ran out.
[[nodiscard]] bool report_build(const Session& session, Report& report);

// Writers; each returns false when its stream failed or its format is not
// available (JSON without the JSON library).
bool report_write_text(const Report& report, std::FILE* out);
bool report_write_table(const Report& report, std::FILE* out, char separator);
bool report_write_json(const Report& report, std::FILE* out);
bool report_write_chart(const Report& report, std::FILE* out);
// The writer of `format` (text, TSV, CSV or JSON) on `report`.
bool report_write_format(const Report& report, ReportFormat format,
                         std::FILE* out);
// Writes the chart into the file `name` ("-": standard output); a file that
// cannot be opened or written ends the run through the error exits.
void report_write_chart_file(const Report& report, const char* name);
// A name as a cell of a table separated by `separator`: quoted (with inner
// quotes doubled) when it holds the separator, a quote, a line end or
// leading or trailing blanks, else as it is.
std::string report_cell(const std::string& name, char separator);
// A stream that keeps its bytes in memory (open_memstream), for a text that
// must reach its file whole or not at all: rendered first, written after.
class MemoryText {
 public:
  MemoryText();
  ~MemoryText();
  MemoryText(const MemoryText&) = delete;
  MemoryText& operator=(const MemoryText&) = delete;
  // The stream to write to; null when memory ran out.
  [[nodiscard]] std::FILE* stream() const { return stream_; }
  // Closes the stream; false when memory ran out on the way (or before).
  [[nodiscard]] bool close();
  // The bytes written, once closed.
  [[nodiscard]] std::string_view text() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_ = nullptr;
};

// Whether report_write_json was built with the JSON library.
bool report_json_available();

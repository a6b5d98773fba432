// Arguments are examined from the first to the last; a later occurrence of
// an option overrides an earlier one, and a value owed by the previous
// argument swallows the whole next argument, whatever it looks like. Every
// option, a letter or a long name, is a row of a table whose setter stores
// it in Options; the examiner only finds the row and the row's value. A
// value or name echoed in a message is shown escaped.
#include "tool/options.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io/escape.h"
#include "tool/errexit.h"
#include "tool/partial.h"
#include "version.h"

namespace {

// Usage lines after the three heading lines. Line 7 holds the %d of the
// default significant digits.
// clang-format off
constexpr const char* kUsageLines[] = {
    "-s       sum sensitivity over output units      (default: take maximum)",
    "-i       sum sensitivity over input  units      (default: take maximum)",
    "-n       do not normalize sensitivity (do not divide by number of patterns)",
    "-o#      significant digits for sensitivity     (default: %d)",
    "-r#      record  separators                     (default: \"\\n\")",
    "-f#      field   separators                     (default: \" \\t,\")",
    "-b#      blank   characters                     (default: \" \\t\\r\")",
    "-C#      comment characters                     (default: \"#\")",
    "mlpfile  file to read neural network from",
    "-d       use default header (field names = field numbers)",
    "-h       read table header  (field names) from hdrfile",
    "hdrfile  file containing table header (field names)",
    "tabfile  table file to read (field names in first record)",
    "outfile  output file for sensitivity values [optional]",
};
// clang-format on

constexpr int kDefaultDigits = 6;
constexpr int kMaxDigits = 32;

// The exit status of an option value (or long option name) that is not
// accepted, as for an unknown option letter.
constexpr int kStatusBadOption = static_cast<int>(ExitStatus::kBadOption);

// A whole decimal number from 1 to kMaxDigits (leading zeros allowed), or -1.
int parse_digits(std::string_view text) {
  if (text.empty()) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    if (value > kMaxDigits) return -1;
  }
  return value >= 1 ? value : -1;
}

// Setters shared by rows that only switch a field or keep a text.
template <bool Options::*field>
int set_true(Options& o, const char*, std::string&) {
  o.*field = true;
  return 0;
}
template <const char* Options::*field>
int set_text(Options& o, const char* value, std::string&) {
  o.*field = value;
  return 0;
}
template <int flag>
int add_flag(Options& o, const char*, std::string&) {
  o.flags |= flag;
  return 0;
}
template <Request request>
int set_request(Options& o, const char*, std::string&) {
  o.request = request;
  return 0;
}

int set_digits(Options& o, const char* value, std::string& message) {
  int d = parse_digits(value);
  if (d < 0) {
    message = "invalid number of significant digits '";
    message += esc_shown(value);
    message += "'";
    return kStatusBadOption;
  }
  o.digits = d;
  return 0;
}

// A whole decimal number from `low` to `high`, or false.
bool parse_whole(const char* text, std::uint64_t low, std::uint64_t high,
                 std::uint64_t& out) {
  if (!text || !*text) return false;
  std::uint64_t value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(*c - '0');
    if (value > (high - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (value < low) return false;
  out = value;
  return true;
}

// "invalid WHAT 'VALUE'" with the option's status.
int bad_value(std::string& message, const char* what, const char* value) {
  message = "invalid ";
  message += what;
  message += " '";
  message += esc_shown(value);
  message += "'";
  return kStatusBadOption;
}

constexpr std::uint64_t kMaxReplicates = 1000000;

int set_bootstrap(Options& o, const char* value, std::string& message) {
  std::uint64_t b = 0;
  if (!parse_whole(value, 1, kMaxReplicates, b))
    return bad_value(message, "number of replicates", value);
  o.report.replicates = static_cast<int>(b);
  o.report.ci = true;
  return 0;
}

int set_ci(Options& o, const char* value, std::string& message) {
  double level = 0.95;
  if (value) {
    char* end = nullptr;
    level = std::strtod(value, &end);
    if (!*value || *end || !(level > 0 && level < 1))
      return bad_value(message, "confidence level", value);
  }
  o.report.ci = true;
  o.report.level = level;
  return 0;
}

int set_format(Options& o, const char* value, std::string& message) {
  constexpr struct {
    std::string_view name;
    ReportFormat format;
  } kFormats[] = {{"text", FORMAT_TEXT},
                  {"tsv", FORMAT_TSV},
                  {"csv", FORMAT_CSV},
                  {"json", FORMAT_JSON}};
  for (const auto& f : kFormats) {
    if (f.name != value) continue;
    if (f.format == FORMAT_JSON && !report_json_available()) {
      message =
          "--format=json is not available: nsens was built without "
          "nlohmann-json3-dev";
      return kStatusBadOption;
    }
    o.report.format = f.format;
    return 0;
  }
  return bad_value(message, "format", value);
}

int set_seed(Options& o, const char* value, std::string& message) {
  std::uint64_t seed = 0;
  if (!parse_whole(value, 0, UINT64_MAX, seed))
    return bad_value(message, "seed", value);
  o.report.seed = seed;
  return 0;
}

// A switch or a file name of the report's options.
template <bool ReportOptions::*field>
int set_report_true(Options& o, const char*, std::string&) {
  o.report.*field = true;
  return 0;
}
template <const char* ReportOptions::*field>
int set_report_text(Options& o, const char* value, std::string&) {
  o.report.*field = value;
  return 0;
}

constexpr std::uint64_t kMaxThreads = 1024;
constexpr std::uint64_t kMaxChunkSize = std::uint64_t{1} << 30;

int set_threads(Options& o, const char* value, std::string& message) {
  std::uint64_t n = 0;
  if (!parse_whole(value, 1, kMaxThreads, n))
    return bad_value(message, "number of threads", value);
  o.threads = static_cast<int>(n);
  return 0;
}

int set_shard(Options& o, const char* value, std::string& message) {
  std::uint64_t k = 0;
  if (!parse_whole(value, 0, UINT64_MAX, k))
    return bad_value(message, "shard", value);
  o.shard = k;
  return 0;
}

int set_partial(Options& o, const char*, std::string& message) {
  if (!partial_available()) {
    message =
        "--partial is not available: nsens was built without "
        "nlohmann-json3-dev";
    return kStatusBadOption;
  }
  o.partial = true;
  return 0;
}

int set_chunk_size(Options& o, const char* value, std::string& message) {
  std::uint64_t n = 0;
  if (!parse_whole(value, 1, kMaxChunkSize, n))
    return bad_value(message, "chunk size", value);
  o.chunk_size = static_cast<std::size_t>(n);
  return 0;
}

// One option letter; a letter with a value takes the rest of its argument,
// or the next argument when nothing of its own is left.
struct ShortOption {
  char letter;
  bool takes_value;
  OptSetter set;
};

constexpr ShortOption kShortOptions[] = {
    {'s', false, add_flag<SENS_SUM_OUT>},
    {'i', false, add_flag<SENS_SUM_IN>},
    {'n', false,
     [](Options& o, const char*, std::string&) {
       o.normalise = false;
       return 0;
     }},
    {'d', false,
     [](Options& o, const char*, std::string&) {
       o.header_mode = HEADER_DEFAULT;
       return 0;
     }},
    {'o', true, set_digits},
    {'r', true, set_text<&Options::record_seps>},
    {'f', true, set_text<&Options::field_seps>},
    {'b', true, set_text<&Options::blanks>},
    {'C', true, set_text<&Options::comments>},
    {'h', true, set_text<&Options::header_file>},
    {'j', true, set_threads},
};

// The long options, in the order of the help text. To add one: a field in
// Options, a row here (name, value name or "" for none, one line of help,
// setter), and its documentation in README.md and doc/nsens.1 (a test
// checks both).
constexpr LongOption kLongOptions[] = {
    {"bootstrap", "B", "intervals from B bootstrap replicates, 200 by default",
     set_bootstrap},
    {"chart", "FILE", "also draw the values as an SVG bar chart into FILE",
     set_report_text<&ReportOptions::chart_file>},
    {"ci", "[=LEVEL]",
     "percentile bootstrap intervals at LEVEL, 0.95 by default", set_ci},
    {"chunk-size", "BYTES", "cut the table into chunks of about BYTES (262144)",
     set_chunk_size},
    {"csv", "", "read CSV: comma fields, \"quoted\" fields, no empty lines",
     set_true<&Options::csv>},
    {"exact", "", "exact sums: the same bits for any cut of the table",
     set_true<&Options::exact>},
    {"format", "FORMAT", "report as text (the default), tsv, csv or json",
     set_format},
    {"header", "", "pattern mode: the first record names the columns",
     set_true<&Options::pattern_header>},
    {"help", "", "print this help text and exit", set_request<REQUEST_HELP>},
    {"merge", "", "add partial results: the rest is as for nsens-merge",
     set_request<REQUEST_MERGE>},
    {"partial", "", "write a partial result (JSON) instead of the report",
     set_partial},
    {"null", "LIST", "texts that mean an unknown value, e.g. NA,?",
     set_text<&Options::null_texts>},
    {"per-output", "", "values for each output unit alone as well",
     set_report_true<&ReportOptions::per_output>},
    {"quiet", "", "no banner and no progress lines (warnings, errors stay)",
     set_true<&Options::quiet>},
    {"raw-units", "", "derivatives with respect to the unscaled inputs",
     set_report_true<&ReportOptions::raw_units>},
    {"records", "FILE", "write every record's values to the TSV file FILE",
     set_report_text<&ReportOptions::records_file>},
    {"seed", "S", "key of the bootstrap's random weights, 0 by default",
     set_seed},
    {"shard", "K", "number of this part of a table: its bootstrap draws",
     set_shard},
    {"skip-unknown", "", "leave records with unknown values out of the report",
     set_true<&Options::skip_unknown>},
    {"stats", "", "mean, mean |d|, rms, sd and count per unit and output",
     set_report_true<&ReportOptions::stats>},
    {"strict", "", "end the run at an unknown value or one off its domain",
     set_true<&Options::strict>},
    {"threads", "N", "read with N worker threads, as -j (all cores)",
     set_threads},
    {"version", "", "print the version and exit", set_request<REQUEST_VERSION>},
};

// The help text's column of descriptions: "--name=value" and two blanks fit
// before it.
constexpr std::size_t kHelpColumn = 24;

constexpr bool rows_fit_help_column() {
  for (const LongOption& row : kLongOptions) {
    std::size_t width = 2 + row.name.size();
    if (!row.value.empty()) width += 1 + row.value.size();
    if (opt_value_optional(row)) width -= 1;
    if (width + 2 > kHelpColumn || row.help.empty() || !row.set) return false;
  }
  return true;
}
static_assert(rows_fit_help_column(),
              "every long option has help and a setter, and fits the column");

const ShortOption* find_letter(char letter) {
  for (const ShortOption& row : kShortOptions)
    if (row.letter == letter) return &row;
  return nullptr;
}

const LongOption* find_long(std::string_view name) {
  for (const LongOption& row : kLongOptions)
    if (row.name == name) return &row;
  return nullptr;
}

// The command line examined one argument at a time.
class Examiner {
 public:
  explicit Examiner(Options& options) : options_(options) {}

  // Examines one argument; false when the examination ends here (a fault,
  // or a request other than a run).
  bool next(const char* arg) {
    if (owed_) return store(owed_, arg, &owed_);
    if (!options_ended_ && arg[0] == '-' && arg[1] == '-') {
      if (arg[2] == '\0') {
        options_ended_ = true;
        return true;
      }
      return long_option(arg + 2);
    }
    if (!options_ended_ && arg[0] == '-' && arg[1] != '\0')
      return letter_group(arg + 1);
    return positional(arg);
  }

  // Checks what is left after the last argument and completes the names.
  void finish() {
    if (options_.request != REQUEST_RUN) return;
    if (owed_) {
      fault_.code = ERR_MISSING_OPTARG;
      return;
    }
    if (positionals_ < 2) {
      fault_.code = ERR_ARG_COUNT;
      return;
    }
    check_standard_input();
    if (fault_.code == 0) check_standard_output();
  }

  bool stopped() const {
    return fault_.code != 0 || options_.request != REQUEST_RUN;
  }
  OptFault fault() const { return fault_; }

 private:
  // Hands `value` to `set`, clearing the owed value first.
  bool store(OptSetter set, const char* value, OptSetter* owed) {
    if (owed) *owed = nullptr;
    int status = set(options_, value, fault_.message);
    if (status != 0) fault_.code = status;
    return !stopped();
  }

  // "s", "sn", "r;", "sr": letters one after the other; a letter with a
  // value takes the rest of the argument, or else owes the next one.
  bool letter_group(const char* letters) {
    for (const char* s = letters; *s; ++s) {
      const ShortOption* row = find_letter(*s);
      if (!row) {
        fault_.code = ERR_UNKNOWN_OPTION;
        fault_.letter = static_cast<unsigned char>(*s);
        return false;
      }
      if (!row->takes_value) {
        if (!store(row->set, nullptr, nullptr)) return false;
        continue;
      }
      if (s[1] != '\0') return store(row->set, s + 1, nullptr);
      owed_ = row->set;
      return true;
    }
    return true;
  }

  // "name" or "name=value"; an option with a value and no "=" owes the
  // next argument.
  bool long_option(const char* text) {
    const char* equals = std::strchr(text, '=');
    std::string_view name =
        equals ? std::string_view(text, static_cast<std::size_t>(equals - text))
               : std::string_view(text);
    const LongOption* row = find_long(name);
    if (!row) {
      fault_.code = kStatusBadOption;
      fault_.message = "unknown option --";
      fault_.message += esc_shown(name);
      return false;
    }
    if (row->value.empty() || opt_value_optional(*row)) {
      if (equals && opt_value_optional(*row))
        return store(row->set, equals + 1, nullptr);
      if (equals) {
        fault_.code = kStatusBadOption;
        fault_.message = "option --";
        fault_.message += esc_shown(name);
        fault_.message += " takes no value";
        return false;
      }
      return store(row->set, nullptr, nullptr);
    }
    if (equals) return store(row->set, equals + 1, nullptr);
    owed_ = row->set;
    return true;
  }

  // The network file, the table file, the output file; a lone "-" is the
  // empty name.
  bool positional(const char* arg) {
    const char* name = std::strcmp(arg, "-") == 0 ? "" : arg;
    switch (positionals_++) {
      case 0:
        options_.network_file = name;
        return true;
      case 1:
        options_.table_file = name;
        return true;
      case 2:
        options_.output_file = name;
        return true;
      default:
        fault_.code = ERR_ARG_COUNT;
        return false;
    }
  }

  // A header file "-" reads standard input too; at most one input may.
  void check_standard_input() {
    if (options_.header_file && std::strcmp(options_.header_file, "-") == 0)
      options_.header_file = "";
    int stdin_count = (options_.header_file && !*options_.header_file) +
                      !*options_.network_file + !*options_.table_file;
    if (stdin_count > 1) {
      fault_.code = ERR_STDIN_TWICE;
      return;
    }
    if (options_.output_file && !*options_.output_file)
      options_.output_file = nullptr;
    options_.output_name =
        options_.output_file ? options_.output_file : "<stdout>";
  }

  // A lone "-" for --records or --chart is standard output, which only one
  // of them and the report (when it has no outfile) can take. A partial
  // result draws no chart.
  void check_standard_output() {
    const char* const to_stdout[] = {
        options_.output_file ? nullptr
        : options_.partial   ? "the partial result"
                             : "the report",
        is_stdout(options_.report.records_file) ? "--records=-" : nullptr,
        is_stdout(options_.report.chart_file) && !options_.partial ? "--chart=-"
                                                                   : nullptr};
    const char* first = nullptr;
    for (const char* writer : to_stdout) {
      if (!writer) continue;
      if (!first) {
        first = writer;
        continue;
      }
      fault_.code = kStatusBadOption;
      fault_.message = writer;
      fault_.message += " and ";
      fault_.message += first;
      fault_.message += " cannot both go to standard output";
      return;
    }
  }
  static bool is_stdout(const char* name) {
    return name && std::strcmp(name, "-") == 0;
  }

  Options& options_;
  OptFault fault_;
  OptSetter owed_ = nullptr;    // the setter of a value still owed
  bool options_ended_ = false;  // "--" was seen: the rest is positional
  int positionals_ = 0;         // positional arguments so far
};

void print_long_line(std::FILE* out, const LongOption& row) {
  std::string head = "--";
  head += row.name;
  if (opt_value_optional(row)) {
    head += row.value;
  } else if (!row.value.empty()) {
    head += '=';
    head += row.value;
  }
  std::fprintf(out, "%-*s%.*s\n", static_cast<int>(kHelpColumn), head.c_str(),
               static_cast<int>(row.help.size()), row.help.data());
}

}  // namespace

std::span<const LongOption> opt_long_options() { return kLongOptions; }

OptFault opt_parse(int argc, char** argv, Options& options) {
  Examiner examiner(options);
  for (int i = 1; i < argc; ++i)
    if (!examiner.next(argv[i])) return examiner.fault();
  examiner.finish();
  return examiner.fault();
}

void print_usage(std::FILE* out, const char* program) {
  std::fprintf(
      out, "usage: %s [options] mlpfile [-d|-h hdrfile] tabfile [outfile]\n",
      program);
  std::fprintf(out, "%s\n", kDescription);
  print_version(out);
  std::fputc('\n', out);
  for (const char* line : kUsageLines) {
    std::fprintf(out, line, kDefaultDigits);
    std::fputc('\n', out);
  }
}

void print_help(std::FILE* out, const char* program) {
  print_usage(out, program);
  for (const LongOption& row : kLongOptions) print_long_line(out, row);
  std::fprintf(out, "%-*s%s\n", static_cast<int>(kHelpColumn), "--",
               "end of the options: every later argument is a file name");
}

void print_version(std::FILE* out) {
  std::fprintf(out, "version %s (%s)", kNsensVersion, kNsensDate);
}

void print_program_version(std::FILE* out, const char* program) {
  std::fprintf(out, "%s %s (%s)\n", program, kNsensVersion, kNsensDate);
}

// nsens-merge (and nsens --merge): partial results are read one after the
// other and added to the first in the order given; the report of the sum is
// written as the tool writes its own. A partial that does not fit the first
// is refused before anything is written. Faults leave through the error
// exits, as in the tool.
#include "tool/merge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/escape.h"
#include "tool/errexit.h"
#include "tool/options.h"
#include "tool/partial.h"
#include "tool/report.h"

namespace {

// Adds up partial results and reports the sum. merge() has examine turn the command line into
// MergeOptions, reads each input with read_partials, keeps the first partial as the running sum
// and adds each later one once it is found to match. write_report then renders the sum into memory
// and copies it to the output, which is opened only after the last input has been read and
// checked. In the list of inputs an empty string means standard input.
constexpr const char* kMergeUsage[] = {
    "-o#            significant digits (default: those of the first partial)",
    "--format=F     report as text (the default), tsv, csv or json",
    "--chart=FILE   also draw the values as an SVG bar chart into FILE",
    "--output=FILE  write the report to FILE instead of standard output",
    "--help         print this help text and exit",
    "--version      print the version and exit",
    ("partial        a partial result of nsens --partial; - reads standard "
     "input"),
};

// The settings of a merge.
struct MergeOptions {
  int digits = 0;                     // -o#; 0: the first partial's
  ReportFormat format = FORMAT_TEXT;  // --format
  const char* chart = nullptr;        // --chart
  const char* output = nullptr;       // --output; null: standard output
  std::vector<const char*> inputs;    // the partials; "" is standard input
  bool help = false, version = false;
};

void print_merge_usage(std::FILE* out, const char* program, MergeForm form) {
  std::fprintf(out, "usage: %s%s [options] partial...\n", program,
               form == MERGE_OPTION ? " --merge" : "");
  std::fprintf(out, "%s\n", "add up the partial results of nsens --partial");
  print_version(out);
  std::fputc('\n', out);
  for (const char* line : kMergeUsage) std::fprintf(out, "%s\n", line);
}

[[noreturn]] void bad_value(const char* what, const char* value) {
  std::string text = "invalid ";
  text += what;
  text += " '";
  text += esc_shown(value);
  text += "'";
  exit_with_text(ExitStatus::kBadOption, text.c_str());
}

// Reads a whole decimal number from 1 to 32 and gives -1 for anything else, the empty string
// included. The bound is tested before each further digit, so d stays below 330 and cannot
// overflow: "330" is refused at its last digit, when d is already 33, while "007" gives 7.
int digits_of(const char* value) {
  int d = 0;
  for (const char* c = value; *c; ++c) {
    if (*c < '0' || *c > '9' || d > 32) return -1;
    d = d * 10 + (*c - '0');
  }
  return (*value && d >= 1 && d <= 32) ? d : -1;
}

// Examines the command line; every fault ends the run.
MergeOptions examine(int argc, char** argv) {
  MergeOptions o;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" is an input, before and after "--" alike. An empty argument ends up here too and
    // so also means standard input.
    if (ended || arg[0] != '-' || arg[1] == '\0') {
      o.inputs.push_back(std::strcmp(arg, "-") == 0 ? "" : arg);
      continue;
    }
    if (arg[1] != '-') {
      if (arg[1] != 'o') exit_with_code(ERR_UNKNOWN_OPTION, arg[1]);
      // The digits may be attached, as in -o5, or be the next argument, which is consumed whatever
      // it looks like: -o --help is refused as a bad number.
      const char* value =
          arg[2] ? arg + 2 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!value) exit_with_code(ERR_MISSING_OPTARG);
      o.digits = digits_of(value);
      if (o.digits < 0) bad_value("number of significant digits", value);
      continue;
    }
    if (arg[2] == '\0') {
      ended = true;
      continue;
    }
    std::string_view name(arg + 2);
    const char* value = nullptr;
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      // For --format=tsv the equals sign is at position 6 of the name, so value starts at arg + 9.
      // It points into argv and stays null-terminated; --output= gives an empty value, not a null
      // one.
      value = arg + 2 + eq + 1;
      name = name.substr(0, eq);
    }
    const bool wants = name == "format" || name == "chart" || name == "output";
    if (wants && !value) {
      if (i + 1 >= argc) exit_with_code(ERR_MISSING_OPTARG);
      value = argv[++i];
    }
    if (!wants && value) {
      std::string text = "option --" + esc_shown(name) + " takes no value";
      exit_with_text(ExitStatus::kBadOption, text.c_str());
    }
    if (name == "format") {
      const std::string_view f(value);
      if (f == "text")
        o.format = FORMAT_TEXT;
      else if (f == "tsv")
        o.format = FORMAT_TSV;
      else if (f == "csv")
        o.format = FORMAT_CSV;
      else if (f == "json")
        o.format = FORMAT_JSON;
      else
        bad_value("format", value);
    } else if (name == "chart") {
      o.chart = value;
    } else if (name == "output") {
      // Null is the one mark for standard output, whether the option was left out, empty or "-";
      // the check against --chart=- below relies on it.
      o.output = *value && std::strcmp(value, "-") != 0 ? value : nullptr;
    } else if (name == "help") {
      o.help = true;
      // Returns at once: later arguments are not examined, and no partial need be named.
      return o;
    } else if (name == "version") {
      o.version = true;
      return o;
    } else {
      std::string text = "unknown option --" + esc_shown(name);
      exit_with_text(ExitStatus::kBadOption, text.c_str());
    }
  }
  if (o.inputs.empty()) exit_with_code(ERR_ARG_COUNT);
  if (o.chart && std::strcmp(o.chart, "-") == 0 && !o.output)
    exit_with_text(ExitStatus::kBadOption,
                   "--chart=- and the report cannot both go to standard "
                   "output");
  int stdin_count = 0;
  for (const char* in : o.inputs) stdin_count += !*in;
  if (stdin_count > 1) exit_with_code(ERR_STDIN_TWICE);
  return o;
}

// One partial result with the name it goes by in messages.
struct Named {
  Partial partial;
  std::string name;  // the file's name, with ":N" for the N-th of several
};

// Reads the partials in the file `name` ("" is standard input): one JSON
// object per line, blank lines aside.
std::vector<Named> read_partials(const char* name) {
  const std::string shown = *name ? esc_shown(name) : "<stdin>";
  std::FILE* in = *name ? std::fopen(name, "rb") : stdin;
  if (!in) exit_with_note(std::strerror(errno), ERR_FILE_OPEN, shown.c_str());
  std::string text;
  try {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  } catch (...) {  // memory ran out: the file is closed all the same
    if (in != stdin) std::fclose(in);
    throw;
  }
  const bool failed = std::ferror(in) != 0;
  if (in != stdin) std::fclose(in);
  if (failed) exit_with_code(ERR_FILE_READ, shown.c_str());
  // The lines are views into text, which must stay unchanged until the last one has been parsed.
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (line.find_first_not_of(" \t\r") != std::string_view::npos)
      lines.push_back(line);
    at = end + 1;
  }
  // A file with no content still goes to partial_read as one empty line, rather than passing
  // silently as a file without partials.
  if (lines.empty()) lines.push_back({});
  std::vector<Named> partials(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // N counts the lines that are not blank: in a file with a result, a blank line and another
    // result, the second result is named with ":2" although it stands on the third line.
    partials[i].name =
        lines.size() > 1 ? shown + ":" + std::to_string(i + 1) : shown;
    const int r = partial_read(lines[i], partials[i].partial);
    if (r == ERR_NO_MEMORY) exit_with_code(r);
    if (r != 0) {
      std::string message = "invalid partial result in file ";
      message += partials[i].name;
      exit_with_text(ExitStatus::kBadPartial, message.c_str());
    }
  }
  return partials;
}

void write_report(const MergeOptions& o, Partial& sum) {
  if (o.digits > 0) sum.source.digits = o.digits;
  // Set only now, since the pointer leads into sum itself and must refer to the object the report
  // is made from, not to a partial it was moved from.
  sum.source.quantities = sum.has_quantities ? &sum.quantities : nullptr;
  Report report;
  if (!report_from_source(sum.source, report)) exit_with_code(ERR_NO_MEMORY);
  // Rendered first: memory that runs out leaves the output untouched.
  MemoryText text;
  if (text.stream()) report_write_format(report, o.format, text.stream());
  if (!text.close()) exit_with_code(ERR_NO_MEMORY);
  std::FILE* out = o.output ? std::fopen(o.output, "w") : stdout;
  const char* out_name = o.output ? o.output : "<stdout>";
  if (!out) exit_with_note(std::strerror(errno), ERR_FILE_OPEN, o.output);
  std::fwrite(text.text().data(), 1, text.text().size(), out);
  // Ends the run on a write error, so the chart is drawn only after the report has been written
  // out.
  exit_if_write_failed(out, out_name);
  if (o.chart) report_write_chart_file(report, o.chart);
}

void merge(int argc, char** argv, MergeForm form) {
  if (argc <= 1) {
    print_merge_usage(stdout, prgname, form);
    exit_if_write_failed(stdout, "<stdout>");
    return;
  }
  const MergeOptions o = examine(argc, argv);
  // Help and version are answered before the check for JSON support, so that they work in a build
  // without it.
  if (o.help) {
    print_merge_usage(stdout, prgname, form);
    exit_if_write_failed(stdout, "<stdout>");
    return;
  }
  if (o.version) {
    // nsens --merge is nsens: its own version line.
    print_program_version(stdout,
                          form == MERGE_OPTION ? "nsens" : "nsens-merge");
    exit_if_write_failed(stdout, "<stdout>");
    return;
  }
  if (!partial_available())
    exit_with_text(ExitStatus::kBadOption,
                   "partial results are not available: nsens was built "
                   "without nlohmann-json3-dev");
  Partial sum;
  std::string first;
  std::vector<std::uint64_t> shards;
  for (const char* input : o.inputs) {
    for (Named& next : read_partials(input)) {
      // An empty first marks that no partial has been taken yet. The shard is noted before the
      // move because next.partial is not to be used after it.
      if (first.empty()) {
        first = next.name;
        shards.push_back(next.partial.shard);
        sum = std::move(next.partial);
        continue;
      }
      std::string why = partial_mismatch(sum, next.partial);
      // Shards matter only with bootstrap replicates: extras_create derives the seed from the
      // shard, so two partials of one shard would bring the same draws. With shards 0 and 1
      // already added, another 1 is refused.
      if (why.empty() && sum.source.replicates > 0)
        for (std::uint64_t k : shards)
          if (k == next.partial.shard)
            why = "the same shard (--shard) and so the same bootstrap draws";
      if (!why.empty()) {
        const std::string text = "partial result " + next.name +
                                 " does not fit " + first + ": " + why;
        exit_with_text(ExitStatus::kPartialMismatch, text.c_str());
      }
      shards.push_back(next.partial.shard);
      partial_add(sum, next.partial);
    }
  }
  write_report(o, sum);
}

}  // namespace

int merge_main(int argc, char** argv, MergeForm form) {
  return exit_caught([&] {
    exit_start(argv[0]);
    merge(argc, argv, form);
  });
}

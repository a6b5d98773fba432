// The road of a run: the command line is examined, the network file is read
// and decides the mode, the table is processed, then the output is opened,
// the report written and the output closed. The output is opened only after
// all input was read, so a bad output name fails at the end. Every failure
// leaves through the error exits (tool/errexit), which unwind to tool_main.
#include "tool/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "data/attset.h"
#include "io/escape.h"
#include "io/scanner.h"
#include "io/tabread.h"
#include "net/mlp.h"
#include "tool/errexit.h"
#include "tool/merge.h"
#include "tool/partial.h"
#include "tool/progress.h"
#include "tool/report.h"
#include "tool/session.h"

namespace {

// Thrown by run when the command line asks for nsens-merge.
struct MergeRequest {};

// Ends the run with the message of a fault of the command line.
[[noreturn]] void command_line_error(const OptFault& fault) {
  if (fault.code == ERR_UNKNOWN_OPTION)
    exit_with_code(fault.code, fault.letter);
  if (fault.code > 0)
    exit_with_text(static_cast<ExitStatus>(fault.code), fault.message.c_str());
  exit_with_code(fault.code);
}

// The first token decides the mode: an identifier other than "dom" (or
// "domain") starts a network description; anything else is read as domain
// descriptions.
bool starts_domains(Scanner* scan) {
  int token = scn_first(scan);
  if (token != TOKEN_ID) return true;
  std::string_view text(scan->token_text);
  return text == "dom" || text == "domain";
}

}  // namespace

void exit_parse_failed(const Scanner* scan) {
  if (scan->reported == ERR_NO_MEMORY) {
    exit_line_pending();  // after the scanner's own line
    exit_with_code(ERR_NO_MEMORY);
  }
  exit_with_code(ERR_PARSE, scan->file_name);
}

namespace {

void read_network(Session& s) {
  s.scan.reset(scn_create());
  if (!s.scan) exit_with_code(ERR_NO_MEMORY);
  Scanner* scan = s.scan.get();
  Stopwatch clock;
  if (scn_open(scan, nullptr, s.options.network_file) != 0)
    exit_with_note(std::strerror(errno), ERR_FILE_OPEN, scan->file_name);
  scan->file_name = session_shown(s, scan->file_name);
  progress_reading(scan->file_name);
  s.attribute_mode = starts_domains(scan);
  if (s.attribute_mode) {
    read_attribute_network(s);
  } else {
    s.mlp.reset(mlp_parse(scan, MLP_ANY_SIZE, MLP_ANY_SIZE, MLP_ENCLOSED));
  }
  if (!s.mlp || !scn_eof(scan, 1)) exit_parse_failed(scan);
  progress_note("[%d unit(s), %d weight(s)]", s.mlp->unit_count,
                s.mlp->weight_count);
  s.scan.reset();
  clock.done();
}

void create_reader(Session& s) {
  s.tread.reset(trd_create());
  if (!s.tread) exit_with_code(ERR_NO_MEMORY);
  const Options& o = s.options;
  // --csv: records by newlines, fields by commas, unless -r, -f or -b say
  // otherwise; a carriage return before a newline is a blank.
  const char* records = o.record_seps;
  const char* fields = o.field_seps;
  const char* blanks = o.blanks;
  if (o.csv) {
    if (!records) records = "\\n";
    if (!fields) fields = ",";
    if (!blanks) blanks = " \\t\\r";
  }
  trd_allchs(s.tread.get(), records, fields, blanks, kTrdNoChars, o.comments);
  trd_csv(s.tread.get(), o.csv);
}

// The report (or the partial result) of the finished pass into `out`, a
// memory stream; `report` receives the record of the full report.
void render_report(Session& s, Report& report, std::FILE* out) {
  const Options& o = s.options;
  if (o.partial) {
    if (!partial_write(s, out)) exit_with_code(ERR_NO_MEMORY);
  } else if (o.report.any()) {
    if (!report_build(s, report)) exit_with_code(ERR_NO_MEMORY);
    report_write_format(report, o.report.format, out);
  } else if (s.attribute_mode) {
    attribute_report(s, out);
  } else {
    pattern_report(s, out);
  }
}

// Renders the report into memory, then opens the output, writes the report
// and closes the output, then writes the chart: memory that runs out while
// the report is made leaves the output untouched. A write error anywhere
// on the way (the stream's error indicator, a failed flush or close) is a
// failed run.
void write_report(Session& s) {
  Stopwatch clock;
  const Options& o = s.options;
  Report report;
  MemoryText text;
  if (!text.stream()) exit_with_code(ERR_NO_MEMORY);
  render_report(s, report, text.stream());
  if (!text.close()) exit_with_code(ERR_NO_MEMORY);
  std::FILE* out = o.output_file ? std::fopen(o.output_file, "w") : stdout;
  if (!out) exit_with_note(std::strerror(errno), ERR_FILE_OPEN, o.output_file);
  progress_writing(o.output_name);
  std::fwrite(text.text().data(), 1, text.text().size(), out);
  s.sens.reset();
  bool failed = std::ferror(out) != 0;
  if (out == stdout) {
    failed |= std::fflush(out) != 0;
  } else {
    failed |= std::fclose(out) != 0;
  }
  if (failed) exit_with_code(ERR_FILE_WRITE, o.output_name);
  if (!o.partial && o.report.chart_file)
    report_write_chart_file(report, o.report.chart_file);
  if (s.attribute_mode) {
    progress_note("[%d+1 attribute(s)]", s.attset->count - 1);
  } else {
    progress_note("[%d input(s)]", s.mlp->input_count);
  }
  clock.done();
}

// --help and --version answer on standard output alone; true if one did.
bool answer_request(const Options& options, const char* program) {
  if (options.request == REQUEST_HELP) print_help(stdout, program);
  if (options.request == REQUEST_VERSION)
    print_program_version(stdout, "nsens");
  if (options.request == REQUEST_RUN) return false;
  exit_if_write_failed(stdout, "<stdout>");
  return true;
}

// The command line is examined before the banner, which --quiet silences; a
// fault of the command line is reported after the banner.
void run(int argc, char** argv, SensPath path, std::uint64_t before) {
  exit_start(argv[0]);
  if (argc <= 1) {
    print_usage(stdout, prgname);
    exit_if_write_failed(stdout, "<stdout>");
    return;
  }
  Session session;
  OptFault fault = opt_parse(argc, argv, session.options);
  if (fault.code == 0 && session.options.request == REQUEST_MERGE)
    throw MergeRequest{};
  const bool quiet = session.options.quiet;
  exit_quiet(quiet);
  if (fault.code == 0 && answer_request(session.options, prgname)) return;
  progress_quiet(quiet);
  if (!quiet) {
    std::fprintf(stderr, "%s - %s\n", prgname, kDescription);
    print_version(stderr);
  }
  if (fault.code != 0) command_line_error(fault);
  session.path = path;
  session.records_before = before;
  if (!quiet) std::fputc('\n', stderr);

  read_network(session);
  mlp_setup(session.mlp.get());
  if (session.options.partial)
    session.fingerprint = partial_fingerprint(session);
  create_reader(session);
  if (session.attribute_mode) {
    attribute_pass(session);
  } else {
    pattern_pass(session);
  }
  write_report(session);
}

// run, with the error exits, every other exception and nsens --merge
// caught: the exit status.
int run_caught(int argc, char** argv, SensPath path, std::uint64_t before) {
  bool merge = false;
  const int status = exit_caught([&] {
    try {
      run(argc, argv, path, before);
    } catch (const MergeRequest&) {
      merge = true;
    }
  });
  if (!merge) return status;
  // nsens ... --merge ARGS is nsens-merge ARGS.
  int at = 1;
  while (std::string_view(argv[at]) != "--merge") ++at;
  argv[at] = argv[0];
  return merge_main(argc - at, argv + at, MERGE_OPTION);
}

}  // namespace

const char* session_shown(Session& s, const char* name) {
  if (esc_plain(name)) return name;
  return s.shown_names.emplace_back(esc_shown(name)).c_str();
}

int tool_main(int argc, char** argv) {
  return tool_main_path(argc, argv, SENS_PATH_AUTO);
}

int tool_main_path(int argc, char** argv, SensPath path) {
  return run_caught(argc, argv, path, 0);
}

int tool_main_after(int argc, char** argv, std::uint64_t before) {
  return run_caught(argc, argv, SENS_PATH_AUTO, before);
}

// nsens-import: reads an ONNX model (and optionally domain descriptions) and
// writes the network description that nsens reads. The road of a run is
// that of nsens: the command line examined before the banner, the inputs
// read whole, then the output opened, written and closed; every failure
// leaves through the error exits with nsens's statuses, the importer's own
// from 30 on.
#include "tool/import_main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "io/errors.h"
#include "io/escape.h"
#include "tool/errexit.h"
#include "tool/import.h"
#include "tool/onnx_import.h"
#include "tool/options.h"
#include "tool/progress.h"
#include "tool/report.h"

namespace {

constexpr const char* kImportDescription = "ONNX model to network description";

// The command line; texts point into argv, "" is standard input or output.
struct ImportOptions {
  const char* model_file = nullptr;    // the ONNX model
  const char* output_file = nullptr;   // the description; null: stdout
  const char* domains_file = nullptr;  // --domains=FILE, or null
  const char* output_name = "";        // --output=NAME; "": the only one
  Request request = REQUEST_RUN;       // --help, --version
  bool quiet = false;                  // --quiet: no banner, no progress
};

// The long options, in the order of the help text; `value` empty: none.
struct ImportOption {
  std::string_view name;   // without the leading "--"
  std::string_view value;  // the value's name in the help
  std::string_view help;   // the help line's description
};
constexpr ImportOption kOptions[] = {
    {"domains", "FILE", "domain descriptions to write first (attribute mode)"},
    {"help", "", "print this help and exit"},
    {"output", "NAME", "the model output to follow (of several)"},
    {"quiet", "", "no banner and no progress lines"},
    {"version", "", "print the version and exit"},
};
constexpr int kHelpColumn = 24;

// clang-format off
constexpr const char* kUsageLines[] = {
    "model.onnx  ONNX model: a chain of fully connected layers and activations",
    "outfile     file to write the network description to [optional]",
};
// clang-format on

void print_import_usage(std::FILE* out, const char* program) {
  std::fprintf(out, "usage: %s [options] model.onnx [outfile]\n", program);
  std::fprintf(out, "%s\n", kImportDescription);
  print_version(out);
  std::fputs("\n\n", out);
  for (const char* line : kUsageLines) std::fprintf(out, "%s\n", line);
}

void print_import_help(std::FILE* out, const char* program) {
  print_import_usage(out, program);
  for (const ImportOption& o : kOptions) {
    std::string head = "--";
    head += o.name;
    if (!o.value.empty()) {
      head += '=';
      head += o.value;
    }
    std::fprintf(out, "%-*s%.*s\n", kHelpColumn, head.c_str(),
                 static_cast<int>(o.help.size()), o.help.data());
  }
  std::fprintf(out, "%-*s%s\n", kHelpColumn, "--",
               "end of the options: every later argument is a file name");
}

const char* file_arg(const char* text) {
  return std::strcmp(text, "-") == 0 ? "" : text;
}

OptFault bad_option(const std::string& text) {
  return {static_cast<int>(ExitStatus::kBadOption), 0, text};
}

// A long option at argv[*i]; a value owed by it is taken from the next
// argument.
OptFault long_option(int argc, char** argv, int* i, ImportOptions& o) {
  std::string_view arg = argv[*i] + 2;
  const std::size_t eq = arg.find('=');
  std::string_view name = arg.substr(0, eq);
  const ImportOption* row = nullptr;
  for (const ImportOption& r : kOptions)
    if (r.name == name) row = &r;
  if (!row) return bad_option("unknown option --" + esc_shown(name));
  const char* value =
      eq == std::string_view::npos ? nullptr : argv[*i] + 3 + eq;
  if (row->value.empty() && value)
    return bad_option("option --" + esc_shown(name) + " takes no value");
  if (!row->value.empty() && !value) {
    if (*i + 1 >= argc) return {ERR_MISSING_OPTARG, 0, {}};
    value = argv[++*i];
  }
  if (name == "domains") o.domains_file = file_arg(value);
  if (name == "output") o.output_name = value;
  if (name == "quiet") o.quiet = true;
  if (name == "help") o.request = REQUEST_HELP;
  if (name == "version") o.request = REQUEST_VERSION;
  return {};
}

// Examines the arguments; a request (--help, --version) ends the
// examination where it stands.
OptFault parse_options(int argc, char** argv, ImportOptions& o) {
  int positional = 0;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && arg.starts_with("--")) {
      OptFault fault = long_option(argc, argv, &i, o);
      if (fault.code != 0 || o.request != REQUEST_RUN) return fault;
    } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
      return {ERR_UNKNOWN_OPTION, arg[1], {}};
    } else if (positional == 0) {
      o.model_file = file_arg(argv[i]);
      ++positional;
    } else if (positional == 1) {
      o.output_file = file_arg(argv[i]);
      ++positional;
    } else {
      return {ERR_ARG_COUNT, 0, {}};
    }
  }
  if (!o.model_file) return {ERR_ARG_COUNT, 0, {}};
  if (o.domains_file && !*o.model_file && !*o.domains_file)
    return {ERR_STDIN_TWICE, 0, {}};
  return {};
}

[[noreturn]] void command_line_error(const OptFault& fault) {
  if (fault.code == ERR_UNKNOWN_OPTION)
    exit_with_code(fault.code, fault.letter);
  if (fault.code > 0)
    exit_with_text(static_cast<ExitStatus>(fault.code), fault.message.c_str());
  exit_with_code(fault.code);
}

// The whole file (standard input for ""), or the run ends.
std::string read_file(const char* name, const char* shown) {
  std::FILE* in = *name ? std::fopen(name, "rb") : stdin;
  if (!in) exit_with_note(std::strerror(errno), ERR_FILE_OPEN, shown);
  std::string data;
  try {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
      data.append(buffer, n);
  } catch (...) {  // memory ran out: the file is closed all the same
    if (in != stdin) std::fclose(in);
    throw;
  }
  bool failed = std::ferror(in) != 0;
  if (in != stdin) std::fclose(in);
  if (failed) exit_with_code(ERR_FILE_READ, shown);
  return data;
}

ImportedNet read_model(const char* file, const char* output) {
  Stopwatch clock;
  const char* name = *file ? file : "<stdin>";
  progress_reading(name);
  std::string bytes = read_file(file, name);
  ImportedNet net;
  std::string message;
  int code = onnx_import(bytes, name, output, net, message);
  if (code < 0) exit_with_code(code);
  if (code > 0) exit_with_text(static_cast<ExitStatus>(code), message.c_str());
  int weights = 0;
  for (const ImportedLayer& l : net.layers) weights += l.units * (l.inputs + 1);
  progress_note("[%zu layer(s), %d weight(s)]", net.layers.size() + 1, weights);
  clock.done();
  return net;
}

// The domain descriptions, checked against the model's sizes.
std::string read_domains(const char* file, const ImportedNet& net) {
  Stopwatch clock;
  const std::string shown = esc_shown(*file ? file : "<stdin>");
  const char* name = shown.c_str();
  progress_reading(name);
  std::string text = read_file(file, name);
  const int outputs = net.layers.back().units;
  std::string note;
  int code = import_check_domains(text, name, net.inputs, outputs, note);
  if (code == ERR_PARSE) exit_with_code(ERR_PARSE, name);
  if (code < 0) exit_with_code(code);
  if (code > 0) {
    std::string message = std::string(name) + ": " + note;
    exit_with_text(static_cast<ExitStatus>(code), message.c_str());
  }
  progress_note("[%d+%d unit(s)]", net.inputs, outputs);
  clock.done();
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

void write_output(const char* file, const std::string& domains,
                  const ImportedNet& net) {
  Stopwatch clock;
  const bool to_stdout = !file || !*file;
  const char* name = to_stdout ? "<stdout>" : file;
  // Rendered first: memory that runs out leaves the output as it was (a
  // memory stream fails for want of memory only).
  MemoryText text;
  const int code = text.stream() ? import_write(net, text.stream()) : 0;
  if (!text.close() || code != 0) exit_with_code(ERR_NO_MEMORY);
  std::FILE* out = to_stdout ? stdout : std::fopen(file, "w");
  if (!out) exit_with_note(std::strerror(errno), ERR_FILE_OPEN, name);
  progress_writing(name);
  std::fwrite(domains.data(), 1, domains.size(), out);
  std::fwrite(text.text().data(), 1, text.text().size(), out);
  exit_if_write_failed(out, name);
  int units = net.inputs;
  for (const ImportedLayer& l : net.layers) units += l.units;
  progress_note("[%d unit(s)]", units);
  clock.done();
}

void run(int argc, char** argv) {
  exit_start(argv[0]);
  if (argc <= 1) {
    print_import_usage(stdout, prgname);
    exit_if_write_failed(stdout, "<stdout>");
    return;
  }
  ImportOptions o;
  OptFault fault = parse_options(argc, argv, o);
  exit_quiet(o.quiet);
  if (fault.code == 0 && o.request != REQUEST_RUN) {
    if (o.request == REQUEST_HELP) print_import_help(stdout, prgname);
    if (o.request == REQUEST_VERSION)
      print_program_version(stdout, "nsens-import");
    exit_if_write_failed(stdout, "<stdout>");
    return;
  }
  progress_quiet(o.quiet);
  if (!o.quiet) {
    std::fprintf(stderr, "%s - %s\n", prgname, kImportDescription);
    print_version(stderr);
  }
  if (fault.code != 0) command_line_error(fault);
  if (!o.quiet) std::fputc('\n', stderr);
  ImportedNet net = read_model(o.model_file, o.output_name);
  std::string domains;
  if (o.domains_file) domains = read_domains(o.domains_file, net);
  write_output(o.output_file, domains, net);
}

}  // namespace

int import_main(int argc, char** argv) {
  return exit_caught([&] { run(argc, argv); });
}

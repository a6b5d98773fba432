// The command line of the tool: its settings, the usage and help texts and
// the option syntax (letter groups with attached or following values, long
// options "--name" and "--name=value", "--" ending the options, "-" as the
// empty name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "data/attset_read.h"
#include "net/mlp.h"
#include "tool/report_options.h"

// The tool's one-line description, in the usage text and the banner.
inline constexpr const char* kDescription =
    "multilayer perceptron sensitivity analysis";

// Header modes of the table pass: the as_read modes of its first read.
// Every mode skips the table's columns that name no attribute.
enum HeaderMode : int {
  // data records only (after a header file)
  HEADER_NONE = READ_SKIP_UNKNOWN,
  // header in the table's first record
  HEADER_IN_TABLE = READ_SKIP_UNKNOWN | READ_HEADER,
  // first record is data, columns named 1, 2, ...
  HEADER_DEFAULT = READ_SKIP_UNKNOWN | READ_HEADER | READ_DEFAULT_HEADER,
};

// What the command line asks the run to do.
enum Request : int {
  REQUEST_RUN = 0,      // analyse the table
  REQUEST_HELP = 1,     // --help: the usage text and the long options
  REQUEST_VERSION = 2,  // --version: the program's version line
  REQUEST_MERGE = 3,    // --merge: the rest of the arguments are nsens-merge's
};

// Settings taken from the command line. Texts point into argv; a null text
// means "not given" (the table reader keeps its default). A long option
// adds its field here and its row to the table in options.cpp.
struct Options {
  int flags = 0;                         // SENS_SUM_OUT, SENS_SUM_IN
  bool normalise = true;                 // divide by the pattern count
  int header_mode = HEADER_IN_TABLE;     // -d sets HEADER_DEFAULT
  int digits = 6;                        // significant digits, -o#
  const char* record_seps = nullptr;     // -r#
  const char* field_seps = nullptr;      // -f#
  const char* blanks = nullptr;          // -b#
  const char* comments = nullptr;        // -C#
  const char* header_file = nullptr;     // -h; "" is standard input
  const char* network_file = nullptr;    // mlpfile; "" is standard input
  const char* table_file = nullptr;      // tabfile; "" is standard input
  const char* output_file = nullptr;     // outfile; null or "": stdout
  const char* output_name = "<stdout>";  // the output's name in messages
  Request request = REQUEST_RUN;         // --help, --version
  bool quiet = false;                    // --quiet: no banner, no progress
  ReportOptions report;                  // the report's long options
  int threads = 0;                       // -j#: workers; 0: online cores
  std::size_t chunk_size = 1 << 18;      // --chunk-size: bytes per chunk
  bool partial = false;                  // --partial: JSON partial result
  bool exact = false;                    // --exact: sums added exactly
  std::uint64_t shard = 0;               // --shard=K: key of its draws
  bool csv = false;                      // --csv: quoted CSV fields
  const char* null_texts = nullptr;      // --null=LIST: unknown-value texts
  bool pattern_header = false;           // --header: pattern column names
  bool skip_unknown = false;             // --skip-unknown
  bool strict = false;                   // --strict: data faults are errors
};

// Stores an option's value (null for an option without one) in `options`.
// Returns 0, or an exit status with the finished message in `message`.
using OptSetter = int (*)(Options& options, const char* value,
                          std::string& message);

// One long option: "--name", or with a value "--name=value" or "--name"
// followed by the value as the next argument.
struct LongOption {
  std::string_view name;   // without the leading "--"
  std::string_view value;  // the value's name in the help; empty: no value;
                           // in brackets: optional
  std::string_view help;   // the help line's description
  OptSetter set;           // stores the option in Options
};

// A value name in brackets ("[=LEVEL]") makes the value optional: the bare
// option takes no next argument, "--name=value" hands over the value.
constexpr bool opt_value_optional(const LongOption& row) {
  return !row.value.empty() && row.value.front() == '[';
}

// The long options, in the order of the help text.
std::span<const LongOption> opt_long_options();

// A fault of the command line. code < 0: a driver code (ERR_UNKNOWN_OPTION
// with the letter in `letter`, ERR_MISSING_OPTARG, ERR_ARG_COUNT,
// ERR_STDIN_TWICE); code > 0: the exit status of the finished `message`.
struct OptFault {
  int code = 0;         // 0: no fault
  int letter = 0;       // the unknown option letter
  std::string message;  // the finished message of a positive code
};

// Examines argv[1..argc-1] into `options`. A request other than REQUEST_RUN
// ends the examination where it stands; later arguments are not examined.
[[nodiscard]] OptFault opt_parse(int argc, char** argv, Options& options);

// Writes the usage text (17 lines) for `program` to `out`.
void print_usage(std::FILE* out, const char* program);

// Writes the usage text, then one line per long option (the help text).
void print_help(std::FILE* out, const char* program);

// Writes the version line, "version 0.1.0 (2026-12-21)", without line end.
void print_version(std::FILE* out);

// Writes "`program` 0.1.0 (2026-12-21)" and a line end: the answer to
// --version of every executable of the project.
void print_program_version(std::FILE* out, const char* program);

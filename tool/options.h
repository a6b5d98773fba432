// The command line of the tool: its settings, the usage text and the option
// syntax (option groups, attached or following values, "-" as the empty name).
#pragma once

#include <cstdio>

#include "net/mlp.h"
#include "tool/accumulate.h"

// The tool's one-line description, in the usage text and the banner.
inline constexpr const char* kDescription =
    "multilayer perceptron sensitivity analysis";

// Header modes of the table pass (bit sets of the table reading modes).
enum HeaderMode : int {
  HEADER_IN_TABLE = 5,  // header in the table's first record
  HEADER_DEFAULT = 7,   // first record is data, columns named 1, 2, ...
  HEADER_NONE = 4,      // data records only (after a header file)
};

// Settings taken from the command line. Texts point into argv; a null text
// means "not given" (the table reader keeps its default).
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
  SensPath path = SENS_PATH_AUTO;        // not on the command line
};

// Writes the usage text (17 lines) for `program` to `out`.
void print_usage(std::FILE* out, const char* program);

// Writes the version line, "version 0.1.0 (2026-12-21)", without line end.
void print_version(std::FILE* out);

// Examines argv[1..argc-1] into `options`. Returns 0, or the negative driver
// code of the first fault (ERR_UNKNOWN_OPTION with the letter in *bad_letter,
// ERR_MISSING_OPTARG, ERR_ARG_COUNT, ERR_STDIN_TWICE), or 6 for an invalid -o
// value with that value in *bad_value.
[[nodiscard]] int opt_parse(int argc, char** argv, Options& options,
                            int* bad_letter, const char** bad_value);

// The objects of one run of the tool, owned by the driver for its length,
// and the steps that the two modes share. Internal to tool/.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "data/attmap.h"
#include "data/attset.h"
#include "io/freeptr.h"
#include "io/scanner.h"
#include "io/tabread.h"
#include "net/mlp.h"
#include "num/exactsum.h"
#include "tool/accumulate.h"
#include "tool/extras.h"
#include "tool/options.h"

// One run: the settings of the command line and the objects built from
// them. Every member is released when the run ends, successfully or not.
struct Session {
  Options options;                    // the command line
  ScannerPtr scan;                    // network file
  AttSetPtr attset;                   // attribute mode
  AttMapPtr attmap;                   // released first
  MlpPtr mlp;                         // the network
  ReaderPtr tread;                    // header and table
  FreePtr<double[]> sens;             // the unit sums, one per input unit
  std::unique_ptr<RunExtras> extras;  // per-record consumers, if asked for
  SensPath path = SENS_PATH_AUTO;     // tool_main_path's choice, for benchmarks
  bool attribute_mode = false;        // decided by the network file
  std::int64_t pattern_count = 0;     // patterns or tuples read
  double weight_sum = 0;              // attribute mode: sum of tuple weights
  // Test-only (tool_main_after): records counted ahead of the table's first.
  std::uint64_t records_before = 0;
  // Attribute mode: the unit sums folded, one value per input attribute.
  std::vector<double> attribute_sens;
  std::vector<ExactSum> exact;            // --exact: per input unit
  std::string fingerprint;                // --partial: of the network as read
  std::int64_t left_out = 0;              // records kept out by --skip-unknown
  std::vector<std::string> column_names;  // pattern mode with --header
  std::vector<std::string> warnings;      // the data's warnings, as printed
                                          // after "warning: "
  std::deque<std::string> shown_names;    // file names as messages show them
};

// The file name `name` as messages show it (control characters escaped):
// `name` itself when it needs no escape, else a copy kept for the run.
const char* session_shown(Session& session, const char* name);

// Pattern mode: reads the table, accumulating one sum per input unit in
// session.sens; deletes the reader. Ends the run through an error exit on
// failure.
void pattern_pass(Session& session);
// Writes the pattern-mode report to `out`.
void pattern_report(const Session& session, std::FILE* out);

// Ends the run after the description parsers failed on `scan`: "not enough
// memory" if that was the last fault they reported, else "parse error(s)
// on file %s".
[[noreturn]] void exit_parse_failed(const Scanner* scan);

// Attribute mode: reads the domain descriptions at the scanner's current
// token, chooses the target, builds the attribute map and reads the network
// with the map's unit counts.
void read_attribute_network(Session& session);
// "the domain descriptions need 9 input units (island 3, sex 1, ...), the
// network has 8": what the map demands of the inputs (or outputs),
// attribute by attribute, and the `size` its `holder` gave.
std::string attribute_units_note(const AttributeMap* map, bool inputs,
                                 const char* holder, const char* size);
// Attribute mode: reads the header (file) and the tuples, accumulates the
// unit sensitivities in session.sens and folds them into one value per input
// attribute in session.attribute_sens.
void attribute_pass(Session& session);
// Writes the attribute-mode report to `out`.
void attribute_report(const Session& session, std::FILE* out);

// The sum the plain report shows for input k: the unit sum in pattern mode,
// input attribute k's folded value in attribute mode.
inline double input_sum(const Session& s, std::size_t k) {
  return s.attribute_mode ? s.attribute_sens[k] : s.sens[k];
}

// --exact: the exact sums of the pass (made at the first call, zero), or
// null without --exact.
ExactSum* exact_start(Session& session);
// --exact: the unit sums rounded from the exact sums, after the pass.
void exact_finish(Session& session);

// How a pass may run on threads: one thread where the settings or the
// table's characters leave no other way.
struct PassSetup;
PassSetup parallel_setup(const Session& session);

// Prints the data's warning lines (as check_warnings builds them) on
// standard error and keeps their texts for the report.
void keep_warnings(Session& session, const std::string& lines);

// The objects of one run of the tool, owned by the driver for its length,
// and the steps that the two modes share. Internal to tool/.
#pragma once

#include <cstdio>
#include <memory>

#include "tool/options.h"

struct Scanner;
struct Mlp;
struct TableReader;

struct ScannerDeleter {
  void operator()(Scanner* scan) const;
};
struct MlpDeleter {
  void operator()(Mlp* mlp) const;
};
struct ReaderDeleter {
  void operator()(TableReader* reader) const;
};
struct FreeDeleter {
  void operator()(void* block) const;
};

// One run: the settings of the command line and the objects built from
// them. Every member is released when the run ends, successfully or not.
struct Session {
  Options options;                                    // the command line
  std::unique_ptr<Scanner, ScannerDeleter> scan;      // network file
  std::unique_ptr<Mlp, MlpDeleter> mlp;               // the network
  std::unique_ptr<TableReader, ReaderDeleter> tread;  // header and table
  std::unique_ptr<double[], FreeDeleter> sens;        // the accumulator
  bool attribute_mode = false;                        // decided by the file
  int pattern_count = 0;                              // patterns or tuples read
};

// Pattern mode: reads the table, accumulating one sum per input unit in
// session.sens; deletes the reader. Ends the run through error() on failure.
void pattern_pass(Session& session);
// Writes the pattern-mode report to `out`.
void pattern_report(const Session& session, std::FILE* out);

// The positioned message for a reader failure of a numeric table ("name:
// record(field): ..."); the record is the one of the field read last.
[[noreturn]] void table_error(const TableReader& reader, int code, int size);

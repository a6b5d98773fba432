// The two table passes on worker threads: after the part of the table read
// by the calling thread (the first pattern, the header), the rest is cut
// into chunks; workers read and evaluate them with their own reader, block
// and, in attribute mode, their own copy of the set and map, and the
// per-record values are added to the sums in record order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct AttributeMap;
struct CheckCounts;
class ExactSum;
struct CheckReport;
struct DeclaredInput;
struct Mlp;
class RecordSink;
class RecordsFile;
struct TableReader;

// What a parallel pass adds up, in record order.
struct PassSums {
  double* sums = nullptr;         // one per input unit
  std::int64_t count = 0;         // patterns or tuples added
  double weight_sum = 0;          // attribute mode: their weights
  CheckCounts* counts = nullptr;  // the data checks, merged in record order
  ExactSum* exact = nullptr;      // --exact: one exact sum per input unit
  std::uint64_t next_record = 1;  // the sinks' number of the next record
};

// The data checks of a parallel pass (tool/datacheck): every record is
// checked on its worker; with `strict` the earliest fault ends the run, with
// `skip` a record holding an unknown value is not added.
struct PassCheck {
  bool strict = false;                  // --strict
  bool skip = false;                    // --skip-unknown
  const CheckReport* report = nullptr;  // names for the strict message
  const std::vector<DeclaredInput>* declared = nullptr;  // attribute mode
};

// The derivative path on the workers: each record's signed derivatives and
// combined values; the sums take w times the combined values, and the sinks
// the records, in record order.
struct PassRecords {
  std::span<RecordSink* const> sinks;  // called in record order
  const double* factors = nullptr;     // per input: raw units, or null
  bool keep = false;                   // the sinks read the derivatives
  RecordsFile* lines = nullptr;        // a sink whose rows the workers format
  bool any() const { return !sinks.empty() || factors != nullptr; }
};

// How a parallel pass runs.
struct PassSetup {
  const Mlp* mlp = nullptr;    // set up; read only
  int flags = 0;               // sensitivity flags
  int threads = 1;             // workers
  std::size_t chunk_size = 0;  // bytes per chunk
  PassCheck check;             // what each record is checked for
  PassRecords records;         // the derivative path, if asked for
};

// Ends the run for the pattern reader's result `code` at the position of
// `reader` (patterns of `size` values).
using PatternFailure = void (*)(const TableReader& reader, int code, int size);

// Pattern mode: the patterns of `size` values left in `reader` (which has
// read the first record and stands at a record start). A failure ends the
// run through `failure` with a copy of the reader that read the earliest
// failing record, its record number counted over the whole table. Runs on
// as many workers as get the memory of a block; false, having read
// nothing, when none does.
[[nodiscard]] bool pattern_rest_parallel(const PassSetup& setup,
                                         TableReader* reader, int size,
                                         PatternFailure failure, PassSums& out);
// Attribute mode: the tuples left in `reader` (header read), coded by
// copies of `map` and its set. A failure ends the run with the positioned
// message of the set's reading. Workers and the result as above.
[[nodiscard]] bool attribute_rest_parallel(const PassSetup& setup,
                                           TableReader* reader,
                                           const AttributeMap* map,
                                           PassSums& out);

// For tests: the workers that the last pass of the process on workers ran
// on since the last call (0: none ran); the next call starts from 0.
[[nodiscard]] int pass_workers_last();

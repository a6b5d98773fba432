// What the data did to the result: per input, the records whose value makes
// the network compute NaN (an unknown numeric or two-valued value, a NaN or
// infinite pattern value), the unknown values coded as all-zero units, and
// the values outside a declared nominal domain or numeric range. The counts
// of a pass are one mergeable record, so that passes over parts of a table
// can be merged in record order; the warnings and the strict errors are
// built from it in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/attset.h"

struct AttributeMap;
struct AttributeSet;

// How many records hold one condition at one input, and where the first of
// them holds it.
struct CheckTally {
  int64_t count = 0;       // records holding the condition
  std::size_t record = 0;  // first occurrence's record; 0: none yet
  std::size_t field = 0;   // first occurrence's field
  std::string value;       // first occurrence's value, as the table has it

  // Counts one more record; the first one's position and value are kept.
  void add(std::size_t at_record, std::size_t at_field, std::string_view text);
  // Adds the tally of later records, whose record numbers are
  // `record_offset` short of the table's.
  void merge(const CheckTally& later, std::size_t record_offset = 0);
};

// The three tally lists of CheckCounts.
enum class CheckList : int { kNan = 0, kZero = 1, kOutside = 2 };

// The counts of one pass (or of a part of a table), one tally per input
// (input attribute in attribute mode, input unit in pattern mode). Tallies
// are counted through count(), which notes each one that is no longer
// empty, so that merge() and clear() touch only those.
struct CheckCounts {
  int64_t records = 0;          // records read
  int64_t nan_records = 0;      // records holding a value that makes NaN
  int64_t zero_records = 0;     // records holding an all-zero unknown value
  int64_t skipped = 0;          // records left out of the sums (--skip-unknown)
  std::vector<CheckTally> nan;  // per input: values that make NaN
  std::vector<CheckTally> zero;     // per input: all-zero unknown values
  std::vector<CheckTally> outside;  // per input: outside domain or range
  std::vector<std::size_t> used;    // the non-empty tallies, input * 3 + list

  explicit CheckCounts(std::size_t inputs)
      : nan(inputs), zero(inputs), outside(inputs) {}
  // The tally of `list` at `input`.
  CheckTally& tally(CheckList list, std::size_t input);
  const CheckTally& tally(CheckList list, std::size_t input) const;
  // Counts one more record at `input` in `list` (CheckTally::add).
  void count(CheckList list, std::size_t input, std::size_t at_record,
             std::size_t at_field, std::string_view text);
  // Adds the counts of the records that follow these ones (numbered from
  // 1 after `record_offset` records, for a part of a table).
  void merge(const CheckCounts& later, std::size_t record_offset = 0);
  // Empties every count and tally, keeping the storage.
  void clear();
};

// What a record held, as bits of the results of check_pattern and
// check_tuple.
enum CheckFound : int {
  CHECK_UNKNOWN = 1,  // an unknown or non-finite input value
  CHECK_OUTSIDE = 2,  // a value outside a declared domain or range
};

// Checks the inputs of one pattern (NaN or infinite values) read from
// `record`; CHECK_UNKNOWN if it holds any, else 0.
int check_pattern(CheckCounts& counts, const double* inputs, int count,
                  std::size_t record);

// The declared domain of one input attribute of the map, taken before the
// table widens it, and the table field its column stands in.
struct DeclaredInput {
  const Attribute* attribute = nullptr;  // the input attribute
  int32_t type = ATT_NOMINAL;            // as mapped
  int32_t units = 0;                     // its unit count
  int32_t values = 0;                    // nominal: declared values
  AttScalar min{}, max{};                // numeric: declared range
  bool ranged = false;                   // numeric: a range was declared
  std::size_t field = 0;                 // field number in the table
};

// The declared domains of the map's input attributes (before any data
// read), fields numbered as the attributes' ids + 1.
std::vector<DeclaredInput> declare_inputs(const AttributeMap* map);
// Takes the fields of the columns from the set's last header read.
void locate_inputs(std::vector<DeclaredInput>& inputs, const AttributeSet* set);
// Checks the current values of the input attributes, read from `record`:
// CHECK_UNKNOWN if the tuple holds an unknown value (also a nominal value
// outside its domain), CHECK_OUTSIDE if a value lies outside its domain or
// range.
int check_tuple(CheckCounts& counts, const std::vector<DeclaredInput>& inputs,
                std::size_t record);

// What the warnings say about the run.
struct CheckReport {
  const char* file = "";           // the table's name
  bool attribute_mode = false;     // tuples and attributes, or patterns
  bool sum_out = false;            // -s: a NaN makes the sums NaN
  bool skip = false;               // --skip-unknown
  std::vector<std::string> names;  // input names, safe for a terminal
  const std::vector<DeclaredInput>* inputs = nullptr;  // attribute mode
};

// The warning lines (each "<prg>: warning: ...\n"), in the order printed:
// the counts of unknown values, then per input its first value outside the
// domain or range. Empty when the data held nothing to warn about.
std::string check_warnings(const CheckCounts& counts, const CheckReport& how);
// The positioned error text of the first occurrence of any condition
// ("name:record(field): ..."), for --strict; empty if there is none.
std::string check_strict_message(const CheckCounts& counts,
                                 const CheckReport& how);

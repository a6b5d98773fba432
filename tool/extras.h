// The per-record consumers of a run that asked for more than the plain
// report: the quantity record, the --records file and the raw-unit factors,
// made before the table pass and handed to the accumulator. Internal to
// tool/.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tool/accumulate.h"
#include "tool/quantities.h"

struct Session;

// Adds each record to a quantity record, in shares of its replicates and
// cells where split.
class QuantitySink : public RecordSink {
 public:
  explicit QuantitySink(SensQuantities& q) : q_(q) {}
  void add(const RecordBlock& b) override { add_share(b, 0); }
  [[nodiscard]] int max_shares() const override {
    return qty_max_shares(q_.shape);
  }
  [[nodiscard]] bool split(int shares) override;
  void add_share(const RecordBlock& b, int share) override {
    qty_add_share(q_, share == 0 ? q_.scratch : scratch_[share], share, shares_,
                  b.first, b.count, b.weights, b.d, b.v);
  }

 private:
  SensQuantities& q_;
  int shares_ = 1;
  std::vector<QtyScratch> scratch_;  // per share; share 0 uses the record's
};

// Writes each record as a row of a TSV file: record number, weight, then per
// input unit its combined value (or per unit and output |d|).
class RecordsFile : public RecordSink {
 public:
  ~RecordsFile() override;
  // Opens `name` ("-": standard output) and writes the header line; false
  // when it cannot be opened.
  [[nodiscard]] bool open(const char* name,
                          const std::vector<std::string>& units,
                          const std::vector<std::string>& outputs,
                          bool per_output, int digits);
  void add(const RecordBlock& block) override;
  // Appends to `out` the text of a row after the record's number: the
  // weight w, the values (v, or |d| per output), the line end. Safe on
  // several threads at once.
  void format(std::string& out, double w, const double* d,
              const double* v) const;
  // The most bytes format appends for one row.
  [[nodiscard]] std::size_t row_bytes() const {
    const int columns = per_output_ ? units_ * outputs_ : units_;
    // A tab, a sign, the digits, a point and an exponent of up to 5.
    return static_cast<std::size_t>(1 + columns) *
               static_cast<std::size_t>(digits_ + 9) +
           1;
  }
  // Writes the rows begin .. end-1 of a chunk whose texts after the number
  // format made: row p is numbered first + p - begin, its text is
  // text[ends[p - 1] .. ends[p]) (from 0 for row 0).
  void add_formatted(std::uint64_t first, const char* text,
                     const std::size_t* ends, std::size_t begin,
                     std::size_t end);
  // Closes the file; false when anything written to it failed.
  [[nodiscard]] bool close();

 private:
  std::FILE* file_ = nullptr;
  int units_ = 0, outputs_ = 0, digits_ = 6;
  bool per_output_ = false;
  std::string line_;  // add()'s row text
};

// What a run with the report's options owns for the pass: the consumers and
// the factors that its SensExtras view hands to the accumulator.
struct RunExtras {
  SensQuantities quantities;  // the mergeable record
  QuantitySink quantity_sink{quantities};
  RecordsFile records;             // with --records
  std::vector<RecordSink*> sinks;  // in the order they are called
  std::vector<double> factors;     // with --raw-units: per input
  SensExtras view() const;
};

// The extras the session's options ask for, or null when they ask for
// nothing the pass must gather. Ends the run through an error exit when
// memory runs out or the records file cannot be opened. The network (and in
// attribute mode the map) must have been read.
std::unique_ptr<RunExtras> extras_create(const Session& session);
// The accumulator's extras of the session: none without RunExtras.
SensExtras extras_of(const Session& session);
// Before a failing record ends the run: hands the records read before it
// to the consumers, so that the records file holds every one of them.
void records_before_failure(const Session& session, SensAccumulator& acc);
// Closes the records file; a failure ends the run with a write error.
void extras_finish(Session& session);

// The extras exist only when an option asks for the derivative path; the
// plain run never makes them. The records file is written while the table
// is read, a row per record in table order, and is closed (and its write
// errors reported) before the report is written; on standard output ("-")
// it is flushed instead, and only when the report goes elsewhere.
#include "tool/extras.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "net/mlp.h"
#include "net/nstats.h"
#include "num/bootstrap.h"
#include "tool/errexit.h"
#include "tool/report.h"
#include "tool/session.h"

// The scratch areas are built in a local vector and moved into place only once every one is ready,
// so a false return leaves the earlier split in force. Element 0 is left uninitialised because
// add_share takes the quantity record's own scratch for share 0; split(3) prepares elements 1 and
// 2.
bool QuantitySink::split(int shares) {
  if (shares < 1 || shares > max_shares()) return false;
  std::vector<QtyScratch> scratch;
  try {
    scratch.resize(static_cast<std::size_t>(shares));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int share = 1; share < shares; ++share)
    if (!qty_scratch_init(scratch[static_cast<std::size_t>(share)], q_.shape,
                          share, shares))
      return false;
  scratch_ = std::move(scratch);
  shares_ = shares;
  return true;
}

// Closes only a file that close() has not already taken, and never standard output, which this
// class doesn't own. Errors are dropped here, so close() must run first for them to be reported.
RecordsFile::~RecordsFile() {
  if (file_ && file_ != stdout) std::fclose(file_);
}

bool RecordsFile::open(const char* name, const std::vector<std::string>& units,
                       const std::vector<std::string>& outputs, bool per_output,
                       int digits) {
  file_ = std::strcmp(name, "-") == 0 ? stdout : std::fopen(name, "w");
  if (!file_) return false;
  units_ = static_cast<int>(units.size());
  outputs_ = static_cast<int>(outputs.size());
  per_output_ = per_output;
  digits_ = digits;
  std::fputs("record\tweight", file_);
  for (const std::string& unit : units) {
    if (!per_output) {
      std::fprintf(file_, "\t%s", report_cell(unit, '\t').c_str());
      continue;
    }
    // Units vary slowest, and format() must keep the same order: units a, b with outputs x, y give
    // a:x, a:y, b:x, b:y.
    for (const std::string& output : outputs)
      std::fprintf(file_, "\t%s",
                   report_cell(unit + ":" + output, '\t').c_str());
  }
  std::fputc('\n', file_);
  return true;
}

namespace {

// Appends a tab and x as "%.*g" writes it.
void append_value(std::string& out, int digits, double x) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "\t%.*g", digits, x);
  // A negative count is a formatting error and appends nothing, not even the tab.
  if (n <= 0) return;
  if (static_cast<std::size_t>(n) < sizeof text) {
    out.append(text, static_cast<std::size_t>(n));
    return;
  }
  // A large digit count can outgrow the buffer. For n = 70 the string gets 71 bytes, the extra one
  // for the terminating null, and 70 are appended.
  std::string longer(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(longer.data(), longer.size(), "\t%.*g", digits, x);
  out.append(longer.data(), static_cast<std::size_t>(n));
}

}  // namespace

void RecordsFile::format(std::string& out, double w, const double* d,
                         const double* v) const {
  append_value(out, digits_, w);
  for (int u = 0; u < units_; ++u) {
    if (!per_output_) {
      append_value(out, digits_, v[u]);
      continue;
    }
    // The derivatives lie output by output, so this loop strides through them: with 3 units,
    // output 1 and unit 2 are at index 1 * 3 + 2 = 5.
    for (int o = 0; o < outputs_; ++o)
      append_value(out, digits_,
                   std::fabs(d[static_cast<std::size_t>(o) * units_ + u]));
  }
  out += '\n';
}

void RecordsFile::add(const RecordBlock& b) {
  const std::size_t cells = static_cast<std::size_t>(units_) * outputs_;
  for (int p = 0; p < b.count; ++p) {
    // The derivatives only with per-output values (else they may be absent).
    const double* d =
        per_output_ ? b.d + static_cast<std::size_t>(p) * cells : nullptr;
    // format() appends, so the previous row has to be cleared out first.
    line_.clear();
    format(line_, b.weights[p], d, b.v + static_cast<std::size_t>(p) * units_);
    std::fprintf(file_, "%" PRIu64, b.first + static_cast<std::uint64_t>(p));
    std::fwrite(line_.data(), 1, line_.size(), file_);
  }
}

void RecordsFile::add_formatted(std::uint64_t first, const char* text,
                                const std::size_t* ends, std::size_t begin,
                                std::size_t end) {
  // Here p indexes the whole chunk, while numbering starts at begin. With ends {10, 25, 37}, begin
  // 1, end 3 and first 100, bytes 10 to 24 become record 100 and bytes 25 to 36 record 101.
  for (std::size_t p = begin; p < end; ++p) {
    const std::size_t from = p == 0 ? 0 : ends[p - 1];
    std::fprintf(file_, "%" PRIu64, first + (p - begin));
    std::fwrite(text + from, 1, ends[p] - from, file_);
  }
}

bool RecordsFile::close() {
  // No file was opened, or it is already closed: both count as success.
  if (!file_) return true;
  // The error flag must be read before fclose, after which the stream can't be used. The &= below
  // doesn't short-circuit, so the file is closed even when an earlier write failed.
  bool ok = std::ferror(file_) == 0;
  ok &= (file_ == stdout ? std::fflush(file_) : std::fclose(file_)) == 0;
  // Keeps the destructor from closing the same stream again.
  file_ = nullptr;
  return ok;
}

// The factors pointer refers into this object, so a view must not outlive it or a change to the
// vector; null means no factors were asked for.
SensExtras RunExtras::view() const {
  return {sinks, factors.empty() ? nullptr : factors.data()};
}

std::unique_ptr<RunExtras> extras_create(const Session& s) {
  const ReportOptions& o = s.options.report;
  if (!o.derivatives()) return nullptr;
  // The sinks list points at members of this object, and quantity_sink refers to its quantities,
  // so it must stay at one address; handing on the unique_ptr doesn't move it.
  std::unique_ptr<RunExtras> extras(new (std::nothrow) RunExtras);
  if (!extras) exit_with_code(ERR_NO_MEMORY);
  const Mlp* mlp = s.mlp.get();
  QuantityShape shape;
  shape.units = mlp->input_count;
  shape.outputs = mlp->output_count;
  shape.flags = s.options.flags;
  shape.per_output = o.per_output;
  shape.stats = o.stats;
  shape.replicates = o.ci ? o.replicates : 0;
  // Each shard of a table draws its own replicate weights.
  shape.seed = s.options.shard == 0
                   ? o.seed
                   : bs_word(o.seed, s.options.shard, ~std::uint64_t{0});
  try {
    if (!qty_init(extras->quantities, shape)) exit_with_code(ERR_NO_MEMORY);
    // The quantity sink is listed before the records file, and that is the order of calls. With
    // the records file alone, the quantities are initialised but not registered as a consumer.
    if (o.per_output || o.stats || o.ci)
      extras->sinks.push_back(&extras->quantity_sink);
    if (o.raw_units)
      extras->factors.assign(mlp->scaling->factors,
                             mlp->scaling->factors + mlp->input_count);
    if (o.records_file) {
      if (!extras->records.open(o.records_file, report_unit_names(s),
                                report_output_names(s), o.per_output,
                                s.options.digits))
        exit_with_note(std::strerror(errno), ERR_FILE_OPEN, o.records_file);
      extras->sinks.push_back(&extras->records);
    }
  } catch (const std::bad_alloc&) {
    exit_with_code(ERR_NO_MEMORY);
  }
  return extras;
}

SensExtras extras_of(const Session& s) {
  return s.extras ? s.extras->view() : SensExtras{};
}

void records_before_failure(const Session& s, SensAccumulator& acc) {
  // Without extras no consumer is waiting for the buffered records, so there is nothing to flush.
  if (s.extras) acc.flush();
}

void extras_finish(Session& s) {
  if (!s.extras || s.extras->records.close()) return;
  // Not null here: close() can fail only after extras_create opened a file under this name.
  const char* name = s.options.report.records_file;
  exit_with_code(ERR_FILE_WRITE,
                 std::strcmp(name, "-") == 0 ? "<stdout>" : name);
}

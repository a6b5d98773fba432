// Pattern mode: every record of the table is one pattern, the network's
// inputs optionally followed by its outputs. sens[j] sums the sensitivity to
// input j over all patterns; the report divides by the pattern count.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/escape.h"
#include "io/scanner.h"
#include "io/tabread.h"
#include "io/vecread.h"
#include "net/mlp.h"
#include "tool/accumulate.h"
#include "tool/datacheck.h"
#include "tool/errexit.h"
#include "tool/padding.h"
#include "tool/parallel.h"
#include "tool/pass_parallel.h"
#include "tool/progress.h"
#include "tool/session.h"

namespace {

// Room for a positioned message: a shown file name, a shown field, a note.
constexpr std::size_t kMessageSize = 4 * PATH_MAX + 4 * kTrdFieldMax + 512;

// Formats into text[at ..] (a buffer of kMessageSize bytes), cut at its
// end; returns the length of the text.
template <typename... Args>
std::size_t appended(char* text, std::size_t at, const char* format,
                     Args... args) {
  const int n = std::snprintf(text + at, kMessageSize - at, format, args...);
  if (n < 0) return at;
  return std::min(at + static_cast<std::size_t>(n), kMessageSize - 1);
}

// Ends the run for a reader failure of the numeric table: no pattern at all
// (result 1), a read error, a field that is no number or a record with the
// wrong number of fields (positioned "name:record(field): ..." at the field
// read last), or the shared code's message; a positioned message is
// followed by the line "nsens: note: `note`" unless `note` is null.
[[noreturn]] void noted_table_error(const TableReader& reader, int code,
                                    int size, const char* note) {
  // Built in place, without allocating: the message comes also when memory
  // has run out.
  char text[kMessageSize];
  switch (code) {
    case 1:
      std::snprintf(text, sizeof text, "no pattern in file %s",
                    reader.file_name);
      exit_with_text(ExitStatus::kNoPattern, text);
    case ERR_FILE_READ:
      exit_with_code(code, reader.file_name);
    case vec::ERR_INVALID_FIELD:
    case vec::ERR_FIELD_COUNT: {
      std::size_t n =
          std::min(trd_where(&reader, text, sizeof text), sizeof text - 1);
      if (code == vec::ERR_INVALID_FIELD) {
        // The field comes from the user's file: shown escaped.
        char shown[4 * kTrdFieldMax + 1];
        esc_msgstr(shown, sizeof shown, {reader.field, reader.field_length},
                   false);
        n = appended(text, n, "invalid number '%s'", shown);
      } else {
        n = appended(text, n, "wrong number of fields (%d expected)", size);
      }
      if (note) appended(text, n, "\n%s: note: %s", prgname, note);
      exit_with_text(ExitStatus::kPatternField, text);
    }
    default:
      exit_with_code(code);
  }
}

// The same without a note.
[[noreturn]] void table_error(const TableReader& reader, int code, int size) {
  noted_table_error(reader, code, size, nullptr);
}

// A field that begins as a name does: a letter, '_' or a quote.
bool looks_like_name(const TableReader& reader) {
  const unsigned char c = static_cast<unsigned char>(reader.field[0]);
  return std::isalpha(c) || c == '_' || c == '"';
}

// The column names of the first record (--header); a table without any
// record has no pattern.
std::vector<std::string> read_column_names(TableReader& reader) {
  std::vector<std::string> names;
  for (;;) {
    const int r = trd_read(&reader);
    if (r == DELIM_ERROR) table_error(reader, ERR_FILE_READ, 0);
    if (r == DELIM_EOF && names.empty()) table_error(reader, 1, 0);
    if (r == DELIM_EOF) break;
    names.emplace_back(reader.field, reader.field_length);
    if (r == DELIM_RECORD) break;
  }
  return names;
}

// The width of column j's name in the report, in characters.
int name_width(const Session& s, int j) {
  const std::string& name = s.column_names[static_cast<std::size_t>(j)];
  return char_width(name, static_cast<int>(scn_fmtlen(name.c_str(), nullptr)));
}

// How the warnings name the inputs: by column name or by number.
CheckReport check_report(const Session& s, const char* file) {
  CheckReport how;
  how.file = file;
  how.sum_out = (s.options.flags & SENS_SUM_OUT) != 0;
  how.skip = s.options.skip_unknown;
  for (int j = 0; j < s.mlp->input_count; ++j) {
    if (s.column_names.empty()) {
      how.names.push_back("input " + std::to_string(j));
    } else {
      const std::string& name = s.column_names[static_cast<std::size_t>(j)];
      std::string shown(4 * name.size() + 1, '\0');
      shown.resize(esc_msgstr(shown.data(), shown.size(), name, false));
      how.names.push_back(shown);
    }
  }
  return how;
}

// Reads the first pattern (after the column names of --header), which fixes
// the size of every pattern; ends the run when it cannot be read or its
// size fits the network neither with nor without the targets.
double* read_first_pattern(Session& s, int* size) {
  TableReader* reader = s.tread.get();
  const Mlp* mlp = s.mlp.get();
  // With --header the first record names the columns and fixes their count.
  if (s.options.pattern_header) s.column_names = read_column_names(*reader);
  trd_nulls(reader, s.options.null_texts);
  double* raw = nullptr;
  *size = s.column_names.empty() ? -1 : static_cast<int>(s.column_names.size());
  const int result = vec_readx(&raw, size, reader);
  if (result != 0) {
    // Names in the first record: say how to read them.
    if (result == vec::ERR_INVALID_FIELD && !s.options.pattern_header &&
        trd_position(reader).record == 1 && looks_like_name(*reader))
      noted_table_error(*reader, result, *size,
                        "if the first record names the columns, use --header");
    table_error(*reader, result, *size);
  }
  const int inputs = mlp->input_count;
  const int outputs = mlp->output_count;
  if (*size != inputs && *size != inputs + outputs) {
    std::free(raw);
    auto counted = [](int n, const char* what) {
      return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    const std::string note = "the network has " + counted(inputs, "input") +
                             " and " + counted(outputs, "output") +
                             ": a pattern holds " + std::to_string(inputs) +
                             " or " + std::to_string(inputs + outputs) +
                             " values";
    exit_with_note(note.c_str(), ERR_PATTERN_SIZE, *size);
  }
  return raw;
}

}  // namespace

PassSetup parallel_setup(const Session& s) {
  // The derivative path's consumers take the workers' records in order.
  const SensExtras extras = extras_of(s);
  const ReportOptions& report = s.options.report;
  PassSetup setup{
      .mlp = s.mlp.get(),
      .flags = s.options.flags,
      .threads = s.options.threads > 0 ? s.options.threads : online_cores(),
      .chunk_size = s.options.chunk_size,
      .check = {},
      .records = {.sinks = extras.sinks,
                  .factors = extras.factors,
                  .keep = report.per_output || report.stats,
                  .lines = report.records_file ? &s.extras->records : nullptr}};
  // The reference loop runs the network itself, and a table without a byte
  // that always ends a record cannot be cut: these stay on this thread.
  if (sens_path(s.path, s.options.digits) != SENS_PATH_BLOCK ||
      !chunk_cuttable(s.tread->classes))
    setup.threads = 1;
  return setup;
}

void pattern_pass(Session& s) {
  Stopwatch clock;
  TableReader* reader = s.tread.get();
  Mlp* mlp = s.mlp.get();
  if (trd_open(reader, nullptr, s.options.table_file) != 0)
    exit_with_note(std::strerror(errno), ERR_FILE_OPEN, reader->file_name);
  reader->record += s.records_before;
  reader->file_name = session_shown(s, reader->file_name);
  progress_reading(reader->file_name);
  LiveProgress live(*reader);

  const int inputs = mlp->input_count;
  // At least one element, so that a 0-input network is not mistaken for
  // running out of memory.
  s.sens.reset(static_cast<double*>(std::calloc(
      static_cast<std::size_t>(inputs > 0 ? inputs : 1), sizeof(double))));
  if (!s.sens) exit_with_code(ERR_NO_MEMORY);
  double* sens = s.sens.get();

  int size = -1;
  FreePtr<double[]> first(read_first_pattern(s, &size));
  int result = 0;  // the first pattern was read

  // What the pass needs besides the block comes first: the block takes
  // the largest size that the memory left allows.
  CheckCounts counts(static_cast<std::size_t>(inputs));
  counts.records = static_cast<std::int64_t>(s.records_before);
  const CheckReport how = check_report(s, reader->file_name);
  // Every pattern is read into the next row of the accumulator's block; a
  // pattern left out is overwritten by the next one.
  s.extras = extras_create(s);
  SensAccumulator acc(mlp, s.options.flags, sens_path(s.path, s.options.digits),
                      static_cast<std::size_t>(size), sens, extras_of(s));
  if (!acc.ok()) exit_with_code(ERR_NO_MEMORY);
  acc.set_exact(exact_start(s));
  acc.set_first_record(s.records_before + 1);
  std::copy(first.get(), first.get() + size, acc.row());
  first.reset();
  std::int64_t count = counts.records;
  // A pattern that holds a NaN or infinite input ends a strict run and is
  // left out with --skip-unknown; the first one was read above.
  auto take = [&]() {
    const int found =
        check_pattern(counts, acc.row(), inputs, trd_position(reader).record);
    if (found && s.options.strict) {
      records_before_failure(s, acc);
      exit_with_text(ExitStatus::kStrict,
                     check_strict_message(counts, how).c_str());
    }
    if (found && s.options.skip_unknown) {
      ++counts.skipped;
      return false;
    }
    return true;
  };
  // Workers need blocks: without one here the pass stays on this thread,
  // and so it does when no worker gets one (having read nothing). The
  // workers' blocks take the place of this one.
  PassSetup setup = parallel_setup(s);
  if (acc.block_rows() == 0) setup.threads = 1;
  bool alone = true;
  if (setup.threads > 1) {
    if (take()) acc.push();
    acc.flush();
    acc.release_block();
    setup.check = {.strict = s.options.strict,
                   .skip = s.options.skip_unknown,
                   .report = &how};
    PassSums sums{.sums = sens,
                  .count = 0,
                  .weight_sum = 0,
                  .counts = &counts,
                  .exact = exact_start(s),
                  .next_record = acc.next_record()};
    alone = !pattern_rest_parallel(setup, reader, size, table_error, sums);
    count = counts.records;
    // The first pattern is in the sums: the rest follows it here.
    if (alone && !acc.refit()) exit_with_code(ERR_NO_MEMORY);
    if (alone) result = vec_read(acc.row(), size, reader);
  }
  if (alone) {
    while (result == 0) {
      if (take()) acc.push();
      ++count;
      result = vec_read(acc.row(), size, reader);
    }
    if (result < 0) {
      records_before_failure(s, acc);
      table_error(*reader, result, size);
    }
    acc.flush();
  }
  live.finish();
  extras_finish(s);
  exact_finish(s);
  s.tread.reset();
  s.pattern_count = count;
  s.left_out = counts.skipped;
  progress_note("[%" PRId64 " pattern(s)]", count);
  clock.done();
  keep_warnings(s, check_warnings(counts, how));
}

void pattern_report(const Session& s, std::FILE* out) {
  double factor = 1.0;
  const std::int64_t used = s.pattern_count - s.left_out;
  if (s.options.normalise && used > 0) factor = 1.0 / static_cast<double>(used);
  const int digits = s.options.digits;
  const int inputs = s.mlp->input_count;
  if (s.column_names.empty()) {
    std::fputs("input sensitivity\n", out);
    for (int j = 0; j < inputs; ++j)
      std::fprintf(out, "%2d %.*g\n", j, digits, factor * s.sens[j]);
    return;
  }
  // Named columns: laid out as the attribute-mode report.
  int width = 0;
  for (int j = 0; j < inputs; ++j) width = std::max(width, name_width(s, j));
  write_padded(out, "input", width);
  std::fputs(" sensitivity\n", out);
  for (int j = 0; j < inputs; ++j) {
    write_padded(out, s.column_names[static_cast<std::size_t>(j)], width);
    std::fprintf(out, " %.*g\n", digits, factor * s.sens[j]);
  }
}

// Pattern mode: every record of the table is one pattern, the network's
// inputs optionally followed by its outputs. sens[j] sums the sensitivity to
// input j over all patterns; the report divides by the pattern count.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/escape.h"
#include "io/tabread.h"
#include "io/vecread.h"
#include "net/mlp.h"
#include "tool/accumulate.h"
#include "tool/errexit.h"
#include "tool/parallel.h"
#include "tool/pass_parallel.h"
#include "tool/progress.h"
#include "tool/session.h"

namespace {

// Ends the run for a reader failure of the numeric table: no pattern at all
// (result 1), a read error, a field that is no number or a record with the
// wrong number of fields (positioned "name:record(field): ..." at the field
// read last), or the shared code's message.
[[noreturn]] void table_error(const TableReader& reader, int code, int size) {
  switch (code) {
    case 1: {
      std::string text = "no pattern in file ";
      text += reader.file_name;
      exit_with_text(ExitStatus::kNoPattern, text.c_str());
    }
    case ERR_FILE_READ:
      exit_with_code(code, reader.file_name);
    case vec::ERR_INVALID_FIELD:
    case vec::ERR_FIELD_COUNT: {
      std::string text(trd_where(&reader, nullptr, 0), '\0');
      trd_where(&reader, text.data(), text.size() + 1);
      if (code == vec::ERR_INVALID_FIELD) {
        // The field comes from the user's file: shown escaped.
        char shown[4 * kTrdFieldMax + 1];
        esc_msgstr(shown, sizeof shown, {reader.field, reader.field_length},
                   false);
        text += "invalid number '";
        text += shown;
        text += "'";
      } else {
        text +=
            "wrong number of fields (" + std::to_string(size) + " expected)";
      }
      exit_with_text(ExitStatus::kPatternField, text.c_str());
    }
    default:
      exit_with_code(code);
  }
}

}  // namespace

PassSetup parallel_setup(const Session& s) {
  PassSetup setup{
      .mlp = s.mlp.get(),
      .flags = s.options.flags,
      .threads = s.options.threads > 0 ? s.options.threads : online_cores(),
      .chunk_size = s.options.chunk_size};
  // The reference loop runs the network itself, the per-record consumers
  // of the derivative path take the records in order, and a table without
  // a byte that always ends a record cannot be cut: these stay on this
  // thread.
  if (sens_path(s.path, s.options.digits) != SENS_PATH_BLOCK ||
      extras_of(s).any() || !chunk_cuttable(s.tread->classes))
    setup.threads = 1;
  return setup;
}

void pattern_pass(Session& s) {
  Stopwatch clock;
  TableReader* reader = s.tread.get();
  Mlp* mlp = s.mlp.get();
  if (trd_open(reader, nullptr, s.options.table_file) != 0)
    exit_with_code(ERR_FILE_OPEN, reader->file_name);
  progress_reading(reader->file_name);
  LiveProgress live(*reader);

  const int inputs = mlp->input_count;
  // At least one element, so that a 0-input network is not mistaken for
  // running out of memory.
  s.sens.reset(static_cast<double*>(std::calloc(
      static_cast<std::size_t>(inputs > 0 ? inputs : 1), sizeof(double))));
  if (!s.sens) exit_with_code(ERR_NO_MEMORY);
  double* sens = s.sens.get();

  double* raw = nullptr;
  int size = -1;
  int result = vec_readx(&raw, &size, reader);
  if (result != 0) table_error(*reader, result, size);
  FreePtr<double[]> first(raw);
  if (size != inputs && size != inputs + mlp->output_count)
    exit_with_code(ERR_PATTERN_SIZE, size);

  // Every pattern is read into the next row of the accumulator's block.
  s.extras = extras_create(s);
  SensAccumulator acc(mlp, s.options.flags, sens_path(s.path, s.options.digits),
                      static_cast<std::size_t>(size), sens, extras_of(s));
  if (!acc.ok()) exit_with_code(ERR_NO_MEMORY);
  std::copy(first.get(), first.get() + size, acc.row());
  first.reset();
  int count = 0;
  if (const PassSetup setup = parallel_setup(s); setup.threads > 1) {
    acc.push();
    acc.flush();
    PassSums sums{.sums = sens, .count = 1};
    pattern_rest_parallel(setup, reader, size, table_error, sums);
    count = sums.count;
  } else {
    while (result == 0) {
      acc.push();
      ++count;
      result = vec_read(acc.row(), size, reader);
    }
    if (result < 0) table_error(*reader, result, size);
    acc.flush();
  }
  live.finish();
  extras_finish(s);
  s.tread.reset();
  s.pattern_count = count;
  progress_note("[%d pattern(s)]", count);
  clock.done();
}

void pattern_report(const Session& s, std::FILE* out) {
  double factor = 1.0;
  if (s.options.normalise && s.pattern_count > 0)
    factor = 1.0 / s.pattern_count;
  std::fputs("input sensitivity\n", out);
  const int digits = s.options.digits;
  for (int j = 0; j < s.mlp->input_count; ++j)
    std::fprintf(out, "%2d %.*g\n", j, digits, factor * s.sens[j]);
}

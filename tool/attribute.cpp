// Attribute mode: the network file begins with domain descriptions, the
// table has named columns. Each tuple is coded into the network's input
// units by the attribute map; after the table the unit sums are folded into
// one value per input attribute (the maximum over its units, or their sum),
// and the report divides by the weight sum.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "data/attmap.h"
#include "data/attset.h"
#include "data/attset_desc.h"
#include "data/attset_read.h"
#include "io/escape.h"
#include "io/scanner.h"
#include "io/tabread.h"
#include "net/mlp.h"
#include "tool/accumulate.h"
#include "tool/datacheck.h"
#include "tool/errexit.h"
#include "tool/padding.h"
#include "tool/pass_parallel.h"
#include "tool/progress.h"
#include "tool/session.h"

namespace {

// The unit value of a nominal attribute's value that is present.
constexpr double kActiveValue = 1.0;

// Attributes named in a note on the unit counts; more are shown as "...".
constexpr int kListedUnits = 8;

// Ends the run with the set's positioned message for the failed table
// read `result`; the status is -result.
[[noreturn]] void table_failure(const AttributeSet* set, int result) {
  exit_with_text(exit_status(result), as_errmsg(set, nullptr, 0));
}

// The number of input attributes: every attribute but the target, which the
// map holds last.
int input_attributes(const Session& s) { return s.attset->count - 1; }

// True if a value that enters a domain while the table is read is coded the
// same whenever it enters: only the first new value of a nominal input with
// one value and one unit is coded as that unit's active value, so such an
// input depends on the order in which values enter.
bool codes_alike(const AttributeMap* map) {
  // The entries am_exec codes as inputs: all but a target with units.
  const int coded = map->entry_count - (map->output_count > 0 ? 1 : 0);
  for (int k = 0; k < coded; ++k) {
    const AttributeMapEntry& e = map->entries[k];
    if (e.type == ATT_NOMINAL && e.unit_count == 1 &&
        e.attribute->value_count < 2)
      return false;
  }
  return true;
}

// Ends a run whose table holds no tuple after its header.
[[noreturn]] void no_tuple(const TableReader& reader) {
  std::string text = "no pattern in file ";
  text += reader.file_name;
  exit_with_text(ExitStatus::kNoPattern, text.c_str());
}

// The warnings name the input attributes, shown safe.
CheckReport check_report(const Session& s, const char* file,
                         const std::vector<DeclaredInput>& declared) {
  CheckReport how;
  how.file = file;
  how.attribute_mode = true;
  how.sum_out = (s.options.flags & SENS_SUM_OUT) != 0;
  how.skip = s.options.skip_unknown;
  how.inputs = &declared;
  for (const DeclaredInput& in : declared) {
    const std::string_view name = in.attribute->name;
    std::string shown(4 * name.size() + 1, '\0');
    shown.resize(esc_msgstr(shown.data(), shown.size(), name, false));
    how.names.push_back(shown);
  }
  return how;
}

}  // namespace

std::string attribute_units_note(const AttributeMap* map, bool inputs,
                                 const char* holder, const char* size) {
  const int targets = map->output_count > 0 ? 1 : 0;
  const int first = inputs ? 0 : map->entry_count - targets;
  const int end = inputs ? map->entry_count - targets : map->entry_count;
  const int need = inputs ? map->input_count : map->output_count;
  std::string text = "the domain descriptions need " + std::to_string(need) +
                     (inputs ? " input unit" : " output unit") +
                     (need == 1 ? "" : "s") + " (";
  for (int k = first; k < end; ++k) {
    if (k > first) text += ", ";
    if (k - first == kListedUnits) {
      text += "...";
      break;
    }
    const AttributeMapEntry& e = map->entries[k];
    const std::string_view name = e.attribute->name;
    std::string shown(4 * name.size() + 1, '\0');
    shown.resize(esc_msgstr(shown.data(), shown.size(), name, false));
    text += shown + " " + std::to_string(e.unit_count);
  }
  return text + "), the " + holder + " has " + size;
}

void read_attribute_network(Session& s) {
  Scanner* scan = s.scan.get();
  s.attset.reset(as_create("domains", att_delete));
  if (!s.attset) exit_with_code(ERR_NO_MEMORY);
  AttributeSet* set = s.attset.get();
  if (as_parse(set, scan, ATT_ALL_TYPES, AS_PARSE_REQUIRED) != 0)
    exit_parse_failed(scan);

  // The one "out" attribute is the target; without one the last attribute,
  // with several the first.
  int yielded = as_target(set, nullptr, AS_TARGET_OUT);
  int count = set->count;
  int target = yielded < 0 ? 0 : std::min(yielded, count - 1);

  s.attmap.reset(am_create(set, AM_ALL, kActiveValue));
  if (!s.attmap) exit_with_code(ERR_NO_MEMORY);
  am_target(s.attmap.get(), target);
  const int inputs = s.attmap->input_count;
  scan->reported = 0;
  s.mlp.reset(mlp_parse(scan, inputs, s.attmap->output_count, MLP_ENCLOSED));
  if (!s.mlp) {
    // A wrong input count is reported on the first layer's size, a wrong
    // output count on the token after the last one.
    if (scan->reported == MLP_ERR_INPUT_COUNT) {
      print_note(attribute_units_note(s.attmap.get(), true, "network",
                                      scan->token_text)
                     .c_str());
    } else if (scan->reported == MLP_ERR_OUTPUT_COUNT) {
      scn_back(scan);
      print_note(attribute_units_note(s.attmap.get(), false, "network",
                                      scan->token_text)
                     .c_str());
    }
    return;
  }
  if (s.mlp->input_count != inputs) {
    // The map demands no input count (it has no input units), so the
    // network's own message reports a network with inputs. It points at the
    // description's last token, not at what follows it.
    scn_back(scan);
    scn_error(scan, MLP_ERR_INPUT_COUNT);
    print_note(attribute_units_note(s.attmap.get(), true, "network",
                                    std::to_string(s.mlp->input_count).c_str())
                   .c_str());
    exit_with_code(ERR_PARSE, scan->file_name);
  }
}

namespace {

// Opens `name` in the session's reader and announces it.
void open_table(Session& s, const char* name) {
  TableReader* reader = s.tread.get();
  if (trd_open(reader, nullptr, name) != 0)
    exit_with_note(std::strerror(errno), ERR_FILE_OPEN, reader->file_name);
  reader->file_name = session_shown(s, reader->file_name);
  progress_reading(reader->file_name);
}

// Reads the header file's one record of column names; the table then holds
// data records only.
void read_header_file(Session& s) {
  Stopwatch clock;
  open_table(s, s.options.header_file);
  int r = as_read(s.attset.get(), s.tread.get(), HEADER_IN_TABLE);
  if (r < 0) table_failure(s.attset.get(), r);
  trd_close(s.tread.get());
  progress_note("[%d+1 attribute(s)]", input_attributes(s));
  clock.done();
}

// Reads the open table's header (by `header_mode`) and tuples, checks every
// tuple against the declared domains (`how.inputs`) into `counts`, codes it
// onto the input units and accumulates the unit sums in s.sens; deletes the
// reader and returns the tuple count. A header without tuples ends the run.
std::int64_t accumulate_tuples(Session& s, int header_mode,
                               std::vector<DeclaredInput>& declared,
                               CheckCounts& counts, const CheckReport& how) {
  TableReader* reader = s.tread.get();
  AttributeSet* set = s.attset.get();
  AttributeMap* map = s.attmap.get();
  LiveProgress live(*reader);

  // At least one element, so that a map without input units is not taken
  // for running out of memory.
  const int inputs = map->input_count;
  s.sens.reset(static_cast<double*>(std::calloc(
      static_cast<std::size_t>(std::max(inputs, 1)), sizeof(double))));
  if (!s.sens) exit_with_code(ERR_NO_MEMORY);

  // Null texts are values, not column names.
  if (header_mode != HEADER_IN_TABLE) trd_nulls(reader, s.options.null_texts);
  int r = as_read(set, reader, header_mode);
  if (r < 0) table_failure(set, r);
  trd_nulls(reader, s.options.null_texts);
  locate_inputs(declared, set);

  s.extras = extras_create(s);
  SensAccumulator acc(
      s.mlp.get(), s.options.flags, sens_path(s.path, s.options.digits),
      static_cast<std::size_t>(inputs), s.sens.get(), extras_of(s));
  if (!acc.ok()) exit_with_code(ERR_NO_MEMORY);
  acc.set_exact(exact_start(s));
  acc.set_first_record(s.records_before + 1);
  counts.records = static_cast<std::int64_t>(s.records_before);
  std::int64_t tuples = counts.records;
  s.weight_sum = static_cast<double>(s.records_before);
  // Codes the tuple read last into the next row of the accumulator's block;
  // one that holds an unknown input value ends a strict run and is left out
  // with --skip-unknown.
  auto add_tuple = [&] {
    ++tuples;
    const int found =
        check_tuple(counts, declared, trd_position(reader).record);
    if (found && s.options.strict) {
      records_before_failure(s, acc);
      exit_with_text(ExitStatus::kStrict,
                     check_strict_message(counts, how).c_str());
    }
    if ((found & CHECK_UNKNOWN) && s.options.skip_unknown) {
      ++counts.skipped;
      return;
    }
    am_exec(map, AM_INPUTS, acc.row());
    acc.push(set->weight);
    s.weight_sum += set->weight;
  };
  PassSetup setup = parallel_setup(s);
  // Workers need blocks: without one here the pass stays on this thread,
  // and so it does when no worker gets one (having read nothing). The
  // workers' blocks take the place of this one.
  if (!codes_alike(map) || acc.block_rows() == 0) setup.threads = 1;
  bool alone = true;
  if (setup.threads > 1) {
    // A tuple read already (that of a default header, or the first after a
    // header file) is coded here, the rest by the workers.
    if (r == 0 && header_mode != HEADER_IN_TABLE) add_tuple();
    acc.flush();
    acc.release_block();
    setup.check = {.strict = s.options.strict,
                   .skip = s.options.skip_unknown,
                   .report = &how,
                   .declared = &declared};
    PassSums rest{.sums = s.sens.get(),
                  .count = tuples,
                  .weight_sum = s.weight_sum,
                  .counts = &counts,
                  .exact = exact_start(s),
                  .next_record = acc.next_record()};
    alone = r == 0 && !attribute_rest_parallel(setup, reader, map, rest);
    if (!alone) {
      tuples = counts.records;
      s.weight_sum = rest.weight_sum;
    } else {
      // A tuple read already is in the sums: the rest follows it here.
      if (!acc.refit()) exit_with_code(ERR_NO_MEMORY);
      r = as_read(set, reader, HEADER_NONE);
    }
  }
  if (alone) {
    if (r == 0 && header_mode == HEADER_IN_TABLE && setup.threads == 1)
      r = as_read(set, reader, HEADER_NONE);
    if (r < 0) table_failure(set, r);
    for (; r == 0; r = as_read(set, reader, HEADER_NONE)) add_tuple();
    if (r < 0) {
      records_before_failure(s, acc);
      table_failure(set, r);
    }
    acc.flush();
  }
  // A header without tuples is no table to report on.
  if (tuples == 0) no_tuple(*reader);
  live.finish();
  extras_finish(s);
  exact_finish(s);
  s.tread.reset();
  s.left_out = counts.skipped;
  return tuples;
}

// Folds the unit sums into one value per input attribute: the sum with -i
// (last unit first), else the maximum, never below 0 and passing over NaN.
void fold_attributes(Session& s) {
  const bool sum = (s.options.flags & SENS_SUM_IN) != 0;
  const AttributeMap* map = s.attmap.get();
  try {
    s.attribute_sens.assign(static_cast<std::size_t>(input_attributes(s)), 0.0);
  } catch (const std::bad_alloc&) {
    exit_with_code(ERR_NO_MEMORY);
  }
  for (std::size_t k = 0; k < s.attribute_sens.size(); ++k) {
    const AttributeMapEntry& e = map->entries[k];
    double value = 0;
    for (int u = e.unit_count - 1; u >= 0; --u) {
      const double unit = s.sens[static_cast<std::size_t>(e.first_unit + u)];
      if (sum) {
        value += unit;
      } else if (unit > value) {
        value = unit;
      }
    }
    s.attribute_sens[k] = value;
  }
}

}  // namespace

void attribute_pass(Session& s) {
  int header_mode = s.options.header_mode;
  if (s.options.header_file) {
    read_header_file(s);
    header_mode = HEADER_NONE;
  }
  // The domains as declared, before the table's values widen them.
  std::vector<DeclaredInput> declared = declare_inputs(s.attmap.get());
  CheckCounts counts(declared.size());
  Stopwatch clock;
  open_table(s, s.options.table_file);
  s.tread->record += s.records_before;
  const CheckReport how = check_report(s, s.tread->file_name, declared);
  const std::int64_t tuples =
      accumulate_tuples(s, header_mode, declared, counts, how);
  fold_attributes(s);
  s.pattern_count = tuples;
  progress_note("[%d attribute(s), %" PRId64 " tuple(s)]", s.attset->count,
                tuples);
  clock.done();
  keep_warnings(s, check_warnings(counts, how));
}

void attribute_report(const Session& s, std::FILE* out) {
  const AttributeMap* map = s.attmap.get();
  const int attributes = input_attributes(s);
  // The column is as wide as the widest name in its scanner-readable form,
  // counted in characters.
  int width = 0;
  for (int k = 0; k < attributes; ++k) {
    const Attribute* att = map->entries[k].attribute;
    width = std::max(width, char_width(att->name, att->name_width));
  }
  write_padded(out, "input", width);
  std::fputs(" sensitivity\n", out);
  double factor = 1.0;
  if (s.options.normalise && s.weight_sum > 0) factor = 1.0 / s.weight_sum;
  const int digits = s.options.digits;
  for (int k = 0; k < attributes; ++k) {
    write_padded(out, map->entries[k].attribute->name, width);
    std::fprintf(out, " %.*g\n", digits,
                 factor * s.attribute_sens[static_cast<std::size_t>(k)]);
  }
}

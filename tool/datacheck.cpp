// Data checks. A tally keeps the position of the first record counted; the
// records of a pass arrive in order, and merge() puts later records behind
// earlier ones, so the first position of merged counts is that of the whole
// table. `used` lists every non-empty tally once (count() and merge() add a
// tally as it stops being empty), so a merge or clear costs the tallies
// counted, not the inputs. Every text from the user's files that a warning
// shows passes through esc_msgstr; names arrive safe from the caller.
#include "tool/datacheck.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "data/attmap.h"
#include "data/attset.h"
#include "io/escape.h"
#include "io/tabread.h"
#include "tool/errexit.h"

namespace {

// Named inputs in a count list; more are shown as "...".
constexpr std::size_t kListedMax = 8;

std::string safe(std::string_view text) {
  std::string shown(4 * text.size() + 1, '\0');
  shown.resize(esc_msgstr(shown.data(), shown.size(), text, false));
  return shown;
}

std::string number_text(int32_t type, AttScalar v) {
  if (type == ATT_INTEGER) return std::to_string(v.i);
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, v.f).ptr;
  return std::string(buffer, end);
}

// "name:record(field): " of the tally's first occurrence.
std::string position(const char* file, const CheckTally& t) {
  const TablePosition pos{t.record, t.field};
  std::string text(trd_posfmt(nullptr, 0, file, pos), '\0');
  trd_posfmt(text.data(), text.size() + 1, file, pos);
  return text;
}

// "name count, ..." for the inputs with a count, largest first (inputs in
// order among equal counts), at most kListedMax of them named.
std::string count_list(const std::vector<int64_t>& per_input,
                       const std::vector<std::string>& names) {
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < per_input.size(); ++k)
    if (per_input[k] > 0) order.push_back(k);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) {
                     return per_input[a] > per_input[b];
                   });
  std::string list;
  for (std::size_t i = 0; i < order.size() && i < kListedMax; ++i) {
    if (i > 0) list += ", ";
    list += names[order[i]] + " " + std::to_string(per_input[order[i]]);
  }
  if (order.size() > kListedMax) list += ", ...";
  return list;
}

std::vector<int64_t> counts_of(const std::vector<CheckTally>& a,
                               const std::vector<CheckTally>* b = nullptr) {
  std::vector<int64_t> n(a.size());
  for (std::size_t k = 0; k < a.size(); ++k)
    n[k] = a[k].count + (b ? (*b)[k].count : 0);
  return n;
}

bool numeric(int32_t type) { return type == ATT_INTEGER || type == ATT_REAL; }

std::string warning(const std::string& text) {
  return std::string(prgname) + ": warning: " + text + "\n";
}

std::string range_text(const DeclaredInput& in) {
  std::string text = "[";
  text += number_text(in.type, in.min);
  text += ", ";
  text += number_text(in.type, in.max);
  text += "]";
  return text;
}

// The text of a value outside its domain or range, without position.
std::string outside_text(const DeclaredInput& in, const CheckTally& t,
                         const std::string& name) {
  std::string text = "value '";
  text += safe(t.value);
  if (numeric(in.type)) {
    text += "' is outside the range ";
    text += range_text(in);
  } else {
    text += "' is not in the domain";
  }
  text += " of '";
  text += name;
  text += "'";
  return text;
}

// True if no value is NaN or infinite: a value is neither when its exponent
// bits are not all ones, that is when adding one to them leaves the sign
// bit clear. One pass without branches over a pattern that holds none.
bool all_finite(const double* values, int count) {
  constexpr std::uint64_t kExponent = 0x7ff0000000000000;
  constexpr std::uint64_t kExponentOne = 0x0010000000000000;
  std::uint64_t any = 0;
  for (int j = 0; j < count; ++j)
    any |= (std::bit_cast<std::uint64_t>(values[j]) & kExponent) + kExponentOne;
  return (any >> 63) == 0;
}

// Counts the NaN and infinite values of a pattern that holds some.
[[gnu::noinline]] void count_nonfinite(CheckCounts& counts,
                                       const double* inputs, int count,
                                       std::size_t record) {
  for (int j = 0; j < count; ++j) {
    const double v = inputs[j];
    if (std::isfinite(v)) continue;
    const char* text = std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf";
    counts.count(CheckList::kNan, static_cast<std::size_t>(j), record,
                 static_cast<std::size_t>(j) + 1, text);
  }
  ++counts.nan_records;
}

// The tally list `list` of `counts` (const or not).
template <class Counts>
auto& list_of(Counts& counts, CheckList list) {
  return list == CheckList::kNan    ? counts.nan
         : list == CheckList::kZero ? counts.zero
                                    : counts.outside;
}

// True if the current value of `in` is known and inside its declared
// domain or range: count_tuple would count nothing for it.
bool plainly_valid(const DeclaredInput& in) {
  if (in.units <= 0) return true;
  const AttScalar v = in.attribute->current;
  if (in.type == ATT_REAL)
    return in.ranged ? v.f >= in.min.f && v.f <= in.max.f : !std::isnan(v.f);
  if (in.type == ATT_INTEGER)
    return v.i != NULL_INTEGER &&
           (!in.ranged || (v.i >= in.min.i && v.i <= in.max.i));
  return v.i >= 0 && v.i < in.values;
}

// Counts what a tuple holds that plainly_valid refused; the CheckFound bits.
[[gnu::noinline]] int count_tuple(CheckCounts& counts,
                                  const std::vector<DeclaredInput>& inputs,
                                  std::size_t record) {
  bool nan = false;
  bool zero = false;
  bool outside = false;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const DeclaredInput& in = inputs[k];
    if (in.units <= 0) continue;  // no unit: the value reaches nothing
    const AttScalar v = in.attribute->current;
    if (in.type == ATT_REAL || in.type == ATT_INTEGER) {
      const bool unknown =
          in.type == ATT_REAL ? std::isnan(v.f) : v.i == NULL_INTEGER;
      if (unknown) {
        counts.count(CheckList::kNan, k, record, in.field, "");
        nan = true;
        continue;
      }
      const bool below = in.type == ATT_REAL ? v.f < in.min.f : v.i < in.min.i;
      const bool above = in.type == ATT_REAL ? v.f > in.max.f : v.i > in.max.i;
      if (in.ranged && (below || above)) {
        counts.count(CheckList::kOutside, k, record, in.field,
                     number_text(in.type, v));
        outside = true;
      }
      continue;
    }
    const int32_t id = v.i;
    if (id >= 0 && id < in.values) continue;
    if (id >= in.values && id < in.attribute->value_count) {
      counts.count(CheckList::kOutside, k, record, in.field,
                   in.attribute->values[id]->name());
      outside = true;
    }
    if (in.units == 1) {
      counts.count(CheckList::kNan, k, record, in.field, "");
      nan = true;
    } else {
      counts.count(CheckList::kZero, k, record, in.field, "");
      zero = true;
    }
  }
  counts.nan_records += nan;
  counts.zero_records += zero;
  return (nan || zero ? CHECK_UNKNOWN : 0) | (outside ? CHECK_OUTSIDE : 0);
}

}  // namespace

void CheckTally::add(std::size_t at_record, std::size_t at_field,
                     std::string_view text) {
  if (count++ == 0) {
    record = at_record;
    field = at_field;
    value = text;
  }
}

void CheckTally::merge(const CheckTally& later, std::size_t record_offset) {
  if (count == 0 && later.count > 0) {
    record = later.record + record_offset;
    field = later.field;
    value = later.value;
  }
  count += later.count;
}

CheckTally& CheckCounts::tally(CheckList list, std::size_t input) {
  return list_of(*this, list)[input];
}

const CheckTally& CheckCounts::tally(CheckList list, std::size_t input) const {
  return list_of(*this, list)[input];
}

void CheckCounts::count(CheckList list, std::size_t input,
                        std::size_t at_record, std::size_t at_field,
                        std::string_view text) {
  CheckTally& t = tally(list, input);
  if (t.count == 0) used.push_back(input * 3 + static_cast<std::size_t>(list));
  t.add(at_record, at_field, text);
}

void CheckCounts::merge(const CheckCounts& later, std::size_t record_offset) {
  records += later.records;
  nan_records += later.nan_records;
  zero_records += later.zero_records;
  skipped += later.skipped;
  for (std::size_t u : later.used) {
    const std::size_t k = u / 3;
    const auto list = static_cast<CheckList>(u % 3);
    if (k >= nan.size()) continue;
    CheckTally& t = tally(list, k);
    if (t.count == 0) used.push_back(u);
    t.merge(later.tally(list, k), record_offset);
  }
}

void CheckCounts::clear() {
  records = nan_records = zero_records = skipped = 0;
  for (std::size_t u : used) {
    CheckTally& t = tally(static_cast<CheckList>(u % 3), u / 3);
    t.count = 0;
    t.record = t.field = 0;
    t.value.clear();
  }
  used.clear();
}

int check_pattern(CheckCounts& counts, const double* inputs, int count,
                  std::size_t record) {
  ++counts.records;
  if (all_finite(inputs, count)) return 0;
  count_nonfinite(counts, inputs, count, record);
  return CHECK_UNKNOWN;
}

std::vector<DeclaredInput> declare_inputs(const AttributeMap* map) {
  const int n = map->output_count > 0 ? map->entry_count - 1 : map->entry_count;
  std::vector<DeclaredInput> inputs;
  for (int k = 0; k < n; ++k) {
    const AttributeMapEntry& e = map->entries[k];
    DeclaredInput in;
    in.attribute = e.attribute;
    in.type = e.type;
    in.units = e.unit_count;
    in.values = e.attribute->value_count;
    in.min = e.attribute->range_min;
    in.max = e.attribute->range_max;
    if (e.type == ATT_INTEGER) in.ranged = in.min.i <= in.max.i;
    if (e.type == ATT_REAL) in.ranged = in.min.f <= in.max.f;
    in.field = static_cast<std::size_t>(e.attribute->id) + 1;
    inputs.push_back(in);
  }
  return inputs;
}

void locate_inputs(std::vector<DeclaredInput>& inputs,
                   const AttributeSet* set) {
  if (set->column_count <= 0) return;
  for (DeclaredInput& in : inputs) {
    for (int32_t c = 0; c < set->column_count; ++c) {
      if (set->column_map[c] == in.attribute->id) {
        in.field = static_cast<std::size_t>(c) + 1;
        break;
      }
    }
  }
}

int check_tuple(CheckCounts& counts, const std::vector<DeclaredInput>& inputs,
                std::size_t record) {
  ++counts.records;
  for (const DeclaredInput& in : inputs)
    if (!plainly_valid(in)) return count_tuple(counts, inputs, record);
  return 0;
}

std::string check_warnings(const CheckCounts& c, const CheckReport& how) {
  const std::string head = std::string(how.file) + ": ";
  const std::string of =
      " of " + std::to_string(c.records) +
      (how.attribute_mode ? " tuples hold " : " patterns hold ");
  const std::string what =
      how.attribute_mode ? "an unknown value" : "a NaN or infinite value";
  std::string text;
  if (how.skip) {
    if (c.skipped > 0)
      text += warning(head + std::to_string(c.skipped) + of + what +
                      " and are left out (" +
                      count_list(counts_of(c.nan, &c.zero), how.names) + ")");
  } else {
    if (c.nan_records > 0)
      text += warning(
          head + std::to_string(c.nan_records) + of + what +
          (how.sum_out ? " and make every sum NaN (" : " and count as 0 (") +
          count_list(counts_of(c.nan), how.names) + ")");
    if (c.zero_records > 0)
      text += warning(head + std::to_string(c.zero_records) + of + what +
                      " of a nominal attribute, coded as all-zero units (" +
                      count_list(counts_of(c.zero), how.names) + ")");
  }
  if (!how.inputs) return text;
  for (std::size_t k = 0; k < c.outside.size(); ++k) {
    const CheckTally& t = c.outside[k];
    if (t.count == 0) continue;
    const DeclaredInput& in = (*how.inputs)[k];
    text += warning(position(how.file, t) + outside_text(in, t, how.names[k]) +
                    " (" + std::to_string(t.count) +
                    (t.count == 1 ? " tuple)" : " tuples)") +
                    (numeric(in.type) ? "" : ", read as unknown"));
  }
  return text;
}

std::string check_strict_message(const CheckCounts& c, const CheckReport& how) {
  // The tally whose first occurrence comes first in the table.
  const CheckTally* first = nullptr;
  std::size_t input = 0;
  int kind = 0;  // 0 makes NaN, 1 all-zero unknown, 2 outside
  const std::vector<CheckTally>* lists[] = {&c.nan, &c.zero, &c.outside};
  for (int l = 0; l < 3; ++l) {
    for (std::size_t k = 0; k < lists[l]->size(); ++k) {
      const CheckTally& t = (*lists[l])[k];
      if (t.count == 0) continue;
      // Outside beats unknown at the same field: it says more.
      const bool earlier =
          !first || t.record < first->record ||
          (t.record == first->record &&
           (t.field < first->field || (t.field == first->field && l == 2)));
      if (earlier) {
        first = &t;
        input = k;
        kind = l;
      }
    }
  }
  if (!first) return "";
  const std::string at = position(how.file, *first);
  if (!how.attribute_mode) return at + "NaN or infinite value";
  if (kind == 2)
    return at + outside_text((*how.inputs)[input], *first, how.names[input]);
  return at + "unknown value of '" + how.names[input] + "'";
}

// as_read on arbitrary tables, into an attribute set parsed from a fixed
// description. The first two bytes choose the mode bits and what the first
// read is (a header, a default header, or a tuple already), the marks of
// the attributes and, with READ_RANGE, the range; the rest is the table,
// read to its end or first error. Properties:
// - every result is one of as_read's, and the table ends after at most one
//   record per byte;
// - the column map holds ids of the set, within its size; every current
//   value lies in its attribute's domain or is the null value;
// - only a header read without READ_SKIP_UNKNOWN adds attributes, and with
//   READ_FIXED_DOMAINS no nominal domain grows;
// - as_errmsg fits every buffer and is safe for a terminal.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "data/attset.h"
#include "data/attset_desc.h"
#include "data/attset_read.h"
#include "fuzz/support.h"
#include "io/errors.h"
#include "io/scanner.h"
#include "io/tabread.h"

namespace {

using fuzz::check;

constexpr std::string_view kDomains =
    "dom(a) = ZZ; dom(b) = IR [0, 1]; dom(c) = {x, y, z};\n"
    "dom(1) = {u, v}; dom(2) = IR; dom(n) = ZZ [-5, 5] : out;\n";

AttSetPtr fixed_set() {
  fuzz::TextScanner scan(kDomains, "domains", nullptr);
  AttSetPtr set(as_create("domains", att_delete));
  check(set && as_parse(set.get(), scan.get(), ATT_ALL_TYPES,
                        AS_PARSE_REQUIRED) == 0,
        "fixed set");
  return set;
}

constexpr int kModeBits = READ_SKIP_UNKNOWN | READ_FIXED_DOMAINS | READ_RANGE |
                          READ_MARKED | READ_NO_NULLS | READ_WEIGHT |
                          READ_NONNEG_WEIGHT;

int read(AttributeSet* set, TableReader* trd, int mode, int offset, int n) {
  return (mode & READ_RANGE) ? as_read(set, trd, mode, offset, n)
                             : as_read(set, trd, mode);
}

bool in_domain(const Attribute& a) {
  switch (a.type) {
    case ATT_INTEGER:
      return a.current.i == NULL_INTEGER ||
             (a.current.i >= a.range_min.i && a.current.i <= a.range_max.i);
    case ATT_REAL:
      return std::isnan(a.current.f) ||
             (a.current.f >= a.range_min.f && a.current.f <= a.range_max.f);
    default:
      return a.current.i >= NULL_NOMINAL && a.current.i < a.value_count;
  }
}

// The ids a call reads, as as_read selects them.
struct Selection {
  int begin, end;
  bool marked;
  bool reads(const AttributeSet& set, int id) const {
    return id >= begin && id < end &&
           (!marked || set.attributes[id]->mark >= 0);
  }
};

Selection selection(const AttributeSet& set, int mode, int offset, int n) {
  if (!(mode & READ_RANGE)) return {0, set.count, (mode & READ_MARKED) != 0};
  int begin = std::clamp(offset, 0, set.count);
  int end =
      std::clamp(offset + std::min(n, set.count - offset), begin, set.count);
  return {begin, end, (mode & READ_MARKED) != 0};
}

// After a read with `result`; `sel` is what it read, `stores` whether it
// stores values (a tuple or a default header).
void check_state(const AttributeSet& set, int result, const Selection& sel,
                 bool stores) {
  check(result == 0 || result == 1 || result == ERR_NO_MEMORY ||
            (result <= ERR_DUPLICATE_ATTRIBUTE && result >= ERR_INVALID_VALUE),
        "a result of as_read");
  check(set.last_error == result, "last_error holds the result");
  check(set.column_count >= 0 && set.column_count <= set.column_map_size,
        "columns within the map");
  for (int c = 0; c < set.column_count; ++c)
    check(set.column_map[c] < set.count, "map entries name attributes");
  if (result == 0 && stores)
    for (int i = 0; i < set.count; ++i)
      if (sel.reads(set, i))
        check(in_domain(*set.attributes[i]), "current value in its domain");
  char small[17], full[kAsMessageSize];
  as_errmsg(&set, small, sizeof small);
  check(std::strlen(small) < sizeof small, "message fits a small buffer");
  as_errmsg(&set, full, sizeof full);
  check(fuzz::is_terminal_safe(full), "message terminal-safe");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int bits = ((data[0] << 8) | data[1]) & kModeBits;
  const int first = data[0] & 3;  // 0: a tuple, else a header read
  const int header = first == 0   ? bits
                     : first == 1 ? bits | READ_HEADER
                     : first == 2 ? bits | READ_HEADER | READ_DEFAULT_HEADER
                                  : bits | READ_DEFAULT_HEADER;
  const int offset = (data[1] & 7) - 1;  // -1 to 6 around the 6 attributes
  const int n = (data[1] >> 3) & 7;
  std::string_view table(reinterpret_cast<const char*>(data) + 2, size - 2);

  AttSetPtr set = fixed_set();
  for (int i = 0; i < set->count; ++i)
    set->attributes[i]->mark = ((data[1] >> (i % 8)) & 1) - (i % 3 == 0);
  std::vector<int> domain_sizes;
  for (int i = 0; i < set->count; ++i)
    domain_sizes.push_back(set->attributes[i]->value_count);
  const int count = set->count;

  ReaderPtr trd(trd_create());
  check(trd != nullptr, "reader created");
  fuzz::LentStreams lent(trd.get());
  fuzz::InputStream in(table.data(), table.size());
  check(trd_open(trd.get(), in.get(), "tab") == 0, "reader opened");
  Selection sel = selection(*set, header, offset, n);
  int r = read(set.get(), trd.get(), header, offset, n);
  check_state(*set, r, sel,
              (header & (READ_HEADER | READ_DEFAULT_HEADER)) != READ_HEADER);
  if (!(header & (READ_HEADER | READ_DEFAULT_HEADER)) ||
      (header & READ_SKIP_UNKNOWN))
    check(set->count == count, "no attribute added");
  const int data_mode = bits & ~READ_SKIP_UNKNOWN;
  for (std::size_t records = 0; r == 0; ++records) {
    check(records <= table.size(), "at most one record per byte");
    sel = selection(*set, data_mode, offset, n);
    r = read(set.get(), trd.get(), data_mode, offset, n);
    check_state(*set, r, sel, true);
  }
  if (bits & READ_FIXED_DOMAINS)
    for (int i = 0; i < count; ++i)
      check(set->attributes[i]->value_count ==
                domain_sizes[static_cast<std::size_t>(i)],
            "fixed domains do not grow");
  return 0;
}

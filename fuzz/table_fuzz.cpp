// The table reader with arbitrary character classes, and the pattern
// readers on top of it. The input's first line holds up to five words, the
// texts given to trd_allchs for record separators, field separators,
// blanks, null-value and comment characters (escape sequences decoded by
// the reader; "~" keeps a class as it is), then optionally "csv" (CSV
// quoting, trd_csv) and a list of null texts (trd_nulls); the rest is the
// table. Properties (in CSV mode a quoted field may hold anything, so the
// first three are not asked of it):
// - every field is terminated, at most 1024 characters, holds no separator,
//   neither starts nor ends with a blank, and is not made of null-value
//   characters only; a field that follows a field separator has the next
//   field number, any other is field 1; the record number never falls and
//   grows past a record separator; the input ends after at most one field
//   per byte (and one more: an empty null text after a last separator) and
//   stays ended;
// - the same table behind a long first record, so that it starts just
//   before the end of the first 64 KiB read block (without the byte order
//   mark that only the start of the input may have), yields the same fields
//   (for one input in 16: reading 64 KiB is slow under instrumentation);
// - vec_readx / vec_read and vreadx with a demanded size give exactly what
//   the field sequence says (results, sizes, values);
// - in CSV mode, the table cut at the last record start CsvCuts finds in a
//   prefix reads, in two readers, as the fields of the whole; the prefix's
//   halves' transition functions composed give the scan's state.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.h"
#include "io/csvcut.h"
#include "io/errors.h"
#include "io/freeptr.h"
#include "io/tabread.h"
#include "io/vecread.h"

namespace {

using fuzz::check;

struct Field {
  int result;
  std::string text;
  bool cut;
  bool null;           // one of the null texts
  std::size_t record;  // after the read
  std::size_t number;
  int last_char;
  bool operator==(const Field&) const = default;
};

struct Classes {
  std::optional<std::string> texts[5];
  bool csv = false;        // CSV quoting
  std::string nulls;       // null texts, comma-separated
  bool has_nulls = false;  // nulls given
};

// The class texts of the first line; `rest` receives the table.
Classes parse_classes(std::string_view input, std::string_view* rest) {
  Classes c;
  std::size_t eol = input.find('\n');
  if (eol == std::string_view::npos) {
    *rest = input;
    return c;
  }
  std::string_view line = input.substr(0, eol);
  *rest = input.substr(eol + 1);
  for (auto& text : c.texts) {
    std::size_t space = line.find(' ');
    std::string_view word = line.substr(0, space);
    if (word != "~") text = std::string(word);
    if (space == std::string_view::npos) return c;
    line.remove_prefix(space + 1);
  }
  std::size_t space = line.find(' ');
  c.csv = line.substr(0, space) == "csv";
  if (space != std::string_view::npos) {
    c.nulls = std::string(line.substr(space + 1));
    c.has_nulls = true;
  }
  return c;
}

// One reader for all inputs, its classes reset to the defaults and then set
// from `c`: a fresh 66 KiB block per read would cost more than the reading.
TableReader* make_reader(const Classes& c) {
  static ReaderPtr trd(trd_create());
  check(trd != nullptr, "reader created");
  trd->classes = kTrdDefaultClasses;
  auto arg = [&](int i) { return c.texts[i] ? c.texts[i]->c_str() : nullptr; };
  trd_allchs(trd.get(), arg(0), arg(1), arg(2), arg(3), arg(4));
  trd_csv(trd.get(), c.csv);
  trd_nulls(trd.get(), c.has_nulls ? c.nulls.c_str() : nullptr);
  return trd.get();
}

void check_field(const TableReader& t, const Field& f, const Field* before,
                 bool csv) {
  check(f.result >= DELIM_EOF && f.result <= DELIM_RECORD,
        "a memory stream gives no read error");
  check(t.field_length <= kTrdFieldMax && t.field[t.field_length] == '\0',
        "field terminated within 1024 characters");
  const auto* p = reinterpret_cast<const unsigned char*>(f.text.data());
  const std::size_t n = f.text.size();
  bool all_null = n > 0;
  check(!f.null || n == 0, "a null text reads as an empty field");
  for (std::size_t i = 0; i < n && !csv; ++i) {
    check(!(t.classes[p[i]] & (CC_FIELD_SEP | CC_RECORD_SEP)),
          "no separator inside a field");
    all_null = all_null && (t.classes[p[i]] & CC_NULL);
  }
  if (!csv) {
    check(!all_null, "a field of null-value characters is empty");
    if (n > 0)
      check(!(t.classes[p[0]] & CC_BLANK) && !(t.classes[p[n - 1]] & CC_BLANK),
            "no blank around a field");
  }
  const bool starts = before == nullptr || before->result != DELIM_FIELD;
  check(f.number == (starts ? 1 : before->number + 1), "field numbering");
  const std::size_t was = before ? before->record : 1;
  check(f.record >= was && (f.result != DELIM_RECORD || f.record > was),
        "record numbering");
  if (f.result == DELIM_FIELD)
    check(f.last_char >= 0 &&
              (t.classes[static_cast<unsigned char>(f.last_char)] &
               (CC_FIELD_SEP | CC_BLANK)),
          "a field separator (or blank) ended the field");
  if (f.result == DELIM_EOF) check(n == 0 && !f.cut, "nothing at the end");
}

// Every field of `table` up to and including the first DELIM_EOF.
std::vector<Field> read_fields(const Classes& c, const std::string& table) {
  TableReader* trd = make_reader(c);
  fuzz::LentStreams lent(trd);
  fuzz::InputStream in(table.data(), table.size());
  check(trd_open(trd, in.get(), "tab") == 0, "reader opened");
  std::vector<Field> fields;
  for (;;) {
    int r = trd_read(trd);
    const TableReader& t = *trd;
    fields.push_back({r, std::string(t.field, t.field_length), t.field_cut != 0,
                      t.field_null != 0, t.record, t.field_number,
                      t.last_char});
    check_field(t, fields.back(),
                fields.size() > 1 ? &fields[fields.size() - 2] : nullptr,
                c.csv);
    check(fields.size() <= table.size() + 2, "at most one field per byte");
    if (r == DELIM_EOF) break;
  }
  check(trd_read(trd) == DELIM_EOF, "the end stays");
  return fields;
}

// What the pattern readers make of one field.
std::optional<double> number(const Field& f) {
  if (f.null) return std::numeric_limits<double>::quiet_NaN();
  if (f.cut || f.text.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(f.text.c_str(), &end);
  if (end != f.text.c_str() + f.text.size()) return std::nullopt;
  return v;
}

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The record starting at fields[at] as vec_readx reads it with `demand`
// (<= 0: free size): the result, the values, and where the next starts.
struct Expected {
  int result;
  std::vector<double> values;
  std::size_t next;
};

Expected expect_record(const std::vector<Field>& fields, std::size_t at,
                       int demand, bool fixed_size) {
  Expected e{0, {}, at};
  // After a record whose last field was ended by the end of the input (its
  // result DELIM_EOF), no field is left: the next read finds the end.
  if (at == fields.size()) return {1, {}, at};
  for (std::size_t i = at;; ++i) {
    const Field& f = fields[i];
    if (f.result == DELIM_EOF && i == at) return {1, {}, i};
    int count = static_cast<int>(e.values.size());
    if (!fixed_size && demand > 0 && count == demand)
      return {vec::ERR_FIELD_COUNT, {}, i};
    std::optional<double> v = number(f);
    if (!v) return {vec::ERR_INVALID_FIELD, {}, i};
    e.values.push_back(*v);
    if (f.result != DELIM_FIELD) {
      e.next = i + 1;
      count = static_cast<int>(e.values.size());
      if (demand > 0 && count != demand) e.result = vec::ERR_FIELD_COUNT;
      return e;
    }
  }
}

void check_patterns(const Classes& c, const std::string& table,
                    const std::vector<Field>& fields, int demand) {
  TableReader* trd = make_reader(c);
  fuzz::LentStreams lent(trd);
  fuzz::InputStream in(table.data(), table.size());
  check(trd_open(trd, in.get(), "tab") == 0, "reader opened");

  // The first record with vreadx and a demanded size, two slots reserved.
  int size = demand;
  double* vector = nullptr;
  Expected first = expect_record(fields, 0, demand, false);
  int r = vreadx(&vector, &size, trd, 2);
  check(r == first.result, "vreadx result");
  if (r == 0) {
    check(size == static_cast<int>(first.values.size()) && vector[-1] == 1.0,
          "vreadx size and slot");
    for (int i = 0; i < size; ++i)
      check(same_bits(vector[i], first.values[static_cast<std::size_t>(i)]),
            "vreadx values");
    std::free(vector - 2);
  }

  // The whole table with vec_readx and vec_read, as the tool reads it.
  check(trd_open(trd, in.get(), "tab") == 0, "reader reopened");
  std::rewind(in.get());
  size = -1;
  first = expect_record(fields, 0, -1, false);
  r = vec_readx(&vector, &size, trd);
  check(r == first.result, "vec_readx result");
  if (r != 0) return;
  FreePtr<double[]> buffer(vector);
  check(size == static_cast<int>(first.values.size()), "vec_readx size");
  for (int i = 0; i < size; ++i)
    check(same_bits(vector[i], first.values[static_cast<std::size_t>(i)]),
          "vec_readx values");
  for (std::size_t at = first.next;;) {
    Expected e = expect_record(fields, at, size, true);
    r = vec_read(vector, size, trd);
    check(r == e.result, "vec_read result");
    if (r != 0) break;
    for (int i = 0; i < size; ++i)
      check(same_bits(vector[i], e.values[static_cast<std::size_t>(i)]),
            "vec_read values");
    at = e.next;
  }
}

// The table cut at the last record start of its first `prefix` bytes: the
// two parts read as the whole does, the records of the second counted on.
void check_csv_cut(const Classes& c, const std::string& table,
                   const std::vector<Field>& fields, std::size_t prefix) {
  if (table.starts_with("\xef\xbb\xbf")) return;  // skipped at the start only
  CsvCuts cuts(make_reader(c)->classes);
  const auto* b = reinterpret_cast<const unsigned char*>(table.data());
  const std::size_t cut = cuts.scan(b, 0, prefix);
  // The transition functions of two pieces composed give the scan's state,
  // and the first record start from the state at the split is the scan's.
  const std::size_t half = prefix / 2;
  const CsvState mid =
      cuts.ends(b, 0, half)[static_cast<std::size_t>(CsvState::kRecord)];
  check(
      cuts.ends(b, half, prefix)[static_cast<std::size_t>(mid)] == cuts.state(),
      "composed range functions give the scan's state");
  CsvState step = mid;
  std::size_t want = CsvCuts::kNone;
  for (std::size_t i = half; i < prefix && want == CsvCuts::kNone; ++i) {
    step = cuts.next(step, b[i]);
    if (step == CsvState::kRecord) want = i + 1;
  }
  CsvState at = mid;
  check(cuts.first_start(at, b, half, prefix) == want,
        "the first record start from a range's state");
  if (cut == CsvCuts::kNone || table.compare(cut, 3, "\xef\xbb\xbf") == 0)
    return;
  check(cut <= prefix, "a cut within the bytes scanned");
  std::vector<Field> parts = read_fields(c, table.substr(0, cut));
  const std::size_t base = parts.back().record - 1;
  parts.pop_back();  // the end of the first part
  for (Field f : read_fields(c, table.substr(cut))) {
    f.record += base;
    parts.push_back(f);
  }
  check(parts == fields, "a table cut at a record start reads as the whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view rest;
  const Classes c = parse_classes(input, &rest);
  const std::string table(rest);
  const std::vector<Field> fields = read_fields(c, table);

  // A first record of one overlong field: a byte of no class, repeated,
  // then a byte that is only a record separator.
  const TableReader* probe = make_reader(c);
  int plain = -1, ender = -1;
  for (std::size_t b = 0; b < probe->classes.size(); ++b) {
    if (plain < 0 && probe->classes[b] == 0) plain = static_cast<int>(b);
    if (ender < 0 && probe->classes[b] == CC_RECORD_SEP)
      ender = static_cast<int>(b);
  }
  if (plain >= 0 && ender >= 0 && size > 0 && (data[size - 1] & 0xf) == 0) {
    std::size_t at = size ? (data[0] * 131u) % (table.size() + 1) : 0;
    std::string shifted(kTrdReadSize - at - 1, static_cast<char>(plain));
    shifted += static_cast<char>(ender);
    // A byte order mark is skipped at the start of the input only.
    std::string_view body = table;
    if (body.starts_with("\xef\xbb\xbf")) body.remove_prefix(3);
    shifted += body;
    std::vector<Field> more = read_fields(c, shifted);
    check(more.size() == fields.size() + 1 && more[0].cut &&
              more[0].result == DELIM_RECORD,
          "the long first record is one cut field");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      Field f = more[i + 1];
      --f.record;
      check(f == fields[i], "a read block boundary changes no field");
    }
  }

  if (c.csv && size > 0)
    check_csv_cut(c, table, fields,
                  (data[size / 2] * 257u + size) % (table.size() + 1));
  check_patterns(c, table, fields, static_cast<int>(size % 7));
  return 0;
}

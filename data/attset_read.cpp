// Table reading into an attribute set. A header read rebuilds column_map
// (column -> attribute id, negative = ignored) and sets column_count only
// when it succeeds, so a failed header leaves the identity mapping. A data
// read makes one trd_read per field and allocates nothing unless a new
// nominal value enters a domain: known nominal values are looked up before
// att_valadd, which would otherwise grow the value table.
//
// The attributes read by a call are those with ids in [begin, end), which
// lies within the ids present when the call began, and, with READ_MARKED,
// a mark that is not negative.
#include "data/attset_read.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "io/errors.h"
#include "io/escape.h"

namespace {

// Messages by negated result; a leading '#' asks for the position prefix.
// Entries left empty (-6 to -15) print "unknown error".
constexpr auto kMessages = [] {
  auto t = err_table<22>(ERR_STDIN_TWICE);
  t[-ERR_DUPLICATE_ATTRIBUTE] = "#duplicate attribute '%s'";
  t[-ERR_MISSING_ATTRIBUTE] = "#missing attribute '%s'";
  t[-ERR_FIELD_COUNT] = "#wrong number of fields/columns";
  t[-ERR_EMPTY_FIELD] = "#field/column is empty";
  t[-ERR_INVALID_VALUE] = "#invalid attribute value '%s'";
  t[21] = "unknown error";
  return t;
}();
constexpr int kUnknownMessage = 21;

// The attributes a call reads.
struct Selection {
  int32_t begin = 0;    // first id read
  int32_t end = 0;      // one past the last id read
  bool marked = false;  // READ_MARKED: skip negative marks
};

bool is_read(const AttributeSet* set, int32_t id, const Selection& sel) {
  return id >= sel.begin && id < sel.end &&
         (!sel.marked || set->attributes[id]->mark >= 0);
}

Selection selection(const AttributeSet* set, int mode, va_list args) {
  Selection sel;
  sel.end = set->count;
  sel.marked = (mode & READ_MARKED) != 0;
  if (mode & READ_RANGE) {
    const int64_t offset = va_arg(args, int);
    const int64_t n = va_arg(args, int);
    const int64_t end = offset + std::min(n, set->count - offset);
    // Ids outside the set are never read.
    sel.begin =
        static_cast<int32_t>(std::clamp<int64_t>(offset, 0, set->count));
    sel.end =
        static_cast<int32_t>(std::clamp<int64_t>(end, sel.begin, set->count));
  }
  return sel;
}

// True if the reader's field holds a null byte.
bool holds_null(const TableReader* trd) {
  return std::memchr(trd->field, '\0', trd->field_length) != nullptr;
}

// Stores the reader's field as the current value of `att`.
int store(Attribute* att, const TableReader* trd, int mode) {
  if (trd->field_length == 0) {
    if (mode & READ_NO_NULLS) return ERR_INVALID_VALUE;
    if (att->type == ATT_REAL)
      att->current.f = NULL_REAL;
    else
      att->current.i = att->type == ATT_INTEGER ? NULL_INTEGER : NULL_NOMINAL;
    return 0;
  }
  // A null byte would end the text early: "7<NUL>x" is no value 7.
  if (holds_null(trd)) return ERR_INVALID_VALUE;
  if (att->type == ATT_INTEGER || att->type == ATT_REAL) {
    // A number that lost digits to the reader's length limit is not the
    // number in the table.
    if (trd->field_cut) return ERR_INVALID_VALUE;
    return att_valaddn(att, trd->field, trd->field_length) < 0
               ? ERR_INVALID_VALUE
               : 0;
  }
  if (int id = att_validn(att, trd->field, trd->field_length); id >= 0) {
    att->current.i = id;
    return 0;
  }
  static constexpr AttScalar kFixed{};
  int r = att_valadd(att, trd->field,
                     (mode & READ_FIXED_DOMAINS) ? &kFixed : nullptr);
  if (r == ERR_NO_MEMORY) return r;
  return r < 0 ? ERR_INVALID_VALUE : 0;
}

// Converts the reader's field into the tuple weight.
int store_weight(AttributeSet* set, const TableReader* trd, int mode) {
  const float w = asu_str2wgt(trd->field);
  if (errno != 0 || std::isnan(w) || trd->field_cut || holds_null(trd) ||
      ((mode & READ_NONNEG_WEIGHT) && w < 0))
    return ERR_INVALID_VALUE;
  set->weight = w;
  return 0;
}

// Makes room for column c in the column map.
int grow_map(AttributeSet* set, int32_t c) {
  const int64_t size = set->column_map_size;
  if (size > c) return 0;
  const int64_t n =
      std::min<int64_t>(size <= 16 ? size + 16 : size + size / 2, INT32_MAX);
  if (n <= c) return ERR_NO_MEMORY;
  void* map = std::realloc(set->column_map,
                           static_cast<std::size_t>(n) * sizeof(int32_t));
  if (!map) return ERR_NO_MEMORY;
  set->column_map = static_cast<int32_t*>(map);
  set->column_map_size = static_cast<int32_t>(n);
  return 0;
}

// Maps column c to the attribute named by the column's name.
int match_column(AttributeSet* set, TableReader* trd, int mode,
                 const Selection& sel, int32_t c) {
  const bool numbered = (mode & READ_DEFAULT_HEADER) != 0;
  char number[16];
  const char* name = trd->field;
  if (numbered) {
    std::snprintf(number, sizeof number, "%d", c + 1);
    name = number;
  }
  Attribute* att = nullptr;
  if (int id = as_attid(set, name); id >= 0) {
    att = set->attributes[id];
    if (att->seen) return ERR_DUPLICATE_ATTRIBUTE;
    if (!is_read(set, id, sel)) {
      set->column_map[c] = -1;
      return 0;
    }
  } else if (mode & READ_SKIP_UNKNOWN) {
    set->column_map[c] = -1;
    return 0;
  } else {
    att = att_create(name, ATT_NOMINAL);
    if (!att) return ERR_NO_MEMORY;
    if (as_attadd(set, att) != 0) {
      att_delete(att);
      return ERR_NO_MEMORY;
    }
  }
  att->seen = -1;
  set->column_map[c] = att->id;
  return numbered ? store(att, trd, mode) : 0;
}

int read_header(AttributeSet* set, TableReader* trd, int mode,
                const Selection& sel) {
  for (int32_t i = 0; i < set->count; ++i) set->attributes[i]->seen = 0;
  set->column_count = 0;
  const bool numbered = (mode & READ_DEFAULT_HEADER) != 0;
  // The record of a default header is a tuple and carries its weight.
  if (numbered && !(mode & READ_WEIGHT)) set->weight = 1.0f;
  int32_t c = 0;
  for (;;) {
    const int r = trd_read(trd);
    if (r == DELIM_ERROR) return ERR_FILE_READ;
    if (r == DELIM_EOF) break;
    if (!numbered && trd->field_length == 0) {
      if (c == 0 && r == DELIM_RECORD) break;
      return ERR_EMPTY_FIELD;
    }
    if ((mode & READ_WEIGHT) && r == DELIM_RECORD) {
      if (numbered) {
        if (int e = store_weight(set, trd, mode)) return e;
      }
      break;
    }
    if (grow_map(set, c) != 0) return ERR_NO_MEMORY;
    if (int e = match_column(set, trd, mode, sel, c)) return e;
    ++c;
    if (r == DELIM_RECORD) break;
  }
  for (int32_t i = sel.begin; i < sel.end; ++i) {
    Attribute* att = set->attributes[i];
    if (att->seen) continue;
    if (!sel.marked || att->mark > 0) {
      set->missing_name = att->name;
      return ERR_MISSING_ATTRIBUTE;
    }
    if (att->mark == 0) att->mark = -1;
  }
  set->column_count = c;
  return 0;
}

int read_tuple(AttributeSet* set, TableReader* trd, int mode,
               const Selection& sel) {
  const bool mapped = set->column_count > 0;
  const int32_t columns = mapped ? set->column_count : set->count;
  if (columns <= 0) {
    const int r = trd_read(trd);
    if (r == DELIM_ERROR) return ERR_FILE_READ;
    return r < 0 ? 1 : ERR_FIELD_COUNT;
  }
  int r = DELIM_FIELD;
  int32_t c = 0;
  while (c < columns && r == DELIM_FIELD) {
    r = trd_read(trd);
    if (r == DELIM_ERROR) return ERR_FILE_READ;
    if (r == DELIM_EOF && c == 0) return 1;
    const int32_t id = mapped ? set->column_map[c] : c;
    if (is_read(set, id, sel)) {
      if (int e = store(set->attributes[id], trd, mode)) return e;
    }
    ++c;
  }
  if (!(mode & READ_WEIGHT)) {
    set->weight = 1.0f;
    return (c < columns || r == DELIM_FIELD) ? ERR_FIELD_COUNT : 0;
  }
  if (r != DELIM_FIELD) return ERR_FIELD_COUNT;
  const int r2 = trd_read(trd);
  if (r2 == DELIM_ERROR) return ERR_FILE_READ;
  if (int e = store_weight(set, trd, mode)) return e;
  return r2 == DELIM_FIELD ? ERR_FIELD_COUNT : 0;
}

// Copies `text` behind the `used` bytes of `buffer`, cutting it to fit.
std::size_t append(char* buffer, std::size_t size, std::size_t used,
                   const char* text, std::size_t n) {
  const std::size_t k = std::min(n, size - 1 - used);
  std::copy_n(text, k, buffer + used);
  buffer[used + k] = '\0';
  return used + k;
}

}  // namespace

int as_vread(AttributeSet* set, TableReader* reader, int mode, va_list args) {
  if (!reader) {
    std::free(set->column_map);
    set->column_map = nullptr;
    set->column_map_size = 0;
    set->column_count = 0;
    return 0;
  }
  set->reader = reader;
  const Selection sel = selection(set, mode, args);
  const int r = (mode & (READ_HEADER | READ_DEFAULT_HEADER))
                    ? read_header(set, reader, mode, sel)
                    : read_tuple(set, reader, mode, sel);
  set->last_error = r;
  return r;
}

int as_read(AttributeSet* set, TableReader* reader, int mode, ...) {
  va_list args;
  va_start(args, mode);
  const int r = as_vread(set, reader, mode, args);
  va_end(args);
  return r;
}

const char* as_errmsg(const AttributeSet* set, char* buffer, std::size_t size) {
  static char internal[kAsMessageSize];
  if (!buffer) {
    buffer = internal;
    size = sizeof internal;
  }
  if (size == 0) return buffer;
  const int code = set->last_error;
  const char* msg = kMessages[0];
  if (code < 0) {
    msg = code > -kUnknownMessage && kMessages[static_cast<std::size_t>(-code)]
              ? kMessages[static_cast<std::size_t>(-code)]
              : kMessages[kUnknownMessage];
  }
  const TableReader* trd = set->reader;
  const char* file_name = trd && trd->file_name ? trd->file_name : "";
  std::size_t used = 0;
  buffer[0] = '\0';
  if (*msg == '#') {
    ++msg;
    if (trd) used = std::min(trd_where(trd, buffer, size), size - 1);
  }
  // Names and values come from the user's files: shown escaped (a field may
  // hold null bytes). The file name comes from the command line.
  std::string_view text;
  if (code == ERR_MISSING_ATTRIBUTE && set->missing_name)
    text = set->missing_name;
  else if (code != ERR_MISSING_ATTRIBUTE && trd)
    text = {trd->field, trd->field_length};
  char shown[4 * kTrdFieldMax + 1];
  esc_msgstr(shown, sizeof shown, text, false);
  const char* arg = code == ERR_FILE_READ ? file_name : shown;
  for (const char* p = msg; *p;) {
    const char* hole = std::strstr(p, "%s");
    if (!hole) {
      used = append(buffer, size, used, p, std::strlen(p));
      break;
    }
    used = append(buffer, size, used, p, static_cast<std::size_t>(hole - p));
    used = append(buffer, size, used, arg, std::strlen(arg));
    p = hole + 2;
  }
  return buffer;
}

// Attributes and attribute sets.
//
// Both hash tables (a set's attributes, a nominal attribute's values) are one
// block of 2 * size references: the entries by id in the first half, the
// bucket heads in the second. Entry i has id i; every entry sits in the chain
// of bucket hash % size, new entries at the front. The hash is keyed per
// process (name_bucket_hash), so chains differ between runs; they are only
// ever searched for one name, so no result depends on them. Tables grow by half
// their size (by 16 while small) and shrink only when less than half full and
// larger than 16 slots, so n additions cost amortised constant time. Names
// are cut to 1024 characters; lookups compare at most that many. The
// internals that the editing files share (attset_table.h) live here too.
#include "data/attset.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "data/attset_table.h"
#include "io/numconv.h"
#include "io/scanner.h"
#include "num/siphash.h"

using attset_table::append;
using attset_table::copy_name;
using attset_table::drop_column_map;
using attset_table::find;
using attset_table::fmt_width;
using attset_table::has_name;
using attset_table::make_empty;
using attset_table::new_value;
using attset_table::push;
using attset_table::unlink;

namespace {

constexpr std::size_t kMinTable = 16;

// The size a table of `size` slots holding `count` entries takes for
// `target` (see att_resize), or `size` when it stays.
std::size_t resized(std::size_t size, int32_t count, long target) {
  if (target > 0) {
    auto want = static_cast<std::size_t>(target);
    if (size >= want) return size;
    std::size_t grown = size <= kMinTable ? size + kMinTable : size + size / 2;
    return grown < want ? want : grown;
  }
  auto n = static_cast<std::size_t>(count);
  if (std::max(2 * n, kMinTable) >= size) return size;
  return std::max(n + n / 2, kMinTable);
}

// Reallocates the combined block of a table to the size `target` asks for
// and rebuilds its buckets. 0, or -1 with the table unchanged.
template <class Entry>
int resize_table(Entry**& entries, Entry**& buckets, std::size_t& size,
                 int32_t count, long target) {
  std::size_t n = resized(size, count, target);
  if (n == size) return 0;
  if (n > std::numeric_limits<std::size_t>::max() / (2 * sizeof(Entry*)))
    return -1;
  auto* block =
      static_cast<Entry**>(std::realloc(entries, 2 * n * sizeof(Entry*)));
  if (!block) return -1;
  entries = block;
  buckets = block + n;
  size = n;
  attset_table::rebuild(entries, buckets, n, count);
  return 0;
}

// Detaches `att` and hands it to the set's deletion function, if any.
void dispose(AttributeSet* set, Attribute* att) {
  att->owner = nullptr;
  att->id = -1;
  att->next = nullptr;
  if (set->delete_attribute) set->delete_attribute(att);
}

// Number conversion shared by asu_str2flt and asu_str2wgt: strtod's value,
// acceptance and errno (nc_strtod) for the `n` characters of `text`,
// rounded to float.
float str2flt(const char* text, std::size_t n) {
  errno = 0;
  double d;
  bool whole = nc_strtod(text, n, &d);
  if (errno != 0) return NULL_REAL;
  if (!whole || std::fabs(d) > double{kMaxReal}) {
    errno = ERANGE;
    return NULL_REAL;
  }
  return static_cast<float>(d);
}

// Width bookkeeping of an accepted numeric value of `length` characters.
void widen_widths(Attribute* att, int32_t length) {
  if (att->value_width > 0 && att->value_width < length) {
    att->value_width = length;
    att->value_length = length;
  }
}

// The integer `text` of `n` characters (its terminator follows), else the
// int32 `*value`, else the widest range.
int add_integer(Attribute* att, const char* text, std::size_t n,
                const AttScalar* value) {
  int32_t v;
  int32_t length = 0;
  if (text) {
    v = asu_str2int(text);
    if (errno != 0 || v == NULL_INTEGER) return ATT_ERR_INVALID_VALUE;
    length = static_cast<int32_t>(std::min(n, kMaxNameLength));
  } else if (value) {
    v = value->i;
    if (v == NULL_INTEGER) return ATT_ERR_INVALID_VALUE;
  } else {
    att->range_min.i = -kMaxInteger;
    att->range_max.i = kMaxInteger;
    return 0;
  }
  if (v < att->range_min.i) att->range_min.i = v;
  if (v > att->range_max.i) att->range_max.i = v;
  att->current.i = v;
  widen_widths(att, length);
  return 0;
}

// add_integer for reals.
int add_real(Attribute* att, const char* text, std::size_t n,
             const AttScalar* value) {
  float v;
  int32_t length = 0;
  if (text) {
    v = str2flt(text, n);
    if (errno != 0 || std::isnan(v)) return ATT_ERR_INVALID_VALUE;
    length = static_cast<int32_t>(std::min(n, kMaxNameLength));
  } else if (value) {
    // A binary value must be a valid real as well: no NaN, no infinity.
    v = value->f;
    if (!(std::fabs(v) <= kMaxReal)) return ATT_ERR_INVALID_VALUE;
  } else {
    att->range_min.f = -kMaxReal;
    att->range_max.f = kMaxReal;
    return 0;
  }
  if (v < att->range_min.f) att->range_min.f = v;
  if (v > att->range_max.f) att->range_max.f = v;
  att->current.f = v;
  widen_widths(att, length);
  return 0;
}

int add_nominal(Attribute* att, const char* text, const AttScalar* fixed) {
  if (!text) return ATT_ERR_INVALID_VALUE;
  if (att_resize(att, static_cast<long>(att->value_count) + 1) != 0) return -1;
  const uint64_t hash = name_bucket_hash(text);
  if (const AttributeValue* known =
          find(att->value_buckets, att->value_table_size, text, hash)) {
    att->current.i = known->id;
    return ATT_VALUE_KNOWN;
  }
  if (fixed) return ATT_ERR_FIXED_DOMAIN;
  AttributeValue* val = new_value(text, hash);
  if (!val) return -1;
  val->id = att->value_count;
  push(att->value_buckets, att->value_table_size, val);
  att->values[att->value_count++] = val;
  att->range_max.i = val->id;
  att->current.i = val->id;
  if (att->value_width > 0) {
    int32_t length = 0;
    int32_t width = fmt_width(val->name(), &length);
    att->value_length = std::max(att->value_length, length);
    att->value_width = std::max(att->value_width, width);
  }
  return 0;
}

}  // namespace

namespace attset_table {

char* copy_name(const char* name) {
  std::size_t n = strnlen(name, kMaxNameLength);
  auto* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) {
    std::memcpy(copy, name, n);
    copy[n] = '\0';
  }
  return copy;
}

AttributeValue* new_value(const char* name, uint64_t hash) {
  std::size_t n = strnlen(name, kMaxNameLength);
  void* mem = std::malloc(sizeof(AttributeValue) + n + 1);
  if (!mem) return nullptr;
  auto* val = new (mem) AttributeValue{};
  char* text = reinterpret_cast<char*>(val + 1);
  std::memcpy(text, name, n);
  text[n] = '\0';
  val->hash = hash;
  return val;
}

int32_t fmt_width(const char* name, int32_t* length) {
  std::size_t raw = 0;
  std::size_t width = scn_fmtlen(name, &raw);
  *length = static_cast<int32_t>(raw);
  return static_cast<int32_t>(width);
}

void make_empty(Attribute* att) {
  if (att->type == ATT_REAL) {
    att->range_min.f = kMaxReal;
    att->range_max.f = -kMaxReal;
    att->current.f = NULL_REAL;
  } else if (att->type == ATT_INTEGER) {
    att->range_min.i = kMaxInteger;
    att->range_max.i = -kMaxInteger;
    att->current.i = NULL_INTEGER;
  } else {
    att->range_min.i = 0;
    att->range_max.i = -1;
    att->current.i = NULL_NOMINAL;
  }
}

void drop_column_map(AttributeSet* set) {
  std::free(set->column_map);
  set->column_map = nullptr;
  set->column_map_size = 0;
  set->column_count = 0;
}

bool has_name(const AttributeSet* set, const Attribute* att) {
  if (set->table_size == 0) return false;
  for (const Attribute* a = set->buckets[att->hash % set->table_size]; a;
       a = a->next)
    if (a->hash == att->hash && std::strcmp(a->name, att->name) == 0)
      return true;
  return false;
}

void append(AttributeSet* set, Attribute* att) {
  att->id = set->count;
  att->owner = set;
  push(set->buckets, set->table_size, att);
  set->attributes[set->count++] = att;
}

}  // namespace attset_table

uint64_t name_hash(const char* name) {
  uint64_t h = 0;
  for (std::size_t i = 0; i < kMaxNameLength && name[i] != '\0'; ++i)
    h = h * 251 + static_cast<unsigned char>(name[i]);
  return h;
}

uint64_t name_bucket_hash(const char* name) {
  return sip_hash13_text(sip_process_key(), name, kMaxNameLength);
}

Attribute* att_create(const char* name, int type) {
  void* mem = std::malloc(sizeof(Attribute));
  if (!mem) return nullptr;
  auto* att = new (mem) Attribute{};
  att->name = copy_name(name);
  if (!att->name) {
    std::free(att);
    return nullptr;
  }
  att->type = (type == ATT_INTEGER || type == ATT_REAL) ? type : ATT_NOMINAL;
  make_empty(att);
  att->name_width = fmt_width(att->name, &att->name_length);
  att->hash = name_bucket_hash(att->name);
  return att;
}

void att_delete(Attribute* att) {
  if (!att) return;
  if (att->owner) as_attrem(att->owner, att->id);
  for (int32_t i = 0; i < att->value_count; ++i) std::free(att->values[i]);
  std::free(att->values);
  std::free(att->name);
  std::free(att);
}

int att_valadd(Attribute* att, const char* text, const AttScalar* value) {
  switch (att->type) {
    case ATT_INTEGER:
      return add_integer(att, text, text ? std::strlen(text) : 0, value);
    case ATT_REAL:
      return add_real(att, text, text ? std::strlen(text) : 0, value);
    default:
      return add_nominal(att, text, value);
  }
}

int att_valaddn(Attribute* att, const char* text, std::size_t length) {
  switch (att->type) {
    case ATT_INTEGER:
      return add_integer(att, text, length, nullptr);
    case ATT_REAL:
      return add_real(att, text, length, nullptr);
    default:
      return add_nominal(att, text, nullptr);
  }
}

int att_valid(const Attribute* att, const char* text) {
  if (att->value_count <= 0) return -1;
  const AttributeValue* val =
      find(att->value_buckets, att->value_table_size, text);
  return val ? val->id : -1;
}

int att_validn(const Attribute* att, const char* text, std::size_t length) {
  if (att->value_count <= 0) return -1;
  const uint64_t hash =
      sip_hash13(sip_process_key(), text, std::min(length, kMaxNameLength));
  const AttributeValue* val =
      find(att->value_buckets, att->value_table_size, text, hash);
  return val ? val->id : -1;
}

int att_valwd(Attribute* att, int raw) {
  if (att->value_width <= 0) {
    att->value_width = 0;
    att->value_length = 0;
    for (int32_t i = 0; i < att->value_count; ++i) {
      int32_t length = 0;
      int32_t width = fmt_width(att->values[i]->name(), &length);
      att->value_width = std::max(att->value_width, width);
      att->value_length = std::max(att->value_length, length);
    }
  }
  return raw ? att->value_length : att->value_width;
}

int att_resize(Attribute* att, long target) {
  return resize_table(att->values, att->value_buckets, att->value_table_size,
                      att->value_count, target);
}

int32_t asu_str2int(const char* text) {
  errno = 0;
  // An optional sign and one to nine digits: strtol's value, computed here.
  const char* digits = text + (*text == '-' || *text == '+');
  int32_t small = 0;
  int n = 0;
  for (; n < 9 && digits[n] >= '0' && digits[n] <= '9'; ++n)
    small = small * 10 + (digits[n] - '0');
  if (n > 0 && digits[n] == '\0') return *text == '-' ? -small : small;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno != 0) return NULL_INTEGER;
  if (end == text || *end != '\0' || v < -kMaxInteger || v > kMaxInteger) {
    errno = ERANGE;
    return NULL_INTEGER;
  }
  return static_cast<int32_t>(v);
}

float asu_str2flt(const char* text) { return str2flt(text, std::strlen(text)); }

float asu_str2wgt(const char* text) { return str2flt(text, std::strlen(text)); }

float asu_int2flt(int32_t i) {
  return i == NULL_INTEGER ? NULL_REAL : static_cast<float>(i);
}

int32_t asu_flt2int(float x) {
  if (std::isnan(x)) return NULL_INTEGER;
  double d = x;
  if (d <= -2147483648.0) return -kMaxInteger;
  if (d >= 2147483648.0) return kMaxInteger;
  return static_cast<int32_t>(d >= 0 ? d + 0.5 : d - 0.5);
}

AttributeSet* as_create(const char* name, AttDeleteFn delete_attribute) {
  void* mem = std::malloc(sizeof(AttributeSet));
  if (!mem) return nullptr;
  auto* set = new (mem) AttributeSet{};
  set->name = copy_name(name);
  if (!set->name) {
    std::free(set);
    return nullptr;
  }
  set->delete_attribute = delete_attribute;
  return set;
}

void as_delete(AttributeSet* set) {
  if (!set) return;
  for (int32_t i = set->count; --i >= 0;) dispose(set, set->attributes[i]);
  std::free(set->attributes);
  std::free(set->column_map);
  std::free(set->name);
  std::free(set);
}

int as_attadd(AttributeSet* set, Attribute* att) {
  if (as_resize(set, static_cast<long>(set->count) + 1) != 0) return -1;
  if (has_name(set, att)) return 1;
  if (att->owner) as_attrem(att->owner, att->id);
  append(set, att);
  return 0;
}

Attribute* as_attrem(AttributeSet* set, int id) {
  if (id < 0) {
    if (!set->attributes) return nullptr;
    for (int32_t i = set->count; --i >= 0;) dispose(set, set->attributes[i]);
    std::free(set->attributes);
    set->attributes = nullptr;
    set->buckets = nullptr;
    set->table_size = 0;
    set->count = 0;
    return nullptr;
  }
  if (id >= set->count) return nullptr;
  Attribute* att = set->attributes[id];
  unlink(set->buckets, set->table_size, att);
  att->owner = nullptr;
  att->id = -1;
  for (int32_t i = id + 1; i < set->count; ++i) {
    set->attributes[i - 1] = set->attributes[i];
    set->attributes[i - 1]->id = i - 1;
  }
  --set->count;
  (void)as_resize(set, 0);  // a failed shrink keeps the larger table
  if (set->column_map) drop_column_map(set);
  return att;
}

int as_attid(const AttributeSet* set, const char* name) {
  if (set->count <= 0) return -1;
  const Attribute* att = find(set->buckets, set->table_size, name);
  return att ? att->id : -1;
}

int as_target(AttributeSet* set, const char* name, int mode) {
  Attribute* target = nullptr;
  if (name) {
    int id = as_attid(set, name);
    if (id < 0) return -1;
    target = set->attributes[id];
    target->direction = DIR_OUT;
  } else if (mode != 0) {
    if (set->count <= 0) return -1;
    for (int32_t i = 0; i < set->count; ++i) {
      if (set->attributes[i]->direction != DIR_OUT) continue;
      if (target) return -1;
      target = set->attributes[i];
    }
    if (!target && mode > 0) {
      target = set->attributes[set->count - 1];
      target->direction = DIR_OUT;
    }
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < set->count; ++i) {
    Attribute* att = set->attributes[i];
    if (att == target || att->direction == DIR_IN) {
      att->id = kept;
      set->attributes[kept++] = att;
    } else {
      unlink(set->buckets, set->table_size, att);
      dispose(set, att);
    }
  }
  set->count = kept;
  drop_column_map(set);
  (void)as_resize(set, 0);  // a failed shrink keeps the larger table
  return target ? target->id : kept;
}

void as_setdir(AttributeSet* set, int dir) {
  for (int32_t i = 0; i < set->count; ++i) set->attributes[i]->direction = dir;
}

void as_setmark(AttributeSet* set, int mark) {
  for (int32_t i = 0; i < set->count; ++i) set->attributes[i]->mark = mark;
}

void as_save(const AttributeSet* set, int32_t* marks) {
  for (int32_t i = 0; i < set->count; ++i) marks[i] = set->attributes[i]->mark;
}

void as_restore(AttributeSet* set, const int32_t* marks) {
  for (int32_t i = 0; i < set->count; ++i) set->attributes[i]->mark = marks[i];
}

int as_resize(AttributeSet* set, long target) {
  return resize_table(set->attributes, set->buckets, set->table_size,
                      set->count, target);
}

// Editing single attributes: renaming, comparing, type conversion, and the
// removal, reordering, cutting and copying of nominal values.
//
// After every operation value i sits at position i of `values` with id i and
// in the bucket of its hash, range_max of a nominal attribute is
// value_count - 1, and `current` designates the value it designated before
// (or -1 when that value is gone). Operations that change the set of values
// set value_width to 0 so that att_valwd recomputes both widths. A numeric
// range that was empty stays empty in a new numeric type.
#include "data/attset_edit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "data/attset_table.h"

using attset_table::copy_name;
using attset_table::make_empty;
using attset_table::new_value;
using attset_table::Range;

namespace {

bool is_nominal(const Attribute* att) { return att->type == ATT_NOMINAL; }

const AttributeValue* find_value(const Attribute* att, const char* name) {
  return attset_table::find(att->value_buckets, att->value_table_size, name);
}

// The value `current` designates, or null.
AttributeValue* current_value(const Attribute* att) {
  int32_t c = att->current.i;
  return c >= 0 && c < att->value_count ? att->values[c] : nullptr;
}

// Finishes a reordering: the caller takes `cur` from current_value before values move, and the
// record keeps its address while its id changes. The ids must therefore be renumbered before this
// call. A null `cur` leaves a null current value as it was.
void follow(Attribute* att, const AttributeValue* cur) {
  if (cur) att->current.i = cur->id;
}

// The negated real comparison also counts a range with a NaN bound as empty, which a plain `>`
// would not.
bool empty_range(const Attribute* att) {
  return att->type == ATT_REAL ? !(att->range_min.f <= att->range_max.f)
                               : att->range_min.i > att->range_max.i;
}

// The bucket heads lie in the same allocation behind `values`, so one free releases both. Range
// and current value are left for the caller to reset.
void free_values(Attribute* att) {
  for (int32_t i = 0; i < att->value_count; ++i) std::free(att->values[i]);
  std::free(att->values);
  att->values = nullptr;
  att->value_buckets = nullptr;
  att->value_table_size = 0;
  att->value_count = 0;
}

// Bookkeeping after the values of a nominal attribute changed.
void values_changed(Attribute* att) {
  // Three values give the range 0 to 2, none gives 0 to -1, which is empty.
  att->range_min.i = 0;
  att->range_max.i = att->value_count - 1;
  att->value_width = 0;
  (void)att_resize(att, 0);  // a failed shrink keeps the larger table
}

bool int_text(const char* text, int32_t* v) {
  *v = asu_str2int(text);
  return errno == 0 && *v != NULL_INTEGER;
}

// The NaN test is needed besides errno, because the text "nan" converts with errno 0. `*v` is
// written even on failure, so callers must replace it.
bool real_text(const char* text, float* v) {
  *v = asu_str2flt(text);
  return errno == 0 && !std::isnan(*v);
}

// True for an attribute without values, so att_convert rejects that case before asking.
bool all_convert(const Attribute* att, int type) {
  for (int32_t i = 0; i < att->value_count; ++i) {
    AttScalar v;
    const char* name = att->values[i]->name();
    if (!(type == ATT_INTEGER ? int_text(name, &v.i) : real_text(name, &v.f)))
      return false;
  }
  return true;
}

// Nominal -> integer or real: names that are no numbers become null and
// stay out of the range; the widths become those of the longest number.
void from_nominal(Attribute* att, int type, AttScalar* map) {
  bool real = type == ATT_REAL;
  const AttributeValue* cur = current_value(att);
  // The result is built aside because `att` must keep its names until the loop has read them all.
  // With values "3", "x", "10" the range becomes [3, 10], the width 2, and `map` receives 3, null,
  // 10.
  Attribute num;  // the new range and current value
  num.type = type;
  make_empty(&num);
  AttScalar& lo = num.range_min;
  AttScalar& hi = num.range_max;
  AttScalar& now = num.current;
  int32_t width = 1;
  for (int32_t i = 0; i < att->value_count; ++i) {
    const char* name = att->values[i]->name();
    AttScalar v;
    if (real ? real_text(name, &v.f) : int_text(name, &v.i)) {
      if (real) {
        lo.f = std::min(lo.f, v.f);
        hi.f = std::max(hi.f, v.f);
      } else {
        lo.i = std::min(lo.i, v.i);
        hi.i = std::max(hi.i, v.i);
      }
      width =
          std::max(width, static_cast<int32_t>(strnlen(name, kMaxNameLength)));
    } else if (real) {
      v.f = NULL_REAL;
    } else {
      v.i = NULL_INTEGER;
    }
    // Indexed by the old value identifier, so `map` needs value_count entries. Null entries are
    // written too, which lets the caller translate every old identifier.
    if (map) map[i] = v;
    // If the current value is no number, the null set above becomes the current value.
    if (att->values[i] == cur) now = v;
  }
  free_values(att);
  att->type = type;
  att->range_min = lo;
  att->range_max = hi;
  att->current = now;
  att->value_width = width;
  att->value_length = width;
}

// The bounds are saved first because make_empty overwrites them and the union holds no record of
// which member is valid. Large ints lose digits: 16777217 becomes 16777216.
void int_to_real(Attribute* att) {
  bool empty = empty_range(att);
  AttScalar lo = att->range_min, hi = att->range_max, cur = att->current;
  att->type = ATT_REAL;
  make_empty(att);
  // Converting the ends of an empty integer range would leave range_min near 2.1e9 instead of
  // kMaxReal, and widening by [3e9, 4e9] would then keep that false minimum.
  if (!empty) {
    att->range_min.f = asu_int2flt(lo.i);
    att->range_max.f = asu_int2flt(hi.i);
  }
  att->current.f = asu_int2flt(cur.i);
}

// Bounds are rounded half away from zero and clamped, so [-2.5, 7.4] becomes [-3, 7]. A NaN
// current value becomes NULL_INTEGER.
void real_to_int(Attribute* att) {
  bool empty = empty_range(att);
  AttScalar lo = att->range_min, hi = att->range_max, cur = att->current;
  att->type = ATT_INTEGER;
  make_empty(att);
  if (!empty) {
    att->range_min.i = asu_flt2int(lo.f);
    att->range_max.i = asu_flt2int(hi.f);
  }
  att->current.i = asu_flt2int(cur.f);
}

// Numbers are not turned into names: the attribute ends up with an empty domain, to be filled by
// later additions.
void to_nominal(Attribute* att) {
  att->type = ATT_NOMINAL;
  make_empty(att);
  att->value_width = 0;
  att->value_length = 0;
}

// Widens the numeric range of `dst` by that of `src` (of either numeric
// type) and takes over a larger width of `src`.
void widen_by(Attribute* dst, const Attribute* src) {
  // The bounds of `src` are converted to the type of `dst` before comparing: a real [1.5, 2.5]
  // widens an integer [5, 5] to [2, 5]. An empty source must be skipped, as its inverted ends are
  // no values.
  if (!empty_range(src)) {
    if (dst->type == ATT_REAL) {
      float lo = src->type == ATT_REAL ? src->range_min.f
                                       : asu_int2flt(src->range_min.i);
      float hi = src->type == ATT_REAL ? src->range_max.f
                                       : asu_int2flt(src->range_max.i);
      dst->range_min.f = std::min(dst->range_min.f, lo);
      dst->range_max.f = std::max(dst->range_max.f, hi);
    } else {
      int32_t lo = src->type == ATT_INTEGER ? src->range_min.i
                                            : asu_flt2int(src->range_min.f);
      int32_t hi = src->type == ATT_INTEGER ? src->range_max.i
                                            : asu_flt2int(src->range_max.f);
      dst->range_min.i = std::min(dst->range_min.i, lo);
      dst->range_max.i = std::max(dst->range_max.i, hi);
    }
  }
  if (dst->value_width > 0 && dst->value_width < src->value_width) {
    dst->value_width = src->value_width;
    dst->value_length = src->value_width;
  }
}

// Moves value `v` of another attribute behind the values of `dst`, which
// has room for it.
void append_value(Attribute* dst, AttributeValue* v) {
  // `v` must already be out of its old bucket chain, since its `next` is reused here. Its hash
  // stays valid because it depends only on the name and the process's key. `dst` owns the record
  // afterwards.
  v->id = dst->value_count;
  attset_table::push(dst->value_buckets, dst->value_table_size, v);
  dst->values[dst->value_count++] = v;
}

// Making room in `dst` is the only step whose failure is returned, and it comes first, so -1 means
// that no value has moved. Without `dst` the cut values are freed.
int cut_values(Attribute* dst, Attribute* src, Range r) {
  if (dst && att_resize(dst, static_cast<long>(dst->value_count) + r.size()))
    return -1;
  // Cutting positions 2 and 3 turns a current value of 5 into 3, while 2 or 3 becomes null.
  int32_t cur = src->current.i;
  if (cur >= r.first && cur < r.end)
    src->current.i = NULL_NOMINAL;
  else if (cur >= r.end)
    src->current.i = cur - r.size();
  for (int32_t i = r.first; i < r.end; ++i) {
    AttributeValue* v = src->values[i];
    attset_table::unlink(src->value_buckets, src->value_table_size, v);
    // A value whose name `dst` already has is freed instead of moved, which keeps names unique
    // within an attribute.
    if (dst && !find_value(dst, v->name()))
      append_value(dst, v);
    else
      std::free(v);
  }
  // Closes the gap from the front, so no record is overwritten before it is moved. value_count
  // must keep its old value until this loop ends.
  for (int32_t i = r.end; i < src->value_count; ++i) {
    AttributeValue* v = src->values[i];
    v->id = i - r.size();
    src->values[v->id] = v;
  }
  src->value_count -= r.size();
  values_changed(src);
  if (dst) values_changed(dst);
  return 0;
}

int copy_values(Attribute* dst, const Attribute* src, Range r) {
  if (att_resize(dst, static_cast<long>(dst->value_count) + r.size()))
    return -1;
  // New values are staged behind the used part of dst->values and enter
  // the buckets only when all were made.
  int32_t staged = 0;
  for (int32_t i = r.first; i < r.end; ++i) {
    const AttributeValue* v = src->values[i];
    // Only names already in `dst` need this test: names within `src` are unique, so staged copies
    // cannot clash with each other.
    if (find_value(dst, v->name())) continue;
    AttributeValue* copy = new_value(v->name(), v->hash);
    if (!copy) {
      while (staged > 0) std::free(dst->values[dst->value_count + --staged]);
      return -1;
    }
    dst->values[dst->value_count + staged++] = copy;
  }
  // append_value stores the record back into the slot it came from and raises value_count, so the
  // same expression yields the next staged copy each turn.
  for (int32_t k = 0; k < staged; ++k)
    append_value(dst, dst->values[dst->value_count]);
  values_changed(dst);
  return 0;
}

// Whether values may go from `src` to `dst`: both nominal or both numeric.
bool compatible(const Attribute* dst, const Attribute* src) {
  // A null `dst` fits either kind: cutting then discards the values, and copying does nothing.
  return !dst || is_nominal(dst) == is_nominal(src);
}

}  // namespace

int att_rename(Attribute* att, const char* name) {
  // An unchanged name must return before the lookup below, which would find the attribute itself
  // and report the name as taken.
  if (std::strncmp(att->name, name, kMaxNameLength) == 0) return 0;
  AttributeSet* set = att->owner;
  if (set && as_attid(set, name) >= 0) return ATT_ERR_NAME_TAKEN;
  char* copy = copy_name(name);
  if (!copy) return -1;
  // The bucket follows from the hash, so the attribute leaves its chain while the old hash is
  // still stored and enters the new one after the update. The copy is made earlier, so a failed
  // allocation changes nothing.
  if (set) attset_table::unlink(set->buckets, set->table_size, att);
  std::free(att->name);
  att->name = copy;
  att->name_width = attset_table::fmt_width(copy, &att->name_length);
  att->hash = name_bucket_hash(copy);
  if (set) attset_table::push(set->buckets, set->table_size, att);
  return 0;
}

int as_rename(AttributeSet* set, const char* name) {
  char* copy = copy_name(name);
  if (!copy) return -1;
  std::free(set->name);
  set->name = copy;
  return 0;
}

// Tells only equal (0) from different (1) and gives no order. Type and domain count, but not name,
// direction, weight or mark. Nominal values are compared by position, so {a, b} differs from {b,
// a}. A NaN bound makes real ranges differ.
int att_cmp(const Attribute* a, const Attribute* b) {
  if (a->type != b->type) return 1;
  if (a->type == ATT_INTEGER)
    return a->range_min.i != b->range_min.i || a->range_max.i != b->range_max.i;
  if (a->type == ATT_REAL)
    return !(a->range_min.f == b->range_min.f &&
             a->range_max.f == b->range_max.f);
  if (a->value_count != b->value_count) return 1;
  for (int32_t i = 0; i < a->value_count; ++i)
    if (std::strcmp(a->values[i]->name(), b->values[i]->name()) != 0) return 1;
  return 0;
}

// Attributes are paired by id, so the same domains in another order count as different.
int as_cmp(const AttributeSet* s, const AttributeSet* t) {
  if (s->count != t->count) return 1;
  for (int32_t i = 0; i < s->count; ++i)
    if (att_cmp(s->attributes[i], t->attributes[i])) return 1;
  return 0;
}

// Converting to the type the attribute already has returns -1. `map` is filled only when the
// source is nominal.
int att_convert(Attribute* att, int type, AttScalar* map) {
  switch (att->type) {
    case ATT_INTEGER:
      if (type == ATT_REAL)
        int_to_real(att);
      else if (type == ATT_NOMINAL)
        to_nominal(att);
      else
        return -1;
      return 0;
    case ATT_REAL:
      if (type == ATT_INTEGER)
        real_to_int(att);
      else if (type == ATT_NOMINAL)
        to_nominal(att);
      else
        return -1;
      return 0;
    default:
      // Type -1 picks the narrowest type that fits all names: "1", "2" give integer, "1", "2.5"
      // give real, and "1", "x" return -1 with nothing changed. An explicitly requested type skips
      // this test, and names that are no numbers become null.
      if (type == -1) {
        if (att->value_count <= 0) return -1;
        type = all_convert(att, ATT_INTEGER) ? ATT_INTEGER
               : all_convert(att, ATT_REAL)  ? ATT_REAL
                                             : -1;
      }
      if (type != ATT_INTEGER && type != ATT_REAL) return -1;
      from_nominal(att, type, map);
      return 0;
  }
}

void att_valrem(Attribute* att, int id) {
  if (!is_nominal(att)) return;
  if (id < 0) {
    free_values(att);
    make_empty(att);
    att->value_width = 0;
    return;
  }
  if (id >= att->value_count) return;
  AttributeValue* gone = att->values[id];
  // The value must leave its bucket chain before it is freed, or later lookups would follow a
  // dangling pointer.
  attset_table::unlink(att->value_buckets, att->value_table_size, gone);
  std::free(gone);
  for (int32_t i = id + 1; i < att->value_count; ++i) {
    att->values[i - 1] = att->values[i];
    att->values[i - 1]->id = i - 1;
  }
  --att->value_count;
  // With id 2 removed, a current value of 5 becomes 4 and one of 2 becomes null.
  if (att->current.i == id)
    att->current.i = NULL_NOMINAL;
  else if (att->current.i > id)
    --att->current.i;
  values_changed(att);
}

void att_valexg(Attribute* att, int i, int j) {
  if (!is_nominal(att)) return;
  // Held as a record, not a number, so that it can be found again after the exchange. The bucket
  // chains link records and need no update.
  const AttributeValue* cur = current_value(att);
  if (attset_table::exchange(att->values, att->value_count, i, j))
    follow(att, cur);
}

void att_valmove(Attribute* att, int off, int n, int pos) {
  if (!is_nominal(att)) return;
  const AttributeValue* cur = current_value(att);
  if (attset_table::move_block(att->values, att->value_count, off, n, pos))
    follow(att, cur);
}

void att_valsort(Attribute* att, int dir, AttValCmpFn cmp, int32_t* map,
                 int mapdir) {
  if (!is_nominal(att) || att->value_count <= 0) return;
  const AttributeValue* cur = current_value(att);
  AttributeValue** first = att->values;
  AttributeValue** last = first + att->value_count;
  // Descending order swaps the arguments instead of reversing the result, so values that compare
  // equal keep their relative order in both directions.
  if (dir < 0)
    std::stable_sort(first, last, [cmp](const auto* a, const auto* b) {
      return cmp(b->name(), a->name()) < 0;
    });
  else
    std::stable_sort(first, last, [cmp](const auto* a, const auto* b) {
      return cmp(a->name(), b->name()) < 0;
    });
  // Each record still carries its old id here, which yields the map. Sorting c, a, b leaves old
  // ids 1, 2, 0: a negative mapdir stores 1, 2, 0 (new to old), otherwise map becomes 2, 0, 1 (old
  // to new).
  for (int32_t i = 0; i < att->value_count; ++i) {
    int32_t old = att->values[i]->id;
    if (map) {
      if (mapdir < 0)
        map[i] = old;
      else
        map[old] = i;
    }
    att->values[i]->id = i;
  }
  follow(att, cur);
}

int att_valcut(Attribute* dst, Attribute* src, int mode, ...) {
  std::va_list args;
  va_start(args, mode);
  Range r = attset_table::read_range(mode, args, src->value_count);
  va_end(args);
  if (!compatible(dst, src)) return -1;
  if (dst == src) return 0;  // its values are its own already
  if (is_nominal(src)) return cut_values(dst, src, r);
  // For numeric attributes the selected range of values plays no part: the whole interval goes to
  // `dst`, and this must happen before `src` is emptied.
  if (dst) widen_by(dst, src);
  make_empty(src);
  src->value_width = 0;
  src->value_length = 0;
  return 0;
}

int att_valcopy(Attribute* dst, const Attribute* src, int mode, ...) {
  std::va_list args;
  va_start(args, mode);
  Range r = attset_table::read_range(mode, args, src->value_count);
  va_end(args);
  if (!compatible(dst, src)) return -1;
  if (!dst || dst == src) return 0;
  if (is_nominal(src)) return copy_values(dst, src, r);
  widen_by(dst, src);
  return 0;
}

// The clone belongs to no set and is owned by the caller.
Attribute* att_clone(const Attribute* att) {
  Attribute* clone = att_create(att->name, att->type);
  if (!clone) return nullptr;
  // Copying into an empty attribute keeps every value's identifier, so `current` can be copied as
  // a plain number below. The fields are set afterwards because att_valcopy resets the range and
  // the width.
  if (is_nominal(att) && att_valcopy(clone, att, 0) != 0) {
    att_delete(clone);
    return nullptr;
  }
  clone->range_min = att->range_min;
  clone->range_max = att->range_max;
  clone->direction = att->direction;
  clone->mark = att->mark;
  clone->precision = att->precision;
  clone->current = att->current;
  clone->weight = att->weight;
  clone->value_width = att->value_width;
  clone->value_length = att->value_length;
  return clone;
}

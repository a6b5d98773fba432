// Attribute map. The header and its entry_count entries are one malloc
// block; `entries` points just behind the header. Without a target the
// entries follow the attributes' ids; with one (output_count > 0) the
// target's entry stands last and the others keep id order. first_unit is
// always the sum of the unit counts before the entry. A nominal attribute
// with too few values for its coding has 0 units and is never written, so
// am_exec stays within input_count + output_count values.
#include "data/attmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "data/attset_edit.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Units of an attribute in the coding selected by the mode bits.
int32_t units_of(const Attribute* att, int mode) {
  if (att->type == ATT_INTEGER || att->type == ATT_REAL) return 1;
  const int32_t n = att->value_count;
  if (mode & AM_LAST_VALUE_ZERO) return n > 1 ? n - 1 : 0;
  if (mode & AM_ONE_PER_VALUE) return n;
  return n == 2 ? 1 : n;
}

static_assert(sizeof(AttributeMap) % alignof(AttributeMapEntry) == 0,
              "entries must be aligned behind the header");

std::size_t block_size(int32_t entry_count) {
  return sizeof(AttributeMap) +
         static_cast<std::size_t>(entry_count) * sizeof(AttributeMapEntry);
}

// A map block with room for `entry_count` entries, fields at their defaults.
AttributeMap* allocate(int32_t entry_count) {
  void* mem = std::malloc(block_size(entry_count));
  if (!mem) return nullptr;
  auto* map = new (mem) AttributeMap{};
  map->entry_count = entry_count;
  map->entries = reinterpret_cast<AttributeMapEntry*>(map + 1);
  std::uninitialized_default_construct_n(map->entries, entry_count);
  return map;
}

void renumber(AttributeMap* map) {
  int32_t unit = 0;
  for (int32_t k = 0; k < map->entry_count; ++k) {
    map->entries[k].first_unit = unit;
    unit += map->entries[k].unit_count;
  }
  map->input_count = unit - map->output_count;
}

// Writes the coded current value of `e` at `vec`; returns the values
// written (the entry's unit count, also for a nominal entry without units).
int32_t code(const AttributeMapEntry& e, double active, double* vec) {
  const AttScalar cur = e.attribute->current;
  switch (e.type) {
    case ATT_REAL:
      vec[0] = cur.f;
      return 1;
    case ATT_INTEGER:
      vec[0] = cur.i == NULL_INTEGER ? kNaN : cur.i;
      return 1;
    default:
      break;
  }
  if (e.unit_count == 1) {
    vec[0] = cur.i == 0 ? 0.0 : cur.i == 1 ? std::fabs(active) : kNaN;
    return 1;
  }
  std::fill_n(vec, e.unit_count, 0.0);
  if (cur.i >= 0 && cur.i < e.unit_count)
    vec[cur.i] = active >= 0 ? active : -active / e.unit_count;
  return e.unit_count;
}

}  // namespace

AttributeMap* am_create(AttributeSet* set, int mode, double active_value) {
  const bool marked = (mode & AM_MARKED) != 0;
  int32_t n = 0;
  for (int32_t i = 0; i < set->count; ++i)
    n += !marked || set->attributes[i]->mark >= 0;
  AttributeMap* map = allocate(n);
  if (!map) return nullptr;
  map->set = set;
  map->active_value = active_value;
  int32_t k = 0;
  for (int32_t i = 0; i < set->count; ++i) {
    Attribute* att = set->attributes[i];
    if (marked && att->mark < 0) continue;
    map->entries[k++] = {att, att->type, 0, units_of(att, mode)};
  }
  renumber(map);
  return map;
}

void am_delete(AttributeMap* map, int delset) {
  if (!map) return;
  if (delset) as_delete(map->set);
  std::free(map);
}

AttributeMap* am_clone(const AttributeMap* map, int cloneset) {
  AttributeSet* set = map->set;
  if (cloneset) {
    set = as_clone(map->set);
    if (!set) return nullptr;
  }
  AttributeMap* copy = allocate(map->entry_count);
  if (!copy) {
    if (cloneset) as_delete(set);
    return nullptr;
  }
  copy->set = set;
  copy->input_count = map->input_count;
  copy->output_count = map->output_count;
  copy->active_value = map->active_value;
  std::copy_n(map->entries, map->entry_count, copy->entries);
  // The copied set holds clones in the same order, so ids carry over.
  if (cloneset)
    for (int32_t k = 0; k < copy->entry_count; ++k)
      copy->entries[k].attribute =
          set->attributes[copy->entries[k].attribute->id];
  return copy;
}

void am_target(AttributeMap* map, int attid) {
  AttributeMapEntry* entries = map->entries;
  const int32_t n = map->entry_count;
  // Put the last entry back in id order. Without a target the entries are
  // in id order already and nothing moves; a target without units (which
  // output_count does not record) returns to its place as well.
  if (n > 1) {
    const AttributeMapEntry last = entries[n - 1];
    int32_t k = n - 1;
    for (; k > 0 && entries[k - 1].attribute->id > last.attribute->id; --k)
      entries[k] = entries[k - 1];
    entries[k] = last;
  }
  map->output_count = 0;
  if (attid >= 0) {
    int32_t k = n - 1;
    while (k >= 0 && entries[k].attribute->id != attid) --k;
    if (k >= 0) {
      const AttributeMapEntry target = entries[k];
      std::copy(entries + k + 1, entries + n, entries + k);
      entries[n - 1] = target;
      map->output_count = target.unit_count;
    }
  }
  renumber(map);
}

void am_mark(AttributeMap* map) {
  for (int32_t k = 0; k < map->entry_count; ++k)
    map->entries[k].attribute->mark = 1;
  if (map->output_count > 0 && map->entry_count > 0)
    map->entries[map->entry_count - 1].attribute->mark = 0;
}

void am_exec(const AttributeMap* map, int mode, double* vec) {
  int32_t begin = 0;
  int32_t end = map->entry_count;
  const bool inputs = (mode & AM_INPUTS) != 0;
  const bool outputs = (mode & ~AM_INPUTS) != 0;
  if (!inputs && !outputs) return;
  if (map->output_count > 0) {
    if (!outputs) end -= 1;        // all but the target
    if (!inputs) begin = end - 1;  // the target alone
  } else if (!inputs) {
    return;
  }
  for (int32_t k = begin; k < end; ++k)
    vec += code(map->entries[k], map->active_value, vec);
}

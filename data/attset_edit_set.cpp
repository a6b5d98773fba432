// Editing attribute sets: adding several attributes, exchanging, moving,
// permuting, cutting, copying and cloning attributes.
//
// After every operation attribute i sits at position i of `attributes` with
// id i, owner the set and in the bucket of its hash, and names are unique.
// Whenever ids change the column map is discarded, since its entries are
// ids. Copies are staged behind the used part of the destination's array
// and entered only when all were made, so a failure leaves it as it was.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "data/attset_edit.h"
#include "data/attset_table.h"

using attset_table::append;
using attset_table::drop_column_map;
using attset_table::has_name;
using attset_table::Range;

namespace {

bool selected(const Attribute* att, int mode) {
  return !(mode & AS_MARKED) || att->mark >= 0;
}

int32_t count_selected(const AttributeSet* set, Range r, int mode) {
  int32_t k = 0;
  for (int32_t i = r.first; i < r.end; ++i)
    k += selected(set->attributes[i], mode);
  return k;
}

// Whether two attributes of the batch have the same name; -1 when memory
// runs out.
int batch_duplicates(Attribute* const* atts, int n) {
  const auto count = static_cast<std::size_t>(n);
  std::unique_ptr<Attribute*[]> sorted(new (std::nothrow) Attribute*[count]);
  if (!sorted) return -1;
  std::copy(atts, atts + n, sorted.get());
  auto before = [](const Attribute* a, const Attribute* b) {
    return a->hash != b->hash ? a->hash < b->hash
                              : std::strcmp(a->name, b->name) < 0;
  };
  std::sort(sorted.get(), sorted.get() + n, before);
  for (std::size_t i = 1; i < count; ++i)
    if (!before(sorted[i - 1], sorted[i])) return 1;
  return 0;
}

}  // namespace

int as_attaddm(AttributeSet* set, Attribute* const* atts, int n) {
  if (n <= 0) return 0;
  if (as_resize(set, static_cast<long>(set->count) + n) != 0) return -1;
  for (int i = 0; i < n; ++i)
    if (has_name(set, atts[i])) return ATT_ERR_NAME_TAKEN;
  int dup = batch_duplicates(atts, n);
  if (dup != 0) return dup < 0 ? -1 : ATT_ERR_NAME_TAKEN;
  for (int i = 0; i < n; ++i) {
    Attribute* att = atts[i];
    if (att->owner) as_attrem(att->owner, att->id);
    append(set, att);
  }
  return 0;
}

void as_attexg(AttributeSet* set, int i, int j) {
  if (attset_table::exchange(set->attributes, set->count, i, j))
    drop_column_map(set);
}

void as_attmove(AttributeSet* set, int off, int n, int pos) {
  if (attset_table::move_block(set->attributes, set->count, off, n, pos))
    drop_column_map(set);
}

int as_attperm(AttributeSet* set, const int32_t* perm) {
  int32_t count = set->count;
  if (count <= 0) return 0;
  // The bucket half of the table is rebuilt anyway: it holds the old order
  // meanwhile, with each slot cleared once its attribute is placed.
  Attribute** old = set->buckets;
  std::copy(set->attributes, set->attributes + count, old);
  for (int32_t i = 0; i < count; ++i) {
    int32_t p = perm[i];
    if (p < 0 || p >= count || !old[p]) {
      for (int32_t k = 0; k < i; ++k)
        old[set->attributes[k]->id] = set->attributes[k];
      std::copy(old, old + count, set->attributes);
      attset_table::rebuild(set->attributes, set->buckets, set->table_size,
                            count);
      return -1;
    }
    set->attributes[i] = old[p];
    old[p] = nullptr;
  }
  for (int32_t i = 0; i < count; ++i) set->attributes[i]->id = i;
  attset_table::rebuild(set->attributes, set->buckets, set->table_size, count);
  drop_column_map(set);
  return 0;
}

int as_attcut(AttributeSet* dst, AttributeSet* src, int mode, ...) {
  std::va_list args;
  va_start(args, mode);
  Range r = attset_table::read_range(mode, args, src->count);
  va_end(args);
  if (dst == src) return 0;  // its attributes are its own already
  int32_t k = count_selected(src, r, mode);
  if (k == 0) return 0;
  if (dst && as_resize(dst, static_cast<long>(dst->count) + k) != 0) return -1;
  int32_t kept = r.first;
  for (int32_t i = r.first; i < src->count; ++i) {
    Attribute* att = src->attributes[i];
    if (i >= r.end || !selected(att, mode)) {
      att->id = kept;
      src->attributes[kept++] = att;
      continue;
    }
    attset_table::unlink(src->buckets, src->table_size, att);
    att->owner = nullptr;
    att->id = -1;
    if (dst && !has_name(dst, att))
      append(dst, att);
    else if (src->delete_attribute)
      src->delete_attribute(att);
  }
  src->count = kept;
  drop_column_map(src);
  (void)as_resize(src, 0);  // a failed shrink keeps the larger table
  if (dst) (void)as_resize(dst, 0);
  return 0;
}

int as_attcopy(AttributeSet* dst, const AttributeSet* src, int mode, ...) {
  std::va_list args;
  va_start(args, mode);
  Range r = attset_table::read_range(mode, args, src->count);
  va_end(args);
  int32_t k = count_selected(src, r, mode);
  if (k == 0) return 0;
  if (as_resize(dst, static_cast<long>(dst->count) + k) != 0) return -1;
  int32_t staged = 0;
  for (int32_t i = r.first; i < r.end; ++i) {
    const Attribute* att = src->attributes[i];
    if (!selected(att, mode) || has_name(dst, att)) continue;
    Attribute* clone = att_clone(att);
    if (!clone) {
      while (staged > 0) att_delete(dst->attributes[dst->count + --staged]);
      return -1;
    }
    dst->attributes[dst->count + staged++] = clone;
  }
  for (int32_t s = 0; s < staged; ++s) append(dst, dst->attributes[dst->count]);
  return 0;
}

AttributeSet* as_clone(const AttributeSet* set) {
  AttributeSet* clone = as_create(set->name, set->delete_attribute);
  if (!clone) return nullptr;
  if (set->column_map_size > 0) {
    auto size = static_cast<std::size_t>(set->column_map_size);
    clone->column_map =
        static_cast<int32_t*>(std::malloc(size * sizeof(int32_t)));
    if (!clone->column_map) {
      as_delete(clone);
      return nullptr;
    }
    std::copy(set->column_map, set->column_map + size, clone->column_map);
    clone->column_map_size = set->column_map_size;
    clone->column_count = set->column_count;
  }
  if (as_attcopy(clone, set, 0) != 0) {
    as_delete(clone);
    return nullptr;
  }
  clone->weight = set->weight;
  clone->precision = set->precision;
  return clone;
}

void as_apply(AttributeSet* set, AttApplyFn fn, void* data) {
  for (int32_t i = 0; i < set->count; ++i) fn(set->attributes[i], data);
}

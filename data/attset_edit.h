// Editing attributes and attribute sets: renaming, comparing, converting
// types, reordering, cutting and copying nominal values, and exchanging,
// moving, permuting, cutting, copying and cloning attributes. Every
// operation keeps ids equal to positions and every entry in the bucket of
// its hash; a nominal `current` keeps designating the same value.
#pragma once

#include <cstdint>

#include "data/attset.h"

// Mode bits of the cut and copy operations.
enum EditMode : int {
  AS_RANGE = 0x0010,   // only entries offset.. (int offset, int n follow)
  AS_MARKED = 0x0020,  // only attributes whose mark is not negative
};

// Orders two value names like strcmp.
using AttValCmpFn = int (*)(const char* a, const char* b);
// Called by as_apply for every attribute.
using AttApplyFn = void (*)(Attribute* att, void* data);

// The result of att_rename and as_attaddm for a name that is taken: -2 of
// this module's own, not ERR_FILE_OPEN of io/errors.h.
inline constexpr int ATT_ERR_NAME_TAKEN = -2;

// Renames `att` (to the first 1024 characters of `name`). 0 (also when it
// has that name already), -1 no memory, -2 the name is taken in its set.
[[nodiscard]] int att_rename(Attribute* att, const char* name);
// Renames the set. 0, or -1 with the old name kept when memory runs out.
[[nodiscard]] int as_rename(AttributeSet* set, const char* name);
// 0 when both have the same type and domain (nominal: the same value names
// in the same order; numeric: the same range), 1 otherwise.
[[nodiscard]] int att_cmp(const Attribute* a, const Attribute* b);
// 0 when both sets have as many attributes, equal position by position as
// by att_cmp (names are not compared), 1 otherwise.
[[nodiscard]] int as_cmp(const AttributeSet* s, const AttributeSet* t);

// Converts `att` to `type`: integer <-> real, numeric -> nominal (no
// values), nominal -> integer or real (`map`, if given, receives the number
// of each value), nominal -> -1 (integer, else real if every value converts).
// 0, or -1 with the attribute unchanged when the conversion is not possible.
[[nodiscard]] int att_convert(Attribute* att, int type, AttScalar* map);

// Removes the nominal value `id` (id < 0: all values).
void att_valrem(Attribute* att, int id);
// Exchanges the nominal values i and j.
void att_valexg(Attribute* att, int i, int j);
// Moves the `n` values from `off` to start at `pos` (pos before the block)
// or to end just before `pos` (pos behind it); off and pos are limited to
// the number of values.
void att_valmove(Attribute* att, int off, int n, int pos);
// Sorts the nominal values by `cmp` of their names, descending when dir < 0.
// `map` (if given) receives the old id at each new id (mapdir < 0) or the
// new id at each old id.
void att_valsort(Attribute* att, int dir, AttValCmpFn cmp, int32_t* map,
                 int mapdir);
// Takes the values in the range of `src` out of it and appends those that
// `dst` (if given) lacks to `dst`; a numeric `src` widens `dst`'s range and
// becomes empty. 0, or -1 (nothing changed) when memory runs out or one of
// the two is nominal and the other is not.
[[nodiscard]] int att_valcut(Attribute* dst, Attribute* src, int mode, ...);
// Like att_valcut, but `src` stays as it is and copies are appended; on a
// failure `dst` is left as it was and the result is -1.
[[nodiscard]] int att_valcopy(Attribute* dst, const Attribute* src, int mode,
                              ...);
// A detached copy of `att` with its name, type, domain, direction, mark,
// precision, weight and current value; null when memory runs out.
[[nodiscard]] Attribute* att_clone(const Attribute* att);

// Appends the `n` attributes `atts` (taking them out of their sets). 0; -1
// no memory; -2 when one has the name of an attribute of `set` or of
// another of the batch (then none is added).
[[nodiscard]] int as_attaddm(AttributeSet* set, Attribute* const* atts, int n);
// Exchanges the attributes i and j.
void as_attexg(AttributeSet* set, int i, int j);
// Moves the `n` attributes from `off` as att_valmove moves values.
void as_attmove(AttributeSet* set, int off, int n, int pos);
// Puts the attribute with old id perm[i] at position i. 0, or -1 (nothing
// changed) when `perm` is not a permutation of 0 .. count - 1.
[[nodiscard]] int as_attperm(AttributeSet* set, const int32_t* perm);
// Takes the attributes in the range of `src` out of it and appends those
// whose names `dst` (if given) lacks to `dst`; the others go to `src`'s
// deletion function. 0, or -1 (nothing changed) when memory runs out.
[[nodiscard]] int as_attcut(AttributeSet* dst, AttributeSet* src, int mode,
                            ...);
// Appends clones of the attributes in the range of `src` whose names `dst`
// lacks. 0, or -1 with `dst` unchanged when memory runs out.
[[nodiscard]] int as_attcopy(AttributeSet* dst, const AttributeSet* src,
                             int mode, ...);
// A copy of `set` with clones of its attributes, its tuple weight, weight
// precision and column map; null when memory runs out.
[[nodiscard]] AttributeSet* as_clone(const AttributeSet* set);
// Calls fn(att, data) for every attribute in id order.
void as_apply(AttributeSet* set, AttApplyFn fn, void* data);

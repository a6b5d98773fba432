// Attribute map: lays the attributes of a set out on the units of a
// network, one run of units per attribute, the target's units last, and
// codes the attributes' current values into input and target vectors.
#pragma once

#include <cstdint>
#include <memory>

#include "data/attset.h"

// Mode bits of am_create.
enum AmCreateMode : int {
  AM_ALL = 0,              // every attribute; two nominal values on one unit
  AM_MARKED = 1,           // map only attributes whose mark is not negative
  AM_ONE_PER_VALUE = 2,    // n units for n nominal values (also for n = 2)
  AM_LAST_VALUE_ZERO = 4,  // n - 1 units; the last value is all zeros
};

// Modes of am_exec; any bit other than AM_INPUTS counts as AM_OUTPUTS.
enum AmExecMode : int {
  AM_INPUTS = 1,   // the input entries
  AM_OUTPUTS = 2,  // the target entry
  AM_BOTH = 3,     // both, inputs first
};

// One mapped attribute and its units.
struct AttributeMapEntry {
  Attribute* attribute = nullptr;  // the mapped attribute (not owned)
  int32_t type = ATT_NOMINAL;      // its type when the map was made
  int32_t first_unit = 0;          // index of the first unit
  int32_t unit_count = 0;          // number of units (0 for too few values)
};

// The entries stand in attribute id order, the target's last; units are
// numbered without gaps in entry order. Header and entries are one block.
struct AttributeMap {
  AttributeSet* set = nullptr;           // the mapped set (not owned)
  int32_t entry_count = 0;               // number of entries
  int32_t input_count = 0;               // units of all but the target
  int32_t output_count = 0;              // units of the target; 0: none
  double active_value = 1.0;             // value of a nominal value's unit
  AttributeMapEntry* entries = nullptr;  // entry_count entries, behind this
};

// Maps the attributes of `set` in id order (AM_MARKED: those with a mark
// that is not negative), without target. Null when memory runs out.
[[nodiscard]] AttributeMap* am_create(AttributeSet* set, int mode,
                                      double active_value);
// Frees the map; with `delset` nonzero deletes the attribute set first.
void am_delete(AttributeMap* map, int delset);
// Owns a map, not its attribute set (am_delete(map, 0)): the set is owned
// on its own and must outlive the map.
struct AttMapDeleter {
  void operator()(AttributeMap* map) const noexcept { am_delete(map, 0); }
};
using AttMapPtr = std::unique_ptr<AttributeMap, AttMapDeleter>;
// A copy of the map; with `cloneset` nonzero on a copy of the set (its
// entries on the copied attributes). Null when memory runs out.
[[nodiscard]] AttributeMap* am_clone(const AttributeMap* map, int cloneset);
// Restores id order, then makes the attribute with id `attid` the target
// (negative or unmapped: no target) and renumbers the units.
void am_target(AttributeMap* map, int attid);
// Gives every mapped attribute mark 1, the target's attribute mark 0.
void am_mark(AttributeMap* map);
// Writes the coded current values of the entries `mode` selects into `vec`,
// one after another from vec[0]: input_count doubles for AM_INPUTS,
// output_count for AM_OUTPUTS, their sum for AM_BOTH.
void am_exec(const AttributeMap* map, int mode, double* vec);

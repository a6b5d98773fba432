// Test helpers for attributes and sets: a checker of the record invariants
// and builders and views of small attributes and sets.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "data/attset.h"

namespace attcheck {

using SetPtr = AttSetPtr;
using AttPtr = ::AttPtr;

// Checks (with GoogleTest assertions) that value i has id i and sits in the
// bucket of its hash, that names are found by lookup, that a nominal range
// is 0 .. value_count - 1 and `current` a value or -1, and that a positive
// value_width is not below the widest value.
void check_att(const Attribute* att);
// check_att for every attribute, and the same for the attribute table:
// ids, owners, buckets, lookups by name.
void check_set(const AttributeSet* set);

// The most entries in one bucket chain of the value table of `att`, and of
// the attribute table of `set` (0 for an empty table): lookups walk one
// chain, so these bound their cost.
std::size_t longest_value_chain(const Attribute* att);
std::size_t longest_chain(const AttributeSet* set);

// Names of the attributes handed to record_delete, with "!" appended when
// the attribute was still attached.
extern std::vector<std::string> disposed;
// A deletion function that notes the attribute in `disposed`.
void record_delete(Attribute* att);

// A detached nominal attribute with `values` (the last one current).
Attribute* nominal(const char* name, const std::vector<std::string>& values);
// A detached numeric attribute with the values `texts` (the last current).
Attribute* numeric(const char* name, int type,
                   const std::vector<std::string>& texts);
// A set named "set" of nominal attributes named `names`, each with the value
// "v"; `disposed` is cleared.
SetPtr make_set(const std::vector<std::string>& names,
                AttDeleteFn del = record_delete);
// An identity column map over the attributes of `set`.
void give_column_map(AttributeSet* set);
// Whether any part of a column map is left.
bool has_column_map(const AttributeSet* set);

// The value names of a nominal attribute in id order.
std::vector<std::string> values_of(const Attribute* att);
// The name of the current value, "-" for none.
std::string current_of(const Attribute* att);
// The attribute names of a set in id order.
std::vector<std::string> names_of(const AttributeSet* set);
// A number of `att` (a bound or its current value) as a double.
double as_double(const Attribute* att, AttScalar v);
// `prefix` followed by the decimal `n`.
std::string numbered(const char* prefix, int n);

}  // namespace attcheck

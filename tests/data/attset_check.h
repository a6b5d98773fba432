// Test helpers for attributes and sets: a checker of the record invariants
// and builders of small attributes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/attset.h"

namespace attcheck {

using SetPtr = std::unique_ptr<AttributeSet, decltype(&as_delete)>;
using AttPtr = std::unique_ptr<Attribute, decltype(&att_delete)>;

// Checks (with GoogleTest assertions) that value i has id i and sits in the
// bucket of its hash, that names are found by lookup, that a nominal range
// is 0 .. value_count - 1 and `current` a value or -1, and that a positive
// value_width is not below the widest value.
void check_att(const Attribute* att);
// check_att for every attribute, and the same for the attribute table:
// ids, owners, buckets, lookups by name.
void check_set(const AttributeSet* set);

// A detached nominal attribute with `values` (the last one current).
Attribute* nominal(const char* name, const std::vector<std::string>& values);
// The value names of a nominal attribute in id order.
std::vector<std::string> values_of(const Attribute* att);
// The name of the current value, "-" for none.
std::string current_of(const Attribute* att);
// The attribute names of a set in id order.
std::vector<std::string> names_of(const AttributeSet* set);

}  // namespace attcheck

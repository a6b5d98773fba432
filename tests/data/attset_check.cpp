/*
 * Checks attribute and set records against the invariants of their tables, and builds and reads
 * small ones. check_set hands its attributes to check_att, and both compare the two ways to reach
 * an entry, by index in the array and by hash chain. A failed ASSERT ends just the function it
 * stands in, so check_set goes on to the next attribute. make_set and record_delete share the list
 * disposed, which make_set empties last so that a test sees just the deletions after it.
 */
#include "data/attset_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "io/scanner.h"

namespace attcheck {

void check_att(const Attribute* att) {
  // At most one value per slot. A table size of 0 thus forces a count of 0, and the loops below
  // have nothing to divide by it.
  ASSERT_GE(att->value_table_size, static_cast<std::size_t>(att->value_count));
  if (att->type != ATT_NOMINAL) {
    EXPECT_EQ(att->value_count, 0) << att->name;
    return;
  }
  if (att->value_table_size) {
    // The bucket heads lie right behind the array's value_table_size slots. The walk below reads
    // them, so a wrong pointer must end the check here.
    ASSERT_EQ(att->value_buckets, att->values + att->value_table_size);
  }
  int chained = 0;
  for (std::size_t b = 0; b < att->value_table_size; ++b)
    for (const AttributeValue* v = att->value_buckets[b]; v; v = v->next) {
      EXPECT_EQ(v->hash % att->value_table_size, b) << att->name;
      EXPECT_EQ(v->hash, name_bucket_hash(v->name()));
      ++chained;
    }
  // A value missing from its chain, or linked twice, shows up as a wrong total.
  EXPECT_EQ(chained, att->value_count) << att->name;
  int32_t widest = 0;
  for (int i = 0; i < att->value_count; ++i) {
    EXPECT_EQ(att->values[i]->id, i) << att->name;
    EXPECT_EQ(att_valid(att, att->values[i]->name()), i) << att->name;
    widest = std::max(widest, static_cast<int32_t>(
                                  scn_fmtlen(att->values[i]->name(), nullptr)));
  }
  EXPECT_EQ(att->range_min.i, 0) << att->name;
  // Without values the range is 0 to -1, and the two checks on current leave -1 as its one
  // possible value.
  EXPECT_EQ(att->range_max.i, att->value_count - 1) << att->name;
  EXPECT_GE(att->current.i, -1) << att->name;
  EXPECT_LT(att->current.i, att->value_count) << att->name;
  if (att->value_width > 0) {
    EXPECT_GE(att->value_width, widest) << att->name;
  }
}

void check_set(const AttributeSet* set) {
  ASSERT_GE(set->table_size, static_cast<std::size_t>(set->count));
  if (set->table_size) {
    ASSERT_EQ(set->buckets, set->attributes + set->table_size);
  }
  int chained = 0;
  for (std::size_t b = 0; b < set->table_size; ++b)
    for (const Attribute* a = set->buckets[b]; a; a = a->next) {
      EXPECT_EQ(a->hash % set->table_size, b);
      EXPECT_EQ(a->hash, name_bucket_hash(a->name));
      ++chained;
    }
  EXPECT_EQ(chained, set->count);
  for (int i = 0; i < set->count; ++i) {
    const Attribute* a = set->attributes[i];
    EXPECT_EQ(a->id, i);
    EXPECT_EQ(a->owner, set);
    EXPECT_EQ(as_attid(set, a->name), i);
    check_att(a);
  }
}

namespace {

template <class Entry>
std::size_t longest(Entry* const* buckets, std::size_t size) {
  std::size_t most = 0;
  for (std::size_t b = 0; b < size; ++b) {
    std::size_t n = 0;
    for (const Entry* e = buckets[b]; e; e = e->next) ++n;
    most = std::max(most, n);
  }
  return most;
}

}  // namespace

std::size_t longest_value_chain(const Attribute* att) {
  return longest(att->value_buckets, att->value_table_size);
}

std::size_t longest_chain(const AttributeSet* set) {
  return longest(set->buckets, set->table_size);
}

std::vector<std::string> disposed;

void record_delete(Attribute* att) {
  // The name is copied before att_delete releases the record.
  disposed.push_back(std::string(att->name) +
                     (att->owner || att->id != -1 ? "!" : ""));
  att_delete(att);
}

Attribute* numeric(const char* name, int type,
                   const std::vector<std::string>& texts) {
  Attribute* att = att_create(name, type);
  for (const std::string& t : texts)
    EXPECT_EQ(att_valadd(att, t.c_str(), nullptr), 0);
  return att;
}

SetPtr make_set(const std::vector<std::string>& names, AttDeleteFn del) {
  SetPtr set(as_create("set", del));
  for (const std::string& n : names)
    EXPECT_EQ(as_attadd(set.get(), nominal(n.c_str(), {"v"})), 0);
  disposed.clear();
  return set;
}

void give_column_map(AttributeSet* set) {
  std::free(set->column_map);
  set->column_map_size = std::max(set->count, 1);
  // One slot more than count keeps the request above 0 bytes for an empty set. With 3 attributes
  // there is room for 4 entries, the size says 3 and the map holds 0, 1, 2.
  set->column_map = static_cast<int32_t*>(
      std::malloc(sizeof(int32_t) * static_cast<std::size_t>(set->count + 1)));
  std::iota(set->column_map, set->column_map + set->count, 0);
  set->column_count = set->count;
}

bool has_column_map(const AttributeSet* set) {
  return set->column_map || set->column_map_size || set->column_count;
}

Attribute* nominal(const char* name, const std::vector<std::string>& values) {
  Attribute* att = att_create(name, ATT_NOMINAL);
  for (const std::string& v : values)
    EXPECT_EQ(att_valadd(att, v.c_str(), nullptr), 0);
  return att;
}

std::vector<std::string> values_of(const Attribute* att) {
  std::vector<std::string> names;
  for (int i = 0; i < att->value_count; ++i)
    names.emplace_back(att->values[i]->name());
  return names;
}

std::string current_of(const Attribute* att) {
  int c = att->current.i;
  return c >= 0 && c < att->value_count ? att->values[c]->name() : "-";
}

std::vector<std::string> names_of(const AttributeSet* set) {
  std::vector<std::string> names;
  for (int i = 0; i < set->count; ++i)
    names.emplace_back(set->attributes[i]->name);
  return names;
}

double as_double(const Attribute* att, AttScalar v) {
  return att->type == ATT_REAL ? static_cast<double>(v.f)
                               : static_cast<double>(v.i);
}

std::string numbered(const char* prefix, int n) {
  // snprintf cuts the text at 31 characters. An int takes at most 11, so a prefix of up to 20
  // comes through whole.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%d", prefix, n);
  return buf;
}

}  // namespace attcheck

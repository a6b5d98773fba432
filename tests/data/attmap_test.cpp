// Attribute maps: unit layout in every coding, targets set, moved and
// removed, the coding of current values, entry selection, marks, copies,
// and random maps against an independent model of the layout.
#include "data/attmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/attset_read.h"

namespace {

using SetPtr = AttSetPtr;
using MapPtr = AttMapPtr;

// The values default to none, so real and integer attributes can be given by name and type alone.
struct AttDef {
  const char* name;
  int type;
  std::vector<const char*> values = {};
};

// Builds the set in the order of `defs`, so an attribute's id is its position there, and a nominal
// value's number is its position in `values`. The set takes over each attribute added to it.
SetPtr make_set(const std::vector<AttDef>& defs) {
  SetPtr set(as_create("set", att_delete));
  for (const AttDef& d : defs) {
    Attribute* att = att_create(d.name, d.type);
    for (const char* v : d.values) EXPECT_EQ(att_valadd(att, v, nullptr), 0);
    EXPECT_EQ(as_attadd(set.get(), att), 0);
  }
  return set;
}

// The worked set: a nominal {x, y, z}, b real, c nominal {p, q}, d integer.
SetPtr abcd() {
  // The ids are a = 0, b = 1, c = 2, d = 3. The default coding needs 3 + 1 + 1 + 1 = 6 units, as c
  // with its two values takes only one.
  return make_set({{"a", ATT_NOMINAL, {"x", "y", "z"}},
                   {"b", ATT_REAL},
                   {"c", ATT_NOMINAL, {"p", "q"}},
                   {"d", ATT_INTEGER}});
}

// Sets the worked tuple a = y, b = 2.5, c = q, d = 7.
void worked_tuple(AttributeSet* set) {
  // Nominal values are stored as numbers from 0, so 1 means y for a and q for c. The value 2.5 is
  // exact as a float, so it compares equal after widening to double.
  set->attributes[0]->current.i = 1;
  set->attributes[1]->current.f = 2.5f;
  set->attributes[2]->current.i = 1;
  set->attributes[3]->current.i = 7;
}

// "name:first+count" per entry, then "in/out" counts.
std::string layout(const AttributeMap* map) {
  // Entries are listed in the map's order, not by id, so a moved target shows at the end. A map
  // without entries gives just "0/0".
  std::string s;
  for (int k = 0; k < map->entry_count; ++k) {
    const AttributeMapEntry& e = map->entries[k];
    s += e.attribute->name;
    s +=
        ':' + std::to_string(e.first_unit) + '+' + std::to_string(e.unit_count);
    s += ' ';
  }
  return s + std::to_string(map->input_count) + '/' +
         std::to_string(map->output_count);
}

// am_exec's output: the values written (guarded by sentinels beyond them).
std::vector<double> exec(const AttributeMap* map, int mode) {
  constexpr double kSentinel = -12345.0;
  // The 64 places exceed what the maps in these tests need; the largest random one has 6
  // attributes of 5 units, 30 values.
  std::vector<double> vec(64, kSentinel);
  am_exec(map, mode, vec.data());
  // Strips the untouched tail, so the size tells how far am_exec wrote. A place skipped in the
  // middle keeps the sentinel and fails the comparison. NaN never equals the sentinel, so a NaN at
  // the end is kept.
  std::size_t n = vec.size();
  while (n > 0 && vec[n - 1] == kSentinel) --n;
  vec.resize(n);
  return vec;
}

// Compares value lists treating NaN as equal to NaN.
void expect_values(const std::vector<double>& got,
                   const std::vector<double>& want) {
  // A size mismatch ends this function before the loop could index past the shorter list; the
  // calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // NaN is unequal to itself, so EXPECT_EQ would fail even on the right result.
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << i;
    else
      EXPECT_EQ(got[i], want[i]) << i;
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(AttMap, WorkedLayoutsAndTargets) {
  // The set is declared before the map, here and in the other tests, so the map, which points into
  // the set, is destroyed first.
  SetPtr set = abcd();
  MapPtr map(am_create(set.get(), AM_ALL, 1.0));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->set, set.get());
  EXPECT_EQ(map->entry_count, 4);
  EXPECT_EQ(map->active_value, 1.0);
  // The entries begin directly behind the map's own structure, so its address plus its size must
  // be theirs.
  EXPECT_EQ(reinterpret_cast<char*>(map->entries),
            reinterpret_cast<char*>(map.get()) + sizeof(AttributeMap));
  // The steps run on one map, so each starts from the order the last one left. Going from target 3
  // to 0 must put d back in its place before a moves to the end. Repeating target 2 changes
  // nothing, and 9, which is no id, removes the target just as -1 does.
  const struct {
    int target;
    std::string layout;
  } steps[] = {
      {-2, "a:0+3 b:3+1 c:4+1 d:5+1 6/0"}, {3, "a:0+3 b:3+1 c:4+1 d:5+1 5/1"},
      {0, "b:0+1 c:1+1 d:2+1 a:3+3 3/3"},  {2, "a:0+3 b:3+1 d:4+1 c:5+1 5/1"},
      {2, "a:0+3 b:3+1 d:4+1 c:5+1 5/1"},  {9, "a:0+3 b:3+1 c:4+1 d:5+1 6/0"},
      {1, "a:0+3 c:3+1 d:4+1 b:5+1 5/1"},  {-1, "a:0+3 b:3+1 c:4+1 d:5+1 6/0"},
  };
  for (const auto& s : steps) {
    // -2 marks the first step, which checks the layout am_create made before any am_target call.
    if (s.target != -2) am_target(map.get(), s.target);
    EXPECT_EQ(layout(map.get()), s.layout) << s.target;
  }
}

TEST(AttMap, ExecSelectsEntries) {
  SetPtr set = abcd();
  worked_tuple(set.get());
  MapPtr map(am_create(set.get(), AM_ALL, 1.0));
  // The worked tuple in id order: a = y sets the second of three units, b is 2.5, c = q is 1 in
  // its single unit, and d is 7.
  const std::vector<double> all = {0, 1, 0, 2.5, 1, 7};
  // Without a target, all entries are inputs and AM_OUTPUTS writes nothing. With target 0, a's
  // three units move behind the others, so AM_BOTH gives 2.5, 1, 7 and then 0, 1, 0. Mode 0
  // selects nothing, while mode 4 selects the target's entry, alone or together with the inputs.
  const struct {
    int target;
    int mode;
    std::vector<double> values;
  } cases[] = {
      {-1, AM_INPUTS, all},
      {-1, AM_BOTH, all},
      {-1, AM_OUTPUTS, {}},
      {-1, 0, {}},
      {-1, 8 | AM_INPUTS, all},
      {3, AM_INPUTS, {0, 1, 0, 2.5, 1}},
      {3, AM_BOTH, all},
      {3, AM_OUTPUTS, {7}},
      {3, 0, {}},
      {3, 4, {7}},
      {3, 4 | AM_INPUTS, all},
      {0, AM_INPUTS, {2.5, 1, 7}},
      {0, AM_OUTPUTS, {0, 1, 0}},
      {0, AM_BOTH, {2.5, 1, 7, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    am_target(map.get(), c.target);
    SCOPED_TRACE(layout(map.get()) + " mode " + std::to_string(c.mode));
    expect_values(exec(map.get(), c.mode), c.values);
  }
}

TEST(AttMap, CodingOfCurrentValues) {
  struct Case {
    const char* what;
    int mode;                    // of am_create
    double active;               // active value
    int att;                     // id of the attribute set
    int32_t value;               // its current int (nominal, integer)
    float real;                  // b's current value
    std::vector<double> values;  // am_exec(AM_INPUTS), whole map
  };
  const float b = 2.5f;
  // An attribute with several units leaves them all 0 for an unknown or too large value; one with
  // a single unit gives NaN. A negative active value is divided among several units, so -2 over
  // a's three gives 2/3, but a single unit takes its magnitude, 2. With AM_ONE_PER_VALUE c takes
  // two units, seven in all; with AM_LAST_VALUE_ZERO a takes two, and z leaves both 0.
  const Case cases[] = {
      {"worked tuple", 0, 1.0, 0, 1, b, {0, 1, 0, 2.5, 1, 7}},
      {"a unknown", 0, 1.0, 0, NULL_NOMINAL, b, {0, 0, 0, 2.5, 1, 7}},
      {"a beyond its units", 0, 1.0, 0, 3, b, {0, 0, 0, 2.5, 1, 7}},
      {"c unknown", 0, 1.0, 2, NULL_NOMINAL, b, {0, 1, 0, 2.5, kNaN, 7}},
      {"c first value", 0, 1.0, 2, 0, b, {0, 1, 0, 2.5, 0, 7}},
      {"c beyond its values", 0, 1.0, 2, 2, b, {0, 1, 0, 2.5, kNaN, 7}},
      {"d unknown", 0, 1.0, 3, NULL_INTEGER, b, {0, 1, 0, 2.5, 1, kNaN}},
      {"d negative",
       0,
       1.0,
       3,
       -2147483647,
       b,
       {0, 1, 0, 2.5, 1, -2147483647.0}},
      {"b unknown", 0, 1.0, 0, 1, NULL_REAL, {0, 1, 0, kNaN, 1, 7}},
      {"b is a float", 0, 1.0, 0, 1, 0.1f, {0, 1, 0, double{0.1f}, 1, 7}},
      {"active -2, a = z", 0, -2.0, 0, 2, b, {0, 0, 2.0 / 3, 2.5, 2, 7}},
      {"active -2, c = p", 0, -2.0, 2, 0, b, {0, 2.0 / 3, 0, 2.5, 0, 7}},
      {"active 0.5", 0, 0.5, 0, 0, b, {0.5, 0, 0, 2.5, 0.5, 7}},
      {"one per value, c = p",
       AM_ONE_PER_VALUE,
       1.0,
       2,
       0,
       b,
       {0, 1, 0, 2.5, 1, 0, 7}},
      {"one per value, c = q",
       AM_ONE_PER_VALUE,
       1.0,
       2,
       1,
       b,
       {0, 1, 0, 2.5, 0, 1, 7}},
      {"last zero, a = x", AM_LAST_VALUE_ZERO, 1.0, 0, 0, b, {1, 0, 2.5, 1, 7}},
      {"last zero, a = y", AM_LAST_VALUE_ZERO, 1.0, 0, 1, b, {0, 1, 2.5, 1, 7}},
      {"last zero, a = z", AM_LAST_VALUE_ZERO, 1.0, 0, 2, b, {0, 0, 2.5, 1, 7}},
      {"last zero, c = p", AM_LAST_VALUE_ZERO, 1.0, 2, 0, b, {0, 1, 2.5, 0, 7}},
      {"both bits: last zero wins",
       AM_ONE_PER_VALUE | AM_LAST_VALUE_ZERO,
       1.0,
       2,
       0,
       b,
       {0, 1, 2.5, 0, 7}},
      {"other bits have no effect", 8 | 64, 1.0, 0, 1, b, {0, 1, 0, 2.5, 1, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new set for each case keeps one case's values out of the next.
    SetPtr set = abcd();
    worked_tuple(set.get());
    // Changes one attribute of the worked tuple, through the integer member. b is stored as a
    // float, so it has a column of its own in the table.
    set->attributes[c.att]->current.i = c.value;
    set->attributes[1]->current.f = c.real;
    MapPtr map(am_create(set.get(), c.mode, c.active));
    expect_values(exec(map.get(), AM_INPUTS), c.values);
  }
}

TEST(AttMap, EntryTypeDecidesTheCoding) {
  SetPtr set =
      make_set({{"n", ATT_NOMINAL, {"u", "v", "w"}}, {"i", ATT_INTEGER}});
  // The test changes the type in the map's entries and leaves the attributes as they are, which
  // shows that am_exec goes by the entry's type. The unit counts stay as am_create set them: three
  // for n, one for i.
  MapPtr map(am_create(set.get(), AM_ALL, 1.0));
  set->attributes[0]->current.i = 2;
  set->attributes[1]->current.i = 5;
  expect_values(exec(map.get(), AM_INPUTS), {0, 0, 1, 5});
  // Any type but real or integer codes as nominal: one unit, 5 is no value.
  map->entries[0].type = 0;
  map->entries[1].type = 2;
  expect_values(exec(map.get(), AM_INPUTS), {0, 0, 1, kNaN});
  // As a nominal with one unit, the value 1 codes as the active value, 1.0.
  map->entries[1].type = ATT_NOMINAL;
  set->attributes[1]->current.i = 1;
  expect_values(exec(map.get(), AM_INPUTS), {0, 0, 1, 1});
  // As a real, the entry reads the float member, so the test must store its value there.
  map->entries[1].type = ATT_REAL;
  set->attributes[1]->current.f = 0.75f;
  expect_values(exec(map.get(), AM_INPUTS), {0, 0, 1, 0.75});
}

TEST(AttMap, UnitsPerNominalCoding) {
  // unit counts of nominal attributes with 0 .. 4 values
  const struct {
    // By default n values take n units, except that two values share one. AM_ONE_PER_VALUE drops
    // that exception, and AM_LAST_VALUE_ZERO takes one unit fewer than there are values, but not
    // below 0.
    int mode;
    std::vector<int> units;
  } cases[] = {
      {0, {0, 1, 1, 3, 4}},
      {AM_ONE_PER_VALUE, {0, 1, 2, 3, 4}},
      {AM_LAST_VALUE_ZERO, {0, 0, 1, 2, 3}},
  };
  const char* names[] = {"v0", "v1", "v2", "v3"};
  for (const auto& c : cases) {
    std::vector<AttDef> defs;
    const char* att_names[] = {"n0", "n1", "n2", "n3", "n4"};
    // Attribute number n gets the first n names, so its index is also its value count.
    for (int n = 0; n <= 4; ++n)
      defs.push_back({att_names[n], ATT_NOMINAL,
                      std::vector<const char*>(names, names + n)});
    SetPtr set = make_set(defs);
    MapPtr map(am_create(set.get(), c.mode, 1.0));
    std::vector<int> units;
    // Each entry must start where the one before it ended. In the default coding the first units
    // are 0, 0, 1, 2 and 5, and the sum 9 must be the input count.
    int first = 0;
    for (int k = 0; k < map->entry_count; ++k) {
      units.push_back(map->entries[k].unit_count);
      EXPECT_EQ(map->entries[k].first_unit, first);
      first += map->entries[k].unit_count;
    }
    EXPECT_EQ(units, c.units) << c.mode;
    EXPECT_EQ(map->input_count, first);
  }
}

TEST(AttMap, EntriesWithoutUnitsWriteNothing) {
  SetPtr set = make_set({{"e", ATT_NOMINAL},
                         {"r", ATT_REAL},
                         {"one", ATT_NOMINAL, {"s"}},
                         {"f", ATT_NOMINAL}});
  set->attributes[1]->current.f = 4.0f;
  set->attributes[2]->current.i = 0;
  // AM_LAST_VALUE_ZERO leaves "one" without a unit, since its only value is the last. So three of
  // the four entries have none, and r supplies the only value written.
  MapPtr map(am_create(set.get(), AM_LAST_VALUE_ZERO, 1.0));
  EXPECT_EQ(layout(map.get()), "e:0+0 r:0+1 one:1+0 f:1+0 1/0");
  expect_values(exec(map.get(), AM_BOTH), {4});
  // A target without units is no target; it writes nothing either way, and
  // the next target finds the order of the ids again.
  am_target(map.get(), 0);
  // The entry e still moves to the end, though the output count stays 0.
  EXPECT_EQ(layout(map.get()), "r:0+1 one:1+0 f:1+0 e:1+0 1/0");
  expect_values(exec(map.get(), AM_INPUTS), {4});
  expect_values(exec(map.get(), AM_OUTPUTS), {});
  am_target(map.get(), 1);
  // With r last, the entries before it add up to no units, so the target starts at unit 0 and the
  // map has outputs but no inputs.
  EXPECT_EQ(layout(map.get()), "e:0+0 one:0+0 f:0+0 r:0+1 0/1");
  expect_values(exec(map.get(), AM_OUTPUTS), {4});
  expect_values(exec(map.get(), AM_INPUTS), {});
  am_target(map.get(), -1);
  EXPECT_EQ(layout(map.get()), "e:0+0 r:0+1 one:1+0 f:1+0 1/0");
}

TEST(AttMap, MarkedAttributesOnly) {
  SetPtr set = abcd();
  // A negative mark leaves an attribute out of an AM_MARKED map. Any other mark selects it: a and
  // c keep the one they were created with, and d's 5 counts as well.
  set->attributes[1]->mark = -1;
  set->attributes[3]->mark = 5;
  MapPtr map(am_create(set.get(), AM_MARKED, 1.0));
  EXPECT_EQ(layout(map.get()), "a:0+3 c:3+1 d:4+1 5/0");
  // AM_ALL ignores the marks, so b is back although its mark is still -1.
  MapPtr all(am_create(set.get(), AM_ALL, 1.0));
  EXPECT_EQ(layout(all.get()), "a:0+3 b:3+1 c:4+1 d:5+1 6/0");
  for (int i = 0; i < 4; ++i) set->attributes[i]->mark = -1;
  MapPtr none(am_create(set.get(), AM_MARKED, 1.0));
  EXPECT_EQ(layout(none.get()), "0/0");
  // On a map without entries, am_target and am_mark find nothing to move or mark, so the mark of
  // attribute 0 must stay -1.
  am_target(none.get(), 0);
  am_mark(none.get());
  EXPECT_EQ(set->attributes[0]->mark, -1);
  expect_values(exec(none.get(), AM_BOTH), {});
}

TEST(AttMap, EmptySet) {
  SetPtr set = make_set({});
  // An empty set still gives a map, not null, and setting a target on it has no effect.
  MapPtr map(am_create(set.get(), AM_ALL, 1.0));
  ASSERT_TRUE(map);
  EXPECT_EQ(layout(map.get()), "0/0");
  am_target(map.get(), 0);
  EXPECT_EQ(layout(map.get()), "0/0");
}

TEST(AttMap, Marks) {
  SetPtr set = abcd();
  Attribute* extra = att_create("e", ATT_REAL);
  ASSERT_EQ(as_attadd(set.get(), extra), 0);
  MapPtr map(am_create(set.get(), AM_ALL, 1.0));
  // This attribute joins the set after the map was made, so the map has no entry for it and
  // am_mark must leave its mark alone.
  ASSERT_EQ(as_attadd(set.get(), att_create("late", ATT_REAL)), 0);
  const struct {
    int target;
    std::vector<int> marks;  // a, b, c, d, e, late
  } cases[] = {
      {3, {1, 1, 1, 0, 1, 9}},
      {-1, {1, 1, 1, 1, 1, 9}},
      {0, {0, 1, 1, 1, 1, 9}},
  };
  for (const auto& c : cases) {
    // Setting all marks to 9 first shows which ones am_mark writes: 1 for an input, 0 for the
    // target. The attribute "late" keeps its 9.
    as_setmark(set.get(), 9);
    am_target(map.get(), c.target);
    am_mark(map.get());
    std::vector<int> marks;
    for (int i = 0; i < set->count; ++i)
      marks.push_back(set->attributes[i]->mark);
    EXPECT_EQ(marks, c.marks) << c.target;
  }
}

TEST(AttMap, CloneSharesOrCopiesTheSet) {
  SetPtr set = abcd();
  worked_tuple(set.get());
  MapPtr map(am_create(set.get(), AM_ALL, -2.0));
  // The target is set before cloning, so the clones must take over the moved order b, c, d, a and
  // not only the set.
  am_target(map.get(), 0);

  // With 0 the clone refers to the same set and attributes but has its own entries, placed
  // directly behind its own structure.
  MapPtr same(am_clone(map.get(), 0));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->set, set.get());
  EXPECT_EQ(layout(same.get()), layout(map.get()));
  EXPECT_EQ(same->active_value, -2.0);
  EXPECT_NE(same->entries, map->entries);
  EXPECT_EQ(reinterpret_cast<char*>(same->entries),
            reinterpret_cast<char*>(same.get()) + sizeof(AttributeMap));
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(same->entries[k].attribute, map->entries[k].attribute);
  // Moving the copy's target leaves the original alone.
  am_target(same.get(), 3);
  EXPECT_EQ(layout(map.get()), "b:0+1 c:1+1 d:2+1 a:3+3 3/3");

  // With 1 the clone gets a copy of the set. It is held as a plain pointer because that set must
  // be deleted along with it, which the am_delete call with 1 at the end does.
  AttributeMap* copy = am_clone(map.get(), 1);
  ASSERT_TRUE(copy);
  ASSERT_NE(copy->set, set.get());
  EXPECT_EQ(layout(copy), layout(map.get()));
  // Each entry must point to the attribute with the same id in the copied set, not to the
  // original.
  for (int k = 0; k < copy->entry_count; ++k) {
    const Attribute* att = copy->entries[k].attribute;
    EXPECT_EQ(att->owner, copy->set);
    EXPECT_EQ(att, copy->set->attributes[map->entries[k].attribute->id]);
    EXPECT_STREQ(att->name, map->entries[k].attribute->name);
  }
  // The copy codes the copied values and follows their changes only.
  expect_values(exec(copy, AM_BOTH), {2.5, 2, 7, 0, 2.0 / 3, 0});
  // The current values were copied too, so d = 8 shows in the copy while the original still gives
  // 7.
  copy->set->attributes[3]->current.i = 8;
  expect_values(exec(copy, AM_INPUTS), {2.5, 2, 8});
  expect_values(exec(map.get(), AM_INPUTS), {2.5, 2, 7});
  am_delete(copy, 1);
}

TEST(AttMap, DeleteWithTheSet) {
  // The set is a plain pointer here, since am_delete with 1 deletes it together with the map; an
  // owning pointer would delete it a second time.
  AttributeSet* set = as_create("s", att_delete);
  ASSERT_EQ(as_attadd(set, att_create("a", ATT_REAL)), 0);
  am_delete(am_create(set, AM_ALL, 1.0), 1);  // the sanitizer sees any leak
  // A null map is accepted, even when the set is to be deleted too.
  am_delete(nullptr, 1);
}

// Tuples read from a table reach the map as the values the table reader
// stored: reals as 32-bit floats, unknown and new values by the coding.
TEST(AttMap, CodesTuplesReadFromATable) {
  // The set's order differs from the table's column order, so the values reach the right units
  // only if the columns are matched by name.
  SetPtr set = make_set({{"age", ATT_REAL},
                         {"colour", ATT_NOMINAL, {"red", "green", "blue"}},
                         {"size", ATT_INTEGER},
                         {"class", ATT_NOMINAL, {"no", "yes"}}});
  MapPtr map(am_create(set.get(), AM_ALL, 1.0));
  am_target(map.get(), 3);
  ASSERT_EQ(layout(map.get()), "age:0+1 colour:1+3 size:4+1 class:5+1 5/1");
  std::FILE* f = std::tmpfile();
  // The first tuple gives age 0.1, green as 0, 1, 0, size 3 and class yes as 1. In the second, "?"
  // makes age and size NaN, and purple, none of the three values the map was made with, leaves
  // colour's units 0.
  std::fputs("size class colour age\n3 yes green 0.1\n? no purple ?\n", f);
  std::rewind(f);
  TableReader* trd = trd_create();
  ASSERT_EQ(trd_open(trd, f, "data.tab"), 0);
  // This read takes the header line; the reads with 4 that follow take one tuple each.
  ASSERT_EQ(as_read(set.get(), trd, 5), 0);
  const std::vector<std::vector<double>> tuples = {
      {double{0.1f}, 0, 1, 0, 3, 1},
      {kNaN, 0, 0, 0, kNaN, 0},
  };
  for (const auto& want : tuples) {
    ASSERT_EQ(as_read(set.get(), trd, 4), 0);
    expect_values(exec(map.get(), AM_BOTH), want);
  }
  // Proves the first tuple's expectation meaningful: if the two were equal, it could not tell a
  // value stored as a float from one kept as a double.
  EXPECT_NE(double{0.1f}, 0.1);
  // After the two tuples the table is at its end, which as_read reports as 1.
  EXPECT_EQ(as_read(set.get(), trd, 4), 1);
  EXPECT_EQ(trd_delete(trd, 1), 0);
}

// Random maps and target sequences against a direct model: entries in id
// order but the target, units from the coding table, every value written
// within input_count + output_count.
TEST(AttMap, RandomMapsFollowTheModel) {
  // A fixed seed, and remainders instead of library distributions, give the same maps on each run,
  // so a failing round can be repeated.
  std::mt19937 rng(7);
  const char* value_names[] = {"v0", "v1", "v2", "v3", "v4"};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int count = static_cast<int>(rng() % 7);
    SetPtr set(as_create("s", att_delete));
    for (int i = 0; i < count; ++i) {
      const int types[] = {ATT_NOMINAL, ATT_INTEGER, ATT_REAL};
      std::string name = "a";
      name += std::to_string(i);
      Attribute* att = att_create(name.c_str(), types[rng() % 3]);
      if (att->type == ATT_NOMINAL) {
        const int n = static_cast<int>(rng() % 6);
        for (int v = 0; v < n; ++v)
          ASSERT_EQ(att_valadd(att, value_names[v], nullptr), 0);
        // The range -1 to 6 goes past both ends of the at most five values, so unknown and
        // out-of-range numbers occur along with valid ones.
        att->current.i = static_cast<int32_t>(rng() % 8) - 1;
      } else if (att->type == ATT_INTEGER) {
        att->current.i = static_cast<int32_t>(rng() % 100) - 50;
      } else {
        // Quarters from 0 to 24.75 are exact as floats, so no rounding enters the comparison.
        att->current.f = static_cast<float>(rng() % 100) / 4;
      }
      // About one attribute in four gets a negative mark, which matters only when the mode has
      // AM_MARKED.
      att->mark = rng() % 4 == 0 ? -1 : 0;
      ASSERT_EQ(as_attadd(set.get(), att), 0);
    }
    const int mode = static_cast<int>(rng() % 8);
    // The active value is 1, 2 or 3 with either sign, and never 0.
    const double active =
        (rng() % 2 ? 1.0 : -1.0) * static_cast<double>(1 + rng() % 3);
    MapPtr map(am_create(set.get(), mode, active));
    ASSERT_TRUE(map);
    // All six targets go to the same map, so each step also checks that the order left by the
    // previous target is undone.
    for (int step = 0; step < 6; ++step) {
      // The range runs from -1 to `count`. Both ends are no id, so they stand for removing the
      // target.
      const int target = static_cast<int>(rng() % (count + 2)) - 1;
      am_target(map.get(), target);
      // Model: selected ids in order, the target moved last.
      std::vector<int> ids;
      for (int i = 0; i < count; ++i)
        if (!(mode & AM_MARKED) || set->attributes[i]->mark >= 0)
          ids.push_back(i);
      // Stays 0 if the target is no id or was left out by its mark, as the search below then finds
      // nothing.
      int target_units = 0;
      auto units = [&](const Attribute* a) {
        if (a->type != ATT_NOMINAL) return 1;
        const int n = a->value_count;
        // This flag is tested first because it wins when both are set.
        if (mode & AM_LAST_VALUE_ZERO) return std::max(n - 1, 0);
        if (mode & AM_ONE_PER_VALUE) return n;
        return n == 2 ? 1 : n;
      };
      for (std::size_t k = 0; k < ids.size(); ++k)
        if (ids[k] == target) {
          // Taking the id out and adding it at the end keeps the others in id order. Ids occur
          // once, so the search can stop here.
          ids.erase(ids.begin() + static_cast<long>(k));
          ids.push_back(target);
          target_units = units(set->attributes[target]);
          break;
        }
      // Must hold before the loop, which uses the map's entry count to index the model's list.
      ASSERT_EQ(map->entry_count, static_cast<int>(ids.size()));
      int total = 0;
      for (int k = 0; k < map->entry_count; ++k) {
        const AttributeMapEntry& e = map->entries[k];
        EXPECT_EQ(e.attribute, set->attributes[ids[k]]);
        EXPECT_EQ(e.first_unit, total);
        EXPECT_EQ(e.unit_count, units(e.attribute));
        total += e.unit_count;
      }
      EXPECT_EQ(map->output_count, target_units);
      EXPECT_EQ(map->input_count, total - target_units);
      // Written values: the inputs, then the target, by the coding table.
      std::vector<double> want;
      for (int k = 0; k < map->entry_count; ++k) {
        const AttributeMapEntry& e = map->entries[k];
        const AttScalar cur = e.attribute->current;
        if (e.type == ATT_REAL) {
          want.push_back(cur.f);
        } else if (e.type == ATT_INTEGER) {
          want.push_back(cur.i);
        } else if (e.unit_count == 1) {
          // A single unit tells just two values apart: 0 gives 0, 1 gives the active value's
          // magnitude, and anything else is NaN. This also holds for an attribute with one value,
          // whose only value codes as 0.
          want.push_back(cur.i == 0   ? 0.0
                         : cur.i == 1 ? std::fabs(active)
                                      : kNaN);
        } else {
          // The unit whose number is the current value gets the active value, or its share if
          // negative: -3 over 4 units gives 0.75. Under AM_LAST_VALUE_ZERO the last value matches
          // no unit, so all stay 0.
          for (int u = 0; u < e.unit_count; ++u)
            want.push_back(u != cur.i    ? 0.0
                           : active >= 0 ? active
                                         : -active / e.unit_count);
        }
      }
      ASSERT_EQ(static_cast<int>(want.size()), total);
      expect_values(exec(map.get(), AM_BOTH), want);
      // The target's units come last, so cutting the expected list at the input count gives what
      // each of the two selections must write.
      expect_values(
          exec(map.get(), AM_INPUTS),
          std::vector<double>(want.begin(), want.begin() + map->input_count));
      expect_values(
          exec(map.get(), AM_OUTPUTS),
          map->output_count
              ? std::vector<double>(want.begin() + map->input_count, want.end())
              : std::vector<double>{});
    }
  }
}

}  // namespace

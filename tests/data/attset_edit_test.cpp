// Editing attributes: renaming, comparing, type conversions, and removing,
// exchanging, moving, sorting, cutting, copying and cloning values.
#include "data/attset_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/attset_check.h"

namespace {

using attcheck::as_double;
using attcheck::AttPtr;
using attcheck::check_att;
using attcheck::check_set;
using attcheck::current_of;
using attcheck::give_column_map;
using attcheck::has_column_map;
using attcheck::make_set;
using attcheck::names_of;
using attcheck::nominal;
using attcheck::numbered;
using attcheck::numeric;
using attcheck::SetPtr;
using attcheck::values_of;
using Names = std::vector<std::string>;

constexpr int kI = ATT_INTEGER;
constexpr int kR = ATT_REAL;

// ---------------------------------------------------------------------------
// Renaming and comparing

TEST(AttRename, NamesInAndOutOfSets) {
  // Six characters over the limit, so the set stores only the first 1024. kept is that stored
  // form, which every expected name list has to use.
  std::string long_name(1030, 'q');
  std::string kept = long_name.substr(0, 1024);
  // clang-format off
  struct Case {
    const char* what;
    int att;  // index in the set a, b, long; -1 a detached attribute
    std::string name;
    // -2 reports a name that another attribute of the same set holds, after the new name has been
    // cut. kept + "zz" therefore collides, although its full text is in no set.
    int result;
    Names names;  // afterwards
  } cases[] = {
      {"taken", 0, "b", -2, {"a", "b", kept}},
      {"own name", 0, "a", 0, {"a", "b", kept}},
      {"taken in 1024 characters", 0, kept + "zz", -2, {"a", "b", kept}},
      {"new", 1, "c d", 0, {"a", "c d", kept}},
      {"cut", 0, std::string(1100, 'r'), 0,
       {std::string(1024, 'r'), "b", kept}},
      {"detached", -1, "b", 0, {"a", "b", kept}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new set for each case, so that no rename carries over into the next one.
    SetPtr set = make_set({"a", "b", long_name});
    // Without an owner there is no set to search for duplicates, so "b" is accepted here although
    // the set beside it has one.
    AttPtr loose(att_create("loose", ATT_INTEGER));
    Attribute* att = c.att < 0 ? loose.get() : set->attributes[c.att];
    // A copy, because the text is needed for a lookup after the rename, when att->name may point
    // elsewhere. old_ptr is only compared and never read through.
    std::string old = att->name;
    const char* old_ptr = att->name;
    EXPECT_EQ(att_rename(att, c.name.c_str()), c.result);
    EXPECT_EQ(names_of(set.get()), c.names);
    check_set(set.get());
    // A refused rename and a rename to the attribute's own name must both leave the very same name
    // buffer in place, not an equal copy.
    if (c.result != 0 || old == c.name) {
      EXPECT_EQ(att->name, old_ptr);
      continue;
    }
    // 1100 characters become 1024. The stored hash has to be that of the cut name, since lookups
    // would otherwise search the wrong bucket.
    std::string now = c.name.substr(0, 1024);
    EXPECT_EQ(att->name, now);
    EXPECT_EQ(att->hash, name_bucket_hash(now.c_str()));
    EXPECT_EQ(att->name_length, static_cast<int>(now.size()));
    // In a set the attribute must also have moved within the name table: the old name finds
    // nothing, and the new one finds the unchanged position.
    if (c.att >= 0) {
      EXPECT_EQ(as_attid(set.get(), old.c_str()), -1);
      EXPECT_EQ(as_attid(set.get(), now.c_str()), c.att);
    }
  }
  // "c d" has three characters, but its blank makes quotes necessary when it is written, which
  // gives a width of 3 + 2 = 5.
  AttPtr spaced(att_create("x", ATT_NOMINAL));
  ASSERT_EQ(att_rename(spaced.get(), "c d"), 0);
  EXPECT_EQ(spaced->name_width, 5);  // written quoted
  EXPECT_EQ(spaced->name_length, 3);
}

TEST(AsRename, ReplacesAndCutsTheName) {
  SetPtr set = make_set({});
  ASSERT_EQ(as_rename(set.get(), "other"), 0);
  EXPECT_STREQ(set->name, "other");
  // A set's name has the same limit of 1024 characters as an attribute's name, and the cut counts
  // as success.
  ASSERT_EQ(as_rename(set.get(), std::string(2000, 's').c_str()), 0);
  EXPECT_EQ(std::string(set->name), std::string(1024, 's'));
}

TEST(AttCmp, TypeAndDomainOnly) {
  auto nom = [](const Names& v) { return AttPtr(nominal("n", v)); };
  auto num = [](int type, const Names& t) {
    return AttPtr(numeric("x", type, t));
  };
  // clang-format off
  struct Case {
    const char* what;
    AttPtr a, b;
    // Nonzero where the two differ. A nominal domain is an ordered list, so "a", "b" differs from
    // "b", "a", while a numeric domain is just its bounds: adding 1 then 5 or 5 then 1 gives the
    // same range.
    int differ;
  };
  Case cases[] = {
      {"same values", nom({"a", "b"}), nom({"a", "b"}), 0},
      {"other order", nom({"a", "b"}), nom({"b", "a"}), 1},
      {"fewer values", nom({"a"}), nom({"a", "b"}), 1},
      {"both empty", nom({}), nom({}), 0},
      {"types", nom({}), num(kI, {}), 1},
      {"int and real", num(kI, {"1", "5"}), num(kR, {"1", "5"}), 1},
      {"same ints", num(kI, {"1", "5"}), num(kI, {"5", "1"}), 0},
      {"int max", num(kI, {"1", "5"}), num(kI, {"1", "6"}), 1},
      {"int min", num(kI, {"0", "5"}), num(kI, {"1", "5"}), 1},
      {"same reals", num(kR, {"0.5", "2"}), num(kR, {"2", "0.5"}), 0},
      {"real bound", num(kR, {"0.5", "2"}), num(kR, {"0.25", "2"}), 1},
  };
  // clang-format on
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.b->weight = 3;  // neither weights, names, marks nor
    c.b->mark = -1;   // directions count
    c.b->direction = DIR_OUT;
    ASSERT_EQ(att_rename(c.b.get(), "other"), 0);
    // Only zero against nonzero is tested, in both argument orders, so the comparison has to be
    // symmetric but may choose its nonzero value.
    EXPECT_EQ(att_cmp(c.a.get(), c.b.get()) != 0, c.differ != 0);
    EXPECT_EQ(att_cmp(c.b.get(), c.a.get()) != 0, c.differ != 0);
  }
}

TEST(AsCmp, PositionByPositionWithoutNames) {
  // domains[i] belongs to names[i]. The attributes go over to the set, which was created with
  // att_delete to dispose of them.
  auto build = [](const Names& names, const std::vector<Names>& domains) {
    SetPtr set(as_create("s", att_delete));
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(as_attadd(set.get(), nominal(names[i].c_str(), domains[i])), 0);
    return set;
  };
  SetPtr s = build({"a", "b"}, {{"x"}, {"y", "z"}});
  // The temporary set lives until the end of the full expression, so the pointer from get() stays
  // valid during the comparison.
  EXPECT_EQ(as_cmp(s.get(), build({"p", "q"}, {{"x"}, {"y", "z"}}).get()), 0);
  EXPECT_EQ(as_cmp(s.get(), build({"a"}, {{"x"}}).get()), 1);
  // The same two domains at swapped positions make the sets differ, just as swapped values within
  // one domain do in the next line.
  EXPECT_EQ(as_cmp(s.get(), build({"b", "a"}, {{"y", "z"}, {"x"}}).get()), 1);
  EXPECT_EQ(as_cmp(s.get(), build({"a", "b"}, {{"x"}, {"z", "y"}}).get()), 1);
  EXPECT_EQ(as_cmp(build({}, {}).get(), build({}, {}).get()), 0);
}

// ---------------------------------------------------------------------------
// Type conversion

TEST(AttConvert, NominalToNumbers) {
  // NaN marks an expected null in the table for both numeric types. It compares unequal even to
  // itself, so the checks below test for it with std::isnan.
  constexpr double kNull = NAN;
  // clang-format off
  struct Case {
    Names values;
    int current;  // index, -1 none
    // With -1 the values choose the type: integer if they all fit, otherwise real, and failure if
    // one is no number or there are none. -2147483648 lies below -kMaxInteger, so it forces real.
    // A named numeric type never fails over a value; what it can't read, such as "x", becomes
    // null.
    int type;
    int result;
    int new_type;
    // The bounds cover only values that could be read: "3", "x", "-4" give -4 to 3. If none could,
    // the range stays empty, with its minimum kMaxInteger above its maximum -kMaxInteger. The
    // float constants are used because 0.1 is stored in single precision.
    double lo, hi, cur;
    std::vector<double> map;  // NaN: null
  } cases[] = {
      {{"1", "2", "10"}, 2, -1, 0, kI, 1, 10, 10, {1, 2, 10}},
      {{"1", "2.5"}, 1, -1, 0, kR, 1, 2.5, 2.5, {1, 2.5}},
      {{"1", "x"}, 0, -1, -1},
      {{}, -1, -1, -1},
      {{"-2147483648", "0"}, 0, -1, 0, kR, -0x1p31, 0, -0x1p31, {-0x1p31, 0}},
      {{"3", "x", "-4"}, 1, kI, 0, kI, -4, 3, kNull, {3, kNull, -4}},
      {{"3", "x", "-4"}, 2, kR, 0, kR, -4, 3, -4, {3, kNull, -4}},
      {{"0.1", "nan", "1e39"}, 0, kR, 0, kR, .1f, .1f, .1f,
       {.1f, kNull, kNull}},
      {{"x"}, 0, kI, 0, kI, kMaxInteger, -kMaxInteger, kNull, {kNull}},
      {{"1"}, -1, kI, 0, kI, 1, 1, kNull, {1}},
      {{"1"}, 0, ATT_NOMINAL, -1},
      {{"1"}, 0, 2, -1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values) + " to " +
                 std::to_string(c.type));
    AttPtr att(nominal("n", c.values));
    att->current.i = c.current;
    // One entry more than there are values. The extra one is a sentinel that shows whether the
    // conversion writes past the last value.
    std::vector<AttScalar> map(c.values.size() + 1);
    map.back().i = 12345;  // must stay
    ASSERT_EQ(att_convert(att.get(), c.type, map.data()), c.result);
    // A failed conversion must leave type, values and current value as they were, even when some
    // values could be read before the bad one.
    if (c.result != 0) {
      EXPECT_EQ(att->type, ATT_NOMINAL);
      EXPECT_EQ(values_of(att.get()), c.values);
      EXPECT_EQ(att->current.i, c.current);
      continue;
    }
    EXPECT_EQ(att->type, c.new_type);
    EXPECT_EQ(att->value_count, 0);
    EXPECT_EQ(att->value_table_size, 0u);
    EXPECT_EQ(att->values, nullptr);
    // as_double reads a scalar according to the attribute's type, so these calls depend on the new
    // type being in place already.
    EXPECT_EQ(as_double(att.get(), att->range_min), c.lo);
    EXPECT_EQ(as_double(att.get(), att->range_max), c.hi);
    double cur = as_double(att.get(), att->current);
    // Null is a NaN in a real attribute but the number NULL_INTEGER in an integer one, so the new
    // type decides which test applies.
    if (std::isnan(c.cur)) {
      EXPECT_TRUE(c.new_type == ATT_REAL ? std::isnan(cur)
                                         : att->current.i == NULL_INTEGER);
    } else {
      EXPECT_EQ(cur, c.cur);
    }
    for (std::size_t i = 0; i < c.map.size(); ++i) {
      double m = as_double(att.get(), map[i]);
      if (std::isnan(c.map[i]))
        EXPECT_TRUE(c.new_type == ATT_REAL ? std::isnan(m)
                                           : map[i].i == NULL_INTEGER);
      else
        EXPECT_EQ(m, c.map[i]) << i;
    }
    EXPECT_EQ(map.back().i, 12345);
  }
  AttPtr att(nominal("n", {"5", "123"}));
  ASSERT_EQ(att_convert(att.get(), ATT_INTEGER, nullptr), 0);  // no map
  EXPECT_EQ(att_valwd(att.get(), 0), 3);  // the longest number
  // The width taken over from the texts keeps growing with later values, here from the 3 of "123"
  // to the 6 of "123456".
  ASSERT_EQ(att_valadd(att.get(), "123456", nullptr), 0);
  EXPECT_EQ(att_valwd(att.get(), 0), 6);
}

TEST(AttConvert, BetweenNumericTypesAndToNominal) {
  // clang-format off
  struct Case {
    int from;
    Names texts;  // values added; the last is current
    int to;
    int result;
    // Halves round away from zero, so -2.5, 2.5 and 0.5 become -3, 3 and 1. Reals beyond the
    // integer range are limited to it: 1e10 gives kMaxInteger. In the other direction -2147483647
    // has more digits than a float holds and becomes -2^31.
    double lo, hi, cur;  // NaN: null current
  } cases[] = {
      {kI, {"3", "7", "5"}, kR, 0, 3, 7, 5},
      {kI, {"-2147483647"}, kR, 0, -0x1p31, -0x1p31, -0x1p31},
      // An empty range stays empty: a value added later is the whole range.
      {kI, {}, kR, 0, kMaxReal, -kMaxReal, NAN},
      {kR, {}, kI, 0, kMaxInteger, -kMaxInteger, NAN},
      {kR, {"-2.5", "2.5", "0.5"}, kI, 0, -3, 3, 1},
      {kR, {"1e10", "2e10"}, kI, 0, kMaxInteger, kMaxInteger, kMaxInteger},
      {kR, {"-1e10"}, kI, 0, -kMaxInteger, -kMaxInteger, -kMaxInteger},
      {kI, {"1", "9"}, ATT_NOMINAL, 0, 0, -1, -1},
      {kR, {"1", "9"}, ATT_NOMINAL, 0, 0, -1, -1},
      {kI, {"1"}, kI, -1},
      {kR, {"1"}, kR, -1},
      {kI, {"1"}, -1, -1},
      {kR, {"1"}, 2, -1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) +
                 ::testing::PrintToString(c.texts));
    AttPtr att(numeric("x", c.from, c.texts));
    // A member-by-member copy that shares its pointers with att, so it must not be deleted. Only
    // its bounds are used.
    Attribute before = *att;
    ASSERT_EQ(att_convert(att.get(), c.to, nullptr), c.result);
    if (c.result != 0) {
      EXPECT_EQ(att->type, c.from);
      // The bounds are read through the integer member for real attributes too, which compares
      // their exact bits.
      EXPECT_EQ(att->range_min.i, before.range_min.i);
      EXPECT_EQ(att->range_max.i, before.range_max.i);
      continue;
    }
    EXPECT_EQ(att->type, c.to);
    // Numbers are not turned into nominal values. The attribute starts again with no current value
    // and with widths of 0, and "red" is the first value to set one.
    if (c.to == ATT_NOMINAL) {
      check_att(att.get());
      EXPECT_EQ(att->current.i, -1);
      EXPECT_EQ(att->value_width, 0);
      EXPECT_EQ(att->value_length, 0);
      ASSERT_EQ(att_valadd(att.get(), "red", nullptr), 0);
      EXPECT_EQ(att_valwd(att.get(), 0), 3);
      continue;
    }
    EXPECT_EQ(as_double(att.get(), att->range_min), c.lo);
    EXPECT_EQ(as_double(att.get(), att->range_max), c.hi);
    if (std::isnan(c.cur))
      EXPECT_TRUE(c.to == ATT_REAL ? std::isnan(att->current.f)
                                   : att->current.i == NULL_INTEGER);
    else
      EXPECT_EQ(as_double(att.get(), att->current), c.cur);
  }
  AttPtr att(numeric("x", ATT_INTEGER, {}));
  ASSERT_EQ(att_convert(att.get(), ATT_REAL, nullptr), 0);
  // 5e9 lies above the largest integer. Had the empty integer bounds merely been converted, the
  // minimum would have stayed near 2.1e9 instead of becoming 5e9.
  ASSERT_EQ(att_valadd(att.get(), "5e9", nullptr), 0);
  EXPECT_EQ(att->range_min.f, 5e9f);
  EXPECT_EQ(att->range_max.f, 5e9f);
}

// ---------------------------------------------------------------------------
// Nominal values

TEST(AttValrem, CurrentFollowsAndWidthsAreInvalidated) {
  // clang-format off
  struct Case {
    // With c at index 2 current, removing b at 1 shifts c to index 1, and current has to go with
    // it. Removing c itself leaves no current value, shown as "-". An id of -1 removes all values,
    // and 4, one past the last, removes none.
    int current, id;
    Names values;
    std::string now;  // current afterwards
  } cases[] = {
      {2, 1, {"a", "c", "d"}, "c"},
      {2, 2, {"a", "b", "d"}, "-"},
      {1, 3, {"a", "b", "c"}, "b"},
      {1, 0, {"b", "c", "d"}, "b"},
      {3, -1, {}, "-"},
      {1, 4, {"a", "b", "c", "d"}, "b"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    AttPtr att(nominal("n", {"a", "b", "c", "d"}));
    att->current.i = c.current;
    // Asking for the width makes it nonzero first; otherwise the later check for 0 would prove
    // nothing about the removal.
    ASSERT_GT(att_valwd(att.get(), 0), 0);
    att_valrem(att.get(), c.id);
    check_att(att.get());
    EXPECT_EQ(values_of(att.get()), c.values);
    EXPECT_EQ(current_of(att.get()), c.now);
    if (c.id >= 0 && c.id < 4) {
      EXPECT_EQ(att->value_width, 0);
    }
  }
  AttPtr att(nominal("n", {"a"}));
  // Removing everything also gives up the value table and returns the attribute to its empty
  // state, in which the highest value id is -1.
  att_valrem(att.get(), -1);
  EXPECT_EQ(att->values, nullptr);
  EXPECT_EQ(att->value_table_size, 0u);
  EXPECT_EQ(att->current.i, -1);
  EXPECT_EQ(att->range_max.i, -1);
}

TEST(AttValrem, TheTableShrinksToFit) {
  Names many;
  for (int i = 0; i < 100; ++i) many.push_back(numbered("v", i));
  AttPtr att(nominal("n", many));
  // Removing from the middle leaves values on both sides whose ids and buckets check_att then
  // verifies. The last round has one value left and removes id 0.
  while (att->value_count > 0) {
    att_valrem(att.get(), att->value_count / 2);
    check_att(att.get());
    // The table may have at most two buckets per value, but need not shrink below 16: with 20
    // values left the limit is 40, with 5 left it is 16.
    EXPECT_LE(att->value_table_size,
              std::max<std::size_t>(2 * att->value_count, 16));
  }
  AttPtr num(numeric("x", ATT_INTEGER, {"4"}));
  att_valrem(num.get(), -1);  // no values to remove
  EXPECT_EQ(num->range_min.i, 4);
  EXPECT_EQ(num->current.i, 4);
}

TEST(AttValexg, ValuesAndCurrentChangePlaces) {
  // clang-format off
  struct Case {
    // Indices outside 0 to 2 leave the order as it is, whichever of the two is wrong.
    int i, j;
    Names values;
  } cases[] = {
      {0, 1, {"b", "a", "c"}},  {2, 0, {"c", "b", "a"}},
      {1, 1, {"a", "b", "c"}},  {0, 3, {"a", "b", "c"}},
      {-1, 0, {"a", "b", "c"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    AttPtr att(nominal("n", {"a", "b", "c"}));
    // The current value is b at index 1. Exchanging 0 and 1 puts b at 0, so the index has to
    // change for the value to stay the same.
    att->current.i = 1;
    att_valexg(att.get(), c.i, c.j);
    check_att(att.get());
    EXPECT_EQ(values_of(att.get()), c.values);
    EXPECT_EQ(current_of(att.get()), "b");
  }
}

// Block moves of values and of attributes follow one convention: a target
// before the block makes it start there, a target behind it makes it end
// just before the target; offsets and targets are limited to the count.
// clang-format off
struct MoveCase {
  // A block that runs over the end is shortened: 4, 9 moves only e4 and e5. A target inside the
  // block or directly behind it changes nothing, as 1, 2 with targets 2 and 3 show; nor does an
  // offset behind the last element or a count of zero or less.
  int off, n, pos;
  Names order;
} const kMoves[] = {
    {1, 2, 0, {"e1", "e2", "e0", "e3", "e4", "e5"}},
    {0, 2, 4, {"e2", "e3", "e0", "e1", "e4", "e5"}},
    {0, 2, 99, {"e2", "e3", "e4", "e5", "e0", "e1"}},
    {0, 2, 6, {"e2", "e3", "e4", "e5", "e0", "e1"}},
    {4, 9, 0, {"e4", "e5", "e0", "e1", "e2", "e3"}},
    {2, 1, 5, {"e0", "e1", "e3", "e4", "e2", "e5"}},
    {5, 1, 1, {"e0", "e5", "e1", "e2", "e3", "e4"}},
    {1, 2, 2, {"e0", "e1", "e2", "e3", "e4", "e5"}},
    {1, 2, 3, {"e0", "e1", "e2", "e3", "e4", "e5"}},
    {9, 2, 0, {"e0", "e1", "e2", "e3", "e4", "e5"}},
    {2, 0, 0, {"e0", "e1", "e2", "e3", "e4", "e5"}},
    {2, -3, 0, {"e0", "e1", "e2", "e3", "e4", "e5"}},
};
// clang-format on
const Names kSix = {"e0", "e1", "e2", "e3", "e4", "e5"};

TEST(AttValmove, BlocksMoveAndCurrentFollows) {
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(::testing::Message() << c.off << " " << c.n << " " << c.pos);
    AttPtr att(nominal("n", kSix));
    // e2 is inside the block in some rows and is pushed aside in others. With 0, 2, 4 it slides
    // from index 2 to 0, although it isn't moved itself.
    att->current.i = 2;
    att_valmove(att.get(), c.off, c.n, c.pos);
    check_att(att.get());
    EXPECT_EQ(values_of(att.get()), c.order);
    EXPECT_EQ(current_of(att.get()), "e2");
  }
}

TEST(AsAttmove, BlocksMoveAsValuesDo) {
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(::testing::Message() << c.off << " " << c.n << " " << c.pos);
    SetPtr set = make_set(kSix);
    // The set gets a column map before the move, so that the check below can see it dropped.
    give_column_map(set.get());
    as_attmove(set.get(), c.off, c.n, c.pos);
    check_set(set.get());
    EXPECT_EQ(names_of(set.get()), c.order);
    // A changed order must discard the map. Where nothing moved, the test leaves open whether the
    // map survives.
    if (c.order != kSix) {
      EXPECT_FALSE(has_column_map(set.get()));
    }
  }
}

TEST(AttValsort, OrderMapsAndCurrent) {
  // clang-format off
  struct Case {
    Names values;
    // dir gives the direction of the sort by its sign, mapdir that of the map. Sorting c, a, b
    // puts c at 2, a at 0 and b at 1, hence {2, 0, 1}; read the other way, position 0 came from 1,
    // 1 from 2 and 2 from 0, hence {1, 2, 0}. The permutations in the rows with mapdir 0 are their
    // own inverses, so they fit either reading.
    int dir, mapdir;
    Names sorted;
    std::vector<int32_t> map;
  } cases[] = {
      {{"b", "a", "c"}, 1, 0, {"a", "b", "c"}, {1, 0, 2}},
      {{"c", "a", "b"}, 1, 1, {"a", "b", "c"}, {2, 0, 1}},   // map[old] = new
      {{"c", "a", "b"}, 1, -1, {"a", "b", "c"}, {1, 2, 0}},  // map[new] = old
      {{"c", "a", "b"}, -1, 0, {"c", "b", "a"}, {0, 2, 1}},
      {{"x"}, 1, 0, {"x"}, {0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    AttPtr att(nominal("n", c.values));
    att->current.i = 0;
    // -7 is no valid index, so an entry that the sort fails to write stands out.
    std::vector<int32_t> map(c.values.size(), -7);
    att_valsort(att.get(), c.dir, std::strcmp, map.data(), c.mapdir);
    check_att(att.get());
    EXPECT_EQ(values_of(att.get()), c.sorted);
    EXPECT_EQ(map, c.map);
    EXPECT_EQ(current_of(att.get()), c.values[0]);
  }
  AttPtr att(nominal("n", {"b", "a"}));
  att_valsort(att.get(), 1, std::strcmp, nullptr, 0);  // no map
  EXPECT_EQ(values_of(att.get()), (Names{"a", "b"}));
}

TEST(AttValcut, NominalValues) {
  // clang-format off
  struct Case {
    const char* what;
    bool to_dst;
    // The range is clipped to the existing values: -1, 2 covers positions -1 and 0 and so cuts
    // only a, while 4, 2 starts behind the last value and cuts nothing.
    int mode, off, n;
    // A value that dst already has leaves src without being entered twice. Cutting a, b, c, d into
    // b, x appends a, c and d only, in their old order.
    Names src, dst;
    std::string src_now, dst_now;
  } cases[] = {
      {"all into dst", true, 0, 0, 0, {}, {"b", "x", "a", "c", "d"}, "-", "x"},
      {"range", false, AS_RANGE, 1, 2, {"a", "d"}, {}, "d", ""},
      {"range over the end", false, AS_RANGE, 2, 99, {"a", "b"}, {}, "-", ""},
      {"range from before", false, AS_RANGE, -1, 2, {"b", "c", "d"}, {}, "d"},
      {"range beyond", true, AS_RANGE, 4, 2, {"a", "b", "c", "d"}, {"b", "x"},
       "d", "x"},
      {"range into dst", true, AS_RANGE, 2, 2, {"a", "b"}, {"b", "x", "c", "d"},
       "-", "x"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttPtr src(nominal("s", {"a", "b", "c", "d"}));
    AttPtr dst(nominal("d", {"b", "x"}));
    // Both widths are computed beforehand, so that the zeros expected below come from the cut.
    // They are expected even for the range that moves nothing.
    ASSERT_GT(att_valwd(src.get(), 0), 0);
    ASSERT_GT(att_valwd(dst.get(), 0), 0);
    ASSERT_EQ(att_valcut(c.to_dst ? dst.get() : nullptr, src.get(), c.mode,
                         c.off, c.n),
              0);
    check_att(src.get());
    check_att(dst.get());
    EXPECT_EQ(values_of(src.get()), c.src);
    EXPECT_EQ(current_of(src.get()), c.src_now);
    EXPECT_EQ(src->value_width, 0);
    // Without a destination the values are simply deleted, and the rows give no expectations for
    // dst.
    if (!c.to_dst) continue;
    EXPECT_EQ(values_of(dst.get()), c.dst);
    EXPECT_EQ(current_of(dst.get()), c.dst_now);
    EXPECT_EQ(dst->value_width, 0);
  }
}

TEST(AttValcut, NumericRangesAndMismatchedTypes) {
  AttPtr src(numeric("s", ATT_INTEGER, {"1", "100"}));
  AttPtr dst(numeric("d", ATT_INTEGER, {"3", "9"}));
  // A known width from before the cut. The merged range of 1 to 100 has to raise it to 3, the
  // length of "100".
  dst->value_width = 1;
  ASSERT_EQ(att_valcut(dst.get(), src.get(), 0), 0);
  EXPECT_EQ(dst->range_min.i, 1);
  EXPECT_EQ(dst->range_max.i, 100);
  EXPECT_EQ(dst->value_width, 3);
  EXPECT_EQ(dst->value_length, 3);
  // The destination keeps its own current value, while the source ends with an empty range and a
  // null one.
  EXPECT_EQ(dst->current.i, 9);
  EXPECT_EQ(src->range_min.i, kMaxInteger);
  EXPECT_EQ(src->range_max.i, -kMaxInteger);
  EXPECT_EQ(src->current.i, NULL_INTEGER);
  EXPECT_EQ(src->value_width, 0);

  AttPtr real(numeric("r", ATT_REAL, {"0.4", "17.6"}));
  // 0.4 and 17.6 round to 0 and 18. Merged with 1 to 100 this lowers the minimum to 0 and leaves
  // the maximum at 100.
  ASSERT_EQ(att_valcut(dst.get(), real.get(), 0), 0);  // rounded bounds
  EXPECT_EQ(dst->range_min.i, 0);
  EXPECT_EQ(dst->range_max.i, 100);
  EXPECT_TRUE(std::isnan(real->current.f));
  // The first cut emptied real, so its minimum now lies above its maximum. Such a range must add
  // nothing to the destination.
  ASSERT_EQ(att_valcut(dst.get(), real.get(), 0), 0);  // empty: no change
  EXPECT_EQ(dst->range_min.i, 0);
  EXPECT_EQ(dst->range_max.i, 100);
  ASSERT_EQ(att_valcut(nullptr, dst.get(), 0), 0);
  EXPECT_EQ(dst->range_min.i, kMaxInteger);

  AttPtr nom(nominal("n", {"a"}));
  AttPtr num(numeric("x", ATT_INTEGER, {"1"}));
  // Nominal and numeric attributes can't exchange values in either direction, and the refusal must
  // leave both sides unchanged.
  EXPECT_EQ(att_valcut(nom.get(), num.get(), 0), -1);
  EXPECT_EQ(att_valcut(num.get(), nom.get(), 0), -1);
  EXPECT_EQ(att_valcopy(num.get(), nom.get(), 0), -1);
  EXPECT_EQ(values_of(nom.get()), Names{"a"});
  EXPECT_EQ(num->range_max.i, 1);
  // Every value is already in the destination here, so treating this as an ordinary cut would
  // empty the attribute.
  EXPECT_EQ(att_valcut(nom.get(), nom.get(), 0), 0);  // into itself
  EXPECT_EQ(values_of(nom.get()), Names{"a"});
}

TEST(AttValcopy, CopiesWhatIsMissing) {
  // clang-format off
  struct Case {
    // Only missing values are appended, in source order: the range 0, 2 covers a and b, but b is
    // in dst already, so a alone is added.
    int mode, off, n;
    Names dst;
  } cases[] = {
      {0, 0, 0, {"b", "x", "a", "c", "d"}},
      {AS_RANGE, 0, 2, {"b", "x", "a"}},
      {AS_RANGE, 3, 5, {"b", "x", "d"}},
      {AS_RANGE, 4, 1, {"b", "x"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    AttPtr src(nominal("s", {"a", "b", "c", "d"}));
    AttPtr dst(nominal("d", {"b", "x"}));
    ASSERT_EQ(att_valcopy(dst.get(), src.get(), c.mode, c.off, c.n), 0);
    check_att(src.get());
    check_att(dst.get());
    // Unlike a cut, a copy leaves the source's values and current value alone.
    EXPECT_EQ(values_of(src.get()), (Names{"a", "b", "c", "d"}));
    EXPECT_EQ(current_of(src.get()), "d");
    EXPECT_EQ(values_of(dst.get()), c.dst);
    EXPECT_EQ(current_of(dst.get()), "x");
  }
  AttPtr src(numeric("s", ATT_REAL, {"-1", "2"}));
  AttPtr dst(numeric("d", ATT_REAL, {"0"}));
  ASSERT_EQ(att_valcopy(dst.get(), src.get(), 0), 0);
  EXPECT_EQ(dst->range_min.f, -1.0f);
  EXPECT_EQ(dst->range_max.f, 2.0f);
  EXPECT_EQ(src->range_min.f, -1.0f);
  EXPECT_EQ(src->current.f, 2.0f);
}

TEST(AttClone, SameDomainAndStateDetached) {
  AttPtr att(nominal("colour", {"red", "green", "blue"}));
  att->current.i = 1;
  att->direction = DIR_OUT;
  att->mark = 3;
  att->precision = 9;
  att->weight = 2.5f;
  SetPtr set = make_set({"a"});
  // The source sits in a set while it is cloned, so that a null owner and an id of -1 in the clone
  // can't just be copies of its own fields.
  ASSERT_EQ(as_attadd(set.get(), att.get()), 0);
  AttPtr clone(att_clone(att.get()));
  // Taken out again because att still holds the attribute; left inside, it would be deleted by the
  // set as well.
  ASSERT_EQ(as_attrem(set.get(), att->id), att.get());
  ASSERT_TRUE(clone);
  check_att(clone.get());
  EXPECT_EQ(att_cmp(att.get(), clone.get()), 0);
  EXPECT_STREQ(clone->name, "colour");
  EXPECT_EQ(clone->owner, nullptr);
  EXPECT_EQ(clone->id, -1);
  EXPECT_EQ(clone->current.i, 1);
  EXPECT_EQ(clone->direction, DIR_OUT);
  EXPECT_EQ(clone->mark, 3);
  EXPECT_EQ(clone->precision, 9);
  EXPECT_EQ(clone->weight, 2.5f);
  EXPECT_EQ(att_valwd(clone.get(), 0), 5);
  att_valrem(clone.get(), 0);  // the clone owns its values
  EXPECT_EQ(values_of(att.get()), (Names{"red", "green", "blue"}));

  AttPtr num(numeric("x", ATT_REAL, {"-1.5", "8", "2"}));
  AttPtr copy(att_clone(num.get()));
  EXPECT_EQ(att_cmp(num.get(), copy.get()), 0);
  EXPECT_EQ(copy->current.f, 2.0f);
  EXPECT_EQ(copy->value_width, num->value_width);
}

}  // namespace

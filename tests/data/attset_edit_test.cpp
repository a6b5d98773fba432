// Editing attributes and sets: renaming, comparing, conversions, value and
// attribute reordering, cutting and copying with rollback, cloning; and a
// randomised sequence of edits checked against a plain model.
#include "data/attset_edit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "data/attset_check.h"

namespace {

using attcheck::AttPtr;
using attcheck::check_att;
using attcheck::check_set;
using attcheck::current_of;
using attcheck::names_of;
using attcheck::nominal;
using attcheck::SetPtr;
using attcheck::values_of;
using Names = std::vector<std::string>;

// Names of the attributes handed to record_delete, with "!" appended when
// the attribute was still attached.
std::vector<std::string> disposed;

void record_delete(Attribute* att) {
  disposed.push_back(std::string(att->name) +
                     (att->owner || att->id != -1 ? "!" : ""));
  att_delete(att);
}

// A set of nominal attributes named `names`, each with the value "v".
SetPtr make_set(const Names& names, AttDeleteFn del = record_delete) {
  SetPtr set(as_create("set", del), as_delete);
  for (const std::string& n : names)
    EXPECT_EQ(as_attadd(set.get(), nominal(n.c_str(), {"v"})), 0);
  disposed.clear();
  return set;
}

Attribute* numeric(const char* name, int type, const Names& texts) {
  Attribute* att = att_create(name, type);
  for (const std::string& t : texts)
    EXPECT_EQ(att_valadd(att, t.c_str(), nullptr), 0);
  return att;
}

std::string numbered(const char* prefix, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%d", prefix, n);
  return buf;
}

double as_double(const Attribute* att, AttScalar v) {
  return att->type == ATT_REAL ? static_cast<double>(v.f)
                               : static_cast<double>(v.i);
}

// An identity column map over the attributes of `set`.
void give_column_map(AttributeSet* set) {
  std::free(set->column_map);
  set->column_map_size = std::max(set->count, 1);
  set->column_map = static_cast<int32_t*>(
      std::malloc(sizeof(int32_t) * static_cast<std::size_t>(set->count + 1)));
  std::iota(set->column_map, set->column_map + set->count, 0);
  set->column_count = set->count;
}

bool has_column_map(const AttributeSet* set) {
  return set->column_map || set->column_map_size || set->column_count;
}

constexpr int kI = ATT_INTEGER;
constexpr int kR = ATT_REAL;

// ---------------------------------------------------------------------------
// Renaming and comparing

TEST(AttRename, NamesInAndOutOfSets) {
  std::string long_name(1030, 'q');
  std::string kept = long_name.substr(0, 1024);
  // clang-format off
  struct Case {
    const char* what;
    int att;  // index in the set a, b, long; -1 a detached attribute
    std::string name;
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
    SetPtr set = make_set({"a", "b", long_name});
    AttPtr loose(att_create("loose", ATT_INTEGER), att_delete);
    Attribute* att = c.att < 0 ? loose.get() : set->attributes[c.att];
    std::string old = att->name;
    const char* old_ptr = att->name;
    EXPECT_EQ(att_rename(att, c.name.c_str()), c.result);
    EXPECT_EQ(names_of(set.get()), c.names);
    check_set(set.get());
    if (c.result != 0 || old == c.name) {
      EXPECT_EQ(att->name, old_ptr);
      continue;
    }
    std::string now = c.name.substr(0, 1024);
    EXPECT_EQ(att->name, now);
    EXPECT_EQ(att->hash, name_hash(now.c_str()));
    EXPECT_EQ(att->name_length, static_cast<int>(now.size()));
    if (c.att >= 0) {
      EXPECT_EQ(as_attid(set.get(), old.c_str()), -1);
      EXPECT_EQ(as_attid(set.get(), now.c_str()), c.att);
    }
  }
  AttPtr spaced(att_create("x", ATT_NOMINAL), att_delete);
  ASSERT_EQ(att_rename(spaced.get(), "c d"), 0);
  EXPECT_EQ(spaced->name_width, 5);  // written quoted
  EXPECT_EQ(spaced->name_length, 3);
}

TEST(AsRename, ReplacesAndCutsTheName) {
  SetPtr set = make_set({});
  ASSERT_EQ(as_rename(set.get(), "other"), 0);
  EXPECT_STREQ(set->name, "other");
  ASSERT_EQ(as_rename(set.get(), std::string(2000, 's').c_str()), 0);
  EXPECT_EQ(std::string(set->name), std::string(1024, 's'));
}

TEST(AttCmp, TypeAndDomainOnly) {
  auto nom = [](const Names& v) { return AttPtr(nominal("n", v), att_delete); };
  auto num = [](int type, const Names& t) {
    return AttPtr(numeric("x", type, t), att_delete);
  };
  // clang-format off
  struct Case {
    const char* what;
    AttPtr a, b;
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
    EXPECT_EQ(att_cmp(c.a.get(), c.b.get()) != 0, c.differ != 0);
    EXPECT_EQ(att_cmp(c.b.get(), c.a.get()) != 0, c.differ != 0);
  }
}

TEST(AsCmp, PositionByPositionWithoutNames) {
  auto build = [](const Names& names, const std::vector<Names>& domains) {
    SetPtr set(as_create("s", att_delete), as_delete);
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(as_attadd(set.get(), nominal(names[i].c_str(), domains[i])), 0);
    return set;
  };
  SetPtr s = build({"a", "b"}, {{"x"}, {"y", "z"}});
  EXPECT_EQ(as_cmp(s.get(), build({"p", "q"}, {{"x"}, {"y", "z"}}).get()), 0);
  EXPECT_EQ(as_cmp(s.get(), build({"a"}, {{"x"}}).get()), 1);
  EXPECT_EQ(as_cmp(s.get(), build({"b", "a"}, {{"y", "z"}, {"x"}}).get()), 1);
  EXPECT_EQ(as_cmp(s.get(), build({"a", "b"}, {{"x"}, {"z", "y"}}).get()), 1);
  EXPECT_EQ(as_cmp(build({}, {}).get(), build({}, {}).get()), 0);
}

// ---------------------------------------------------------------------------
// Type conversion

TEST(AttConvert, NominalToNumbers) {
  constexpr double kNull = NAN;
  // clang-format off
  struct Case {
    Names values;
    int current;  // index, -1 none
    int type;
    int result;
    int new_type;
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
    AttPtr att(nominal("n", c.values), att_delete);
    att->current.i = c.current;
    std::vector<AttScalar> map(c.values.size() + 1);
    map.back().i = 12345;  // must stay
    ASSERT_EQ(att_convert(att.get(), c.type, map.data()), c.result);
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
    EXPECT_EQ(as_double(att.get(), att->range_min), c.lo);
    EXPECT_EQ(as_double(att.get(), att->range_max), c.hi);
    double cur = as_double(att.get(), att->current);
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
  AttPtr att(nominal("n", {"5", "123"}), att_delete);
  ASSERT_EQ(att_convert(att.get(), ATT_INTEGER, nullptr), 0);  // no map
  EXPECT_EQ(att_valwd(att.get(), 0), 3);  // the longest number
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
    AttPtr att(numeric("x", c.from, c.texts), att_delete);
    Attribute before = *att;
    ASSERT_EQ(att_convert(att.get(), c.to, nullptr), c.result);
    if (c.result != 0) {
      EXPECT_EQ(att->type, c.from);
      EXPECT_EQ(att->range_min.i, before.range_min.i);
      EXPECT_EQ(att->range_max.i, before.range_max.i);
      continue;
    }
    EXPECT_EQ(att->type, c.to);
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
  AttPtr att(numeric("x", ATT_INTEGER, {}), att_delete);
  ASSERT_EQ(att_convert(att.get(), ATT_REAL, nullptr), 0);
  ASSERT_EQ(att_valadd(att.get(), "5e9", nullptr), 0);
  EXPECT_EQ(att->range_min.f, 5e9f);
  EXPECT_EQ(att->range_max.f, 5e9f);
}

// ---------------------------------------------------------------------------
// Nominal values

TEST(AttValrem, CurrentFollowsAndWidthsAreInvalidated) {
  // clang-format off
  struct Case {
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
    AttPtr att(nominal("n", {"a", "b", "c", "d"}), att_delete);
    att->current.i = c.current;
    ASSERT_GT(att_valwd(att.get(), 0), 0);
    att_valrem(att.get(), c.id);
    check_att(att.get());
    EXPECT_EQ(values_of(att.get()), c.values);
    EXPECT_EQ(current_of(att.get()), c.now);
    if (c.id >= 0 && c.id < 4) {
      EXPECT_EQ(att->value_width, 0);
    }
  }
  AttPtr att(nominal("n", {"a"}), att_delete);
  att_valrem(att.get(), -1);
  EXPECT_EQ(att->values, nullptr);
  EXPECT_EQ(att->value_table_size, 0u);
  EXPECT_EQ(att->current.i, -1);
  EXPECT_EQ(att->range_max.i, -1);
}

TEST(AttValrem, TheTableShrinksToFit) {
  Names many;
  for (int i = 0; i < 100; ++i) many.push_back(numbered("v", i));
  AttPtr att(nominal("n", many), att_delete);
  while (att->value_count > 0) {
    att_valrem(att.get(), att->value_count / 2);
    check_att(att.get());
    EXPECT_LE(att->value_table_size,
              std::max<std::size_t>(2 * att->value_count, 16));
  }
  AttPtr num(numeric("x", ATT_INTEGER, {"4"}), att_delete);
  att_valrem(num.get(), -1);  // no values to remove
  EXPECT_EQ(num->range_min.i, 4);
  EXPECT_EQ(num->current.i, 4);
}

TEST(AttValexg, ValuesAndCurrentChangePlaces) {
  // clang-format off
  struct Case {
    int i, j;
    Names values;
  } cases[] = {
      {0, 1, {"b", "a", "c"}},  {2, 0, {"c", "b", "a"}},
      {1, 1, {"a", "b", "c"}},  {0, 3, {"a", "b", "c"}},
      {-1, 0, {"a", "b", "c"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    AttPtr att(nominal("n", {"a", "b", "c"}), att_delete);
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
    AttPtr att(nominal("n", kSix), att_delete);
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
    give_column_map(set.get());
    as_attmove(set.get(), c.off, c.n, c.pos);
    check_set(set.get());
    EXPECT_EQ(names_of(set.get()), c.order);
    if (c.order != kSix) {
      EXPECT_FALSE(has_column_map(set.get()));
    }
  }
}

TEST(AttValsort, OrderMapsAndCurrent) {
  // clang-format off
  struct Case {
    Names values;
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
    AttPtr att(nominal("n", c.values), att_delete);
    att->current.i = 0;
    std::vector<int32_t> map(c.values.size(), -7);
    att_valsort(att.get(), c.dir, std::strcmp, map.data(), c.mapdir);
    check_att(att.get());
    EXPECT_EQ(values_of(att.get()), c.sorted);
    EXPECT_EQ(map, c.map);
    EXPECT_EQ(current_of(att.get()), c.values[0]);
  }
  AttPtr att(nominal("n", {"b", "a"}), att_delete);
  att_valsort(att.get(), 1, std::strcmp, nullptr, 0);  // no map
  EXPECT_EQ(values_of(att.get()), (Names{"a", "b"}));
}

TEST(AttValcut, NominalValues) {
  // clang-format off
  struct Case {
    const char* what;
    bool to_dst;
    int mode, off, n;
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
    AttPtr src(nominal("s", {"a", "b", "c", "d"}), att_delete);
    AttPtr dst(nominal("d", {"b", "x"}), att_delete);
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
    if (!c.to_dst) continue;
    EXPECT_EQ(values_of(dst.get()), c.dst);
    EXPECT_EQ(current_of(dst.get()), c.dst_now);
    EXPECT_EQ(dst->value_width, 0);
  }
}

TEST(AttValcut, NumericRangesAndMismatchedTypes) {
  AttPtr src(numeric("s", ATT_INTEGER, {"1", "100"}), att_delete);
  AttPtr dst(numeric("d", ATT_INTEGER, {"3", "9"}), att_delete);
  dst->value_width = 1;
  ASSERT_EQ(att_valcut(dst.get(), src.get(), 0), 0);
  EXPECT_EQ(dst->range_min.i, 1);
  EXPECT_EQ(dst->range_max.i, 100);
  EXPECT_EQ(dst->value_width, 3);
  EXPECT_EQ(dst->value_length, 3);
  EXPECT_EQ(dst->current.i, 9);
  EXPECT_EQ(src->range_min.i, kMaxInteger);
  EXPECT_EQ(src->range_max.i, -kMaxInteger);
  EXPECT_EQ(src->current.i, NULL_INTEGER);
  EXPECT_EQ(src->value_width, 0);

  AttPtr real(numeric("r", ATT_REAL, {"0.4", "17.6"}), att_delete);
  ASSERT_EQ(att_valcut(dst.get(), real.get(), 0), 0);  // rounded bounds
  EXPECT_EQ(dst->range_min.i, 0);
  EXPECT_EQ(dst->range_max.i, 100);
  EXPECT_TRUE(std::isnan(real->current.f));
  ASSERT_EQ(att_valcut(dst.get(), real.get(), 0), 0);  // empty: no change
  EXPECT_EQ(dst->range_min.i, 0);
  EXPECT_EQ(dst->range_max.i, 100);
  ASSERT_EQ(att_valcut(nullptr, dst.get(), 0), 0);
  EXPECT_EQ(dst->range_min.i, kMaxInteger);

  AttPtr nom(nominal("n", {"a"}), att_delete);
  AttPtr num(numeric("x", ATT_INTEGER, {"1"}), att_delete);
  EXPECT_EQ(att_valcut(nom.get(), num.get(), 0), -1);
  EXPECT_EQ(att_valcut(num.get(), nom.get(), 0), -1);
  EXPECT_EQ(att_valcopy(num.get(), nom.get(), 0), -1);
  EXPECT_EQ(values_of(nom.get()), Names{"a"});
  EXPECT_EQ(num->range_max.i, 1);
  EXPECT_EQ(att_valcut(nom.get(), nom.get(), 0), 0);  // into itself
  EXPECT_EQ(values_of(nom.get()), Names{"a"});
}

TEST(AttValcopy, CopiesWhatIsMissing) {
  // clang-format off
  struct Case {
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
    AttPtr src(nominal("s", {"a", "b", "c", "d"}), att_delete);
    AttPtr dst(nominal("d", {"b", "x"}), att_delete);
    ASSERT_EQ(att_valcopy(dst.get(), src.get(), c.mode, c.off, c.n), 0);
    check_att(src.get());
    check_att(dst.get());
    EXPECT_EQ(values_of(src.get()), (Names{"a", "b", "c", "d"}));
    EXPECT_EQ(current_of(src.get()), "d");
    EXPECT_EQ(values_of(dst.get()), c.dst);
    EXPECT_EQ(current_of(dst.get()), "x");
  }
  AttPtr src(numeric("s", ATT_REAL, {"-1", "2"}), att_delete);
  AttPtr dst(numeric("d", ATT_REAL, {"0"}), att_delete);
  ASSERT_EQ(att_valcopy(dst.get(), src.get(), 0), 0);
  EXPECT_EQ(dst->range_min.f, -1.0f);
  EXPECT_EQ(dst->range_max.f, 2.0f);
  EXPECT_EQ(src->range_min.f, -1.0f);
  EXPECT_EQ(src->current.f, 2.0f);
}

TEST(AttClone, SameDomainAndStateDetached) {
  AttPtr att(nominal("colour", {"red", "green", "blue"}), att_delete);
  att->current.i = 1;
  att->direction = DIR_OUT;
  att->mark = 3;
  att->precision = 9;
  att->weight = 2.5f;
  SetPtr set = make_set({"a"});
  ASSERT_EQ(as_attadd(set.get(), att.get()), 0);
  AttPtr clone(att_clone(att.get()), att_delete);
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

  AttPtr num(numeric("x", ATT_REAL, {"-1.5", "8", "2"}), att_delete);
  AttPtr copy(att_clone(num.get()), att_delete);
  EXPECT_EQ(att_cmp(num.get(), copy.get()), 0);
  EXPECT_EQ(copy->current.f, 2.0f);
  EXPECT_EQ(copy->value_width, num->value_width);
}

// ---------------------------------------------------------------------------
// Attributes of a set

TEST(AsAttaddm, AllOrNone) {
  // clang-format off
  struct Case {
    const char* what;
    Names batch;
    int result;
    Names names;
  } cases[] = {
      {"new", {"c", "d"}, 0, {"a", "b", "c", "d"}},
      {"one taken", {"c", "a"}, -2, {"a", "b"}},
      {"twice in the batch", {"c", "d", "c"}, -2, {"a", "b"}},
      {"none", {}, 0, {"a", "b"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetPtr set = make_set({"a", "b"});
    std::vector<AttPtr> owned;
    std::vector<Attribute*> batch;
    for (const std::string& n : c.batch) {
      owned.emplace_back(att_create(n.c_str(), ATT_INTEGER), att_delete);
      batch.push_back(owned.back().get());
    }
    EXPECT_EQ(
        as_attaddm(set.get(), batch.data(), static_cast<int>(batch.size())),
        c.result);
    check_set(set.get());
    EXPECT_EQ(names_of(set.get()), c.names);
    if (c.result == 0)
      for (AttPtr& a : owned) a.release();  // the set owns them now
    for (const AttPtr& a : owned)
      if (a) {
        EXPECT_EQ(a->owner, nullptr);
      }
  }
  SetPtr from = make_set({"x", "y", "z"});
  SetPtr to = make_set({"a"});
  give_column_map(from.get());
  Attribute* batch[] = {from->attributes[1], nominal("w", {})};
  ASSERT_EQ(as_attaddm(to.get(), batch, 2), 0);
  check_set(from.get());
  check_set(to.get());
  EXPECT_EQ(names_of(from.get()), (Names{"x", "z"}));
  EXPECT_EQ(names_of(to.get()), (Names{"a", "y", "w"}));
  EXPECT_FALSE(has_column_map(from.get()));
  EXPECT_TRUE(disposed.empty());
}

TEST(AsAttexg, ExchangesAndDiscardsTheColumnMap) {
  // clang-format off
  struct Case {
    int i, j;
    Names names;
  } cases[] = {
      {0, 2, {"c", "b", "a"}},
      {1, 0, {"b", "a", "c"}},
      {1, 1, {"a", "b", "c"}},
      {0, 3, {"a", "b", "c"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SetPtr set = make_set({"a", "b", "c"});
    give_column_map(set.get());
    as_attexg(set.get(), c.i, c.j);
    check_set(set.get());
    EXPECT_EQ(names_of(set.get()), c.names);
    if (c.names != Names{"a", "b", "c"}) {
      EXPECT_FALSE(has_column_map(set.get()));
    }
  }
}

TEST(AsAttperm, PermutationsAndRefusedOnes) {
  // clang-format off
  struct Case {
    std::vector<int32_t> perm;
    int result;
    Names names;
  } cases[] = {
      {{2, 0, 1}, 0, {"c", "a", "b"}},  {{0, 1, 2}, 0, {"a", "b", "c"}},
      {{1, 2, 0}, 0, {"b", "c", "a"}},  {{0, 0, 1}, -1, {"a", "b", "c"}},
      {{2, 1, 3}, -1, {"a", "b", "c"}}, {{1, -1, 0}, -1, {"a", "b", "c"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SetPtr set = make_set({"a", "b", "c"});
    give_column_map(set.get());
    EXPECT_EQ(as_attperm(set.get(), c.perm.data()), c.result);
    check_set(set.get());
    EXPECT_EQ(names_of(set.get()), c.names);
    EXPECT_EQ(has_column_map(set.get()), c.result != 0);
  }
  // Many attributes in several buckets each.
  Names many;
  for (int i = 0; i < 300; ++i) many.push_back(numbered("a", i));
  SetPtr set = make_set(many);
  std::vector<int32_t> perm(300);
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), std::mt19937(5));
  ASSERT_EQ(as_attperm(set.get(), perm.data()), 0);
  check_set(set.get());
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(set->attributes[i]->name, many[perm[i]]);
}

TEST(AsAttcut, MovesOrDisposes) {
  // clang-format off
  struct Case {
    const char* what;
    bool to_dst;
    int mode, off, n;
    Names src, dst, disposed;
  } cases[] = {
      {"all into dst", true, 0, 0, 0, {}, {"b", "x", "a", "c", "d"}, {"b"}},
      {"all away", false, 0, 0, 0, {}, {}, {"a", "b", "c", "d"}},
      {"range", false, AS_RANGE, 1, 2, {"a", "d"}, {}, {"b", "c"}},
      {"marked", true, AS_MARKED, 0, 0, {"a", "c"}, {"b", "x", "d"}, {"b"}},
      {"marked range", true, AS_MARKED | AS_RANGE, 2, 2, {"a", "b", "c"},
       {"b", "x", "d"}, {}},
      {"empty range", true, AS_RANGE, 4, 1, {"a", "b", "c", "d"}, {"b", "x"},
       {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetPtr src = make_set({"a", "b", "c", "d"});
    SetPtr dst = make_set({"b", "x"});
    src->attributes[0]->mark = -1;
    src->attributes[2]->mark = -5;
    give_column_map(src.get());
    give_column_map(dst.get());
    ASSERT_EQ(as_attcut(c.to_dst ? dst.get() : nullptr, src.get(), c.mode,
                        c.off, c.n),
              0);
    check_set(src.get());
    check_set(dst.get());
    EXPECT_EQ(names_of(src.get()), c.src);
    if (c.to_dst) {
      EXPECT_EQ(names_of(dst.get()), c.dst);
    }
    EXPECT_EQ(disposed, c.disposed);
    EXPECT_EQ(has_column_map(src.get()), c.src.size() == 4);
    EXPECT_TRUE(has_column_map(dst.get()));
    disposed.clear();
  }
  SetPtr set = make_set({"a", "b"});
  ASSERT_EQ(as_attcut(set.get(), set.get(), 0), 0);
  EXPECT_EQ(names_of(set.get()), (Names{"a", "b"}));
  EXPECT_TRUE(disposed.empty());
}

TEST(AsAttcopy, ClonesWhatIsMissing) {
  // clang-format off
  struct Case {
    int mode, off, n;
    Names dst;
  } cases[] = {
      {0, 0, 0, {"b", "x", "a", "c", "d"}},
      {AS_MARKED, 0, 0, {"b", "x", "d"}},
      {AS_RANGE, 0, 1, {"b", "x", "a"}},
      {AS_RANGE | AS_MARKED, 0, 3, {"b", "x"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SetPtr src = make_set({"a", "b", "c", "d"});
    SetPtr dst = make_set({"b", "x"});
    src->attributes[0]->mark = -1;
    src->attributes[2]->mark = -1;
    ASSERT_EQ(as_attcopy(dst.get(), src.get(), c.mode, c.off, c.n), 0);
    check_set(src.get());
    check_set(dst.get());
    EXPECT_EQ(names_of(src.get()), (Names{"a", "b", "c", "d"}));
    EXPECT_EQ(names_of(dst.get()), c.dst);
    for (int i = 2; i < dst->count; ++i) {
      int id = as_attid(src.get(), dst->attributes[i]->name);
      EXPECT_NE(dst->attributes[i], src->attributes[id]);
      EXPECT_EQ(dst->attributes[i]->mark, src->attributes[id]->mark);
    }
  }
}

TEST(AsClone, CopiesAttributesWeightsAndColumnMap) {
  SetPtr set = make_set({"a", "b", "c"});
  set->attributes[1]->mark = -1;
  set->weight = 0.25f;
  set->precision = 3;
  set->column_map_size = 16;
  set->column_map = static_cast<int32_t*>(std::malloc(16 * sizeof(int32_t)));
  int32_t map[] = {2, -1, 0, 1};
  std::copy(map, map + 4, set->column_map);
  set->column_count = 4;
  SetPtr clone(as_clone(set.get()), as_delete);
  ASSERT_TRUE(clone);
  check_set(clone.get());
  EXPECT_STREQ(clone->name, "set");
  EXPECT_EQ(clone->delete_attribute, &record_delete);
  EXPECT_EQ(names_of(clone.get()), names_of(set.get()));
  EXPECT_EQ(as_cmp(set.get(), clone.get()), 0);
  EXPECT_EQ(clone->attributes[1]->mark, -1);
  EXPECT_EQ(clone->weight, 0.25f);
  EXPECT_EQ(clone->precision, 3);
  EXPECT_EQ(clone->column_map_size, 16);
  EXPECT_EQ(clone->column_count, 4);
  EXPECT_NE(clone->column_map, set->column_map);
  EXPECT_TRUE(std::equal(map, map + 4, clone->column_map));
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(clone->attributes[i], set->attributes[i]);

  SetPtr empty = make_set({});
  SetPtr copy(as_clone(empty.get()), as_delete);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->count, 0);
  EXPECT_EQ(copy->column_map, nullptr);
}

TEST(AsApply, EveryAttributeInIdOrder) {
  SetPtr set = make_set({"c", "a", "b"});
  Names seen;
  as_apply(
      set.get(),
      [](Attribute* att, void* data) {
        static_cast<Names*>(data)->push_back(att->name);
        att->mark = 7;
      },
      &seen);
  EXPECT_EQ(seen, (Names{"c", "a", "b"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(set->attributes[i]->mark, 7);
}

// ---------------------------------------------------------------------------
// Rollback when memory runs out

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#elif defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Limits the address space of the process to what it uses now plus `extra`
// bytes; returns the old limit.
rlimit limit_memory(std::size_t extra) {
  rlimit old{};
  getrlimit(RLIMIT_AS, &old);
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  rlimit now = old;
  now.rlim_cur =
      pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + extra;
  setrlimit(RLIMIT_AS, &now);
  return old;
}

Names long_values(const char* prefix, int n) {
  Names values;
  for (int i = 0; i < n; ++i)
    values.push_back(numbered(prefix, i).append(1000, 'v'));
  return values;
}

// In a child process: a copy of 30 MB of values into an attribute fails
// under a limit of 4 MB more and leaves it as it was; without the limit the
// same copy succeeds. The exit status is 0 when all went as expected.
int valcopy_under_limit() {
  Names many = long_values("s", 30000);
  Attribute* src = nominal("s", many);
  Attribute* dst = nominal("d", {"a", "b"});
  dst->current.i = 0;
  rlimit old = limit_memory(4 << 20);
  int r = att_valcopy(dst, src, 0);
  setrlimit(RLIMIT_AS, &old);
  bool ok = r == -1 && values_of(dst) == Names{"a", "b"} &&
            dst->current.i == 0 && att_valid(dst, many[0].c_str()) < 0;
  Names all = {"a", "b"};
  all.insert(all.end(), many.begin(), many.end());
  ok = ok && att_valcopy(dst, src, 0) == 0 && values_of(dst) == all;
  return ok ? 0 : 1;
}

// The same for clones of three attributes of 3 MB each under a limit that
// leaves room for about two.
int attcopy_under_limit() {
  AttributeSet* src = as_create("src", att_delete);
  AttributeSet* dst = as_create("dst", att_delete);
  std::vector<Names> kept;  // held, so that the heap has no free room
  for (const char* name : {"p", "q", "r"}) {
    kept.push_back(long_values(name, 3000));
    (void)as_attadd(src, nominal(name, kept.back()));
  }
  (void)as_attadd(dst, nominal("a", {}));
  rlimit old = limit_memory(7 << 20);
  int r = as_attcopy(dst, src, 0);
  setrlimit(RLIMIT_AS, &old);
  bool ok = r == -1 && names_of(dst) == Names{"a"};
  ok = ok && as_attcopy(dst, src, 0) == 0 &&
       names_of(dst) == (Names{"a", "p", "q", "r"});
  return ok ? 0 : 1;
}

TEST(AttValcopy, RollsBackWhenMemoryRunsOut) {
  if (kSanitized) GTEST_SKIP() << "address space limits upset the sanitizer";
  EXPECT_EXIT(std::_Exit(valcopy_under_limit()), ::testing::ExitedWithCode(0),
              "");
}

TEST(AsAttcopy, RollsBackWhenMemoryRunsOut) {
  if (kSanitized) GTEST_SKIP() << "address space limits upset the sanitizer";
  EXPECT_EXIT(std::_Exit(attcopy_under_limit()), ::testing::ExitedWithCode(0),
              "");
}

// ---------------------------------------------------------------------------
// A random sequence of edits, checked against a model after every step

struct ModelAtt {
  std::string name;
  int type = ATT_NOMINAL;
  int mark = 0;
  Names values;               // nominal
  std::string current = "-";  // nominal: value name or "-"
  double lo = 0, hi = -1;     // numeric range
  double cur = NAN;           // numeric current; NaN null
};
using ModelSet = std::vector<ModelAtt>;

std::string describe(const ModelAtt& m) {
  char buf[128];
  std::string s =
      m.name + " t" + std::to_string(m.type) + " m" + std::to_string(m.mark);
  if (m.type == ATT_NOMINAL) {
    for (const std::string& v : m.values) s += " " + v;
    return s + " =" + m.current;
  }
  std::snprintf(buf, sizeof buf, " [%.9g, %.9g] =%.9g", m.lo, m.hi, m.cur);
  return s + buf;
}

ModelAtt snapshot(const Attribute* att) {
  ModelAtt m{att->name, att->type, att->mark};
  if (att->type == ATT_NOMINAL) {
    m.values = values_of(att);
    m.current = current_of(att);
  } else {
    m.lo = as_double(att, att->range_min);
    m.hi = as_double(att, att->range_max);
    bool null = att->type == ATT_REAL ? std::isnan(att->current.f)
                                      : att->current.i == NULL_INTEGER;
    m.cur = null ? NAN : as_double(att, att->current);
  }
  return m;
}

Names describe(const AttributeSet* set) {
  Names out;
  for (int i = 0; i < set->count; ++i)
    out.push_back(describe(snapshot(set->attributes[i])));
  return out;
}

Names describe(const ModelSet& set) {
  Names out;
  for (const ModelAtt& m : set) out.push_back(describe(m));
  return out;
}

// Block move of the model, written with erase and insert.
template <class T>
void model_move(std::vector<T>& v, int off, int n, int pos) {
  int count = static_cast<int>(v.size());
  off = std::clamp(off, 0, count);
  n = std::clamp(n, 0, count - off);
  pos = std::clamp(pos, 0, count);
  if (pos >= off && pos <= off + n) return;
  std::vector<T> block(v.begin() + off, v.begin() + off + n);
  v.erase(v.begin() + off, v.begin() + off + n);
  int at = pos < off ? pos : pos - n;
  v.insert(v.begin() + at, block.begin(), block.end());
}

// The entries of a cut or copy: offset .. offset + min(n, count - offset) - 1
// as far as they exist.
std::pair<int, int> model_range(int mode, int off, int n, int count) {
  if (!(mode & AS_RANGE)) return {0, count};
  int end = off + std::min(n, count - off);
  int first = std::clamp(off, 0, count);
  return {first, std::clamp(end, first, count)};
}

bool model_has(const ModelSet& set, const std::string& name) {
  return std::any_of(set.begin(), set.end(),
                     [&](const ModelAtt& m) { return m.name == name; });
}

bool has_value(const ModelAtt& m, const std::string& v) {
  return std::find(m.values.begin(), m.values.end(), v) != m.values.end();
}

void model_forget_lost_current(ModelAtt& m) {
  if (!has_value(m, m.current)) m.current = "-";
}

bool model_int(const std::string& s, double* v) {
  long x = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  if (ec != std::errc() || end != s.data() + s.size() || x < -kMaxInteger ||
      x > kMaxInteger)
    return false;
  *v = static_cast<double>(x);
  return true;
}

bool model_real(const std::string& s, double* v) {
  double x = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  if (ec != std::errc() || end != s.data() + s.size() || std::isnan(x) ||
      std::fabs(x) > kMaxReal)
    return false;
  *v = static_cast<float>(x);
  return true;
}

void model_empty(ModelAtt& m) {
  m.cur = NAN;
  if (m.type == ATT_REAL) {
    m.lo = kMaxReal;
    m.hi = -kMaxReal;
  } else {
    m.lo = kMaxInteger;
    m.hi = -kMaxInteger;
  }
}

double model_to_int(double x) {
  return std::isnan(x) ? NAN
                       : std::clamp(std::round(x), -2147483647.0, 2147483647.0);
}

double model_to_real(double x) { return static_cast<float>(x); }

// Whether the conversion is possible; then `m` is converted.
bool model_convert(ModelAtt& m, int type) {
  if (m.type == ATT_NOMINAL) {
    double v = 0;
    if (type == -1) {
      if (m.values.empty()) return false;
      auto all = [&](auto conv) {
        return std::all_of(m.values.begin(), m.values.end(),
                           [&](const std::string& s) { return conv(s, &v); });
      };
      type = all(model_int) ? ATT_INTEGER : all(model_real) ? ATT_REAL : 0;
    }
    if (type != ATT_INTEGER && type != ATT_REAL) return false;
    m.type = type;
    model_empty(m);
    for (const std::string& s : m.values) {
      if (!(type == ATT_INTEGER ? model_int(s, &v) : model_real(s, &v)))
        continue;
      m.lo = std::min(m.lo, v);
      m.hi = std::max(m.hi, v);
      if (s == m.current) m.cur = v;
    }
    m.values.clear();
    m.current = "-";
    return true;
  }
  if (type == ATT_NOMINAL) {
    m = ModelAtt{m.name, ATT_NOMINAL, m.mark};
    return true;
  }
  if (type == m.type || (type != ATT_INTEGER && type != ATT_REAL)) return false;
  bool empty = m.lo > m.hi;
  auto conv = type == ATT_INTEGER ? model_to_int : model_to_real;
  double lo = conv(m.lo), hi = conv(m.hi), cur = conv(m.cur);
  m.type = type;
  model_empty(m);
  if (!empty) {
    m.lo = lo;
    m.hi = hi;
  }
  m.cur = cur;
  return true;
}

// Widening of a numeric destination by a source of either numeric type.
void model_widen(ModelAtt& dst, const ModelAtt& src) {
  if (src.lo > src.hi) return;
  auto conv = dst.type == ATT_INTEGER ? model_to_int : model_to_real;
  dst.lo = std::min(dst.lo, conv(src.lo));
  dst.hi = std::max(dst.hi, conv(src.hi));
}

std::vector<Attribute*> members(const AttributeSet* set) {
  return {set->attributes, set->attributes + set->count};
}

struct Sequence {
  std::mt19937 rng;
  SetPtr sets[2] = {SetPtr(nullptr, as_delete), SetPtr(nullptr, as_delete)};
  ModelSet models[2];
  Names pool;
  Names value_pool = {"a",  "b",   "c",   "d",   "1",   "2", "10",
                      "-3", "2.5", "0.5", "1e3", "x y", "07"};

  explicit Sequence(unsigned seed) : rng(seed) {
    for (int i = 0; i < 12; ++i) pool.push_back(numbered("n", i));
    for (int s = 0; s < 2; ++s) {
      sets[s] = SetPtr(as_create("s", att_delete), as_delete);
      Names names = pool;
      std::shuffle(names.begin(), names.end(), rng);
      int n = pick(2, 6);
      for (int i = 0; i < n; ++i) {
        Attribute* att = random_att(names[i]);
        EXPECT_EQ(as_attadd(sets[s].get(), att), 0);
        models[s].push_back(snapshot(att));
      }
    }
  }

  int pick(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  }

  Attribute* random_att(const std::string& name) {
    int type =
        std::array{ATT_NOMINAL, ATT_NOMINAL, ATT_INTEGER, ATT_REAL}[pick(0, 3)];
    Attribute* att = att_create(name.c_str(), type);
    att->mark = pick(-1, 1);
    for (int k = pick(0, 6); k > 0; --k) {
      std::string v = type == ATT_NOMINAL ? value_pool[pick(0, 12)]
                                          : std::to_string(pick(-50, 50));
      EXPECT_GE(att_valadd(att, v.c_str(), nullptr), 0);
    }
    return att;
  }

  // A random attribute of set s (its index), -1 when the set is empty.
  int random_index(int s) {
    return models[s].empty() ? -1
                             : pick(0, static_cast<int>(models[s].size()) - 1);
  }

  void step() {
    int s = pick(0, 1);
    int t = 1 - s;
    AttributeSet* set = sets[s].get();
    ModelSet& model = models[s];
    int count = static_cast<int>(model.size());
    int i = random_index(s);
    Attribute* att = i >= 0 ? set->attributes[i] : nullptr;
    for (SetPtr& p : sets) give_column_map(p.get());
    std::vector<Attribute*> order[2] = {members(sets[0].get()),
                                        members(sets[1].get())};
    int op = pick(0, 17);
    SCOPED_TRACE(::testing::Message() << "op " << op);
    switch (op) {
      case 0: {  // rename
        if (!att) break;
        std::string name = pool[pick(0, 11)];
        int expected = 0;
        if (name != att->name && model_has(model, name))
          expected = -2;
        else
          model[i].name = name;
        EXPECT_EQ(att_rename(att, name.c_str()), expected);
        break;
      }
      case 1: {  // add a value
        if (!att) break;
        ModelAtt& m = model[i];
        if (m.type == ATT_NOMINAL) {
          std::string v = value_pool[pick(0, 12)];
          if (!has_value(m, v)) m.values.push_back(v);
          m.current = v;
          EXPECT_GE(att_valadd(att, v.c_str(), nullptr), 0);
        } else {
          int v = pick(-99, 99);
          m.lo = std::min(m.lo, double{static_cast<float>(v)});
          m.hi = std::max(m.hi, double{static_cast<float>(v)});
          m.cur = v;
          EXPECT_EQ(att_valadd(att, std::to_string(v).c_str(), nullptr), 0);
        }
        break;
      }
      case 2: {  // remove values
        if (!att) break;
        ModelAtt& m = model[i];
        int n = static_cast<int>(m.values.size());
        int id = pick(-1, n + 1);
        if (m.type == ATT_NOMINAL) {
          if (id < 0)
            m.values.clear();
          else if (id < n)
            m.values.erase(m.values.begin() + id);
          model_forget_lost_current(m);
        }
        att_valrem(att, id);
        break;
      }
      case 3: {  // exchange values
        if (!att) break;
        ModelAtt& m = model[i];
        int n = static_cast<int>(m.values.size());
        int a = pick(-1, n), b = pick(-1, n);
        if (a >= 0 && b >= 0 && a < n && b < n)
          std::swap(m.values[a], m.values[b]);
        att_valexg(att, a, b);
        break;
      }
      case 4: {  // move values
        if (!att) break;
        int n = static_cast<int>(model[i].values.size());
        int off = pick(-1, n + 1), len = pick(-1, n + 1), pos = pick(-1, n + 2);
        model_move(model[i].values, off, len, pos);
        att_valmove(att, off, len, pos);
        break;
      }
      case 5: {  // sort values
        if (!att) break;
        int dir = pick(0, 1) ? 1 : -1;
        Names& v = model[i].values;
        std::sort(v.begin(), v.end());
        if (dir < 0) std::reverse(v.begin(), v.end());
        att_valsort(att, dir, std::strcmp, nullptr, 0);
        break;
      }
      case 6:
      case 7: {  // cut or copy values, maybe across the sets
        if (!att) break;
        int d = pick(0, 1) ? s : t;
        int j = random_index(d);
        bool cut = op == 6;
        bool none = cut && pick(0, 3) == 0;
        if (j < 0 && !none) break;
        Attribute* dst = none ? nullptr : sets[d]->attributes[j];
        ModelAtt* mdst = none ? nullptr : &models[d][j];
        ModelAtt& msrc = model[i];
        int mode = pick(0, 1) ? AS_RANGE : 0;
        int nv = static_cast<int>(msrc.values.size());
        int off = pick(-1, nv), len = pick(0, nv);
        int expected = 0;
        if (mdst && (mdst->type == ATT_NOMINAL) != (msrc.type == ATT_NOMINAL)) {
          expected = -1;
        } else if (dst != att) {
          if (msrc.type == ATT_NOMINAL) {
            auto [first, end] = model_range(mode, off, len, nv);
            Names moved(msrc.values.begin() + first, msrc.values.begin() + end);
            if (mdst)
              for (const std::string& v : moved)
                if (!has_value(*mdst, v)) mdst->values.push_back(v);
            if (cut) {
              msrc.values.erase(msrc.values.begin() + first,
                                msrc.values.begin() + end);
              model_forget_lost_current(msrc);
            }
          } else {
            if (mdst) model_widen(*mdst, msrc);
            if (cut) model_empty(msrc);
          }
        }
        int r = cut ? att_valcut(dst, att, mode, off, len)
                    : att_valcopy(dst, att, mode, off, len);
        EXPECT_EQ(r, expected);
        break;
      }
      case 8: {  // convert
        if (!att) break;
        int type = std::array<int, 6>{-1,          -1,       ATT_NOMINAL,
                                      ATT_INTEGER, ATT_REAL, 2}[pick(0, 5)];
        int expected = model_convert(model[i], type) ? 0 : -1;
        EXPECT_EQ(att_convert(att, type, nullptr), expected);
        break;
      }
      case 9: {  // exchange attributes
        int a = pick(-1, count), b = pick(-1, count);
        if (a >= 0 && b >= 0 && a < count && b < count)
          std::swap(model[a], model[b]);
        as_attexg(set, a, b);
        break;
      }
      case 10: {  // move attributes
        int off = pick(-1, count + 1), n = pick(-1, count + 1),
            pos = pick(-1, count + 2);
        model_move(model, off, n, pos);
        as_attmove(set, off, n, pos);
        break;
      }
      case 11: {  // permute
        std::vector<int32_t> perm(static_cast<std::size_t>(count));
        std::iota(perm.begin(), perm.end(), 0);
        std::shuffle(perm.begin(), perm.end(), rng);
        bool valid = count < 2 || pick(0, 4) > 0;
        if (!valid) perm[0] = perm[1];
        ModelSet next;
        for (int32_t p : perm) next.push_back(model[p]);
        if (valid) model = next;
        EXPECT_EQ(as_attperm(set, perm.data()), valid ? 0 : -1);
        break;
      }
      case 12:
      case 13: {  // cut or copy attributes
        bool cut = op == 12;
        bool none = cut && pick(0, 3) == 0;
        int mode = (pick(0, 1) ? AS_RANGE : 0) | (pick(0, 1) ? AS_MARKED : 0);
        int off = pick(-1, count), n = pick(0, count);
        auto [first, end] = model_range(mode, off, n, count);
        ModelSet kept;
        for (int k = 0; k < count; ++k) {
          bool chosen = k >= first && k < end &&
                        (!(mode & AS_MARKED) || model[k].mark >= 0);
          if (!chosen) {
            kept.push_back(model[k]);
            continue;
          }
          if (!none && !model_has(models[t], model[k].name))
            models[t].push_back(model[k]);
        }
        if (cut) model = kept;
        AttributeSet* dst = none ? nullptr : sets[t].get();
        int res = cut ? as_attcut(dst, set, mode, off, n)
                      : as_attcopy(dst, set, mode, off, n);
        EXPECT_EQ(res, 0);
        break;
      }
      case 14: {  // add several
        std::vector<Attribute*> batch;
        Names names;
        for (int k = pick(1, 3); k > 0; --k) {
          names.push_back(pool[pick(0, 11)]);
          batch.push_back(random_att(names.back()));
        }
        int from = -1;  // index in the other set of a moved attribute
        if (!models[t].empty() && pick(0, 1)) {
          from = random_index(t);
          batch.push_back(sets[t]->attributes[from]);
          names.push_back(models[t][from].name);
        }
        Names sorted = names;
        std::sort(sorted.begin(), sorted.end());
        bool clash =
            std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ||
            std::any_of(names.begin(), names.end(), [&](const std::string& n) {
              return model_has(model, n);
            });
        if (!clash) {
          for (Attribute* a : batch) model.push_back(snapshot(a));
          if (from >= 0) models[t].erase(models[t].begin() + from);
        }
        EXPECT_EQ(as_attaddm(set, batch.data(), static_cast<int>(batch.size())),
                  clash ? -2 : 0);
        if (clash)
          for (Attribute* a : batch)
            if (!a->owner) att_delete(a);
        break;
      }
      case 15: {  // clone one set into the place of the other
        SetPtr clone(as_clone(set), as_delete);
        ASSERT_TRUE(clone);
        EXPECT_EQ(as_cmp(clone.get(), set), 0);
        sets[t] = std::move(clone);
        models[t] = model;
        order[t] = members(sets[t].get());
        break;
      }
      case 16: {  // marks
        if (!att) break;
        att->mark = model[i].mark = pick(-1, 1);
        break;
      }
      default: {  // a fresh attribute
        std::string name = pool[pick(0, 11)];
        Attribute* fresh = random_att(name);
        int expected = model_has(model, name) ? 1 : 0;
        if (expected == 0) model.push_back(snapshot(fresh));
        EXPECT_EQ(as_attadd(set, fresh), expected);
        if (expected) att_delete(fresh);
        break;
      }
    }
    for (int k = 0; k < 2; ++k) {
      check_set(sets[k].get());
      EXPECT_EQ(describe(sets[k].get()), describe(models[k])) << "set " << k;
      // A column map outlives only edits that keep the ids of the attributes.
      std::vector<Attribute*> now = members(sets[k].get());
      if (has_column_map(sets[k].get())) {
        EXPECT_TRUE(now.size() >= order[k].size() &&
                    std::equal(order[k].begin(), order[k].end(), now.begin()))
            << "set " << k;
      }
    }
  }
};

TEST(AttsetEdit, RandomEditsKeepTheInvariants) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    Sequence seq(seed);
    for (int k = 0; k < 300 && !::testing::Test::HasFailure(); ++k) seq.step();
  }
}

}  // namespace

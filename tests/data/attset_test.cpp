// Attributes and attribute sets: values and ranges, conversions, the hash
// tables and their growth, membership, removal and the choice of a target.
#include "data/attset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "data/attset_check.h"

namespace {

using attcheck::AttPtr;
using attcheck::check_att;
using attcheck::check_set;
using attcheck::disposed;
using attcheck::names_of;
using attcheck::numbered;
using attcheck::record_delete;
using attcheck::SetPtr;

// A set named "set" of integer attributes named `names`, with the
// directions `dirs` as far as they go; `disposed` is cleared.
SetPtr make_set(const std::vector<std::string>& names,
                const std::vector<int>& dirs = {}) {
  // The set gets record_delete as its deletion function, so an attribute the set disposes of
  // itself leaves its name in `disposed`.
  SetPtr set(as_create("set", record_delete));
  for (std::size_t i = 0; i < names.size(); ++i) {
    Attribute* att = att_create(names[i].c_str(), ATT_INTEGER);
    // Names beyond the end of `dirs` keep DIR_IN, the direction att_create gives.
    if (i < dirs.size()) att->direction = dirs[i];
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so needs a
    // void function.
    EXPECT_EQ(as_attadd(set.get(), att), 0);
  }
  // `disposed` is shared by all sets, so it is cleared last: a test then sees only the disposals
  // it causes after its set-up.
  disposed.clear();
  return set;
}

// NaN compares unequal to itself, so null reals are checked by their bit pattern.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// The expected values fit h = h * 251 + byte, starting at 0 and kept to 64 bits: "ab" gives 97 *
// 251 + 98 = 24445 = 0x5f7d, and "\xff\x80" gives 255 * 251 + 128 = 64133 = 0xfa85.
TEST(NameHash, KnownValuesAndTheFirst1024Bytes) {
  struct Case {
    std::string name;
    uint64_t hash;
  } cases[] = {
      {"", 0},
      {"a", 0x61},
      {"ab", 0x5f7d},
      {"\xff\x80", 0xfa85},  // bytes count unsigned
      {"abcdefghijklmnopqrstuvwxyz", 0xc97746a4b2b29bf9},  // wraps
  };
  for (const Case& c : cases) EXPECT_EQ(name_hash(c.name.c_str()), c.hash);
  // Two checks pin the limit from both sides: character 1025 leaves the hash alone, while the "x"
  // after 1023 characters is number 1024 and still counts.
  std::string base(1024, 'q');
  EXPECT_EQ(name_hash((base + "x").c_str()), name_hash(base.c_str()));
  EXPECT_NE(name_hash(base.substr(1).append("x").c_str()),
            name_hash(base.substr(1).c_str()));
}

TEST(Attribute, CreationByType) {
  struct Case {
    int type_arg;
    int type;
    // The ranges start inverted, with the minimum above the maximum, so that the first value added
    // becomes both ends. For integers that is 2147483647 down to -2147483647; the bits left over,
    // 0x80000000, are the null integer.
    uint32_t min, max, current;  // bit patterns
  } cases[] = {
      {ATT_NOMINAL, ATT_NOMINAL, 0, 0xffffffff, 0xffffffff},
      {0, ATT_NOMINAL, 0, 0xffffffff, 0xffffffff},
      {99, ATT_NOMINAL, 0, 0xffffffff, 0xffffffff},
      {ATT_INTEGER, ATT_INTEGER, 0x7fffffff, 0x80000001, 0x80000000},
      {ATT_REAL, ATT_REAL, 0x7f7fffff, 0xff7fffff, 0x7fc00000},
  };
  for (const Case& c : cases) {
    AttPtr att(att_create("a b", c.type_arg));
    ASSERT_TRUE(att);
    EXPECT_STREQ(att->name, "a b");
    EXPECT_EQ(att->type, c.type);
    // Reals are compared through the integer member too, since the null real in `current` is a NaN
    // and would fail a float comparison.
    EXPECT_EQ(static_cast<uint32_t>(att->range_min.i), c.min);
    EXPECT_EQ(static_cast<uint32_t>(att->range_max.i), c.max);
    EXPECT_EQ(static_cast<uint32_t>(att->current.i), c.current);
    EXPECT_EQ(att->direction, DIR_IN);
    EXPECT_EQ(att->weight, 1.0f);
    EXPECT_EQ(att->mark, 0);
    EXPECT_EQ(att->seen, 0);
    EXPECT_EQ(att->precision, 6);
    EXPECT_EQ(att->value_count, 0);
    EXPECT_EQ(att->value_table_size, 0u);
    EXPECT_EQ(att->values, nullptr);
    EXPECT_EQ(att->name_width, 5);  // quoted: "a b"
    EXPECT_EQ(att->name_length, 3);
    // Widths start at 1 and not at 0, because a width of 0 marks them as waiting to be recomputed.
    EXPECT_EQ(att->value_width, 1);
    EXPECT_EQ(att->value_length, 1);
    EXPECT_EQ(att->id, -1);
    EXPECT_EQ(att->hash, name_bucket_hash("a b"));
    EXPECT_EQ(att->owner, nullptr);
  }
  EXPECT_EQ(bits(NULL_REAL), 0x7fc00000u);
}

TEST(Attribute, LongNamesAreCutTo1024Characters) {
  std::string name(1500, 'n');
  AttPtr att(att_create(name.c_str(), ATT_NOMINAL));
  EXPECT_EQ(std::string(att->name), name.substr(0, 1024));
  EXPECT_EQ(att->name_length, 1024);
  // Value names are cut at the same length as attribute names, although they are stored by a
  // different call.
  ASSERT_EQ(att_valadd(att.get(), name.c_str(), nullptr), 0);
  EXPECT_EQ(std::string(att->values[0]->name()), name.substr(0, 1024));
}

TEST(Attribute, ValueTableGrowsBy16ThenByHalf) {
  AttPtr att(att_create("x", ATT_NOMINAL));
  // Table size after adding the n-th value.
  auto expected = [](int n) -> std::size_t {
    // Each step adds the larger of 16 and half the size: 16, 32, 48, then 48 + 24 = 72 and 72 + 36
    // = 108.
    return n <= 16 ? 16 : n <= 32 ? 32 : n <= 48 ? 48 : n <= 72 ? 72 : 108;
  };
  for (int n = 1; n <= 100; ++n) {
    ASSERT_EQ(att_valadd(att.get(), numbered("v", n).c_str(), nullptr), 0);
    ASSERT_EQ(att->value_table_size, expected(n)) << n;
    // The bucket heads lie directly behind the value slots in one block, so `value_buckets` has to
    // move whenever the table grows.
    ASSERT_EQ(att->value_buckets, att->values + att->value_table_size);
    // A value just added becomes the current one, and its index is the number of values before it.
    EXPECT_EQ(att->current.i, n - 1);
  }
  check_att(att.get());
}

struct TextCase {
  const char* text;
  int result;
  bool erange;  // errno is ERANGE after a failure
};

// Each text is added to an attribute that already holds 5, so a refused text can be seen to leave
// the current value and both ends of the range alone. "-2147483648" fits 32 bits but is refused,
// because that pattern stands for null.
TEST(Attribute, IntegerTexts) {
  const TextCase cases[] = {
      {"2147483647", 0},
      {"-2147483647", 0},
      {"+17", 0},
      {"0", 0},
      {"2147483648", -2, true},
      {"-2147483648", -2, true},
      {"12abc", -2, true},
      {"", -2, true},
      {"abc", -2, true},
      {"1.5", -2, true},
      {"99999999999999999999", -2, true},
  };
  for (const TextCase& c : cases) {
    AttPtr att(att_create("i", ATT_INTEGER));
    ASSERT_EQ(att_valadd(att.get(), "5", nullptr), 0);
    int r = att_valadd(att.get(), c.text, nullptr);
    // errno is saved at once, before the assertions and their output can change it.
    int err = errno;
    EXPECT_EQ(r, c.result) << c.text;
    if (r == 0) {
      // strtol supplies the expected number independently; with "-2147483647" the range must
      // become -2147483647 to 5.
      long v = std::strtol(c.text, nullptr, 10);
      EXPECT_EQ(att->current.i, v);
      EXPECT_EQ(att->range_min.i, std::min(5L, v));
      EXPECT_EQ(att->range_max.i, std::max(5L, v));
    } else {
      if (c.erange) {
        EXPECT_EQ(err, ERANGE) << c.text;
      }
      EXPECT_EQ(att->current.i, 5);
      EXPECT_EQ(att->range_min.i, 5);
      EXPECT_EQ(att->range_max.i, 5);
    }
  }
}

// "3.4028235e38" would round to the largest float if it were simply narrowed, so the limit has to
// be applied to the double. "nan" parses as a number but means null, hence a failure for which no
// errno is demanded.
TEST(Attribute, RealTexts) {
  const TextCase cases[] = {
      {"3.4028234663852886e38", 0},
      {"-3.4028234663852886e38", 0},
      {"0.1", 0},
      {"-2.5e-3", 0},
      {"nan", -2},
      {"1e39", -2, true},
      {"-1e39", -2, true},
      {"inf", -2, true},
      {"3.4028235e38", -2, true},  // just beyond the largest float
      {"1.5x", -2, true},
      {"", -2, true},
  };
  for (const TextCase& c : cases) {
    AttPtr att(att_create("r", ATT_REAL));
    ASSERT_EQ(att_valadd(att.get(), "1", nullptr), 0);
    int r = att_valadd(att.get(), c.text, nullptr);
    int err = errno;
    EXPECT_EQ(r, c.result) << c.text;
    if (r == 0) {
      float v = static_cast<float>(std::strtod(c.text, nullptr));
      EXPECT_EQ(att->current.f, v);
      EXPECT_EQ(att->range_min.f, std::min(1.0f, v));
      EXPECT_EQ(att->range_max.f, std::max(1.0f, v));
    } else {
      if (c.erange) {
        EXPECT_EQ(err, ERANGE) << c.text;
      }
      EXPECT_EQ(att->current.f, 1.0f);
      EXPECT_EQ(att->range_min.f, 1.0f);
      EXPECT_EQ(att->range_max.f, 1.0f);
    }
  }
}

// With no text, the value is taken from the scalar. Null and infinite values are refused just as
// their texts are, and must leave range and current value as they were.
TEST(Attribute, BinaryValues) {
  struct Case {
    int type;
    AttScalar value;
    int result;
  } cases[] = {
      {ATT_INTEGER, {.i = 7}, 0},
      {ATT_INTEGER, {.i = -kMaxInteger}, 0},
      {ATT_INTEGER, {.i = NULL_INTEGER}, -2},
      {ATT_REAL, {.f = 0.25f}, 0},
      {ATT_REAL, {.f = NULL_REAL}, -2},
      {ATT_REAL, {.f = INFINITY}, -2},
  };
  for (const Case& c : cases) {
    AttPtr att(att_create("b", c.type));
    AttScalar before_min = att->range_min, before_cur = att->current;
    EXPECT_EQ(att_valadd(att.get(), nullptr, &c.value), c.result);
    if (c.result == 0) {
      // Comparing the integer member compares the bits, which serves integers and reals alike.
      EXPECT_EQ(att->current.i, c.value.i);
      EXPECT_EQ(att->range_min.i, c.value.i);
      EXPECT_EQ(att->range_max.i, c.value.i);
    } else {
      EXPECT_EQ(att->range_min.i, before_min.i);
      EXPECT_EQ(att->current.i, before_cur.i);
    }
    EXPECT_EQ(att->value_width, 1);  // binary values have no length
  }
}

// Passing neither text nor scalar declares the full domain: the range opens to the largest finite
// values while the current value stays null.
TEST(Attribute, NoValueGivesTheWidestRange) {
  AttPtr i(att_create("i", ATT_INTEGER));
  EXPECT_EQ(att_valadd(i.get(), nullptr, nullptr), 0);
  EXPECT_EQ(i->range_min.i, -2147483647);
  EXPECT_EQ(i->range_max.i, 2147483647);
  EXPECT_EQ(i->current.i, NULL_INTEGER);
  AttPtr r(att_create("r", ATT_REAL));
  EXPECT_EQ(att_valadd(r.get(), nullptr, nullptr), 0);
  EXPECT_EQ(r->range_min.f, -3.4028234663852886e38f);
  EXPECT_EQ(r->range_max.f, 3.4028234663852886e38f);
}

TEST(Attribute, NumericWidthsFollowTheLongestText) {
  AttPtr att(att_create("i", ATT_INTEGER));
  struct Step {
    const char* text;
    int width;
  } steps[] = {{"7", 1}, {"-12345", 6}, {"12", 6}, {"x", 6}, {"1234567", 7}};
  // Widths only grow: "12" after "-12345" leaves 6, and the refused "x" changes nothing. Width and
  // length agree because numbers need no quotes.
  for (const Step& s : steps) {
    (void)att_valadd(att.get(), s.text, nullptr);
    EXPECT_EQ(att->value_width, s.width) << s.text;
    EXPECT_EQ(att->value_length, s.width) << s.text;
  }
  att->value_width = 0;  // widths to be recomputed: no bookkeeping
  // Nine digits would raise the width to 9 if it were still being kept up to date.
  ASSERT_EQ(att_valadd(att.get(), "123456789", nullptr), 0);
  EXPECT_EQ(att->value_width, 0);
  EXPECT_EQ(att_valwd(att.get(), 0), 0);  // numeric: nothing to count
}

TEST(Attribute, NominalKnownValuesAndFixedDomains) {
  AttPtr att(att_create("c", ATT_NOMINAL));
  const AttScalar fixed{};
  EXPECT_EQ(att_valadd(att.get(), "red", nullptr), 0);
  EXPECT_EQ(att_valadd(att.get(), "green", nullptr), 0);
  // For a nominal attribute a non-null scalar pointer says that the domain is fixed: the unknown
  // "blue" gives -3 and is not added, while the known "red" below gives 1 and becomes current.
  EXPECT_EQ(att_valadd(att.get(), "blue", &fixed), -3);
  EXPECT_EQ(att->value_count, 2);
  EXPECT_EQ(att->current.i, 1);
  EXPECT_EQ(att_valadd(att.get(), "red", &fixed), 1);
  EXPECT_EQ(att->current.i, 0);
  EXPECT_EQ(att_valadd(att.get(), "green", nullptr), 1);
  EXPECT_EQ(att->current.i, 1);
  EXPECT_EQ(att->value_count, 2);
  // att_valid looks a value up and returns its index, or -1, without adding it.
  EXPECT_EQ(att_valid(att.get(), "red"), 0);
  EXPECT_EQ(att_valid(att.get(), "blue"), -1);
  check_att(att.get());
  // An attribute without values has no table yet, so the lookup must cope with null pointers.
  AttPtr empty(att_create("e", ATT_NOMINAL));
  EXPECT_EQ(att_valid(empty.get(), "red"), -1);
}

TEST(Attribute, NominalNamesAgreeingIn1024CharactersAreOneValue) {
  AttPtr att(att_create("c", ATT_NOMINAL));
  std::string base(1024, 'v');
  // All three long names are cut to the same 1024 characters, so the second is reported as known
  // and the third is found at index 0. The name of 1023 characters is a value of its own.
  EXPECT_EQ(att_valadd(att.get(), (base + "x").c_str(), nullptr), 0);
  EXPECT_EQ(att_valadd(att.get(), (base + "y").c_str(), nullptr), 1);
  EXPECT_EQ(att_valid(att.get(), (base + "z").c_str()), 0);
  EXPECT_EQ(att_valadd(att.get(), base.substr(1).c_str(), nullptr), 0);
  EXPECT_EQ(att->value_count, 2);
}

// The width is that of the quoted and escaped text, the length that of the raw text. For "x\ty"
// this is two quotes, x, a two-character escape and y, 6 in all, against a length of 3.
TEST(Attribute, NominalWidthsAndTheirRecomputation) {
  AttPtr att(att_create("c", ATT_NOMINAL));
  struct Step {
    const char* value;
    int width, length;
  } steps[] = {
      {"ab", 2, 2},   {"a b", 5, 3},   // quoted
      {"x\ty", 6, 3},                  // quoted, escaped tab
      {"abcd", 6, 4}, {"\x01", 6, 4},  // "\x01" is 6 wide
  };
  for (const Step& s : steps) {
    ASSERT_EQ(att_valadd(att.get(), s.value, nullptr), 0);
    EXPECT_EQ(att->value_width, s.width);
    EXPECT_EQ(att->value_length, s.length);
  }
  // A width of 0 asks att_valwd to recount both numbers from the values; the false length 99 shows
  // that the old one is not kept.
  att->value_width = 0;
  att->value_length = 99;
  // A nonzero second argument asks for the raw length, here that of "abcd"; zero asks for the
  // quoted width.
  EXPECT_EQ(att_valwd(att.get(), 1), 4);
  EXPECT_EQ(att_valwd(att.get(), 0), 6);
}

TEST(Conversions, TextsToNumbers) {
  struct Case {
    const char* text;
    int32_t i;  // asu_str2int
    int i_errno;
    float f;  // asu_str2flt (NaN: failure)
    int f_errno;
  } cases[] = {
      {"42", 42, 0, 42.0f, 0},
      {"-2147483647", -2147483647, 0, -2147483647.0f, 0},
      {"2147483648", NULL_INTEGER, ERANGE, 2147483648.0f, 0},
      {"-2147483648", NULL_INTEGER, ERANGE, -2147483648.0f, 0},
      {"12abc", NULL_INTEGER, ERANGE, NAN, ERANGE},
      {"", NULL_INTEGER, ERANGE, NAN, ERANGE},
      {"0.1", NULL_INTEGER, ERANGE, 0.1f, 0},
      {"1e39", NULL_INTEGER, ERANGE, NAN, ERANGE},
      {"nan", NULL_INTEGER, ERANGE, NAN, 0},
      {"1e-400", NULL_INTEGER, ERANGE, NAN, ERANGE},  // underflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asu_str2int(c.text), c.i) << c.text;
    // Success must set errno to 0 itself: for "2147483648" the integer conversion leaves ERANGE
    // behind, and the float conversion after it has to report 0.
    EXPECT_EQ(errno, c.i_errno) << c.text;
    for (auto convert : {asu_str2flt, asu_str2wgt}) {
      float f = convert(c.text);
      // Failure and the text "nan" both give exactly the null pattern, not just some NaN; only
      // errno tells them apart.
      if (std::isnan(c.f))
        EXPECT_EQ(bits(f), 0x7fc00000u) << c.text;
      else
        EXPECT_EQ(f, c.f) << c.text;
      EXPECT_EQ(errno, c.f_errno) << c.text;
    }
  }
}

TEST(Conversions, IntegersAndFloats) {
  EXPECT_TRUE(std::isnan(asu_int2flt(NULL_INTEGER)));
  // A float has 24 significant bits, so -2147483647 goes to the nearest one, -2^31, and 16777217 =
  // 2^24 + 1 falls back to 2^24.
  EXPECT_EQ(asu_int2flt(-2147483647), -2147483648.0f);
  EXPECT_EQ(asu_int2flt(16777217), 16777216.0f);
  // Halves round away from zero, and results are clamped to ±2147483647. The lower clamp keeps
  // -2^31 from turning into the null integer.
  struct Case {
    float x;
    int32_t i;
  } cases[] = {
      {NAN, NULL_INTEGER},
      {-3e9f, -2147483647},
      {-2147483648.0f, -2147483647},
      {2147483648.0f, 2147483647},
      {3e9f, 2147483647},
      {2147483520.0f, 2147483520},  // largest float below 2^31
      {2.5f, 3},
      {-2.5f, -3},
      {2.4999998f, 2},
      {-0.5f, -1},
      {0.49999997f, 0},  // rounded in double: a float sum would give 1
      {0.0f, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(asu_flt2int(c.x), c.i) << c.x;
}

TEST(Set, CreationFields) {
  SetPtr set(as_create("domains", att_delete));
  ASSERT_TRUE(set);
  EXPECT_STREQ(set->name, "domains");
  EXPECT_EQ(set->count, 0);
  EXPECT_EQ(set->table_size, 0u);
  EXPECT_EQ(set->attributes, nullptr);
  EXPECT_EQ(set->delete_attribute, &att_delete);
  EXPECT_EQ(set->weight, 1.0f);
  EXPECT_EQ(set->precision, 6);
  EXPECT_EQ(set->column_map, nullptr);
  EXPECT_EQ(set->column_count, 0);
  EXPECT_EQ(set->last_error, 0);
  // Lookup in a new set must work before any table exists.
  EXPECT_EQ(as_attid(set.get(), "x"), -1);
}

TEST(Set, AttributeTableGrowsLikeValueTables) {
  SetPtr set(as_create("s", att_delete));
  // 73 is the first count that no longer fits 72 slots, so the removals below start from 108.
  for (int n = 1; n <= 73; ++n) {
    Attribute* att = att_create(std::to_string(n).c_str(), ATT_REAL);
    ASSERT_EQ(as_attadd(set.get(), att), 0);
    std::size_t want = n <= 16   ? 16
                       : n <= 32 ? 32
                       : n <= 48 ? 48
                       : n <= 72 ? 72
                                 : 108;
    ASSERT_EQ(set->table_size, want) << n;
  }
  check_set(set.get());
  // Removal shrinks only below half and above 16 slots, to 1.5 times the
  // count: (count after the removal, new size).
  const std::vector<std::pair<int, std::size_t>> shrinks = {
      {53, 79}, {39, 58}, {28, 42}, {20, 30}, {14, 21}, {10, 16}};
  // Traced from 108 slots: 53 is the first count below 54, and 53 * 1.5 gives 79; 39 is below 39.5
  // and gives 58. At 10 the result would be 15, so the minimum of 16 applies and shrinking ends.
  std::vector<std::pair<int, std::size_t>> seen;
  while (set->count > 0) {
    std::size_t before = set->table_size;
    // Taking from the middle forces renumbering on most removals. The removed attribute belongs to
    // the caller, so AttPtr holds it.
    AttPtr gone(as_attrem(set.get(), set->count / 2));
    if (set->table_size != before)
      seen.emplace_back(set->count, set->table_size);
    check_set(set.get());
  }
  EXPECT_EQ(seen, shrinks);
}

TEST(Set, RandomAdditionsAndRemovalsKeepTheTables) {
  // The fixed seed makes every run the same. `model` lists the names in id order: an addition
  // appends, and a removal shifts later names down as the set shifts ids.
  std::mt19937 rng(61);
  SetPtr set(as_create("s", record_delete));
  std::vector<std::string> model;
  for (int step = 0; step < 3000; ++step) {
    // About two steps in three add, so the set grows overall, and with only 500 possible names
    // duplicates become common.
    if (model.empty() || rng() % 3 != 0) {
      std::string name = numbered("a", static_cast<int>(rng() % 500));
      Attribute* att = att_create(name.c_str(), ATT_NOMINAL);
      int r = as_attadd(set.get(), att);
      bool known = std::find(model.begin(), model.end(), name) != model.end();
      ASSERT_EQ(r, known ? 1 : 0);
      // A refused attribute is still the caller's and has to be deleted here.
      if (known)
        att_delete(att);
      else
        model.push_back(name);
    } else {
      int id = static_cast<int>(rng() % model.size());
      AttPtr att(as_attrem(set.get(), id));
      ASSERT_TRUE(att);
      EXPECT_EQ(att->name, model[id]);
      EXPECT_EQ(att->owner, nullptr);
      EXPECT_EQ(att->id, -1);
      EXPECT_EQ(as_attid(set.get(), model[id].c_str()), -1);
      model.erase(model.begin() + id);
      // The bound follows from shrinking below half: 108 slots with 53 attributes exceed 106, so
      // the table must have gone down to 79.
      EXPECT_LE(set->table_size, std::max(2 * model.size(), std::size_t{16}));
    }
    ASSERT_EQ(names_of(set.get()), model);
    // Names are compared after every step, the complete structure only at every hundredth.
    if (step % 100 == 0) check_set(set.get());
  }
  check_set(set.get());
}

TEST(Set, DuplicateNamesAreRefused) {
  SetPtr set = make_set({"a", "b"});
  std::string base(1024, 'l');
  Attribute* x = att_create((base + "1").c_str(), ATT_INTEGER);
  ASSERT_EQ(as_attadd(set.get(), x), 0);
  // The second name differs from the one in the set only after character 1024, so after cutting it
  // is the same name.
  for (std::string name : {std::string("a"), base + "2"}) {
    AttPtr dup(att_create(name.c_str(), ATT_REAL));
    EXPECT_EQ(as_attadd(set.get(), dup.get()), 1);
    EXPECT_EQ(dup->owner, nullptr);
    EXPECT_EQ(dup->id, -1);
  }
  // Adding an attribute to the set it is already in is refused as a duplicate. The name check must
  // come before the attribute leaves its owner, or x would be moved to the end and 0 returned.
  EXPECT_EQ(as_attadd(set.get(), x), 1);
  EXPECT_EQ(set->count, 3);
  EXPECT_EQ(as_attid(set.get(), (base + "anything").c_str()), 2);
  check_set(set.get());
}

TEST(Set, AddingTakesTheAttributeOutOfItsSet) {
  SetPtr from = make_set({"a", "b", "c"});
  SetPtr to = make_set({"x"});
  Attribute* b = from->attributes[1];
  // No explicit removal is needed: the attribute leaves its old set, whose later ids close up, and
  // gets the next id in the new one.
  ASSERT_EQ(as_attadd(to.get(), b), 0);
  EXPECT_EQ(names_of(from.get()), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(names_of(to.get()), (std::vector<std::string>{"x", "b"}));
  // Moving is not disposing, so the old set's deletion function must not run.
  EXPECT_TRUE(disposed.empty());
  check_set(from.get());
  check_set(to.get());
}

TEST(Set, RemovingTheMiddleAttributeRenumbers) {
  SetPtr set = make_set({"a", "b", "c"});
  // The map holds attribute ids, which renumbering would make wrong, so a removal has to discard
  // it along with its size and count.
  set->column_map = static_cast<int32_t*>(std::malloc(4 * sizeof(int32_t)));
  set->column_map_size = 4;
  set->column_count = 3;
  AttPtr b(as_attrem(set.get(), 1));
  ASSERT_TRUE(b);
  EXPECT_STREQ(b->name, "b");
  EXPECT_EQ(b->owner, nullptr);
  EXPECT_EQ(b->id, -1);
  EXPECT_EQ(set->count, 2);
  EXPECT_EQ(set->attributes[1]->id, 1);
  EXPECT_EQ(as_attid(set.get(), "c"), 1);
  EXPECT_EQ(as_attid(set.get(), "b"), -1);
  EXPECT_EQ(set->column_map, nullptr);
  EXPECT_EQ(set->column_map_size, 0);
  EXPECT_EQ(set->column_count, 0);
  // Id 2 was "c" before the removal; now ids end at 1 and the call must change nothing.
  EXPECT_EQ(as_attrem(set.get(), 2), nullptr);  // no such id
  EXPECT_EQ(set->count, 2);
  EXPECT_TRUE(disposed.empty());
  check_set(set.get());
}

TEST(Set, RemovingAllDisposesFromTheLast) {
  SetPtr set = make_set({"a", "b", "c"});
  // Id -1 removes all attributes through the deletion function, so there is none to hand back and
  // the result is null.
  EXPECT_EQ(as_attrem(set.get(), -1), nullptr);
  EXPECT_EQ(disposed, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(set->count, 0);
  EXPECT_EQ(set->table_size, 0u);
  EXPECT_EQ(set->attributes, nullptr);
  EXPECT_EQ(set->buckets, nullptr);
  EXPECT_EQ(as_attrem(set.get(), -1), nullptr);
  EXPECT_EQ(disposed.size(), 3u);
  // The emptied set takes attributes again.
  ASSERT_EQ(as_attadd(set.get(), att_create("d", ATT_REAL)), 0);
  check_set(set.get());
}

TEST(Set, DeletionDisposesFromTheLast) {
  SetPtr set = make_set({"a", "b", "c"});
  set.reset();
  EXPECT_EQ(disposed, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(Set, WithoutDeletionFunctionAttributesAreOnlyDetached) {
  AttPtr a(att_create("a", ATT_REAL));
  SetPtr set(as_create("s", nullptr));
  ASSERT_EQ(as_attadd(set.get(), a.get()), 0);
  set.reset();
  // `a` outlives the set and is released afterwards, so its owner must not still point to the
  // deleted set.
  EXPECT_EQ(a->owner, nullptr);
  EXPECT_EQ(a->id, -1);
}

TEST(Set, DeletingAnAttributeLeavesItsSet) {
  SetPtr set = make_set({"a", "b", "c"});
  // att_delete takes an owned attribute out of its set first; the set closes the gap without
  // calling its deletion function, which would dispose of it a second time.
  att_delete(set->attributes[0]);
  EXPECT_EQ(names_of(set.get()), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(disposed.empty());
  check_set(set.get());
}

TEST(Set, Target) {
  enum { N = DIR_NONE, I = DIR_ID, In = DIR_IN, O = DIR_OUT };
  struct Case {
    std::vector<int> dirs;  // of attributes a, b, c, ...
    const char* name;
    // Without a name, -1 accepts one DIR_OUT attribute or none, 1 falls back on the last attribute
    // if none is marked, and 0 allows no target and drops a marked one. A name overrides both the
    // mode and the directions.
    int mode;
    // With a target this is its id after the removals, otherwise the number of attributes left. In
    // case {In, N, O, In} the target c has id 2, and dropping b makes it 1.
    int result;
    // Needed because 0 is ambiguous: {N, I} gives it as an id, {N, N} as a count.
    bool target;                    // result is the target's id
    std::vector<std::string> kept;  // result -1: the set stays unchanged
    std::vector<std::string> dropped;
  } cases[] = {
      {{O, In, O}, nullptr, -1, -1},
      {{O, O}, nullptr, 1, -1},
      {{In, N, O, In}, nullptr, -1, 1, true, {"a", "c", "d"}, {"b"}},
      {{In, In, In}, nullptr, -1, 3, false, {"a", "b", "c"}},
      {{In, In, In}, nullptr, 1, 2, true, {"a", "b", "c"}},
      {{In, I, In}, nullptr, -1, 2, false, {"a", "c"}, {"b"}},
      {{In, In, O}, nullptr, 0, 2, false, {"a", "b"}, {"c"}},
      {{N, I}, nullptr, 1, 0, true, {"b"}, {"a"}},
      {{N, N}, nullptr, -1, 0, false, {}, {"a", "b"}},
      {{In, In, O}, "b", -1, 1, true, {"a", "b"}, {"c"}},
      {{N, In, In}, "a", 0, 0, true, {"a", "b", "c"}},
      {{In, In}, "z", 1, -1},
      {{}, nullptr, -1, -1},
      {{}, nullptr, 1, -1},
      {{}, "a", 1, -1},
      {{}, nullptr, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.dirs.size(); ++i)
      names.push_back(std::string(1, static_cast<char>('a' + i)));
    SetPtr set = make_set(names, c.dirs);
    // A dummy map shows whether the set was touched: failure keeps it, and success discards it
    // even where no attribute is dropped.
    set->column_map = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
    set->column_map_size = 1;
    set->column_count = 1;
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(as_target(set.get(), c.name, c.mode), c.result);
    EXPECT_EQ(disposed, c.dropped);
    // Failure has to be found before the first removal, since disposed attributes could not be
    // restored.
    if (c.result < 0) {
      EXPECT_EQ(names_of(set.get()), names);
      EXPECT_EQ(set->column_count, 1);
      continue;
    }
    EXPECT_EQ(names_of(set.get()), c.kept);
    EXPECT_EQ(set->column_map, nullptr);
    EXPECT_EQ(set->column_count, 0);
    check_set(set.get());
    // Exactly the target may carry DIR_OUT afterwards, and without a target none may.
    for (int i = 0; i < set->count; ++i)
      EXPECT_EQ(set->attributes[i]->direction == DIR_OUT,
                c.target && i == c.result)
          << i;
  }
}

TEST(Set, DirectionsAndMarks) {
  SetPtr set = make_set({"a", "b", "c"});
  as_setdir(set.get(), DIR_ID);
  as_setmark(set.get(), 5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(set->attributes[i]->direction, DIR_ID);
    EXPECT_EQ(set->attributes[i]->mark, 5);
  }
  set->attributes[1]->mark = -1;
  set->attributes[2]->mark = 9;
  // as_save and as_restore use one array element per attribute, in id order, so the array needs at
  // least `count` elements.
  int32_t saved[3] = {};
  as_save(set.get(), saved);
  EXPECT_EQ(std::vector<int32_t>(saved, saved + 3),
            (std::vector<int32_t>{5, -1, 9}));
  // The marks are overwritten first, so that the values seen below can only come from `saved`.
  as_setmark(set.get(), 0);
  as_restore(set.get(), saved);
  EXPECT_EQ(set->attributes[0]->mark, 5);
  EXPECT_EQ(set->attributes[1]->mark, -1);
  EXPECT_EQ(set->attributes[2]->mark, 9);
}

}  // namespace

// Editing attribute sets: adding several attributes, exchanging, permuting,
// cutting, copying and cloning them, and the rollback of copies when memory
// runs out.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "data/attset_check.h"
#include "data/attset_edit.h"
#include "data/attset_read.h"
#include "io/reader_support.h"

namespace {

using attcheck::AttPtr;
using attcheck::check_set;
using attcheck::current_of;
using attcheck::disposed;
using attcheck::give_column_map;
using attcheck::has_column_map;
using attcheck::make_set;
using attcheck::names_of;
using attcheck::nominal;
using attcheck::numbered;
using attcheck::numeric;
using attcheck::record_delete;
using attcheck::SetPtr;
using attcheck::values_of;
using Names = std::vector<std::string>;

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
      owned.emplace_back(att_create(n.c_str(), ATT_INTEGER));
      batch.push_back(owned.back().get());
    }
    EXPECT_EQ(
        as_attaddm(set.get(), batch.data(), static_cast<int>(batch.size())),
        c.result);
    check_set(set.get());
    EXPECT_EQ(names_of(set.get()), c.names);
    // On success the set has taken the attributes, so the smart pointers must let go or the
    // attributes would be deleted twice. After a refusal they still own them and free them.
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
  // The batch mixes an attribute owned by another set with a new one that has no owner. y must
  // leave from, which closes the gap, so z moves from id 2 to 1 and the column map there no longer
  // fits.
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
    // Exchanging an id with itself or with one past the end, here 3, must change nothing.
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
    // perm[k] is the old id of the attribute that moves to position k: {2, 0, 1} turns a b c into
    // c a b. A repeated, too large or negative id refuses the whole permutation.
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
    // A permutation that is carried out drops the map, even the identity; a refused one keeps it.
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
    // The first two are the names left in each set; the third lists the attributes deleted, in
    // order. With everything cut into dst, b is deleted because dst already has a b.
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
    // a and c get negative marks, so AS_MARKED passes over them; two different numbers show that
    // the sign counts, not the value. In the marked range of c and d, just d moves.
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
    // The source map survives when nothing was taken, which is when all four names remain. dst is
    // expected to keep its map because new attributes go to the end and the old ids hold.
    EXPECT_EQ(has_column_map(src.get()), c.src.size() == 4);
    EXPECT_TRUE(has_column_map(dst.get()));
    disposed.clear();
  }
  SetPtr set = make_set({"a", "b"});
  // Cutting a set into itself succeeds without effect: nothing may be deleted as a duplicate of
  // its own name.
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
    // With a and c marked out, the range of the first three leaves just b, which dst already has,
    // so the last case adds nothing.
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
  // The map has room for 16 entries but uses 4. The other 12 are left unset, so the comparison
  // below stops after 4.
  set->column_map_size = 16;
  set->column_map = static_cast<int32_t*>(std::malloc(16 * sizeof(int32_t)));
  int32_t map[] = {2, -1, 0, 1};
  std::copy(map, map + 4, set->column_map);
  set->column_count = 4;
  SetPtr clone(as_clone(set.get()));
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
  SetPtr copy(as_clone(empty.get()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->count, 0);
  EXPECT_EQ(copy->column_map, nullptr);
}

TEST(AsClone, DataReadsUseTheColumnMapOfTheHeaderRead) {
  SetPtr set = make_set({"a", "b", "c"});
  // The columns are in another order than the attributes, and x is unknown. The header read
  // records which attribute each column belongs to and skips x, so the row 3 9 1 2 gives c = 3, a
  // = 1 and b = 2. The string must outlive the reader, as fmemopen works on its buffer.
  std::string table = "c x a b\n3 9 1 2\n";
  readtest::ReaderPtr trd(trd_create());
  ASSERT_EQ(
      trd_open(trd.get(), fmemopen(table.data(), table.size(), "r"), "t.tab"),
      0);
  ASSERT_EQ(as_read(set.get(), trd.get(), READ_HEADER | READ_SKIP_UNKNOWN), 0);
  SetPtr clone(as_clone(set.get()));
  ASSERT_TRUE(clone);
  // The header line is already consumed, so this reads the data row and depends on the cloned map
  // to match columns with attributes.
  ASSERT_EQ(as_read(clone.get(), trd.get(), 0), 0);
  Names read;
  for (int i = 0; i < 3; ++i) read.push_back(current_of(clone->attributes[i]));
  EXPECT_EQ(read, (Names{"1", "2", "3"}));
  EXPECT_EQ(current_of(set->attributes[0]), "v");  // the original is apart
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
// The feature query sits in an inner condition, because a preprocessor without __has_feature can't
// parse it. The branch below asks for GCC's own macro instead.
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
  // The first number in statm is the total program size in pages, on Linux the same quantity that
  // RLIMIT_AS limits.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  rlimit now = old;
  // Just the soft limit is lowered. The hard limit stays, so the caller may raise the soft one
  // again by passing the returned value to setrlimit.
  now.rlim_cur =
      pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + extra;
  setrlimit(RLIMIT_AS, &now);
  return old;
}

Names long_values(const char* prefix, int n) {
  Names values;
  // The number in front keeps the values distinct; the padding makes each a little over 1000
  // bytes, so 30000 of them take some 30 MB.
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
  // Makes a the current value, so the check can see that the failed copy left it alone.
  dst->current.i = 0;
  rlimit old = limit_memory(4 << 20);
  int r = att_valcopy(dst, src, 0);
  // The limit goes back up first, because the checks allocate memory themselves.
  setrlimit(RLIMIT_AS, &old);
  // many[0] is looked up by name as well: a value taken back must be gone from the lookup too, not
  // just from the list.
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
  // Two clones of about 3 MB fit into 7 MB and the third does not, so the rollback has finished
  // clones to remove, not just the one that failed.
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
  // The child process keeps the limit away from the other tests. _Exit ends it without running
  // exit handlers or static destructors, and the empty pattern accepts any error output.
  EXPECT_EXIT(std::_Exit(valcopy_under_limit()), ::testing::ExitedWithCode(0),
              "");
}

TEST(AsAttcopy, RollsBackWhenMemoryRunsOut) {
  if (kSanitized) GTEST_SKIP() << "address space limits upset the sanitizer";
  EXPECT_EXIT(std::_Exit(attcopy_under_limit()), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace

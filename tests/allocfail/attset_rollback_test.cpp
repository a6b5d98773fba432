// Copies into attributes and sets when memory runs out, allocation by
// allocation: with each allocation of a copy made to fail in turn (alone,
// and with every later one), the copy either completes or fails with -1
// and leaves its target exactly as it was, sound, and able to take the same
// copy afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/attset.h"
#include "data/attset_check.h"
#include "data/attset_edit.h"
#include "support/allocfail.h"

namespace {

using attcheck::AttPtr;
using attcheck::names_of;
using attcheck::nominal;
using attcheck::SetPtr;
using attcheck::values_of;
using Names = std::vector<std::string>;

// Runs `copy` on a fresh target from `prepare` once clean to count its
// allocations, then once for each of them failing, alone and sticky;
// `check(result)` judges every run and returns whether the copy took
// place. At least one run must fail.
template <typename Prepare, typename Copy, typename Check>
void sweep_copy(const Prepare& prepare, const Copy& copy, const Check& check) {
  prepare();
  allocfail::arm({});
  const int clean = copy();
  const std::uint64_t count = allocfail::disarm();
  ASSERT_TRUE(check(clean));
  ASSERT_GT(count, 0u);
  int failed = 0;
  for (std::uint64_t n = 1; n <= count; ++n) {
    for (const bool sticky : {false, true}) {
      SCOPED_TRACE("allocation " + std::to_string(n) +
                   (sticky ? " and later" : ""));
      prepare();
      allocfail::arm({.fail_at = n, .sticky = sticky});
      const int result = copy();
      allocfail::disarm();
      if (!check(result)) ++failed;
    }
  }
  EXPECT_GT(failed, 0);
}

Names with(Names front, const Names& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

TEST(AttValcopyAllocfail, FailsWholeOrNotAtAll) {
  const Names values = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"};
  const AttPtr src(nominal("s", values));
  AttPtr dst;
  const auto prepare = [&] {
    dst.reset(nominal("d", {"a", "b"}));
    dst->current.i = 0;
  };
  const auto copy = [&] { return att_valcopy(dst.get(), src.get(), 0); };
  const auto check = [&](int result) {
    attcheck::check_att(dst.get());
    if (result == 0) {
      EXPECT_EQ(values_of(dst.get()), with({"a", "b"}, values));
      return true;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(values_of(dst.get()), (Names{"a", "b"}));
    EXPECT_EQ(dst->current.i, 0);
    EXPECT_LT(att_valid(dst.get(), "s0"), 0);
    EXPECT_EQ(att_valcopy(dst.get(), src.get(), 0), 0);  // room again
    EXPECT_EQ(values_of(dst.get()), with({"a", "b"}, values));
    return false;
  };
  sweep_copy(prepare, copy, check);
}

TEST(AsAttcopyAllocfail, FailsWholeOrNotAtAll) {
  SetPtr src(as_create("src", att_delete));
  for (const char* name : {"p", "q", "r"})
    ASSERT_EQ(as_attadd(src.get(), nominal(name, {"x", "y", "z"})), 0);
  SetPtr dst;
  const auto prepare = [&] {
    dst.reset(as_create("dst", att_delete));
    EXPECT_EQ(as_attadd(dst.get(), nominal("a", {})), 0);
  };
  const auto copy = [&] { return as_attcopy(dst.get(), src.get(), 0); };
  const auto check = [&](int result) {
    attcheck::check_set(dst.get());
    if (result == 0) {
      EXPECT_EQ(names_of(dst.get()), (Names{"a", "p", "q", "r"}));
      return true;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(names_of(dst.get()), Names{"a"});
    EXPECT_EQ(as_attcopy(dst.get(), src.get(), 0), 0);  // room again
    EXPECT_EQ(names_of(dst.get()), (Names{"a", "p", "q", "r"}));
    return false;
  };
  sweep_copy(prepare, copy, check);
}

}  // namespace

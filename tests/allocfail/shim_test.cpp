// The injection shim itself: what it counts, what a plan makes fail and
// how each form reports the failure, in this file and in the library.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "data/attset.h"
#include "io/tabread.h"
#include "support/allocfail.h"

namespace {

// One allocating form: true if it got memory (freed again), false if it
// reported the failure as that form does (null and ENOMEM, std::bad_alloc).
struct Form {
  const char* name;
  std::function<bool()> allocate;
};

// The result through a volatile pointer, so that no allocation is elided.
void* volatile g_sink;
void* kept(void* block) {
  g_sink = block;
  return block;
}

bool c_result(void* block) {
  g_sink = block;
  if (!block) return errno == ENOMEM ? false : (ADD_FAILURE(), false);
  std::free(block);
  return true;
}

template <typename New>
bool thrown(New allocate) {
  try {
    allocate();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

const Form kForms[] = {
    {"malloc", [] { return c_result(std::malloc(24)); }},
    {"calloc", [] { return c_result(std::calloc(3, 8)); }},
    {"realloc", [] { return c_result(std::realloc(nullptr, 24)); }},
    {"aligned_alloc", [] { return c_result(std::aligned_alloc(64, 64)); }},
    {"posix_memalign",
     [] {
       void* block = nullptr;
       const int r = posix_memalign(&block, 64, 64);
       if (r != 0) return r == ENOMEM ? false : (ADD_FAILURE(), false);
       std::free(block);
       return true;
     }},
    {"strdup", [] { return c_result(strdup("text")); }},
    {"strndup", [] { return c_result(strndup("text", 2)); }},
    {"fopen",
     [] {
       std::FILE* f = std::fopen("/dev/null", "r");
       if (!f) return errno == ENOMEM ? false : (ADD_FAILURE(), false);
       std::fclose(f);
       return true;
     }},
    {"open_memstream",
     [] {
       char* text = nullptr;
       std::size_t size = 0;
       std::FILE* f = open_memstream(&text, &size);
       if (!f) return errno == ENOMEM ? false : (ADD_FAILURE(), false);
       std::fclose(f);
       std::free(text);
       return true;
     }},
    {"new",
     [] {
       return thrown([] { ::operator delete(kept(::operator new(24))); });
     }},
    {"new[]",
     [] {
       return thrown([] { ::operator delete[](kept(::operator new[](24))); });
     }},
    {"new aligned",
     [] {
       return thrown([] {
         ::operator delete (kept(::operator new (64, std::align_val_t{64})),
                            std::align_val_t{64});
       });
     }},
    {"new[] aligned",
     [] {
       return thrown([] {
         ::operator delete[](kept(::operator new[](64, std::align_val_t{64})),
                             std::align_val_t{64});
       });
     }},
    {"new nothrow",
     [] {
       void* block = kept(::operator new(24, std::nothrow));
       ::operator delete(block);
       return block != nullptr;
     }},
    {"new[] nothrow",
     [] {
       void* block = kept(::operator new[](24, std::nothrow));
       ::operator delete[](block);
       return block != nullptr;
     }},
    {"new aligned nothrow",
     [] {
       void* block =
           kept(::operator new (64, std::align_val_t{64}, std::nothrow));
       ::operator delete (block, std::align_val_t{64});
       return block != nullptr;
     }},
    {"new[] aligned nothrow",
     [] {
       void* block =
           kept(::operator new[](64, std::align_val_t{64}, std::nothrow));
       ::operator delete[](block, std::align_val_t{64});
       return block != nullptr;
     }},
    {"std::string",
     [] { return thrown([] { g_sink = std::string(100, 'x').data(); }); }},
};

// Every form counts as one allocation and fails when its number comes: of
// three calls the second fails, the first and third get memory.
TEST(AllocfailShim, EveryFormCountsAndFailsAtItsNumber) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    bool got[3];
    std::uint64_t counted;
    {
      allocfail::Scope scope({.fail_at = 2});
      for (bool& g : got) g = form.allocate();
      counted = allocfail::count();
      EXPECT_EQ(allocfail::fired(), 1u);
    }
    EXPECT_EQ(counted, 3u);
    EXPECT_TRUE(got[0]);
    EXPECT_FALSE(got[1]);
    EXPECT_TRUE(got[2]);
  }
}

// Sticky: the numbered allocation and every later one fail; by size: only
// those at least as large; unarmed: nothing fails and nothing is counted.
TEST(AllocfailShim, StickyAndSizePlans) {
  const Form& form = kForms[0];  // malloc of 24 bytes
  {
    allocfail::Scope scope({.fail_at = 2, .sticky = true});
    EXPECT_TRUE(form.allocate());
    EXPECT_FALSE(form.allocate());
    EXPECT_FALSE(form.allocate());
    EXPECT_EQ(allocfail::fired(), 2u);
  }
  {
    allocfail::Scope scope({.min_size = 1000});
    EXPECT_TRUE(c_result(std::malloc(999)));
    EXPECT_FALSE(c_result(std::malloc(1000)));
    EXPECT_FALSE(thrown([] { g_sink = std::string(5000, 'x').data(); }));
    EXPECT_TRUE(c_result(std::malloc(10)));
    EXPECT_EQ(allocfail::fired(), 2u);
  }
  const std::uint64_t counted = allocfail::count();
  EXPECT_TRUE(form.allocate());
  EXPECT_EQ(allocfail::count(), counted);
}

// The library's own calls are caught (its malloc through --wrap, its
// nothrow new through the replacement), and so are those of other threads.
TEST(AllocfailShim, CatchesTheLibraryAndOtherThreads) {
  {
    allocfail::Scope scope({.fail_at = 1});
    EXPECT_EQ(as_create("set", nullptr), nullptr);  // malloc
    EXPECT_EQ(allocfail::count(), 1u);
  }
  {
    allocfail::Scope scope({.fail_at = 1});
    EXPECT_EQ(trd_create(), nullptr);  // nothrow new
  }
  {
    // The thread's state is the first allocation, the worker's the second.
    allocfail::Scope scope({.fail_at = 2, .sticky = true});
    bool got = true;
    std::thread([&got] { got = c_result(std::malloc(24)); }).join();
    EXPECT_FALSE(got);
  }
  AttributeSet* set = as_create("set", nullptr);
  ASSERT_NE(set, nullptr);
  as_delete(set);
}

}  // namespace

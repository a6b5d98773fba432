// The pool's threads: a set of stacks and buffers given back is taken again
// by the next pool that fits in it (its buffers' bytes still there), a
// larger pool gets a set of its own and the larger set is kept, and a
// thread runs on the stack of its worker.
#include "tool/pool_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace {

TEST(PoolMemory, TheKeptSetIsTakenByThePoolsThatFitInIt) {
  std::unique_ptr<WorkerMemory> small = pool_take_memory(3);
  ASSERT_NE(small, nullptr);
  ASSERT_GE(small->count, 3u);
  ASSERT_GE(small->buffers.size(), 3u);
  small->buffers[2].assign(100, 7);
  const unsigned char* stacks = small->stacks;
  pool_keep_memory(std::move(small));

  std::unique_ptr<WorkerMemory> again = pool_take_memory(2);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->stacks, stacks);
  ASSERT_EQ(again->buffers[2].size(), 100u);
  EXPECT_EQ(again->buffers[2][99], 7);
  // While it is taken, and for more workers than it has, a set of its own.
  std::unique_ptr<WorkerMemory> large = pool_take_memory(again->count + 2);
  ASSERT_NE(large, nullptr);
  EXPECT_NE(large->stacks, stacks);
  const unsigned char* large_stacks = large->stacks;
  pool_keep_memory(std::move(again));
  pool_keep_memory(std::move(large));
  std::unique_ptr<WorkerMemory> kept = pool_take_memory(1);
  EXPECT_EQ(kept->stacks, large_stacks);
  pool_keep_memory(std::move(kept));
}

void* local_address(void* out) {
  int local = 0;
  *static_cast<std::uintptr_t*>(out) = reinterpret_cast<std::uintptr_t>(&local);
  return nullptr;
}

TEST(PoolMemory, AThreadRunsOnItsWorkersStack) {
  std::unique_ptr<WorkerMemory> memory = pool_take_memory(4);
  for (std::size_t w : {0u, 3u}) {
    std::uintptr_t at = 0;
    const pthread_t thread = pool_thread_start(*memory, w, &local_address, &at);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    const auto low = reinterpret_cast<std::uintptr_t>(memory->stack(w));
    EXPECT_GE(at, low) << w;
    EXPECT_LT(at, low + WorkerMemory::kStackBytes) << w;
  }
  pool_keep_memory(std::move(memory));
}

}  // namespace

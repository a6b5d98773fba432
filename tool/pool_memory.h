// The worker pool's threads: their stacks and read buffers, kept from one
// pool to the next, and the start of a thread on its stack.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <vector>

// Stacks for `count` workers (each above a guard) from one mapping, and a
// read buffer per worker.
struct WorkerMemory {
  static constexpr std::size_t kStackBytes = std::size_t{8} << 20;
  static constexpr std::size_t kGuardBytes = std::size_t{64} << 10;

  unsigned char* stacks = nullptr;
  std::size_t count = 0;                            // stacks
  std::vector<std::vector<unsigned char>> buffers;  // per worker

  WorkerMemory() = default;
  WorkerMemory(const WorkerMemory&) = delete;
  WorkerMemory& operator=(const WorkerMemory&) = delete;
  ~WorkerMemory();
  // The lowest byte of `worker`'s stack.
  [[nodiscard]] unsigned char* stack(std::size_t worker) const {
    return stacks + worker * (kStackBytes + kGuardBytes) + kGuardBytes;
  }
};

// The kept memory where it has room for `threads` workers, else new memory;
// throws std::bad_alloc where that cannot be had.
[[nodiscard]] std::unique_ptr<WorkerMemory> pool_take_memory(
    std::size_t threads);

// Keeps `memory` for the next pool (of two, the larger), once its threads
// have been joined.
void pool_keep_memory(std::unique_ptr<WorkerMemory> memory) noexcept;

// Starts `run(arg)` on a thread with `worker`'s stack of `memory`; throws
// std::system_error where the thread cannot start, as std::thread does.
[[nodiscard]] pthread_t pool_thread_start(const WorkerMemory& memory,
                                          std::size_t worker,
                                          void* (*run)(void*), void* arg);

// The pool's workers run on stacks of their own mapping and read into
// buffers that outlive the pool: a worker that gave its buffer back, and
// glibc giving back a stack's pages at a thread's end and unmapping stacks
// at the join, made system calls that each waited for every core, during a
// pass's last reductions. One pool at a time holds a set; the holder keeps
// the larger of two sets given back, and the process's end frees it at once.
// A guard below each stack turns an overflow into a fault.
#include "tool/pool_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

namespace {

constexpr std::size_t kSlotBytes =
    WorkerMemory::kStackBytes + WorkerMemory::kGuardBytes;

std::mutex kept_mutex;
std::unique_ptr<WorkerMemory>* kept_memory = nullptr;  // never freed

}  // namespace

WorkerMemory::~WorkerMemory() {
  if (stacks) munmap(stacks, count * kSlotBytes);
}

std::unique_ptr<WorkerMemory> pool_take_memory(std::size_t threads) {
  std::unique_ptr<WorkerMemory> memory;
  {
    const std::lock_guard<std::mutex> lock(kept_mutex);
    if (kept_memory) memory = std::move(*kept_memory);
  }
  if (!memory || memory->count < threads) {
    memory = std::make_unique<WorkerMemory>();
    if (threads > SIZE_MAX / kSlotBytes) throw std::bad_alloc();
    void* map =
        mmap(nullptr, threads * kSlotBytes, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    memory->stacks = static_cast<unsigned char*>(map);
    memory->count = threads;
    for (std::size_t w = 0; w < threads; ++w)
      if (mprotect(memory->stack(w) - WorkerMemory::kGuardBytes,
                   WorkerMemory::kGuardBytes, PROT_NONE) != 0)
        throw std::bad_alloc();
  }
  if (memory->buffers.size() < threads) memory->buffers.resize(threads);
  return memory;
}

void pool_keep_memory(std::unique_ptr<WorkerMemory> memory) noexcept {
  if (!memory) return;
  const std::lock_guard<std::mutex> lock(kept_mutex);
  if (!kept_memory)
    kept_memory = new (std::nothrow) std::unique_ptr<WorkerMemory>;
  if (!kept_memory) return;
  if (!*kept_memory || (*kept_memory)->count < memory->count)
    *kept_memory = std::move(memory);
}

pthread_t pool_thread_start(const WorkerMemory& memory, std::size_t worker,
                            void* (*run)(void*), void* arg) {
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  pthread_t thread{};
  if (error == 0) {
    error = pthread_attr_setstack(&attr, memory.stack(worker),
                                  WorkerMemory::kStackBytes);
    if (error == 0) error = pthread_create(&thread, &attr, run, arg);
    pthread_attr_destroy(&attr);
  }
  if (error != 0)
    throw std::system_error(error, std::generic_category(), "pthread_create");
  return thread;
}

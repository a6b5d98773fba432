// The injection shim. Unarmed, every function passes straight through to
// the real allocator (the C library's, or a sanitizer's) at the cost of one
// atomic load. Armed, each allocation takes the next number of one atomic
// counter and the plan decides, from its number and size, whether it fails:
// operator new then throws std::bad_alloc (the nothrow forms return null),
// the C functions return null with errno ENOMEM. The plan is written before
// the armed flag is set (release) and read after it is seen (acquire), so
// worker threads see a whole plan. Every operator delete form frees with
// free(), as every operator new form allocates with the real malloc or
// posix_memalign.
#include "support/allocfail.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void* __real_aligned_alloc(std::size_t alignment, std::size_t size);
int __real_posix_memalign(void** out, std::size_t alignment, std::size_t size);
char* __real_strdup(const char* text);
char* __real_strndup(const char* text, std::size_t size);
std::FILE* __real_fopen(const char* name, const char* mode);
std::FILE* __real_open_memstream(char** text, std::size_t* size);
}

namespace {

std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_count{0};
std::atomic<std::uint64_t> g_fired{0};
allocfail::Plan g_plan;

// True if the allocation of `size` bytes asked for now must fail.
bool refuse(std::size_t size) {
  if (!g_armed.load(std::memory_order_acquire)) return false;
  const std::uint64_t n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
  const allocfail::Plan& p = g_plan;
  const bool by_number =
      p.fail_at != 0 && (n == p.fail_at || (p.sticky && n > p.fail_at));
  const bool by_size = p.min_size != 0 && size >= p.min_size;
  if (!by_number && !by_size) return false;
  g_fired.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void* plain_new(std::size_t size) noexcept {
  if (refuse(size)) return nullptr;
  return __real_malloc(size ? size : 1);
}

void* aligned_new(std::size_t size, std::align_val_t alignment) noexcept {
  if (refuse(size)) return nullptr;
  void* block = nullptr;
  std::size_t a = static_cast<std::size_t>(alignment);
  if (a < sizeof(void*)) a = sizeof(void*);
  if (__real_posix_memalign(&block, a, size ? size : 1) != 0) return nullptr;
  return block;
}

void* checked(void* block) {
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

namespace allocfail {

void arm(const Plan& plan) {
  g_armed.store(false, std::memory_order_release);
  g_plan = plan;
  g_count.store(0, std::memory_order_relaxed);
  g_fired.store(0, std::memory_order_relaxed);
  g_armed.store(true, std::memory_order_release);
}

std::uint64_t disarm() {
  g_armed.store(false, std::memory_order_release);
  return g_count.load(std::memory_order_relaxed);
}

std::uint64_t count() { return g_count.load(std::memory_order_relaxed); }

std::uint64_t fired() { return g_fired.load(std::memory_order_relaxed); }

}  // namespace allocfail

// The C functions, reached through the linker's --wrap=NAME.
extern "C" {

void* __wrap_malloc(std::size_t size) {
  if (refuse(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(size);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (refuse(count * size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_calloc(count, size);
}

void* __wrap_realloc(void* block, std::size_t size) {
  if (size != 0 && refuse(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_realloc(block, size);
}

void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size) {
  if (refuse(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_aligned_alloc(alignment, size);
}

int __wrap_posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (refuse(size)) return ENOMEM;
  return __real_posix_memalign(out, alignment, size);
}

char* __wrap_strdup(const char* text) {
  if (refuse(std::strlen(text) + 1)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_strdup(text);
}

char* __wrap_strndup(const char* text, std::size_t size) {
  if (refuse(strnlen(text, size) + 1)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_strndup(text, size);
}

std::FILE* __wrap_fopen(const char* name, const char* mode) {
  if (refuse(sizeof(std::FILE))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_fopen(name, mode);
}

std::FILE* __wrap_open_memstream(char** text, std::size_t* size) {
  if (refuse(sizeof(std::FILE))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_open_memstream(text, size);
}

}  // extern "C"

// Every replaceable form of operator new and delete.
void* operator new(std::size_t size) { return checked(plain_new(size)); }
void* operator new[](std::size_t size) { return checked(plain_new(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return plain_new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return plain_new(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return checked(aligned_new(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return checked(aligned_new(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return aligned_new(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return aligned_new(size, alignment);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}

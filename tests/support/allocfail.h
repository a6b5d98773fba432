// Allocation-failure injection for the tests of one binary: every operator
// new (all replaceable forms) and the C functions that allocate (malloc,
// calloc, realloc, aligned_alloc, posix_memalign, strdup, strndup, fopen,
// open_memstream) pass through one counter, and a plan says which of them
// fail. The C functions are caught by the linker's --wrap (see
// ALLOCFAIL_WRAP_OPTIONS in CMakeLists.txt); a binary links the shim and
// those options together.
#pragma once

#include <cstddef>
#include <cstdint>

namespace allocfail {

// Which allocations fail while a plan is armed. Allocations are numbered
// from 1 in the order they are asked for (from any thread) after arm().
struct Plan {
  std::uint64_t fail_at = 0;  // this allocation fails (0: none by number)
  bool sticky = false;        // every later one fails too
  std::size_t min_size = 0;   // every one of at least this many bytes fails
                              // (0: none by size)
};

// Starts counting from zero with `plan`; replaces an armed plan.
void arm(const Plan& plan);
// Stops counting and failing; returns the allocations counted since arm().
std::uint64_t disarm();
// The allocations counted since arm(), armed or not.
[[nodiscard]] std::uint64_t count();
// The allocations made to fail since arm().
[[nodiscard]] std::uint64_t fired();

// Arms `plan` for the scope of the object; disarms on destruction.
class Scope {
 public:
  explicit Scope(const Plan& plan) { arm(plan); }
  ~Scope() { disarm(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace allocfail

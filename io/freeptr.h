// The owner of blocks allocated with malloc, calloc or realloc: the one
// freeing pointer that every module and tool shares.
#pragma once

#include <cstdlib>
#include <memory>

// Releases a block with std::free (a null one is ignored).
struct FreeDeleter {
  void operator()(void* block) const noexcept { std::free(block); }
};
// Owns a malloc'ed object or array (FreePtr<double[]> for vectors).
template <class T>
using FreePtr = std::unique_ptr<T, FreeDeleter>;

#pragma once

#include <SDL.h>

#include <cstddef>

namespace veltra {

// Makes SDL's own allocations of `threshold` bytes or more
// fail while it lives, as when memory runs out.
class LargeSdlAllocationsFail {
 public:
  explicit LargeSdlAllocationsFail(size_t threshold) {
    SDL_GetMemoryFunctions(&malloc_, &calloc_, &realloc_, &free_);
    limit = threshold;
    SDL_SetMemoryFunctions(
        [](size_t size) { return size >= limit ? nullptr : malloc_(size); },
        [](size_t count, size_t size) {
          return count * size >= limit ? nullptr : calloc_(count, size);
        },
        [](void* p, size_t size) { return size >= limit ? nullptr : realloc_(p, size); },
        [](void* p) { free_(p); });
  }
  ~LargeSdlAllocationsFail() { SDL_SetMemoryFunctions(malloc_, calloc_, realloc_, free_); }

 private:
  static inline SDL_malloc_func malloc_ = nullptr;
  static inline SDL_calloc_func calloc_ = nullptr;
  static inline SDL_realloc_func realloc_ = nullptr;
  static inline SDL_free_func free_ = nullptr;
  static inline size_t limit = 0;
};

}  // namespace veltra

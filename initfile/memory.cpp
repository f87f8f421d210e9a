#include "memory.h"

#include <cstdlib>

#include "platform/test_seam.h"

namespace initfile::detail {

void* ini_allocate(std::size_t size) { return KIV_ALLOCATION_FAILS() ? nullptr : std::malloc(size); }

void* ini_reallocate(void* block, std::size_t size) {
  return KIV_ALLOCATION_FAILS() ? nullptr : std::realloc(block, size);
}

void ini_release(void* block) { std::free(block); }

}  // namespace initfile::detail

// The library's heap, in one place so that tests can make it run out.
#pragma once

#include <cstddef>

namespace initfile::detail {

void* ini_allocate(std::size_t size);
// Like realloc: null on failure, and `block` is then left as it was.
void* ini_reallocate(void* block, std::size_t size);
void ini_release(void* block);

}  // namespace initfile::detail

// The library's heap, in one place so that tests can make it run out.
#pragma once

#include <cstddef>

namespace kiv {

void* ini_allocate(std::size_t size);
// Like realloc: null on failure, and `block` is then left as it was.
void* ini_reallocate(void* block, std::size_t size);
void ini_release(void* block);

#if defined(KIV_TEST_SEAMS)
// Tests only: the nth allocation from now on fails (1 = the next one),
// 0 turns the failure off. Returns how many allocations were made since
// the last call up to and including the failing one: less than the nth
// means the failure never came, so a test can tell when it has failed
// every allocation in turn.
long ini_fail_nth_allocation(long nth);
#endif

}  // namespace kiv

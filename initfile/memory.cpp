#include "memory.h"

#include <cstdlib>

namespace kiv {
namespace {

#if defined(KIV_TEST_SEAMS)
long allocations_until_failure = 0;  // 0: never fail
long allocations_made = 0;           // counted only while a failure is armed

// Unarmed, nothing is written, so threads that each work on their own
// documents share nothing here.
bool allocation_fails() {
  if (allocations_until_failure == 0) return false;
  ++allocations_made;
  return --allocations_until_failure == 0;
}
#else
constexpr bool allocation_fails() { return false; }
#endif

}  // namespace

void* ini_allocate(std::size_t size) { return allocation_fails() ? nullptr : std::malloc(size); }

void* ini_reallocate(void* block, std::size_t size) {
  return allocation_fails() ? nullptr : std::realloc(block, size);
}

void ini_release(void* block) { std::free(block); }

#if defined(KIV_TEST_SEAMS)
long ini_fail_nth_allocation(long nth) {
  const long made = allocations_made;
  allocations_made = 0;
  allocations_until_failure = nth > 0 ? nth : 0;
  return made;
}
#endif

}  // namespace kiv

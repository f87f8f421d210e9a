// The counters behind the seams, compiled into test builds only.
#include "seams.h"

namespace initfile::test {
namespace {

struct ArmedFault {
  int calls_left = 0;  // before the injected failure; 0 means none armed
  PlatformErrorKind kind = PlatformErrorKind::Other;
};
// Unarmed, nothing is written, so threads share nothing here.
ArmedFault armed[static_cast<int>(PlatformOp::Count)];

long allocations_until_failure = 0;  // 0: never fail
long allocations_made = 0;           // counted only while a failure is armed

}  // namespace

void plat_fail_nth(PlatformOp op, int nth, PlatformErrorKind kind) {
  armed[static_cast<int>(op)] = {nth > 0 ? nth : 0, kind};
}

PlatformError fault_due(PlatformOp op) {
  ArmedFault& fault = armed[static_cast<int>(op)];
  if (fault.calls_left == 0 || --fault.calls_left != 0) return 0;
  return platform::plat_error_of_kind(fault.kind);
}

long ini_fail_nth_allocation(long nth) {
  const long made = allocations_made;
  allocations_made = 0;
  allocations_until_failure = nth > 0 ? nth : 0;
  return made;
}

bool allocation_fails() {
  if (allocations_until_failure == 0) return false;
  ++allocations_made;
  return --allocations_until_failure == 0;
}

}  // namespace initfile::test

#include "fault.h"

namespace {
// Calls of each operation left before the injected failure; 0 means none armed.
int calls_until_failure[static_cast<int>(PlatformOp::Count)];
}  // namespace

void plat_fail_nth(PlatformOp op, int nth) { calls_until_failure[static_cast<int>(op)] = nth > 0 ? nth : 0; }

bool plat_fault_due(PlatformOp op) {
  int& left = calls_until_failure[static_cast<int>(op)];
  if (left == 0) return false;
  return --left == 0;
}

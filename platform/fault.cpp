// The fault-injection counters of plat_fail_nth, compiled into test builds.
#include "fault.h"

namespace kiv {
namespace {

struct ArmedFault {
  int calls_left = 0;  // before the injected failure; 0 means none armed
  PlatformErrorKind kind = PlatformErrorKind::Other;
};
// Unarmed, nothing is written, so threads share nothing here.
ArmedFault armed[static_cast<int>(PlatformOp::Count)];

}  // namespace

void plat_fail_nth(PlatformOp op, int nth, PlatformErrorKind kind) {
  armed[static_cast<int>(op)] = {nth > 0 ? nth : 0, kind};
}

bool plat_fault_due(PlatformOp op) {
  ArmedFault& fault = armed[static_cast<int>(op)];
  if (fault.calls_left == 0 || --fault.calls_left != 0) return false;
  plat_set_last_error(plat_error_of_kind(fault.kind));
  return true;
}

}  // namespace kiv

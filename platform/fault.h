// The backends' side of the fault-injection seam. In a build with
// KIV_TEST_SEAMS the tests can make chosen calls fail (test_seams.h);
// everywhere else no call is ever chosen and the checks compile away.
#pragma once

#include "platform.h"
#include "test_seams.h"

namespace kiv {

#if defined(KIV_TEST_SEAMS)
// True when this call of `op` is the one chosen to fail; the thread's last
// error is then set as the test asked.
bool plat_fault_due(PlatformOp op);
#else
constexpr bool plat_fault_due(PlatformOp) { return false; }
#endif

}  // namespace kiv

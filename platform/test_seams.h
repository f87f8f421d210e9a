// Fault injection for tests, present only in builds with KIV_TEST_SEAMS:
// the library that is installed and the program that is shipped have none.
#pragma once

#include "platform.h"

namespace kiv {

enum class PlatformOp { Read, Write, Flush, Replace, CreateNew, CopyInto, Count };

// The nth call of `op` from now on fails (1 = the next call) with an error
// of `kind`; 0 turns it off. Both backends honour it.
void plat_fail_nth(PlatformOp op, int nth, PlatformErrorKind kind = PlatformErrorKind::Other);

}  // namespace kiv

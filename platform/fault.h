// Shared by the backends: the fault-injection counters of plat_fail_nth.
#pragma once

#include "platform.h"

// True when this call of `op` is the one chosen to fail.
bool plat_fault_due(PlatformOp op);

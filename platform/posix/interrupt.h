// The signals the POSIX backend treats as interrupts: the program's handler
// in program_posix.cpp removes the new file being written on each of them,
// and platform_posix.cpp holds them off while that file is recorded.
#pragma once

#include <signal.h>

namespace initfile::platform {

inline constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace initfile::platform

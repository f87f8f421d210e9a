// The Win32 backend's side of a console event (Ctrl+C, Ctrl+Break, the
// console closing), which comes on a thread of its own: shared by the
// backend and the program's handler in program_win32.cpp.
#pragma once

#include <atomic>

namespace initfile::platform {

// Made ready before the handler is installed; `writing` tells whether a
// new file is being written (the program's temporary hook keeps it).
void plat_interrupt_prepare(const std::atomic<bool>& writing);

// Called by the handler: asks the thread placing files to remove the new
// file it is writing, or to end the rewrite in place it holds signals for
// (plat_hold_signals), and waits until it has, at most `milliseconds`.
// That thread then waits for the process to end.
void plat_interrupt_and_wait(unsigned milliseconds);

}  // namespace initfile::platform

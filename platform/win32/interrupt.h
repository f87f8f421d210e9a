// The Win32 backend's side of a console event (Ctrl+C, Ctrl+Break, the
// console closing), which comes on a thread of its own: shared by the
// backend and the program's handler in program_win32.cpp.
#pragma once

namespace initfile::platform {

// Made ready before the handler is installed.
void plat_interrupt_prepare();

// Called by the handler: asks the thread placing files to remove the new
// file it is `writing`, and waits until it has, at most `milliseconds`.
// That thread then waits for the process to end.
void plat_interrupt_and_wait(unsigned milliseconds, bool writing);

}  // namespace initfile::platform

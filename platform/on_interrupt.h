// The one call of the programs' platform layer that a program on the
// public header alone (the initfile command) makes. It declares nothing of
// the platform layer itself.
#pragma once

namespace initfile::platform {

// From now on, an interrupt (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C,
// Ctrl+Break and closing the console) removes the new file being written
// before the process ends, as the interrupt would have ended it (on
// Windows with STATUS_CONTROL_C_EXIT). A signal that was ignored when the
// program started stays ignored.
void plat_remove_temporary_on_interrupt();

}  // namespace initfile::platform

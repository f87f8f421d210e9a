// The platform calls only the installer program makes: where it runs from
// and what console it has. Compiled into the program and its tests, not
// into the library.
#pragma once

#include <cstddef>

namespace initfile::platform {

// Writes the running program's full path into `buffer` (of `size` bytes)
// and returns its length, or 0 when it cannot be had or does not fit.
std::size_t plat_executable_path(char* buffer, std::size_t size);

// True when the console this program writes to belongs to it alone: it
// was started by a double click, and its window closes when it ends.
bool plat_console_is_own();

}  // namespace initfile::platform

// The platform calls only the programs (the installer and the initfile
// command) make: where they run from, what console they have, the release
// record, the new files earlier runs left behind, and interrupts. Compiled
// into the programs and their tests, not into the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "on_interrupt.h"
#include "platform.h"

namespace initfile::platform {

// Writes the running program's full path into `buffer` (of `size` bytes)
// and returns its length, or 0 when it cannot be had or does not fit.
std::size_t plat_executable_path(char* buffer, std::size_t size);

// Writes `path` made absolute into `buffer` (of `size` bytes): a relative
// path joined to the current directory (GetFullPathName on Windows, which
// also resolves . and .. as the system does). An error when the current
// directory cannot be had or the result does not fit (NameTooLong).
PlatformError plat_absolute_path(const char* path, char* buffer, std::size_t size);

// False when the arguments after the program's name hold a character that
// the process's code page cannot represent: their narrow form then holds
// another character in its place (Windows, where the system keeps them
// as UTF-16). True where arguments are bytes.
bool plat_arguments_fit_code_page();

// True when the console this program writes to belongs to it alone: it
// was started by a double click, and its window closes when it ends.
bool plat_console_is_own();

// Opens `path` for reading without waiting for anything (a named pipe
// would wait for a writer) and says what it is: `kind`, and for a regular
// file its `size`. A file of another kind is closed again.
PlatformError plat_open_examined(const char* path, PlatformFile& file, PlatformFileKind& kind,
                                 std::uint64_t& size);

}  // namespace initfile::platform

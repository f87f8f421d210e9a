// Win32 backend of the installer's own platform calls.
#include <windows.h>

#include "../program.h"

namespace initfile::platform {

std::size_t plat_executable_path(char* buffer, std::size_t size) {
  if (size == 0 || size > MAXDWORD) return 0;
  const DWORD length = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  // A result that fills the whole buffer means the path was cut short.
  if (length == 0 || length >= size) return 0;
  return length;
}

bool plat_console_is_own() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace initfile::platform

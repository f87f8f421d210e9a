// POSIX backend of the installer's own platform calls.
#include <unistd.h>

#include "../program.h"

namespace initfile::platform {

std::size_t plat_executable_path(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  const ssize_t length = ::readlink("/proc/self/exe", buffer, size);
  // A path that fills the whole buffer may have been cut short.
  if (length <= 0 || static_cast<std::size_t>(length) >= size) return 0;
  buffer[length] = '\0';
  return static_cast<std::size_t>(length);
}

// A console window of its own is a Windows thing.
bool plat_console_is_own() { return false; }

}  // namespace initfile::platform

// POSIX backend of the installer's own platform calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "../program.h"
#include "../replacement_steps.h"
#include "initfile/initfile.h"
#include "interrupt.h"

namespace initfile::platform {
namespace {

// The new file being written, as the library's hook tells it: written
// only with signals held off, so that the handler never sees half a path.
std::atomic<bool> recorded{false};
char recorded_path[kPathLimit];

void record_temporary(const char* path) {
  recorded = false;
  if (path == nullptr) return;
  std::memcpy(recorded_path, path, std::strlen(path) + 1);
  recorded = true;
}

// Removes the new file being written, then ends the process as the signal
// would have. Only async-signal-safe calls.
void remove_temporary_and_end(int signal) {
  if (recorded) ::unlink(recorded_path);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(signal, &default_action, nullptr);
  sigset_t this_signal;
  sigemptyset(&this_signal);
  sigaddset(&this_signal, signal);
  ::sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);
  ::raise(signal);
}

}  // namespace

std::size_t plat_executable_path(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  const ssize_t length = ::readlink("/proc/self/exe", buffer, size);
  // A path that fills the whole buffer may have been cut short.
  if (length <= 0 || static_cast<std::size_t>(length) >= size) return 0;
  buffer[length] = '\0';
  return static_cast<std::size_t>(length);
}

PlatformError plat_absolute_path(const char* path, char* buffer, std::size_t size) {
  const std::size_t length = std::strlen(path);
  std::size_t at = 0;
  if (path[0] != '/') {
    if (::getcwd(buffer, size) == nullptr) return errno == ERANGE ? ENAMETOOLONG : errno;
    at = std::strlen(buffer);
    if (at > 0 && buffer[at - 1] != '/' && at + 1 < size) buffer[at++] = '/';
  }
  if (at + length >= size) return ENAMETOOLONG;
  std::memcpy(buffer + at, path, length + 1);
  return 0;
}

bool plat_arguments_fit_code_page() { return true; }

// A console window of its own is a Windows thing.
bool plat_console_is_own() { return false; }

PlatformError plat_open_examined(const char* path, PlatformFile& file, PlatformFileKind& kind,
                                 std::uint64_t& size) {
  file = kInvalidFile;
  kind = PlatformFileKind::Missing;
  size = 0;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const PlatformError error = errno;
    ::close(fd);
    return error;
  }
  kind = S_ISREG(info.st_mode)   ? PlatformFileKind::Regular
         : S_ISDIR(info.st_mode) ? PlatformFileKind::Directory
                                 : PlatformFileKind::Other;
  if (kind != PlatformFileKind::Regular) {
    ::close(fd);
    return 0;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  file = fd;
  return 0;
}

void plat_remove_temporary_on_interrupt() {
  struct sigaction handler {};
  handler.sa_handler = remove_temporary_and_end;
  sigemptyset(&handler.sa_mask);
  for (const int signal : kInterruptSignals)
    sigaddset(&handler.sa_mask, signal);
  ini_set_temporary_hook(record_temporary);
  for (const int signal : kInterruptSignals) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
      ::sigaction(signal, &handler, nullptr);
  }
}

}  // namespace initfile::platform

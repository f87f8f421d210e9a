// POSIX backend: gives every caller the results the Win32 calls give on
// Windows (a directory cannot be opened as a file, a file we may not write
// is not replaced, and so on).
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../error_table.h"
#include "../fault.h"
#include "../platform.h"

namespace kiv {
namespace {

// The first code of each kind stands for it.
constexpr ErrorCodeKind kErrorKinds[] = {
    {EIO, PlatformErrorKind::Other},           {EEXIST, PlatformErrorKind::AlreadyExists},
    {EACCES, PlatformErrorKind::AccessDenied}, {ENOENT, PlatformErrorKind::NotFound},
    {ENOTDIR, PlatformErrorKind::NotFound},    {ENAMETOOLONG, PlatformErrorKind::NameTooLong},
    {ENOMEM, PlatformErrorKind::OutOfMemory},
};

int descriptor(PlatformFile file) { return static_cast<int>(file); }

PlatformFile open_for_writing(const char* path, int extra_flags, mode_t mode) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, mode);
  return fd < 0 ? kInvalidFile : fd;
}

// Moves all bytes of `source` to `target` inside the kernel where it can.
bool copy_contents(int source, int target, off_t size) {
  off_t done = 0;
  while (done < size) {
    const ssize_t moved =
        ::copy_file_range(source, nullptr, target, nullptr, static_cast<std::size_t>(size - done), 0);
    if (moved > 0) {
      done += moved;
      continue;
    }
    if (moved == 0) {  // the source shrank under us
      errno = EIO;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    // File systems that cannot copy between themselves: sendfile instead.
    while (done < size) {
      const ssize_t sent = ::sendfile(target, source, nullptr, static_cast<std::size_t>(size - done));
      if (sent < 0 && errno == EINTR) continue;
      if (sent == 0) errno = EIO;
      if (sent <= 0) return false;
      done += sent;
    }
  }
  return true;
}

// Opens `source` for copying: a regular file only. Without O_NONBLOCK,
// opening a named pipe would wait for a writer before it could be refused;
// regular files ignore the flag.
int open_copy_source(const char* source, struct stat& info) {
  const int in = ::open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return -1;
  if (::fstat(in, &info) == 0 && S_ISREG(info.st_mode)) return in;
  const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  ::close(in);
  errno = error;
  return -1;
}

// strerror_r is the GNU or the XSI one, depending on the C library.
[[maybe_unused]] const char* message_of(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* message_of(int xsi_result, const char* buffer) {
  return xsi_result == 0 ? buffer : "";
}

}  // namespace

int plat_last_error() { return errno; }

void plat_set_last_error(int error) { errno = error; }

PlatformErrorKind plat_error_kind(int error) { return kind_in(kErrorKinds, error); }

int plat_error_of_kind(PlatformErrorKind kind) { return code_in(kErrorKinds, kind); }

void plat_error_text(int error, char* text, std::size_t size) {
  if (size == 0) return;
  char buffer[256] = "";
  std::snprintf(text, size, "%s", message_of(::strerror_r(error, buffer, sizeof buffer), buffer));
}

PlatformFile plat_open_read(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kInvalidFile;
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return kInvalidFile;
  }
  return fd;
}

std::int64_t plat_read(PlatformFile file, void* buffer, std::uint32_t size) {
  if (plat_fault_due(PlatformOp::Read)) return -1;
  for (;;) {
    const ssize_t got = ::read(descriptor(file), buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

PlatformFile plat_create_always(const char* path) { return open_for_writing(path, O_TRUNC, 0666); }

PlatformFile plat_create_new(const char* path, const char* permissions_of) {
  if (plat_fault_due(PlatformOp::CreateNew)) return kInvalidFile;
  struct stat model;
  const bool copy_mode = permissions_of != nullptr && ::stat(permissions_of, &model) == 0;
  const PlatformFile file = open_for_writing(path, O_EXCL, copy_mode ? model.st_mode & 07777 : 0666);
  // The creation mode passes through the umask; the bits of the file being
  // replaced are set as they are.
  if (file != kInvalidFile && copy_mode && ::fchmod(descriptor(file), model.st_mode & 07777) != 0) {
    const int error = errno;
    ::close(descriptor(file));
    ::unlink(path);
    errno = error;
    return kInvalidFile;
  }
  return file;
}

bool plat_write(PlatformFile file, const void* data, std::uint32_t size) {
  if (plat_fault_due(PlatformOp::Write)) return false;
  const char* next = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t written = ::write(descriptor(file), next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = ENOSPC;
    if (written <= 0) return false;
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

bool plat_flush(PlatformFile file) {
  if (plat_fault_due(PlatformOp::Flush)) return false;
  return ::fsync(descriptor(file)) == 0;
}

bool plat_close(PlatformFile file) { return ::close(descriptor(file)) == 0; }

bool plat_remove_file(const char* path) { return ::unlink(path) == 0; }

PlatformFileKind plat_file_kind(const char* path) {
  struct stat info;
  if (::stat(path, &info) != 0) return PlatformFileKind::Missing;
  if (S_ISREG(info.st_mode)) return PlatformFileKind::Regular;
  if (S_ISDIR(info.st_mode)) return PlatformFileKind::Directory;
  return PlatformFileKind::Other;
}

bool plat_make_dir(const char* path) { return ::mkdir(path, 0777) == 0; }

bool plat_copy_into(const char* source, PlatformReplacement& replacement, PlatformFlush flush) {
  const int out = descriptor(replacement.file);
  replacement.file = kInvalidFile;
  struct stat from;
  int in = -1;
  bool copied = !plat_fault_due(PlatformOp::CopyInto) && (in = open_copy_source(source, from)) >= 0 &&
                copy_contents(in, out, from.st_size) && ::fchmod(out, from.st_mode & 07777) == 0 &&
                (flush == PlatformFlush::None || ::fsync(out) == 0);
  int error = errno;
  if (in >= 0) ::close(in);
  if (::close(out) != 0 && copied) {
    copied = false;
    error = errno;
  }
  if (!copied) errno = error;
  return copied;
}

PlatformWriteTarget plat_write_target(const char* path, char (&target)[kPathLimit]) {
  struct stat info;
  // A link that leads nowhere is taken for the file itself.
  const bool linked =
      ::lstat(path, &info) == 0 && S_ISLNK(info.st_mode) && ::realpath(path, target) != nullptr;
  if (!linked) {
    const std::size_t length = std::strlen(path);
    if (length == 0 || length >= kPathLimit) {
      errno = length == 0 ? ENOENT : ENAMETOOLONG;
      return PlatformWriteTarget::Refused;
    }
    std::memcpy(target, path, length + 1);
  }
  if (::stat(target, &info) != 0) return PlatformWriteTarget::NewFile;
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return PlatformWriteTarget::Refused;
  }
  if (!S_ISREG(info.st_mode)) return PlatformWriteTarget::Existing;
  return ::access(target, W_OK) == 0 ? PlatformWriteTarget::NewFile : PlatformWriteTarget::Refused;
}

bool plat_replace_file(const char* source, const char* target) {
  if (plat_fault_due(PlatformOp::Replace)) return false;
  struct stat old_target;
  // A file we may not write stays, as it would on Windows.
  if (::lstat(target, &old_target) == 0 && S_ISREG(old_target.st_mode) && ::access(target, W_OK) != 0)
    return false;
  return ::rename(source, target) == 0;
}

bool plat_flush_directory(const char* directory) {
  const int fd = ::open(directory[0] == '\0' ? "." : directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return flushed;
}

std::size_t plat_executable_path(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  const ssize_t length = ::readlink("/proc/self/exe", buffer, size);
  // A path that fills the whole buffer may have been cut short.
  if (length <= 0 || static_cast<std::size_t>(length) >= size) return 0;
  buffer[length] = '\0';
  return static_cast<std::size_t>(length);
}

std::uint32_t plat_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool plat_console_is_own() { return false; }

}  // namespace kiv

// POSIX backend: gives every caller the results the Win32 calls give on
// Windows (a directory cannot be opened as a file, a copy replaces its
// target and keeps the source's permission bits, and so on).
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../fault.h"
#include "../platform.h"

namespace {

int descriptor(PlatformFile file) { return static_cast<int>(file); }

PlatformFile open_for_writing(const char* path, int extra_flags) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, 0666);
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
    if (moved == 0) return false;  // the source shrank under us
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    // File systems that cannot copy between themselves: sendfile instead.
    while (done < size) {
      const ssize_t sent = ::sendfile(target, source, nullptr, static_cast<std::size_t>(size - done));
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      done += sent;
    }
  }
  return true;
}

}  // namespace

PlatformFile plat_open_read(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kInvalidFile;
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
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

PlatformFile plat_create_always(const char* path) { return open_for_writing(path, O_TRUNC); }

PlatformFile plat_create_new(const char* path) {
  if (plat_fault_due(PlatformOp::CreateNew)) return kInvalidFile;
  return open_for_writing(path, O_EXCL);
}

bool plat_write(PlatformFile file, const void* data, std::uint32_t size) {
  if (plat_fault_due(PlatformOp::Write)) return false;
  const char* next = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t written = ::write(descriptor(file), next, left);
    if (written < 0 && errno == EINTR) continue;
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

bool plat_copy_file(const char* source, const char* target) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer before
  // the check below could refuse it; regular files ignore the flag.
  const int in = ::open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  struct stat from;
  struct stat to;
  bool copied = false;
  if (::fstat(in, &from) == 0 && S_ISREG(from.st_mode)) {
    // Never truncate the source by copying a file onto itself.
    const bool same_file = ::stat(target, &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino;
    // An existing target is overwritten where it lies and then cut to
    // size: its blocks are reused rather than freed and allocated again.
    const int out = same_file ? -1 : ::open(target, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (out >= 0) {
      copied = ::fchmod(out, from.st_mode & 07777) == 0 && copy_contents(in, out, from.st_size) &&
               ::ftruncate(out, from.st_size) == 0;
      copied = (::close(out) == 0) && copied;
    }
  }
  ::close(in);
  return copied;
}

PlatformWriteTarget plat_write_target(const char* path, char (&target)[kPathLimit]) {
  struct stat info;
  // A link that leads nowhere is taken for the file itself.
  const bool linked =
      ::lstat(path, &info) == 0 && S_ISLNK(info.st_mode) && ::realpath(path, target) != nullptr;
  if (!linked) {
    const std::size_t length = std::strlen(path);
    if (length == 0 || length >= kPathLimit) return PlatformWriteTarget::Refused;
    std::memcpy(target, path, length + 1);
  }
  if (::stat(target, &info) != 0) return PlatformWriteTarget::NewFile;
  if (S_ISDIR(info.st_mode)) return PlatformWriteTarget::Refused;
  if (!S_ISREG(info.st_mode)) return PlatformWriteTarget::Existing;
  return ::access(target, W_OK) == 0 ? PlatformWriteTarget::NewFile : PlatformWriteTarget::Refused;
}

bool plat_replace_file(const char* source, const char* target) {
  if (plat_fault_due(PlatformOp::Replace)) return false;
  struct stat old_target;
  if (::stat(target, &old_target) == 0 && S_ISREG(old_target.st_mode)) {
    // A file we may not write stays, as it would on Windows.
    if (::access(target, W_OK) != 0) return false;
    // The new file takes over the permission bits of the one it replaces.
    ::chmod(source, old_target.st_mode & 07777);
  }
  return ::rename(source, target) == 0;
}

bool plat_remove_file(const char* path) { return ::unlink(path) == 0; }

bool plat_exists(const char* path) {
  struct stat info;
  return ::stat(path, &info) == 0;
}

bool plat_make_dir(const char* path) { return ::mkdir(path, 0777) == 0; }

std::size_t plat_executable_path(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  const ssize_t length = ::readlink("/proc/self/exe", buffer, size);
  // A path that fills the whole buffer may have been cut short.
  if (length <= 0 || static_cast<std::size_t>(length) >= size) return 0;
  buffer[length] = '\0';
  return static_cast<std::size_t>(length);
}

std::uint32_t plat_process_id() { return static_cast<std::uint32_t>(::getpid()); }

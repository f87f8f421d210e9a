// POSIX backend: gives every caller the results the Win32 calls give on
// Windows (a directory cannot be opened as a file, a store refuses a file
// we may not write, and so on).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "../error_table.h"
#include "../replacement_steps.h"
#include "../test_seam.h"
#include "interrupt.h"

namespace initfile::platform {
namespace {

// The first code of each kind stands for it.
constexpr ErrorCodeKind kErrorKinds[] = {
    {EIO, PlatformErrorKind::Other},
    {EEXIST, PlatformErrorKind::AlreadyExists},
    {EACCES, PlatformErrorKind::AccessDenied},
    {ENOENT, PlatformErrorKind::NotFound},
    {ENOTDIR, PlatformErrorKind::NotFound},
    {ENAMETOOLONG, PlatformErrorKind::NameTooLong},
    {ENOMEM, PlatformErrorKind::OutOfMemory},
    {EINVAL, PlatformErrorKind::InvalidArgument},
    {EINVAL, PlatformErrorKind::InvalidData},
    // A rename never gives it: only a test seam makes a file seem in use here.
    {ETXTBSY, PlatformErrorKind::InUse},
    {EBUSY, PlatformErrorKind::Busy},
};

int descriptor(PlatformFile file) { return static_cast<int>(file); }

// The error of a call that returned `result`: 0 unless it is negative.
PlatformError error_of(long result) { return result < 0 ? errno : 0; }

PlatformError open_for_writing(const char* path, int extra_flags, mode_t mode, PlatformFile& file) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, mode);
  file = fd < 0 ? kInvalidFile : fd;
  return error_of(fd);
}

// Moves all bytes of `source` to `target` inside the kernel where it can.
PlatformError copy_contents(int source, int target, off_t size) {
  off_t done = 0;
  while (done < size) {
    const ssize_t moved =
        ::copy_file_range(source, nullptr, target, nullptr, static_cast<std::size_t>(size - done), 0);
    if (moved > 0) {
      done += moved;
      continue;
    }
    if (moved == 0) return EIO;  // the source shrank under us
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    // File systems that cannot copy between themselves: sendfile instead.
    while (done < size) {
      const ssize_t sent = ::sendfile(target, source, nullptr, static_cast<std::size_t>(size - done));
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return sent == 0 ? EIO : errno;
      done += sent;
    }
  }
  return 0;
}

// Opens `source` for copying: a regular file only. Without O_NONBLOCK,
// opening a named pipe would wait for a writer before it could be refused;
// regular files ignore the flag.
PlatformError open_copy_source(const char* source, int& in, struct stat& info) {
  in = ::open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return errno;
  if (::fstat(in, &info) == 0 && S_ISREG(info.st_mode)) return 0;
  const PlatformError error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  ::close(in);
  in = -1;
  return error;
}

// strerror_r is the GNU or the XSI one, depending on the C library.
[[maybe_unused]] const char* message_of(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* message_of(int xsi_result, const char* buffer) {
  return xsi_result == 0 ? buffer : "";
}

// Opens an existing file with `access` (O_RDONLY, O_RDWR); a directory is
// refused as the Win32 calls refuse it.
PlatformError open_existing_file(const char* path, int access, PlatformFile& file) {
  file = kInvalidFile;
  const int fd = ::open(path, access | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  file = fd;
  return 0;
}

// One pread, or in its place the failure a test has armed, so that the
// retry around it meets the failure as the system would give it.
ssize_t read_once_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  if (const PlatformError fault = KIV_FAULT_DUE(Read)) {
    errno = fault;
    return -1;
  }
  return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}

// Locks the file just opened against every other edit (flock), or closes
// it: InUse while another holds it.
PlatformError take_edit_lock(PlatformFile& file) {
  if (::flock(descriptor(file), LOCK_EX | LOCK_NB) == 0) return 0;
  const PlatformError error = errno == EWOULDBLOCK ? plat_error_of_kind(PlatformErrorKind::InUse) : errno;
  ::close(descriptor(file));
  file = kInvalidFile;
  return error;
}

}  // namespace

PlatformErrorKind plat_error_kind(PlatformError error) { return kind_in(kErrorKinds, error); }

PlatformError plat_error_of_kind(PlatformErrorKind kind) { return code_in(kErrorKinds, kind); }

void plat_error_text(PlatformError error, char* text, std::size_t size) {
  if (size == 0) return;
  char buffer[256] = "";
  std::snprintf(text, size, "%s", message_of(::strerror_r(error, buffer, sizeof buffer), buffer));
}

PlatformError plat_last_error() { return errno; }

void plat_set_last_error(PlatformError error) { errno = error; }

PlatformError plat_open_read(const char* path, PlatformFile& file) {
  return open_existing_file(path, O_RDONLY, file);
}

PlatformError plat_open_read_write(const char* path, PlatformFile& file) {
  return open_existing_file(path, O_RDWR, file);
}

PlatformError plat_file_size(PlatformFile file, std::uint64_t& size) {
  struct stat info;
  size = 0;
  if (::fstat(descriptor(file), &info) != 0) return errno;
  size = static_cast<std::uint64_t>(info.st_size);
  return 0;
}

PlatformError plat_read_at(PlatformFile file, std::uint64_t offset, void* buffer, std::uint32_t size,
                           std::uint32_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t read =
        read_once_at(descriptor(file), static_cast<char*>(buffer) + got, size - got, offset + got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return errno;
    if (read == 0) break;
    got += static_cast<std::uint32_t>(read);
  }
  return 0;
}

PlatformError plat_write_at(PlatformFile file, std::uint64_t offset, const void* data, std::uint32_t size) {
  if (const PlatformError fault = KIV_FAULT_DUE(Write)) return fault;
  std::uint32_t done = 0;
  while (done < size) {
    const ssize_t written = ::pwrite(descriptor(file), static_cast<const char*>(data) + done, size - done,
                                     static_cast<off_t>(offset + done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written == 0 ? ENOSPC : errno;
    done += static_cast<std::uint32_t>(written);
  }
  return 0;
}

PlatformError plat_reserve(PlatformFile file, std::uint64_t size) {
  if (const PlatformError fault = KIV_FAULT_DUE(Reserve)) return fault;
  if (size == 0) return 0;
  for (;;) {
    const int error = ::posix_fallocate(descriptor(file), 0, static_cast<off_t>(size));
    if (error != EINTR) return error;
  }
}

PlatformError plat_set_size(PlatformFile file, std::uint64_t size) {
  if (const PlatformError fault = KIV_FAULT_DUE(SetSize)) return fault;
  return error_of(::ftruncate(descriptor(file), static_cast<off_t>(size)));
}

// The mapping is made one large page longer than asked, and what lies
// outside the aligned part is given back at once.
void* plat_allocate_pages(std::size_t size) {
  const std::size_t mapped = size + kLargePageSize;
  void* at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t aligned = (start + kLargePageSize - 1) & ~(std::uintptr_t{kLargePageSize} - 1);
  if (aligned > start) ::munmap(at, aligned - start);
  if (const std::size_t after = start + mapped - (aligned + size))
    ::munmap(reinterpret_cast<void*>(aligned + size), after);
#if defined(MADV_HUGEPAGE)
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a mere advice: no failure to report
#endif
  return reinterpret_cast<void*>(aligned);
}

void plat_release_pages(void* pages, std::size_t size) { ::munmap(pages, size); }

PlatformError plat_read(PlatformFile file, void* buffer, std::uint32_t size, std::uint32_t& got) {
  got = 0;
  if (const PlatformError fault = KIV_FAULT_DUE(Read)) return fault;
  for (;;) {
    const ssize_t read = ::read(descriptor(file), buffer, KIV_READ_LIMIT(size));
    if (read >= 0) {
      got = static_cast<std::uint32_t>(read);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

PlatformError plat_create_always(const char* path, PlatformFile& file) {
  return open_for_writing(path, O_TRUNC, 0666, file);
}

PlatformError plat_create_new(const char* path, const char* model, PlatformModeOf mode_of,
                              PlatformFile& file) {
  file = kInvalidFile;
  if (const PlatformError fault = KIV_FAULT_DUE(CreateNew)) return fault;
  // A copy takes the source's bits as the creation mode, which the umask
  // then reduces; a file that replaces another keeps that one's bits as
  // they are, and its owner and group where we may set them. Only a
  // regular file standing at the target counts, never what a link there
  // leads to, and no file gets setuid, setgid or sticky bits.
  const bool keep_exactly = mode_of == PlatformModeOf::Target;
  struct stat model_info;
  const bool modelled = model != nullptr &&
                        (keep_exactly ? ::lstat(model, &model_info) : ::stat(model, &model_info)) == 0 &&
                        S_ISREG(model_info.st_mode);
  const mode_t copied = modelled ? model_info.st_mode & 0777 : 0666;
  if (const PlatformError error = open_for_writing(path, O_EXCL, copied, file)) return error;
  const int fd = descriptor(file);
  PlatformError error = 0;
  if (keep_exactly && modelled) {
    // Changing the owner, which only root may, clears the mode's bits.
    if (::fchown(fd, model_info.st_uid, model_info.st_gid) != 0) (void)::fchown(fd, -1, model_info.st_gid);
    if (::fchmod(fd, copied) != 0) error = errno;
  }
  // The lock tells a clean-up that the file is being written. A file
  // system without locks leaves the file unlocked: the clean-up then never
  // removes it. A clean-up that came between the creation and the lock has
  // removed the file: a new name is needed.
  if (error == 0) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat created;
    if (::fstat(fd, &created) == 0 && created.st_nlink == 0) error = EEXIST;
  }
  if (error != 0) {
    if (error != EEXIST) ::unlink(path);
    ::close(fd);
    file = kInvalidFile;
  }
  return error;
}

bool plat_remove_if_stale(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened, named;
  const bool stale = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                     ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path, &named) == 0 &&
                     named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && ::unlink(path) == 0;
  ::close(fd);
  return stale;
}

void plat_remove_stale_temporaries(const char* directory) {
  DIR* listing = ::opendir(directory[0] == '\0' ? "." : directory);
  if (listing == nullptr) return;
  char path[kPathLimit];
  const std::size_t given = std::strlen(directory);
  const char* separator = given == 0 || directory[given - 1] == '/' ? "" : "/";
  const int length = std::snprintf(path, sizeof path, "%s%s", directory, separator);
  while (const dirent* entry = ::readdir(listing)) {
    if (length < 0 || !plat_is_temporary_name(entry->d_name)) continue;
    const std::size_t room = sizeof path - static_cast<std::size_t>(length);
    if (static_cast<std::size_t>(std::snprintf(path + length, room, "%s", entry->d_name)) < room)
      plat_remove_if_stale(path);
  }
  ::closedir(listing);
}

PlatformError plat_try_open_locked(const char* path, PlatformFile& file) {
  if (const PlatformError error = open_existing_file(path, O_RDWR, file)) return error;
  if (const PlatformError error = take_edit_lock(file)) return error;
  // An edit that replaced the file while we waited: the path names another one now.
  struct stat opened, named;
  if (::fstat(descriptor(file), &opened) == 0 && ::stat(path, &named) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino)
    return 0;
  ::close(descriptor(file));
  file = kInvalidFile;
  return plat_error_of_kind(PlatformErrorKind::InUse);
}

// Opened for reading alone, and never waiting for a writer of a pipe: the
// lock is all it is for.
PlatformError plat_try_lock_target(const char* path, PlatformFile& file) {
  if (const PlatformError error = open_existing_file(path, O_RDONLY | O_NONBLOCK, file)) return error;
  return take_edit_lock(file);
}

bool plat_is_locked(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

PlatformError plat_write(PlatformFile file, const void* data, std::uint32_t size) {
  if (const PlatformError fault = KIV_FAULT_DUE(Write)) return fault;
  const char* next = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t written = ::write(descriptor(file), next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written == 0 ? ENOSPC : errno;
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return 0;
}

PlatformError plat_flush(PlatformFile file) {
  if (const PlatformError fault = KIV_FAULT_DUE(Flush)) return fault;
  return error_of(::fsync(descriptor(file)));
}

PlatformError plat_close(PlatformFile file) { return error_of(::close(descriptor(file))); }

PlatformError plat_remove_file(const char* path) {
  if (const PlatformError fault = KIV_FAULT_DUE(Remove)) return fault;
  return error_of(::unlink(path));
}

PlatformFileKind plat_file_kind(const char* path) {
  struct stat info;
  if (::stat(path, &info) != 0) return PlatformFileKind::Missing;
  if (S_ISREG(info.st_mode)) return PlatformFileKind::Regular;
  if (S_ISDIR(info.st_mode)) return PlatformFileKind::Directory;
  return PlatformFileKind::Other;
}

PlatformError plat_make_dir(const char* path) { return error_of(::mkdir(path, 0777)); }

PlatformError plat_copy_into(const char* source, PlatformReplacement& replacement) {
  struct stat from;
  int in = -1;
  PlatformError error = KIV_FAULT_DUE(CopyInto);
  if (error == 0) error = open_copy_source(source, in, from);
  if (error == 0) error = copy_contents(in, descriptor(replacement.file), from.st_size);
  if (in >= 0) ::close(in);
  return error;
}

PlatformError plat_write_target(const char* path, char (&target)[kPathLimit], PlatformWriteTarget& where) {
  where = PlatformWriteTarget::NewFile;
  struct stat info;
  // A link that leads nowhere is taken for the file itself.
  const bool linked =
      ::lstat(path, &info) == 0 && S_ISLNK(info.st_mode) && ::realpath(path, target) != nullptr;
  if (!linked) {
    const std::size_t length = std::strlen(path);
    if (length == 0) return ENOENT;
    if (length >= kPathLimit) return ENAMETOOLONG;
    std::memcpy(target, path, length + 1);
  }
  if (::stat(target, &info) != 0) return 0;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) {
    where = PlatformWriteTarget::Existing;
    return 0;
  }
  return error_of(::access(target, W_OK));
}

PlatformError plat_replace_file(const char* source, const char* target) {
  if (const PlatformError fault = KIV_FAULT_DUE(Replace)) return fault;
  return error_of(::rename(source, target));
}

bool plat_in_use(PlatformError error) { return plat_error_kind(error) == PlatformErrorKind::InUse; }

PlatformError plat_rename_new(const char* from, const char* to) {
  if (const PlatformError fault = KIV_FAULT_DUE(RenameNew)) return fault;
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system that cannot rename without replacing: a second name, then the first one goes.
  if (::link(from, to) != 0) return errno;
  return error_of(::unlink(from));
}

// Hidden files are a matter of their names here.
void plat_hide(const char*, bool) {}

PlatformError plat_flush_directory(const char* directory) {
  if (const PlatformError fault = KIV_FAULT_DUE(FlushDirectory)) return fault;
  const int fd = ::open(directory[0] == '\0' ? "." : directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const PlatformError error = error_of(::fsync(fd));
  ::close(fd);
  return error;
}

void plat_pause(unsigned milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

PlatformError plat_random(void* bytes, std::size_t size) {
  char* next = static_cast<char*>(bytes);
  while (size > 0) {
    const ssize_t got = ::getrandom(next, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0 ? EIO : errno;
    next += got;
    size -= static_cast<std::size_t>(got);
  }
  return 0;
}

std::uint32_t plat_process_id() { return static_cast<std::uint32_t>(::getpid()); }

// ---- Interrupts ------------------------------------------------------------------

void plat_hold_signals(PlatformSignalsHeld& held) {
  static_assert(sizeof(sigset_t) <= sizeof held.saved);
  sigset_t signals;
  sigfillset(&signals);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
    sigdelset(&signals, fault);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &signals, &before);
  std::memcpy(held.saved, &before, sizeof before);
}

void plat_release_signals(const PlatformSignalsHeld& held) {
  sigset_t before;
  std::memcpy(&before, held.saved, sizeof before);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The signal handler removes the new file itself.
bool plat_interrupt_pending() { return false; }

void plat_interrupt_answered() { std::abort(); }

}  // namespace initfile::platform

// Win32 backend: the narrow (code-page) file functions. A new file beside
// its target, and the checks of what stands at a target, share everything
// with other programs; the rest uses the flags the installer always has.
#include <windows.h>
// After windows.h: RtlGenRandom, which adds only ADVAPI32.dll to the imports.
#include <ntsecapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../error_table.h"
#include "../replacement_steps.h"
#include "../test_seam.h"
#include "interrupt.h"

namespace initfile::platform {
namespace {

// The first code of each kind stands for it.
constexpr ErrorCodeKind kErrorKinds[] = {
    {ERROR_IO_DEVICE, PlatformErrorKind::Other},
    {ERROR_FILE_EXISTS, PlatformErrorKind::AlreadyExists},
    {ERROR_ALREADY_EXISTS, PlatformErrorKind::AlreadyExists},
    {ERROR_ACCESS_DENIED, PlatformErrorKind::AccessDenied},
    {ERROR_FILE_NOT_FOUND, PlatformErrorKind::NotFound},
    {ERROR_PATH_NOT_FOUND, PlatformErrorKind::NotFound},
    {ERROR_FILENAME_EXCED_RANGE, PlatformErrorKind::NameTooLong},
    {ERROR_NOT_ENOUGH_MEMORY, PlatformErrorKind::OutOfMemory},
    {ERROR_OUTOFMEMORY, PlatformErrorKind::OutOfMemory},
    {ERROR_INVALID_PARAMETER, PlatformErrorKind::InvalidArgument},
    {ERROR_INVALID_DATA, PlatformErrorKind::InvalidData},
    {ERROR_SHARING_VIOLATION, PlatformErrorKind::InUse},
    {ERROR_LOCK_VIOLATION, PlatformErrorKind::InUse},
    {ERROR_BUSY, PlatformErrorKind::Busy},
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(PlatformFile file) { return reinterpret_cast<HANDLE>(file); }

// The error of a call that returned `succeeded`: 0, or the thread's last error.
PlatformError error_of(BOOL succeeded) { return succeeded ? 0 : static_cast<PlatformError>(GetLastError()); }

PlatformError file_of(HANDLE handle, PlatformFile& file) {
  file = handle == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<PlatformFile>(handle);
  return error_of(handle != INVALID_HANDLE_VALUE);
}

PlatformError create_for_writing(const char* path, DWORD disposition, PlatformFile& file) {
  return file_of(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr),
                 file);
}

// Replaces `target` by the final path of the file the link at `path` leads
// to, "\\?\" prefix removed; leaves it as it is when that cannot be had or
// does not fit.
void follow_link(const char* path, char (&target)[kPathLimit]) {
  const HANDLE file =
      CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char final_path[kPathLimit + 8];
  const DWORD length =
      GetFinalPathNameByHandleA(file, final_path, sizeof final_path, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(file);
  if (length == 0 || length >= sizeof final_path) return;
  std::size_t prefix = 0;
  if (std::strncmp(final_path, "\\\\?\\UNC\\", 8) == 0) {
    prefix = 6;  // "\\?\UNC\server" becomes "\\server"
    final_path[prefix] = '\\';
  } else if (std::strncmp(final_path, "\\\\?\\", 4) == 0) {
    prefix = 4;
  }
  if (length - prefix >= kPathLimit) return;
  std::memcpy(target, final_path + prefix, length - prefix + 1);
}

// An OVERLAPPED that places a read or write at `offset` of a file opened
// for ordinary (synchronous) access.
OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

PlatformError move_end(PlatformFile file, std::uint64_t size) {
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(handle_of(file), end, nullptr, FILE_BEGIN))
    return static_cast<PlatformError>(GetLastError());
  return error_of(SetEndOfFile(handle_of(file)));
}

// Sets or clears `bits` among the attributes of the file at `path`; the
// attributes it had, or INVALID_FILE_ATTRIBUTES when it has none to change.
DWORD change_attributes(const char* path, DWORD bits, bool set) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return attributes;
  const DWORD changed = set ? attributes | bits : attributes & ~bits;
  if (changed != attributes && !SetFileAttributesA(path, changed ? changed : FILE_ATTRIBUTE_NORMAL))
    return INVALID_FILE_ATTRIBUTES;
  return attributes;
}

bool is_read_only(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A console event waiting for the thread placing files (see interrupt.h).
std::atomic<bool> interrupted{false};
HANDLE interrupt_answered = nullptr;
// How many holds (plat_hold_signals) are under way: a console event waits
// for the last one to end.
std::atomic<int> holds{0};
// The program's record of whether a new file is being written; null
// before plat_interrupt_prepare.
const std::atomic<bool>* writing_new_file = nullptr;

bool new_file_written() { return writing_new_file != nullptr && writing_new_file->load(); }

// A console event that came while nothing needs finishing ends the process
// now. A new file being written still waits for the steps that remove it.
void answer_unless_writing() {
  if (interrupted && !new_file_written()) plat_interrupt_answered();
}

}  // namespace

PlatformErrorKind plat_error_kind(PlatformError error) { return kind_in(kErrorKinds, error); }

PlatformError plat_error_of_kind(PlatformErrorKind kind) { return code_in(kErrorKinds, kind); }

void plat_error_text(PlatformError error, char* text, std::size_t size) {
  if (size == 0) return;
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(error), 0, text, static_cast<DWORD>(size), nullptr);
  if (length == 0) {
    std::snprintf(text, size, "Error %d", error);
    return;
  }
  // The system's texts end with a line end, some with spaces before it.
  std::size_t end = length < size ? length : size - 1;
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' '))
    --end;
  text[end] = '\0';
}

PlatformError plat_last_error() { return static_cast<PlatformError>(GetLastError()); }

void plat_set_last_error(PlatformError error) { SetLastError(static_cast<DWORD>(error)); }

PlatformError plat_open_read(const char* path, PlatformFile& file) {
  return file_of(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr),
                 file);
}

PlatformError plat_open_read_write(const char* path, PlatformFile& file) {
  return file_of(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                 file);
}

PlatformError plat_file_size(PlatformFile file, std::uint64_t& size) {
  LARGE_INTEGER length;
  size = 0;
  if (!GetFileSizeEx(handle_of(file), &length)) return static_cast<PlatformError>(GetLastError());
  size = static_cast<std::uint64_t>(length.QuadPart);
  return 0;
}

PlatformError plat_read_at(PlatformFile file, std::uint64_t offset, void* buffer, std::uint32_t size,
                           std::uint32_t& got) {
  got = 0;
  if (const PlatformError fault = KIV_FAULT_DUE(Read)) return fault;
  while (got < size) {
    OVERLAPPED where = at_offset(offset + got);
    DWORD read = 0;
    if (!ReadFile(handle_of(file), static_cast<char*>(buffer) + got, size - got, &read, &where)) {
      const DWORD error = GetLastError();
      return error == ERROR_HANDLE_EOF ? 0 : static_cast<PlatformError>(error);
    }
    if (read == 0) break;
    got += read;
  }
  return 0;
}

PlatformError plat_write_at(PlatformFile file, std::uint64_t offset, const void* data, std::uint32_t size) {
  if (const PlatformError fault = KIV_FAULT_DUE(Write)) return fault;
  OVERLAPPED where = at_offset(offset);
  DWORD written = 0;
  if (const PlatformError error = error_of(WriteFile(handle_of(file), data, size, &written, &where)))
    return error;
  return written == size ? 0 : ERROR_DISK_FULL;
}

// Extending the end of a file allocates its clusters.
PlatformError plat_reserve(PlatformFile file, std::uint64_t size) {
  if (const PlatformError fault = KIV_FAULT_DUE(Reserve)) return fault;
  std::uint64_t current = 0;
  if (const PlatformError error = plat_file_size(file, current)) return error;
  return current >= size ? 0 : move_end(file, size);
}

PlatformError plat_set_size(PlatformFile file, std::uint64_t size) {
  if (const PlatformError fault = KIV_FAULT_DUE(SetSize)) return fault;
  return move_end(file, size);
}

// Plain allocations: large pages on Windows need a privilege that
// programs do not hold.
void* plat_allocate_pages(std::size_t size) { return std::malloc(size); }

void plat_release_pages(void* pages, std::size_t) { std::free(pages); }

PlatformError plat_read(PlatformFile file, void* buffer, std::uint32_t size, std::uint32_t& got) {
  got = 0;
  if (const PlatformError fault = KIV_FAULT_DUE(Read)) return fault;
  DWORD read = 0;
  const PlatformError error =
      error_of(ReadFile(handle_of(file), buffer, KIV_READ_LIMIT(size), &read, nullptr));
  if (error == 0) got = read;
  return error;
}

PlatformError plat_create_always(const char* path, PlatformFile& file) {
  return create_for_writing(path, CREATE_ALWAYS, file);
}

// The new file is held open with write access (its lock, see
// plat_remove_stale_temporaries) and shares everything: CopyFileA opens it
// again to fill it, and it is renamed while open. Delete access would stop
// CopyFileA, which shares only reading and writing.
PlatformError plat_create_new(const char* path, const char*, PlatformModeOf, PlatformFile& file) {
  file = kInvalidFile;
  if (const PlatformError fault = KIV_FAULT_DUE(CreateNew)) return fault;
  return file_of(
      CreateFileA(path, GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr), file);
}

// A file nobody else has open can be opened for deletion without sharing;
// one being written (its writer holds it open) or one that a reader holds
// cannot, and a running program's file opens but refuses deletion. Stale
// files are removed through that one open.
bool plat_remove_if_stale(const char* path) {
  const HANDLE file = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO basic{};
  const bool read_only = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
                         (basic.FileAttributes & FILE_ATTRIBUTE_READONLY);
  FILE_BASIC_INFO writable = basic;
  writable.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
  if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (read_only) SetFileInformationByHandle(file, FileBasicInfo, &writable, sizeof writable);
  FILE_DISPOSITION_INFO dispose{TRUE};
  const bool removed = SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
  if (!removed && read_only) SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(file);
  return removed;
}

void plat_remove_stale_temporaries(const char* directory) {
  char path[kPathLimit];
  const std::size_t given = std::strlen(directory);
  const char* separator =
      given == 0 || directory[given - 1] == '\\' || directory[given - 1] == '/' ? "" : "\\";
  const int length = std::snprintf(path, sizeof path, "%s%s~kiv*", directory, separator);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return;
  const std::size_t name_at = static_cast<std::size_t>(length) - 5;  // where "~kiv*" begins
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // The pattern matches short names too: only the exact forms count.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !plat_is_temporary_name(found.cFileName))
      continue;
    const std::size_t room = sizeof path - name_at;
    if (static_cast<std::size_t>(std::snprintf(path + name_at, room, "%s", found.cFileName)) < room)
      plat_remove_if_stale(path);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// Opened sharing reading alone: another edit, which asks for writing,
// cannot open it until this one closes it.
PlatformError plat_try_open_locked(const char* path, PlatformFile& file) {
  return file_of(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr),
                 file);
}

// Held open for reading, sharing reading alone, as an edit reads it: an
// edit in place, which asks for writing, cannot open it meanwhile, nor can
// this open while one holds it; readers are no obstacle.
PlatformError plat_try_lock_target(const char* path, PlatformFile& file) {
  return plat_open_read(path, file);
}

// Sharing nothing: the open fails while the edit that holds the file keeps
// it open for writing.
bool plat_is_locked(const char* path) {
  const HANDLE file =
      CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return plat_error_kind(plat_last_error()) == PlatformErrorKind::InUse;
  CloseHandle(file);
  return false;
}

PlatformError plat_write(PlatformFile file, const void* data, std::uint32_t size) {
  if (const PlatformError fault = KIV_FAULT_DUE(Write)) return fault;
  DWORD written = 0;
  if (const PlatformError error = error_of(WriteFile(handle_of(file), data, size, &written, nullptr)))
    return error;
  return written == size ? 0 : ERROR_DISK_FULL;
}

PlatformError plat_flush(PlatformFile file) {
  if (const PlatformError fault = KIV_FAULT_DUE(Flush)) return fault;
  return error_of(FlushFileBuffers(handle_of(file)));
}

PlatformError plat_close(PlatformFile file) { return error_of(CloseHandle(handle_of(file))); }

PlatformError plat_write_target(const char* path, char (&target)[kPathLimit], PlatformWriteTarget& where) {
  where = PlatformWriteTarget::NewFile;
  const std::size_t length = std::strlen(path);
  if (length == 0) return ERROR_PATH_NOT_FOUND;
  if (length >= kPathLimit) return ERROR_FILENAME_EXCED_RANGE;
  std::memcpy(target, path, length + 1);
  DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    follow_link(path, target);
    attributes = GetFileAttributesA(target);
  }
  // Opened for nothing and sharing everything, so that a reader who shares
  // too (an indexer, a virus scanner) is no obstacle. A directory fails.
  const HANDLE probe =
      CreateFileA(target, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const PlatformError error = static_cast<PlatformError>(GetLastError());
    return plat_error_kind(error) == PlatformErrorKind::NotFound ? 0 : error;
  }
  const bool disk_file = GetFileType(probe) == FILE_TYPE_DISK;
  CloseHandle(probe);
  if (!disk_file) {
    where = PlatformWriteTarget::Existing;
    return 0;
  }
  // A read-only file may not be written; creating with normal attributes
  // is refused over a hidden or system file as well.
  const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kept)) return ERROR_ACCESS_DENIED;
  return 0;
}

PlatformError plat_remove_file(const char* path) {
  if (const PlatformError fault = KIV_FAULT_DUE(Remove)) return fault;
  const PlatformError error = error_of(DeleteFileA(path));
  if (error == 0) return 0;
  // A read-only file, such as a copy of a read-only source, goes too.
  if (!is_read_only(change_attributes(path, FILE_ATTRIBUTE_READONLY, false))) return error;
  return error_of(DeleteFileA(path));
}

PlatformFileKind plat_file_kind(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PlatformFileKind::Missing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PlatformFileKind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PlatformFileKind::Other;
  return PlatformFileKind::Regular;
}

PlatformError plat_make_dir(const char* path) { return error_of(CreateDirectoryA(path, nullptr)); }

PlatformError plat_copy_into(const char* source, PlatformReplacement& replacement) {
  if (const PlatformError fault = KIV_FAULT_DUE(CopyInto)) return fault;
  PlatformError error = error_of(CopyFileA(source, replacement.temporary, FALSE));
  // A CopyFileA that will not share its new file with our handle gets it
  // alone; the file is held again once it is filled.
  if (error == ERROR_SHARING_VIOLATION) {
    CloseHandle(handle_of(replacement.file));
    replacement.file = kInvalidFile;
    error = error_of(CopyFileA(source, replacement.temporary, FALSE));
  }
  if (error != 0) return error;
  // CopyFileA carries a read-only attribute over (wine only where it
  // creates the file): placed copies never get one.
  change_attributes(replacement.temporary, FILE_ATTRIBUTE_READONLY, false);
  if (replacement.file != kInvalidFile) return 0;
  return file_of(CreateFileA(replacement.temporary, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr),
                 replacement.file);
}

// Windows refuses to replace a read-only file: its attribute is cleared
// for the replacement and restored when that fails.
PlatformError plat_replace_file(const char* source, const char* target) {
  const DWORD attributes = GetFileAttributesA(target);
  const bool read_only = is_read_only(attributes);
  if (read_only) change_attributes(target, FILE_ATTRIBUTE_READONLY, false);
  PlatformError error = KIV_FAULT_DUE(Replace);
  if (error == 0 && KIV_READ_ONLY_REFUSED() && is_read_only(GetFileAttributesA(target)))
    error = ERROR_ACCESS_DENIED;
  if (error == 0)
    error = error_of(MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  if (error != 0 && read_only) SetFileAttributesA(target, attributes);
  return error;
}

// A running program's file gives access denied, a file open without
// sharing deletion a sharing violation.
bool plat_in_use(PlatformError error) {
  return error == ERROR_ACCESS_DENIED || plat_error_kind(error) == PlatformErrorKind::InUse;
}

PlatformError plat_rename_new(const char* from, const char* to) {
  if (const PlatformError fault = KIV_FAULT_DUE(RenameNew)) return fault;
  return error_of(MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH));
}

void plat_hide(const char* path, bool hidden) { change_attributes(path, FILE_ATTRIBUTE_HIDDEN, hidden); }

// MOVEFILE_WRITE_THROUGH has already put the new name on the disk.
PlatformError plat_flush_directory(const char*) { return KIV_FAULT_DUE(FlushDirectory); }

void plat_pause(unsigned milliseconds) { Sleep(milliseconds); }

PlatformError plat_random(void* bytes, std::size_t size) {
  return RtlGenRandom(bytes, static_cast<ULONG>(size)) ? 0 : ERROR_GEN_FAILURE;
}

std::uint32_t plat_process_id() { return GetCurrentProcessId(); }

// ---- Interrupts ------------------------------------------------------------------

// Console events come on a thread of their own (see interrupt.h): a hold
// makes one wait, and its end lets one that came meanwhile end the process.
// The count is raised before the event is looked at, as the event's thread
// sets it before it looks at the count, so that one of them sees the other.
void plat_hold_signals(PlatformSignalsHeld&) {
  if (++holds == 1) answer_unless_writing();
}

void plat_release_signals(const PlatformSignalsHeld&) {
  if (--holds == 0) answer_unless_writing();
}

bool plat_interrupt_pending() { return interrupted; }

void plat_interrupt_answered() {
  SetEvent(interrupt_answered);
  for (;;)
    Sleep(INFINITE);
}

void plat_interrupt_prepare(const std::atomic<bool>& writing) {
  writing_new_file = &writing;
  interrupt_answered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void plat_interrupt_and_wait(unsigned milliseconds) {
  interrupted = true;
  if ((holds > 0 || new_file_written()) && interrupt_answered != nullptr)
    WaitForSingleObject(interrupt_answered, milliseconds);
}

}  // namespace initfile::platform

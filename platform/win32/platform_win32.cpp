// Win32 backend: the narrow (code-page) file functions, with the access,
// sharing and creation flags the installer has always used.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "../error_table.h"
#include "../fault.h"
#include "../platform.h"

namespace kiv {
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
};

HANDLE handle_of(PlatformFile file) { return reinterpret_cast<HANDLE>(file); }

PlatformFile file_of(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<PlatformFile>(handle);
}

PlatformFile create_for_writing(const char* path, DWORD disposition) {
  return file_of(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Replaces `target` by the final path of the file the link at `path` leads
// to, "\\?\" prefix removed; leaves it as it is when that cannot be had or
// does not fit.
void follow_link(const char* path, char (&target)[kPathLimit]) {
  const HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

}  // namespace

int plat_last_error() { return static_cast<int>(GetLastError()); }

void plat_set_last_error(int error) { SetLastError(static_cast<DWORD>(error)); }

PlatformErrorKind plat_error_kind(int error) { return kind_in(kErrorKinds, error); }

int plat_error_of_kind(PlatformErrorKind kind) { return code_in(kErrorKinds, kind); }

void plat_error_text(int error, char* text, std::size_t size) {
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

PlatformFile plat_open_read(const char* path) {
  return file_of(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::int64_t plat_read(PlatformFile file, void* buffer, std::uint32_t size) {
  if (plat_fault_due(PlatformOp::Read)) return -1;
  DWORD got = 0;
  if (!ReadFile(handle_of(file), buffer, size, &got, nullptr)) return -1;
  return got;
}

PlatformFile plat_create_always(const char* path) { return create_for_writing(path, CREATE_ALWAYS); }

PlatformFile plat_create_new(const char* path, const char*) {
  if (plat_fault_due(PlatformOp::CreateNew)) return kInvalidFile;
  return create_for_writing(path, CREATE_NEW);
}

bool plat_write(PlatformFile file, const void* data, std::uint32_t size) {
  if (plat_fault_due(PlatformOp::Write)) return false;
  DWORD written = 0;
  return WriteFile(handle_of(file), data, size, &written, nullptr) && written == size;
}

bool plat_flush(PlatformFile file) {
  if (plat_fault_due(PlatformOp::Flush)) return false;
  return FlushFileBuffers(handle_of(file)) != 0;
}

bool plat_close(PlatformFile file) { return CloseHandle(handle_of(file)) != 0; }

PlatformWriteTarget plat_write_target(const char* path, char (&target)[kPathLimit]) {
  const std::size_t length = std::strlen(path);
  if (length == 0 || length >= kPathLimit) {
    SetLastError(length == 0 ? ERROR_PATH_NOT_FOUND : ERROR_FILENAME_EXCED_RANGE);
    return PlatformWriteTarget::Refused;
  }
  std::memcpy(target, path, length + 1);
  DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    follow_link(path, target);
    attributes = GetFileAttributesA(target);
  }
  // Whatever stops this call (a directory, a read-only file, access rights,
  // another program holding the file) would stop creating the file too.
  const HANDLE probe = CreateFileA(target, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const bool absent = plat_error_kind(plat_last_error()) == PlatformErrorKind::NotFound;
    return absent ? PlatformWriteTarget::NewFile : PlatformWriteTarget::Refused;
  }
  const bool disk_file = GetFileType(probe) == FILE_TYPE_DISK;
  CloseHandle(probe);
  if (!disk_file) return PlatformWriteTarget::Existing;
  // Creating with normal attributes is refused over these as well.
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kept)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return PlatformWriteTarget::Refused;
  }
  return PlatformWriteTarget::NewFile;
}

bool plat_remove_file(const char* path) {
  if (DeleteFileA(path)) return true;
  // A read-only file, such as a copy of a read-only source, goes too.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return false;
  return SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY) && DeleteFileA(path);
}

PlatformFileKind plat_file_kind(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PlatformFileKind::Missing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PlatformFileKind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PlatformFileKind::Other;
  return PlatformFileKind::Regular;
}

bool plat_make_dir(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

bool plat_copy_into(const char* source, PlatformReplacement& replacement, PlatformFlush flush) {
  // CopyFileA overwrites the new file reserved for it with the source's
  // contents and attributes.
  CloseHandle(handle_of(replacement.file));
  replacement.file = kInvalidFile;
  if (plat_fault_due(PlatformOp::CopyInto) || !CopyFileA(source, replacement.temporary, FALSE)) return false;
  if (flush == PlatformFlush::None) return true;
  const HANDLE copy = CreateFileA(replacement.temporary, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (copy == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(copy) != 0;
  const DWORD error = GetLastError();
  CloseHandle(copy);
  SetLastError(error);
  return flushed;
}

bool plat_replace_file(const char* source, const char* target) {
  if (plat_fault_due(PlatformOp::Replace)) return false;
  return MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// MOVEFILE_WRITE_THROUGH has already put the new name on the disk.
bool plat_flush_directory(const char*) { return true; }

std::size_t plat_executable_path(char* buffer, std::size_t size) {
  if (size == 0 || size > MAXDWORD) return 0;
  const DWORD length = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  // A result that fills the whole buffer means the path was cut short.
  if (length == 0 || length >= size) return 0;
  return length;
}

std::uint32_t plat_process_id() { return GetCurrentProcessId(); }

bool plat_console_is_own() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace kiv

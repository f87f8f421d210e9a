// Win32 backend: the narrow (code-page) file functions, with the access,
// sharing and creation flags the installer has always used.
#include <windows.h>

#include <cstring>

#include "../fault.h"
#include "../platform.h"

namespace {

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

PlatformFile plat_create_new(const char* path) {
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

bool plat_copy_file(const char* source, const char* target) { return CopyFileA(source, target, FALSE) != 0; }

PlatformWriteTarget plat_write_target(const char* path, char (&target)[kPathLimit]) {
  const std::size_t length = std::strlen(path);
  if (length == 0 || length >= kPathLimit) return PlatformWriteTarget::Refused;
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
    const DWORD error = GetLastError();
    const bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return absent ? PlatformWriteTarget::NewFile : PlatformWriteTarget::Refused;
  }
  const bool disk_file = GetFileType(probe) == FILE_TYPE_DISK;
  CloseHandle(probe);
  if (!disk_file) return PlatformWriteTarget::Existing;
  // Creating with normal attributes is refused over these as well.
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kept)) return PlatformWriteTarget::Refused;
  return PlatformWriteTarget::NewFile;
}

bool plat_replace_file(const char* source, const char* target) {
  if (plat_fault_due(PlatformOp::Replace)) return false;
  return MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool plat_remove_file(const char* path) { return DeleteFileA(path) != 0; }

bool plat_exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool plat_make_dir(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

std::size_t plat_executable_path(char* buffer, std::size_t size) {
  if (size == 0 || size > MAXDWORD) return 0;
  const DWORD length = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  // A result that fills the whole buffer means the path was cut short.
  if (length == 0 || length >= size) return 0;
  return length;
}

std::uint32_t plat_process_id() { return GetCurrentProcessId(); }

// Win32 backend of the installer's own platform calls.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "../program.h"
#include "../replacement_steps.h"
#include "initfile/initfile.h"
#include "interrupt.h"

namespace initfile::platform {
namespace {

// How long a console event waits for the new file to go: the system ends
// a process whose console closes some five seconds after the event.
constexpr unsigned kInterruptWait = 4000;

// Whether a new file is being written, as the library's hook tells it.
std::atomic<bool> writing{false};

void record_temporary(const char* path) { writing = path != nullptr; }

BOOL WINAPI end_after_removing_temporary(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  plat_interrupt_and_wait(kInterruptWait);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

std::size_t plat_executable_path(char* buffer, std::size_t size) {
  if (size == 0 || size > MAXDWORD) return 0;
  const DWORD length = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  // A result that fills the whole buffer means the path was cut short.
  if (length == 0 || length >= size) return 0;
  return length;
}

PlatformError plat_absolute_path(const char* path, char* buffer, std::size_t size) {
  if (size > MAXDWORD) size = MAXDWORD;
  const DWORD length = GetFullPathNameA(path, static_cast<DWORD>(size), buffer, nullptr);
  if (length == 0) return static_cast<PlatformError>(GetLastError());
  // A result as long as the buffer or longer is the size it would need.
  return length >= size ? ERROR_FILENAME_EXCED_RANGE : 0;
}

bool plat_arguments_fit_code_page() {
  // Past the program's name: quoted up to the next quote, else up to a space or tab.
  const wchar_t* arguments = GetCommandLineW();
  if (*arguments == L'"') {
    ++arguments;
    while (*arguments != L'\0' && *arguments != L'"')
      ++arguments;
  }
  while (*arguments != L'\0' && *arguments != L' ' && *arguments != L'\t')
    ++arguments;
  BOOL defaulted = FALSE;
  const int size =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, arguments, -1, nullptr, 0, nullptr, &defaulted);
  return size > 0 && !defaulted;
}

bool plat_console_is_own() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

PlatformError plat_open_examined(const char* path, PlatformFile& file, PlatformFileKind& kind,
                                 std::uint64_t& size) {
  file = kInvalidFile;
  kind = PlatformFileKind::Missing;
  size = 0;
  // Backup semantics open a directory too, so that it can be told apart.
  const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return static_cast<PlatformError>(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER length;
  if (GetFileType(handle) != FILE_TYPE_DISK)
    kind = PlatformFileKind::Other;
  else if (!GetFileInformationByHandle(handle, &info) || !GetFileSizeEx(handle, &length))
    kind = PlatformFileKind::Other;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    kind = PlatformFileKind::Directory;
  else
    kind = PlatformFileKind::Regular;
  if (kind != PlatformFileKind::Regular) {
    CloseHandle(handle);
    return 0;
  }
  size = static_cast<std::uint64_t>(length.QuadPart);
  file = reinterpret_cast<PlatformFile>(handle);
  return 0;
}

void plat_remove_temporary_on_interrupt() {
  plat_interrupt_prepare(writing);
  ini_set_temporary_hook(record_temporary);
  SetConsoleCtrlHandler(end_after_removing_temporary, TRUE);
}

}  // namespace initfile::platform

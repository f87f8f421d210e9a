/*
 * Starts programs on Windows with CreateProcessA, building a command line that the C runtime
 * parses back into the same arguments. plat_run_program gives the child inheritable file handles
 * as its standard streams and waits for it. start_program returns the process handle as an
 * integer, and end_program terminates that process, waits for it and closes the handle.
 */
#include <windows.h>

#include "process.h"

namespace {

// Quotes one argument the way the C runtime's command-line parser undoes.
void append_quoted(std::string& command_line, const std::string& argument) {
  command_line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    // Backslashes are held back until the next character decides whether they must be doubled.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    command_line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    command_line += c;
  }
  command_line.append(backslashes * 2, '\\');  // before the closing quote
  command_line += '"';
}

std::string command_line_of(const std::string& program, const std::vector<std::string>& arguments) {
  std::string command_line;
  // The program is quoted as well, since the child sees it as argv[0].
  append_quoted(command_line, program);
  for (const std::string& argument : arguments) {
    command_line += ' ';
    append_quoted(command_line, argument);
  }
  return command_line;
}

HANDLE open_inheritable(const std::string& path, bool for_writing) {
  // The handle is marked inheritable so that CreateProcessA, called with inheritance on, passes it
  // to the child.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Writing creates or truncates the file; reading requires it to exist and otherwise returns
  // INVALID_HANDLE_VALUE.
  return CreateFileA(path.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

namespace initfile::test {

int plat_run_program(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& input_path, const std::string& output_path,
                     const std::string& error_path, bool console_of_its_own) {
  std::string command_line = command_line_of(program, arguments);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // Without this flag, the child would ignore the three handles set below.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = open_inheritable(input_path, false);
  startup.hStdOutput = open_inheritable(output_path, true);
  startup.hStdError = open_inheritable(error_path, true);
  PROCESS_INFORMATION process{};
  int status = -1;
  // If any stream failed to open, nothing is started and the status stays -1.
  if (startup.hStdInput != INVALID_HANDLE_VALUE && startup.hStdOutput != INVALID_HANDLE_VALUE &&
      startup.hStdError != INVALID_HANDLE_VALUE &&
      CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     console_of_its_own ? CREATE_NEW_CONSOLE : 0, nullptr, nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0;
    // If the exit code cannot be read, the status stays -1.
    if (GetExitCodeProcess(process.hProcess, &exit_code)) status = static_cast<int>(exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // The parent's copies are closed in every case, including when the start failed.
  for (HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    if (stream != INVALID_HANDLE_VALUE) CloseHandle(stream);
  return status;
}

std::intptr_t start_program(const std::string& program, const std::vector<std::string>& arguments) {
  std::string command_line = command_line_of(program, arguments);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No handles are inherited by this background program.
  if (!CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return -1;
  // Only the process handle is needed, for end_program.
  CloseHandle(process.hThread);
  return reinterpret_cast<std::intptr_t>(process.hProcess);
}

void end_program(std::intptr_t process) {
  const HANDLE handle = reinterpret_cast<HANDLE>(process);
  // The exit code 1 is what a later wait on the handle would report.
  TerminateProcess(handle, 1);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

bool hold_open(const std::string& path) {
  // The handle is never closed, so it lasts until the process ends; sharing delete access lets
  // other code rename or delete the file while it is held.
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr) != INVALID_HANDLE_VALUE;
}

}  // namespace initfile::test

// Processes for the tests: starting a program with its standard streams
// redirected to files, as the tests run the real program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace initfile::test {

// Runs `program` with `arguments` (not including the program's name),
// standard input read from `input_path` and standard output and error
// written to `output_path` and `error_path`. Waits for it and returns its
// exit status, or -1 when it could not be started. With `console_of_its_own`
// it gets a console nobody else uses, as a program started from Explorer
// does (Windows only; elsewhere there is no such thing).
int plat_run_program(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& input_path, const std::string& output_path,
                     const std::string& error_path, bool console_of_its_own = false);

// The program `name` built beside the running test program, named with
// ".exe" where the test program is. For tests that carry the installer's
// platform calls (platform/program.h).
std::string program_beside_this_test(const std::string& name);

// How a run ended: the exit status, and what the program wrote on its
// standard output and error, carriage returns removed (text-mode streams
// write a line feed as CR LF).
struct ProgramOutcome {
  int status;
  std::string out;
  std::string err;
};

// Runs `program` as plat_run_program does, `input` on its standard input.
ProgramOutcome run_with_input(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& input, bool console_of_its_own = false);
// Starts `program` with `arguments` in the background, its standard
// streams those of the caller: the process, or -1 when it could not be
// started. end_program kills it and waits until it is gone.
std::intptr_t start_program(const std::string& program, const std::vector<std::string>& arguments);
void end_program(std::intptr_t process);

// Opens `path` for reading and keeps it open until the process ends,
// sharing read, write and delete access, as an indexer or a virus scanner
// does on Windows. False when it cannot be opened.
bool hold_open(const std::string& path);

}  // namespace initfile::test

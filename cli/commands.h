// The initfile command: reads, changes and checks init files from scripts.
#pragma once

#include <cstdio>

// Exit statuses.
enum CommandStatus {
  kCommandDone = 0,
  kCommandNotFound = 1,    // no such section or key (get, set --existing)
  kCommandUsage = 2,       // the command line is wrong
  kCommandUnreadable = 3,  // a file cannot be read or is not well formed
  kCommandUnwritable = 4,  // a file, or standard output, cannot be written
};

// Runs the command line `argv` (argv[0] is the program's name), reading
// standard input "-" from `in`, printing results on `out` and every
// problem on `err`; returns the exit status.
int run_initfile(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

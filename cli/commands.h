// The initfile command: reads, changes and checks init files from scripts.
#pragma once

#include <cstdio>

// Exit statuses.
enum CommandStatus {
  kCommandDone = 0,
  kCommandFailed = 1,  // get found nothing, check refused a file, or any other error
  kCommandUsage = 2,   // the command line is wrong
};

// Runs the command line `argv` (argv[0] is the program's name), printing
// results on `out` and every problem on `err`; returns the exit status.
int run_initfile(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

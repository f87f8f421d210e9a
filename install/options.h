// The command line, the root directory and the start-up question.
#pragma once

#include <string>

#include "console.h"

struct InstallOptions {
  bool silent = false;         // -s: no question, no success line
  std::string root_dir;        // as typed, or the directory holding the program
  bool velka_startup = false;  // start.boot from start_velka.boot, else start_nimra.boot
};

// Fills `options` from the arguments (argv[0] is the program's name), the
// program's own location and, unless silent, the user's answer. On failure
// the message has been printed and false is returned.
bool read_options(int argc, const char* const* argv, const Console& console, InstallOptions& options);

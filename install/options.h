// The command line, the root directory and the start-up question.
#pragma once

#include "console.h"
#include "path_format.h"
#include "reasons.h"

struct InstallOptions {
  bool silent = false;             // -s: no question, no success line
  const char* root_dir = nullptr;  // as typed, or program_dir
  bool velka_startup = false;      // start.boot from start_velka.boot, else start_nimra.boot
  PathBuffer program_dir = {};     // the directory holding the program, when that is the root
};

// Prints the usage or the version when an argument asks for one, wherever
// it stands, and returns true: the run then ends successfully.
bool answer_help_or_version(int argc, const char* const* argv, const Console& console);

// Fills `options` from the arguments (argv[0] is the program's name), the
// program's own location and, unless silent, the user's answer.
StepResult read_options(int argc, const char* const* argv, const Console& console, InstallOptions& options);

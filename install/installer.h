// One whole run of the installer, as main runs it.
#pragma once

#include "console.h"

// Runs the installation for the arguments (argv[0] is the program's name)
// and returns the process's exit status: 0 on success, 1 after a fatal
// error, whose message has been printed.
int run_installer(int argc, const char* const* argv, const Console& console);

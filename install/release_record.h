// The release record Install.ini and the directories derived from it.
#pragma once

#include "console.h"
#include "path_format.h"

struct InstallPaths {
  PathBuffer init_file;    // {root}\Install.ini
  PathBuffer version;      // the "VSN" value
  PathBuffer runtime_bin;  // {root}\kivrt-{VSN}\bin
  PathBuffer release_dir;  // {root}\releases\{SYSTEM_VSN}
  PathBuffer root_bin;     // {root}\bin
};

// Reads the release record of the distribution at `root` and derives
// `paths`. On failure the message has been printed and false is returned.
bool read_release_record(const char* root, const Console& console, InstallPaths& paths);

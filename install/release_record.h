// The release record Install.ini and the directories derived from it.
#pragma once

#include "path_format.h"
#include "reasons.h"

struct InstallPaths {
  PathBuffer init_file;    // {root}\Install.ini
  PathBuffer version;      // the "VSN" value
  PathBuffer runtime_bin;  // {root}\kivrt-{VSN}\bin
  PathBuffer release_dir;  // {root}\releases\{SYSTEM_VSN}
  PathBuffer root_bin;     // {root}\bin
};

// Reads the release record of the distribution at `root` and derives
// `paths`.
StepResult read_release_record(const char* root, InstallPaths& paths);

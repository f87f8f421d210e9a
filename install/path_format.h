// Every path the installer forms goes through format_path, which never
// writes past the platform's path limit.
#pragma once

#include <initializer_list>

#include "platform/platform.h"
#include "reasons.h"

using PathBuffer = char[initfile::platform::kPathLimit];

// Expands `format` into `path`: each %s takes the next of `pieces`, each
// backslash becomes the platform's path separator. When the result would
// not fit, the failure PathTooLong holds the whole path.
StepResult format_path(PathBuffer& path, const char* format, std::initializer_list<const char*> pieces);

// One path of several formed in a row.
struct PathToFormat {
  PathBuffer& path;
  const char* format;
  std::initializer_list<const char*> pieces;
};

// Forms each path in order, up to the first that does not fit.
StepResult format_paths(std::initializer_list<PathToFormat> paths);

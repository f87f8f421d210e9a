// Every path the installer forms goes through format_path, which never
// writes past the platform's path limit.
#pragma once

#include <initializer_list>

#include "console.h"
#include "platform/platform.h"

using PathBuffer = char[initfile::platform::kPathLimit];

// Expands `format` into `path`: each %s takes the next of `pieces`, each
// backslash becomes the platform's path separator. When the result would
// not fit, prints "Path too long: <the whole path>" and returns false.
bool format_path(PathBuffer& path, const Console& console, const char* format,
                 std::initializer_list<const char*> pieces);

// Writes the whole expansion of `format` to `stream`, however long.
void print_expansion(std::FILE* stream, const char* format, std::initializer_list<const char*> pieces);

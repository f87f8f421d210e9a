// What each logical line is, as the loader and the updater judge it. The
// first line must be a section header; every later line an entry or else a
// header. The first line out of place refuses the whole file.
#pragma once

#include <cstring>

#include "initfile.h"

namespace initfile::detail {

inline bool is_header(const char* line) {
  const std::size_t length = std::strlen(line);
  return length >= 3 && line[0] == '[' && line[length - 1] == ']';
}

inline bool is_entry(const char* line) {
  const char* equals = std::strchr(line, '=');
  return equals != nullptr && equals != line;
}

// Why `line` cannot stand where it does.
inline const char* refusal_reason(const char* line, bool first) {
  if (std::strcmp(line, "[]") == 0) return "a section header without a name";
  if (first) return "text before the first section header";
  if (line[0] == '=') return "an entry without a key";
  return "neither a section header nor a key=value entry";
}

inline void set_report(IniLoadReport* report, IniLoadFailure failure, int line, const char* reason,
                       int system_error) {
  if (report != nullptr) *report = {failure, line, reason, system_error};
}

}  // namespace initfile::detail

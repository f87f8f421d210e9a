// What each logical line is, as the loader and the updater judge it. The
// first line must be a section header; every later line an entry or else a
// header. The first line out of place refuses the whole file.
#pragma once

#include <cstring>

#include "initfile.h"
#include "line_reader.h"

namespace initfile::detail {

inline bool is_header(const LineView& line) {
  return line.length >= 3 && line.text[0] == '[' && line.text[line.length - 1] == ']';
}

inline bool is_entry(const LineView& line) { return line.equals != nullptr && line.equals != line.text; }

// Why `line` cannot stand where it does.
inline const char* refusal_reason(const LineView& line, bool first) {
  if (line.length == 2 && std::memcmp(line.text, "[]", 2) == 0) return "a section header without a name";
  if (first) return "text before the first section header";
  if (line.text[0] == '=') return "an entry without a key";
  return "neither a section header nor a key=value entry";
}

inline void set_report(IniLoadReport* report, IniLoadFailure failure, int line, const char* reason,
                       int system_error) {
  if (report != nullptr) *report = {failure, line, reason, system_error};
}

}  // namespace initfile::detail

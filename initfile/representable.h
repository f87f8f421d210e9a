// What text the writer can write so that the reader reads it back: the
// rules the writer and the updater check before anything is written.
#pragma once

#include <cstring>

namespace initfile::detail {

// What a string stands for, which decides what it may hold.
enum class Part { Name, FirstName, Key, Value };

// The bytes that may stop a string from reading back as written.
inline constexpr char kSpecialBytes[] = "\n\r=;\\";

// Whether `special`, one of kSpecialBytes in a string of `part`, can be
// written so that it reads back. Keys and values are escaped, so `;` and
// `\` in them read back; a section name is written as it stands between
// brackets, so they would read as a comment or an escape there. A `=`
// splits a line unless it is in a value, or in the section name that opens
// the text (any later line holding a `=` is an entry). A line break never
// reads back.
inline bool can_write(char special, Part part) {
  if (special == '=') return part == Part::Value || part == Part::FirstName;
  if (special == '\n' || special == '\r') return false;
  return part == Part::Key || part == Part::Value;
}

// The rule for the string as a whole: a section name is not empty, and a
// key holds a byte other than a space, since the reader drops the spaces
// around it.
inline bool whole_can_be_written(const char* text, Part part) {
  if (part == Part::Key) return (text[0] != ' ' && text[0] != '\0') || text[std::strspn(text, " ")] != '\0';
  return part == Part::Value || text[0] != '\0';
}

inline bool representable(const char* text, Part part) {
  if (!whole_can_be_written(text, part)) return false;
  for (const char* at = std::strpbrk(text, kSpecialBytes); at != nullptr;
       at = std::strpbrk(at + 1, kSpecialBytes))
    if (!can_write(*at, part)) return false;
  return true;
}

}  // namespace initfile::detail

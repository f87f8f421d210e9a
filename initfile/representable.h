// What text the writer can write so that the reader reads it back: the
// rules the writer and the updater check before anything is written.
#pragma once

#include <cstddef>
#include <cstring>

namespace initfile::detail {

// True when `text` holds a byte other than a space: a key needs one, since
// the reader drops the spaces around it.
inline bool has_content(const char* text) { return text[std::strspn(text, " ")] != '\0'; }

// A section name is written as it stands between brackets, so it must be
// one the reader reads back as the same header: not empty, no comment or
// escape in it, no line break, and no `=` unless it opens the text (any
// later line holding a `=` is an entry).
inline bool name_representable(std::size_t length, bool comment_or_escape, bool line_break, bool equals,
                               bool first) {
  return length > 0 && !comment_or_escape && !line_break && (first || !equals);
}

inline bool name_representable(const char* name, bool first) {
  return name_representable(std::strlen(name), std::strpbrk(name, ";\\") != nullptr,
                            std::strpbrk(name, "\r\n") != nullptr, std::strchr(name, '=') != nullptr, first);
}

// A key is escaped, but a `=` in it would still split the line, and it
// must keep something besides spaces.
inline bool key_representable(const char* key, bool line_break, bool equals) {
  return !line_break && !equals && has_content(key);
}

inline bool key_representable(const char* key) {
  return key_representable(key, std::strpbrk(key, "\r\n") != nullptr, std::strchr(key, '=') != nullptr);
}

// A value may hold anything but a line break.
inline bool value_representable(const char* value) { return std::strpbrk(value, "\r\n") == nullptr; }

}  // namespace initfile::detail

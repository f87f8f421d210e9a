// Between the line reader and the loader: the next logical line of an
// IniLineReader's input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "initfile.h"

namespace initfile::detail {

// What next_line tells besides the line itself.
struct LineOutcome {
  bool out_of_memory = false;  // a line could not be held; the reader has stopped
};

// Where the lines lie in the input's bytes, for a caller that edits them.
// One is kept across the calls of next_line over the same input.
struct LineSpans {
  // The last logical line: from the first byte of its first physical line
  // to the end of its last one, line feed included.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // Just past the line feed that ended the last line, blank and comment
  // lines included (past a byte order mark, before the first line end).
  std::uint64_t line_ended_at = 0;
  bool line_end_seen = false;   // the input holds a line feed
  bool crlf = false;            // its first line feed follows a carriage return
  bool escape_pending = false;  // the input ends in a backslash (and carriage returns)
  std::uint64_t size = 0;       // the bytes read so far; at the end, the input's size
  char last_byte = 0;
};

// The next logical line, `head` bytes into a new allocation, or null at
// the end of the input, after a read error (the reader's read_error) or
// when memory ran out (`outcome` tells). The reader's `line` tells where
// the line starts, and `spans`, unless null, where its bytes lie.
char* next_line(IniLineReader& reader, std::size_t head, LineOutcome& outcome, LineSpans* spans = nullptr);

// True when next_line stopped short of the end of the input, because
// memory ran out or a read failed; `report` then says which.
bool stopped_short(const IniLineReader& reader, const LineOutcome& outcome, IniLoadReport* report);

}  // namespace initfile::detail

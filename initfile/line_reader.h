// Between the input and its readers: the logical lines of an open file or
// of text in memory, for the loader, the updater and ini_read_line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "initfile.h"

namespace initfile::detail {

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
  // Just past the line feed of the last entry next_line_past_entries passed over.
  std::uint64_t passed_entry_end = 0;
  char last_byte = 0;
};

// The bytes of one input as they are read: `bytes` holds `filled` of them,
// of which those from `position` on are not taken yet.
struct Input {
  IniFileHandle file = INI_NO_FILE;
  const char* text = nullptr;  // with file INI_NO_FILE: the bytes not read yet
  std::size_t text_left = 0;
  char* buffer = nullptr;  // what reads fill; null for text taken where it lies
  std::uint32_t capacity = 0;
  const char* bytes = nullptr;
  std::size_t filled = 0;
  std::size_t position = 0;
  bool at_end = false;  // the input gave no data, or a read failed
  std::int32_t read_error = 0;
  std::int32_t line = 0;  // where the last logical line starts, from 1
  std::uint32_t line_feeds = 0;
};

// One logical line, up to its first zero byte: valid until the next call of
// next_line.
struct LineView {
  const char* text = nullptr;
  std::size_t length = 0;
  const char* equals = nullptr;  // its first `=`, or null
};

// The bytes of a line that could not be taken where they lie in the input:
// one block, reused for every such line.
struct LineBuffer {
  char* bytes = nullptr;
  std::size_t length = 0;
  std::size_t capacity = 0;
  bool out_of_memory = false;

  bool append(const char* from, std::size_t count);
};

// One pass over one input.
struct LineSource {
  Input input;
  LineBuffer line;
  LineSpans* spans = nullptr;  // kept up to date when set
  bool owns_buffer = false;
  bool out_of_memory = false;  // a line could not be held; the reading has stopped

  LineSource() = default;
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;
  ~LineSource();
};

// Starts `source` on an open file, read in large pieces; false when memory
// runs out.
bool read_file(LineSource& source, IniFileHandle file);
// Starts `source` on `size` bytes of text, taken where they lie.
void read_text(LineSource& source, const char* text, std::size_t size);

// The next logical line (comments removed, escapes resolved, continued lines
// joined, outer spaces dropped); false at the end of the input, after a read
// error (the input's read_error) or when memory ran out. The input's `line`
// tells where it starts, and the spans, if kept, where its bytes lie.
bool next_line(LineSource& source, LineView& line);

// next_line for a caller that needs no entry but those of key `key` (none
// with `key` null): blank and comment lines, and entries that stand on one
// line and have another key, are passed over without being put together,
// each judged by its key and its last bytes alone. A line that could be
// anything else goes to next_line whole, so that every line is judged as
// next_line judges it. Only for the lines after a section header: such a
// line is an entry there.
bool next_line_past_entries(LineSource& source, const char* key, LineView& line);

// True when next_line stopped short of the end of the input, because
// memory ran out or a read failed; `report` then says which.
bool stopped_short(const LineSource& source, IniLoadReport* report);

}  // namespace initfile::detail

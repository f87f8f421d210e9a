// The reader: bytes -> logical lines -> document.
//
// Five bytes are special: line feed ends a line, carriage return is
// ignored, `;` starts a comment, `\` escapes the next byte, and a space is
// dropped at the start of a line and trimmed from its end. Every other byte
// is content. The loader then checks that the lines form sections and
// entries before it builds anything.
#include <cstring>

#include "document_internal.h"
#include "initfile.h"
#include "memory.h"

namespace {

// ---- Line buffer ------------------------------------------------------------

// Line buffers grow geometrically past this size so that long lines stay
// linear, and are trimmed at the end to the size that growth by 10 gives.
constexpr std::size_t kGeometricGrowthFrom = 64 * 1024;

constexpr std::size_t round_up_to_step(std::size_t size) {
  return size <= kIniGrowthStep ? kIniGrowthStep
                                : (size + kIniGrowthStep - 1) / kIniGrowthStep * kIniGrowthStep;
}

struct LineBuffer {
  char* text = nullptr;
  std::size_t length = 0;       // bytes stored
  std::size_t most_stored = 0;  // the largest length reached before trimming
  std::size_t capacity = 0;
  bool out_of_memory = false;

  bool reserve(std::size_t needed) {
    if (needed <= capacity) return true;
    std::size_t grown = round_up_to_step(needed);
    if (capacity >= kGeometricGrowthFrom && grown < capacity * 2) grown = round_up_to_step(capacity * 2);
    void* moved = ini_reallocate(text, grown);
    if (moved == nullptr) {
      out_of_memory = true;
      return false;
    }
    text = static_cast<char*>(moved);
    capacity = grown;
    return true;
  }

  bool append(const char* bytes, std::size_t count) {
    if (!reserve(length + count)) return false;
    std::memcpy(text + length, bytes, count);
    length += count;
    if (length > most_stored) most_stored = length;
    return true;
  }

  // Trims trailing spaces and terminates; the caller takes the block.
  char* finish() {
    while (length > 0 && text[length - 1] == ' ')
      --length;
    if (!reserve(length + 1)) return nullptr;
    text[length] = '\0';
    // The block a byte-by-byte growth by 10 would have reached.
    const std::size_t exact = round_up_to_step(most_stored > length + 1 ? most_stored : length + 1);
    if (capacity != exact) {
      if (void* trimmed = ini_reallocate(text, exact)) text = static_cast<char*>(trimmed);
    }
    char* line = text;
    text = nullptr;
    return line;
  }

  void discard() {
    ini_release(text);
    text = nullptr;
  }
};

// ---- Logical lines ----------------------------------------------------------

enum ByteClass : unsigned char { kContent, kLineFeed, kReturn, kSpace, kSemicolon, kBackslash };

constexpr auto kByteClasses = [] {
  struct Table {
    ByteClass of[256] = {};
  } table;
  table.of[static_cast<unsigned char>('\n')] = kLineFeed;
  table.of[static_cast<unsigned char>('\r')] = kReturn;
  table.of[static_cast<unsigned char>(' ')] = kSpace;
  table.of[static_cast<unsigned char>(';')] = kSemicolon;
  table.of[static_cast<unsigned char>('\\')] = kBackslash;
  return table;
}();

ByteClass class_of(char byte) { return kByteClasses.of[static_cast<unsigned char>(byte)]; }

// Makes sure the reader holds unread bytes; false at the end of the input.
// A read error counts as the end of the file.
bool fill(IniLineReader& reader) {
  if (reader.at_end) return false;
  if (static_cast<std::uint32_t>(reader.position) < reader.filled) return true;
  const std::int64_t got = plat_read(reader.file, reader.buffer, kIniChunkSize);
  if (got <= 0) {
    reader.at_end = 1;
    return false;
  }
  reader.filled = static_cast<std::uint32_t>(got);
  reader.position = 0;
  return true;
}

// The end of the run of bytes from `from` that a line stores as they are:
// content, and spaces once the line has begun.
const char* end_of_stored_run(const char* from, const char* end) {
  while (from < end) {
    const ByteClass kind = class_of(*from);
    if (kind != kContent && kind != kSpace) break;
    ++from;
  }
  return from;
}

struct LineState {
  LineBuffer line;
  bool escaped = false;
  bool in_comment = false;
};

enum class Step { GoOn, LineEnded };

// Inside a comment every byte is dropped, a backslash too, so a comment
// never continues; the line feed that ends the comment ends the line.
const char* skip_comment(LineState& state, const char* next, const char* end, Step& step) {
  const void* feed = std::memchr(next, '\n', static_cast<std::size_t>(end - next));
  if (feed == nullptr) return end;
  state.in_comment = false;
  step = Step::LineEnded;
  return static_cast<const char*>(feed) + 1;
}

// The byte after a backslash. A line feed continues the line, a carriage
// return leaves the escape pending, and any other byte is stored as
// content (a space only once the line has begun).
void take_escaped(LineState& state, char byte) {
  const ByteClass kind = class_of(byte);
  if (kind == kReturn) return;
  state.escaped = false;
  if (kind == kLineFeed) return;  // continuation: the same line goes on
  if (kind != kSpace || state.line.length > 0) state.line.append(&byte, 1);
}

// A byte outside comments and escapes. Content, and spaces once the line
// has begun, are stored a whole run at a time.
const char* take_plain(LineState& state, const char* next, const char* end, Step& step) {
  const ByteClass kind = class_of(*next);
  if (kind == kContent || (kind == kSpace && state.line.length > 0)) {
    const char* run_end = end_of_stored_run(next + 1, end);
    state.line.append(next, static_cast<std::size_t>(run_end - next));
    return run_end;
  }
  if (kind == kLineFeed)
    step = Step::LineEnded;
  else if (kind == kSemicolon)
    state.in_comment = true;
  else if (kind == kBackslash)
    state.escaped = true;
  // carriage returns and leading spaces are dropped
  return next + 1;
}

// Consumes bytes of the current chunk, stopping after a line feed that
// ends a line.
Step consume_chunk(IniLineReader& reader, LineState& state) {
  const char* const end = reader.buffer + reader.filled;
  const char* next = reader.buffer + reader.position;
  Step step = Step::GoOn;
  while (next < end && step == Step::GoOn && !state.line.out_of_memory) {
    if (state.in_comment)
      next = skip_comment(state, next, end, step);
    else if (state.escaped)
      take_escaped(state, *next++);
    else
      next = take_plain(state, next, end, step);
  }
  reader.position = static_cast<std::int32_t>(next - reader.buffer);
  return step;
}

// The next logical line, or null at the end of the input. Sets
// *out_of_memory when the line could not be held.
char* next_line(IniLineReader& reader, bool* out_of_memory) {
  LineState state;
  while (fill(reader)) {
    const Step step = consume_chunk(reader, state);
    if (state.line.out_of_memory) break;
    if (step == Step::LineEnded) {
      state.escaped = false;
      state.in_comment = false;
      if (state.line.length > 0) break;  // blank and comment-only lines give nothing
    }
  }
  char* line = nullptr;
  if (!state.line.out_of_memory && state.line.length > 0) line = state.line.finish();
  if (state.line.out_of_memory) {
    *out_of_memory = true;
    reader.at_end = 1;
  }
  state.line.discard();
  return line;
}

// ---- Structure ----------------------------------------------------------------

bool is_header(const char* line) {
  const std::size_t length = std::strlen(line);
  return length >= 3 && line[0] == '[' && line[length - 1] == ']';
}

bool is_entry(const char* line) {
  const char* equals = std::strchr(line, '=');
  return equals != nullptr && equals != line;
}

// All logical lines of a file, in order.
struct LineList {
  char** lines = nullptr;
  std::size_t count = 0;
  std::size_t capacity = 0;

  bool add(char* line) {
    if (count == capacity) {
      // A private list: it may grow faster than the document's arrays.
      const std::size_t grown = capacity == 0 ? kIniGrowthStep : capacity * 2;
      void* moved = ini_reallocate(lines, grown * sizeof(char*));
      if (moved == nullptr) return false;
      lines = static_cast<char**>(moved);
      capacity = grown;
    }
    lines[count++] = line;
    return true;
  }

  // Releases the lines from `first` on, and the list.
  void release(std::size_t first = 0) {
    for (std::size_t i = first; i < count; ++i)
      ini_release(lines[i]);
    ini_release(lines);
    lines = nullptr;
    count = 0;
  }
};

// The first line must be a header; every later line an entry or else a
// header. Also refuses counts beyond what the document can hold.
bool well_formed(const LineList& list) {
  if (list.count == 0) return true;
  if (!is_header(list.lines[0])) return false;
  std::size_t sections = 1;
  std::size_t entries_in_section = 0;
  constexpr std::size_t kMostItems = INT32_MAX - kIniGrowthStep;
  for (std::size_t i = 1; i < list.count; ++i) {
    if (is_entry(list.lines[i])) {
      if (++entries_in_section > kMostItems) return false;
    } else if (is_header(list.lines[i])) {
      if (++sections > kMostItems) return false;
      entries_in_section = 0;
    } else {
      return false;
    }
  }
  return true;
}

// "[name]" becomes "name" in place.
char* take_section_name(char* line) {
  const std::size_t length = std::strlen(line);
  std::memmove(line, line + 1, length - 2);
  line[length - 2] = '\0';
  return line;
}

// "key  =  value" is cut in place into "key" and "value".
IniEntry* take_entry(char* line) {
  char* equals = std::strchr(line, '=');
  *equals = '\0';
  for (char* before = equals - 1; before > line && *before == ' '; --before)
    *before = '\0';
  char* value = equals + 1;
  while (*value == ' ')
    ++value;
  return ini_new_entry_on_block(line, value);
}

std::size_t entries_after(const LineList& list, std::size_t header) {
  std::size_t count = 0;
  while (header + 1 + count < list.count && is_entry(list.lines[header + 1 + count]))
    ++count;
  return count;
}

// Builds the document from well-formed lines, which it takes over. Arrays
// get the capacity that adding their items one by one would give.
IniDocument* build_document(LineList& list) {
  std::size_t section_count = 0;
  for (std::size_t i = 0; i < list.count; i += 1 + entries_after(list, i))
    ++section_count;

  IniDocument* document =
      ini_new_document_with_capacity(ini_capacity_for(static_cast<std::int32_t>(section_count)));
  if (document == nullptr) {
    list.release();
    return nullptr;
  }
  std::size_t i = 0;
  while (i < list.count) {
    const std::size_t entries = entries_after(list, i);
    IniSection* section =
        ini_new_section_on_name(list.lines[i], ini_capacity_for(static_cast<std::int32_t>(entries)));
    if (section == nullptr) break;
    take_section_name(section->name);
    document->sections[document->section_count++] = section;
    ++i;
    for (const std::size_t last = i + entries; i < last; ++i) {
      IniEntry* entry = take_entry(list.lines[i]);
      if (entry == nullptr) break;
      section->entries[section->entry_count++] = entry;
    }
    if (section->entry_count < static_cast<std::int32_t>(entries)) break;
  }
  if (i < list.count) {  // memory ran out part-way
    ini_free_document(document);
    list.release(i);
    return nullptr;
  }
  ini_release(list.lines);
  return document;
}

}  // namespace

char* ini_read_line(IniLineReader* reader) {
  bool out_of_memory = false;
  return next_line(*reader, &out_of_memory);
}

IniDocument* ini_load_file(const char* path) {
  IniLineReader reader{};
  reader.file = plat_open_read(path);
  if (reader.file == kInvalidFile) return nullptr;

  LineList list;
  bool out_of_memory = false;
  while (char* line = next_line(reader, &out_of_memory)) {
    if (!list.add(line)) {
      ini_release(line);
      out_of_memory = true;
      break;
    }
  }
  plat_close(reader.file);

  if (out_of_memory || !well_formed(list)) {
    list.release();
    return nullptr;
  }
  return build_document(list);
}

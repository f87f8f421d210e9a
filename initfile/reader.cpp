// The reader: bytes -> logical lines -> document.
//
// Five bytes are special: line feed ends a line, carriage return is
// ignored, `;` starts a comment, `\` escapes the next byte, and a space is
// dropped at the start of a line and trimmed from its end. Every other byte
// is content. The loader then checks that the lines form sections and
// entries before it builds anything.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The bytes of one line, stored `head` bytes into their allocation: the
// loader leaves room there for the entry the line may become.
struct LineBuffer {
  std::size_t head = 0;
  char* allocation = nullptr;
  std::size_t length = 0;       // bytes stored
  std::size_t most_stored = 0;  // the largest length reached before trimming
  std::size_t capacity = 0;     // room for line bytes, after the head
  bool out_of_memory = false;

  char* text() const { return allocation + head; }

  bool resize(std::size_t new_capacity) {
    void* moved = ini_reallocate(allocation, head + new_capacity);
    if (moved == nullptr) return false;
    allocation = static_cast<char*>(moved);
    capacity = new_capacity;
    return true;
  }

  bool reserve(std::size_t needed) {
    if (needed <= capacity) return true;
    std::size_t grown = round_up_to_step(needed);
    if (capacity >= kGeometricGrowthFrom && grown < capacity * 2) grown = round_up_to_step(capacity * 2);
    if (resize(grown)) return true;
    out_of_memory = true;
    return false;
  }

  bool append(const char* bytes, std::size_t count) {
    if (!reserve(length + count)) return false;
    std::memcpy(text() + length, bytes, count);
    length += count;
    if (length > most_stored) most_stored = length;
    return true;
  }

  // Trims trailing spaces and terminates; the caller takes the allocation.
  char* finish() {
    while (length > 0 && text()[length - 1] == ' ')
      --length;
    if (!reserve(length + 1)) return nullptr;
    text()[length] = '\0';
    // The size a byte-by-byte growth by 10 would have reached. Should the
    // trim fail, the allocation is merely larger.
    const std::size_t exact = round_up_to_step(most_stored > length + 1 ? most_stored : length + 1);
    if (capacity != exact) resize(exact);
    char* taken = allocation;
    allocation = nullptr;
    return taken;
  }

  void discard() {
    ini_release(allocation);
    allocation = nullptr;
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
// content, and spaces once the line has begun. The run ends at a line
// feed, carriage return, `;` or `\`; sixteen bytes are tested at once.
const char* end_of_stored_run(const char* from, const char* end) {
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i semicolon = _mm_set1_epi8(';');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; end - from >= 16; from += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, feed), _mm_cmpeq_epi8(bytes, carriage_return)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, semicolon), _mm_cmpeq_epi8(bytes, backslash)));
    if (const int found = _mm_movemask_epi8(special))
      return from + __builtin_ctz(static_cast<unsigned>(found));
  }
#endif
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

// The usual line: content and spaces only, up to a line feed inside the
// current chunk. It is taken in one piece. False when the line is of
// another kind; only leading spaces, which any line drops, are consumed then.
bool take_plain_line(IniLineReader& reader, LineBuffer& line) {
  const char* const end = reader.buffer + reader.filled;
  const char* start = reader.buffer + reader.position;
  while (start < end && *start == ' ')
    ++start;
  reader.position = static_cast<std::int32_t>(start - reader.buffer);
  if (start == end || class_of(*start) != kContent) return false;
  const char* const run_end = end_of_stored_run(start + 1, end);
  if (run_end == end || *run_end != '\n') return false;
  const std::size_t length = static_cast<std::size_t>(run_end - start);
  if (!line.reserve(length + 1) || !line.append(start, length)) return false;
  reader.position = static_cast<std::int32_t>(run_end + 1 - reader.buffer);
  return true;
}

// The next logical line, `head` bytes into a new allocation, or null at
// the end of the input. Sets *out_of_memory when the line could not be held.
char* next_line(IniLineReader& reader, std::size_t head, bool* out_of_memory) {
  LineState state;
  state.line.head = head;
  while (fill(reader)) {
    const bool line_not_begun = state.line.length == 0 && !state.escaped && !state.in_comment;
    if (line_not_begun && take_plain_line(reader, state.line)) break;
    if (state.line.out_of_memory) break;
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
//
// The document is built as the lines come. The first line must be a
// section header; every later line an entry or else a header. The first
// line out of place refuses the whole file: everything built so far goes.

bool is_header(const char* line) {
  const std::size_t length = std::strlen(line);
  return length >= 3 && line[0] == '[' && line[length - 1] == ']';
}

bool is_entry(const char* line) {
  const char* equals = std::strchr(line, '=');
  return equals != nullptr && equals != line;
}

// "[name]", read into an allocation with room for an entry in front,
// becomes "name" at the allocation's start.
char* take_section_name(char* allocation) {
  const char* line = allocation + kIniEntryHead;
  const std::size_t length = std::strlen(line);
  std::memmove(allocation, line + 1, length - 2);
  allocation[length - 2] = '\0';
  return allocation;
}

// "key  =  value", read into an allocation with room for the entry in
// front, is cut in place into "key" and "value".
IniEntry* take_entry(char* allocation) {
  char* line = allocation + kIniEntryHead;
  char* equals = std::strchr(line, '=');
  *equals = '\0';
  for (char* before = equals - 1; before > line && *before == ' '; --before)
    *before = '\0';
  char* value = equals + 1;
  while (*value == ' ')
    ++value;
  return ini_entry_at_head(allocation, value);
}

// While loading, arrays grow by 10 as the model's do, and past this many
// slots by doubling, so that huge sections and documents stay linear;
// trim_slots then gives each the capacity growth by 10 would have reached.
constexpr std::int32_t kDoublingFrom = 1000;

template <typename T>
bool add_slot(T**& slots, std::int32_t& count, std::int32_t& capacity, T* item) {
  if (count == capacity) {
    // The largest multiple of 10 that a count can reach and still round up.
    constexpr std::int32_t kMostSlots = (INT32_MAX - kIniGrowthStep) / kIniGrowthStep * kIniGrowthStep;
    if (capacity >= kMostSlots) return false;
    const std::int32_t grown = capacity < kDoublingFrom    ? capacity + kIniGrowthStep
                               : capacity < kMostSlots / 2 ? capacity * 2
                                                           : kMostSlots;
    void* moved = ini_reallocate(slots, sizeof(T*) * static_cast<std::size_t>(grown));
    if (moved == nullptr) return false;
    slots = static_cast<T**>(moved);
    capacity = grown;
  }
  slots[count++] = item;
  return true;
}

template <typename T>
void trim_slots(T**& slots, std::int32_t count, std::int32_t& capacity) {
  const std::int32_t exact = ini_capacity_for(count);
  if (capacity == exact) return;
  // Shrinking cannot lose items; if it fails the block is merely larger.
  if (void* trimmed = ini_reallocate(slots, sizeof(T*) * static_cast<std::size_t>(exact)))
    slots = static_cast<T**>(trimmed);
  capacity = exact;
}

// Adds one logical line, read kIniEntryHead bytes into `allocation`, to the
// document, which takes the allocation. False when the line is out of place
// or memory ran out; the allocation is released then.
bool add_line(IniDocument& document, char* allocation) {
  const char* line = allocation + kIniEntryHead;
  IniSection* current = document.section_count > 0 ? document.sections[document.section_count - 1] : nullptr;
  if (current != nullptr && is_entry(line)) {
    IniEntry* entry = take_entry(allocation);
    if (add_slot(current->entries, current->entry_count, current->entry_capacity, entry)) return true;
  } else if (is_header(line)) {
    if (current != nullptr) trim_slots(current->entries, current->entry_count, current->entry_capacity);
    IniSection* section = ini_new_section_on_name(take_section_name(allocation), kIniGrowthStep);
    if (section != nullptr &&
        add_slot(document.sections, document.section_count, document.section_capacity, section))
      return true;
    if (section != nullptr) {
      section->name = nullptr;  // the allocation is released below, once
      ini_free_section(section);
    }
  }
  ini_release(allocation);
  return false;
}

}  // namespace

char* ini_read_line(IniLineReader* reader) {
  bool out_of_memory = false;
  return next_line(*reader, 0, &out_of_memory);
}

IniDocument* ini_load_file(const char* path) {
  IniLineReader reader{plat_open_read(path)};
  if (reader.file == kInvalidFile) return nullptr;
  IniDocument* document = ini_new_document();
  bool accepted = document != nullptr;
  bool out_of_memory = false;
  while (accepted) {
    char* allocation = next_line(reader, kIniEntryHead, &out_of_memory);
    if (allocation == nullptr) break;
    accepted = add_line(*document, allocation);
  }
  plat_close(reader.file);

  if (!accepted || out_of_memory) {
    ini_free_document(document);
    return nullptr;
  }
  if (document->section_count > 0) {
    IniSection* last = document->sections[document->section_count - 1];
    trim_slots(last->entries, last->entry_count, last->entry_capacity);
  }
  trim_slots(document->sections, document->section_count, document->section_capacity);
  return document;
}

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
#include "platform/platform.h"

using namespace kiv;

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

// Up to `room` more bytes of the input into `into`: the count, 0 at the
// end of the input, -1 after a read error, which the reader keeps.
std::int64_t read_input(IniLineReader& reader, char* into, std::uint32_t room) {
  if (reader.file == INI_NO_FILE) {
    const std::size_t taken = reader.text_left < room ? reader.text_left : room;
    if (taken > 0) std::memcpy(into, reader.text, taken);
    reader.text += taken;
    reader.text_left -= taken;
    return static_cast<std::int64_t>(taken);
  }
  const std::int64_t got = plat_read(reader.file, into, room);
  if (got < 0) {
    const int error = plat_last_error();
    reader.read_error = error != 0 ? error : plat_error_of_kind(PlatformErrorKind::Other);
  }
  return got;
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::uint32_t kByteOrderMarkSize = 3;

// A UTF-8 byte order mark opening the input is no content. The first
// chunk is topped up while it could still be the start of one.
void skip_byte_order_mark(IniLineReader& reader) {
  while (reader.filled < kByteOrderMarkSize &&
         std::memcmp(reader.buffer, kByteOrderMark, reader.filled) == 0) {
    const std::int64_t got =
        read_input(reader, reader.buffer + reader.filled, INI_CHUNK_SIZE - reader.filled);
    if (got <= 0) return;
    reader.filled += static_cast<std::uint32_t>(got);
  }
  if (reader.filled >= kByteOrderMarkSize &&
      std::memcmp(reader.buffer, kByteOrderMark, kByteOrderMarkSize) == 0)
    reader.position = kByteOrderMarkSize;
}

// Makes sure the reader holds unread bytes; false at the end of the input
// or after a read error.
bool fill(IniLineReader& reader) {
  if (reader.at_end) return false;
  if (static_cast<std::uint32_t>(reader.position) < reader.filled) return true;
  const bool first_chunk = reader.filled == 0;
  const std::int64_t got = read_input(reader, reader.buffer, INI_CHUNK_SIZE);
  if (got <= 0) {
    reader.at_end = 1;
    return false;
  }
  reader.filled = static_cast<std::uint32_t>(got);
  reader.position = 0;
  if (first_chunk) skip_byte_order_mark(reader);
  return static_cast<std::uint32_t>(reader.position) < reader.filled || fill(reader);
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
  std::uint32_t line_feeds = 0;  // taken so far from the whole input
  std::uint32_t first_line = 0;  // where the line's first stored byte lies

  void store(const char* bytes, std::size_t count) {
    if (line.length == 0) first_line = line_feeds + 1;
    line.append(bytes, count);
  }
};

enum class Step { GoOn, LineEnded };

// Inside a comment every byte is dropped, a backslash too, so a comment
// never continues; the line feed that ends the comment ends the line.
const char* skip_comment(LineState& state, const char* next, const char* end, Step& step) {
  const void* feed = std::memchr(next, '\n', static_cast<std::size_t>(end - next));
  if (feed == nullptr) return end;
  state.in_comment = false;
  ++state.line_feeds;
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
  if (kind == kLineFeed) {
    ++state.line_feeds;  // continuation: the same line goes on
    return;
  }
  if (kind != kSpace || state.line.length > 0) state.store(&byte, 1);
}

// A byte outside comments and escapes. Content, and spaces once the line
// has begun, are stored a whole run at a time.
const char* take_plain(LineState& state, const char* next, const char* end, Step& step) {
  const ByteClass kind = class_of(*next);
  if (kind == kContent || (kind == kSpace && state.line.length > 0)) {
    const char* run_end = end_of_stored_run(next + 1, end);
    state.store(next, static_cast<std::size_t>(run_end - next));
    return run_end;
  }
  if (kind == kLineFeed) {
    ++state.line_feeds;
    step = Step::LineEnded;
  } else if (kind == kSemicolon) {
    state.in_comment = true;
  } else if (kind == kBackslash) {
    state.escaped = true;
  }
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
bool take_plain_line(IniLineReader& reader, LineState& state) {
  const char* const end = reader.buffer + reader.filled;
  const char* start = reader.buffer + reader.position;
  while (start < end && *start == ' ')
    ++start;
  reader.position = static_cast<std::int32_t>(start - reader.buffer);
  if (start == end || class_of(*start) != kContent) return false;
  const char* const run_end = end_of_stored_run(start + 1, end);
  if (run_end == end || *run_end != '\n') return false;
  const std::size_t length = static_cast<std::size_t>(run_end - start);
  if (!state.line.reserve(length + 1)) return false;
  state.store(start, length);
  ++state.line_feeds;
  reader.position = static_cast<std::int32_t>(run_end + 1 - reader.buffer);
  return true;
}

// The next logical line, `head` bytes into a new allocation, or null at
// the end of the input or after a read error. Sets *out_of_memory when the
// line could not be held. The reader's `line` tells where the line starts.
char* next_line(IniLineReader& reader, std::size_t head, bool* out_of_memory) {
  LineState state;
  state.line.head = head;
  state.line_feeds = reader.line_feeds;
  while (fill(reader)) {
    const bool line_not_begun = state.line.length == 0 && !state.escaped && !state.in_comment;
    if (line_not_begun && take_plain_line(reader, state)) break;
    if (state.line.out_of_memory) break;
    const Step step = consume_chunk(reader, state);
    if (state.line.out_of_memory) break;
    if (step == Step::LineEnded) {
      state.escaped = false;
      state.in_comment = false;
      if (state.line.length > 0) break;  // blank and comment-only lines give nothing
    }
  }
  reader.line_feeds = state.line_feeds;
  char* line = nullptr;
  if (!state.line.out_of_memory && state.line.length > 0 && reader.read_error == 0) {
    line = state.line.finish();
    reader.line = state.first_line > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(state.first_line);
  }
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

enum class Added { Yes, OutOfPlace, OutOfMemory };

// Adds one logical line, read kIniEntryHead bytes into `allocation`, to the
// document, which takes the allocation. Out of memory it is released; a
// line out of place stays the caller's.
Added add_line(IniDocument& document, char* allocation) {
  const char* line = allocation + kIniEntryHead;
  IniSection* current = document.section_count > 0 ? document.sections[document.section_count - 1] : nullptr;
  if (current != nullptr && is_entry(line)) {
    IniEntry* entry = take_entry(allocation);
    if (add_slot(current->entries, current->entry_count, current->entry_capacity, entry)) return Added::Yes;
  } else if (is_header(line)) {
    if (current != nullptr) trim_slots(current->entries, current->entry_count, current->entry_capacity);
    IniSection* section = ini_new_section_on_name(take_section_name(allocation), kIniGrowthStep);
    if (section != nullptr &&
        add_slot(document.sections, document.section_count, document.section_capacity, section))
      return Added::Yes;
    if (section != nullptr) {
      section->name = nullptr;  // the allocation is released below, once
      ini_free_section(section);
    }
  } else {
    return Added::OutOfPlace;
  }
  ini_release(allocation);
  return Added::OutOfMemory;
}

// Why `line` cannot stand where it does.
const char* refusal_reason(const char* line, bool first) {
  if (std::strcmp(line, "[]") == 0) return "a section header without a name";
  if (first) return "text before the first section header";
  if (line[0] == '=') return "an entry without a key";
  return "neither a section header nor a key=value entry";
}

void set_report(IniLoadReport* report, IniLoadFailure failure, int line, const char* reason,
                int system_error) {
  if (report != nullptr) *report = {failure, line, reason, system_error};
}

// Reads the whole input of `reader` into a new document.
IniDocument* load(IniLineReader& reader, IniLoadReport* report) {
  IniDocument* document = ini_new_document();
  if (document == nullptr) {
    set_report(report, INI_LOAD_OUT_OF_MEMORY, 0, "out of memory", 0);
    return nullptr;
  }
  bool out_of_memory = false;
  for (;;) {
    char* allocation = next_line(reader, kIniEntryHead, &out_of_memory);
    if (allocation == nullptr) break;
    const Added added = add_line(*document, allocation);
    if (added == Added::OutOfPlace) {
      const bool first = document->section_count == 0;
      set_report(report, INI_LOAD_MALFORMED, reader.line, refusal_reason(allocation + kIniEntryHead, first),
                 0);
      ini_release(allocation);
      ini_free_document(document);
      return nullptr;
    }
    out_of_memory = out_of_memory || added == Added::OutOfMemory;
    if (out_of_memory) break;
  }
  if (out_of_memory || reader.read_error != 0) {
    if (out_of_memory)
      set_report(report, INI_LOAD_OUT_OF_MEMORY, 0, "out of memory", 0);
    else
      set_report(report, INI_LOAD_READ_ERROR, 0, "read error", reader.read_error);
    ini_free_document(document);
    return nullptr;
  }
  if (document->section_count > 0) {
    IniSection* last = document->sections[document->section_count - 1];
    trim_slots(last->entries, last->entry_count, last->entry_capacity);
  }
  trim_slots(document->sections, document->section_count, document->section_capacity);
  set_report(report, INI_LOAD_OK, 0, "", 0);
  return document;
}

}  // namespace

char* ini_read_line(IniLineReader* reader) {
  bool out_of_memory = false;
  return next_line(*reader, 0, &out_of_memory);
}

IniDocument* ini_load_file_report(const char* path, IniLoadReport* report) {
  IniLineReader reader{};
  reader.file = path == nullptr ? INI_NO_FILE : plat_open_read(path);
  if (reader.file == INI_NO_FILE) {
    set_report(report, INI_LOAD_CANNOT_OPEN, 0, "cannot open the file",
               path == nullptr ? plat_error_of_kind(PlatformErrorKind::NotFound) : plat_last_error());
    return nullptr;
  }
  IniDocument* document = load(reader, report);
  plat_close(reader.file);
  return document;
}

IniDocument* ini_load_file(const char* path) { return ini_load_file_report(path, nullptr); }

IniDocument* ini_load_text_report(const char* text, std::size_t size, IniLoadReport* report) {
  if (text == nullptr && size > 0) {
    set_report(report, INI_LOAD_CANNOT_OPEN, 0, "no text", 0);
    return nullptr;
  }
  IniLineReader reader{};
  reader.file = INI_NO_FILE;
  reader.text = text;
  reader.text_left = size;
  return load(reader, report);
}

IniDocument* ini_load_text(const char* text, std::size_t size) {
  return ini_load_text_report(text, size, nullptr);
}

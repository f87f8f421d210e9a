// The line reader: bytes to logical lines.
//
// Five bytes are special: line feed ends a line, carriage return is
// ignored, `;` starts a comment, `\` escapes the next byte, and a space is
// dropped at the start of a line and trimmed from its end. Every other byte
// is content.
#include "line_reader.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "growth.h"
#include "memory.h"
#include "platform/platform.h"
#include "structure.h"

using namespace initfile::detail;
using namespace initfile::platform;

namespace {

// ---- Line buffer ------------------------------------------------------------

// Line buffers double past this size so that long lines stay linear.
constexpr std::size_t kDoublingFrom = 64 * 1024;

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
    if (resize(grown_capacity(needed, capacity, kDoublingFrom))) return true;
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
    const std::size_t exact = capacity_for(most_stored > length + 1 ? most_stored : length + 1);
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
  std::uint32_t got = 0;
  if (const PlatformError error = plat_read(reader.file, into, room, got)) {
    reader.read_error = error;
    return -1;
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

// What `spans` notes of each chunk read: how far the input goes, and how
// its first line ends.
void note_chunk(const IniLineReader& reader, LineSpans& spans, std::uint32_t from) {
  if (!spans.line_end_seen) {
    if (const void* feed = std::memchr(reader.buffer + from, '\n', reader.filled - from)) {
      const char* at = static_cast<const char*>(feed);
      spans.line_end_seen = true;
      spans.crlf = (at > reader.buffer ? at[-1] : spans.last_byte) == '\r';
    }
  }
  spans.size += reader.filled - from;
  spans.last_byte = reader.buffer[reader.filled - 1];
}

// Makes sure the reader holds unread bytes; false at the end of the input
// or after a read error.
bool fill(IniLineReader& reader, LineSpans* spans) {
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
  if (spans != nullptr) {
    note_chunk(reader, *spans, 0);
    if (first_chunk) spans->line_ended_at = static_cast<std::uint32_t>(reader.position);
  }
  return static_cast<std::uint32_t>(reader.position) < reader.filled || fill(reader, spans);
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

}  // namespace

char* initfile::detail::next_line(IniLineReader& reader, std::size_t head, LineOutcome& outcome,
                                  LineSpans* spans) {
  LineState state;
  state.line.head = head;
  state.line_feeds = reader.line_feeds;
  // The input offset of the reader's next byte, where spans are kept.
  const auto offset = [&] {
    return spans->size - (reader.filled - static_cast<std::uint32_t>(reader.position));
  };
  while (fill(reader, spans)) {
    const bool line_not_begun = state.line.length == 0 && !state.escaped && !state.in_comment;
    Step step = Step::GoOn;
    if (line_not_begun && take_plain_line(reader, state))
      step = Step::LineEnded;
    else if (!state.line.out_of_memory)
      step = consume_chunk(reader, state);
    if (state.line.out_of_memory) break;
    if (step == Step::LineEnded) {
      state.escaped = false;
      state.in_comment = false;
      if (spans != nullptr) {
        spans->start = spans->line_ended_at;
        spans->line_ended_at = spans->end = offset();
      }
      if (state.line.length > 0) break;  // blank and comment lines give nothing
    }
  }
  if (spans != nullptr && reader.at_end) {
    spans->escape_pending = spans->escape_pending || state.escaped;
    if (state.line.length > 0) {
      spans->start = spans->line_ended_at;
      spans->end = spans->size;
    }
  }
  reader.line_feeds = state.line_feeds;
  char* line = nullptr;
  if (!state.line.out_of_memory && state.line.length > 0 && reader.read_error == 0) {
    line = state.line.finish();
    reader.line = state.first_line > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(state.first_line);
  }
  if (state.line.out_of_memory) {
    outcome.out_of_memory = true;
    reader.at_end = 1;
  }
  state.line.discard();
  return line;
}

bool initfile::detail::stopped_short(const IniLineReader& reader, const LineOutcome& outcome,
                                     IniLoadReport* report) {
  if (outcome.out_of_memory)
    set_report(report, INI_LOAD_OUT_OF_MEMORY, 0, "out of memory", 0);
  else if (reader.read_error != 0)
    set_report(report, INI_LOAD_READ_ERROR, 0, "read error", reader.read_error);
  return outcome.out_of_memory || reader.read_error != 0;
}

char* ini_read_line(IniLineReader* reader) {
  if (reader == nullptr) return nullptr;
  LineOutcome outcome;
  return next_line(*reader, 0, outcome);
}

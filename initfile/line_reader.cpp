// The line reader: bytes to logical lines.
//
// Five bytes are special: line feed ends a line, carriage return is
// ignored, `;` starts a comment, `\` escapes the next byte, and a space is
// dropped at the start of a line and trimmed from its end. Every other byte
// is content.
//
// Most lines are plain: content and spaces up to a line feed, perhaps after
// a carriage return. Such a line is handed out where it lies in the input,
// found in one pass that also finds its `=`. Any other line is put together
// in one reused buffer.
#include "line_reader.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "memory.h"
#include "platform/platform.h"
#include "structure.h"

using namespace initfile::detail;
using namespace initfile::platform;

namespace {

// A file is read in pieces of this size, so that a large file costs few
// reads and most of its lines lie whole in one piece.
constexpr std::uint32_t kLargeRead = 64 * 1024;

enum ByteClass : unsigned char {
  kContent,
  kLineFeed,
  kReturn,
  kSpace,
  kSemicolon,
  kBackslash,
  kZero,
  kEquals
};

constexpr auto kByteClasses = [] {
  struct Table {
    ByteClass of[256] = {};
  } table;
  table.of[static_cast<unsigned char>('\n')] = kLineFeed;
  table.of[static_cast<unsigned char>('\r')] = kReturn;
  table.of[static_cast<unsigned char>(' ')] = kSpace;
  table.of[static_cast<unsigned char>(';')] = kSemicolon;
  table.of[static_cast<unsigned char>('\\')] = kBackslash;
  table.of[0] = kZero;
  table.of[static_cast<unsigned char>('=')] = kEquals;
  return table;
}();

ByteClass class_of(char byte) { return kByteClasses.of[static_cast<unsigned char>(byte)]; }

// A byte that a line stores as it stands once it has begun.
bool stored_as_is(ByteClass kind) {
  return kind == kContent || kind == kSpace || kind == kZero || kind == kEquals;
}

// ---- Input ------------------------------------------------------------------

// Up to `room` more bytes of the input into `into`: the count, 0 at the
// end of the input, -1 after a read error, which the input keeps.
std::int64_t read_input(Input& input, char* into, std::uint32_t room) {
  if (input.file == INI_NO_FILE) {
    const std::size_t taken = input.text_left < room ? input.text_left : room;
    if (taken > 0) std::memcpy(into, input.text, taken);
    input.text += taken;
    input.text_left -= taken;
    return static_cast<std::int64_t>(taken);
  }
  std::uint32_t got = 0;
  if (const PlatformError error = plat_read(input.file, into, room, got)) {
    input.read_error = error;
    return -1;
  }
  return got;
}

// The next piece of the input in `bytes`; false at its end or after a read
// error. Text without a buffer is taken where it lies, all at once.
bool take_piece(Input& input) {
  if (input.buffer == nullptr) {
    if (input.text_left == 0) return false;
    input.bytes = input.text;
    input.filled = input.text_left;
    input.text += input.text_left;
    input.text_left = 0;
  } else {
    const std::int64_t got = read_input(input, input.buffer, input.capacity);
    if (got <= 0) return false;
    input.bytes = input.buffer;
    input.filled = static_cast<std::size_t>(got);
  }
  input.position = 0;
  return true;
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkSize = 3;

// A UTF-8 byte order mark opening the input is no content. The first
// piece is topped up while it could still be the start of one.
void skip_byte_order_mark(Input& input) {
  while (input.buffer != nullptr && input.filled < kByteOrderMarkSize &&
         std::memcmp(input.bytes, kByteOrderMark, input.filled) == 0) {
    const std::int64_t got = read_input(input, input.buffer + input.filled,
                                        input.capacity - static_cast<std::uint32_t>(input.filled));
    if (got <= 0) return;
    input.filled += static_cast<std::size_t>(got);
  }
  if (input.filled >= kByteOrderMarkSize && std::memcmp(input.bytes, kByteOrderMark, kByteOrderMarkSize) == 0)
    input.position = kByteOrderMarkSize;
}

// What `spans` notes of each piece read: how far the input goes, and how
// its first line ends.
void note_piece(const Input& input, LineSpans& spans) {
  if (!spans.line_end_seen) {
    if (const void* feed = std::memchr(input.bytes, '\n', input.filled)) {
      const char* at = static_cast<const char*>(feed);
      spans.line_end_seen = true;
      spans.crlf = (at > input.bytes ? at[-1] : spans.last_byte) == '\r';
    }
  }
  spans.size += input.filled;
  spans.last_byte = input.bytes[input.filled - 1];
}

// The next pieces of the input, until one holds bytes not yet taken.
bool refill(Input& input, LineSpans* spans) {
  while (!input.at_end && input.position >= input.filled) {
    const bool first_piece = input.bytes == nullptr;
    if (!take_piece(input)) {
      input.at_end = true;
      return false;
    }
    if (first_piece) skip_byte_order_mark(input);
    if (spans != nullptr) {
      note_piece(input, *spans);
      if (first_piece) spans->line_ended_at = input.position;
    }
  }
  return !input.at_end;
}

// Makes sure the input holds bytes not yet taken; false at its end or
// after a read error. Nearly every call finds them there already.
inline bool fill(Input& input, LineSpans* spans) {
  return (input.position < input.filled && !input.at_end) || refill(input, spans);
}

// ---- Plain lines --------------------------------------------------------------

#if defined(__SSE2__)
// Of sixteen bytes, those that are neither content nor a space nor `=`.
__m128i special_bytes(__m128i bytes) {
  const __m128i feeds =
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
  const __m128i escapes =
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(';')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
  return _mm_or_si128(_mm_or_si128(feeds, escapes), _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
}
#endif

// The first byte from `from` that is neither content nor a space nor `=`
// (a line feed, carriage return, `;`, `\` or zero), or `end`; `equals` gets
// the first `=` before it, if it is still null. Sixteen bytes are tested at
// once.
const char* end_of_plain(const char* from, const char* end, const char*& equals) {
#if defined(__SSE2__)
  const __m128i equals_sign = _mm_set1_epi8('=');
  for (; end - from >= 16; from += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(special_bytes(bytes)));
    auto sign = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, equals_sign)));
    if (stops != 0) sign &= (stops & -stops) - 1;  // only the signs before the stop
    if (equals == nullptr && sign != 0) equals = from + __builtin_ctz(sign);
    if (stops != 0) return from + __builtin_ctz(stops);
  }
#endif
  for (; from < end; ++from) {
    const ByteClass kind = class_of(*from);
    if (kind == kEquals && equals == nullptr) equals = from;
    if (kind != kContent && kind != kSpace && kind != kEquals) break;
  }
  return from;
}

}  // namespace

bool LineBuffer::append(const char* from, std::size_t count) {
  if (count > capacity - length) {
    std::size_t grown = capacity < 64 ? 64 : capacity;
    while (grown - length < count)
      grown *= 2;
    void* moved = ini_reallocate(bytes, grown);
    if (moved == nullptr) {
      out_of_memory = true;
      return false;
    }
    bytes = static_cast<char*>(moved);
    capacity = grown;
  }
  std::memcpy(bytes + length, from, count);
  length += count;
  return true;
}

LineSource::~LineSource() {
  ini_release(line.bytes);
  if (owns_buffer) ini_release(input.buffer);
}

namespace {

// ---- Other lines --------------------------------------------------------------

// The end of the run of bytes from `from` that a line stores as they are:
// content, and spaces once the line has begun.
const char* end_of_stored_run(const char* from, const char* end) {
  const char* equals = from;  // the `=` is of no interest here
  return end_of_plain(from, end, equals);
}

struct LineState {
  LineBuffer& line;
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
const char* take_unescaped(LineState& state, const char* next, const char* end, Step& step) {
  const ByteClass kind = class_of(*next);
  if (kind != kSpace ? stored_as_is(kind) : state.line.length > 0) {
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

// Consumes bytes of the current piece, stopping after a line feed that
// ends a line.
Step consume_piece(Input& input, LineState& state) {
  const char* const end = input.bytes + input.filled;
  const char* next = input.bytes + input.position;
  Step step = Step::GoOn;
  while (next < end && step == Step::GoOn && !state.line.out_of_memory) {
    if (state.in_comment)
      next = skip_comment(state, next, end, step);
    else if (state.escaped)
      take_escaped(state, *next++);
    else
      next = take_unescaped(state, next, end, step);
  }
  input.position = static_cast<std::size_t>(next - input.bytes);
  return step;
}

// The usual line: content, spaces and `=` up to a line feed (or a carriage
// return and a line feed) inside the current piece, taken where it lies.
// False when the line is of another kind; only leading spaces, which any
// line drops, are consumed then.
bool take_plain_line(Input& input, LineState& state, LineView& view) {
  const char* const end = input.bytes + input.filled;
  const char* start = input.bytes + input.position;
  while (start < end && *start == ' ')
    ++start;
  input.position = static_cast<std::size_t>(start - input.bytes);
  if (start == end || !stored_as_is(class_of(*start)) || *start == '\0') return false;
  const char* equals = nullptr;
  const char* stop = end_of_plain(start, end, equals);
  const char* feed = stop;
  if (feed < end && *feed == '\r') ++feed;
  if (feed == end || *feed != '\n') return false;
  while (stop[-1] == ' ')
    --stop;
  view = {start, static_cast<std::size_t>(stop - start), equals};
  state.first_line = ++state.line_feeds;
  input.position = static_cast<std::size_t>(feed + 1 - input.bytes);
  return true;
}

// The line put together in the buffer, up to its first zero byte and
// without the spaces that end it.
LineView buffered_line(LineBuffer& line) {
  while (line.length > 0 && line.bytes[line.length - 1] == ' ')
    --line.length;
  const void* zero = std::memchr(line.bytes, '\0', line.length);
  const std::size_t length =
      zero == nullptr ? line.length : static_cast<std::size_t>(static_cast<const char*>(zero) - line.bytes);
  return {line.bytes, length, static_cast<const char*>(std::memchr(line.bytes, '=', length))};
}

void note_line_end(LineSpans* spans, std::uint64_t offset) {
  if (spans == nullptr) return;
  spans->start = spans->line_ended_at;
  spans->line_ended_at = spans->end = offset;
}

// ---- Lines passed over ----------------------------------------------------------

// The bytes that end a key read from where it lies: the `=` after it, and
// those that make the line one for next_line to judge.
bool ends_plain_key(char byte) {
  const ByteClass kind = class_of(byte);
  return kind != kContent && kind != kSpace;
}

// The first byte from `from` that ends a key taken where it lies. The loads
// stay before `end`; the line feed ending the line, before it, stops the
// search at the latest. A usual key is tested in one go.
const char* end_of_key(const char* from, const char* end) {
#if defined(__SSE2__)
  if (end - from >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i stop = _mm_or_si128(special_bytes(bytes), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('=')));
    if (const auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop))) return from + __builtin_ctz(stops);
    from += 16;
  }
#endif
  while (!ends_plain_key(*from))
    ++from;
  return from;
}

enum class Shape { Blank, Entry, Other };

// The physical line from `first` to its line feed at `feed`, judged without
// being put together; `first` moves past the spaces that start it. Blank:
// spaces alone, or a comment from the first byte that is no space (a
// comment never continues). Entry: a key of content and spaces, then the
// `=` at `equals`, and no backslash, carriage returns aside, before the
// line feed: only an escaped line feed continues a line. Anything else is
// Other. The bytes up to `end` may be read.
Shape shape_of(const char*& first, const char* feed, const char* end, const char*& equals) {
  while (*first == ' ')  // the line feed stops it at the latest
    ++first;
  if (first == feed || *first == ';') return Shape::Blank;
  equals = end_of_key(first, end);
  if (*equals != '=' || equals == first) return Shape::Other;
  const char* last = feed;
  while (last[-1] == '\r')  // the `=` stops it at the latest
    --last;
  return last[-1] == '\\' ? Shape::Other : Shape::Entry;
}

// Is the key from `first` to the `=` at `equals`, without the spaces
// before the `=`, `sought`?
bool is_key(const char* first, const char* equals, const char* sought, std::size_t sought_length) {
  const char* key_end = equals;
  while (key_end[-1] == ' ')
    --key_end;
  return static_cast<std::size_t>(key_end - first) == sought_length &&
         std::memcmp(first, sought, sought_length) == 0;
}

// The line feeds of a piece, marked 64 bytes at a time: a line costs a
// few bit operations, where a memchr per line would cost a call and its
// set-up.
struct FeedFinder {
  const char* block;  // the 64 bytes whose line feeds `marks` holds
  const char* end;
  std::uint64_t marks = 0;

  FeedFinder(const char* from, const char* piece_end) : block(from), end(piece_end) { mark(); }

  void mark() {
    marks = 0;
#if defined(__SSE2__)
    if (end - block < 64) return;
    const __m128i feed = _mm_set1_epi8('\n');
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
      const auto found = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)));
      marks |= static_cast<std::uint64_t>(found) << (16 * part);
    }
#endif
  }

  // The first line feed from `from` on (never before the block), or null.
  const char* next(const char* from) {
#if defined(__SSE2__)
    while (end - block >= 64) {
      const auto skipped = static_cast<unsigned>(from - block);
      if (skipped < 64) {
        if (const std::uint64_t ahead = marks & (~std::uint64_t{0} << skipped))
          return block + __builtin_ctzll(ahead);
      }
      block += 64;
      if (from < block) from = block;
      mark();
    }
#endif
    // The last bytes of the piece, fewer than a block.
    if (from >= end) return nullptr;
    return static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
  }
};

// The lines passed over in the current piece, up to `next`, as next_line
// would have noted them: the last one's span, and the end of the last entry.
void note_passed(Input& input, LineSpans* spans, const char* last_start, const char* next,
                 const char* last_entry_end) {
  input.position = static_cast<std::size_t>(next - input.bytes);
  if (spans == nullptr || last_start == nullptr) return;
  const auto offset = [&](const char* at) {
    return spans->size - static_cast<std::uint64_t>(input.bytes + input.filled - at);
  };
  spans->start = offset(last_start);
  spans->line_ended_at = spans->end = offset(next);
  if (last_entry_end != nullptr) spans->passed_entry_end = offset(last_entry_end);
}

}  // namespace

bool initfile::detail::read_file(LineSource& source, IniFileHandle file) {
  source.input.file = file;
  source.input.buffer = static_cast<char*>(ini_allocate(kLargeRead));
  source.input.capacity = kLargeRead;
  source.owns_buffer = true;
  return source.input.buffer != nullptr;
}

void initfile::detail::read_text(LineSource& source, const char* text, std::size_t size) {
  source.input.file = INI_NO_FILE;
  source.input.text = text;
  source.input.text_left = size;
}

bool initfile::detail::next_line(LineSource& source, LineView& line) {
  Input& input = source.input;
  LineSpans* const spans = source.spans;
  LineState state{source.line};
  state.line.length = 0;
  state.line_feeds = input.line_feeds;
  // The input offset of the next byte not taken, where spans are kept.
  const auto offset = [&] { return spans->size - (input.filled - input.position); };
  bool in_place = false;
  while (fill(input, spans)) {
    const bool line_not_begun = state.line.length == 0 && !state.escaped && !state.in_comment;
    in_place = line_not_begun && take_plain_line(input, state, line);
    const Step step = in_place ? Step::LineEnded : consume_piece(input, state);
    if (state.line.out_of_memory) break;
    if (step == Step::LineEnded) {
      state.escaped = false;
      state.in_comment = false;
      if (spans != nullptr) note_line_end(spans, offset());
      if (in_place || state.line.length > 0) break;  // blank and comment lines give nothing
    }
  }
  if (spans != nullptr && input.at_end) {
    spans->escape_pending = spans->escape_pending || state.escaped;
    if (state.line.length > 0) {
      spans->start = spans->line_ended_at;
      spans->end = spans->size;
    }
  }
  input.line_feeds = state.line_feeds;
  if (state.line.out_of_memory) {
    source.out_of_memory = true;
    input.at_end = true;
    return false;
  }
  if (!in_place && (state.line.length == 0 || input.read_error != 0)) return false;
  if (!in_place) line = buffered_line(state.line);
  input.line = state.first_line > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(state.first_line);
  return true;
}

bool initfile::detail::next_line_past_entries(LineSource& source, const char* key, LineView& line) {
  Input& input = source.input;
  LineSpans* const spans = source.spans;
  const std::size_t key_size = key == nullptr ? 0 : std::strlen(key);
  bool passing = true;
  while (passing && fill(input, spans)) {
    const char* next = input.bytes + input.position;
    const char* const end = input.bytes + input.filled;
    const char* last_start = nullptr;
    const char* last_entry_end = nullptr;
    FeedFinder feeds(next, end);
    while (const char* const feed = feeds.next(next)) {
      const char* first = next;
      const char* equals = nullptr;
      const Shape shape = shape_of(first, feed, end, equals);
      passing = shape != Shape::Other &&
                !(shape == Shape::Entry && key != nullptr && is_key(first, equals, key, key_size));
      if (!passing) break;
      last_start = next;
      next = feed + 1;
      ++input.line_feeds;
      if (shape == Shape::Entry) last_entry_end = next;
    }
    note_passed(input, spans, last_start, next, last_entry_end);
    // A line that goes on into the next piece is next_line's to put together.
    passing = passing && next == end;
  }
  return next_line(source, line);
}

bool initfile::detail::stopped_short(const LineSource& source, IniLoadReport* report) {
  const std::int32_t read_error = source.input.read_error;
  if (source.out_of_memory)
    set_report(report, INI_LOAD_OUT_OF_MEMORY, 0, "out of memory", 0);
  else if (read_error != 0)
    set_report(report, INI_LOAD_READ_ERROR, 0, "read error", read_error);
  return source.out_of_memory || read_error != 0;
}

// The reader's state is the caller's; each call works on it through an
// input over the reader's own buffer.
char* ini_read_line(IniLineReader* reader) {
  if (reader == nullptr) return nullptr;
  LineSource source;
  Input& input = source.input;
  input.file = reader->file;
  input.text = reader->text;
  input.text_left = reader->text_left;
  input.buffer = reader->buffer;
  input.capacity = INI_CHUNK_SIZE;
  input.bytes = reader->filled == 0 ? nullptr : reader->buffer;
  input.filled = reader->filled;
  input.position = static_cast<std::size_t>(reader->position);
  input.at_end = reader->at_end != 0;
  input.read_error = reader->read_error;
  input.line = reader->line;
  input.line_feeds = reader->line_feeds;
  LineView line;
  const bool got = next_line(source, line);
  char* copy = got ? static_cast<char*>(ini_allocate(line.length + 1)) : nullptr;
  if (copy != nullptr) {
    std::memcpy(copy, line.text, line.length);
    copy[line.length] = '\0';
  }
  reader->text = input.text;
  reader->text_left = input.text_left;
  reader->filled = static_cast<std::uint32_t>(input.filled);
  reader->position = static_cast<std::int32_t>(input.position);
  reader->at_end = input.at_end || (got && copy == nullptr);
  reader->read_error = input.read_error;
  reader->line = input.line;
  reader->line_feeds = input.line_feeds;
  return copy;
}

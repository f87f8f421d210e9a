// The updater: one entry of a file changed, added or removed, and every
// other byte kept. One pass over the lines checks the file's structure and
// finds where the change goes, putting together only the lines that can
// matter to it; then the bytes before it, the new text and the bytes after
// it are copied into the file's replacement. No document is built.
#include <cstring>

#include "document_internal.h"
#include "initfile.h"
#include "line_reader.h"
#include "memory.h"
#include "platform/platform.h"
#include "representable.h"
#include "store.h"
#include "structure.h"

using namespace initfile::detail;
using namespace initfile::platform;

namespace {

struct Request {
  const char* section;
  const char* key;    // null: remove the section (add it, with INI_UPDATE_ADD_SECTION)
  const char* value;  // null: remove the entry
  unsigned flags;     // INI_UPDATE_EXISTING, INI_UPDATE_ADD_SECTION
};

// What the pass over the file found.
struct Found {
  bool any_section = false;
  bool section = false;  // the first section of the requested name
  std::uint64_t section_start = 0;
  std::uint64_t section_end = 0;       // where the next header's line starts, or the end
  std::uint64_t after_last_entry = 0;  // or after the header, without entries
  bool entry = false;                  // its first entry of the requested key
  std::uint64_t entry_start = 0;
  std::uint64_t entry_end = 0;
  LineSpans spans;
};

// "[name]": does the header name `name`?
bool names(const LineView& header, const char* name) {
  const std::size_t length = header.length - 2;
  return std::strlen(name) == length && std::memcmp(header.text + 1, name, length) == 0;
}

// "key = value": is its key `key`, as the loader cuts it?
bool keys(const LineView& line, const char* key) {
  std::size_t length = static_cast<std::size_t>(line.equals - line.text);
  while (length > 0 && line.text[length - 1] == ' ')
    --length;
  return std::strlen(key) == length && std::memcmp(line.text, key, length) == 0;
}

// The section sought ends at `end`. Its last entry may be one the reader
// passed over.
void close_section(Found& found, std::uint64_t end) {
  found.section_end = end;
  if (found.spans.passed_entry_end > found.after_last_entry)
    found.after_last_entry = found.spans.passed_entry_end;
}

// Takes one logical line into `found`; false when it stands out of place.
bool take_line(const LineView& line, const Request& request, Found& found, bool& in_section) {
  const LineSpans& spans = found.spans;
  if (found.any_section && is_entry(line)) {
    if (!in_section) return true;
    found.after_last_entry = spans.end;
    if (!found.entry && request.key != nullptr && keys(line, request.key)) {
      found.entry = true;
      found.entry_start = spans.start;
      found.entry_end = spans.end;
    }
    return true;
  }
  if (!is_header(line)) return false;
  found.any_section = true;
  if (in_section) close_section(found, spans.start);
  in_section = !found.section && names(line, request.section);
  if (in_section) {
    found.section = true;
    found.section_start = spans.start;
    found.after_last_entry = spans.end;
  }
  return true;
}

// The next line that can matter: once a header is read, the reader passes
// over entries unseen, but for those that could be the one sought.
bool next_line_that_matters(LineSource& source, const Request& request, const Found& found, bool in_section,
                            LineView& line) {
  if (!found.any_section) return next_line(source, line);
  const bool seeking = in_section && !found.entry;
  return next_line_past_entries(source, seeking ? request.key : nullptr, line);
}

// Reads the whole file: INI_STORED with `found` filled in, or why not.
int find(PlatformFile file, const Request& request, Found& found, IniLoadReport* report) {
  LineSource source;
  source.spans = &found.spans;
  if (!read_file(source, file)) source.out_of_memory = true;
  bool in_section = false;
  LineView line;
  while (!source.out_of_memory && next_line_that_matters(source, request, found, in_section, line)) {
    const bool first = !found.any_section;
    if (!take_line(line, request, found, in_section)) {
      set_report(report, INI_LOAD_MALFORMED, source.input.line, refusal_reason(line, first), 0);
      return fail_with(INI_STORE_MALFORMED, unrepresentable());
    }
  }
  if (stopped_short(source, report))
    return fail_with(INI_STORE_WRITE_FAILED, source.out_of_memory
                                                 ? plat_error_of_kind(PlatformErrorKind::OutOfMemory)
                                                 : source.input.read_error);
  if (in_section) close_section(found, found.spans.size);
  return INI_STORED;
}

// ---- The change --------------------------------------------------------------------

// The one change to the file: its bytes from `from` to `to` give way to the
// new text, put together from the pieces that are set.
struct Splice {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  const char* lead = "";          // ends a last line that is still open
  const char* section = nullptr;  // a new header, and a line end
  const char* key = nullptr;      // a key and "="
  const char* value = nullptr;    // a value
  const char* line_end = "";
};

struct Edit {
  // Closed once its bytes are copied: a file we hold open could not be
  // replaced on Windows. The file held for a rewrite in place is the
  // hold's, and stays open.
  mutable PlatformFile source;
  std::uint64_t size;
  Splice splice;
  bool held_in_place;

  void close_source() const {
    if (source != kInvalidFile && !held_in_place) plat_close(source);
    if (!held_in_place) source = kInvalidFile;
  }
};

// The bytes of `source` from `from` to `to` into `output`, a piece at a time.
bool copy(PlatformFile source, std::uint64_t from, std::uint64_t to, Output& output, char* piece) {
  while (from < to) {
    const std::uint32_t wanted = piece_of(to - from);
    std::uint32_t got = 0;
    if (const PlatformError error = plat_read_at(source, from, piece, wanted, got)) return output.fail(error);
    if (got < wanted) return output.fail(plat_error_of_kind(PlatformErrorKind::Other));  // the file shrank
    if (!output.put(piece, got)) return false;
    from += got;
  }
  return true;
}

bool put_new_text(const Splice& splice, Output& output) {
  if (!output.put(splice.lead)) return false;
  if (splice.section != nullptr && !(output.put("[", 1) && output.put(splice.section) && output.put("]", 1) &&
                                     output.put(splice.line_end)))
    return false;
  if (splice.key == nullptr && splice.value == nullptr) return true;  // a removal, or a section alone
  if (splice.key != nullptr && !(output.put_escaped(splice.key) && output.put("=", 1))) return false;
  if (splice.value != nullptr && !output.put_escaped(splice.value)) return false;
  return output.put(splice.line_end);
}

PlatformError compose_edit(Output& output, const void* context) {
  const Edit& edit = *static_cast<const Edit*>(context);
  const Splice& splice = edit.splice;
  char* piece = static_cast<char*>(ini_allocate(kIniWriteBufferSize));
  if (piece == nullptr) output.fail(plat_error_of_kind(PlatformErrorKind::OutOfMemory));
  const bool copied = piece != nullptr && copy(edit.source, 0, splice.from, output, piece) &&
                      put_new_text(splice, output) && copy(edit.source, splice.to, edit.size, output, piece);
  ini_release(piece);
  if (copied) edit.close_source();
  return output.finish();
}

// Where the value of an entry standing on one physical line lies in its
// bytes: after the `=` that splits it and the spaces after that, up to the
// spaces before a comment or the line's end. False for an entry continued
// over several lines.
bool locate_value(const char* raw, std::size_t size, std::size_t& from, std::size_t& to) {
  std::size_t end = size;
  if (end > 0 && raw[end - 1] == '\n') --end;
  if (end > 0 && raw[end - 1] == '\r') --end;
  if (std::memchr(raw, '\n', end) != nullptr) return false;
  // The reader's rules, byte by byte: the first `=` stored splits the line.
  std::size_t equals = end;
  std::size_t comment = end;
  bool escaped = false;
  bool stored = false;
  for (std::size_t i = 0; i < end && comment == end; ++i) {
    const char c = raw[i];
    if (!escaped && c == ';') {
      comment = i;
    } else if (!escaped && c == '\\') {
      escaped = true;
    } else if (c != '\r' && (c != ' ' || stored)) {
      escaped = false;
      stored = true;
      if (c == '=' && equals == end) equals = i;
    } else if (c == ' ') {
      escaped = false;
    }
  }
  to = comment;
  while (to > equals + 1 && raw[to - 1] == ' ')
    --to;
  from = equals + 1;
  while (from < to && raw[from] == ' ')
    ++from;
  return equals < end;
}

// The line end that closes the bytes of a line: CR LF, LF, or none.
const char* line_end_of(const char* raw, std::size_t size) {
  if (size >= 2 && raw[size - 2] == '\r' && raw[size - 1] == '\n') return "\r\n";
  return size >= 1 && raw[size - 1] == '\n' ? "\n" : "";
}

// The new value for the entry found: within its line where it stands on
// one, else as one new line in place of all of its lines.
int change_entry(PlatformFile source, const Request& request, const Found& found, Splice& splice) {
  const std::uint64_t length = found.entry_end - found.entry_start;
  if (length >= SIZE_MAX)
    return fail_with(INI_STORE_WRITE_FAILED, plat_error_of_kind(PlatformErrorKind::OutOfMemory));
  char* raw = static_cast<char*>(ini_allocate(static_cast<std::size_t>(length) + 1));
  if (raw == nullptr)
    return fail_with(INI_STORE_WRITE_FAILED, plat_error_of_kind(PlatformErrorKind::OutOfMemory));
  std::uint32_t got = 0;
  PlatformError error = 0;
  for (std::uint64_t done = 0; error == 0 && done < length; done += got) {
    const std::uint32_t wanted = piece_of(length - done);
    error = plat_read_at(source, found.entry_start + done, raw + done, wanted, got);
    if (error == 0 && got < wanted) error = plat_error_of_kind(PlatformErrorKind::Other);
  }
  std::size_t from = 0;
  std::size_t to = 0;
  if (error == 0 && locate_value(raw, static_cast<std::size_t>(length), from, to)) {
    splice.from = found.entry_start + from;
    splice.to = found.entry_start + to;
  } else if (error == 0) {
    splice.from = found.entry_start;
    splice.to = found.entry_end;
    splice.key = request.key;
    splice.line_end = line_end_of(raw, static_cast<std::size_t>(length));
  }
  ini_release(raw);
  splice.value = request.value;
  return error == 0 ? INI_STORED : fail_with(INI_STORE_WRITE_FAILED, error);
}

// Decides the change. `changes` is false when there is nothing to remove.
int plan(PlatformFile source, const Request& request, const Found& found, Splice& splice, bool& changes) {
  changes = true;
  const LineSpans& spans = found.spans;
  const bool there = request.key == nullptr ? found.section : found.entry;
  if ((request.flags & INI_UPDATE_EXISTING) && !there) {
    changes = false;
    return INI_ABSENT;
  }
  const bool adding_section = request.key == nullptr && (request.flags & INI_UPDATE_ADD_SECTION);
  if (adding_section && found.section) {
    changes = false;
    return INI_STORED;
  }
  if (!adding_section && (request.key == nullptr || request.value == nullptr)) {
    changes = request.key == nullptr ? found.section : found.entry;
    splice.from = request.key == nullptr ? found.section_start : found.entry_start;
    splice.to = request.key == nullptr ? found.section_end : found.entry_end;
    return INI_STORED;
  }
  if ((!adding_section &&
       (!representable(request.key, Part::Key) || !representable(request.value, Part::Value))) ||
      (!found.section && !representable(request.section, found.any_section ? Part::Name : Part::FirstName)))
    return fail_with(INI_STORE_UNREPRESENTABLE, unrepresentable());
  if (found.entry) return change_entry(source, request, found, splice);

  const std::uint64_t at = found.section ? found.after_last_entry : spans.size;
  splice.from = splice.to = at;
  // New text at the end of a file whose last line is still open (no line
  // feed, a continuation or an escape pending) starts on a line of its own.
  const char* const line_end = spans.line_end_seen && spans.crlf ? "\r\n" : "\n";
  if (at == spans.size && spans.line_ended_at != spans.size)
    splice.lead = spans.escape_pending ? (spans.crlf ? " \r\n" : " \n") : line_end;
  if (!found.section) splice.section = request.section;
  splice.key = request.key;
  splice.value = adding_section ? nullptr : request.value;
  splice.line_end = line_end;
  return INI_STORED;
}

// `key` as the reader reads a key back, without its outer spaces, in a new
// block; null when memory runs out.
char* without_outer_spaces(const char* key) {
  while (*key == ' ')
    ++key;
  std::size_t length = std::strlen(key);
  while (length > 0 && key[length - 1] == ' ')
    --length;
  char* trimmed = static_cast<char*>(ini_allocate(length + 1));
  if (trimmed == nullptr) return nullptr;
  std::memcpy(trimmed, key, length);
  trimmed[length] = '\0';
  return trimmed;
}

// Opens what the edit reads: the file held in place, or the target.
int open_source(const char* target, const EditHold& hold, Edit& edit, IniLoadReport* report) {
  edit.held_in_place = hold.in_place != kInvalidFile;
  if (edit.held_in_place) {
    edit.source = hold.in_place;
    return INI_STORED;
  }
  const PlatformError opened = plat_open_for_edit(target, edit.source);
  if (opened == 0 || plat_error_kind(opened) == PlatformErrorKind::NotFound) return INI_STORED;
  set_report(report, INI_LOAD_CANNOT_OPEN, 0, "cannot open the file", opened);
  const bool busy = plat_error_kind(opened) == PlatformErrorKind::Busy;
  return fail_with(busy ? INI_STORE_BUSY : INI_STORE_CANNOT_CREATE, opened);
}

// The file is held from before it is read until its new text is in place,
// so that edits of it by other threads and processes wait for this one.
int update(const char* path, const Request& request, IniLoadReport* report) {
  char target[kPathLimit];
  PlatformWriteTarget where = PlatformWriteTarget::NewFile;
  if (const int result = resolve_target(path, target, where)) return result;
  if (where == PlatformWriteTarget::Existing) return fail_with(INI_STORE_CANNOT_CREATE, invalid_argument());

  EditHold hold;
  if (const int result = hold_for_edit(target, hold, true)) return result;
  Edit edit{kInvalidFile, 0, {}, false};
  int result = open_source(target, hold, edit, report);
  Found found;
  bool changes = false;
  if (result == INI_STORED && edit.source != kInvalidFile) result = find(edit.source, request, found, report);
  if (result == INI_STORED) {
    result = plan(edit.source, request, found, edit.splice, changes);
  }
  edit.size = found.spans.size;
  if (result == INI_STORED && changes) {
    result = store_held(target, hold, Composer{compose_edit, &edit, 0});
  } else {
    const PlatformError kept = plat_last_error();
    release_hold(hold);
    plat_set_last_error(kept);
  }
  edit.close_source();
  return result;
}

}  // namespace

int ini_update_file_with(const char* path, const char* section, const char* key, const char* value,
                         unsigned flags, IniLoadReport* report) {
  // Filled before anything can fail: a failure that is no load's leaves it saying so.
  set_report(report, INI_LOAD_OK, 0, "", 0);
  if (path == nullptr || section == nullptr) {
    set_report(report, INI_LOAD_CANNOT_OPEN, 0, "no path or section", invalid_argument());
    return fail_with(INI_STORE_CANNOT_CREATE, invalid_argument());
  }
  if (key == nullptr) return update(path, Request{section, nullptr, value, flags}, report);
  char* trimmed = without_outer_spaces(key);
  if (trimmed == nullptr)
    return fail_with(INI_STORE_WRITE_FAILED, plat_error_of_kind(PlatformErrorKind::OutOfMemory));
  const int result = update(path, Request{section, trimmed, value, flags}, report);
  ini_release(trimmed);
  return result;
}

int ini_update_file_report(const char* path, const char* section, const char* key, const char* value,
                           IniLoadReport* report) {
  return ini_update_file_with(path, section, key, value, 0, report);
}

int ini_update_file(const char* path, const char* section, const char* key, const char* value) {
  return ini_update_file_report(path, section, key, value, nullptr);
}

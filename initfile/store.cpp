// Putting a file's new text in place. The text goes to a new file beside
// the target, reaches the disk, and only then takes the target's place, so
// a failure part-way never costs the previous contents. Only where the
// directory refuses new files (it holds a file we may write, but we may not
// add one) is the target rewritten where it stands, and then its old
// content is kept in memory and written back should the new text not fit.
#include "store.h"

#include <cstring>

#include "document_internal.h"
#include "growth.h"
#include "initfile.h"
#include "memory.h"

using namespace initfile::detail;
using namespace initfile::platform;

// ---- Output --------------------------------------------------------------------

Output::Output(PlatformFile file)
    : file_(file),
      bytes_(static_cast<char*>(ini_allocate(kIniWriteBufferSize))),
      capacity_(kIniWriteBufferSize) {
  if (bytes_ == nullptr) error_ = plat_error_of_kind(PlatformErrorKind::OutOfMemory);
}

Output::Output(std::size_t expected)
    : file_(kInvalidFile), bytes_(static_cast<char*>(ini_allocate(expected + 1))), capacity_(expected + 1) {
  if (bytes_ == nullptr) error_ = plat_error_of_kind(PlatformErrorKind::OutOfMemory);
}

Output::~Output() { ini_release(bytes_); }

// Room for `count` more bytes: the buffer written out, or the block grown
// (keeping room for the terminator). False after a failure.
bool Output::make_room(std::size_t count) {
  if (error_ != 0) return false;
  if (file_ != kInvalidFile) return length_ < capacity_ || finish() == 0;
  if (length_ + count < capacity_) return true;
  const std::size_t grown = grown_capacity(length_ + count + 1, capacity_, 0);
  void* moved = ini_reallocate(bytes_, grown);
  if (moved == nullptr) return fail(plat_error_of_kind(PlatformErrorKind::OutOfMemory));
  bytes_ = static_cast<char*>(moved);
  capacity_ = grown;
  return true;
}

bool Output::put_more(const char* text, std::size_t count) {
  while (count > 0) {
    if (!make_room(count)) return false;
    const std::size_t room = capacity_ - length_;
    const std::size_t taken = count < room ? count : room;
    std::memcpy(bytes_ + length_, text, taken);
    length_ += taken;
    text += taken;
    count -= taken;
  }
  return error_ == 0;
}

bool Output::put(const char* text) { return put(text, std::strlen(text)); }

bool Output::put_escaped(const char* text) {
  for (;;) {
    const std::size_t plain = std::strcspn(text, ";\\");
    if (!put(text, plain)) return false;
    if (text[plain] == '\0') return true;
    const char escaped[2] = {'\\', text[plain]};
    if (!put(escaped, 2)) return false;
    text += plain + 1;
  }
}

bool Output::fail(PlatformError error) {
  if (error_ == 0) error_ = error;
  return false;
}

PlatformError Output::finish() {
  if (file_ != kInvalidFile && error_ == 0 && length_ > 0)
    error_ = plat_write(file_, bytes_, static_cast<std::uint32_t>(length_));
  if (file_ != kInvalidFile) length_ = 0;
  return error_;
}

char* Output::take(std::size_t& size) {
  size = 0;
  if (error_ != 0 || file_ != kInvalidFile) return nullptr;
  bytes_[length_] = '\0';
  size = length_;
  char* text = bytes_;
  bytes_ = nullptr;
  return text;
}

// ---- Putting the text in place ------------------------------------------------------

namespace {

PlatformError compose_into(PlatformFile file, const Composer& composer) {
  Output output(file);
  const PlatformError error = composer.compose(output, composer.context);
  const PlatformError finished = output.finish();
  return error != 0 ? error : finished;
}

// A device or a pipe: written as it stands, with nothing to force to a disk.
int write_directly(const char* target, const Composer& composer) {
  PlatformFile file = kInvalidFile;
  if (const PlatformError error = plat_create_always(target, file))
    return fail_with(INI_STORE_CANNOT_CREATE, error);
  PlatformError error = compose_into(file, composer);
  const PlatformError closed = plat_close(file);
  if (error == 0) error = closed;
  return error == 0 ? INI_STORED : fail_with(INI_STORE_WRITE_FAILED, error);
}

// Writes `size` bytes of `text` at the start of `file`, a piece at a time.
PlatformError write_from_start(PlatformFile file, const char* text, std::uint64_t size) {
  for (std::uint64_t done = 0; done < size;) {
    const std::uint32_t piece = piece_of(size - done);
    if (const PlatformError error = plat_write_at(file, done, text + done, piece)) return error;
    done += piece;
  }
  return 0;
}

// The file's whole content, up to the size it had when we looked, in a new
// block; `size` is how much was read.
PlatformError read_whole(PlatformFile file, char*& content, std::uint64_t& size) {
  content = nullptr;
  if (const PlatformError error = plat_file_size(file, size)) return error;
  if (size >= SIZE_MAX) return plat_error_of_kind(PlatformErrorKind::OutOfMemory);
  content = static_cast<char*>(ini_allocate(static_cast<std::size_t>(size) + 1));
  if (content == nullptr) return plat_error_of_kind(PlatformErrorKind::OutOfMemory);
  for (std::uint64_t done = 0; done < size;) {
    const std::uint32_t piece = piece_of(size - done);
    std::uint32_t got = 0;
    if (const PlatformError error = plat_read_at(file, done, content + done, piece, got)) return error;
    done += got;
    if (got < piece) size = done;  // the file is shorter now than it was
  }
  return 0;
}

// Overwrites `file` (holding `old_size` bytes of `old_text`) with the new
// text. The space for the longer of the two is reserved before the first
// byte changes, and the file is cut to the new size only once the new
// text is complete. After a failure the old text is written back, as far
// as the device allows, and the failure is returned.
PlatformError overwrite(PlatformFile file, const char* old_text, std::uint64_t old_size, const char* new_text,
                        std::uint64_t new_size) {
  PlatformError error = plat_reserve(file, old_size > new_size ? old_size : new_size);
  if (error != 0) {
    plat_set_size(file, old_size);  // a reservation that failed part-way may have extended it
    return error;
  }
  error = write_from_start(file, new_text, new_size);
  if (error == 0) error = plat_set_size(file, new_size);
  if (error == 0) error = plat_flush(file);
  if (error == 0) return 0;
  if (write_from_start(file, old_text, old_size) == 0 && plat_set_size(file, old_size) == 0) plat_flush(file);
  return error;
}

// Rewrites the file held in place, with its old content kept in memory
// until the new one is complete. Signals wait meanwhile: only a power loss
// or SIGKILL can leave the file part old, part new.
int rewrite_in_place(PlatformFile file, const Composer& composer) {
  Output text(composer.expected);
  if (const PlatformError error = composer.compose(text, composer.context))
    return fail_with(INI_STORE_WRITE_FAILED, error);
  std::size_t new_size = 0;
  char* new_text = text.take(new_size);
  if (new_text == nullptr) return fail_with(INI_STORE_WRITE_FAILED, text.finish());
  char* old_text = nullptr;
  std::uint64_t old_size = 0;
  PlatformError error = read_whole(file, old_text, old_size);
  if (error == 0) {
    PlatformSignalsHeld held;
    plat_hold_signals(held);
    error = overwrite(file, old_text, old_size, new_text, new_size);
    plat_release_signals(held);
  }
  ini_release(old_text);
  ini_release(new_text);
  return error == 0 ? INI_STORED : fail_with(INI_STORE_WRITE_FAILED, error);
}

// The directory part of `target`, its last separator included: "" for a
// bare name.
void directory_of(const char* target, char (&directory)[kPathLimit]) {
  std::size_t length = 0;
  for (std::size_t i = 0; target[i] != '\0'; ++i)
    if (target[i] == kPathSeparator || target[i] == '/') length = i + 1;
  std::memcpy(directory, target, length);
  directory[length] = '\0';
}

}  // namespace

void ini_set_temporary_hook(IniTemporaryHook hook) { plat_set_temporary_hook(hook); }

int initfile::detail::hold_for_edit(const char* target, EditHold& hold, bool in_place_allowed) {
  hold.in_place = kInvalidFile;
  const PlatformError error = plat_begin_edit(target, hold.replacement);
  if (error == 0) {
    // Left by stores that died: they go while we hold the directory's
    // new name for this target.
    char directory[kPathLimit];
    directory_of(target, directory);
    plat_remove_stale_temporaries(directory);
    return INI_STORED;
  }
  if (plat_error_kind(error) == PlatformErrorKind::Busy) return fail_with(INI_STORE_BUSY, error);
  // The one reason to write where the file stands: there is no other way.
  if (!in_place_allowed || plat_error_kind(error) != PlatformErrorKind::AccessDenied)
    return fail_with(INI_STORE_CANNOT_CREATE, error);
  const PlatformError opened = plat_open_for_edit_in_place(target, hold.in_place);
  if (opened == 0) return INI_STORED;
  if (plat_error_kind(opened) == PlatformErrorKind::Busy) return fail_with(INI_STORE_BUSY, opened);
  // With no file there, the directory's refusal is the reason.
  return fail_with(INI_STORE_CANNOT_CREATE,
                   plat_error_kind(opened) == PlatformErrorKind::NotFound ? error : opened);
}

int initfile::detail::store_held(const char* target, EditHold& hold, const Composer& composer) {
  if (hold.in_place != kInvalidFile) {
    int result = rewrite_in_place(hold.in_place, composer);
    const PlatformError closed = plat_close(hold.in_place);
    hold.in_place = kInvalidFile;
    if (result == INI_STORED && closed != 0) result = fail_with(INI_STORE_WRITE_FAILED, closed);
    return result;
  }
  if (const PlatformError error = compose_into(hold.replacement.file, composer)) {
    plat_abandon_replacement(hold.replacement);
    return fail_with(INI_STORE_WRITE_FAILED, error);
  }
  const PlatformError error = plat_commit_replacement(hold.replacement, target, PlatformFlush::ToDisk);
  if (error == 0) return INI_STORED;
  return fail_with(hold.replacement.placed ? INI_STORE_NOT_DURABLE : INI_STORE_WRITE_FAILED, error);
}

void initfile::detail::release_hold(EditHold& hold) {
  if (hold.in_place != kInvalidFile) plat_close(hold.in_place);
  hold.in_place = kInvalidFile;
  if (hold.replacement.file != kInvalidFile) plat_abandon_replacement(hold.replacement);
}

int initfile::detail::resolve_target(const char* path, char (&target)[kPathLimit],
                                     PlatformWriteTarget& where) {
  where = PlatformWriteTarget::NewFile;
  if (path == nullptr) return fail_with(INI_STORE_CANNOT_CREATE, invalid_argument());
  if (const PlatformError error = plat_write_target(path, target, where))
    return fail_with(INI_STORE_CANNOT_CREATE, error);
  return INI_STORED;
}

int initfile::detail::store_at(const char* target, PlatformWriteTarget where, const Composer& composer) {
  if (where == PlatformWriteTarget::Existing) return write_directly(target, composer);
  EditHold hold;
  if (const int result = hold_for_edit(target, hold, true)) return result;
  return store_held(target, hold, composer);
}

int initfile::detail::store_replacing(const char* path, const Composer& composer) {
  EditHold hold;
  if (const int result = hold_for_edit(path, hold, false)) return result;
  return store_held(path, hold, composer);
}

PlatformError initfile::detail::unrepresentable() {
  return plat_error_of_kind(PlatformErrorKind::InvalidData);
}

int ini_last_error() { return plat_last_error(); }

void ini_error_text(int error, char* text, std::size_t size) {
  if (text != nullptr && size > 0) plat_error_text(error, text, size);
}

void ini_load_report_text(const IniLoadReport* report, char* text, std::size_t size) {
  if (text == nullptr || size == 0) return;
  const bool system = report != nullptr &&
                      (report->failure == INI_LOAD_CANNOT_OPEN || report->failure == INI_LOAD_READ_ERROR);
  if (system) {
    plat_error_text(report->system_error, text, size);
    return;
  }
  const char* reason = report != nullptr && report->reason != nullptr ? report->reason : "";
  std::strncpy(text, reason, size - 1);
  text[size - 1] = '\0';
}

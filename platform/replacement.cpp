// Putting a file in place: its new content goes to a new file beside it,
// which then replaces it in one step. The same on every system; the
// backends provide the steps.
#include <atomic>
#include <cstring>
#include <iterator>

#include "replacement_steps.h"
#include "test_seam.h"

namespace initfile::platform {
namespace {

// "~kiv", six base-36 digits and ".tmp": a form that people and other
// tools do not give their files, so that the clean-up never takes one of
// theirs for ours. The installer's targets leave room for it beside them.
constexpr char kTemporaryPrefix[] = "~kiv";
constexpr char kTemporarySuffix[] = ".tmp";
constexpr std::size_t kPrefixLength = sizeof kTemporaryPrefix - 1;
constexpr std::size_t kRandomLength = 6;
constexpr std::size_t kTemporaryNameLength = kPrefixLength + kRandomLength + sizeof kTemporarySuffix - 1;
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// 36^6 names: a name in use is a rare event, and this many in a row never.
constexpr int kNameAttempts = 64;
// The pauses between tries at a target another program holds: about two
// seconds in all, which outlasts a virus scanner's look at the file.
constexpr unsigned kInUsePauses[] = {50, 100, 150, 250, 400, 500, 550};
// How long an edit waits for another edit of its target, and in what steps.
constexpr unsigned kEditWaitMilliseconds = 10000;
constexpr unsigned kEditWaitStep = 20;

bool is_separator(char c) {
  // Windows takes '/' and the ':' of a drive as well.
  return c == kPathSeparator || c == '/' || (kPathSeparator == '\\' && c == ':');
}

// The length of the directory part of `path`, its last separator included.
std::size_t directory_length(const char* path) {
  std::size_t length = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i)
    if (is_separator(path[i])) length = i + 1;
  return length;
}

// "~kiv", six base-36 digits of `number`, least significant first, ".tmp".
void put_name(char* name, std::uint64_t number) {
  std::memcpy(name, kTemporaryPrefix, kPrefixLength);
  for (std::size_t i = kPrefixLength; i < kPrefixLength + kRandomLength; ++i, number /= 36)
    name[i] = kDigits[number % 36];
  std::memcpy(name + kPrefixLength + kRandomLength, kTemporarySuffix, sizeof kTemporarySuffix);
}

// A random name; where the system gives no random bytes, one that differs
// between processes and between calls: the process and a count of names
// made, mixed.
void name_temporary(char* name) {
  static std::atomic<std::uint32_t> names_made{0};  // shared by threads that store at once
  std::uint64_t mixed = 0;                          // every name the same where a test makes them repeat
  if (!KIV_NAMES_REPEAT() && plat_random(&mixed, sizeof mixed) != 0) {
    mixed = (std::uint64_t{plat_process_id()} << 32) | names_made.fetch_add(1);
    mixed = (mixed ^ (mixed >> 31)) * 0x7fb5d329728ea185ULL;
    mixed ^= mixed >> 27;
  }
  put_name(name, mixed);
}

bool is_temporary(const char* name, std::size_t length) {
  if (length != kTemporaryNameLength || std::strncmp(name, kTemporaryPrefix, kPrefixLength) != 0 ||
      std::strcmp(name + kPrefixLength + kRandomLength, kTemporarySuffix) != 0)
    return false;
  for (std::size_t i = kPrefixLength; i < kPrefixLength + kRandomLength; ++i)
    if ((name[i] < '0' || name[i] > '9') && (name[i] < 'a' || name[i] > 'z')) return false;
  return true;
}

// The fixed name of the new file of an edit of `target`, beside it: its
// six digits are the FNV-1a hash of the target's name, in lower case (one
// file on Windows whatever its case). Two names with the same hash only
// make their edits wait for each other.
PlatformError lock_path(const char* target, char (&path)[kPathLimit]) {
  const std::size_t directory = directory_length(target);
  if (directory + kTemporaryNameLength >= kPathLimit)
    return plat_error_of_kind(PlatformErrorKind::NameTooLong);
  std::uint32_t hash = 2166136261u;
  for (const char* c = target + directory; *c != '\0'; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    hash = (hash ^ (byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte)) * 16777619u;
  }
  std::memcpy(path, target, directory);
  put_name(path + directory, hash);
  return 0;
}

// Calls `attempt` until it gives anything but InUse, pausing between the
// calls, for at most the bound an edit waits for another: then Busy.
template <typename Attempt>
PlatformError waiting(Attempt attempt) {
  const unsigned bound = KIV_EDIT_WAIT(kEditWaitMilliseconds);
  for (unsigned waited = 0;; waited += kEditWaitStep) {
    const PlatformError error = attempt();
    if (plat_error_kind(error) != PlatformErrorKind::InUse) return error;
    if (waited >= bound) return plat_error_of_kind(PlatformErrorKind::Busy);
    plat_pause(kEditWaitStep);
  }
}

// Puts a new name beside `target` into `path` and calls `make` (which
// creates or renames something to it) until it does not find the name
// taken.
template <typename Make>
PlatformError make_beside(const char* target, char (&path)[kPathLimit], Make make) {
  const std::size_t directory = directory_length(target);
  if (directory + kTemporaryNameLength >= kPathLimit)
    return plat_error_of_kind(PlatformErrorKind::NameTooLong);
  std::memcpy(path, target, directory);
  PlatformError error = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name_temporary(path + directory);
    error = make(static_cast<const char*>(path));
    if (plat_error_kind(error) != PlatformErrorKind::AlreadyExists) return error;
  }
  return error;
}

// ---- The program's hook for interrupts ------------------------------------------
// Told with signals held off, so that a handler never sees half a path.

std::atomic<PlatformTemporaryHook> temporary_hook{nullptr};

class InterruptsHeld {
 public:
  InterruptsHeld() : held_(temporary_hook.load() != nullptr) {
    if (held_) plat_hold_signals(saved_);
  }
  ~InterruptsHeld() {
    if (held_) plat_release_signals(saved_);
  }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  bool held_;
  PlatformSignalsHeld saved_;
};

void record(const char* path) {
  if (const PlatformTemporaryHook hook = temporary_hook.load()) hook(path);
}

void forget() { record(nullptr); }

// An interrupt that came during the last step (Windows) is answered here:
// the new file goes, and the process ends.
void answer_interrupt(PlatformReplacement& replacement) {
  if (!plat_interrupt_pending()) return;
  plat_abandon_replacement(replacement);
  plat_interrupt_answered();
}

// ---- The steps -------------------------------------------------------------------

PlatformError begin(const char* target, const char* model, PlatformModeOf mode_of,
                    PlatformReplacement& replacement) {
  replacement.old_kept = false;
  replacement.placed = false;
  const PlatformError error = make_beside(target, replacement.temporary, [&](const char* path) {
    InterruptsHeld held;
    const PlatformError created = plat_create_new(path, model, mode_of, replacement.file);
    if (created == 0) record(path);
    return created;
  });
  if (error == 0) answer_interrupt(replacement);
  return error;
}

// Locks the target of an edit against edits in place (whose directory
// refuses them new files), waiting for one under way; a target that is not
// there or cannot be opened needs no lock.
PlatformError lock_target(const char* target, PlatformReplacement& replacement) {
  const PlatformError error = waiting([&] { return plat_try_lock_target(target, replacement.target_lock); });
  if (plat_error_kind(error) != PlatformErrorKind::Busy) return 0;
  plat_abandon_replacement(replacement);
  return error;
}

void unlock_target(PlatformReplacement& replacement) {
  if (replacement.target_lock != kInvalidFile) plat_close(replacement.target_lock);
  replacement.target_lock = kInvalidFile;
}

// Creates the edit's new file under its fixed name. A file standing there
// already belongs to an edit under way, which is waited for, or was left
// by one that died, which is removed.
PlatformError begin_locked(const char* target, PlatformReplacement& replacement) {
  replacement.old_kept = false;
  replacement.placed = false;
  if (const PlatformError error = lock_path(target, replacement.temporary)) return error;
  const char* path = replacement.temporary;
  const PlatformError error = waiting([&] {
    for (;;) {
      PlatformError created = 0;
      {
        InterruptsHeld held;
        created = plat_create_new(path, target, PlatformModeOf::Target, replacement.file);
        if (created == 0) record(path);
      }
      if (plat_error_kind(created) != PlatformErrorKind::AlreadyExists) return created;
      if (!plat_remove_if_stale(path)) return plat_error_of_kind(PlatformErrorKind::InUse);
    }
  });
  if (error == 0) answer_interrupt(replacement);
  return error == 0 ? lock_target(target, replacement) : error;
}

PlatformError rename_over(const char* temporary, const char* target) {
  InterruptsHeld held;
  const PlatformError error = plat_replace_file(temporary, target);
  if (error == 0) forget();
  return error;
}

// A target that another program holds may still be renamed (Windows lets a
// running program's file or one opened sharing deletion be renamed): it
// goes to a hidden name beside it, and the new file takes its place. The
// old file is removed at once where it can be; else a later run removes it.
PlatformError replace_set_aside(PlatformReplacement& replacement, const char* target, PlatformError in_use) {
  InterruptsHeld held;
  char aside[kPathLimit];
  if (make_beside(target, aside, [&](const char* path) { return plat_rename_new(target, path); }) != 0)
    return in_use;
  plat_hide(aside, true);
  // Between the two renames the target's name is free; a process that dies
  // there leaves the old file under the hidden name, and the next run
  // places the target anew.
  const PlatformError error = plat_replace_file(replacement.temporary, target);
  if (error != 0) {
    plat_hide(aside, false);
    plat_rename_new(aside, target);
    return error;
  }
  forget();
  replacement.old_kept = plat_remove_file(aside) != 0;
  return 0;
}

// True when `error` of a replacement may mean that another program holds
// `target`; a directory there is never taken for that.
bool held_elsewhere(PlatformError error, const char* target) {
  return error != 0 && plat_in_use(error) && plat_file_kind(target) != PlatformFileKind::Directory;
}

PlatformError replace(PlatformReplacement& replacement, const char* target) {
  PlatformError error = rename_over(replacement.temporary, target);
  for (std::size_t tries = 0; held_elsewhere(error, target); ++tries) {
    if (tries == std::size(kInUsePauses)) return replace_set_aside(replacement, target, error);
    plat_pause(kInUsePauses[tries]);
    answer_interrupt(replacement);
    error = rename_over(replacement.temporary, target);
  }
  return error;
}

}  // namespace

void plat_set_temporary_hook(PlatformTemporaryHook hook) { temporary_hook = hook; }

bool plat_is_temporary_name(const char* name) { return is_temporary(name, std::strlen(name)); }

PlatformError plat_begin_replacement(const char* target, PlatformReplacement& replacement) {
  return begin(target, target, PlatformModeOf::Target, replacement);
}

PlatformError plat_begin_edit(const char* target, PlatformReplacement& replacement) {
  return begin_locked(target, replacement);
}

// An edit that replaces the file holds its new file under the fixed name
// until that has taken the file's place: once it has let go of the file
// itself, just before, it goes first.
PlatformError plat_open_for_edit_in_place(const char* path, PlatformFile& file) {
  char lock[kPathLimit];
  const bool lockable = lock_path(path, lock) == 0;
  return waiting([&] {
    const PlatformError error = plat_try_open_locked(path, file);
    if (error != 0 || !lockable || !plat_is_locked(lock)) return error;
    plat_close(file);
    file = kInvalidFile;
    return plat_error_of_kind(PlatformErrorKind::InUse);
  });
}

PlatformError plat_open_for_edit(const char* path, PlatformFile& file) {
  return waiting([&] { return plat_open_read(path, file); });
}

PlatformError plat_commit_replacement(PlatformReplacement& replacement, const char* target,
                                      PlatformFlush flush) {
  PlatformError error = flush != PlatformFlush::None ? plat_flush(replacement.file) : 0;
  answer_interrupt(replacement);
  // Windows refuses to replace a file held open.
  unlock_target(replacement);
  if (error == 0) error = replace(replacement, target);
  if (error != 0) {
    plat_abandon_replacement(replacement);
    return error;
  }
  // The new file has taken the target's place: its lock goes with it.
  replacement.placed = true;
  error = plat_close(replacement.file);
  replacement.file = kInvalidFile;
  if (error != 0 || flush != PlatformFlush::ToDisk) return error;
  // The target holds the new content now; what may still fail is its
  // name reaching the disk, which the caller has asked to be told about.
  char directory[kPathLimit];
  const std::size_t length = directory_length(target);
  std::memcpy(directory, target, length);
  directory[length] = '\0';
  return plat_flush_directory(directory);
}

// Closed while interrupts are held: on Windows the end of the hold may be
// where the process ends, and the file's lock lasts until its removal.
void plat_abandon_replacement(PlatformReplacement& replacement) {
  InterruptsHeld held;
  plat_remove_file(replacement.temporary);
  forget();
  if (replacement.file != kInvalidFile) plat_close(replacement.file);
  replacement.file = kInvalidFile;
  unlock_target(replacement);
}

PlatformError plat_copy_file(const char* source, const char* target, PlatformFlush flush, bool& old_kept) {
  old_kept = false;
  PlatformReplacement replacement;
  if (const PlatformError error = begin(target, source, PlatformModeOf::Source, replacement)) return error;
  if (const PlatformError error = plat_copy_into(source, replacement)) {
    plat_abandon_replacement(replacement);
    return error;
  }
  answer_interrupt(replacement);
  const PlatformError error = plat_commit_replacement(replacement, target, flush);
  old_kept = replacement.old_kept;
  return error;
}

}  // namespace initfile::platform

// Putting a file in place: its new content goes to a new file beside it,
// which then replaces it in one step. The same on every system; the
// backends provide the steps.
#include <atomic>
#include <cstring>

#include "replacement_steps.h"

namespace initfile::platform {
namespace {

// "~" and six base-36 digits. Short, because the new file's path must fit
// within the path limit wherever the target's does, and the shortest
// targets the installer writes ("kiv.exe", "kiv.ini") are seven bytes.
constexpr std::size_t kTemporaryNameLength = 7;
constexpr int kNameAttempts = 16;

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

// A name that differs between processes and between calls: the process
// and a count of names made, mixed and written in base 36.
void name_temporary(char* name) {
  static std::atomic<std::uint32_t> names_made{0};  // shared by threads that store at once
  std::uint64_t mixed = (std::uint64_t{plat_process_id()} << 32) | names_made.fetch_add(1);
  mixed = (mixed ^ (mixed >> 31)) * 0x7fb5d329728ea185ULL;
  mixed ^= mixed >> 27;
  name[0] = '~';
  for (std::size_t i = 1; i < kTemporaryNameLength; ++i, mixed /= 36)
    name[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[mixed % 36];
  name[kTemporaryNameLength] = '\0';
}

}  // namespace

PlatformError plat_begin_replacement(const char* target, PlatformReplacement& replacement) {
  const std::size_t directory = directory_length(target);
  if (directory + kTemporaryNameLength >= kPathLimit)
    return plat_error_of_kind(PlatformErrorKind::NameTooLong);
  std::memcpy(replacement.temporary, target, directory);
  PlatformError error = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name_temporary(replacement.temporary + directory);
    error = plat_create_new(replacement.temporary, target, replacement.file);
    if (plat_error_kind(error) != PlatformErrorKind::AlreadyExists) return error;
  }
  return error;
}

PlatformError plat_commit_replacement(PlatformReplacement& replacement, const char* target,
                                      PlatformFlush flush) {
  PlatformError error = 0;
  if (replacement.file != kInvalidFile) {
    if (flush == PlatformFlush::ToDisk) error = plat_flush(replacement.file);
    const PlatformError closed = plat_close(replacement.file);
    replacement.file = kInvalidFile;
    if (error == 0) error = closed;
  }
  if (error == 0) error = plat_replace_file(replacement.temporary, target);
  if (error != 0) {
    plat_remove_file(replacement.temporary);
    return error;
  }
  if (flush == PlatformFlush::None) return 0;
  // The target holds the new content now; what may still fail is its
  // name reaching the disk, which the caller has asked to be told about.
  char directory[kPathLimit];
  const std::size_t length = directory_length(target);
  std::memcpy(directory, target, length);
  directory[length] = '\0';
  return plat_flush_directory(directory);
}

void plat_abandon_replacement(PlatformReplacement& replacement) {
  if (replacement.file != kInvalidFile) plat_close(replacement.file);
  replacement.file = kInvalidFile;
  plat_remove_file(replacement.temporary);
}

PlatformError plat_copy_file(const char* source, const char* target, PlatformFlush flush) {
  PlatformReplacement replacement;
  if (const PlatformError error = plat_begin_replacement(target, replacement)) return error;
  if (const PlatformError error = plat_copy_into(source, replacement, flush)) {
    plat_abandon_replacement(replacement);
    return error;
  }
  return plat_commit_replacement(replacement, target, flush);
}

}  // namespace initfile::platform

/*
 * Forms paths into a fixed buffer by expanding a format: each %s takes the next piece and each
 * backslash becomes the platform's separator. `expand` drives every use through a callback.
 * `format_path` copies as it goes, and on overflow `too_long` runs `expand` twice, once to measure
 * and once to copy, so the failure carries the whole path.
 */
#include "path_format.h"

#include <cstring>
#include <utility>

using namespace initfile::platform;

namespace {

// Feeds the expansion of `format` to `emit`, one run of bytes at a time.
template <typename Emit>
void expand(const char* format, std::initializer_list<const char*> pieces, Emit emit) {
  const char* const* piece = pieces.begin();
  for (const char* next = format; *next != '\0'; ++next) {
    if (next[0] == '%' && next[1] == 's') {
      // A %s with no piece left expands to nothing.
      const char* text = piece != pieces.end() ? *piece++ : "";
      emit(text, std::strlen(text));
      // Skips the 's' of the pair; a '%' at the very end is emitted as a plain byte.
      ++next;
    } else if (*next == '\\') {
      emit(&kPathSeparator, 1);
    } else {
      emit(next, 1);
    }
  }
}

// The whole path, however long, for its message; without the memory to
// hold it, the message gives that reason instead.
StepResult too_long(const char* format, std::initializer_list<const char*> pieces) {
  std::size_t length = 0;
  expand(format, pieces, [&](const char*, std::size_t count) { length += count; });
  OwnedText whole(static_cast<char*>(std::malloc(length + 1)));
  if (whole == nullptr)
    return {.failure = StepFailure::PathTooLong,
            .name = "",
            .error = plat_error_of_kind(PlatformErrorKind::OutOfMemory)};
  std::size_t at = 0;
  expand(format, pieces, [&](const char* bytes, std::size_t count) {
    std::memcpy(whole.get() + at, bytes, count);
    at += count;
  });
  whole[length] = '\0';
  return {.failure = StepFailure::PathTooLong, .path = std::move(whole)};
}

}  // namespace

StepResult format_path(PathBuffer& path, const char* format, std::initializer_list<const char*> pieces) {
  std::size_t length = 0;
  bool fits = true;
  expand(format, pieces, [&](const char* bytes, std::size_t count) {
    // `>=` keeps room for the terminator: with 5 bytes left, a 5-byte run fails. After one
    // failure, later runs are ignored.
    if (!fits || count >= sizeof path - length) {
      fits = false;
      return;
    }
    std::memcpy(path + length, bytes, count);
    length += count;
  });
  if (fits) {
    path[length] = '\0';
    return {};
  }
  // On failure the buffer holds an empty string.
  path[0] = '\0';
  return too_long(format, pieces);
}

StepResult format_paths(std::initializer_list<PathToFormat> paths) {
  for (const PathToFormat& next : paths)
    if (StepResult result = format_path(next.path, next.format, next.pieces); failed(result)) return result;
  return {};
}

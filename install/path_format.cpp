#include "path_format.h"

#include <cstring>

#include "reasons.h"

using namespace initfile::platform;

namespace {

// Feeds the expansion of `format` to `emit`, one run of bytes at a time.
template <typename Emit>
void expand(const char* format, std::initializer_list<const char*> pieces, Emit emit) {
  const char* const* piece = pieces.begin();
  for (const char* next = format; *next != '\0'; ++next) {
    if (next[0] == '%' && next[1] == 's') {
      const char* text = piece != pieces.end() ? *piece++ : "";
      emit(text, std::strlen(text));
      ++next;
    } else if (*next == '\\') {
      emit(&kPathSeparator, 1);
    } else {
      emit(next, 1);
    }
  }
}

}  // namespace

bool format_path(PathBuffer& path, const Console& console, const char* format,
                 std::initializer_list<const char*> pieces) {
  std::size_t length = 0;
  bool fits = true;
  expand(format, pieces, [&](const char* bytes, std::size_t count) {
    if (!fits || count >= sizeof path - length) {
      fits = false;
      return;
    }
    std::memcpy(path + length, bytes, count);
    length += count;
  });
  if (fits) {
    path[length] = '\0';
    return true;
  }
  path[0] = '\0';
  return report(console, {.failure = StepFailure::PathTooLong, .format = format, .pieces = pieces});
}

void print_expansion(std::FILE* stream, const char* format, std::initializer_list<const char*> pieces) {
  expand(format, pieces, [&](const char* bytes, std::size_t count) { std::fwrite(bytes, 1, count, stream); });
}

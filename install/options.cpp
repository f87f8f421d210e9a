#include "options.h"

#include <cstring>

#include "platform/platform.h"

namespace {

bool parse_arguments(int argc, const char* const* argv, const Console& console, InstallOptions& options,
                     bool& root_given) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == '-') {
      // Only the second character counts: -s, -silent and -sq are all silent.
      if (argument[1] != 's') {
        std::fprintf(console.err, "Unknown command switch %s\n", argument);
        return false;
      }
      options.silent = true;
    } else if (root_given) {
      std::fprintf(console.err, "Only one root directory can be specified, parameter %s is illegal\n",
                   argument);
      return false;
    } else {
      options.root_dir = argument;
      root_given = true;
    }
  }
  return true;
}

// The directory that holds the running program.
bool root_from_executable(const Console& console, InstallOptions& options) {
  char path[kPathLimit];
  if (plat_executable_path(path, sizeof path) == 0) {
    std::fprintf(console.err, "Could not GetModuleFileName()\n");
    return false;
  }
  char* last_separator = std::strrchr(path, kPathSeparator);
  if (last_separator == nullptr) {
    std::fprintf(console.err, "GetModuleFileName returned broken path\n");
    return false;
  }
  *last_separator = '\0';
  options.root_dir = path;
  return true;
}

bool equals_ignoring_case(const char* text, const char* lower_case_word) {
  for (; *text != '\0' && *lower_case_word != '\0'; ++text, ++lower_case_word) {
    const char folded = (*text >= 'A' && *text <= 'Z') ? static_cast<char>(*text - 'A' + 'a') : *text;
    if (folded != *lower_case_word) return false;
  }
  return *text == *lower_case_word;
}

// Reads one answer line of at most 99 characters; the rest of a longer
// line is read and thrown away, so nothing of it stays on the input.
bool read_answer(std::FILE* in, char (&answer)[100]) {
  std::size_t length = 0;
  bool line_ended = false;
  int byte = EOF;
  while (length < sizeof answer - 1 && (byte = std::getc(in)) != EOF) {
    if (byte == '\n') {
      line_ended = true;
      break;
    }
    answer[length++] = static_cast<char>(byte);
  }
  if (length == 0 && !line_ended) return false;  // end of input or a read error
  answer[length] = '\0';
  if (!line_ended) {
    while ((byte = std::getc(in)) != EOF && byte != '\n') {
    }
  }
  if (char* carriage_return = std::strchr(answer, '\r')) *carriage_return = '\0';
  return true;
}

bool ask_startup(const Console& console, InstallOptions& options) {
  options.velka_startup = true;
  std::fputs("Do you want a minimal startup instead of velka [No]: ", console.out);
  std::fflush(console.out);
  char answer[100];
  if (!read_answer(console.in, answer)) {
    std::fprintf(console.err, "Could not read answer from user.\n");
    return false;
  }
  if (equals_ignoring_case(answer, "yes") || equals_ignoring_case(answer, "y")) options.velka_startup = false;
  return true;
}

}  // namespace

bool read_options(int argc, const char* const* argv, const Console& console, InstallOptions& options) {
  bool root_given = false;
  if (!parse_arguments(argc, argv, console, options, root_given)) return false;
  if (!root_given && !root_from_executable(console, options)) return false;
  return options.silent || ask_startup(console, options);
}

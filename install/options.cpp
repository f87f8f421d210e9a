#include "options.h"

#include <cstring>
#include <initializer_list>

#include "platform/platform.h"
#include "platform/program.h"
#include "reasons.h"

using namespace initfile::platform;

namespace {

constexpr const char* kUsage =
    "\n"
    "Finishes the installation of a Kivorn distribution unpacked into one root\n"
    "directory: places the launchers and the boot files in its bin directory,\n"
    "selects the start-up boot file start.boot and writes the launcher\n"
    "configuration kiv.ini.\n"
    "\n"
    "  -s                  silent: no question and no success line; the minimal\n"
    "                      start-up is selected. Any switch that begins with -s\n"
    "                      means the same, such as -silent\n"
    "  -h, -?, --help, /?  show this text\n"
    "  --version           show the program's version\n"
    "  root-directory      the distribution's root, which holds Install.ini; by\n"
    "                      default the directory that holds this program\n"
    "\n"
    "Unless silent, the program asks whether the minimal start-up is wanted\n"
    "instead of the velka start-up.\n"
    "\n"
    "Exit status: 0 when the installation succeeded (or after this text),\n"
    "1 after any error.\n";

bool is_one_of(const char* argument, std::initializer_list<const char*> spellings) {
  for (const char* spelling : spellings)
    if (std::strcmp(argument, spelling) == 0) return true;
  return false;
}

// A root kiv.ini could not hold, or one that names the file system's root
// by accident (an unset variable in a script), ends the run at once. The
// reader drops a value's outer spaces: such a root would read back as
// another directory.
StepResult check_root(const char* root) {
  const std::size_t length = std::strlen(root);
  const char* problem = length == 0 ? "the name is empty"
                        : std::strpbrk(root, "\r\n") != nullptr
                            ? "the name holds a line feed or a carriage return"
                        : root[0] == ' ' || root[length - 1] == ' ' ? "the name begins or ends with a space"
                                                                    : nullptr;
  if (problem == nullptr) return {};
  return {.failure = StepFailure::InvalidRoot, .name = problem};
}

StepResult parse_arguments(int argc, const char* const* argv, InstallOptions& options, bool& root_given) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == '-') {
      // Only the second character counts: -s, -silent and -sq are all silent.
      if (argument[1] != 's') return {.failure = StepFailure::UnknownSwitch, .name = argument};
      options.silent = true;
    } else if (root_given) {
      return {.failure = StepFailure::SecondRoot, .name = argument};
    } else {
      options.root_dir = argument;
      root_given = true;
    }
  }
  return {};
}

// The directory that holds the running program.
StepResult root_from_executable(InstallOptions& options) {
  char* path = options.program_dir;
  if (plat_executable_path(path, sizeof options.program_dir) == 0)
    return {.failure = StepFailure::NoExecutablePath};
  char* last_separator = std::strrchr(path, kPathSeparator);
  if (last_separator == nullptr) return {.failure = StepFailure::BrokenExecutablePath};
  *last_separator = '\0';
  options.root_dir = path;
  return {};
}

// kiv.ini is written, and read by the launchers, in the ANSI code page.
StepResult check_code_page() {
  if (plat_arguments_fit_code_page()) return {};
  return {.failure = StepFailure::InvalidRoot,
          .name = "the name holds characters the ANSI code page cannot represent",
          .reason = "install into a directory whose path uses only characters of the system's code page"};
}

bool equals_ignoring_case(const char* text, const char* lower_case_word) {
  for (; *text != '\0' && *lower_case_word != '\0'; ++text, ++lower_case_word) {
    const char folded = (*text >= 'A' && *text <= 'Z') ? static_cast<char>(*text - 'A' + 'a') : *text;
    if (folded != *lower_case_word) return false;
  }
  return *text == *lower_case_word;
}

// What is thrown away after an answer, at most: input without a line feed
// must not keep the run waiting for ever.
constexpr std::size_t kDiscardLimit = 64 * 1024;

// Reads one answer line of at most 99 characters; the rest of a longer
// line, up to kDiscardLimit bytes, is read and thrown away, so nothing of
// it stays on the input.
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
  for (std::size_t discarded = 0; !line_ended && discarded < kDiscardLimit; ++discarded)
    line_ended = (byte = std::getc(in)) == EOF || byte == '\n';
  if (char* carriage_return = std::strchr(answer, '\r')) *carriage_return = '\0';
  return true;
}

StepResult ask_startup(const Console& console, InstallOptions& options) {
  options.velka_startup = true;
  std::fputs("Do you want a minimal startup instead of velka [No]: ", console.out);
  std::fflush(console.out);
  char answer[100];
  if (!read_answer(console.in, answer)) return {.failure = StepFailure::NoAnswer};
  if (equals_ignoring_case(answer, "yes") || equals_ignoring_case(answer, "y")) options.velka_startup = false;
  return {};
}

}  // namespace

bool answer_help_or_version(int argc, const char* const* argv, const Console& console) {
  for (int i = 1; i < argc; ++i) {
    if (is_one_of(argv[i], {"-h", "-?", "--help", "/?"})) {
      std::fputs(kSynopsis, console.out);
      std::fputs(kUsage, console.out);
      return true;
    }
    if (is_one_of(argv[i], {"--version"})) {
      std::fputs("Install " KIV_VERSION "\n", console.out);
      return true;
    }
  }
  return false;
}

StepResult read_options(int argc, const char* const* argv, const Console& console, InstallOptions& options) {
  bool root_given = false;
  StepResult result = parse_arguments(argc, argv, options, root_given);
  if (!failed(result)) result = root_given ? check_code_page() : root_from_executable(options);
  if (!failed(result)) result = check_root(options.root_dir);
  if (!failed(result) && !options.silent) result = ask_startup(console, options);
  return result;
}

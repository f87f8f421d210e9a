/*
 * Turns a StepResult into text on the console's error stream: a headline built from the failure
 * kind with the step's texts, then at most one line of detail, then, through a recursive call, the
 * follow-up line named in `then`. The detail is picked in a fixed order, and only the first case
 * that applies prints: the usage for an unknown switch, the directory-name rule for an invalid
 * key, the library's load report, the system's error text, and last the fixed reason.
 */
#include "reasons.h"

#include "platform/platform.h"

namespace {

void print_reason(const Console& console, const char* reason) { std::fprintf(console.err, "  %s\n", reason); }

void print_system_reason(const Console& console, int error) {
  char text[512];
  initfile::platform::plat_error_text(error, text, sizeof text);
  print_reason(console, text);
}

// The text is the library's, as the initfile command prints it.
void print_load_reason(const Console& console, const IniLoadReport& report) {
  char text[512];
  ini_load_report_text(&report, text, sizeof text);
  // A malformed record gets its line number before the library's text; every other load failure
  // prints the text alone.
  if (report.failure == INI_LOAD_MALFORMED)
    std::fprintf(console.err, "  line %d: %s\n", report.line, text);
  else
    print_reason(console, text);
}

// The first line, with the result's name and other in its %s.
const char* headline(StepFailure failure) {
  // Each format is passed two arguments, the name and `other`. A format with one %s ignores the
  // second, and one with none ignores both.
  switch (failure) {
    case StepFailure::None:
      return "";
    case StepFailure::PathTooLong:
      return "Path too long: %s\n";
    case StepFailure::InvalidRoot:
      return "Invalid root directory: %s\n";
    case StepFailure::UnknownSwitch:
      return "Unknown command switch %s\n";
    case StepFailure::SecondRoot:
      return "Only one root directory can be specified, parameter %s is illegal\n";
    case StepFailure::NoExecutablePath:
      return "Could not GetModuleFileName()\n";
    case StepFailure::BrokenExecutablePath:
      return "GetModuleFileName returned broken path\n";
    case StepFailure::NoAnswer:
      return "Could not read answer from user.\n";
    case StepFailure::CannotOpenRecord:
      return "Cannot open init file %s\n";
    case StepFailure::NoInstallSection:
      return "No [Install] section in init file %s\n";
    case StepFailure::NoKey:
      return "No key %s in init file %s\n";
    case StepFailure::InvalidKey:
      return "Invalid value of key %s in init file %s\n";
    case StepFailure::NoFullPath:
      return "Could not find the full path of %s\n";
    case StepFailure::MissingFile:
      return "Could not find file %s\n";
    case StepFailure::CopyFailed:
      return "Could not copy file %s to %s\n";
    case StepFailure::InUse:
      return "%s is in use: the new copy is in place, the old one will be removed later\n";
    case StepFailure::ContinuingAnyway:
      return "Continuing installation anyway...\n";
    case StepFailure::CannotCreateFile:
      return "Could not create file %s\n";
    case StepFailure::CannotCreateDirectory:
      return "Could not create directory %s\n";
    case StepFailure::BailingOut:
      return "Cannot continue installation, bailing out.\n";
  }
  // Reached only for a value outside the enum's named members; the empty format then prints
  // nothing.
  return "";
}

// What follows the first line: the usage or the reason.
void print_details(const Console& console, const StepResult& result) {
  if (result.failure == StepFailure::UnknownSwitch) {
    std::fputs(kSynopsis, console.err);
  } else if (result.failure == StepFailure::InvalidKey) {
    std::fprintf(console.err, "  %s names a directory: it holds no \\ or / and is not . or ..\n",
                 result.name);
  } else if (result.load.failure != INI_LOAD_OK) {
    print_load_reason(console, result.load);
  } else if (result.error != 0) {
    print_system_reason(console, result.error);
  } else if (result.reason != nullptr) {
    print_reason(console, result.reason);
  }
}

}  // namespace

void report(const Console& console, const StepResult& result) {
  if (!failed(result)) return;
  // A PathTooLong result holds the whole path itself, so that path is used in place of `name`
  // whenever it is set.
  const char* name = result.path != nullptr ? result.path.get() : result.name;
  std::fprintf(console.err, headline(result.failure), name, result.other);
  print_details(console, result);
  // When `then` is None this call returns at once. Otherwise its result carries only a failure
  // kind whose headline has no %s, so the recursion prints one line and stops.
  report(console, {.failure = result.then});
}

// A C++11 program on the library: the same steps as the C consumer, with
// documents that release themselves.
#include <initfile/initfile.h>

#include <cstdio>
#include <string>

namespace {
// Prints the failed step to standard error and returns 1, so main can end with `return
// failed(...)` and the exit status tells a failed step from success.
int failed(const char* what) {
  std::fprintf(stderr, "failed: %s\n", what);
  return 1;
}

const char* value_of(const initfile::DocumentPtr& document, const char* section, const char* key) {
  // A null value is shown as "(none)", so printf's %s never receives a null pointer.
  const char* value = ini_get_value(ini_get_section(document.get(), section), key);
  return value ? value : "(none)";
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return failed("usage: consumer file");

  initfile::DocumentPtr file(ini_load_file(argv[1]));
  if (!file) return failed("ini_load_file");
  std::printf("file: Bindir=%s\n", value_of(file, "kivorn", "Bindir"));

  const std::string text = "[A]\nk = v w ; comment\n";
  initfile::DocumentPtr from_text(ini_load_text(text.data(), text.size()));
  if (!from_text) return failed("ini_load_text");
  std::printf("text: k=%s\n", value_of(from_text, "A", "k"));

  const std::string malformed = "[A]\nk=1\njunk\n";
  IniLoadReport report;
  initfile::DocumentPtr refused(ini_load_text_report(malformed.data(), malformed.size(), &report));
  // Here success means the load refused the text: a returned document, or any failure other than
  // malformed, ends the program with status 1.
  if (refused || report.failure != INI_LOAD_MALFORMED) return failed("ini_load_text_report");
  std::printf("malformed: line %d: %s\n", report.line, report.reason);
  return 0;
}

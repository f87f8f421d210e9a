// A C++17 program on the library's C++ layer: the same steps as the C
// consumer, the file's value found by walking its sections and entries
// and checked against the look-up, and the typed reading of a number.
#include <cstdio>
#include <initfile/initfile.hpp>
#include <string>

namespace {
int failed(const char* what) {
  std::fprintf(stderr, "failed: %s\n", what);
  return 1;
}

// The value of `key` in the first section named `section`, by iteration.
std::string walk_to(const initfile::Document& document, std::string_view section, std::string_view key) {
  for (const initfile::Section& each : document.sections()) {
    if (each.name() != section) continue;
    for (const initfile::Entry& entry : each.entries())
      if (entry.key == key) return std::string(entry.value);
    break;
  }
  return "(none)";
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return failed("usage: consumer17 file");

  initfile::Document file = initfile::Document::load(argv[1]);
  if (!file) return failed("Document::load");
  const std::string bindir = walk_to(file, "kivorn", "Bindir");
  if (file.get("kivorn", "Bindir") != std::string_view(bindir)) return failed("get and iteration differ");
  std::printf("file: Bindir=%s\n", bindir.c_str());

  initfile::Document text = initfile::Document::load_text("[A]\nk = v w ; comment\nn = 12\n");
  if (!text) return failed("Document::load_text");
  if (text.get_integer("A", "n").value_or(0) != 12 ||
      text.get_integer("A", "k").status != initfile::Read::malformed ||
      text.get_integer("A", "none").status != initfile::Read::missing)
    return failed("get_integer");
  std::printf("text: k=%s\n", std::string(text.get("A", "k").value_or("(none)")).c_str());

  IniLoadReport report;
  if (initfile::Document::load_text("[A]\nk=1\njunk\n", &report) || report.failure != INI_LOAD_MALFORMED)
    return failed("Document::load_text with a report");
  std::printf("malformed: line %d: %s\n", report.line, report.reason);
  return 0;
}

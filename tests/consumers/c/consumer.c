/* A C program on the library: loads the file named on the command line and
 * a text in memory, prints a value of each, then the report on a malformed
 * text. Built through pkg-config, find_package and add_subdirectory. */
#include <initfile/initfile.h>
#include <stdio.h>
#include <string.h>

static int failed(const char* what) {
  fprintf(stderr, "failed: %s\n", what);
  return 1;
}

static const char* or_none(const char* value) { return value ? value : "(none)"; }

int main(int argc, char** argv) {
  const char* text = "[A]\nk = v w ; comment\n";
  const char* malformed = "[A]\nk=1\njunk\n";
  IniLoadReport report;
  IniDocument* document;
  if (argc != 2) return failed("usage: consumer file");

  document = ini_load_file(argv[1]);
  if (!document) return failed("ini_load_file");
  printf("file: Bindir=%s\n", or_none(ini_get_value(ini_get_section(document, "kivorn"), "Bindir")));
  ini_free_document(document);

  document = ini_load_text(text, strlen(text));
  if (!document) return failed("ini_load_text");
  printf("text: k=%s\n", or_none(ini_get_value(ini_get_section(document, "A"), "k")));
  ini_free_document(document);

  document = ini_load_text_report(malformed, strlen(malformed), &report);
  if (document || report.failure != INI_LOAD_MALFORMED) return failed("ini_load_text_report");
  printf("malformed: line %d: %s\n", report.line, report.reason);
  return 0;
}

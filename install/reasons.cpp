#include "reasons.h"

#include "platform/platform.h"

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
  if (report.failure == INI_LOAD_MALFORMED)
    std::fprintf(console.err, "  line %d: %s\n", report.line, text);
  else
    print_reason(console, text);
}

#include "reasons.h"

#include "platform/platform.h"

void print_reason(const Console& console, const char* reason) { std::fprintf(console.err, "  %s\n", reason); }

void print_system_reason(const Console& console, int error) {
  char text[512];
  initfile::platform::plat_error_text(error, text, sizeof text);
  print_reason(console, text);
}

void print_load_reason(const Console& console, const IniLoadReport& report) {
  switch (report.failure) {
    case INI_LOAD_CANNOT_OPEN:
    case INI_LOAD_READ_ERROR:
      print_system_reason(console, report.system_error);
      break;
    case INI_LOAD_MALFORMED:
      std::fprintf(console.err, "  line %d: %s\n", report.line, report.reason);
      break;
    case INI_LOAD_OUT_OF_MEMORY:
    case INI_LOAD_OK:
      print_reason(console, report.reason);
      break;
  }
}

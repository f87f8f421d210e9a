#include "commands.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "initfile/initfile.h"
#include "platform/platform.h"

using initfile::platform::PlatformError;

namespace {

constexpr const char* kUsage =
    "Usage: initfile get FILE SECTION KEY\n"
    "       initfile set FILE SECTION KEY VALUE\n"
    "       initfile unset FILE SECTION [KEY]\n"
    "       initfile list FILE [SECTION]\n"
    "       initfile check FILE...\n";

constexpr const char* kHelp =
    "\n"
    "Reads, changes and checks init files: sectioned key=value text files with\n"
    "; comments, backslash escapes and line continuation. Sections, keys and\n"
    "values are given and printed as they are, without quotes or escapes.\n"
    "\n"
    "  get      prints the value of KEY in SECTION and a line feed; where the\n"
    "           file repeats a section or key, the first one counts\n"
    "  set      gives KEY in SECTION the value VALUE, adding the entry, the\n"
    "           section or the file where it is missing; every other byte of\n"
    "           the file stays as it was. What the format cannot hold, such\n"
    "           as a line feed in VALUE or a = in KEY, is refused\n"
    "  unset    removes the entry KEY, or without KEY the whole section;\n"
    "           removing what is not there succeeds\n"
    "  list     prints a line per entry: section, tab, key, tab, value; a\n"
    "           section without entries as its name alone. With SECTION, only\n"
    "           the lines of sections of that name. Everything after the\n"
    "           second tab is the value, tabs included. No value holds a line\n"
    "           feed (continued lines are joined). A file with a tab in a\n"
    "           section name or key is refused, since its lines could not be\n"
    "           told apart\n"
    "  check    tells whether each FILE is a well-formed init file; each one\n"
    "           refused is named on standard error as FILE:LINE: reason, or\n"
    "           FILE: reason when it cannot be read\n"
    "  -h, --help, /?  show this text\n"
    "  --version       show the program's version\n"
    "\n"
    "Only get and list print on standard output; every problem goes to\n"
    "standard error, as a line naming the file and the reason. A file is\n"
    "changed completely or not at all.\n"
    "\n"
    "Exit status: 0 on success; 1 when get finds no such section or key,\n"
    "when check refuses a file, and after any other error, which leaves the\n"
    "file untouched unless the message says the new content is in place;\n"
    "2 when the command line is wrong.\n";

struct Streams {
  std::FILE* out;
  std::FILE* err;
};

int usage_error(const Streams& io, const char* problem, const char* argument) {
  std::fprintf(io.err, "initfile: %s%s\n", problem, argument);
  std::fputs(kUsage, io.err);
  return kCommandUsage;
}

// The system's own text for `error`, as the installer prints it: the
// library's header gives the code, the platform layer its text.
int system_failure(const Streams& io, const char* file, PlatformError error) {
  char text[512];
  initfile::platform::plat_error_text(error, text, sizeof text);
  std::fprintf(io.err, "%s: %s\n", file, text);
  return kCommandFailed;
}

// Why `file` gave no document: the line and the reason for a refused file,
// the system's text when it could not be read.
int load_failure(const Streams& io, const char* file, const IniLoadReport& report) {
  switch (report.failure) {
    case INI_LOAD_MALFORMED:
      std::fprintf(io.err, "%s:%d: %s\n", file, report.line, report.reason);
      return kCommandFailed;
    case INI_LOAD_CANNOT_OPEN:
    case INI_LOAD_READ_ERROR:
      return system_failure(io, file, report.system_error);
    case INI_LOAD_OUT_OF_MEMORY:
    case INI_LOAD_OK:
      break;
  }
  std::fprintf(io.err, "%s: %s\n", file, report.reason);
  return kCommandFailed;
}

// What was printed on standard output must have reached it: a full disk
// or a closed pipe is a failure.
int output_written(const Streams& io) {
  if (std::fflush(io.out) == 0 && !std::ferror(io.out)) return kCommandDone;
  std::fprintf(io.err, "initfile: the output could not be written: %s\n", std::strerror(errno));
  return kCommandFailed;
}

// The value of `key`, taken as a key reads back from a file: without its
// outer spaces, as set and unset take it too.
const char* value_of(const IniSection* section, const char* key) {
  while (*key == ' ')
    ++key;
  const std::size_t length = std::strlen(key);
  std::size_t end = length;
  while (end > 0 && key[end - 1] == ' ')
    --end;
  if (end == length) return ini_get_value(section, key);
  for (int e = 0; section != nullptr && e < section->entry_count; ++e) {
    const IniEntry& entry = *section->entries[e];
    if (std::strlen(entry.key) == end && std::memcmp(entry.key, key, end) == 0) return entry.value;
  }
  return nullptr;
}

int get(const char* const* args, int, const Streams& io) {
  IniLoadReport report;
  const initfile::DocumentPtr document(ini_load_file_report(args[0], &report));
  if (!document) return load_failure(io, args[0], report);
  const char* value = value_of(ini_get_section(document.get(), args[1]), args[2]);
  if (value == nullptr) return kCommandFailed;
  std::fputs(value, io.out);
  std::fputc('\n', io.out);
  return output_written(io);
}

int update(const char* file, const char* section, const char* key, const char* value, const Streams& io) {
  IniLoadReport report;
  const int result = ini_update_file_report(file, section, key, value, &report);
  const PlatformError error = initfile::platform::plat_last_error();
  if (result == INI_STORED) return kCommandDone;
  if (result == INI_STORE_UNREPRESENTABLE) {
    std::fprintf(io.err, "%s: an init file cannot hold this section name, key or value\n", file);
    return kCommandFailed;
  }
  if (result == INI_STORE_BUSY) {
    std::fprintf(io.err, "%s: another program kept editing the file; it is unchanged, try again\n", file);
    return kCommandFailed;
  }
  if (result == INI_STORE_NOT_DURABLE) {
    std::fprintf(io.err, "%s: the new content is in place, but it may not survive a power loss\n", file);
    return kCommandFailed;
  }
  if (report.failure != INI_LOAD_OK) return load_failure(io, file, report);
  return system_failure(io, file, error);
}

int set(const char* const* args, int, const Streams& io) {
  return update(args[0], args[1], args[2], args[3], io);
}

int unset(const char* const* args, int count, const Streams& io) {
  return update(args[0], args[1], count == 3 ? args[2] : nullptr, nullptr, io);
}

bool listed(const IniSection* section, const char* only) {
  return only == nullptr || std::strcmp(section->name, only) == 0;
}

bool holds_tab(const char* text) { return std::strchr(text, '\t') != nullptr; }

int list(const char* const* args, int count, const Streams& io) {
  IniLoadReport report;
  const initfile::DocumentPtr document(ini_load_file_report(args[0], &report));
  if (!document) return load_failure(io, args[0], report);
  const char* only = count == 2 ? args[1] : nullptr;
  const IniDocument& sections = *document;
  // Refused before anything is printed.
  for (int s = 0; s < sections.section_count; ++s) {
    const IniSection* section = sections.sections[s];
    if (!listed(section, only)) continue;
    bool tab = holds_tab(section->name);
    for (int e = 0; e < section->entry_count && !tab; ++e)
      tab = holds_tab(section->entries[e]->key);
    if (tab) {
      std::fprintf(io.err, "%s: a section name or key holds a tab, which list cannot show\n", args[0]);
      return kCommandFailed;
    }
  }
  for (int s = 0; s < sections.section_count; ++s) {
    const IniSection* section = sections.sections[s];
    if (!listed(section, only)) continue;
    if (section->entry_count == 0) std::fprintf(io.out, "%s\n", section->name);
    for (int e = 0; e < section->entry_count; ++e)
      std::fprintf(io.out, "%s\t%s\t%s\n", section->name, section->entries[e]->key,
                   section->entries[e]->value);
  }
  return output_written(io);
}

int check(const char* const* args, int count, const Streams& io) {
  int status = kCommandDone;
  for (int i = 0; i < count; ++i) {
    IniLoadReport report;
    const initfile::DocumentPtr document(ini_load_file_report(args[i], &report));
    if (!document) status = load_failure(io, args[i], report);
  }
  return status;
}

struct Command {
  const char* name;
  int fewest;  // arguments after the command's name
  int most;
  int (*run)(const char* const* args, int count, const Streams& io);
};

constexpr Command kCommands[] = {
    {"get", 3, 3, get},   {"set", 4, 4, set},           {"unset", 2, 3, unset},
    {"list", 1, 2, list}, {"check", 1, INT_MAX, check},
};

bool is_one_of(const char* argument, std::initializer_list<const char*> spellings) {
  for (const char* spelling : spellings)
    if (std::strcmp(argument, spelling) == 0) return true;
  return false;
}

// Options stand before the first operand, so that a value such as -boot
// is an operand; `--` ends them, for a file whose name begins with `-`.
// `next` moves past them. 0, or the status of a usage error.
int take_options(int argc, const char* const* argv, int& next, const Streams& io) {
  for (; next < argc && argv[next][0] == '-' && argv[next][1] != '\0'; ++next) {
    if (std::strcmp(argv[next], "--") != 0) return usage_error(io, "unknown option ", argv[next]);
    ++next;
    break;
  }
  return kCommandDone;
}

}  // namespace

int run_initfile(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  const Streams io{out, err};
  if (argc < 2) return usage_error(io, "no command given", "");
  const char* first = argv[1];
  const bool help = is_one_of(first, {"-h", "--help", "/?"});
  if (help || is_one_of(first, {"--version"})) {
    if (argc > 2) return usage_error(io, "nothing may follow ", first);
    std::fputs(help ? kUsage : "initfile " KIV_VERSION "\n", out);
    if (help) std::fputs(kHelp, out);
    return output_written(io);
  }
  if (first[0] == '-') return usage_error(io, "unknown option ", first);
  for (const Command& command : kCommands) {
    if (std::strcmp(first, command.name) != 0) continue;
    int next = 2;
    if (const int status = take_options(argc, argv, next, io)) return status;
    const int count = argc - next;
    if (count < command.fewest || count > command.most)
      return usage_error(io, "wrong number of arguments for ", first);
    return command.run(argv + next, count, io);
  }
  return usage_error(io, "unknown command ", first);
}

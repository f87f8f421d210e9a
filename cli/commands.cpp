/*
 * Runs the initfile command line. run_initfile finds the command named by argv[1] in kCommands,
 * takes the options that command accepts, checks how many operands remain and calls its handler,
 * all input and output going through the three streams it was given. get, list and check load a
 * whole document, from a file or standard input, and only read it; set and unset pass the change
 * to ini_update_file_with, which rewrites the file. Handlers return kCommand statuses, and
 * usage_error, load_failure, system_failure and output_written each print their message on the
 * error stream and return the status that goes with it.
 */
#include "commands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "initfile/initfile.h"

namespace {

constexpr const char* kUsage =
    "Usage: initfile get FILE SECTION KEY\n"
    "       initfile set [--existing] FILE SECTION [KEY VALUE]\n"
    "       initfile unset FILE SECTION [KEY]\n"
    "       initfile list [--format=sh] FILE [SECTION]\n"
    "       initfile check FILE...\n";

constexpr const char* kHelp =
    "\n"
    "Reads, changes and checks init files: sectioned key=value text files with\n"
    "; comments, backslash escapes and line continuation. Sections, keys and\n"
    "values are given and printed as they are, without quotes or escapes; a\n"
    "key without its outer spaces, as the file reads it back. FILE - is\n"
    "standard input, for get, list and check. Options stand before FILE; --\n"
    "ends them.\n"
    "\n"
    "  get      prints the value of KEY in SECTION and a line feed; where the\n"
    "           file repeats a section or key, the first one counts\n"
    "  set      gives KEY in SECTION the value VALUE, adding the entry, the\n"
    "           section or the file where it is missing; without KEY and\n"
    "           VALUE it adds SECTION alone. Every other byte of the file\n"
    "           stays as it was. What the format cannot hold, such as a line\n"
    "           feed in VALUE or a = in KEY, is refused. With --existing only\n"
    "           an entry (or section) already there is changed\n"
    "  unset    removes the entry KEY, or without KEY the whole section;\n"
    "           removing what is not there succeeds\n"
    "  list     prints a line per entry: section, tab, key, tab, value; a\n"
    "           section without entries as its name alone. With SECTION, only\n"
    "           the lines of sections of that name. Everything after the\n"
    "           second tab is the value, tabs included. No value holds a line\n"
    "           feed (continued lines are joined). A file with a tab in a\n"
    "           section name or key is refused, since its lines could not be\n"
    "           told apart. With --format=sh each line holds the section, the\n"
    "           key and the value as words in single quotes, for\n"
    "           eval \"set -- $line\"\n"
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
    "Exit status: 0 on success; 1 when the section or key is not there (get,\n"
    "set --existing); 2 when the command line is wrong; 3 when a file cannot\n"
    "be read or is not a well-formed init file; 4 when a file, or standard\n"
    "output, cannot be written: the file is then untouched, unless the\n"
    "message says the new content is in place.\n";

struct Streams {
  std::FILE* in;
  std::FILE* out;
  std::FILE* err;
};

// What the options before a command's operands asked for.
struct Options {
  bool existing = false;  // set --existing
  bool shell = false;     // list --format=sh
};

// `problem` and `argument` are printed back to back, so a problem that precedes an argument ends
// in a space, as with "unknown option " and "-x". The usage text follows, and the status is always
// kCommandUsage.
int usage_error(const Streams& io, const char* problem, const char* argument) {
  std::fprintf(io.err, "initfile: %s%s\n", problem, argument);
  std::fputs(kUsage, io.err);
  return kCommandUsage;
}

// The system's own text for `error` after the file's name.
int system_failure(const Streams& io, const char* file, int error, int status) {
  char text[512];
  ini_error_text(error, text, sizeof text);
  std::fprintf(io.err, "%s: %s\n", file, text);
  return status;
}

// Why `file` gave no document, in the library's words: the line and the
// reason for a refused file, the system's text when it could not be read.
int load_failure(const Streams& io, const char* file, const IniLoadReport& report) {
  char text[512];
  ini_load_report_text(&report, text, sizeof text);
  // Only a malformed file has a line to name, printed as FILE:LINE:; a file that could not be read
  // gets FILE: alone. The status is kCommandUnreadable either way.
  if (report.failure == INI_LOAD_MALFORMED)
    std::fprintf(io.err, "%s:%d: %s\n", file, report.line, text);
  else
    std::fprintf(io.err, "%s: %s\n", file, text);
  return kCommandUnreadable;
}

// What was printed on standard output must have reached it: a full disk
// or a closed pipe is a failure.
int output_written(const Streams& io) {
  // fflush pushes out what is still buffered, so a failure shows up now, and ferror also catches a
  // write that failed earlier.
  if (std::fflush(io.out) == 0 && !std::ferror(io.out)) return kCommandDone;
  std::fprintf(io.err, "initfile: the output could not be written: %s\n", std::strerror(errno));
  return kCommandUnwritable;
}

bool is_standard_input(const char* file) { return std::strcmp(file, "-") == 0; }

// The document in `file`, or in standard input for "-"; null with `report`
// saying why.
IniDocument* load(const char* file, const Streams& io, IniLoadReport& report) {
  if (!is_standard_input(file)) return ini_load_file_report(file, &report);
  // Standard input is read whole into a buffer that starts at 64 KiB and doubles when full. `got`
  // starts at 1 only to enter the loop, which ends when fread returns 0 or memory runs out. With
  // 100 KiB of input, the first read fills 64 KiB, the buffer grows to 128 KiB, the next read gets
  // 36 KiB and the third gets 0.
  std::size_t size = 0;
  std::size_t capacity = 64 * 1024;
  char* text = static_cast<char*>(std::malloc(capacity));
  for (std::size_t got = 1; text != nullptr && got > 0; size += got) {
    if (size == capacity) {
      char* grown = static_cast<char*>(std::realloc(text, capacity * 2));
      // On a failed realloc the old buffer is freed and `text` becomes null, which ends the loop
      // and is reported below as out of memory.
      if (grown == nullptr) std::free(text);
      text = grown;
      capacity *= 2;
    }
    got = text == nullptr ? 0 : std::fread(text + size, 1, capacity - size, io.in);
  }
  IniDocument* document = nullptr;
  if (text == nullptr)
    report = {INI_LOAD_OUT_OF_MEMORY, 0, "out of memory", 0};
  else if (std::ferror(io.in))
    // The system's own code, as for a file the library reads: on Windows
    // errno is only the C library's mapping of it.
    report = {INI_LOAD_READ_ERROR, 0, "read error", ini_last_error()};
  else
    document = ini_load_text_report(text, size, &report);
  std::free(text);
  return document;
}

// `key` without its outer spaces, as a key reads back from a file and as
// set and unset take it: its first byte, and `length`.
const char* trimmed(const char* key, std::size_t& length) {
  // Only spaces are trimmed, not tabs: "  port " gives "port" with length 4. The returned text is
  // not cut at `length`, so callers compare by length.
  while (*key == ' ')
    ++key;
  length = std::strlen(key);
  while (length > 0 && key[length - 1] == ' ')
    --length;
  return key;
}

// The value of the first entry whose key equals `key` trimmed, or null. A null `section` also
// gives null, so a missing section and a missing key both end as not found.
const char* value_of(const IniSection* section, const char* key) {
  std::size_t length = 0;
  key = trimmed(key, length);
  for (int e = 0; section != nullptr && e < section->entry_count; ++e) {
    const IniEntry& entry = *section->entries[e];
    if (std::strlen(entry.key) == length && std::memcmp(entry.key, key, length) == 0) return entry.value;
  }
  return nullptr;
}

int get(const char* const* args, int, const Options&, const Streams& io) {
  IniLoadReport report;
  const initfile::DocumentPtr document(load(args[0], io, report));
  if (!document) return load_failure(io, args[0], report);
  const char* value = value_of(ini_get_section(document.get(), args[1]), args[2]);
  if (value == nullptr) return kCommandNotFound;
  std::fputs(value, io.out);
  std::fputc('\n', io.out);
  return output_written(io);
}

int update(const char* file, const char* section, const char* key, const char* value, unsigned flags,
           const Streams& io) {
  // Only a named file can be changed; "-" is a command-line mistake, status 2.
  if (is_standard_input(file)) return usage_error(io, "standard input cannot be changed: ", file);
  IniLoadReport report;
  const int result = ini_update_file_with(file, section, key, value, flags, &report);
  // Read right after the call, before any printing can change the system's error code.
  const int error = ini_last_error();
  if (result == INI_STORED) return kCommandDone;
  if (result == INI_ABSENT) return kCommandNotFound;
  if (result == INI_STORE_UNREPRESENTABLE) {
    std::fprintf(io.err, "%s: an init file cannot hold this section name, key or value\n", file);
    return kCommandUnwritable;
  }
  if (result == INI_STORE_BUSY) {
    std::fprintf(io.err, "%s: another program kept editing the file; it is unchanged, try again\n", file);
    return kCommandUnwritable;
  }
  if (result == INI_STORE_NOT_DURABLE) {
    std::fprintf(io.err, "%s: the new content is in place, but it may not survive a power loss\n", file);
    return kCommandUnwritable;
  }
  // The specific store results are handled first. A remaining failure is the file's own when the
  // load report names one; otherwise it is the system's error, with status 4.
  if (report.failure != INI_LOAD_OK) return load_failure(io, file, report);
  return system_failure(io, file, error, kCommandUnwritable);
}

int set(const char* const* args, int count, const Options& options, const Streams& io) {
  const unsigned existing = options.existing ? INI_UPDATE_EXISTING : 0;
  // Two operands add the section alone. Three operands pass the table's 2-to-4 range and are
  // refused here, since KEY needs VALUE.
  if (count == 2) return update(args[0], args[1], nullptr, nullptr, existing | INI_UPDATE_ADD_SECTION, io);
  if (count != 4) return usage_error(io, "wrong number of arguments for ", "set");
  return update(args[0], args[1], args[2], args[3], existing, io);
}

int unset(const char* const* args, int count, const Options&, const Streams& io) {
  // A null value asks for removal: of the entry KEY with three operands, or of the whole section
  // with two.
  return update(args[0], args[1], count == 3 ? args[2] : nullptr, nullptr, 0, io);
}

bool listed(const IniSection* section, const char* only) {
  return only == nullptr || std::strcmp(section->name, only) == 0;
}

bool holds_tab(const char* text) { return std::strchr(text, '\t') != nullptr; }

// `text` as one shell word in single quotes; a quote in it as '\''.
void put_quoted(const char* text, std::FILE* out) {
  std::fputc('\'', out);
  for (; *text != '\0'; ++text) {
    // Each quote closes the word, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
    if (*text == '\'')
      std::fputs("'\\''", out);
    else
      std::fputc(*text, out);
  }
  std::fputc('\'', out);
}

// One line of the listing: the section alone, or its entry.
void put_line(const IniSection& section, const IniEntry* entry, bool shell, std::FILE* out) {
  // The plain form separates the fields with tabs and leaves them unquoted, which is why list
  // refuses tabs in section names and keys.
  if (!shell) {
    if (entry == nullptr)
      std::fprintf(out, "%s\n", section.name);
    else
      std::fprintf(out, "%s\t%s\t%s\n", section.name, entry->key, entry->value);
    return;
  }
  put_quoted(section.name, out);
  if (entry != nullptr) {
    std::fputc(' ', out);
    put_quoted(entry->key, out);
    std::fputc(' ', out);
    put_quoted(entry->value, out);
  }
  std::fputc('\n', out);
}

int list(const char* const* args, int count, const Options& options, const Streams& io) {
  IniLoadReport report;
  const initfile::DocumentPtr document(load(args[0], io, report));
  if (!document) return load_failure(io, args[0], report);
  const char* only = count == 2 ? args[1] : nullptr;
  const IniDocument& sections = *document;
  // Refused before anything is printed; quoted words need no such care.
  for (int s = 0; s < sections.section_count && !options.shell; ++s) {
    const IniSection* section = sections.sections[s];
    if (!listed(section, only)) continue;
    // Values are not checked: everything after the second tab is the value, so a tab in a value
    // stays readable.
    bool tab = holds_tab(section->name);
    for (int e = 0; e < section->entry_count && !tab; ++e)
      tab = holds_tab(section->entries[e]->key);
    if (tab) {
      std::fprintf(io.err, "%s: a section name or key holds a tab, which list cannot show\n", args[0]);
      return kCommandUnreadable;
    }
  }
  for (int s = 0; s < sections.section_count; ++s) {
    const IniSection& section = *sections.sections[s];
    if (!listed(&section, only)) continue;
    // A section without entries still shows up, as its name alone.
    if (section.entry_count == 0) put_line(section, nullptr, options.shell, io.out);
    for (int e = 0; e < section.entry_count; ++e)
      put_line(section, section.entries[e], options.shell, io.out);
  }
  return output_written(io);
}

// Loads every file even after one fails, so each refused file gets its own message. The status is
// kCommandUnreadable if any file failed, else kCommandDone.
int check(const char* const* args, int count, const Options&, const Streams& io) {
  int status = kCommandDone;
  for (int i = 0; i < count; ++i) {
    IniLoadReport report;
    const initfile::DocumentPtr document(load(args[i], io, report));
    if (!document) status = load_failure(io, args[i], report);
  }
  return status;
}

struct Command {
  const char* name;
  int fewest;  // arguments after the options
  int most;
  const char* options;  // the options it takes, each followed by a space
  int (*run)(const char* const* args, int count, const Options& options, const Streams& io);
};

// list also accepts --format=tab. It clears the shell choice, so when both are given the last one
// wins: --format=sh --format=tab lists with tabs.
constexpr Command kCommands[] = {
    {"get", 3, 3, "", get},           {"set", 2, 4, "--existing ", set},
    {"unset", 2, 3, "", unset},       {"list", 1, 2, "--format=sh --format=tab ", list},
    {"check", 1, INT_MAX, "", check},
};

bool is_one_of(const char* argument, std::initializer_list<const char*> spellings) {
  for (const char* spelling : spellings)
    if (std::strcmp(argument, spelling) == 0) return true;
  return false;
}

// Does `command` take the option `argument`?
bool takes(const Command& command, const char* argument) {
  // A match counts only as a whole word of `options`: it must start the string or follow a space,
  // and a space must follow it. So --format does not match inside "--format=sh ", and --exist is
  // refused for set.
  const std::size_t length = std::strlen(argument);
  for (const char* at = std::strstr(command.options, argument); at != nullptr;
       at = std::strstr(at + 1, argument))
    if ((at == command.options || at[-1] == ' ') && at[length] == ' ') return true;
  return false;
}

// Options stand before the first operand, so that a value such as -boot
// is an operand; `--` ends them, for a file whose name begins with `-`,
// and `-` alone is an operand, standard input. `next` moves past them. 0,
// or the status of a usage error.
int take_options(const Command& command, int argc, const char* const* argv, int& next, Options& options,
                 const Streams& io) {
  for (; next < argc && argv[next][0] == '-' && argv[next][1] != '\0'; ++next) {
    const char* argument = argv[next];
    if (std::strcmp(argument, "--") == 0) {
      ++next;
      break;
    }
    if (!takes(command, argument)) return usage_error(io, "unknown option ", argument);
    // --existing stays set once given, while every option taken reassigns `shell`, so only the
    // last format counts.
    options.existing = options.existing || std::strcmp(argument, "--existing") == 0;
    options.shell = std::strcmp(argument, "--format=sh") == 0;
  }
  return kCommandDone;
}

}  // namespace

int run_initfile(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  const Streams io{in, out, err};
  if (argc < 2) return usage_error(io, "no command given", "");
  const char* first = argv[1];
  const bool help = is_one_of(first, {"-h", "--help", "/?"});
  // Help and version stand alone; any further argument is a usage error. Their text goes to the
  // output stream, and that write is checked like any other.
  if (help || is_one_of(first, {"--version"})) {
    if (argc > 2) return usage_error(io, "nothing may follow ", first);
    // KIV_VERSION is joined to the literals at compile time, so it must expand to a string
    // literal.
    std::fputs(help ? kUsage : "initfile " KIV_VERSION "\n", out);
    if (help) std::fputs(kHelp, out);
    return output_written(io);
  }
  if (first[0] == '-') return usage_error(io, "unknown option ", first);
  for (const Command& command : kCommands) {
    if (std::strcmp(first, command.name) != 0) continue;
    int next = 2;
    Options options;
    // take_options gives 0 when all went well; any other status belongs to a usage error already
    // printed.
    if (const int status = take_options(command, argc, argv, next, options, io)) return status;
    const int count = argc - next;
    // The count covers the operands after the options and --. It is checked against the table
    // before the handler runs, so handlers index `args` without checking.
    if (count < command.fewest || count > command.most)
      return usage_error(io, "wrong number of arguments for ", first);
    return command.run(argv + next, count, options, io);
  }
  return usage_error(io, "unknown command ", first);
}

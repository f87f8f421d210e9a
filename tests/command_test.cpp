// The initfile command, run as a process on scratch files: each command's
// output, messages and exit status, and every file's bytes after the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "cli/commands.h"
#include "platform/platform.h"
#include "platform/test_seam.h"
#include "support/process.h"
#include "support/scratch.h"

using namespace initfile::platform;
using initfile::test::PlatformOp;
using initfile::test::ProgramOutcome;

namespace {

namespace fs = std::filesystem;

const std::string kUsage =
    "Usage: initfile get FILE SECTION KEY\n"
    "       initfile set [--existing] FILE SECTION [KEY VALUE]\n"
    "       initfile unset FILE SECTION [KEY]\n"
    "       initfile list [--format=sh] FILE [SECTION]\n"
    "       initfile check FILE...\n";

// CR LF line ends, comments, a continued entry, escapes, a tab in a value
// and a section without entries.
const std::string kKiv =
    "; Launcher settings\r\n"
    "[kivorn]\r\n"
    "  Bindir = C:\\\\dist\\\\bin   ; where the launchers are\r\n"
    "Progname=kiv\r\n"
    "\r\n"
    "; the emulator\r\n"
    "[emu]\r\n"
    "Args = -boot start \\\r\n"
    "-noshell\r\n"
    "Path=a\\;b\\\\c\tand a tab\r\n"
    "[empty]\r\n";

// The system's text for an error, as the command prints it after the file.
std::string system_text(int posix_error, int windows_error) {
  const std::string reason = system_reason(posix_error, windows_error);
  return reason.substr(2);
}

// What a row needs beyond an ordinary scratch file.
enum class Needs {
  Nothing,
  LockedDirectory,  // a directory whose permissions hold
  ReadOnlyFile,     // a file whose own permissions (or read-only attribute) hold
  Pipe,             // a named pipe, which Windows has not
  Windows,          // device names: NUL, CON, AUX.txt
  FullOutput,       // standard output a device that is always full (Linux's /dev/full)
  ClosedInput,      // standard input whose system handle is closed beneath it
};

// Where the test may (as root on POSIX), makes `path` another user's.
void give_to_another_user(const std::string& path) {
#if !defined(_WIN32)
  if (::geteuid() == 0) {
    EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
  }
#else
  (void)path;
#endif
}

struct Case {
  std::vector<std::string> arguments;
  int status;
  std::string out = "";
  std::string err = "";
  std::string file = "";  // the one file the run changes: `from` becomes `to`
  std::string from = "";  // (a file that was missing holds `to`)
  std::string to = "";
  Needs needs = Needs::Nothing;
  std::string input = "";  // on standard input
  // A call the library makes that fails, once: the command then runs in
  // this process, where the seams reach the library.
  PlatformOp fault = PlatformOp::Count;
};

// A stream on `path` whose system handle is closed beneath it: a read of
// it fails with EBADF (ERROR_INVALID_HANDLE on Windows, which the C
// library reports in errno as EBADF).
std::FILE* closed_input(const std::string& path) {
  write_file(path, "[s]\nk=v\n");
  std::FILE* in = std::fopen(path.c_str(), "rb");
#if defined(_WIN32)
  ::CloseHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(in))));
#else
  ::close(::fileno(in));
#endif
  return in;
}

// Runs the command in this process with the first call of `fault` failing
// and standard input closed beneath it if `closed`, its output and messages
// going to files in `streams`.
ProgramOutcome run_in_process(const std::vector<std::string>& arguments, PlatformOp fault, bool closed,
                              const ScratchDir& streams) {
  std::vector<const char*> argv = {"initfile"};
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());
  std::FILE* out = std::fopen(streams.join("out").c_str(), "w+b");
  std::FILE* err = std::fopen(streams.join("err").c_str(), "w+b");
  // Opened last, so that no file takes over its closed handle.
  std::FILE* in = closed ? closed_input(streams.join("in")) : stdin;
  const bool faulty = fault != PlatformOp::Count;
  if (faulty) initfile::test::plat_fail_nth(fault, 1);
  const int status = run_initfile(static_cast<int>(argv.size()), argv.data(), in, out, err);
  if (faulty) initfile::test::plat_fail_nth(fault, 0);
  if (closed) std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  return {status, read_file(streams.join("out")), read_file(streams.join("err"))};
}

TEST(Command, EveryCommandOnScratchFiles) {
  ScratchDir dir;
  ScratchDir streams;
  const std::string kiv = dir.join("kiv.ini");
  const std::string bad = dir.join("bad.ini");
  const std::string tabbed = dir.join("tab.ini");
  const std::string missing = dir.join("none.ini");
  const std::string locked_dir = dir.join("locked");
  const std::string locked = dir.join("locked/kiv.ini");
  const std::string locked_new = dir.join("locked/new.ini");
  const std::string folder = dir.join("folder");
  const std::string read_only = dir.join("ro.ini");
  const std::string pipe = dir.join("pipe");
  // Outside every ANSI code page: taken and written as UTF-8 on Windows too.
  const std::string utf8_name =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE6\x97\xA5\xE6\x9C\xAC.ini";
  const std::string utf8 = dir.join(utf8_name);
  const std::vector<std::pair<std::string, std::optional<std::string>>> originals = {
      {kiv, kKiv},
      {bad, "[A]\nk=v\nversion 5.8\n"},
      {tabbed, "[A]\nkey\twith a tab=v\n"},
      {missing, std::nullopt},
      {locked, "[kivorn]\nProgname=kiv\n"},
      {locked_new, std::nullopt},
      {read_only, "[s]\nk=v\n"},
      {utf8, std::nullopt},
  };
  const bool piped = make_named_pipe(pipe);
  // Files of people and other tools beside the edited ones, read-only and,
  // where the test may, owned by another user: no edit touches them. And
  // what edits that died left, which the next edit beside them removes.
  const std::vector<std::string> others = {
      "~backup",         "~abc123",       "kiv.ini~",           "kiv.ini.bak",
      ".~lock.kiv.ini#", "~kiv12345.tmp", "~kivabcdef.tmp.bak", "~KIVabcdef.tmp"};
  const std::vector<std::string> left_by_dead_edits = {"~kivp045f4.tmp", "~kivdead00.tmp"};
  // An edit of a file in `dir` that gets as far as taking its hold.
  const auto edits_beside = [&](const Case& c) {
    std::size_t at = 1;
    while (at < c.arguments.size() && c.arguments[at] == "--existing")
      ++at;
    if (at < c.arguments.size() && c.arguments[at] == "--") ++at;
    if (c.status == 2 || at >= c.arguments.size() || (c.arguments[0] != "set" && c.arguments[0] != "unset"))
      return false;
    const std::string& file = c.arguments[at];
    return file == kiv || file == missing || file == bad || file == utf8;
  };
  const auto lay_out = [&] {
    make_directories(locked_dir);
    make_directories(folder);
    set_writable(locked_dir, true);
    set_writable(read_only, true);
    for (const auto& [path, content] : originals) {
      if (content)
        write_file(path, *content);
      else
        plat_remove_file(path.c_str());
    }
    for (const std::string& name : others) {
      if (plat_exists(dir.join(name).c_str())) continue;
      write_file(dir.join(name), "not the command's");
      set_writable(dir.join(name), false);
      give_to_another_user(dir.join(name));
    }
    for (const std::string& name : left_by_dead_edits)
      write_file(dir.join(name), "[half");
    fs::permissions(
        locked, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    set_writable(locked_dir, false);
    set_writable(read_only, false);
  };

  // Where permissions do not hold for this process (root), the runs that
  // need them are made as an ordinary user where one can be taken on.
  const std::string program = initfile::test::program_beside_this_test("initfile");
  std::vector<std::string> as_user;
  lay_out();
  std::string skipped_locked;
  bool read_only_holds = true;
  if (std::ofstream(dir.join("locked/probe")).good()) {
    plat_remove_file(dir.join("locked/probe").c_str());
    as_user = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    std::vector<std::string> probe = as_user;
    probe.insert(probe.end(), {"check", locked});
    if (kPathSeparator != '/' || initfile::test::run_with_input("/usr/bin/setpriv", probe, "").status != 0) {
      skipped_locked =
          "a directory without write permission can be written here (as root, or on Windows, where the "
          "read-only attribute of a directory does not stop new files); they run on Linux as any user, and "
          "as root through setpriv";
      read_only_holds = kPathSeparator != '/';
      as_user.clear();
    }
  }
  const auto runs = [&](Needs needs) {
    switch (needs) {
      case Needs::LockedDirectory:
        return skipped_locked.empty();
      case Needs::ReadOnlyFile:
        return read_only_holds;
      case Needs::Pipe:
        return piped;
      case Needs::Windows:
        return kPathSeparator != '/';
      case Needs::FullOutput:
        return plat_exists("/dev/full");
      case Needs::ClosedInput:
      case Needs::Nothing:
        break;
    }
    return true;
  };

  const std::string bad_line = bad + ":3: neither a section header nor a key=value entry\n";
  const std::string not_found = system_text(2, 2);      // ENOENT, ERROR_FILE_NOT_FOUND
  const std::string is_directory = system_text(21, 5);  // EISDIR, ERROR_ACCESS_DENIED
  const std::string denied = system_text(13, 5);        // EACCES, ERROR_ACCESS_DENIED
  const std::string not_a_file = system_text(22, 87);   // EINVAL, ERROR_INVALID_PARAMETER
  const std::string unwritten =
      "initfile: the output could not be written: " + system_text(28, 112);  // ENOSPC
  const std::string full_list =
      "kivorn\tBindir\tC:\\dist\\bin\n"
      "kivorn\tProgname\tkiv\n"
      "emu\tArgs\t-boot start -noshell\n"
      "emu\tPath\ta;b\\c\tand a tab\n"
      "empty\n";
  const Case cases[] = {
      {{"get", kiv, "kivorn", "Bindir"}, 0, "C:\\dist\\bin\n", ""},
      {{"get", kiv, "emu", "Args"}, 0, "-boot start -noshell\n", ""},
      {{"get", kiv, "emu", "Path"}, 0, "a;b\\c\tand a tab\n", ""},
      {{"get", kiv, "emu", "Bindir"}, 1, "", ""},
      {{"get", kiv, "none", "Bindir"}, 1, "", ""},
      // A key is taken as the file reads it back: without its outer spaces.
      {{"get", kiv, "kivorn", " Progname  "}, 0, "kiv\n", ""},
      {{"get", kiv, "kivorn", "Progname "}, 0, "kiv\n", ""},
      {{"get", kiv, "emu", "Path "}, 0, "a;b\\c\tand a tab\n", ""},  // after Args, of the same length
      {{"set", kiv, "kivorn", " Progname", "wkiv"}, 0, "", "", kiv, "=kiv\r", "=wkiv\r"},
      {{"unset", kiv, "kivorn", "Progname  "}, 0, "", "", kiv, "Progname=kiv\r\n", ""},
      {{"get", bad, "A", "k"}, 3, "", bad_line},
      {{"get", missing, "A", "k"}, 3, "", missing + ": " + not_found},
      // set changes only its entry's lines, keeping their comment and spacing.
      {{"set", kiv, "kivorn", "Bindir", "D:\\kiv"},
       0,
       "",
       "",
       kiv,
       "Bindir = C:\\\\dist\\\\bin ",
       "Bindir = D:\\\\kiv "},
      {{"set", kiv, "emu", "Args", "-boot"},
       0,
       "",
       "",
       kiv,
       "Args = -boot start \\\r\n-noshell\r\n",
       "Args=-boot\r\n"},
      {{"set", kiv, "empty", "k", "a;b\\c"}, 0, "", "", kiv, "[empty]\r\n", "[empty]\r\nk=a\\;b\\\\c\r\n"},
      // The directory could not be forced to the disk after the rename.
      {.arguments = {"set", kiv, "kivorn", "Progname", "wkiv"},
       .status = 4,
       .err = kiv + ": the new content is in place, but it may not survive a power loss\n",
       .file = kiv,
       .from = "=kiv\r",
       .to = "=wkiv\r",
       .fault = PlatformOp::FlushDirectory},
      {{"set", kiv, "new", "k", "v"}, 0, "", "", kiv, "[empty]\r\n", "[empty]\r\n[new]\r\nk=v\r\n"},
      {{"set", missing, "s", "k", "v"}, 0, "", "", missing, "", "[s]\nk=v\n"},
      {{"set", kiv, "kivorn", "Progname", "two\nlines"},
       4,
       "",
       kiv + ": an init file cannot hold this section name, key or value\n"},
      {{"set", bad, "A", "k", "w"}, 3, "", bad_line},
      {{"set", locked, "kivorn", "Progname", "kv"}, 0, "", "", locked, "=kiv", "=kv", Needs::LockedDirectory},
      {{"set", locked_new, "s", "k", "v"},
       4,
       "",
       locked_new + ": " + denied,
       "",
       "",
       "",
       Needs::LockedDirectory},
      // What no file stands for is refused with the system's reason.
      {{"set", folder, "s", "k", "v"}, 4, "", folder + ": " + is_directory},
      {{"unset", folder, "s", "k"}, 4, "", folder + ": " + is_directory},
      {{"set", read_only, "s", "k", "w"}, 4, "", read_only + ": " + denied, "", "", "", Needs::ReadOnlyFile},
      {{"unset", read_only, "s"}, 4, "", read_only + ": " + denied, "", "", "", Needs::ReadOnlyFile},
      {{"set", pipe, "s", "k", "v"}, 4, "", pipe + ": " + not_a_file, "", "", "", Needs::Pipe},
      {{"unset", pipe, "s", "k"}, 4, "", pipe + ": " + not_a_file, "", "", "", Needs::Pipe},
      // Devices: refused with a reason each Windows words its own way.
      {{"set", "NUL", "s", "k", "v"}, 4, "", "NUL: ", "", "", "", Needs::Windows},
      {{"unset", "CON", "s"}, 4, "", "CON: ", "", "", "", Needs::Windows},
      {{"set", dir.join("AUX.txt"), "s", "k", "v"},
       4,
       "",
       dir.join("AUX.txt") + ": ",
       "",
       "",
       "",
       Needs::Windows},
      // -- ends the options: a file named like one is an operand after it.
      {{"set", "--", missing, "s", "k", "v"}, 0, "", "", missing, "", "[s]\nk=v\n"},
      {{"get", "--", kiv, "kivorn", "Progname"}, 0, "kiv\n", ""},
      {{"set", "-x", missing, "s", "k", "v"}, 2, "", "initfile: unknown option -x\n" + kUsage},
      // A section alone; only what is there with --existing.
      {{"set", kiv, "new"}, 0, "", "", kiv, "[empty]\r\n", "[empty]\r\n[new]\r\n"},
      {{"set", kiv, "empty"}, 0, "", ""},
      {{"set", "--existing", kiv, "kivorn", "Progname", "wkiv"}, 0, "", "", kiv, "=kiv\r", "=wkiv\r"},
      {{"set", "--existing", kiv, "kivorn", "Rootdir", "C:\\"}, 1, "", ""},
      {{"set", "--existing", kiv, "new"}, 1, "", ""},
      {{"set", "--existing", missing, "s", "k", "v"}, 1, "", ""},
      {{"unset", "--existing", kiv, "emu"}, 2, "", "initfile: unknown option --existing\n" + kUsage},
      {{"set", utf8,
        "Gr\xC3\xBC\xC3\x9F"
        "e",
        "\xE6\x97\xA5",
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE6\x97\xA5\xE6\x9C\xAC"},
       0,
       "",
       "",
       utf8,
       "",
       "[Gr\xC3\xBC\xC3\x9F"
       "e]\n\xE6\x97\xA5=Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x97\xA5\xE6\x9C\xAC\n"},
      // - is standard input for reading.
      {.arguments = {"get", "-", "emu", "Path"}, .status = 0, .out = "a;b\\c\tand a tab\n", .input = kKiv},
      {.arguments = {"list", "--", "-", "empty"}, .status = 0, .out = "empty\n", .input = kKiv},
      {.arguments = {"check", kiv, "-"},
       .status = 3,
       .err = "-:3: neither a section header nor a key=value entry\n",
       .input = "[A]\nk=v\nversion 5.8\n"},
      {{"set", "-", "s", "k", "v"}, 2, "", "initfile: standard input cannot be changed: -\n" + kUsage},
      // The system's text for the error of a failed read: EBADF, ERROR_INVALID_HANDLE.
      {.arguments = {"get", "-", "s", "k"},
       .status = 3,
       .err = "-: " + system_text(9, 6),
       .needs = Needs::ClosedInput},
      // Shell words, each in single quotes, a quote in them closed and escaped.
      {{"list", "--format=sh", kiv, "emu"},
       0,
       "'emu' 'Args' '-boot start -noshell'\n'emu' 'Path' 'a;b\\c\tand a tab'\n",
       ""},
      {.arguments = {"list", "--format=sh", "-"},
       .status = 0,
       .out = "'it'\\''s' 'a \"b\"' '$x `y`'\n'tab\there'\n",
       .input = "[it's]\na \"b\"=$x `y`\n[tab\there]\n"},
      {{"list", "--format=xml", kiv}, 2, "", "initfile: unknown option --format=xml\n" + kUsage},
      {{"set", "--", "--", "s", "k"}, 2, "", "initfile: wrong number of arguments for set\n" + kUsage},
      {{"unset", kiv, "kivorn", "Progname"}, 0, "", "", kiv, "Progname=kiv\r\n", ""},
      {{"unset", kiv, "emu"},
       0,
       "",
       "",
       kiv,
       "[emu]\r\nArgs = -boot start \\\r\n-noshell\r\nPath=a\\;b\\\\c\tand a tab\r\n",
       ""},
      {{"unset", kiv, "emu", "Bindir"}, 0, "", ""},
      {{"unset", kiv, "none"}, 0, "", ""},
      {{"unset", missing, "s", "k"}, 0, "", ""},
      {{"unset", bad, "A", "k"}, 3, "", bad_line},
      {{"list", kiv}, 0, full_list, ""},
      {{"list", kiv, "emu"}, 0, "emu\tArgs\t-boot start -noshell\nemu\tPath\ta;b\\c\tand a tab\n", ""},
      {{"list", kiv, "empty"}, 0, "empty\n", ""},
      {{"list", kiv, "none"}, 0, "", ""},
      // Output that cannot be written is a failure, however short.
      {{"get", kiv, "kivorn", "Progname"}, 4, "", unwritten, "", "", "", Needs::FullOutput},
      {{"list", kiv}, 4, "", unwritten, "", "", "", Needs::FullOutput},
      {{"list", tabbed}, 3, "", tabbed + ": a section name or key holds a tab, which list cannot show\n"},
      {{"list", bad}, 3, "", bad_line},
      {{"check", kiv, tabbed}, 0, "", ""},
      {{"check", bad, kiv, missing}, 3, "", bad_line + missing + ": " + not_found},
      {{"--version"}, 0, "initfile " INITFILE_VERSION "\n", ""},
      {{"--help"}, 0, kUsage + "\n", ""},
      {{"-h"}, 0, kUsage + "\n", ""},
      {{"/?"}, 0, kUsage + "\n", ""},
      {{}, 2, "", "initfile: no command given\n" + kUsage},
      {{"--help", "get"}, 2, "", "initfile: nothing may follow --help\n" + kUsage},
      {{"-x", kiv}, 2, "", "initfile: unknown option -x\n" + kUsage},
      {{"fetch", kiv}, 2, "", "initfile: unknown command fetch\n" + kUsage},
      {{"set", kiv, "s", "k"}, 2, "", "initfile: wrong number of arguments for set\n" + kUsage},
      {{"check"}, 2, "", "initfile: wrong number of arguments for check\n" + kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    if (!runs(c.needs)) continue;
    lay_out();
    std::vector<std::string> arguments = c.arguments;
    std::string runner = program;
    const bool as_ordinary_user = c.needs == Needs::LockedDirectory || c.needs == Needs::ReadOnlyFile;
    if (as_ordinary_user && !as_user.empty()) {
      arguments.insert(arguments.begin(), as_user.begin(), as_user.end());
      runner = "/usr/bin/setpriv";
    }
    if (c.needs == Needs::FullOutput) {
      arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\" >/dev/full", program});
      runner = "/bin/sh";
    }
    const bool closed = c.needs == Needs::ClosedInput;
    const ProgramOutcome outcome = c.fault != PlatformOp::Count || closed
                                       ? run_in_process(c.arguments, c.fault, closed, streams)
                                       : initfile::test::run_with_input(runner, arguments, c.input);
    EXPECT_EQ(outcome.status, c.status);
    // The help goes on past its first lines, the usage.
    const bool help = c.out == kUsage + "\n";
    EXPECT_EQ(help ? outcome.out.substr(0, c.out.size()) : outcome.out, c.out);
    if (c.needs == Needs::Windows) {
      EXPECT_TRUE(outcome.err.starts_with(c.err) &&
                  std::count(outcome.err.begin(), outcome.err.end(), '\n') == 1)
          << outcome.err;
    } else {
      EXPECT_EQ(outcome.err, c.err);
    }

    for (const auto& [path, original] : originals) {
      SCOPED_TRACE(path);
      std::optional<std::string> expected = original;
      if (path == c.file && original) {
        const std::size_t at = original->find(c.from);
        ASSERT_NE(at, std::string::npos);
        expected = std::string(*original).replace(at, c.from.size(), c.to);
      } else if (path == c.file) {
        expected = c.to;
      }
      EXPECT_EQ(plat_exists(path.c_str()), expected.has_value());
      if (expected) {
        EXPECT_EQ(read_file(path), *expected);
      }
    }
    // Nothing is left beside the files, and a change beside them removed
    // what dead edits left there.
    std::vector<std::string> names = {"bad.ini", "folder", "kiv.ini", "locked", "ro.ini", "tab.ini"};
    if (c.file == missing) names.push_back("none.ini");
    if (c.file == utf8) names.push_back(utf8_name);
    if (piped) names.push_back("pipe");
    for (const std::string& name : others) {
      names.push_back(name);
      EXPECT_EQ(read_file(dir.join(name)), "not the command's");
    }
    if (!edits_beside(c)) names.insert(names.end(), left_by_dead_edits.begin(), left_by_dead_edits.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listing(dir.path()), names);
    EXPECT_EQ(listing(locked_dir), std::vector<std::string>{"kiv.ini"});
  }
  set_writable(locked_dir, true);
  set_writable(read_only, true);
  if (!skipped_locked.empty())
    GTEST_SKIP() << "every row passed but the runs in a directory without write permission: "
                 << skipped_locked;
}

// Processes editing one file at once wait for each other: writers each set
// keys of their own, run after run, and every key whose set succeeded is
// in the file afterwards, with nothing left beside it.
TEST(Command, ConcurrentSetsKeepEveryKey) {
  constexpr int kWriters = 4;
  constexpr int kKeys = 10;
  ScratchDir dir;
  const std::string shared = dir.join("shared.ini");
  write_file(shared, "[s]\n");
  const std::string program = initfile::test::program_beside_this_test("initfile");
  std::vector<std::vector<ProgramOutcome>> outcomes(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int k = 0; k < kKeys; ++k)
        outcomes[w].push_back(initfile::test::run_with_input(
            program, {"set", shared, "s", numbered(numbered("w", w) + "k", k), "v"}, ""));
    });
  for (std::thread& writer : writers)
    writer.join();

  const std::string text = read_file(shared);
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = numbered(numbered("w", w) + "k", k);
      EXPECT_EQ(outcomes[w][k].status, 0) << key << ": " << outcomes[w][k].err;
      if (outcomes[w][k].status == 0) {
        EXPECT_NE(text.find("\n" + key + "=v\n"), std::string::npos) << key;
      }
    }
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"shared.ini"});
}

}  // namespace

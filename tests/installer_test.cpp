// The installer's steps run in-process on a console of temporary files:
// the command line, the start-up question, the release record and the
// path-length guard. Whole runs of the real program are in program_test.
#include "install/installer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "install/options.h"
#include "install/path_format.h"
#include "install/placement.h"
#include "install/reasons.h"
#include "install/release_record.h"
#include "platform/platform.h"
#include "platform/test_seam.h"
#include "support/scratch.h"

using namespace initfile::platform;

namespace {

const std::string kQuestion = "Do you want a minimal startup instead of velka [No]: ";
const std::string kRecord = "[Install]\nVSN=5.8\nSYSTEM_VSN=R1\n";
const char* const kLaunchers[] = {"kiv.exe",   "wkiv.exe",  "kivc.exe",  "dorvix.exe",
                                  "lunzo.exe", "pelmo.exe", "brallo.exe"};
const std::string kSep(1, kPathSeparator);

std::string rest_of(std::FILE* file) {
  std::string bytes;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    bytes.append(chunk, got);
  return bytes;
}

// Standard streams of scratch files: `input` waits on the input stream.
// (Not tmpfile(): the Windows C runtime's can collide between processes.)
class TestConsole {
 public:
  explicit TestConsole(const std::string& input) {
    for (std::FILE* stream : {console.in, console.out, console.err})
      EXPECT_NE(stream, nullptr) << "cannot open a stream in " << files.path();
    std::fwrite(input.data(), 1, input.size(), console.in);
    std::rewind(console.in);
  }
  ~TestConsole() {
    for (std::FILE* stream : {console.in, console.out, console.err})
      std::fclose(stream);
  }
  std::string out() { return written(console.out); }
  std::string err() { return written(console.err); }
  // What the installer left unread on its input.
  std::string unread() { return rest_of(console.in); }

  ScratchDir files;
  Console console{stream("in"), stream("out"), stream("err")};

 private:
  std::FILE* stream(const char* name) { return std::fopen(files.join(name).c_str(), "w+b"); }

  static std::string written(std::FILE* stream) {
    std::rewind(stream);
    return rest_of(stream);
  }
};

// An argument vector as main gets it, the program's name first.
struct Arguments {
  explicit Arguments(std::vector<std::string> arguments) : strings(std::move(arguments)) {
    for (const std::string& argument : strings)
      argv.push_back(argument.c_str());
  }
  int argc() const { return static_cast<int>(argv.size()); }
  std::vector<std::string> strings;
  std::vector<const char*> argv{"Install"};
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(const std::vector<std::string>& arguments, const std::string& input = "") {
  TestConsole console(input);
  const Arguments args(arguments);
  const int status = run_installer(args.argc(), args.argv.data(), console.console);
  return {status, console.out(), console.err()};
}

// A distribution unpacked at `root`: the release record, the runtime's
// launchers and the release's boot files.
void write_distribution(const std::string& root, const std::string& record = kRecord) {
  write_file(root + kSep + "Install.ini", record);
  for (const char* launcher : kLaunchers)
    write_file(root + native("/kivrt-5.8/bin/") + launcher, launcher);
  for (const char* boot : {"start_nimra.boot", "start_velka.boot"})
    write_file(root + native("/releases/R1/") + boot, boot);
}

TEST(CommandLine, SwitchesAndRootDirectory) {
  const std::string usage = "Usage: Install [-s] [root-directory]\n";
  const std::string help = "(help)";
  struct Case {
    std::vector<std::string> arguments;
    std::string error;  // empty: accepted
    bool silent = false;
    std::string root = "";
    std::string out = "";  // for help and version, which end the run
  };
  const Case cases[] = {
      {{"-s", "R"}, "", true, "R"},
      {{"R", "-s"}, "", true, "R"},
      {{"-silent", "R"}, "", true, "R"},
      {{"-sq", "-s", "R", "-s"}, "", true, "R"},
      {{"-sh", "R"}, "", true, "R"},
      {{"R"}, "", false, "R"},
      // A root kiv.ini cannot hold, or the empty one an unset variable
      // gives, ends the run before anything is asked.
      {{"-s", ""}, "Invalid root directory: the name is empty\n"},
      {{"R\nx"}, "Invalid root directory: the name holds a line feed or a carriage return\n"},
      {{"-s", "R\r"}, "Invalid root directory: the name holds a line feed or a carriage return\n"},
      {{"-s", " R"}, "Invalid root directory: the name begins or ends with a space\n"},
      {{"R "}, "Invalid root directory: the name begins or ends with a space\n"},
      {{"-s", "R x"}, "", true, "R x"},
      {{"-s", native("a/./b//")}, "", true, native("a/./b//")},
      {{"-"}, "Unknown command switch -\n" + usage},
      {{"-S", "R"}, "Unknown command switch -S\n" + usage},
      {{"R", "-q"}, "Unknown command switch -q\n" + usage},
      {{"-Silent"}, "Unknown command switch -Silent\n" + usage},
      {{"--Help"}, "Unknown command switch --Help\n" + usage},
      {{"A", "B"}, "Only one root directory can be specified, parameter B is illegal\n"},
      {{"-s", "A", ""}, "Only one root directory can be specified, parameter  is illegal\n"},
      {{"A", "-q", "B"}, "Unknown command switch -q\n" + usage},
      {{"A", "B", "-q"}, "Only one root directory can be specified, parameter B is illegal\n"},
      // Help and version answer wherever they stand, before anything else.
      {{"-h"}, "", false, "", help},
      {{"-?"}, "", false, "", help},
      {{"--help"}, "", false, "", help},
      {{"/?"}, "", false, "", help},
      {{"-q", "A", "B", "-h"}, "", false, "", help},
      {{"--version"}, "", false, "", "Install " KIV_VERSION "\n"},
      {{"-s", "R", "--version"}, "", false, "", "Install " KIV_VERSION "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    TestConsole console("y\nmore\n");
    const Arguments args(c.arguments);
    InstallOptions options;
    const bool answered = answer_help_or_version(args.argc(), args.argv.data(), console.console);
    const StepResult result =
        answered ? StepResult{} : read_options(args.argc(), args.argv.data(), console.console, options);
    report(console.console, result);
    EXPECT_EQ(console.err(), c.error);
    if (!c.out.empty()) {
      EXPECT_TRUE(answered);
      const std::string out = console.out();
      if (c.out == help) {
        EXPECT_TRUE(out.starts_with(usage)) << out;
        // Every switch the program takes, the rule that makes -silent silent, the exit status.
        for (const char* part : {"-s ", "begins with -s", "-h, -?, --help, /?", "--version", "Exit status"})
          EXPECT_NE(out.find(part), std::string::npos) << part << " in\n" << out;
      } else {
        EXPECT_EQ(out, c.out);
      }
      EXPECT_EQ(console.unread(), "y\nmore\n") << "nothing is asked";
      EXPECT_EQ(run(c.arguments, "y\n").status, 0);
    } else if (c.error.empty()) {
      EXPECT_FALSE(answered);
      EXPECT_FALSE(failed(result));
      EXPECT_EQ(options.silent, c.silent);
      EXPECT_EQ(options.root_dir, c.root);
      EXPECT_EQ(console.out(), c.silent ? "" : kQuestion);
      EXPECT_EQ(console.unread(), c.silent ? "y\nmore\n" : "more\n");
    } else {
      EXPECT_FALSE(answered);
      EXPECT_TRUE(failed(result));
      EXPECT_EQ(console.out(), "") << "the command line is checked before the question";
      EXPECT_EQ(run(c.arguments, "y\n").status, 1);
    }
  }
}

TEST(StartupQuestion, Answers) {
  const std::string long_line(150, 'y');
  struct Case {
    std::string input;
    bool velka;
    std::string unread;
  };
  const Case cases[] = {
      {"y\nnext\n", false, "next\n"},
      {"Y\n", false, ""},
      {"yes\n", false, ""},
      {"YES\n", false, ""},
      {"yEs\n", false, ""},
      {"yes\r\nnext\r\n", false, "next\r\n"},
      {"y\r\n", false, ""},
      {"y", false, ""},  // the input ends without a line feed
      {"\n", true, ""},
      {"\r\n", true, ""},
      {"n\n", true, ""},
      {"no\n", true, ""},
      {"ye\n", true, ""},
      {"yess\n", true, ""},
      {" y\n", true, ""},
      {"yes \n", true, ""},
      {"y\t\n", true, ""},
      {"\nyes\n", true, "yes\n"},
      // Longer than 99 characters: the first 99 are judged, the rest of
      // the line is read and thrown away.
      {long_line + "\nnext\n", true, "next\n"},
      {std::string(99, 'x') + "\nnext\n", true, "next\n"},
      {"yes\r" + long_line + "\nnext\n", false, "next\n"},
      {std::string(98, ' ') + "yes\n" + "next\n", true, "next\n"},
      {long_line, true, ""},
      // Input without a line feed ends the discard after 64 KiB.
      {std::string(99 + 65536 + 10, 'y'), true, std::string(10, 'y')},
      {std::string("y").append(98 + 65536, ' ') + "\nnext\n", true, "\nnext\n"},
      {std::string("y").append(98 + 65535, ' ') + "\nnext\n", true, "next\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    TestConsole console(c.input);
    const Arguments args({"R"});
    InstallOptions options;
    ASSERT_FALSE(failed(read_options(args.argc(), args.argv.data(), console.console, options)));
    EXPECT_EQ(options.velka_startup, c.velka);
    EXPECT_EQ(console.out(), kQuestion);
    EXPECT_EQ(console.err(), "");
    EXPECT_EQ(console.unread(), c.unread);
  }
}

TEST(StartupQuestion, SilentRunAsksNothingAndSelectsMinimalStartup) {
  TestConsole console("\n");
  const Arguments args({"-s", "R"});
  InstallOptions options;
  ASSERT_FALSE(failed(read_options(args.argc(), args.argv.data(), console.console, options)));
  EXPECT_FALSE(options.velka_startup);
  EXPECT_EQ(console.out(), "");
  EXPECT_EQ(console.unread(), "\n");
}

TEST(StartupQuestion, NoAnswerEndsTheRunBeforeTheRecordIsRead) {
  ScratchDir root;  // holds no release record
  const Outcome outcome = run({root.path()}, "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, kQuestion);
  EXPECT_EQ(outcome.err, "Could not read answer from user.\n");

  const Outcome answered = run({root.path()}, "y\n");
  EXPECT_EQ(answered.status, 1);
  EXPECT_EQ(answered.out, kQuestion);
  EXPECT_EQ(answered.err, "Cannot open init file " + root.join("Install.ini") + "\n" + reason_not_found());
}

TEST(ReleaseRecord, EachProblemIsReportedBeforeBinIsCreated) {
  enum Record { kFile, kMissing, kDirectory, kPipe, kSparse, kReadFails };
  const std::string too_large = "  larger than 1 MiB (1048576 bytes), the most a release record may hold\n";
  const std::string invalid_vsn = "  VSN names a directory: it holds no \\ or / and is not . or ..\n";
  const std::string invalid_system_vsn =
      "  SYSTEM_VSN names a directory: it holds no \\ or / and is not . or ..\n";
  struct Case {
    std::string record;
    std::string message;  // %s: the record's path
    std::string reason = "";
    Record kind = kFile;
  };
  const Case cases[] = {
      {"", "Cannot open init file %s\n", reason_not_found(), kMissing},
      {"", "Cannot open init file %s\n", "  not a regular file\n", kDirectory},
      {"", "Cannot open init file %s\n", "  not a regular file\n", kPipe},
      {kRecord, "Cannot open init file %s\n", system_reason(5, 1117), kReadFails},  // EIO, ERROR_IO_DEVICE
      // Refused at once, neither read nor held in memory.
      {"", "Cannot open init file %s\n", too_large, kSparse},
      {kRecord + ";" + std::string(1024 * 1024 - kRecord.size(), 'x'), "Cannot open init file %s\n",
       too_large},
      {"VSN=5.8\n[Install]\nSYSTEM_VSN=R1\n", "Cannot open init file %s\n",
       "  line 1: text before the first section header\n"},
      {"; a comment\n\n[Install]\nVSN=5.8\njunk\nSYSTEM_VSN=R1\n", "Cannot open init file %s\n",
       "  line 5: neither a section header nor a key=value entry\n"},
      {"", "No [Install] section in init file %s\n"},
      {"; nothing but a comment\n", "No [Install] section in init file %s\n"},
      {"[install]\nVSN=5.8\nSYSTEM_VSN=R1\n", "No [Install] section in init file %s\n"},
      {"[Other]\nVSN=5.8\nSYSTEM_VSN=R1\n", "No [Install] section in init file %s\n"},
      {"[Install]\n", "No key VSN in init file %s\n"},
      {"[Install]\nSYSTEM_VSN=R1\n", "No key VSN in init file %s\n"},
      {"[Install]\nvsn=5.8\nSYSTEM_VSN=R1\n", "No key VSN in init file %s\n"},
      {"[Install]\n[Install]\nVSN=5.8\nSYSTEM_VSN=R1\n", "No key VSN in init file %s\n"},
      {"[Install]\nVSN=5.8\n", "No key SYSTEM_VSN in init file %s\n"},
      {"[Install]\nVSN=5.8\n[Install]\nSYSTEM_VSN=R1\n", "No key SYSTEM_VSN in init file %s\n"},
      // A version names one directory, never a way out of the root.
      {"[Install]\nVSN=5.8/../../evil\nSYSTEM_VSN=R1\n", "Invalid value of key VSN in init file %s\n",
       invalid_vsn},
      {"[Install]\nVSN=5.8\\\\x\nSYSTEM_VSN=R1\n", "Invalid value of key VSN in init file %s\n", invalid_vsn},
      {"[Install]\nVSN=..\nSYSTEM_VSN=R1\n", "Invalid value of key VSN in init file %s\n", invalid_vsn},
      {"[Install]\nVSN=.\nSYSTEM_VSN=R1\n", "Invalid value of key VSN in init file %s\n", invalid_vsn},
      {"[Install]\nVSN=5.8\nSYSTEM_VSN=../../outside_rel\n",
       "Invalid value of key SYSTEM_VSN in init file %s\n", invalid_system_vsn},
      {"[Install]\nVSN=5.8\nSYSTEM_VSN=..\n", "Invalid value of key SYSTEM_VSN in init file %s\n",
       invalid_system_vsn},
      {"[Install]\nVSN=5.8\nSYSTEM_VSN=R1\\\\..\n", "Invalid value of key SYSTEM_VSN in init file %s\n",
       invalid_system_vsn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind == kFile ? c.record : c.reason);
    ScratchDir root;
    write_distribution(root.path());
    const std::string record = root.join("Install.ini");
    plat_remove_file(record.c_str());
    if (c.kind == kFile || c.kind == kReadFails) write_file(record, c.record);
    if (c.kind == kDirectory) make_directories(record);
    if (c.kind == kPipe && !make_named_pipe(record)) continue;
    if (c.kind == kSparse) {
      write_file(record, kRecord);
      std::filesystem::resize_file(record, std::uintmax_t{8} << 30);
    }

    initfile::test::plat_fail_nth(initfile::test::PlatformOp::Read, c.kind == kReadFails ? 1 : 0);
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = run({"-s", root.path()});
    initfile::test::plat_fail_nth(initfile::test::PlatformOp::Read, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.message.substr(0, c.message.find("%s")) + record + "\n" + c.reason);
    EXPECT_FALSE(plat_exists(root.join("bin").c_str()));
  }
}

TEST(ReleaseRecord, DerivedPaths) {
  struct Case {
    std::string record;
    std::string root_suffix;  // appended to the scratch directory as typed
    std::string version;
    std::string runtime_bin;  // after the root as typed
    std::string release_dir;
    bool relative = false;  // the root typed relative to the current directory
  };
  const Case cases[] = {
      {kRecord, "", "5.8", "/kivrt-5.8/bin", "/releases/R1"},
      {"[Install]\r\nVSN = 5.8 \r\nSYSTEM_VSN = R1", "", "5.8", "/kivrt-5.8/bin", "/releases/R1"},
      {"[Install]\nVSN=\nSYSTEM_VSN=R1\n", "", "", "/kivrt-/bin", "/releases/R1"},
      // Only the first Install section and its first keys count.
      {"[Other]\nVSN=9\n[Install]\nSYSTEM_VSN=R1\nVSN=5.8\nVSN=6\n[Install]\nVSN=7\nSYSTEM_VSN=R7\n", "",
       "5.8", "/kivrt-5.8/bin", "/releases/R1"},
      // A trailing separator stays: every path then holds a doubled one.
      {kRecord, "/", "5.8", "/kivrt-5.8/bin", "/releases/R1"},
      // The largest record taken: 1 MiB.
      {kRecord + ";" + std::string(1024 * 1024 - kRecord.size() - 1, 'x'), "", "5.8", "/kivrt-5.8/bin",
       "/releases/R1"},
      // Paths keep the root as typed; kiv.ini gets it made absolute.
      {kRecord, "dist", "5.8", "/kivrt-5.8/bin", "/releases/R1", true},
  };
  const std::filesystem::path started_in = std::filesystem::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record + " root suffix " + c.root_suffix);
    ScratchDir dir;
    std::filesystem::current_path(c.relative ? std::filesystem::path(dir.path()) : started_in);
    const std::string root_dir = c.relative ? c.root_suffix : dir.path() + native(c.root_suffix);
    const std::string absolute_root =
        c.relative ? std::filesystem::current_path().string() + kSep + c.root_suffix : root_dir;
    write_file(root_dir + kSep + "Install.ini", c.record);
    TestConsole console("");
    InstallPaths paths;
    ASSERT_FALSE(failed(read_release_record(root_dir.c_str(), paths)));
    const std::string& root = root_dir;
    EXPECT_EQ(paths.init_file, root + kSep + "Install.ini");
    EXPECT_EQ(paths.version, c.version);
    EXPECT_EQ(paths.runtime_bin, root + native(c.runtime_bin));
    EXPECT_EQ(paths.release_dir, root + native(c.release_dir));
    EXPECT_EQ(paths.root_bin, root + kSep + "bin");
    EXPECT_EQ(console.err(), "");
    EXPECT_FALSE(plat_exists(paths.root_bin)) << "bin is created by a step of the placement";

    // The plan carries what kiv.ini and the success line need.
    InstallOptions options;
    options.root_dir = root_dir.c_str();
    options.silent = true;
    PlacementPlan plan;
    ASSERT_FALSE(failed(plan_placement(options, paths, plan)));
    EXPECT_EQ(plan.bindir, absolute_root + native(c.runtime_bin));
    EXPECT_EQ(plan.rootdir, absolute_root);
    EXPECT_EQ(plan.version, c.version);
    // Placing creates bin first; an existing one is no problem. The runtime
    // holds no launchers here, so each attempt ends after that.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(place_files(plan, console.console).failure, StepFailure::MissingFile);
      EXPECT_TRUE(is_directory(paths.root_bin));
    }
    std::filesystem::current_path(started_in);
  }
}

// ---- The path-length guard -------------------------------------------------

TEST(PathFormat, LongestPathThatFitsAndOneByteMore) {
  const std::size_t longest = kPathLimit - 1;  // the terminator takes the last byte
  struct Case {
    const char* format;
    std::string first;
    std::string second;
    std::string expected;  // the whole path
  };
  const std::string a(longest - 2, 'a');
  const Case cases[] = {
      {"%s", std::string(longest, 'a'), "", std::string(longest, 'a')},
      {"%s", std::string(longest + 1, 'a'), "", std::string(longest + 1, 'a')},
      {"%s\\%s", a, "b", a + kSep + "b"},
      {"%s\\%s", a, "bc", a + kSep + "bc"},
      {"%s\\%s", a + "a", "", a + "a" + kSep},  // the separator is the byte too many
      {"%s\\bin", std::string(longest - 4, 'a'), "", std::string(longest - 4, 'a') + native("/bin")},
      {"%s\\bin", std::string(longest - 3, 'a'), "", std::string(longest - 3, 'a') + native("/bin")},
      {"%s\\kivrt-%s\\bin", "r", std::string(3 * kPathLimit, 'v'),
       "r" + kSep + "kivrt-" + std::string(3 * kPathLimit, 'v') + native("/bin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " making " << c.expected.size() << " bytes");
    TestConsole console("");
    PathBuffer path;
    const StepResult result = format_path(path, c.format, {c.first.c_str(), c.second.c_str()});
    report(console.console, result);
    EXPECT_EQ(failed(result), c.expected.size() > longest);
    if (!failed(result)) {
      EXPECT_EQ(path, c.expected);
      EXPECT_EQ(console.err(), "");
    } else {
      EXPECT_EQ(console.err(), "Path too long: " + c.expected + "\n");
    }
  }
}

// `dir` lengthened to exactly `length` bytes by steps that lead back to
// it, so that a path of any length can name a real directory.
std::string padded(const std::string& dir, std::size_t length) {
  std::string root = dir;
  if ((length - root.size()) % 2 == 1) {
    make_directories(dir + kSep + "x");
    root += kSep + "x" + kSep + "..";
  }
  while (root.size() < length)
    root += kSep + ".";
  return root;
}

// Each formatted path at the longest length that fits, and one byte
// longer. The root, VSN or SYSTEM_VSN grows by the byte. The longest path
// is either formed and the run goes on to what comes next, or refused
// before anything is created.
TEST(PathFormat, EveryDerivedPathAtTheLimit) {
  const std::size_t longest = kPathLimit - 1;
  enum Grows { kRoot, kVersion, kSystemVersion };
  struct Case {
    const char* path;  // the path at the limit, "{root}" etc. standing for the parts
    Grows grows;
    std::size_t fixed;        // bytes of the path besides the root and the part that grows
    std::string next;         // what the run reports when the path fits; "" for success
    bool empty_root = false;  // the root holds no release record
  };
  // Short parts: a root in the scratch directory, VSN 5.8, SYSTEM_VSN R1.
  const Case cases[] = {
      {"{root}/Install.ini", kRoot, 12, "Cannot open init file {root}/Install.ini\n" + reason_not_found(),
       true},
      {"{root}/kivrt-{vsn}/bin", kVersion, 11, "Path too long: {root}/kivrt-{vsn}/bin/kiv.exe\n"},
      {"{root}/kivrt-{vsn}/bin/dorvix.exe", kVersion, 22,
       "Could not find file {root}/kivrt-{vsn}/bin/kiv.exe\n"},
      {"{root}/releases/{sys}", kSystemVersion, 10,
       "Path too long: {root}/releases/{sys}/start_nimra.boot\n"},
      {"{root}/releases/{sys}/start_nimra.boot", kSystemVersion, 27,
       "Could not find file {root}/releases/{sys}/start_nimra.boot\n"},
      // The longest path of a run with short versions: the whole run fits.
      {"{root}/releases/{sys}/start_nimra.boot", kRoot, 29, ""},
  };
  for (const Case& c : cases) {
    for (const std::size_t extra : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.path << " " << (longest + extra) << " bytes long");
      ScratchDir dir;
      std::string root = dir.path() + kSep + "dist";
      std::string vsn = "5.8";
      std::string sys = "R1";
      const std::size_t part = longest + extra - c.fixed;
      if (c.grows == kVersion) vsn = std::string(part - root.size(), 'v');
      if (c.grows == kSystemVersion) sys = std::string(part - root.size(), 'r');
      write_distribution(root, "[Install]\nVSN=" + vsn + "\nSYSTEM_VSN=" + sys + "\n");
      if (c.grows == kRoot) root = padded(c.empty_root ? dir.path() : root, part);

      const auto expand = [&](std::string text) {
        text = native(text);
        const std::pair<std::string, std::string> parts[] = {
            {"{root}", root}, {"{vsn}", vsn}, {"{sys}", sys}};
        for (const auto& [name, value] : parts)
          for (std::size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
        return text;
      };
      ASSERT_EQ(expand(c.path).size(), longest + extra);

      const Outcome outcome = run({"-s", root});
      if (extra == 0) {
        EXPECT_EQ(outcome.err, expand(c.next));
        EXPECT_EQ(outcome.status, c.next.empty() ? 0 : 1);
      } else {
        EXPECT_EQ(outcome.err, "Path too long: " + expand(c.path) + "\n");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_FALSE(plat_exists((root + kSep + "bin").c_str())) << "nothing is created";
      }
    }
  }
}

// Whatever allocation of the library fails, the run either ends with a
// message or, where the library did without it, completes with kiv.ini
// whole.
TEST(Installer, LibraryOutOfMemory) {
  ScratchDir root;
  write_distribution(root.path());
  const std::string record_failed =
      "Cannot open init file " + root.join("Install.ini") + "\n  out of memory\n";
  const std::string config_failed = "Could not create file " + root.join("kivrt-5.8/bin/kiv.ini") + "\n" +
                                    system_reason(12, 8) +  // ENOMEM, ERROR_NOT_ENOUGH_MEMORY
                                    "Cannot continue installation, bailing out.\n";
  const std::string config = root.join("bin/kiv.ini");
  ASSERT_EQ(run({"-s", root.path()}).status, 0);
  const std::string complete_config = read_file(config);
  const int runs = for_each_failed_allocation([&] {
    plat_remove_file(config.c_str());
    const Outcome outcome = run({"-s", root.path()});
    if (outcome.status == 0) {
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(read_file(config), complete_config) << "a success places the whole of kiv.ini";
    } else {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_TRUE(outcome.err == record_failed || outcome.err == config_failed) << outcome.err;
    }
  });
  EXPECT_GT(runs, 5);
}

}  // namespace

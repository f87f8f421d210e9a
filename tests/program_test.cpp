// The real Install program, started with its standard streams on files,
// installing scratch distributions: exit statuses, the question, messages
// and the streams they go to, and the files a run places.
#include "platform/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "initfile/initfile.h"
#include "platform/platform.h"
#include "support/process.h"
#include "support/scratch.h"

using namespace initfile::platform;
using initfile::test::program_beside_this_test;
using initfile::test::run_with_input;

namespace {

const std::string kQuestion = "Do you want a minimal startup instead of velka [No]: ";
const std::string kSuccess = "Kivorn 5.8 installed successfully\n";
const std::string kWarning = "Continuing installation anyway...\n";
const std::string kBailOut = "Cannot continue installation, bailing out.\n";
const std::string kUsage = "Usage: Install [-s] [root-directory]\n";
const std::vector<std::string> kLaunchers = {"kiv.exe",   "wkiv.exe",  "kivc.exe",  "dorvix.exe",
                                             "lunzo.exe", "pelmo.exe", "brallo.exe"};
const std::string kSep(1, kPathSeparator);

std::string built_program() { return program_beside_this_test("Install"); }

using Outcome = initfile::test::ProgramOutcome;

Outcome run(const std::vector<std::string>& arguments, const std::string& input,
            const std::string& program = built_program(), bool console_of_its_own = false) {
  return run_with_input(program, arguments, input, console_of_its_own);
}

// Each key and value as the init-file writer escapes it.
std::string escaped(const std::string& text) {
  std::string result;
  for (const char c : text) {
    if (c == ';' || c == '\\') result += '\\';
    result += c;
  }
  return result;
}

// A distribution unpacked at `root`; every file holds its own name.
struct Distribution {
  explicit Distribution(std::string at) : root(std::move(at)) {
    write_file(path("Install.ini"), "[Install]\nVSN=5.8\nSYSTEM_VSN=R1\n");
    for (const std::string& launcher : kLaunchers)
      write_file(path("kivrt-5.8/bin/" + launcher), launcher);
    for (const char* boot : {"start_nimra.boot", "start_velka.boot"})
      write_file(path(std::string("releases/R1/") + boot), boot);
  }
  // `relative` (with '/' between its parts) under the root as typed.
  std::string path(const std::string& relative) const {
    return root + (root.ends_with(kSep) ? "" : kSep) + native(relative);
  }
  // kiv.ini names the root made absolute, a relative one joined to the current directory.
  std::string absolute_root() const { return std::filesystem::absolute(root).string(); }
  std::string runtime_bin() const { return absolute_root() + kSep + native("kivrt-5.8/bin"); }
  std::string bin(const std::string& name) const { return root + kSep + "bin" + kSep + name; }
  std::string config() const {
    return "[kivorn]\nBindir=" + escaped(runtime_bin()) +
           "\nProgname=kiv\nRootdir=" + escaped(absolute_root()) + "\n";
  }

  std::string root;
};

// Everything a successful run places, with its contents.
void expect_installed(const Distribution& dist, const char* start_boot) {
  for (const std::string& launcher : kLaunchers)
    EXPECT_EQ(read_file(dist.bin(launcher)), launcher);
  EXPECT_EQ(read_file(dist.bin("trevik.exe")), "brallo.exe");
  EXPECT_EQ(read_file(dist.bin("start_nimra.boot")), "start_nimra.boot");
  EXPECT_EQ(read_file(dist.bin("start_velka.boot")), "start_velka.boot");
  EXPECT_EQ(read_file(dist.bin("start.boot")), start_boot);
  EXPECT_EQ(read_file(dist.path("kivrt-5.8/bin/kiv.ini")), dist.config());
  EXPECT_EQ(read_file(dist.bin("kiv.ini")), dist.config());
  EXPECT_EQ(listing(dist.path("bin")).size(), 12u)
      << "seven launchers, trevik.exe, two boot files, start.boot and kiv.ini";
}

TEST(Program, FullRunsForEachAnswer) {
  struct Case {
    std::vector<std::string> switches;
    std::string input;
    std::string out;
    const char* start_boot;
  };
  const Case cases[] = {
      {{}, "y\n", kQuestion + kSuccess, "start_nimra.boot"},
      {{}, "YES\r\n", kQuestion + kSuccess, "start_nimra.boot"},
      {{}, "\n", kQuestion + kSuccess, "start_velka.boot"},
      {{}, "no\n", kQuestion + kSuccess, "start_velka.boot"},
      {{"-s"}, "", "", "start_nimra.boot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    ScratchDir dir;
    const Distribution dist(dir.path());
    std::vector<std::string> arguments = c.switches;
    arguments.push_back(dist.root);
    const Outcome outcome = run(arguments, c.input);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    expect_installed(dist, c.start_boot);
  }
}

// Started in a console of its own (from Explorer, on Windows), the program
// waits for Enter before its window closes, unless it runs silently; from
// a console it shares, and on other systems, it never waits.
TEST(Program, WaitsForEnterOnlyInAWindowOfItsOwn) {
  const std::string kWait = "Press Enter to close this window.";
  const bool windows = kPathSeparator == '\\';
  const struct {
    std::vector<std::string> switches;
    bool console_of_its_own;
    std::string out;
  } cases[] = {
      {{}, false, kQuestion + kSuccess},
      {{}, true, kQuestion + kSuccess + (windows ? kWait : "")},
      {{"-s"}, true, ""},
      {{"-q"}, true, windows ? kWait : ""},  // after an error too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.switches) + (c.console_of_its_own ? " own console" : ""));
    ScratchDir dir;
    const Distribution dist(dir.path());
    std::vector<std::string> arguments = c.switches;
    arguments.push_back(dist.root);
    const Outcome outcome = run(arguments, "y\n\nleft\n", built_program(), c.console_of_its_own);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, c.switches == std::vector<std::string>{"-q"} ? 1 : 0);
  }
  if (!windows) {
    EXPECT_FALSE(plat_console_is_own()) << "no console of its own outside Windows";
  }
}

TEST(Program, RepeatedRunOverwritesWhatAnEarlierRunPlaced) {
  ScratchDir dir;
  const Distribution dist(dir.path());
  ASSERT_EQ(run({dist.root, "-s"}, "").status, 0);
  write_file(dist.bin("kiv.ini"), std::string(500, 'x'));
  write_file(dist.bin("kivc.exe"), "changed by hand");
  const Outcome again = run({dist.root}, "n\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, kQuestion + kSuccess);
  EXPECT_EQ(again.err, "");
  expect_installed(dist, "start_velka.boot");
}

TEST(Program, RootIsTheDirectoryHoldingTheProgram) {
  ScratchDir dir;
  const Distribution dist(dir.path());
  const std::string program = built_program();
  const std::string copy = dist.path(program.substr(program.rfind(kPathSeparator) + 1));
  std::filesystem::copy_file(program, copy);

  const Outcome silent = run({"-s"}, "", copy);
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, "");
  expect_installed(dist, "start_nimra.boot");

  const Outcome asked = run({}, "\n", copy);
  EXPECT_EQ(asked.status, 0);
  EXPECT_EQ(asked.out, kQuestion + kSuccess);
  expect_installed(dist, "start_velka.boot");
}

TEST(Program, RunsEndingBeforeAnythingIsPlaced) {
  ScratchDir dir;
  const Distribution dist(dir.path());
  const std::string other = dir.join("other");
  const std::string malformed = dir.join("malformed");
  write_file(malformed + kSep + "Install.ini", "[Install]\r\nVSN=5.8\r\nversion 5.8\r\n");
  const std::string directory = dir.join("directory");
  make_directories(directory + kSep + "Install.ini");
  const std::string usage = kUsage + "\n";  // the whole help text starts so
  const std::string unrepresentable = dir.join("\xE6\x97\xA5\xE6\x9C\xAC");
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::string out;
    std::string err;
    int status = 1;
  };
  const Case cases[] = {
      {{"-q", dist.root}, "y\n", "", "Unknown command switch -q\n" + kUsage},
      {{dist.root, "-S"}, "y\n", "", "Unknown command switch -S\n" + kUsage},
      {{dist.root, other},
       "y\n",
       "",
       "Only one root directory can be specified, parameter " + other + " is illegal\n"},
      {{dist.root}, "", kQuestion, "Could not read answer from user.\n"},
      {{"-s", ""}, "", "", "Invalid root directory: the name is empty\n"},
      {{dist.root + "\n"},
       "y\n",
       "",
       "Invalid root directory: the name holds a line feed or a carriage return\n"},
      {{"-s", dist.root + " "}, "", "", "Invalid root directory: the name begins or ends with a space\n"},
      // Outside every ANSI code page: on Windows kiv.ini could not name it.
      {{"-s", unrepresentable},
       "",
       "",
       kPathSeparator == '/'
           ? "Cannot open init file " + unrepresentable + kSep + "Install.ini\n" + system_reason(2, 3)
           : "Invalid root directory: the name holds characters the ANSI code page cannot "
             "represent\n  install into a directory whose path uses only characters of the "
             "system's code page\n"},
      {{other},
       "y\n",
       kQuestion,
       "Cannot open init file " + other + kSep + "Install.ini\n" + system_reason(2, 3)},  // no such directory
      {{"-s", malformed},
       "",
       "",
       "Cannot open init file " + malformed + kSep + "Install.ini\n" +
           "  line 3: neither a section header nor a key=value entry\n"},
      {{"-s", directory},
       "",
       "",
       "Cannot open init file " + directory + kSep + "Install.ini\n  not a regular file\n"},
      // Help and version answer before anything else, with status 0.
      {{"-h", dist.root}, "y\n", usage, "", 0},
      {{"-?"}, "", usage, "", 0},
      {{"--help"}, "", usage, "", 0},
      {{"/?"}, "", usage, "", 0},
      {{"--version"}, "", "Install " KIV_VERSION "\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Outcome outcome = run(c.arguments, c.input);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(c.out == usage ? outcome.out.substr(0, usage.size()) : outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_FALSE(plat_exists(dist.path("bin").c_str()));
  }
}

// `text` with '/' as the platform's separator and {root} as `root`.
std::string expand(const std::string& text, const std::string& root) {
  std::string result = native(text);
  for (std::size_t at; (at = result.find("{root}")) != std::string::npos;)
    result.replace(at, 6, root);
  return result;
}

// Runs that meet an obstacle part-way: a missing source, a source that is
// no file (a named pipe, which must not block the run), a target that
// cannot be written because something else stands in its place, or a root
// that may not be written. A link (to a file outside) or a pipe at a
// target is replaced, not written through.
enum Obstacle { kRemoved, kPipe, kDirectory, kPlainFile, kLink, kReadOnlyDirectory };

struct PlacementProblem {
  Obstacle obstacle;
  const char* at;  // under the root
  std::string err;
  int status;
  std::string placed;      // in bin after the run, space-separated
  std::string not_placed;  // absent from bin after the run
};

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    result.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return result;
}

std::string copy_failed(const std::string& source, const std::string& target,
                        const std::string& reason = reason_is_directory()) {
  return "Could not copy file {root}/" + source + " to {root}/" + target + "\n" + reason;
}

void expect_problem_handled(const PlacementProblem& c) {
  SCOPED_TRACE(c.at);
  ScratchDir dir;
  const Distribution dist(dir.path());
  namespace fs = std::filesystem;
  const std::string obstacle = dist.path(c.at);
  const std::string outside = dist.path("outside");
  if (c.obstacle == kRemoved || c.obstacle == kPipe || c.obstacle == kLink)
    plat_remove_file(obstacle.c_str());
  if (c.obstacle == kPipe || c.obstacle == kLink) make_directories(fs::path(obstacle).parent_path().string());
  if (c.obstacle == kPipe && !make_named_pipe(obstacle)) return;
  if (c.obstacle == kDirectory) make_directories(obstacle);
  if (c.obstacle == kPlainFile) write_file(obstacle, "in the way");
  if (c.obstacle == kLink) {
    write_file(outside, "outside");
    std::error_code error;
    fs::create_symlink(outside, obstacle, error);
    if (error) return;  // no links to be made here (Windows)
  }
  if (c.obstacle == kReadOnlyDirectory) {
    set_writable(obstacle, false);
    if (std::ofstream(dist.path("probe")).good()) return;  // rights that ignore permissions
  }

  PipeReader pipe(obstacle);  // a write into it would be seen, not wait for a reader
  const Outcome outcome = run({dist.root}, "y\n");
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.out, c.status == 0 ? kQuestion + kSuccess : kQuestion);
  EXPECT_EQ(outcome.err, expand(c.err, dist.root));
  for (const std::string& name : words(c.placed))
    EXPECT_NE(read_file(dist.bin(name)), "") << name;
  for (const std::string& name : words(c.not_placed))
    EXPECT_FALSE(plat_exists(dist.bin(name).c_str())) << name;
  const bool at_target = std::string(c.at).starts_with("bin/") || std::string(c.at).ends_with("kiv.ini");
  if ((c.obstacle == kLink || c.obstacle == kPipe) && at_target) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(obstacle)));
    EXPECT_EQ(read_file(outside), c.obstacle == kLink ? "outside" : "");
    EXPECT_EQ(pipe.written(), "");
  }
}

// A launcher that cannot be placed costs a warning; the run goes on.
TEST(Program, LauncherProblemsAreWarnings) {
  const std::string not_a_file = system_reason(22, 0);  // EINVAL; no named pipes on Windows
  const std::string all_but_wkiv = "kiv.exe kivc.exe brallo.exe trevik.exe start.boot kiv.ini";
  const PlacementProblem cases[] = {
      {kPipe, "kivrt-5.8/bin/wkiv.exe",
       copy_failed("kivrt-5.8/bin/wkiv.exe", "bin/wkiv.exe", not_a_file) + kWarning, 0, all_but_wkiv,
       "wkiv.exe"},
      {kDirectory, "bin/wkiv.exe", copy_failed("kivrt-5.8/bin/wkiv.exe", "bin/wkiv.exe") + kWarning, 0,
       all_but_wkiv, ""},
      {kDirectory, "bin/trevik.exe", copy_failed("bin/brallo.exe", "bin/trevik.exe") + kWarning, 0,
       "brallo.exe start.boot kiv.ini", ""},
  };
  for (const PlacementProblem& c : cases)
    expect_problem_handled(c);
}

// A missing source, a boot file or kiv.ini that cannot be placed, and a bin
// that is no directory end the run.
TEST(Program, OtherPlacementProblemsEndTheRun) {
  const std::string no_bin = "Could not create directory {root}/bin\n";
  const PlacementProblem cases[] = {
      {kRemoved, "kivrt-5.8/bin/lunzo.exe", "Could not find file {root}/kivrt-5.8/bin/lunzo.exe\n", 1,
       "kiv.exe wkiv.exe kivc.exe dorvix.exe",
       "lunzo.exe pelmo.exe brallo.exe trevik.exe start.boot kiv.ini"},
      {kRemoved, "releases/R1/start_velka.boot", "Could not find file {root}/releases/R1/start_velka.boot\n",
       1, "trevik.exe start_nimra.boot", "start_velka.boot start.boot kiv.ini"},
      {kDirectory, "bin/start_nimra.boot",
       copy_failed("releases/R1/start_nimra.boot", "bin/start_nimra.boot") + kBailOut, 1, "trevik.exe",
       "start_velka.boot start.boot kiv.ini"},
      {kDirectory, "bin/start.boot", copy_failed("bin/start_nimra.boot", "bin/start.boot") + kBailOut, 1,
       "start_velka.boot", "kiv.ini"},
      {kDirectory, "kivrt-5.8/bin/kiv.ini",
       "Could not create file {root}/kivrt-5.8/bin/kiv.ini\n" + reason_is_directory() + kBailOut, 1,
       "start.boot", "kiv.ini"},
      {kDirectory, "bin/kiv.ini", copy_failed("kivrt-5.8/bin/kiv.ini", "bin/kiv.ini") + kBailOut, 1,
       "start.boot", ""},
      {kPlainFile, "bin", no_bin + system_reason(17, 183) + kBailOut, 1, "",
       ""},  // EEXIST, ERROR_ALREADY_EXISTS
      {kReadOnlyDirectory, "", no_bin + system_reason(13, 5) + kBailOut, 1, "",
       ""},  // EACCES, ERROR_ACCESS_DENIED
  };
  for (const PlacementProblem& c : cases)
    expect_problem_handled(c);
}

// What an archive may hold where the installer places a file (a symbolic
// link to a file elsewhere, a named pipe) is replaced by a file: nothing is
// written through a link, and the run never waits for a pipe's reader.
TEST(Program, WhatStandsAtATargetIsReplaced) {
  const PlacementProblem cases[] = {
      {kLink, "kivrt-5.8/bin/kiv.ini", "", 0, "kiv.ini", ""},
      {kPipe, "kivrt-5.8/bin/kiv.ini", "", 0, "kiv.ini", ""},
      {kLink, "bin/kiv.exe", "", 0, "kiv.exe", ""},
      {kPipe, "bin/start.boot", "", 0, "start.boot", ""},
      {kLink, "bin/kiv.ini", "", 0, "kiv.ini", ""},
  };
  for (const PlacementProblem& c : cases)
    expect_problem_handled(c);
}

// When brallo.exe cannot be placed, its second name is taken from whatever
// brallo.exe an earlier run left in bin, and without one the run ends there.
TEST(Program, SecondLauncherNameWhenBralloCannotBePlaced) {
  const std::string failed_copy =
      "Could not copy file {root}/kivrt-5.8/bin/brallo.exe to {root}/bin/brallo.exe\n" +
      reason_is_directory() + kWarning;
  for (const bool earlier_copy : {true, false}) {
    SCOPED_TRACE(earlier_copy ? "an earlier brallo.exe in bin" : "no brallo.exe in bin");
    ScratchDir dir;
    const Distribution dist(dir.path());
    const std::string runtime_brallo = dist.path("kivrt-5.8/bin/brallo.exe");
    plat_remove_file(runtime_brallo.c_str());
    make_directories(runtime_brallo);  // present, but no file to copy
    if (earlier_copy) write_file(dist.bin("brallo.exe"), "an earlier brallo");

    const Outcome outcome = run({"-s", dist.root}, "");
    if (earlier_copy) {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.err, expand(failed_copy, dist.root));
      EXPECT_EQ(read_file(dist.bin("trevik.exe")), "an earlier brallo");
    } else {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err, expand(failed_copy + "Could not find file {root}/bin/brallo.exe\n", dist.root));
      EXPECT_FALSE(plat_exists(dist.bin("trevik.exe").c_str()));
    }
  }
}

std::string holder_program() { return program_beside_this_test("holder"); }

// Starts the holder program at `program`, holding `files`, and waits until
// it holds them: the process, or -1.
std::intptr_t start_holder(const std::string& program, const std::vector<std::string>& files,
                           const ScratchDir& dir) {
  static int started = 0;
  const std::string ready = dir.join("ready-" + std::to_string(++started));
  std::vector<std::string> arguments = {ready};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const std::intptr_t process = initfile::test::start_program(program, arguments);
  for (int waited = 0; process != -1 && !plat_exists(ready.c_str()) && waited < 300; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(plat_exists(ready.c_str())) << program;
  return process;
}

// An upgrade while kiv.exe and brallo.exe run from bin and a reader (an
// indexer, a virus scanner) holds both kiv.ini open, sharing everything.
// Each is replaced all the same: on Windows the running launchers are set
// aside, with a warning each, and removed by the next run once they have
// ended; elsewhere a running program's file is no obstacle at all. The
// new file of a store still being written beside bin's kiv.ini stays, and
// one that a run which died left there goes.
TEST(Program, FilesInUseAreReplaced) {
  const bool windows = kPathSeparator == '\\';
  ScratchDir dir;
  const Distribution dist(dir.path());
  ASSERT_EQ(run({"-s", dist.root}, "").status, 0);
  for (const char* launcher : {"kiv.exe", "brallo.exe"})
    std::filesystem::copy_file(holder_program(), dist.bin(launcher),
                               std::filesystem::copy_options::overwrite_existing);
  std::vector<std::intptr_t> holders = {
      start_holder(dist.bin("kiv.exe"), {}, dir), start_holder(dist.bin("brallo.exe"), {}, dir),
      start_holder(holder_program(), {dist.path("kivrt-5.8/bin/kiv.ini"), dist.bin("kiv.ini")}, dir)};
  for (const std::string& launcher : kLaunchers)
    write_file(dist.path("kivrt-5.8/bin/" + launcher), "new " + launcher);
  write_file(dist.bin("~kiv0dead0.tmp"), "left behind");
  // Files of people and other tools, read-only, are never taken for ours.
  const std::vector<std::string> others = {"~backup",  "~abc123",     "~0dead0",
                                           "kiv.ini~", "kiv.ini.bak", ".~lock.kiv.ini#"};
  for (const std::string& name : others) {
    write_file(dist.bin(name), "not the installer's");
    set_writable(dist.bin(name), false);
  }
  PlatformReplacement being_written;
  ASSERT_EQ(plat_begin_replacement(dist.bin("kiv.ini").c_str(), being_written), 0);

  const Outcome upgrade = run({"-s", dist.root}, "");
  for (const std::intptr_t holder : holders)
    if (holder != -1) initfile::test::end_program(holder);
  EXPECT_FALSE(plat_exists(dist.bin("~kiv0dead0.tmp").c_str()));
  EXPECT_TRUE(plat_exists(being_written.temporary));
  plat_abandon_replacement(being_written);
  EXPECT_EQ(upgrade.status, 0);
  std::string warnings;
  for (const char* launcher : {"kiv.exe", "brallo.exe"})
    warnings +=
        dist.bin(launcher) + " is in use: the new copy is in place, the old one will be removed later\n";
  EXPECT_EQ(upgrade.err, windows ? warnings : "");
  for (const std::string& launcher : kLaunchers)
    EXPECT_EQ(read_file(dist.bin(launcher)), "new " + launcher);
  EXPECT_EQ(read_file(dist.bin("trevik.exe")), "new brallo.exe");
  EXPECT_EQ(read_file(dist.bin("kiv.ini")), dist.config());

  const Outcome after = run({"-s", dist.root}, "");
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.err, "");
  for (const std::string& name : others)
    EXPECT_EQ(read_file(dist.bin(name)), "not the installer's") << name;
  const std::vector<std::string> placed = listing(dist.path("bin"));
  EXPECT_EQ(placed.size(), 12u + others.size()) << testing::PrintToString(placed);
}

// A root holding the bytes the init-file writer escapes, and a root typed
// with a trailing separator, both reach kiv.ini as typed; a relative root,
// run from the directory holding it, reaches it made absolute.
TEST(Program, RootsThatNeedCareInKivIni) {
  ScratchDir dir;
  const std::filesystem::path started_in = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::vector<std::string> roots = {dir.join("a;b"), dir.join("plain") + kSep, "relative"};
  if (kPathSeparator == '/') roots.push_back(dir.join("c;d\\e\\"));  // a legal name on POSIX
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    const Distribution dist(root);
    const Outcome outcome = run({"-s", root}, "");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    const std::string runtime_bin = dist.runtime_bin();
    for (const std::string& config : {dist.path("kivrt-5.8/bin/kiv.ini"), dist.path("bin/kiv.ini")}) {
      EXPECT_EQ(read_file(config), dist.config());
      IniDocument* document = ini_load_file(config.c_str());
      ASSERT_NE(document, nullptr);
      const IniSection* kivorn = ini_get_section(document, "kivorn");
      ASSERT_NE(kivorn, nullptr);
      EXPECT_STREQ(ini_get_value(kivorn, "Rootdir"), dist.absolute_root().c_str());
      EXPECT_STREQ(ini_get_value(kivorn, "Bindir"), runtime_bin.c_str());
      ini_free_document(document);
    }
  }
  std::filesystem::current_path(started_in);
}

// The program's own path needs a byte for its terminator: a buffer it
// would fill exactly is refused, not cut short or overrun.
TEST(Program, OwnPathAtTheBuffersBoundary) {
  char whole[kPathLimit];
  const std::size_t length = plat_executable_path(whole, sizeof whole);
  ASSERT_GT(length, 0u);
  const struct {
    std::size_t size;
    std::size_t result;
  } cases[] = {{length + 1, length}, {length, 0}, {length - 1, 0}, {0, 0}};
  for (const auto& c : cases) {
    std::vector<char> buffer(c.size + 1, '#');  // a byte past the size given, to see it untouched
    EXPECT_EQ(plat_executable_path(buffer.data(), c.size), c.result) << c.size;
    EXPECT_EQ(buffer[c.size], '#') << "written past " << c.size << " bytes";
    if (c.result > 0) {
      EXPECT_STREQ(buffer.data(), whole);
    }
  }
}

// A program whose full path is longer than the path limit cannot tell its
// directory. Its real directory lies deeper than that limit and is reached
// through a chain of short symbolic links, each one step deeper.
TEST(Program, ExecutablePathLongerThanThePathLimit) {
  namespace fs = std::filesystem;
  if (kPathSeparator == '\\')
    GTEST_SKIP() << "needs symbolic links to directories, which Windows reserves; the test runs on Linux";
  ScratchDir dir;
  const std::string step(200, 'd');
  std::string link = ".";
  int depth = 0;
  for (; (step.size() + 1) * depth <= kPathLimit; ++depth) {
    fs::create_directory(dir.join(link + "/" + step));
    const std::string next = numbered("l", depth);
    fs::create_directory_symlink(link + "/" + step, dir.join(next));
    link = next;
  }
  const std::string program = dir.join(link + "/Install");
  fs::copy_file(built_program(), program);

  const Outcome outcome = run({"-s"}, "", program);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  // A sanitizer build may add a warning of its own: "==pid==WARNING: ...".
  std::string err = outcome.err;
  if (err.starts_with("==")) err.erase(0, err.find('\n') + 1);
  EXPECT_EQ(err, "Could not GetModuleFileName()\n");

  // Undone from the deepest step up, by short paths, which the scratch
  // directory's own clean-up cannot do for paths this long.
  fs::remove(program);
  while (depth-- > 0) {
    const std::string link_name = numbered("l", depth);
    const std::string parent = depth == 0 ? "." : numbered("l", depth - 1);
    fs::remove(dir.join(parent + "/" + step));
    fs::remove(dir.join(link_name));
  }
}

}  // namespace

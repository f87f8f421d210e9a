// The writer: the exact text it produces, what the reader makes of it, and
// that a failure at any step leaves the previous file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "initfile/document_internal.h"
#include "initfile/initfile.h"
#include "platform/platform.h"
#include "seams/seams.h"
#include "support/scratch.h"

using namespace initfile::platform;
using namespace initfile::test;
using initfile::detail::kIniWriteBufferSize;

namespace {

struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
  bool operator==(const Section&) const = default;
};
using Layout = std::vector<Section>;

void PrintTo(const Section& section, std::ostream* out) {
  *out << "[" << testing::PrintToString(section.name) << "]";
  for (const auto& [key, value] : section.entries)
    *out << " " << testing::PrintToString(key) << "=" << testing::PrintToString(value);
}

// Sections and entries are appended as given, repeated names included.
IniDocument* build(const Layout& layout) {
  IniDocument* document = ini_new_document();
  for (const Section& s : layout) {
    IniSection* section = ini_new_section(s.name.c_str());
    for (const auto& [key, value] : s.entries)
      append_as_given(section, key.c_str(), value.c_str());
    append_as_given(document, section);
  }
  return document;
}

Layout layout_of(const IniDocument* document) {
  Layout layout;
  for (int s = 0; s < document->section_count; ++s) {
    const IniSection* section = document->sections[s];
    layout.push_back({section->name, {}});
    for (int e = 0; e < section->entry_count; ++e)
      layout.back().entries.emplace_back(section->entries[e]->key, section->entries[e]->value);
  }
  return layout;
}

int store(const Layout& layout, const std::string& path) {
  IniDocument* document = build(layout);
  const int result = ini_store_file(document, path.c_str());
  ini_free_document(document);
  return result;
}

// What the reader makes of the file; nothing when it refuses it.
std::optional<Layout> load(const std::string& path) {
  IniDocument* document = ini_load_file(path.c_str());
  if (document == nullptr) return std::nullopt;
  Layout layout = layout_of(document);
  ini_free_document(document);
  return layout;
}

std::vector<std::string> listing(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(directory))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const Layout kSample = {{"A", {{"k", "v"}, {"path", "C:\\dist\\bin"}}}, {"B", {}}, {"C", {{"x", "a;b"}}}};
const std::string kSampleText = "[A]\nk=v\npath=C:\\\\dist\\\\bin\n[B]\n[C]\nx=a\\;b\n";
const std::string kOldText = "[Old]\nkept=until the new file is complete\n";

TEST(Writer, WritesTheExactText) {
  const struct {
    const char* what;
    Layout layout;
    std::string text;
  } cases[] = {
      {"empty document", {}, ""},
      {"section without entries", {{"A", {}}}, "[A]\n"},
      {"backslashes doubled", {{"kivorn", {{"Bindir", "C:\\a\\b"}}}}, "[kivorn]\nBindir=C:\\\\a\\\\b\n"},
      {"semicolons escaped in keys and values",
       {{"A", {{"k", "a;b"}, {"k;", "v"}, {"e", ""}}}},
       "[A]\nk=a\\;b\nk\\;=v\ne=\n"},
      {"other bytes unchanged", {{"A", {{" k\t", " =x\r\n \xe4\x01"}}}}, "[A]\n k\t= =x\r\n \xe4\x01\n"},
      {"names unchanged", {{"a;b\\c", {}}, {"", {}}, {" x ", {{"k", "v"}}}}, "[a;b\\c]\n[]\n[ x ]\nk=v\n"},
      {"entries longer and shorter than the last",
       {{"S", {{"k", "v"}, {std::string(25, 'x'), "\\;\\"}, {"a", "b"}}}},
       "[S]\nk=v\n" + std::string(25, 'x') + "=\\\\\\;\\\\\na=b\n"},
      {"several sections", kSample, kSampleText},
  };
  ScratchDir dir;
  const std::string path = dir.join("out.ini");
  for (const auto& c : cases) {
    ASSERT_EQ(store(c.layout, path), 0) << c.what;
    EXPECT_EQ(read_file(path), c.text) << c.what;
  }
}

TEST(Writer, ReadsBackWithinTheFormatsLimits) {
  const std::optional<Layout> refused;
  const struct {
    const char* what;
    Layout written;
    std::optional<Layout> read;
  } cases[] = {
      {"backslashes", {{"kivorn", {{"Bindir", "C:\\a\\b"}}}}, Layout{{"kivorn", {{"Bindir", "C:\\a\\b"}}}}},
      {"semicolons and empty value",
       {{"A", {{"k", "a;b"}, {"k;", "v"}, {"e", ""}}}},
       Layout{{"A", {{"k", "a;b"}, {"k;", "v"}, {"e", ""}}}}},
      {"outer spaces are lost",
       {{"A", {{" k ", "  v  "}, {"k2", "   "}}}},
       Layout{{"A", {{"k", "v"}, {"k2", ""}}}}},
      {"carriage returns are lost", {{"A\rB", {{"k\rx", "\rv\ry\r"}}}}, Layout{{"AB", {{"kx", "vy"}}}}},
      {"a line feed breaks the line", {{"A", {{"k", "a\nb=c"}}}}, Layout{{"A", {{"k", "a"}, {"b", "c"}}}}},
      {"a line feed leaving no entry", {{"A", {{"k", "a\nb"}}}}, refused},
      {"a key splits at its first =", {{"A", {{"a=b", "c"}}}}, Layout{{"A", {{"a", "b=c"}}}}},
      {"empty key", {{"A", {{"", "v"}}}}, refused},
      {"empty name", {{"", {}}}, refused},
      {"name holding ;", {{"a;b", {}}}, refused},
      {"name a];b", {{"a];b", {{"k", "v"}}}}, Layout{{"a", {{"k", "v"}}}}},
      {"backslash in a name escapes", {{"S\\x", {}}}, Layout{{"Sx", {}}}},
      {"final backslash in a name", {{"a\\", {}}}, Layout{{"a", {}}}},
      {"later name holding =", {{"A", {{"k", "v"}}}, {"b=c", {}}}, Layout{{"A", {{"k", "v"}, {"[b", "c]"}}}}},
      {"first name holding =", {{"b=c", {}}}, Layout{{"b=c", {}}}},
      {"] inside a name", {{"a]b", {}}, {"]", {}}}, Layout{{"a]b", {}}, {"]", {}}}},
      {"empty document", {}, Layout{}},
  };
  ScratchDir dir;
  const std::string path = dir.join("out.ini");
  for (const auto& c : cases) {
    ASSERT_EQ(store(c.written, path), 0) << c.what;
    EXPECT_EQ(load(path), c.read) << c.what;
  }
}

TEST(Writer, ReplacesALongerFileWholly) {
  ScratchDir dir;
  const std::string path = dir.join("kiv.ini");
  write_file(path, std::string(5000, 'z'));
  ASSERT_EQ(store({{"A", {}}}, path), 0);
  EXPECT_EQ(read_file(path), "[A]\n");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"kiv.ini"});
}

TEST(Writer, CannotCreateInAMissingDirectory) {
  ScratchDir dir;
  EXPECT_EQ(store(kSample, dir.join("missing/kiv.ini")), -1);
  EXPECT_EQ(ini_store_file(nullptr, dir.join("kiv.ini").c_str()), -1);
  EXPECT_EQ(plat_error_kind(plat_last_error()), PlatformErrorKind::InvalidArgument);
  IniDocument* document = ini_new_document();
  EXPECT_EQ(ini_store_file(document, nullptr), -1);
  EXPECT_EQ(plat_error_kind(plat_last_error()), PlatformErrorKind::InvalidArgument);
  ini_free_document(document);
  EXPECT_TRUE(listing(dir.path()).empty());
}

// A file is put in place by the writer or by a copy.
enum class Put { Store, Copy };

// The permission bits of every copy's source, which its target takes.
constexpr auto kCopiedPermissions = std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                    std::filesystem::perms::group_read;

// Puts `layout` (whose text is `text`) at `path`: 0 when put, the writer's
// result or -2 for a failed copy otherwise.
int put(Put how, const Layout& layout, const std::string& text, const std::string& path) {
  if (how == Put::Store) return store(layout, path);
  ScratchDir elsewhere;
  const std::string source = elsewhere.join("source.ini");
  write_file(source, text);
  std::filesystem::permissions(source, kCopiedPermissions);
  return plat_copy_file(source.c_str(), path.c_str(), PlatformFlush::ToDisk) == 0 ? 0 : -2;
}

// Fails the 1st, 2nd, ... call of `op` until the file is put in place;
// every failed attempt must return `failed` and leave the old file and
// nothing else.
int failures_until_put(Put how, PlatformOp op, bool without_temporary, const Layout& layout,
                       const std::string& text, int failed) {
  ScratchDir dir;
  const std::string path = dir.join("kiv.ini");
  write_file(path, kOldText);
  for (int nth = 1;; ++nth) {
    plat_fail_nth(PlatformOp::CreateNew, without_temporary ? 1 : 0, PlatformErrorKind::AccessDenied);
    plat_fail_nth(op, nth);
    const int result = put(how, layout, text, path);
    plat_fail_nth(op, 0);
    plat_fail_nth(PlatformOp::CreateNew, 0);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"kiv.ini"});
    if (result == 0) {
      EXPECT_EQ(read_file(path), text);
      return nth - 1;
    }
    EXPECT_EQ(result, failed) << "call " << nth;
    if (!without_temporary) {
      EXPECT_EQ(read_file(path), kOldText) << "call " << nth;
    }
    if (nth > 100) return -1;
  }
}

// A document whose text fills the write buffer two and a half times.
std::pair<Layout, std::string> large_document() {
  Section section{"big", {}};
  std::string text = "[big]\n";
  const std::string value(1000, 'v');
  for (int i = 0; text.size() < kIniWriteBufferSize * 5 / 2; ++i) {
    section.entries.emplace_back("k" + std::to_string(i), value);
    text += "k" + std::to_string(i) + "=" + value + "\n";
  }
  return {{section}, text};
}

TEST(Writer, FailuresPartWayLeaveTheOldFile) {
  const auto [large, large_text] = large_document();
  const struct {
    const char* what;
    Put how;
    PlatformOp op;
    bool without_temporary;
    const Layout& layout;
    const std::string& text;
    int failures;
    int failed = -2;
  } cases[] = {
      {"new file", Put::Store, PlatformOp::CreateNew, false, kSample, kSampleText, 1, -1},
      // The text goes out in one write while it fits the buffer, and in
      // one write per buffer's worth beyond: each write is checked.
      {"write", Put::Store, PlatformOp::Write, false, kSample, kSampleText, 1},
      {"write of a large document", Put::Store, PlatformOp::Write, false, large, large_text, 3},
      {"flush", Put::Store, PlatformOp::Flush, false, kSample, kSampleText, 1},
      {"replace", Put::Store, PlatformOp::Replace, false, kSample, kSampleText, 1},
      // Writing in place, the old contents are gone but the failure is reported.
      {"write in place", Put::Store, PlatformOp::Write, true, large, large_text, 3},
      {"flush in place", Put::Store, PlatformOp::Flush, true, kSample, kSampleText, 1},
      // A copy goes through a new file as well, and never writes in place.
      {"copy: new file", Put::Copy, PlatformOp::CreateNew, false, kSample, kSampleText, 1},
      {"copy: contents", Put::Copy, PlatformOp::CopyInto, false, large, large_text, 1},
      {"copy: replace", Put::Copy, PlatformOp::Replace, false, kSample, kSampleText, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failures_until_put(c.how, c.op, c.without_temporary, c.layout, c.text, c.failed), c.failures)
        << c.what;
}

// Only a directory that refuses new files makes the writer risk the old
// text by writing in place; any other reason the new file cannot be made
// (no space, no inodes, an I/O error) fails the store and keeps it.
TEST(Writer, WritesInPlaceOnlyWhereTheDirectoryRefusesNewFiles) {
  const struct {
    PlatformErrorKind why;
    int result;
  } cases[] = {
      {PlatformErrorKind::AccessDenied, 0},
      {PlatformErrorKind::Other, -1},
      {PlatformErrorKind::NotFound, -1},
      {PlatformErrorKind::NameTooLong, -1},
  };
  for (const auto& c : cases) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "reason " << static_cast<int>(c.why) << (existing ? ", old file" : ""));
      ScratchDir dir;
      const std::string path = dir.join("kiv.ini");
      if (existing) write_file(path, kOldText);
      plat_fail_nth(PlatformOp::CreateNew, 1, c.why);
      plat_fail_nth(PlatformOp::Replace, 1);  // would fail a store through a new file
      EXPECT_EQ(store(kSample, path), c.result);
      const PlatformErrorKind reported = plat_error_kind(plat_last_error());
      plat_fail_nth(PlatformOp::Replace, 0);
      plat_fail_nth(PlatformOp::CreateNew, 0);
      if (c.result == 0) {
        EXPECT_EQ(read_file(path), kSampleText);
      } else {
        EXPECT_EQ(reported, c.why) << "the caller learns why";
        EXPECT_EQ(read_file(path), existing ? kOldText : "");
      }
      EXPECT_EQ(listing(dir.path()),
                existing || c.result == 0 ? std::vector<std::string>{"kiv.ini"} : std::vector<std::string>{});
    }
  }
}

TEST(Writer, PermissionsAreRespected) {
  ScratchDir dir;
  const std::string locked = dir.join("locked");
  make_directories(locked);
  const std::string path = dir.join("locked/kiv.ini");
  write_file(path, kOldText);
  namespace fs = std::filesystem;
  fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  if (std::ofstream(dir.join("locked/probe")).good())
    GTEST_SKIP() << "a directory without write permission can be written here (as root, or on Windows); "
                    "the test runs on Linux as any user but root";
  EXPECT_EQ(store(kSample, path), 0);
  EXPECT_EQ(read_file(path), kSampleText);
  EXPECT_EQ(store(kSample, dir.join("locked/new.ini")), -1);
  EXPECT_EQ(listing(locked), std::vector<std::string>{"kiv.ini"});
}

// What `write` sends into the named pipe at `path`, read by another thread.
std::string read_pipe_while(const std::string& path, const std::function<void()>& write) {
  std::atomic<bool> opened = false;
  std::string received;
  std::thread reader([&] {
    std::ifstream pipe(path, std::ios::binary);  // waits for a writer
    opened = true;
    received.assign(std::istreambuf_iterator<char>(pipe), {});
  });
  write();
  // A writer that never came: open the pipe once so that the reader ends.
  if (!opened) std::ofstream{path};
  reader.join();
  return received;
}

enum Thing { kNothing, kLongerFile, kDirectory, kReadOnlyFile, kLinkToFile, kPipe, kNoPath };

// Puts `thing` at "kiv.ini" in `dir`; the path to write to, or nothing where
// the thing cannot be made here.
std::optional<std::string> put_thing(Thing thing, const ScratchDir& dir) {
  namespace fs = std::filesystem;
  const std::string file = dir.join("kiv.ini");
  if (thing == kLongerFile) write_file(file, kOldText + kOldText);
  if (thing == kDirectory) make_directories(file);
  if (thing == kReadOnlyFile) {
    write_file(file, kOldText);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (std::ofstream(file, std::ios::app).good()) return std::nullopt;  // rights that ignore permissions
  }
  if (thing == kLinkToFile) {
    write_file(file, kOldText);
    std::error_code error;
    fs::create_symlink("kiv.ini", dir.join("link.ini"), error);
    if (error) return std::nullopt;  // no links to be made here (Windows)
    return dir.join("link.ini");
  }
  if (thing == kPipe && !make_named_pipe(file)) return "NUL";  // Windows: its null device instead
  if (thing == kNoPath) return "";
  return file;
}

// What stands at the path decides, as it would for creating the file there:
// what may not be written is refused (-1 from the writer, a failed copy)
// and left as it was, with nothing beside it. The writer writes through a
// link and into a pipe or device as it stands; a copy replaces a link by a
// file of its own, with the source's permission bits.
TEST(Writer, WhatStandsAtThePathDecides) {
  namespace fs = std::filesystem;
  const struct {
    Put how;
    Thing thing;
    int result;
  } cases[] = {{Put::Store, kDirectory, -1},   {Put::Store, kReadOnlyFile, -1}, {Put::Store, kLinkToFile, 0},
               {Put::Store, kPipe, 0},         {Put::Store, kNoPath, -1},       {Put::Copy, kNothing, 0},
               {Put::Copy, kLongerFile, 0},    {Put::Copy, kLinkToFile, 0},     {Put::Copy, kDirectory, -2},
               {Put::Copy, kReadOnlyFile, -2}, {Put::Copy, kNoPath, -2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.how == Put::Store ? "store over " : "copy over ") << c.thing);
    ScratchDir dir;
    const std::string file = dir.join("kiv.ini");
    const std::optional<std::string> at = put_thing(c.thing, dir);
    if (!at) continue;
    const std::string& path = *at;
    std::vector<std::string> placed = listing(dir.path());
    if (c.thing == kNothing) placed = {"kiv.ini"};

    if (c.thing == kPipe && path == file) {
      const auto write = [&] { EXPECT_EQ(store(kSample, path), c.result); };
      EXPECT_EQ(read_pipe_while(file, write), kSampleText);
      EXPECT_TRUE(fs::is_fifo(file));
    } else {
      EXPECT_EQ(put(c.how, kSample, kSampleText, path), c.result);
    }
    EXPECT_EQ(listing(dir.path()), placed);
    if (c.thing == kDirectory) {
      EXPECT_TRUE(is_directory(file));
    }
    if (c.thing == kReadOnlyFile) {
      EXPECT_EQ(read_file(file), kOldText);
    }
    if (c.thing == kLinkToFile) {
      EXPECT_EQ(fs::is_symlink(path), c.how == Put::Store);
      EXPECT_EQ(read_file(path), kSampleText);
      EXPECT_EQ(read_file(file), c.how == Put::Store ? kSampleText : kOldText);
    }
    if (c.how == Put::Copy && c.result == 0) {
      EXPECT_EQ(read_file(path), kSampleText);
      if (kPathSeparator == '/') {
        EXPECT_EQ(fs::status(path).permissions(), kCopiedPermissions);
      }
    }
  }
}

TEST(Writer, RunningOutOfMemoryKeepsTheOldFile) {
  ScratchDir dir;
  const std::string path = dir.join("kiv.ini");
  write_file(path, kOldText);
  const Layout layout = {{"A", {{"a rather long key", "and a rather long value;\\"}, {"k", "v"}}}};
  IniDocument* document = build(layout);
  int stored = 0;
  const int failures = for_each_failed_allocation([&] {
    const int result = ini_store_file(document, path.c_str());
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"kiv.ini"});
    if (result == 0) {
      ++stored;
      return;
    }
    EXPECT_TRUE(result == -2 || result == -1) << result;
    EXPECT_EQ(read_file(path), kOldText);
  });
  ini_free_document(document);
  EXPECT_GE(failures, 1);  // the write buffer
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(load(path), layout);
}

// Random text from bytes 1..255, the format's special ones often, without
// the bytes in `banned` and without outer spaces.
std::string random_text(std::mt19937& random, std::size_t most, const std::string& banned) {
  static const std::string special = " \t;\\=[]\r\n";
  std::uniform_int_distribution<std::size_t> length(0, most);
  std::uniform_int_distribution<int> any(1, 255);
  std::string text;
  for (std::size_t n = length(random); text.size() < n;) {
    const char c = random() % 2 ? special[random() % special.size()] : static_cast<char>(any(random));
    if (banned.find(c) == std::string::npos) text += c;
  }
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

TEST(Writer, GeneratedDocumentsReadBackUnchanged) {
  std::mt19937 random(20240611);
  ScratchDir dir;
  const std::string path = dir.join("round.ini");
  for (int round = 0; round < 300; ++round) {
    Layout layout(random() % 6);
    for (Section& section : layout) {
      do
        section.name = random_text(random, 12, ";\\=\r\n");
      while (section.name.empty());
      section.entries.resize(random() % 8);
      for (auto& [key, value] : section.entries) {
        do
          key = random_text(random, 10, "=\r\n");
        while (key.empty());
        // Now and then a value longer than the reader's chunk.
        value = random_text(random, random() % 20 == 0 ? 3000 : 16, "\r\n");
      }
    }
    ASSERT_EQ(store(layout, path), 0) << "round " << round;
    ASSERT_EQ(load(path), layout) << "round " << round;
  }
}

}  // namespace

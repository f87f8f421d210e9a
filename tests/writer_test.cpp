// The writer: the exact text it produces, what the reader makes of it, and
// that a failure at any step leaves the previous file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "initfile/initfile.h"
#include "initfile/store.h"
#include "platform/platform.h"
#include "platform/test_seam.h"
#include "support/scratch.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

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

int store(const Layout& layout, const std::string& path, unsigned flags = 0) {
  IniDocument* document = build(layout);
  const int result = flags == 0 ? ini_store_file(document, path.c_str())
                                : ini_store_file_with(document, path.c_str(), flags);
  ini_free_document(document);
  return result;
}

// The text ini_store_text gives, checked to be terminated; "refused: N"
// when it gives the result N instead.
std::string store_text(const Layout& layout) {
  IniDocument* document = build(layout);
  char* text = nullptr;
  std::size_t size = 0;
  const int result = ini_store_text(document, &text, &size);
  ini_free_document(document);
  if (result != INI_STORED) {
    EXPECT_EQ(text, nullptr);
    return "refused: " + std::to_string(result);
  }
  EXPECT_EQ(text[size], '\0');
  std::string bytes(text, size);
  std::free(text);
  return bytes;
}

// What the reader makes of `text`; nothing when it refuses it.
std::optional<Layout> load_text(const std::string& text) {
  IniDocument* document = ini_load_text(text.data(), text.size());
  if (document == nullptr) return std::nullopt;
  Layout layout = layout_of(document);
  ini_free_document(document);
  return layout;
}

// What the reader makes of the file; nothing when it refuses it.
std::optional<Layout> load(const std::string& path) {
  IniDocument* document = ini_load_file(path.c_str());
  if (document == nullptr) return std::nullopt;
  Layout layout = layout_of(document);
  ini_free_document(document);
  return layout;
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
      {"other bytes unchanged", {{"A", {{" k\t", " =x\t \xe4\x01"}}}}, "[A]\n k\t= =x\t \xe4\x01\n"},
      {"names unchanged", {{"a]b=c", {}}, {" x ", {{"k", "v"}}}}, "[a]b=c]\n[ x ]\nk=v\n"},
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
    EXPECT_EQ(store_text(c.layout), c.text) << c.what;
  }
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

// What is stored reads back as the same document, spaces at the ends of
// keys and values aside; anything else is refused before the old file is
// touched, and before anything goes into a pipe.
TEST(Writer, StoresOnlyWhatReadsBack) {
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
      {"[ and ] around an entry",
       {{"A", {{"[x", "y]"}, {"[", "]"}}}},
       Layout{{"A", {{"[x", "y]"}, {"[", "]"}}}}},
      {"tabs and bytes above 127",
       {{"\t\xff", {{"\tk\t", "\t\x80"}}}},
       Layout{{"\t\xff", {{"\tk\t", "\t\x80"}}}}},
      {"first name holding =", {{"b=c", {}}}, Layout{{"b=c", {}}}},
      {"] inside a name", {{"a]b", {}}, {"]", {}}}, Layout{{"a]b", {}}, {"]", {}}}},
      {"empty document", {}, Layout{}},
      {"carriage return in a name", {{"A\rB", {}}}, refused},
      {"carriage return in a key", {{"A", {{"k\rx", "v"}}}}, refused},
      {"carriage return in a value", {{"A", {{"k", "v\r"}}}}, refused},
      {"line feed in a value", {{"A", {{"k", "a\nb=c"}}}}, refused},
      {"line feed in a key", {{"A", {{"k\n", "v"}}}}, refused},
      {"key holding =", {{"A", {{"a=b", "c"}}}}, refused},
      {"empty key", {{"A", {{"", "v"}}}}, refused},
      {"key of spaces", {{"A", {{"  ", "v"}}}}, refused},
      {"empty name", {{"", {}}}, refused},
      {"name holding ;", {{"a;b", {}}}, refused},
      {"name holding ]; later", {{"A", {}}, {"a];b", {{"k", "v"}}}}, refused},
      {"name holding \\", {{"S\\x", {}}}, refused},
      {"name ending in \\", {{"a\\", {}}}, refused},
      {"later name holding =", {{"A", {{"k", "v"}}}, {"b=c", {}}}, refused},
      {"later name holding = after a long text",
       {{"A", {{"k", std::string(300000, 'v')}}}, {"b=c", {}}},
       refused},
  };
  ScratchDir dir;
  const std::string path = dir.join("out.ini");
  const std::string pipe = dir.join("pipe.ini");
  for (const auto& c : cases) {
    write_file(path, kOldText);
    const int result = store(c.written, path);
    EXPECT_EQ(result, c.read ? INI_STORED : INI_STORE_UNREPRESENTABLE) << c.what;
    if (c.read) {
      EXPECT_EQ(load(path), c.read) << c.what;
      continue;
    }
    EXPECT_EQ(plat_last_error(), plat_error_of_kind(PlatformErrorKind::InvalidData)) << c.what;
    EXPECT_EQ(read_file(path), kOldText) << c.what;
    EXPECT_EQ(store_text(c.written), "refused: -3") << c.what;
    if (make_named_pipe(pipe)) {
      const auto write = [&] { EXPECT_EQ(store(c.written, pipe), INI_STORE_UNREPRESENTABLE) << c.what; };
      EXPECT_EQ(read_pipe_while(pipe, write).size(), 0u) << c.what << ": bytes went into the pipe";
      std::filesystem::remove(pipe);
    }
  }
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.ini"});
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

// A file is put in place by the writer, by the writer told to replace
// whatever stands there, or by a copy.
enum class Put { Store, Replace, Copy };

// The permission bits of every copy's source, which its target takes.
constexpr auto kCopiedPermissions = std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                    std::filesystem::perms::group_read;

// Puts `layout` (whose text is `text`) at `path`: 0 when put, the writer's
// result or -2 for a failed copy otherwise. `old_kept`: the copy found the
// old file in use and left it hidden beside it.
int put(Put how, const Layout& layout, const std::string& text, const std::string& path,
        bool* old_kept = nullptr) {
  if (how != Put::Copy) return store(layout, path, how == Put::Replace ? INI_STORE_REPLACE : 0);
  ScratchDir elsewhere;
  const std::string source = elsewhere.join("source.ini");
  write_file(source, text);
  std::filesystem::permissions(source, kCopiedPermissions);
  bool kept = false;
  const PlatformError error = plat_copy_file(source.c_str(), path.c_str(), PlatformFlush::ToDisk, kept);
  if (old_kept != nullptr) *old_kept = kept;
  return error == 0 ? 0 : -2;
}

bool is_read_only(const std::string& path) {
  namespace fs = std::filesystem;
  return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// The permissions a copy of a source with kCopiedPermissions gets: those
// bits here, and on Windows, where the only one is the read-only
// attribute, never read-only.
void expect_copied_permissions(const std::string& path) {
  if (kPathSeparator == '/') {
    EXPECT_EQ(std::filesystem::status(path).permissions(), kCopiedPermissions);
  } else {
    EXPECT_FALSE(is_read_only(path));
  }
}

// The calls observed while a file was put in place: each call that writes
// its bytes (Write, CopyInto, SetSize) is followed by a Flush before the
// file takes the target's place (Replace, RenameNew) and before the end.
testing::AssertionResult flushed_before_put(const std::string& calls) {
  std::istringstream names(calls);
  std::string name;
  bool unflushed = false;
  while (names >> name) {
    if (name == "Write" || name == "CopyInto" || name == "SetSize") unflushed = true;
    if (name == "Flush") unflushed = false;
    if (unflushed && (name == "Replace" || name == "RenameNew"))
      return testing::AssertionFailure() << name << " before a flush: " << calls;
  }
  if (unflushed) return testing::AssertionFailure() << "no flush after the last write: " << calls;
  return testing::AssertionSuccess();
}

// What the program's temporary hook was told since the last check: the
// paths, "null" for none.
std::vector<std::string> told_hook;
void note_told(const char* path) { told_hook.emplace_back(path != nullptr ? path : "null"); }

// The hook installed for a test's lifetime.
struct HookNoted {
  HookNoted() { ini_set_temporary_hook(note_told); }
  ~HookNoted() { ini_set_temporary_hook(nullptr); }
};

// A store told the hook nothing, or (`new_file`: only) the new file beside
// the target under a temporary name, then null once that file is in place
// or gone: a program's interrupt handler never misses one, nor removes a
// name that has gone.
testing::AssertionResult told_of_new_file(const std::string& directory, bool new_file) {
  const std::vector<std::string> told = std::exchange(told_hook, {});
  if (told.empty() && !new_file) return testing::AssertionSuccess();
  const std::string beside = directory + kPathSeparator;
  const std::string name = told.empty() ? "" : told[0].substr(std::min(beside.size(), told[0].size()));
  if (told.size() == 2 && told[0].starts_with(beside) && name.size() == 14 && name.starts_with("~kiv") &&
      name.ends_with(".tmp") && told[1] == "null")
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "told " << testing::PrintToString(told);
}

// Fails the 1st, 2nd, ... call of `op` until the file is put in place;
// every failed attempt must return `failed` and leave the old file and
// nothing else. A `read_only` old file stays so after a failure; the
// Windows backend is made to refuse replacing it unless it clears the
// attribute first.
int failures_until_put(Put how, PlatformOp op, bool without_temporary, const Layout& layout,
                       const std::string& text, int failed, bool read_only = false) {
  ScratchDir dir;
  const std::string path = dir.join("kiv.ini");
  write_file(path, kOldText);
  if (read_only) set_writable(path, false);
  plat_refuse_read_only_targets(true);
  const HookNoted hook;
  for (int nth = 1;; ++nth) {
    plat_fail_nth(PlatformOp::CreateNew, without_temporary ? 1 : 0, PlatformErrorKind::AccessDenied);
    plat_fail_nth(op, nth);
    plat_observe_calls(true);
    const int result = put(how, layout, text, path);
    plat_fail_nth(op, 0);
    plat_observe_calls(false);
    plat_fail_nth(PlatformOp::CreateNew, 0);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"kiv.ini"});
    EXPECT_TRUE(told_of_new_file(dir.path(), result == 0 && !without_temporary)) << "call " << nth;
    if (result == 0) {
      plat_refuse_read_only_targets(false);
      EXPECT_EQ(read_file(path), text);
      EXPECT_TRUE(flushed_before_put(plat_observed_calls()));
      if (how == Put::Copy) expect_copied_permissions(path);
      return nth - 1;
    }
    EXPECT_EQ(result, failed) << "call " << nth;
    EXPECT_EQ(read_file(path), kOldText) << "call " << nth;
    EXPECT_EQ(is_read_only(path), read_only) << "call " << nth;
    if (nth > 100) return -1;
  }
}

// A document whose text fills the write buffer two and a half times.
std::pair<Layout, std::string> large_document() {
  Section section{"big", {}};
  std::string text = "[big]\n";
  const std::string value(1000, 'v');
  for (int i = 0; text.size() < kIniWriteBufferSize * 5 / 2; ++i) {
    section.entries.emplace_back(numbered("k", i), value);
    text += section.entries.back().first + "=" + value + "\n";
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
    bool read_only = false;
  } cases[] = {
      {"new file", Put::Store, PlatformOp::CreateNew, false, kSample, kSampleText, 1, -1},
      // The text goes out in one write while it fits the buffer, and in
      // one write per buffer's worth beyond: each write is checked.
      {"write", Put::Store, PlatformOp::Write, false, kSample, kSampleText, 1},
      {"write of a large document", Put::Store, PlatformOp::Write, false, large, large_text, 3},
      {"flush", Put::Store, PlatformOp::Flush, false, kSample, kSampleText, 1},
      {"replace", Put::Store, PlatformOp::Replace, false, kSample, kSampleText, 1},
      // Rewritten in place, the file gets its old text back.
      {"write in place", Put::Store, PlatformOp::Write, true, large, large_text, 3},
      {"flush in place", Put::Store, PlatformOp::Flush, true, kSample, kSampleText, 1},
      {"read of the old text", Put::Store, PlatformOp::Read, true, kSample, kSampleText, 1},
      {"reserve in place", Put::Store, PlatformOp::Reserve, true, kSample, kSampleText, 1},
      {"cut to size in place", Put::Store, PlatformOp::SetSize, true, kSample, kSampleText, 1},
      // A copy goes through a new file as well, and never writes in place.
      {"copy: new file", Put::Copy, PlatformOp::CreateNew, false, kSample, kSampleText, 1},
      {"copy: contents", Put::Copy, PlatformOp::CopyInto, false, large, large_text, 1},
      {"copy: replace", Put::Copy, PlatformOp::Replace, false, kSample, kSampleText, 1},
      // The target's own permissions never stop a replacement (Windows: its
      // read-only attribute is cleared for it and restored on failure).
      {"copy: replace a read-only file", Put::Copy, PlatformOp::Replace, false, kSample, kSampleText, 1, -2,
       true},
      {"store told to replace: a read-only file", Put::Replace, PlatformOp::Replace, false, kSample,
       kSampleText, 1, -2, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failures_until_put(c.how, c.op, c.without_temporary, c.layout, c.text, c.failed, c.read_only),
              c.failures)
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
      // Where the directory refuses new files, only a file that stands
      // there can be written.
      const int result = existing ? c.result : -1;
      EXPECT_EQ(store(kSample, path), result);
      const PlatformErrorKind reported = plat_error_kind(plat_last_error());
      plat_fail_nth(PlatformOp::Replace, 0);
      plat_fail_nth(PlatformOp::CreateNew, 0);
      if (result == 0) {
        EXPECT_EQ(read_file(path), kSampleText);
      } else {
        EXPECT_EQ(reported, c.why) << "the caller learns why";
        EXPECT_EQ(read_file(path), existing ? kOldText : "");
      }
      EXPECT_EQ(listing(dir.path()),
                existing ? std::vector<std::string>{"kiv.ini"} : std::vector<std::string>{});
    }
  }
}

// An edit holds its file from before it reads it until the new text is in
// place: through the new file under its fixed name beside it, or, where the
// directory refuses new files, on the file itself. Another edit of either
// kind waits for it, up to a bound, then fails and leaves the file as it
// was. What an edit that died left under that name is removed.
TEST(Update, EditsOfOneFileWaitForEachOther) {
  // kRenaming: the new file held, the file itself let go of, as just
  // before the rename.
  enum Holder { kNone, kNewFile, kRenaming, kInPlace, kDeadEdit, kWriter };
  const struct {
    const char* what;
    Holder holder;
    bool released;  // by the holder, a moment after the edit has begun
    int result;
    bool in_place;  // the edit: its directory refuses it new files
  } cases[] = {
      {"held through the new file, then released", kNewFile, true, INI_STORED, false},
      {"held through the new file throughout", kNewFile, false, INI_STORE_BUSY, false},
      {"held in place, then released", kInPlace, true, INI_STORED, true},
      {"held in place throughout", kInPlace, false, INI_STORE_BUSY, true},
      {"left by an edit that died", kDeadEdit, false, INI_STORED, false},
      // As the edit before this one holds it for a moment after its rename.
      {"open for writing elsewhere, then released", kWriter, true, INI_STORED, false},
      // Edits of the two kinds.
      {"held in place throughout, edited through a new file", kInPlace, false, INI_STORE_BUSY, false},
      {"held in place, then released, edited through a new file", kInPlace, true, INI_STORED, false},
      {"held through the new file throughout, edited in place", kNewFile, false, INI_STORE_BUSY, true},
      {"held through the new file about to be renamed, edited in place", kRenaming, false, INI_STORE_BUSY,
       true},
      {"held through the new file about to be renamed, then released, edited in place", kRenaming, true,
       INI_STORED, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.join("kiv.ini");
    const std::string lock = dir.join("~kivp045f4.tmp");
    write_file(path, kOldText);
    PlatformReplacement held;
    PlatformFile held_in_place = kInvalidFile;
    if (c.holder == kNewFile || c.holder == kRenaming) {
      ASSERT_EQ(plat_begin_edit(path.c_str(), held), 0);
    }
    if (c.holder == kRenaming) {
      plat_close(held.target_lock);
      held.target_lock = kInvalidFile;
    }
    if (c.holder == kInPlace) {
      ASSERT_EQ(plat_open_for_edit_in_place(path.c_str(), held_in_place), 0);
    }
    if (c.holder == kDeadEdit) write_file(lock, "[half");
    if (c.holder == kWriter) {
      ASSERT_EQ(plat_open_read_write(path.c_str(), held_in_place), 0);
    }
    const auto release = [&] {
      if (held_in_place != kInvalidFile) plat_close(held_in_place);
      if (held.file != kInvalidFile) plat_abandon_replacement(held);
    };
    // Where the directory refuses new files.
    if (c.in_place) plat_fail_nth(PlatformOp::CreateNew, 1, PlatformErrorKind::AccessDenied);
    if (!c.released) plat_shorten_edit_wait(200);
    std::thread releaser([&] {
      if (!c.released) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      release();
    });
    EXPECT_EQ(ini_update_file(path.c_str(), "Old", "kept", "new"), c.result);
    const PlatformErrorKind reported = plat_error_kind(plat_last_error());
    releaser.join();
    plat_shorten_edit_wait(0);
    plat_fail_nth(PlatformOp::CreateNew, 0);
    if (c.result == INI_STORE_BUSY) {
      EXPECT_EQ(reported, PlatformErrorKind::Busy);
    }
    EXPECT_EQ(read_file(path), c.result == INI_STORED ? "[Old]\nkept=new\n" : kOldText);
    EXPECT_EQ(listing(dir.path()).size(),
              (c.holder == kNewFile || c.holder == kRenaming) && !c.released ? 2u : 1u);
    release();
  }
}

// A failure once the new text has taken the file's place (its directory
// could not be forced to the disk) is told apart from one that kept the
// old file: the new text is there, and nothing is left beside it.
TEST(Writer, AFailureAfterThePlacementIsToldApart) {
  const std::function<int(const std::string&)> puts[] = {
      [](const std::string& path) { return store(kSample, path); },
      [](const std::string& path) { return store(kSample, path, INI_STORE_REPLACE); },
      [](const std::string& path) { return ini_update_file(path.c_str(), "Old", "kept", "new"); },
  };
  const std::string put_texts[] = {kSampleText, kSampleText, "[Old]\nkept=new\n"};
  for (std::size_t p = 0; p < std::size(puts); ++p) {
    SCOPED_TRACE(p);
    ScratchDir dir;
    const std::string path = dir.join("kiv.ini");
    write_file(path, kOldText);
    plat_fail_nth(PlatformOp::FlushDirectory, 1);
    EXPECT_EQ(puts[p](path), INI_STORE_NOT_DURABLE);
    plat_fail_nth(PlatformOp::FlushDirectory, 0);
    EXPECT_EQ(read_file(path), put_texts[p]);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"kiv.ini"});
  }
}

TEST(Writer, PermissionsAreRespected) {
  ScratchDir dir;
  const std::string locked = dir.join("locked");
  make_directories(locked);
  const std::string path = dir.join("locked/kiv.ini");
  write_file(path, kOldText);
  set_writable(locked, false);
  if (std::ofstream(dir.join("locked/probe")).good())
    GTEST_SKIP() << "a directory without write permission can be written here (as root, or on Windows); "
                    "the test runs on Linux as any user but root";
  EXPECT_EQ(store(kSample, path), 0);
  EXPECT_EQ(read_file(path), kSampleText);
  EXPECT_EQ(store(kSample, dir.join("locked/new.ini")), -1);
  EXPECT_EQ(listing(locked), std::vector<std::string>{"kiv.ini"});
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
// link and into a pipe or device as it stands. Told to replace, it puts a
// file of its own in the place of anything but a directory, as a copy
// does, and writes nothing into a pipe there (a reader is held on it, so
// that a write would not block but be seen); a copy gets the source's
// permission bits.
TEST(Writer, WhatStandsAtThePathDecides) {
  namespace fs = std::filesystem;
  const struct {
    Put how;
    Thing thing;
    int result;
  } cases[] = {
      {Put::Store, kDirectory, -1},   {Put::Store, kReadOnlyFile, -1},  {Put::Store, kLinkToFile, 0},
      {Put::Store, kPipe, 0},         {Put::Store, kNoPath, -1},        {Put::Replace, kNothing, 0},
      {Put::Replace, kLongerFile, 0}, {Put::Replace, kReadOnlyFile, 0}, {Put::Replace, kLinkToFile, 0},
      {Put::Replace, kPipe, 0},       {Put::Replace, kDirectory, -2},   {Put::Replace, kNoPath, -1},
      {Put::Copy, kNothing, 0},       {Put::Copy, kLongerFile, 0},      {Put::Copy, kLinkToFile, 0},
      {Put::Copy, kDirectory, -2},    {Put::Copy, kReadOnlyFile, 0},    {Put::Copy, kNoPath, -2},
      {Put::Copy, kPipe, 0}};
  // As Windows would: the attribute must be cleared for the replacement.
  plat_refuse_read_only_targets(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "how " << static_cast<int>(c.how) << " over " << c.thing);
    ScratchDir dir;
    const std::string file = dir.join("kiv.ini");
    const std::optional<std::string> at = put_thing(c.thing, dir);
    if (!at) continue;
    const std::string& path = *at;
    if (c.thing == kPipe && path != file && c.how != Put::Store) continue;  // a device is not for replacing
    if (c.thing == kReadOnlyFile && c.how == Put::Store && std::ofstream(file, std::ios::app).good())
      continue;  // rights that ignore permissions
    std::vector<std::string> placed = listing(dir.path());
    if (c.thing == kNothing) placed = {"kiv.ini"};

    PipeReader pipe(file);
    EXPECT_EQ(put(c.how, kSample, kSampleText, path), c.result);
    if (c.thing == kPipe && path == file) {
      EXPECT_EQ(pipe.written(), c.how == Put::Store ? kSampleText : "");
      EXPECT_EQ(fs::is_fifo(file), c.how == Put::Store);
    }
    EXPECT_EQ(listing(dir.path()), placed);
    if (c.thing == kDirectory) {
      EXPECT_TRUE(is_directory(file));
    }
    if (c.thing == kReadOnlyFile) {
      EXPECT_EQ(read_file(file), c.result == 0 ? kSampleText : kOldText);
    }
    if (c.thing == kLinkToFile) {
      EXPECT_EQ(fs::is_symlink(path), c.how == Put::Store);
      EXPECT_EQ(read_file(path), kSampleText);
      EXPECT_EQ(read_file(file), c.how == Put::Store ? kSampleText : kOldText);
    }
    if (c.how != Put::Store && c.result == 0) {
      EXPECT_EQ(read_file(path), kSampleText);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
      if (c.how == Put::Copy) expect_copied_permissions(path);
    }
  }
  plat_refuse_read_only_targets(false);
}

// A target another program holds, as on Windows (here the seams make the
// replacement report it in use), gets tries for about two seconds. Then it
// is set aside under a new name beside it and the new file takes its
// place; the old one goes at once unless it is still held, and comes back
// when the new file cannot take its place. A name already taken beside
// it, by another writer's new file or by anything else, is never written
// over: the seams make every new name the same to meet one.
TEST(Writer, TargetsInUseAreSetAside) {
  const struct {
    const char* what;
    int replace_failures;  // in use for this many tries
    PlatformOp also_failing;
    int result;
    bool kept;                    // the old file stays beside it
    bool names_repeat;            // every new name is "~kiv000000.tmp"
    const char* taken = nullptr;  // what stands at "~kiv000000.tmp" before, and after
  } cases[] = {
      {"in use for a moment", 3, PlatformOp::Count, 0, false, false},
      {"in use throughout: set aside and removed", 8, PlatformOp::Count, 0, false, false},
      {"set aside, but still held: it stays", 8, PlatformOp::Remove, 0, true, false},
      {"not to be set aside either", 8, PlatformOp::RenameNew, -2, false, false},
      {"set aside, but the new file cannot take its place", 9, PlatformOp::Count, -2, false, false},
      {"the one new name is taken: no new file", 0, PlatformOp::Count, -2, false, true, "another's"},
      {"the one name is the new file's own: not set aside", 8, PlatformOp::Count, -2, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.join("kiv.ini");
    write_file(path, kOldText);
    if (c.taken != nullptr) write_file(dir.join("~kiv000000.tmp"), c.taken);
    plat_repeat_new_names(c.names_repeat);
    plat_fail_nth(PlatformOp::Replace, 1, PlatformErrorKind::InUse, c.replace_failures);
    if (c.also_failing != PlatformOp::Count) plat_fail_nth(c.also_failing, 1);
    bool kept = false;
    EXPECT_EQ(put(Put::Copy, kSample, kSampleText, path, &kept), c.result);
    plat_fail_nth(PlatformOp::Replace, 0);
    if (c.also_failing != PlatformOp::Count) plat_fail_nth(c.also_failing, 0);
    plat_repeat_new_names(false);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(read_file(path), c.result == 0 ? kSampleText : kOldText);
    std::vector<std::string> names = listing(dir.path());
    if (c.taken != nullptr) {
      EXPECT_EQ(read_file(dir.join("~kiv000000.tmp")), c.taken);
      std::erase(names, "~kiv000000.tmp");
    }
    ASSERT_EQ(names.size(), c.kept ? 2u : 1u);
    EXPECT_EQ(names.front(), "kiv.ini");
    if (c.kept) {
      EXPECT_EQ(read_file(dir.join(names.back())), kOldText);
      EXPECT_EQ(names.back().size(), 14u);
    }
  }
}

// A copy's permission bits are its source's, without setuid, setgid and
// sticky, less what the umask removes: as cp makes them without -p.
#if !defined(_WIN32)
// As root, gives `path` (not what a link there leads to) to another user.
void give_away(const std::string& path) {
  if (::geteuid() == 0) {
    EXPECT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
  }
}
// As root, whether the file at `path` is still the other user's, as it
// should (`kept`) or should not be; elsewhere nothing to tell.
bool kept_owner(const std::string& path, bool kept) {
  struct stat info;
  return ::geteuid() != 0 || (::lstat(path.c_str(), &info) == 0 && (info.st_uid == 65534) == kept);
}
#else
void give_away(const std::string&) {}
bool kept_owner(const std::string&, bool) { return true; }
#endif

// A replaced file keeps the permission bits of the regular file at its
// place, exactly, but never setuid, setgid or sticky, and never those of
// what a link there leads to; and its owner, where the process may set it.
TEST(Writer, CopiesTakeTheSourcesPermissionBits) {
  if (kPathSeparator == '\\') GTEST_SKIP() << "Windows keeps no permission bits";
  namespace fs = std::filesystem;
  enum How { kCopy, kStore, kReplaceLink };
  const struct {
    unsigned source;  // of the copy's source, or of the file at the target
    unsigned umask;
    unsigned copy;
    How how = kCopy;
  } cases[] = {{04755, 022, 0755},
               {02755, 022, 0755},
               {01777, 022, 0755},
               {06777, 0, 0777},
               {0777, 022, 0755},
               {0555, 022, 0555},
               {0777, 077, 0700},
               {0640, 0, 0640},
               {04755, 022, 0755, kStore},
               {0606, 077, 0606, kStore},
               {04755, 022, 0644, kReplaceLink}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.source << " under umask " << c.umask << " how "
                                    << c.how);
    ScratchDir dir;
    const std::string source = dir.join("source.exe");
    const std::string target = dir.join("bin/kiv.exe");
    write_file(source, "launcher");
    write_file(target, "an earlier launcher");
    fs::permissions(target, fs::perms::owner_read);
    fs::permissions(source, static_cast<fs::perms>(c.source));
    if (c.how == kStore) fs::permissions(target, static_cast<fs::perms>(c.source));
    if (c.how == kReplaceLink) {
      fs::remove(target);
      fs::create_symlink(source, target);
    }
    give_away(target);
    const unsigned umask_before = set_umask(c.umask);
    bool kept = false;
    if (c.how == kCopy) {
      EXPECT_EQ(plat_copy_file(source.c_str(), target.c_str(), PlatformFlush::None, kept), 0);
      EXPECT_EQ(read_file(target), "launcher");
    } else {
      EXPECT_EQ(store(kSample, target, c.how == kStore ? 0 : INI_STORE_REPLACE), 0);
      EXPECT_EQ(read_file(target), kSampleText);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
      EXPECT_TRUE(kept_owner(target, c.how == kStore));
    }
    set_umask(umask_before);
    EXPECT_EQ(static_cast<unsigned>(fs::status(target).permissions()), c.copy);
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
  // In memory, running out has a result of its own.
  const int text_failures = for_each_failed_allocation([&] {
    char* text = nullptr;
    std::size_t size = 0;
    const int result = ini_store_text(document, &text, &size);
    EXPECT_TRUE(result == INI_STORED || (result == INI_STORE_OUT_OF_MEMORY && text == nullptr)) << result;
    std::free(text);
  });
  ini_free_document(document);
  EXPECT_GE(failures, 1);  // the write buffer
  EXPECT_GE(text_failures, 1);
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(load(path), layout);
  // An update's file is either changed whole or kept.
  const std::string updated = "[Old]\nkept=changed\n";
  const int update_failures = for_each_failed_allocation([&] {
    write_file(path, kOldText);
    const int result = ini_update_file(path.c_str(), "Old", "kept", "changed");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"kiv.ini"});
    EXPECT_EQ(read_file(path), result == INI_STORED ? updated : kOldText) << result;
  });
  EXPECT_GE(update_failures, 1);
}

// Random text from bytes 1..255, the format's special ones often.
std::string hostile_text(std::mt19937& random, std::size_t most) {
  static const std::string special = " \t;\\=[]\r\n";
  std::uniform_int_distribution<std::size_t> length(0, most);
  std::uniform_int_distribution<int> any(1, 255);
  std::string text;
  for (std::size_t n = length(random); text.size() < n;)
    text += random() % 2 ? special[random() % special.size()] : static_cast<char>(any(random));
  return text;
}

// The text the writer writes for `layout`, whatever it holds.
std::string written_as(const Layout& layout) {
  const auto escaped = [](const std::string& text) {
    std::string result;
    for (char c : text)
      result += c == ';' || c == '\\' ? std::string{'\\', c} : std::string{c};
    return result;
  };
  std::string text;
  for (const Section& section : layout) {
    text += "[" + section.name + "]\n";
    for (const auto& [key, value] : section.entries)
      text += escaped(key) + "=" + escaped(value) + "\n";
  }
  return text;
}

// `layout` with the spaces at the ends of its keys and values dropped.
Layout without_outer_spaces(Layout layout) {
  const auto trim = [](std::string& text) {
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
  };
  for (Section& section : layout)
    for (auto& [key, value] : section.entries) {
      trim(key);
      trim(value);
    }
  return layout;
}

// Random documents over hostile bytes: each one is either refused, the
// target keeping its old text, or stored as the writer's exact text, which
// reads back as the same document (outer spaces aside). A refused one's
// text would not have read back: the store refuses no more than it must.
TEST(Writer, GeneratedDocumentsAreStoredExactlyOrRefused) {
  std::mt19937 random(20240611);
  ScratchDir dir;
  const std::string path = dir.join("round.ini");
  int stored = 0;
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    Layout layout(random() % 5);
    for (Section& section : layout) {
      section.name = hostile_text(random, 6);
      section.entries.resize(random() % 5);
      for (auto& [key, value] : section.entries) {
        key = hostile_text(random, 6);
        // Now and then a value longer than the reader's chunk.
        value = hostile_text(random, random() % 50 == 0 ? 3000 : 10);
      }
    }
    const std::string text = written_as(layout);
    IniDocument* read = ini_load_text(text.data(), text.size());
    const bool reads_back =
        read != nullptr && without_outer_spaces(layout_of(read)) == without_outer_spaces(layout);
    ini_free_document(read);
    const std::string result = store_text(layout);
    if (result == text) {
      ++stored;
      ASSERT_TRUE(reads_back) << "round " << round
                              << " stored, yet reads back otherwise: " << testing::PrintToString(text);
    } else {
      ++refused;
      ASSERT_EQ(result, "refused: -3") << "round " << round;
      ASSERT_FALSE(reads_back) << "round " << round
                               << " refused, yet reads back: " << testing::PrintToString(text);
    }
    if (round % 20 == 0) {
      write_file(path, kOldText);
      EXPECT_EQ(store(layout, path), result == text ? INI_STORED : INI_STORE_UNREPRESENTABLE)
          << "round " << round;
      EXPECT_EQ(read_file(path), result == text ? text : kOldText) << "round " << round;
    }
  }
  EXPECT_GT(stored, 500);
  EXPECT_GT(refused, 500);
}

// ---- Updating a file ----------------------------------------------------------

// A file written by hand: CR LF line ends, comments, blank lines, spacing,
// a continued entry.
const std::string kLongFirstLine = ";" + std::string(65534, 'c');
const std::string kHandWritten =
    "; Launcher settings\r\n"
    "[kivorn]\r\n"
    "  Bindir = C:\\\\dist\\\\bin   ; where the launchers are\r\n"
    "EmuArgs = -boot start \\\r\n"
    "  -noshell\r\n"
    "\r\n"
    "; the name\r\n"
    "Progname=kiv\r\n"
    "; kivorn ends here\r\n"
    "\r\n"
    "[empty]\r\n"
    "; nothing here\r\n"
    "[other]\r\n"
    "k=v\r\n";

// What the model makes of `text` after the same change: the document as
// loaded, changed by ini_set_value or ini_remove_*, each removal's hole
// filled by the last item, as the model does.
std::optional<Layout> changed_in_the_model(const std::optional<std::string>& text, const char* section_name,
                                           const char* key, const char* value, unsigned flags) {
  IniDocument* document = text ? ini_load_text(text->data(), text->size()) : ini_new_document();
  if (document == nullptr) return std::nullopt;
  IniSection* section = ini_get_section(document, section_name);
  // The key as it reads back from the file, without its outer spaces.
  std::string read_back;
  if (key != nullptr) {
    read_back = key;
    read_back.erase(0, read_back.find_first_not_of(' '));
    read_back.erase(read_back.find_last_not_of(' ') + 1);
    key = read_back.c_str();
  }
  if (key == nullptr && (flags & INI_UPDATE_ADD_SECTION)) {
    if (section == nullptr) ini_put_section(document, ini_new_section(section_name));
  } else if (key == nullptr) {
    ini_remove_section(document, section_name);
  } else if (value == nullptr) {
    ini_remove_entry(section, key);
  } else {
    if (section == nullptr) {
      section = ini_new_section(section_name);
      ini_put_section(document, section);
    }
    ini_set_value(section, key, value);
  }
  Layout layout = layout_of(document);
  ini_free_document(document);
  return layout;
}

// `layout` read from a file after a removal, in the model's order.
Layout in_model_order(Layout layout, const std::optional<std::string>& old, const char* section_name,
                      const char* key, const char* value, unsigned flags) {
  const std::optional<Layout> before = old ? load_text(*old) : std::nullopt;
  if (!before || (key != nullptr && value != nullptr) || (flags & INI_UPDATE_ADD_SECTION)) return layout;
  const auto named = [&](const Section& s) { return s.name == section_name; };
  const auto section = std::find_if(before->begin(), before->end(), named);
  if (section == before->end()) return layout;
  const auto fill_hole = [](auto& items, std::size_t hole) {
    if (hole < items.size()) std::rotate(items.begin() + hole, items.end() - 1, items.end());
  };
  if (key == nullptr) {
    fill_hole(layout, static_cast<std::size_t>(section - before->begin()));
    return layout;
  }
  const auto& entries = section->entries;
  const auto entry =
      std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
  const auto in_file = std::find_if(layout.begin(), layout.end(), named);
  if (entry != entries.end() && in_file != layout.end())
    fill_hole(in_file->entries, static_cast<std::size_t>(entry - entries.begin()));
  return layout;
}

// "[A]" and one entry, in lines ended by `line_end`, long enough that what
// follows starts `at` bytes into the file: at the edge of the reader's
// pieces of 64 KiB, or across it.
std::string filled_up_to(std::size_t at, const std::string& line_end = "\n") {
  std::string text = "[A]" + line_end + "f=";
  text.append(at - text.size() - line_end.size(), 'x');
  return text + line_end;
}
constexpr std::size_t kPiece = 64 * 1024;

// Each change replaces exactly the bytes of the lines it concerns (`from`
// becomes `to` in the old text), and the file then loads as the model makes
// it. A refused change leaves the file untouched.
TEST(Update, ChangesOnlyTheLinesOfTheEntry) {
  const std::optional<std::string> missing;
  const struct {
    const char* what;
    std::optional<std::string> old;
    const char* section;
    const char* key;
    const char* value;
    std::string from;  // empty: the whole old file
    std::string to;
    int result = INI_STORED;
    bool directory = false;  // a directory stands at the path instead of `old`
    unsigned flags = 0;      // of ini_update_file_with
  } cases[] = {
      {"change: spacing and comment kept", kHandWritten, "kivorn", "Bindir", "D:\\new;1",
       "C:\\\\dist\\\\bin   ;", "D:\\\\new\\;1   ;"},
      {"change a continued entry", kHandWritten, "kivorn", "EmuArgs", "-boot x",
       "EmuArgs = -boot start \\\r\n  -noshell\r\n", "EmuArgs=-boot x\r\n"},
      {"change to an empty value", kHandWritten, "other", "k", "", "k=v\r\n", "k=\r\n"},
      {"add a key after the section's last entry", kHandWritten, "kivorn", "Rootdir", "C:\\dist",
       "Progname=kiv\r\n", "Progname=kiv\r\nRootdir=C:\\\\dist\r\n"},
      {"add a key to a section without entries", kHandWritten, "empty", "k", "v", "[empty]\r\n",
       "[empty]\r\nk=v\r\n"},
      {"add a section", kHandWritten, "new", "k", "v;w", "k=v\r\n", "k=v\r\n[new]\r\nk=v\\;w\r\n"},
      {"remove a key", kHandWritten, "kivorn", "Progname", nullptr, "Progname=kiv\r\n", ""},
      {"remove a continued key", kHandWritten, "kivorn", "EmuArgs", nullptr,
       "EmuArgs = -boot start \\\r\n  -noshell\r\n", ""},
      {"remove a section", kHandWritten, "empty", nullptr, nullptr, "[empty]\r\n; nothing here\r\n", ""},
      {"remove the first section", kHandWritten, "kivorn", nullptr, "ignored",
       kHandWritten.substr(21, kHandWritten.find("[empty]") - 21), ""},
      {"remove an absent key", kHandWritten, "kivorn", "absent", nullptr, "", kHandWritten},
      {"remove an absent section", kHandWritten, "absent", nullptr, nullptr, "", kHandWritten},
      {"line feeds for a file of line feeds", "[A]\nk=v\n", "A", "j", "w", "", "[A]\nk=v\nj=w\n"},
      // The first line's CR ends the loader's first 64 KiB piece, its LF
      // begins the next.
      {"CR LF across the first piece's end", kLongFirstLine + "\r\n[A]\r\nk=v\r\n", "A", "j", "w", "k=v\r\n",
       "k=v\r\nj=w\r\n"},
      {"byte order mark kept", "\xEF\xBB\xBF[A]\nk=v\n[B]\n", "A", nullptr, nullptr, "", "\xEF\xBB\xBF[B]\n"},
      {"last line without a line feed", "[A]\r\nk=v", "B", "x", "1", "", "[A]\r\nk=v\r\n[B]\r\nx=1\r\n"},
      {"continued into the end", "[A]\nk=v\\\n", "A", "x", "1", "", "[A]\nk=v\\\n\nx=1\n"},
      {"escape at the end", "[A]\nk=v\\", "B", "x", "1", "", "[A]\nk=v\\ \n[B]\nx=1\n"},
      {"comment at the end", "[A]\n;c", "B", "x", "1", "", "[A]\n;c\n[B]\nx=1\n"},
      {"missing file created", missing, "A", "k", "v", "", "[A]\nk=v\n"},
      {"nothing removed from a missing file", missing, "A", nullptr, nullptr, "", ""},
      {"first section may hold =", "; only a comment\n", "a=b", "k", "v", "",
       "; only a comment\n[a=b]\nk=v\n"},
      {"a later one may not", kHandWritten, "a=b", "k", "v", "", kHandWritten, INI_STORE_UNREPRESENTABLE},
      {"value holding a line feed", kHandWritten, "kivorn", "Bindir", "a\nb", "", kHandWritten,
       INI_STORE_UNREPRESENTABLE},
      {"key holding =", kHandWritten, "kivorn", "a=b", "v", "", kHandWritten, INI_STORE_UNREPRESENTABLE},
      {"malformed file", "[A]\r\nk=v\r\njunk\r\n", "A", "k", "w", "", "[A]\r\nk=v\r\njunk\r\n",
       INI_STORE_MALFORMED},
      {"no section", kHandWritten, nullptr, "k", "v", "", kHandWritten, INI_STORE_CANNOT_CREATE},
      {"padded key: the entry changed", kHandWritten, "kivorn", "  Progname ", "wkiv", "=kiv\r\n",
       "=wkiv\r\n"},
      {"padded key: the entry removed", kHandWritten, "kivorn", " Progname", nullptr, "Progname=kiv\r\n", ""},
      {"padded key: added without spaces", kHandWritten, "other", " j ", "w", "k=v\r\n", "k=v\r\nj=w\r\n"},
      {"key of spaces", kHandWritten, "other", "  ", "w", "", kHandWritten, INI_STORE_UNREPRESENTABLE},
      {"add a section alone", kHandWritten, "new", nullptr, "ignored", "k=v\r\n", "k=v\r\n[new]\r\n",
       INI_STORED, false, INI_UPDATE_ADD_SECTION},
      {"a section there stays as it is", kHandWritten, "empty", nullptr, nullptr, "", kHandWritten,
       INI_STORED, false, INI_UPDATE_ADD_SECTION},
      {"a section alone in a new file", missing, "A", nullptr, nullptr, "", "[A]\n", INI_STORED, false,
       INI_UPDATE_ADD_SECTION},
      {"a section that cannot be held", kHandWritten, "a;b", nullptr, nullptr, "", kHandWritten,
       INI_STORE_UNREPRESENTABLE, false, INI_UPDATE_ADD_SECTION},
      {"existing: changed", kHandWritten, "other", "k", "w", "k=v\r\n", "k=w\r\n", INI_STORED, false,
       INI_UPDATE_EXISTING},
      {"existing: no such key", kHandWritten, "other", "j", "w", "", kHandWritten, INI_ABSENT, false,
       INI_UPDATE_EXISTING},
      {"existing: no such section", kHandWritten, "new", nullptr, nullptr, "", kHandWritten, INI_ABSENT,
       false, INI_UPDATE_EXISTING | INI_UPDATE_ADD_SECTION},
      {"existing: no file", missing, "A", "k", "v", "", "", INI_ABSENT, false, INI_UPDATE_EXISTING},
      {"existing: removed", kHandWritten, "other", "k", nullptr, "k=v\r\n", "", INI_STORED, false,
       INI_UPDATE_EXISTING},
      {"an escaped key at the end", "[A]\nj=1\nk\\x = v\n", "A", "kx", "w", "= v\n", "= w\n"},
      {"an escaped key before more", "[A]\nj=1\nk\\x = v\nm=long enough a value\n", "A", "kx", "w", "= v\n",
       "= w\n"},
      {"an entry without a key", "[A]\nk=v\n =w\n", "A", "k", "x", "", "[A]\nk=v\n =w\n",
       INI_STORE_MALFORMED},
      {"a zero byte hiding the = at the end", std::string("[A]\r\nk=v\r\nj\0x=1\r\n", 17), "A", "k", "w", "",
       std::string("[A]\r\nk=v\r\nj\0x=1\r\n", 17), INI_STORE_MALFORMED},
      {"a zero byte hiding the = before more", std::string("[A]\r\nk=v\r\nj\0x=1\r\nm=long enough\r\n", 32),
       "A", "k", "w", "", std::string("[A]\r\nk=v\r\nj\0x=1\r\nm=long enough\r\n", 32), INI_STORE_MALFORMED},
      {"an entry across the pieces read", filled_up_to(kPiece - 3) + "j=12345\n[B]\n", "A", "n", "1",
       "j=12345\n", "j=12345\nn=1\n"},
      {"a continuation at the end of a piece", filled_up_to(kPiece - 5) + "j=a\\\nb\nk=old\n", "A", "k",
       "new", "k=old", "k=new"},
      {"a continuation across the pieces", filled_up_to(kPiece - 4) + "j=a\\\nb\nk=old\n", "A", "k", "new",
       "k=old", "k=new"},
      {"CR LF across the pieces", filled_up_to(kPiece - 4, "\r\n") + "j=1\r\nk=old\r\n", "A", "m", "new",
       "k=old\r\n", "k=old\r\nm=new\r\n"},
      {"a header across the pieces", filled_up_to(kPiece - 2) + "[B]\nk=old\n", "B", "k", "new", "k=old",
       "k=new"},
      {"a header after the end of a piece", filled_up_to(kPiece) + "[B]\nk=old\n", "B", "j", "new", "k=old\n",
       "k=old\nj=new\n"},
      {"a directory", missing, "A", "k", "v", "", "", INI_STORE_CANNOT_CREATE, true},
      {"nothing removed from a directory", missing, "A", "k", nullptr, "", "", INI_STORE_CANNOT_CREATE, true},
  };
  ScratchDir dir;
  const std::string path = dir.join("kiv.ini");
  const HookNoted hook;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    if (c.old) write_file(path, *c.old);
    if (c.directory) make_directories(path);
    std::string expected = c.old.value_or("");
    if (c.from.empty())
      expected = c.to;
    else if (const std::size_t at = expected.find(c.from); at != std::string::npos)
      expected.replace(at, c.from.size(), c.to);
    else
      ADD_FAILURE() << "no " << c.from;
    // Whatever the result, the report is filled.
    IniLoadReport report{INI_LOAD_READ_ERROR, -1, "not filled", -1};
    EXPECT_EQ(c.flags == 0 ? ini_update_file_report(path.c_str(), c.section, c.key, c.value, &report)
                           : ini_update_file_with(path.c_str(), c.section, c.key, c.value, c.flags, &report),
              c.result);
    const PlatformError reported = plat_last_error();
    EXPECT_TRUE(told_of_new_file(dir.path(), c.result == INI_STORED));
    EXPECT_EQ(report.failure, c.result == INI_STORE_MALFORMED ? INI_LOAD_MALFORMED
                              : c.section == nullptr          ? INI_LOAD_CANNOT_OPEN
                                                              : INI_LOAD_OK);
    if (!c.directory) {
      EXPECT_EQ(read_file(path), expected);
    }
    EXPECT_EQ(listing(dir.path()),
              c.old || c.directory ||
                      (c.result == INI_STORED &&
                       ((c.key != nullptr && c.value != nullptr) || (c.flags & INI_UPDATE_ADD_SECTION)))
                  ? std::vector<std::string>{"kiv.ini"}
                  : std::vector<std::string>{});
    if (c.result == INI_STORE_MALFORMED) {
      // The refusal a load of the file gives.
      IniLoadReport loaded{};
      EXPECT_EQ(ini_load_text_report(c.old->data(), c.old->size(), &loaded), nullptr);
      EXPECT_EQ(report.failure, INI_LOAD_MALFORMED);
      EXPECT_EQ(report.line, 3);
      EXPECT_STREQ(report.reason, loaded.reason);
    }
    if (c.result == INI_STORE_UNREPRESENTABLE || c.result == INI_STORE_MALFORMED) {
      EXPECT_EQ(reported, plat_error_of_kind(PlatformErrorKind::InvalidData));
    }
    if (c.result == INI_STORED) {
      EXPECT_EQ(in_model_order(*load(path), c.old, c.section, c.key, c.value, c.flags),
                changed_in_the_model(c.old, c.section, c.key, c.value, c.flags));
    }
  }
}

}  // namespace

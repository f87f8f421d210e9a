/*
 * Provides the helpers that tests/support/scratch.h declares. ScratchDir creates a directory with
 * a name not yet taken under the system temporary directory. On destruction it gives the owner
 * full permissions throughout that directory, then removes it. The free functions wrap
 * std::filesystem and POSIX calls for file I/O, listings, permissions, umask and named pipes.
 * for_each_failed_allocation drives the library's allocation-failure seam. The append_as_given
 * overloads write into the library's public arrays after making the library enlarge them.
 */
#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/platform.h"
#include "platform/test_seam.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace initfile::platform;
using namespace initfile::test;

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> counter{0};  // scratch directories may be made by threads at once
  // Differs between test processes running at once; the count, within one.
  static const unsigned run = std::random_device{}();
  const fs::path base = fs::temp_directory_path();
  // When the name already exists, create_directory returns false without an error, and the next
  // count is tried: if "kiv-test-<run>-1" exists, "kiv-test-<run>-2" follows.
  for (;;) {
    const fs::path candidate = base / ("kiv-test-" + std::to_string(run) + "-" + std::to_string(++counter));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.string();
      break;
    }
    // A real error ends the loop, which would otherwise spin forever, and still sets path_ so that
    // join() and the destructor have a path to work with.
    if (error) {
      ADD_FAILURE() << "cannot create " << candidate << ": " << error.message();
      path_ = candidate.string();
      break;
    }
  }
}

// remove_all cannot empty a directory the test made unwritable, so owner rights are added to every
// item first, with all errors ignored.
ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Permission changes made by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  // The iterator does not visit the top directory, so it is handled separately.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string ScratchDir::join(std::string_view relative) const {
  return path_ + kPathSeparator + native(relative);
}

std::string native(std::string_view relative) {
  std::string result(relative);
  for (char& c : result)
    if (c == '/') c = kPathSeparator;
  return result;
}

void write_file(const std::string& path, std::string_view bytes) {
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Being a gtest ASSERT, this returns only from this helper; the calling test goes on.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string read_file(const std::string& path) {
  // Opening a named pipe would wait for a writer that may never come.
  if (fs::is_fifo(path)) return "(a named pipe)";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool is_directory(const std::string& path) { return fs::is_directory(path); }

void set_writable(const std::string& path, bool writable) {
  std::error_code ignored;  // callers probe whether it took
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  writable ? fs::perm_options::add : fs::perm_options::remove, ignored);
}

std::vector<std::string> listing(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(directory))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void make_directories(const std::string& path) { fs::create_directories(path); }

std::string system_reason(int posix_error, int windows_error) {
  char text[512];
  // A '/' separator selects the POSIX number; otherwise the Windows code is used.
  plat_error_text(kPathSeparator == '/' ? posix_error : windows_error, text, sizeof text);
  return "  " + std::string(text) + "\n";
}

// Passing 0 disarms the seam and returns the count it reports for the attempt. If an attempt makes
// 3 allocations, nth 1 to 3 each report at least nth, so 3 runs are counted; nth 4 reports 3, so
// the loop returns 3.
int for_each_failed_allocation(const std::function<void()>& attempt) {
  int runs = 0;
  for (long nth = 1;; ++nth) {
    ini_fail_nth_allocation(nth);
    attempt();
    const long made = ini_fail_nth_allocation(0);
    if (made < nth) return runs;
    ++runs;
  }
}

bool make_named_pipe(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return false;
#else
  return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

PipeReader::PipeReader(const std::string& path) {
#if defined(_WIN32)
  (void)path;
#else
  struct stat info;
  // Only a FIFO is opened; O_NONBLOCK keeps open() from waiting for a writer.
  if (::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
}

PipeReader::~PipeReader() {
#if !defined(_WIN32)
  if (fd_ >= 0) ::close(fd_);
#endif
}

std::string PipeReader::written() {
  std::string bytes;
#if !defined(_WIN32)
  char piece[4096];
  // Reading stops on 0 (no writer, or drained) or on -1 (EAGAIN while a writer holds the pipe with
  // nothing queued).
  for (ssize_t got; fd_ >= 0 && (got = ::read(fd_, piece, sizeof piece)) > 0;)
    bytes.append(piece, static_cast<std::size_t>(got));
#endif
  return bytes;
}

unsigned set_umask(unsigned mask) {
#if defined(_WIN32)
  return static_cast<unsigned>(_umask(static_cast<int>(mask)));
#else
  return static_cast<unsigned>(::umask(static_cast<mode_t>(mask)));
#endif
}

// Adding and then removing a placeholder key leaves entry_count unchanged but the array enlarged,
// so the direct store below has a slot.
static void append_as_given(IniSection* section, IniEntry* entry) {
  if (section->entries == nullptr || section->entry_count == section->entry_capacity) {
    // The library grows the array: an entry added and removed again.
    ASSERT_EQ(ini_set_value(section, "\x01room", ""), INI_SET_APPENDED);
    ASSERT_EQ(ini_remove_entry(section, "\x01room"), INI_REMOVED);
  }
  section->entries[section->entry_count++] = entry;
}

void append_as_given(IniSection* section, const char* key, const char* value) {
  const std::size_t key_size = std::strlen(key) + 1;
  const std::size_t value_size = std::strlen(value) + 1;
  // Key and value share one block: "k" and "v" give "k\0v\0", with the value starting at block +
  // 2.
  char* block = static_cast<char*>(std::malloc(key_size + value_size));
  std::memcpy(block, key, key_size);
  std::memcpy(block + key_size, value, value_size);
  auto* entry = static_cast<IniEntry*>(std::malloc(sizeof(IniEntry)));
  *entry = IniEntry{block, block + key_size};
  append_as_given(section, entry);
}

void append_as_given(IniDocument* document, IniSection* section) {
  // The same placeholder trick is used here, through a section, to enlarge the sections array.
  if (document->section_count == document->section_capacity) {
    IniSection* room = ini_new_section("\x01room");
    ASSERT_EQ(ini_put_section(document, room), INI_PUT_APPENDED);
    ASSERT_EQ(ini_remove_section(document, "\x01room"), INI_REMOVED);
  }
  document->sections[document->section_count++] = section;
}

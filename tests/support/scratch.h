// Helpers shared by the tests: scratch directories, whole-file I/O, the
// allocation-failure loop and documents that repeat names.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "initfile/initfile.h"

// A new, empty directory under the system's temporary directory, removed
// with all it holds when the test ends.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // `relative` with '/' between its parts, joined to the directory with
  // the platform's separator.
  std::string join(std::string_view relative) const;

 private:
  std::string path_;
};

// `relative` with each '/' replaced by the platform's separator.
std::string native(std::string_view relative);

// `prefix` followed by the number in decimal ("k7"). Built by appending:
// g++ 12 at -O3 warns falsely (-Wrestrict) about `"k" + std::to_string(7)`.
inline std::string numbered(std::string_view prefix, int number) {
  std::string name(prefix);
  name += std::to_string(number);
  return name;
}

// Writes `bytes` to `path` exactly, creating the parent directories.
void write_file(const std::string& path, std::string_view bytes);
// The whole file; an empty string when it cannot be read, and "(a named
// pipe)" for one, which is not opened.
std::string read_file(const std::string& path);
bool is_directory(const std::string& path);
// The names in `directory`, sorted.
std::vector<std::string> listing(const std::string& directory);
void make_directories(const std::string& path);
// A named pipe at `path`; false where the system has none (Windows).
bool make_named_pipe(const std::string& path);

// Holds the named pipe at `path` open for reading, without waiting for a
// writer: a program that opens it to write then never blocks, and what it
// writes stays in the pipe for written(). Holds nothing where `path` is no
// named pipe (or the system has none): written() is then empty.
class PipeReader {
 public:
  explicit PipeReader(const std::string& path);
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // What was written into the pipe since the last call.
  std::string written();

 private:
  int fd_ = -1;
};
// Gives the file or directory at `path` write permission for all, or
// takes it away. Whether that stops anything depends on who runs the test.
void set_writable(const std::string& path, bool writable);
// Sets the process's umask; returns the one before.
unsigned set_umask(unsigned mask);

// The reason line the installer prints for a system error: two spaces,
// the system's own text for it, a line feed. The error is given by its
// number on each system (errno values, Win32 error codes).
std::string system_reason(int posix_error, int windows_error);
// Common ones.
inline std::string reason_not_found() { return system_reason(2, 2); }      // ENOENT, ERROR_FILE_NOT_FOUND
inline std::string reason_is_directory() { return system_reason(21, 5); }  // EISDIR, ERROR_ACCESS_DENIED

// Runs `attempt` again and again, failing its 1st, 2nd, 3rd ... library
// allocation in turn, until a run makes fewer allocations than the one
// chosen to fail (that run went through untouched). Returns how many runs
// had an allocation failed.
int for_each_failed_allocation(const std::function<void()>& attempt);

// Appends without replacing, so that a document or section may hold one
// name twice, through the public arrays as a caller may; the library makes
// the room. The entry given by key and value is put together from two
// malloc() blocks, as a caller may do it.
void append_as_given(IniSection* section, const char* key, const char* value);
void append_as_given(IniDocument* document, IniSection* section);

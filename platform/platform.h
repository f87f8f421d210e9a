// The platform layer: the few file-system and process operations the
// library and the installer need, with one backend per operating system
// (platform/win32 and platform/posix, chosen by the build). Callers never
// test the platform themselves; the two constants below are the only
// place where it shows.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
// MAX_PATH: the longest path the narrow Win32 calls accept, terminator included.
inline constexpr std::size_t kPathLimit = 260;
#else
#include <climits>
inline constexpr char kPathSeparator = '/';
inline constexpr std::size_t kPathLimit = PATH_MAX;
#endif

// An open file: a Win32 HANDLE or a POSIX descriptor. -1 is invalid on both.
using PlatformFile = std::intptr_t;
inline constexpr PlatformFile kInvalidFile = -1;

// Opens an existing file for reading. Directories and missing files fail.
PlatformFile plat_open_read(const char* path);

// Reads up to `size` bytes. Returns the count read, 0 at the end of the
// file, or -1 on a read error.
std::int64_t plat_read(PlatformFile file, void* buffer, std::uint32_t size);

// Creates a file for writing, truncating one that exists.
PlatformFile plat_create_always(const char* path);

// Creates a file for writing that must not exist yet.
PlatformFile plat_create_new(const char* path);

// Writes all `size` bytes; false when the write fails or falls short.
bool plat_write(PlatformFile file, const void* data, std::uint32_t size);

// Forces the file's contents to the disk.
bool plat_flush(PlatformFile file);

bool plat_close(PlatformFile file);

// Copies `source` over `target`, replacing an existing file. The copy keeps
// the source's permission bits. Fails when the source is missing or the
// target is a directory.
bool plat_copy_file(const char* source, const char* target);

// Where a file written to `path` ends up, and how it gets there. `target`
// (kPathLimit bytes) receives `path`, or the file that a symbolic link at
// `path` leads to, as writing through the link would reach it.
enum class PlatformWriteTarget {
  Refused,   // creating a file there fails: a directory, a file we may not
             // write (on Windows also a hidden or system file), no path
  NewFile,   // nothing there, or a regular file: a new file may replace it
  Existing,  // a device or a pipe: written where it stands
};
PlatformWriteTarget plat_write_target(const char* path, char (&target)[kPathLimit]);

// Puts `source` in place of `target` in one step, replacing an existing
// file; `source` is gone afterwards. Both lie in the same directory.
bool plat_replace_file(const char* source, const char* target);

bool plat_remove_file(const char* path);

// True when anything (file or directory) stands at `path`.
bool plat_exists(const char* path);

// Creates one directory. Fails when it exists already.
bool plat_make_dir(const char* path);

// Writes the running program's full path into `buffer` (of `size` bytes)
// and returns its length, or 0 when it cannot be had or does not fit.
std::size_t plat_executable_path(char* buffer, std::size_t size);

// A number that tells this process from others running now.
std::uint32_t plat_process_id();

// Fault injection for tests: the nth call of `op` from now on fails
// (1 = the next call); 0 turns it off. Both backends honour it.
enum class PlatformOp { Read, Write, Flush, Replace, CreateNew, Count };
void plat_fail_nth(PlatformOp op, int nth);

// The platform layer: the few file-system and process operations the
// library and the installer need, with one backend per operating system
// (platform/win32 and platform/posix, chosen by the build). Callers never
// test the platform themselves; the two constants below are the only
// place where it shows.
//
// Everything lives in namespace kiv, so that programs linking the library
// keep every name of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(_WIN32)
#include <climits>
#endif

namespace kiv {

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
// MAX_PATH: the longest path the narrow Win32 calls accept, terminator included.
inline constexpr std::size_t kPathLimit = 260;
#else
inline constexpr char kPathSeparator = '/';
inline constexpr std::size_t kPathLimit = PATH_MAX;
#endif

// An open file: a Win32 HANDLE or a POSIX descriptor. -1 is invalid on both.
using PlatformFile = std::intptr_t;
inline constexpr PlatformFile kInvalidFile = -1;

// ---- Errors -------------------------------------------------------------------
// A failed call leaves its reason in the thread's last error (errno, or
// GetLastError() on Windows). Calls that clean up after a failure restore
// it, so the reason read afterwards is that of the failure itself.

int plat_last_error();
void plat_set_last_error(int error);

// What callers act on; every other reason is Other.
enum class PlatformErrorKind { Other, AlreadyExists, AccessDenied, NotFound, NameTooLong, OutOfMemory };
PlatformErrorKind plat_error_kind(int error);
// A representative error code of `kind` on this system.
int plat_error_of_kind(PlatformErrorKind kind);

// The system's own text for `error` (strerror, FormatMessageA) in `text`
// of `size` bytes, without a line end.
void plat_error_text(int error, char* text, std::size_t size);

// ---- Files --------------------------------------------------------------------

// Opens an existing file for reading. Directories and missing files fail.
PlatformFile plat_open_read(const char* path);

// Reads up to `size` bytes. Returns the count read, 0 at the end of the
// file, or -1 on a read error.
std::int64_t plat_read(PlatformFile file, void* buffer, std::uint32_t size);

// Creates a file for writing, truncating one that exists.
PlatformFile plat_create_always(const char* path);

// Creates a file for writing that must not exist yet, with the permission
// bits of the file at `permissions_of` where one stands there.
PlatformFile plat_create_new(const char* path, const char* permissions_of = nullptr);

// Writes all `size` bytes; false when the write fails or falls short.
bool plat_write(PlatformFile file, const void* data, std::uint32_t size);

// Forces the file's contents to the disk.
bool plat_flush(PlatformFile file);

bool plat_close(PlatformFile file);

bool plat_remove_file(const char* path);

enum class PlatformFileKind { Missing, Regular, Directory, Other };
// What stands at `path`, a symbolic link followed. Other is a device, a
// pipe or anything else that is not a regular file or a directory.
PlatformFileKind plat_file_kind(const char* path);

// True when anything (file or directory) stands at `path`.
inline bool plat_exists(const char* path) { return plat_file_kind(path) != PlatformFileKind::Missing; }

// Creates one directory. Fails when it exists already.
bool plat_make_dir(const char* path);

// ---- Putting a file in place ----------------------------------------------------
// A file is never changed where it stands: its new content goes to a new
// file beside it, which then takes its place in one step. Whatever fails,
// and whenever the process dies, the target holds its old or its new
// complete content.

// The new file beside `target`, while it is being filled.
struct PlatformReplacement {
  PlatformFile file = kInvalidFile;
  char temporary[kPathLimit] = {};
};

// How far a replacement goes to survive a power cut as well.
enum class PlatformFlush {
  None,    // the step itself is atomic; the system writes the data when it likes
  ToDisk,  // the data and the directory entry reach the disk before it returns
};

// Creates the new, empty file beside `target`, with the permission bits of
// the file at `target` where one stands. False when it cannot be created;
// plat_last_error() says why (AccessDenied: the directory refuses new files).
bool plat_begin_replacement(const char* target, PlatformReplacement& replacement);

// Closes the new file and puts it in place of `target`. On failure the new
// file is removed and `target` stays as it was.
bool plat_commit_replacement(PlatformReplacement& replacement, const char* target, PlatformFlush flush);

// Closes and removes the new file, keeping the last error.
void plat_abandon_replacement(PlatformReplacement& replacement);

// Copies `source` over `target` through a replacement, with the source's
// permission bits. A symbolic link at `target` is replaced, not followed.
// Fails when the source is not a regular file or `target` is a directory.
bool plat_copy_file(const char* source, const char* target, PlatformFlush flush);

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

// ---- Backend steps of a replacement ---------------------------------------------

// Fills the new file of `replacement` with the contents and the permission
// bits of `source`; with PlatformFlush::ToDisk they reach the disk. The
// new file is closed afterwards, whatever the outcome.
bool plat_copy_into(const char* source, PlatformReplacement& replacement, PlatformFlush flush);

// Puts `source` in place of `target` in one step, replacing an existing
// file; `source` is gone afterwards. Both lie in the same directory.
bool plat_replace_file(const char* source, const char* target);

// Forces the entries of `directory` ("" for the current one) to the disk,
// where the system needs that done apart from the files in it.
bool plat_flush_directory(const char* directory);

// ---- Process --------------------------------------------------------------------

// Writes the running program's full path into `buffer` (of `size` bytes)
// and returns its length, or 0 when it cannot be had or does not fit.
std::size_t plat_executable_path(char* buffer, std::size_t size);

// A number that tells this process from others running now.
std::uint32_t plat_process_id();

// True when the console this program writes to belongs to it alone: it
// was started by a double click, and its window closes when it ends.
bool plat_console_is_own();

}  // namespace kiv

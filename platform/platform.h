// The platform layer the library uses: files, errors, and putting a file
// in place. One backend per operating system (platform/win32 and
// platform/posix, chosen by the build); callers never test the platform
// themselves, and the two constants below are the only place where it
// shows.
//
// Every call that can fail returns its error, a PlatformError: 0 for
// success, else the system's own code (an errno value, or a Win32 error
// code on Windows). Results come back through out-parameters. Nothing is
// left behind in errno or GetLastError() for a caller to pick up.
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(_WIN32)
#include <climits>
#endif

namespace initfile::platform {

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

using PlatformError = int;

// What callers act on; every other reason is Other.
enum class PlatformErrorKind {
  Other,
  AlreadyExists,
  AccessDenied,
  NotFound,
  NameTooLong,
  OutOfMemory,
  InvalidArgument,
  InvalidData,  // text the format cannot hold
  InUse,        // another program holds the file (Windows); elsewhere only a test seam brings it about
  Busy,         // another edit of the file held it for longer than an edit waits
};
PlatformErrorKind plat_error_kind(PlatformError error);
// A representative error of `kind` on this system.
PlatformError plat_error_of_kind(PlatformErrorKind kind);

// The system's own text for `error` (strerror, FormatMessageA) in `text`
// of `size` bytes, without a line end.
void plat_error_text(PlatformError error, char* text, std::size_t size);

// The thread's last error (errno, GetLastError()), where the library's
// public functions leave it for their callers, as their header promises.
PlatformError plat_last_error();
void plat_set_last_error(PlatformError error);

// ---- Memory -------------------------------------------------------------------

// The size and alignment of the large blocks the library's arenas take.
inline constexpr std::size_t kLargePageSize = 2 * 1024 * 1024;

// `size` bytes (a multiple of kLargePageSize) aligned to kLargePageSize,
// advised for huge pages where the system offers them, elsewhere a plain
// allocation; null when memory runs out. Released by plat_release_pages
// with the same size.
void* plat_allocate_pages(std::size_t size);
void plat_release_pages(void* pages, std::size_t size);

// ---- Files --------------------------------------------------------------------

// Opens an existing file for reading. Directories and missing files fail.
PlatformError plat_open_read(const char* path, PlatformFile& file);

// Reads up to `size` bytes; `got` is 0 at the end of the file.
PlatformError plat_read(PlatformFile file, void* buffer, std::uint32_t size, std::uint32_t& got);

// Opens an existing file for reading and writing, keeping its content.
// Directories and missing files fail.
PlatformError plat_open_read_write(const char* path, PlatformFile& file);

// The file's size in bytes.
PlatformError plat_file_size(PlatformFile file, std::uint64_t& size);

// Reads up to `size` bytes at `offset`; `got` falls short only at the end
// of the file.
PlatformError plat_read_at(PlatformFile file, std::uint64_t offset, void* buffer, std::uint32_t size,
                           std::uint32_t& got);

// Writes all `size` bytes at `offset`.
PlatformError plat_write_at(PlatformFile file, std::uint64_t offset, const void* data, std::uint32_t size);

// Gives the file disk space for its first `size` bytes, extending it to
// `size` bytes when it is shorter; a later write within them cannot run
// out of space.
PlatformError plat_reserve(PlatformFile file, std::uint64_t size);

// Cuts the file to `size` bytes, or extends it to that.
PlatformError plat_set_size(PlatformFile file, std::uint64_t size);

// Creates a file for writing, truncating one that exists.
PlatformError plat_create_always(const char* path, PlatformFile& file);

// Writes all `size` bytes; a write that falls short is an error.
PlatformError plat_write(PlatformFile file, const void* data, std::uint32_t size);

// Forces the file's contents to the disk.
PlatformError plat_flush(PlatformFile file);

PlatformError plat_close(PlatformFile file);

PlatformError plat_remove_file(const char* path);

enum class PlatformFileKind { Missing, Regular, Directory, Other };
// What stands at `path`, a symbolic link followed. Other is a device, a
// pipe or anything else that is not a regular file or a directory.
PlatformFileKind plat_file_kind(const char* path);

// True when anything (file or directory) stands at `path`.
inline bool plat_exists(const char* path) { return plat_file_kind(path) != PlatformFileKind::Missing; }

// Creates one directory. Fails when it exists already.
PlatformError plat_make_dir(const char* path);

// ---- Signals --------------------------------------------------------------------

// The calling thread's signal mask before plat_hold_signals.
struct PlatformSignalsHeld {
  alignas(8) unsigned char saved[256];
};
// Holds off every catchable signal that does not come from the thread's
// own fault (POSIX), or makes a console event wait (Windows, at most some
// four seconds, before the system ends a closing console's process), until
// plat_release_signals: a rewrite in place that is under way then ends, or
// is rolled back, before the process is ended.
void plat_hold_signals(PlatformSignalsHeld& held);
void plat_release_signals(const PlatformSignalsHeld& held);

// A program's hook, told the path of each new file beside a target once it
// exists and null once that file has taken the target's place or is gone,
// with signals held off (see ini_set_temporary_hook). Null: none.
using PlatformTemporaryHook = void (*)(const char* path);
void plat_set_temporary_hook(PlatformTemporaryHook hook);

// ---- Putting a file in place ----------------------------------------------------
// A file is never changed where it stands: its new content goes to a new
// file beside it, which then takes its place in one step. Whatever fails,
// and whenever the process dies, the target holds its old or its new
// complete content.
//
// The new file is named "~kiv", six letters and digits, and ".tmp": random
// ones, or for an edit (plat_begin_edit) a hash of the target's name. It
// is locked from its creation until it has taken the target's
// place or is removed, so that a later run can tell one left behind by a
// process that died from one being written now (see
// plat_remove_stale_temporaries).
//
// The replacement never depends on the target's own permission bits or
// read-only attribute, only on the directory's. A target another program
// holds open (Windows) gets a few tries within about two seconds; then it
// is set aside under a hidden name of the same form in its directory, the
// new file takes its place, and the set-aside file is removed at once
// where that is possible, else by a later run. On POSIX systems a file in
// use never stops a rename.

// The new file beside `target`, while it is being filled.
struct PlatformReplacement {
  PlatformFile file = kInvalidFile;
  char temporary[kPathLimit] = {};
  // An edit's lock on the target itself (plat_begin_edit), until the new
  // file is about to take its place.
  PlatformFile target_lock = kInvalidFile;
  // After a commit: the old file was in use and stays, hidden beside the
  // target, until a later run removes it.
  bool old_kept = false;
  // After a commit: the new file has taken the target's place, even where
  // the commit then failed to force the directory to the disk.
  bool placed = false;
};

// How far a replacement goes to survive a power cut as well.
enum class PlatformFlush {
  None,    // the step itself is atomic; the system writes the data when it likes
  Data,    // the data reaches the disk before the new file takes the target's
           // place; the directory entry goes with a later flush of the directory
  ToDisk,  // the data and the directory entry reach the disk before it returns
};

// Creates the new, empty file beside `target`, with the permission bits of
// the file at `target` where one stands. AccessDenied: the directory
// refuses new files.
PlatformError plat_begin_replacement(const char* target, PlatformReplacement& replacement);

// The same for an edit of `target`, which holds the file it creates under
// its fixed name (docs/format.md says how it is made) for as long as the
// edit lasts: a second edit of the same target waits for the first one's
// file to take the target's place or to go, up to about ten seconds (then
// Busy), and removes one left by an edit that died. Other programs take
// part by creating that name exclusively (O_EXCL, CREATE_NEW) and holding
// it locked (flock; on Windows, open) until it replaces the target or is
// removed. Holding it, the edit also locks the target itself against edits
// in place (flock; on Windows, open for reading, sharing reading alone)
// until just before its new file takes the target's place, waiting for one
// under way.
PlatformError plat_begin_edit(const char* target, PlatformReplacement& replacement);

// Opens the existing file at `path` for reading and writing, for an edit
// where its directory refuses new files, and holds it against every other
// edit until it is closed, waiting as plat_begin_edit does: for an edit in
// place, for one that has locked the file, and for one that still holds
// its new file under the fixed name, which is about to take the file's
// place.
PlatformError plat_open_for_edit_in_place(const char* path, PlatformFile& file);

// Opens the file an edit holding plat_begin_edit reads, as plat_open_read
// does. On Windows the edit before it still holds the file open for writing
// for a moment after its rename, and the system refuses a reader meanwhile:
// that is waited for as another edit is.
PlatformError plat_open_for_edit(const char* path, PlatformFile& file);

// Removes from `directory` the new files and set-aside targets of earlier
// replacements (names of exactly the forms above) that nothing holds any
// more: left by a process that died, or set aside while in use. One being
// written now, or one still in use, stays, and so does every other name.
void plat_remove_stale_temporaries(const char* directory);

// Puts the new file in place of `target`, a directory excepted. On failure
// the new file is removed and `target` stays as it was.
PlatformError plat_commit_replacement(PlatformReplacement& replacement, const char* target,
                                      PlatformFlush flush);

// Removes the new file.
void plat_abandon_replacement(PlatformReplacement& replacement);

// Copies `source` over `target` through a replacement. The copy gets the
// source's permission bits without setuid, setgid and sticky, less those
// the umask removes, as cp without -p; never a read-only attribute. What
// stands at `target` is replaced, whatever it is (a symbolic link, a pipe,
// a read-only file), unless it is a directory. `old_kept` tells whether
// the old file was in use and stays hidden beside it (see above). Fails
// when the source is not a regular file.
PlatformError plat_copy_file(const char* source, const char* target, PlatformFlush flush, bool& old_kept);

// Where a file written to `path` ends up, and how it gets there. `target`
// (kPathLimit bytes) receives `path`, or the file that a symbolic link at
// `path` leads to, as writing through the link would reach it. An error
// means creating a file there fails: a directory, a file we may not write
// (on Windows also a read-only, hidden or system file), no path.
enum class PlatformWriteTarget {
  NewFile,   // nothing there, or a regular file: a new file may replace it
  Existing,  // a device or a pipe: written where it stands
};
PlatformError plat_write_target(const char* path, char (&target)[kPathLimit], PlatformWriteTarget& where);

}  // namespace initfile::platform

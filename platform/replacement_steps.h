// The backends' side of putting a file in place: the steps that
// platform/replacement.cpp composes. Only it and the backends include this.
#pragma once

#include "platform.h"

namespace initfile::platform {

// Whose permission bits a new file takes (POSIX; Windows sets none).
enum class PlatformModeOf {
  Target,  // those of the file it replaces, exactly, where one stands; else the default
  Source,  // those of the file copied into it, without setuid, setgid and sticky, less the umask
};

// Creates a file for writing that must not exist yet, with the permission
// bits `mode_of` says of the file at `model`, and locks it against
// plat_remove_stale_temporaries until it is closed. AlreadyExists also
// when a clean-up removed the file before the lock was taken.
PlatformError plat_create_new(const char* path, const char* model, PlatformModeOf mode_of,
                              PlatformFile& file);

// Fills the new file of `replacement`, which stays open, with the contents
// of `source`.
PlatformError plat_copy_into(const char* source, PlatformReplacement& replacement);

// Puts `source` in place of `target` in one step, replacing an existing
// file whatever its permission bits or read-only attribute; `source` is
// gone afterwards. Both lie in the same directory.
PlatformError plat_replace_file(const char* source, const char* target);

// True when `error` of plat_replace_file may mean that another program
// holds the target: worth a retry, and then setting the target aside.
bool plat_in_use(PlatformError error);

// Renames `from` to `to`, which must not exist (AlreadyExists then).
PlatformError plat_rename_new(const char* from, const char* to);

// Hides the file at `path` from directory listings, or shows it again,
// where the system has such a thing.
void plat_hide(const char* path, bool hidden);

// Forces the entries of `directory` ("" for the current one) to the disk,
// where the system needs that done apart from the files in it.
PlatformError plat_flush_directory(const char* directory);

// Waits `milliseconds`.
void plat_pause(unsigned milliseconds);

// Fills `bytes` with random bytes from the system.
PlatformError plat_random(void* bytes, std::size_t size);

// A number that tells this process from others running now: names of new
// files where the system gives no random bytes.
std::uint32_t plat_process_id();

// True for a name plat_begin_replacement and plat_begin_edit give their
// new files and set-aside targets: "~kiv", six of 0-9 and a-z, ".tmp".
bool plat_is_temporary_name(const char* name);

// Removes the file at `path` when nothing holds its lock, after taking that
// lock itself and checking that `path` still names the file it locked.
// True when it removed it.
bool plat_remove_if_stale(const char* path);

// Opens the existing file at `path` for reading and writing and locks it
// against every other edit of it; InUse while one holds it, or (POSIX)
// when `path` no longer names the file it locked.
PlatformError plat_try_open_locked(const char* path, PlatformFile& file);

// Opens the existing file at `path` and locks it against every edit in
// place (plat_try_open_locked) for as long as it stays open, for an edit
// that replaces it; readers are no obstacle. InUse while one holds it.
PlatformError plat_try_lock_target(const char* path, PlatformFile& file);

// True when a file stands at `path` and another holds its lock.
bool plat_is_locked(const char* path);

// ---- Interrupts ------------------------------------------------------------------
// Once a program has installed a hook (plat_set_temporary_hook), it is told
// of each new file being written, and its interrupt handler removes that
// file before the process ends. On POSIX systems signals are held off
// while the file is created and the hook told, and while it is renamed or
// removed and the hook told again. On Windows the console event comes on a
// thread of its own, which waits while the thread placing files, checking
// after each step that may take long, removes its new file; and while
// signals are held, whose release then ends the process.

// True when an interrupt waits for the new file to be removed (Windows).
bool plat_interrupt_pending();
// Tells the waiting interrupt that the new file is gone; the process ends.
[[noreturn]] void plat_interrupt_answered();

}  // namespace initfile::platform

// What the writer and the updater share: text composed into a file or into
// memory, and putting a file's new text in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace initfile::detail {

// Composed text goes out, and files are read back, in pieces of this size.
inline constexpr std::size_t kIniWriteBufferSize = 256 * 1024;

// The next piece of `left` bytes still to move.
inline std::uint32_t piece_of(std::uint64_t left) {
  return static_cast<std::uint32_t>(left < kIniWriteBufferSize ? left : kIniWriteBufferSize);
}

// Text composed piece by piece: into a file, through a buffer written out
// whenever it fills, so that a document costs a few large writes rather
// than several per entry; or into one block of memory. The first failure
// sticks: every later call fails with it.
class Output {
 public:
  explicit Output(platform::PlatformFile file);
  // Into memory, in a block with room for `expected` bytes that grows when
  // the text is longer.
  explicit Output(std::size_t expected);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // What fits goes in at once; the rest through put_more.
  bool put(const char* text, std::size_t count) {
    if (error_ != 0 || count >= capacity_ - length_) return put_more(text, count);
    std::memcpy(bytes_ + length_, text, count);
    length_ += count;
    return true;
  }
  bool put(const char* text);
  // `text` with each `;` and `\` preceded by a backslash.
  bool put_escaped(const char* text);
  // Records a failure that is not the output's own, such as a failed read
  // of what is copied; every later call fails with it.
  bool fail(platform::PlatformError error);

  // Writes out what the buffer holds; the first failure, or 0.
  platform::PlatformError finish();
  // The text composed in memory, followed by a zero byte that `size` does
  // not count; the caller frees it. Null after a failure.
  char* take(std::size_t& size);

 private:
  bool put_more(const char* text, std::size_t count);
  bool make_room(std::size_t count);

  platform::PlatformFile file_;
  platform::PlatformError error_ = 0;
  char* bytes_;
  std::size_t length_ = 0;
  std::size_t capacity_;
};

// What a store writes: `compose` puts the whole text into the output and
// returns the first failure, or 0. `expected` is the text's size, where it
// is known, for composing it in memory.
struct Composer {
  platform::PlatformError (*compose)(Output& output, const void* context);
  const void* context;
  std::size_t expected;
};

// Where a store to `path` writes (see plat_write_target); a failure is a
// public result, with the last error set.
int resolve_target(const char* path, char (&target)[platform::kPathLimit],
                   platform::PlatformWriteTarget& where);

// An edit's hold on its target, from before it reads the target until the
// new text has taken its place: the edit's new file under its fixed name,
// or, where the directory refuses new files, the target itself, opened
// and locked for a rewrite in place.
struct EditHold {
  platform::PlatformReplacement replacement;
  platform::PlatformFile in_place = platform::kInvalidFile;
};

// Takes the hold on `target`, waiting for another edit that holds it, and
// removes what stores that died left beside it. INI_STORED, INI_STORE_BUSY
// or a failure, with the last error set.
int hold_for_edit(const char* target, EditHold& hold, bool in_place_allowed);

// Puts the composed text at `target` through the hold, which it releases.
// INI_STORED, INI_STORE_NOT_DURABLE or a failure, with the last error set.
int store_held(const char* target, EditHold& hold, const Composer& composer);

// Releases the hold, leaving the target as it was.
void release_hold(EditHold& hold);

// Puts the composed text at `target`, as ini_store_file describes: through
// a new file that replaces it; where the directory refuses new files, by
// rewriting it in place with its old content kept until the new one is
// complete; a device or pipe is written as it stands. INI_STORED or a
// failure, with the last error set.
int store_at(const char* target, platform::PlatformWriteTarget where, const Composer& composer);

// Puts the composed text at `path` through a new file that replaces
// whatever stands there but a directory (INI_STORE_REPLACE): never written
// in place or through a link. INI_STORED or a failure, with the last error
// set.
int store_replacing(const char* path, const Composer& composer);

// The error the store functions leave for text the format cannot hold.
platform::PlatformError unrepresentable();

}  // namespace initfile::detail

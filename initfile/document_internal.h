// Building blocks of the document that the loader and the writer share
// with the model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "initfile.h"
#include "memory.h"
#include "platform/platform.h"

namespace initfile::detail {

// A section named by the `length` bytes at `name`, and an entry holding
// copies of `key_length` bytes of key and `value_length` bytes of value;
// null when memory runs out. Every entry the library builds shares one
// allocation with its block: the IniEntry first, the key's first byte
// right after it. An entry a caller put together has a block of its own;
// ini_free_entry tells the two apart by where the key starts.
// Both come from `arena`, or from the heap when it is null.
IniSection* ini_new_section_of(Arena* arena, const char* name, std::size_t length);
IniEntry* ini_new_entry_of(Arena* arena, const char* key, std::size_t key_length, const char* value,
                           std::size_t value_length);
// The arena of a document ini_new_document made.
Arena* ini_arena_of(IniDocument* document);

inline char* ini_key_after_head(IniEntry* entry) { return reinterpret_cast<char*>(entry + 1); }

// The one place where a public function leaves an error for its caller
// (errno, or the last error on Windows), as the header promises: sets it
// and returns `result`.
inline int fail_with(int result, platform::PlatformError error) {
  platform::plat_set_last_error(error);
  return result;
}

// The error of a null argument, wherever one is reported.
inline platform::PlatformError invalid_argument() {
  return platform::plat_error_of_kind(platform::PlatformErrorKind::InvalidArgument);
}

}  // namespace initfile::detail

// Building blocks of the document that the loader and the writer share
// with the model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "initfile.h"
#include "platform/platform.h"

namespace initfile::detail {

// A section that takes `name` (a heap block) as its own; null when memory
// runs out, and `name` then still belongs to the caller.
IniSection* ini_new_section_on_name(char* name);
// Every entry the library builds shares one allocation with its block: the
// IniEntry first, the key's first byte right after it. One allocation per
// entry is made and released instead of two. An entry whose value
// ini_set_value replaced, or one a caller put together, has a block of its
// own; ini_free_entry tells the two apart by where the key starts.
inline constexpr std::size_t kIniEntryHead = sizeof(IniEntry);

inline char* ini_key_after_head(IniEntry* entry) { return reinterpret_cast<char*>(entry + 1); }

// The entry at the start of `allocation`, whose block begins kIniEntryHead
// bytes in and holds `value`.
inline IniEntry* ini_entry_at_head(char* allocation, char* value) {
  auto* entry = reinterpret_cast<IniEntry*>(allocation);
  entry->key = ini_key_after_head(entry);
  entry->value = value;
  return entry;
}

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

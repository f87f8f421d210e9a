// Building blocks of the document that the reader shares with the model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "initfile.h"

namespace kiv {

// Arrays and line buffers start with this many slots and grow by it.
inline constexpr std::int32_t kIniGrowthStep = 10;

// The writer writes its text in pieces of this size.
inline constexpr std::size_t kIniWriteBufferSize = 256 * 1024;

// The capacity an array reaches when `count` items are added one by one.
constexpr std::int32_t ini_capacity_for(std::int32_t count) {
  return count <= kIniGrowthStep ? kIniGrowthStep
                                 : (count + kIniGrowthStep - 1) / kIniGrowthStep * kIniGrowthStep;
}

// A section that takes `name` (a heap block) as its own; null when memory
// runs out, and `name` then still belongs to the caller.
IniSection* ini_new_section_on_name(char* name, std::int32_t capacity);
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

// A new entry holding copies of `key` and `value`; null when memory runs out.
IniEntry* ini_new_entry(const char* key, const char* value);
// Append, growing by 10; false (nothing changed) when memory runs out.
bool ini_append_section(IniDocument* document, IniSection* section);
bool ini_append_entry(IniSection* section, IniEntry* entry);

}  // namespace kiv

// Building blocks of the document that the reader shares with the model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "initfile.h"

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
// An entry over a block that starts with `key` and holds `value`.
IniEntry* ini_new_entry_on_block(char* key, char* value);
// Append, growing by 10; false (nothing changed) when memory runs out.
bool ini_append_section(IniDocument* document, IniSection* section);
bool ini_append_entry(IniSection* section, IniEntry* entry);

// The in-memory document: sections and entries in insertion order, kept in
// arrays that start with 10 slots and grow by 10.
#include <cstddef>
#include <cstring>

#include "document_internal.h"
#include "growth.h"
#include "initfile.h"
#include "memory.h"

using namespace initfile::detail;

namespace {

const char* name_of(const IniSection* section) { return section->name; }
const char* name_of(const IniEntry* entry) { return entry->key; }

// Index of the first of the `count` items named `name`, or -1.
template <typename T>
int find_named(T* const* items, std::int32_t count, const char* name) {
  if (name == nullptr) return -1;
  for (std::int32_t i = 0; i < count; ++i)
    if (std::strcmp(name_of(items[i]), name) == 0) return i;
  return -1;
}

// Item `index`, or null outside the `count` items.
template <typename T>
T* item_at(T* const* items, std::int32_t count, int index) {
  return index < 0 || index >= count ? nullptr : items[index];
}

template <typename T>
const char* name_at(T* const* items, std::int32_t count, int index) {
  const T* item = item_at(items, count, index);
  return item == nullptr ? nullptr : name_of(item);
}

// Releases item `index` and moves the last item into its slot.
template <typename T>
int remove_at(T** items, std::int32_t& count, int index, void (*release)(T*)) {
  release(items[index]);
  --count;
  items[index] = items[count];
  return INI_REMOVED;
}

// `length` bytes at `from` and a zero at `to`; the byte after them.
char* put_string(char* to, const char* from, std::size_t length) {
  std::memcpy(to, from, length);
  to[length] = '\0';
  return to + length + 1;
}

// A document with the arena its items come from, in front of it.
struct DocumentWithArena {
  Arena arena;
  IniDocument document;
};

DocumentWithArena* with_arena(IniDocument* document) {
  return reinterpret_cast<DocumentWithArena*>(reinterpret_cast<char*>(document) -
                                              offsetof(DocumentWithArena, document));
}

std::size_t slots_size(std::int32_t capacity) {
  return sizeof(IniEntry*) * static_cast<std::size_t>(capacity);
}

// Appends `entry` to the section's entries, growing the array by a step
// when it is full; an array in an arena moves to the heap then. False when
// memory runs out or the array is as large as it gets: nothing has changed
// then.
bool append_entry(IniSection& section, IniEntry* entry) {
  if (section.entries == nullptr) {
    section.entries = static_cast<IniEntry**>(ini_take_block(nullptr, slots_size(section.entry_capacity)));
    if (section.entries == nullptr) return false;
  } else if (section.entry_count == section.entry_capacity) {
    if (section.entry_capacity >= kMostSlots) return false;
    const std::int32_t grown = section.entry_capacity + kGrowthStep;
    void* moved = ini_regrow_block(section.entries, slots_size(section.entry_capacity), slots_size(grown));
    if (moved == nullptr) return false;
    section.entries = static_cast<IniEntry**>(moved);
    section.entry_capacity = grown;
  }
  section.entries[section.entry_count++] = entry;
  return true;
}

}  // namespace

Arena* initfile::detail::ini_arena_of(IniDocument* document) { return &with_arena(document)->arena; }

// ---- Creation and release --------------------------------------------------

IniDocument* ini_new_document() {
  auto* made = static_cast<DocumentWithArena*>(ini_allocate(sizeof(DocumentWithArena)));
  if (made == nullptr) return nullptr;
  IniDocument* document = &made->document;
  if (start_slots(document->sections, document->section_count, document->section_capacity)) {
    made->arena = Arena{};
    return document;
  }
  ini_release(made);
  return nullptr;
}

IniSection* ini_new_section(const char* name) {
  return name == nullptr ? nullptr : ini_new_section_of(nullptr, name, std::strlen(name));
}

// The section's name lies right after it, in the same block.
IniSection* initfile::detail::ini_new_section_of(Arena* arena, const char* name, std::size_t length) {
  auto* section = static_cast<IniSection*>(ini_take_block(arena, sizeof(IniSection) + length + 1));
  if (section == nullptr) return nullptr;
  defer_slots(section->entries, section->entry_count, section->entry_capacity);
  section->name = reinterpret_cast<char*>(section + 1);
  put_string(section->name, name, length);
  return section;
}

IniEntry* initfile::detail::ini_new_entry_of(Arena* arena, const char* key, std::size_t key_length,
                                             const char* value, std::size_t value_length) {
  auto* entry =
      static_cast<IniEntry*>(ini_take_block(arena, sizeof(IniEntry) + key_length + value_length + 2));
  if (entry == nullptr) return nullptr;
  entry->key = ini_key_after_head(entry);
  entry->value = put_string(entry->key, key, key_length);
  put_string(entry->value, value, value_length);
  return entry;
}

void ini_free_document(IniDocument* document) {
  if (document == nullptr) return;
  for (std::int32_t i = 0; i < document->section_count; ++i)
    ini_free_section(document->sections[i]);
  ini_release(document->sections);
  DocumentWithArena* made = with_arena(document);
  ini_leave_arena(made->arena);
  ini_release(made);
}

void ini_free_section(IniSection* section) {
  if (section == nullptr) return;
  for (std::int32_t i = 0; i < section->entry_count; ++i)
    ini_free_entry(section->entries[i]);
  ini_give_back_block(section->entries);
  ini_give_back_block(section);
}

// An entry a caller put together from two heap blocks is released as two.
void ini_free_entry(IniEntry* entry) {
  if (entry == nullptr) return;
  if (entry->key == ini_key_after_head(entry)) {
    ini_give_back_block(entry);
    return;
  }
  ini_release(entry->key);
  ini_release(entry);
}

// ---- Sections of a document ------------------------------------------------

int ini_find_section(const IniDocument* document, const char* name) {
  return document == nullptr ? -1 : find_named(document->sections, document->section_count, name);
}

IniSection* ini_get_section(const IniDocument* document, const char* name) {
  const int index = ini_find_section(document, name);
  return index < 0 ? nullptr : document->sections[index];
}

int ini_put_section(IniDocument* document, IniSection* section) {
  if (document == nullptr || section == nullptr) return INI_OUT_OF_MEMORY;
  // Replacing the section by itself would release it while it stays in use.
  for (std::int32_t i = 0; i < document->section_count; ++i)
    if (document->sections[i] == section) return INI_PUT_REPLACED;

  const int index = ini_find_section(document, section->name);
  if (index >= 0) {
    IniSection* old = document->sections[index];
    document->sections[index] = section;
    ini_free_section(old);
    return INI_PUT_REPLACED;
  }
  if (!append_slot(document->sections, document->section_count, document->section_capacity, section))
    return INI_OUT_OF_MEMORY;
  return INI_PUT_APPENDED;
}

int ini_remove_section(IniDocument* document, const char* name) {
  const int index = ini_find_section(document, name);
  return index < 0 ? INI_ABSENT
                   : remove_at(document->sections, document->section_count, index, ini_free_section);
}

const char* ini_section_name_at(const IniDocument* document, int index) {
  return document == nullptr ? nullptr : name_at(document->sections, document->section_count, index);
}

IniSection* ini_section_at(const IniDocument* document, int index) {
  return document == nullptr ? nullptr : item_at(document->sections, document->section_count, index);
}

// ---- Entries of a section --------------------------------------------------

int ini_find_entry(const IniSection* section, const char* key) {
  return section == nullptr ? -1 : find_named(section->entries, section->entry_count, key);
}

const char* ini_get_value(const IniSection* section, const char* key) {
  const int index = ini_find_entry(section, key);
  return index < 0 ? nullptr : section->entries[index]->value;
}

int ini_set_value(IniSection* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr || value == nullptr) return INI_OUT_OF_MEMORY;
  const int index = ini_find_entry(section, key);
  // Key and value are copied before an old entry goes: either may point
  // into it. A new value comes in a new entry in the old one's slot.
  IniEntry* fresh = ini_new_entry_of(nullptr, key, std::strlen(key), value, std::strlen(value));
  if (fresh == nullptr) return INI_OUT_OF_MEMORY;
  if (index >= 0) {
    ini_free_entry(section->entries[index]);
    section->entries[index] = fresh;
    return INI_SET_REPLACED;
  }
  if (!append_entry(*section, fresh)) {
    ini_free_entry(fresh);
    return INI_OUT_OF_MEMORY;
  }
  return INI_SET_APPENDED;
}

int ini_remove_entry(IniSection* section, const char* key) {
  const int index = ini_find_entry(section, key);
  return index < 0 ? INI_ABSENT : remove_at(section->entries, section->entry_count, index, ini_free_entry);
}

const char* ini_entry_key_at(const IniSection* section, int index) {
  return section == nullptr ? nullptr : name_at(section->entries, section->entry_count, index);
}

const char* ini_entry_value_at(const IniSection* section, int index) {
  const IniEntry* entry =
      section == nullptr ? nullptr : item_at(section->entries, section->entry_count, index);
  return entry == nullptr ? nullptr : entry->value;
}

IniSection* ini_copy_section(const IniSection* section, const char* new_name) {
  if (section == nullptr) return nullptr;
  IniSection* copy = ini_new_section(new_name);
  if (copy == nullptr) return nullptr;
  for (std::int32_t i = 0; i < section->entry_count; ++i) {
    const char* key = section->entries[i]->key;
    if (key == nullptr) break;
    // Entries sharing a key collapse into the first one's value.
    if (ini_set_value(copy, key, ini_get_value(section, key)) == INI_OUT_OF_MEMORY) {
      ini_free_section(copy);
      return nullptr;
    }
  }
  return copy;
}

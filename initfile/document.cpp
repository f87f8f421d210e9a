// The in-memory document: sections and entries in insertion order, kept in
// arrays that start with 10 slots and grow by 10.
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

// Copies key, a zero, value and a zero into a new allocation, after `head`
// bytes left free in front. Null when memory runs out.
char* new_key_and_value(std::size_t head, const char* key, const char* value, char** value_copy) {
  const std::size_t key_size = std::strlen(key) + 1;
  const std::size_t value_size = std::strlen(value) + 1;
  char* allocation = static_cast<char*>(ini_allocate(head + key_size + value_size));
  if (allocation == nullptr) return nullptr;
  std::memcpy(allocation + head, key, key_size);
  *value_copy = allocation + head + key_size;
  std::memcpy(*value_copy, value, value_size);
  return allocation;
}

// Releases the entry's block unless it lies in the entry's own allocation.
void release_own_block(IniEntry* entry) {
  if (entry->key != ini_key_after_head(entry)) ini_release(entry->key);
}

// A new entry holding copies of `key` and `value`; null when memory runs out.
IniEntry* new_entry(const char* key, const char* value) {
  char* value_copy = nullptr;
  char* allocation = new_key_and_value(kIniEntryHead, key, value, &value_copy);
  return allocation == nullptr ? nullptr : ini_entry_at_head(allocation, value_copy);
}

}  // namespace

// ---- Creation and release --------------------------------------------------

IniDocument* ini_new_document() {
  auto* document = static_cast<IniDocument*>(ini_allocate(sizeof(IniDocument)));
  if (document == nullptr ||
      start_slots(document->sections, document->section_count, document->section_capacity))
    return document;
  ini_release(document);
  return nullptr;
}

IniSection* ini_new_section(const char* name) {
  if (name == nullptr) return nullptr;
  const std::size_t size = std::strlen(name) + 1;
  char* copy = static_cast<char*>(ini_allocate(size));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name, size);
  IniSection* section = ini_new_section_on_name(copy);
  if (section == nullptr) ini_release(copy);
  return section;
}

IniSection* initfile::detail::ini_new_section_on_name(char* name) {
  auto* section = static_cast<IniSection*>(ini_allocate(sizeof(IniSection)));
  if (section == nullptr) return nullptr;
  defer_slots(section->entries, section->entry_count, section->entry_capacity);
  section->name = name;
  return section;
}

void ini_free_document(IniDocument* document) {
  if (document == nullptr) return;
  for (std::int32_t i = 0; i < document->section_count; ++i)
    ini_free_section(document->sections[i]);
  ini_release(document->sections);
  ini_release(document);
}

void ini_free_section(IniSection* section) {
  if (section == nullptr) return;
  for (std::int32_t i = 0; i < section->entry_count; ++i)
    ini_free_entry(section->entries[i]);
  ini_release(section->entries);
  ini_release(section->name);
  ini_release(section);
}

void ini_free_entry(IniEntry* entry) {
  if (entry == nullptr) return;
  release_own_block(entry);  // the value lives in the same block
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
  if (index >= 0) {
    // The entry keeps its place and takes a new block. Key and value are
    // copied before the old block goes: either may point into it.
    IniEntry* existing = section->entries[index];
    char* value_copy = nullptr;
    char* block = new_key_and_value(0, key, value, &value_copy);
    if (block == nullptr) return INI_OUT_OF_MEMORY;
    release_own_block(existing);
    existing->key = block;
    existing->value = value_copy;
    return INI_SET_REPLACED;
  }
  IniEntry* fresh = new_entry(key, value);
  if (fresh == nullptr) return INI_OUT_OF_MEMORY;
  if (!append_slot(section->entries, section->entry_count, section->entry_capacity, fresh)) {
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

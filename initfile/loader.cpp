// The loader: logical lines to a document.
#include <cstring>

#include "document_internal.h"
#include "growth.h"
#include "initfile.h"
#include "line_reader.h"
#include "memory.h"
#include "platform/platform.h"
#include "structure.h"

using namespace initfile::detail;
using namespace initfile::platform;

namespace {

// "key  =  value" as an entry: the spaces around the `=` are dropped.
IniEntry* entry_of(Arena& arena, const LineView& line) {
  const char* key_end = line.equals;
  while (key_end - 1 > line.text && key_end[-1] == ' ')
    --key_end;
  const char* value = line.equals + 1;
  const char* const end = line.text + line.length;
  while (value < end && *value == ' ')
    ++value;
  return ini_new_entry_of(&arena, line.text, static_cast<std::size_t>(key_end - line.text), value,
                          static_cast<std::size_t>(end - value));
}

// While loading, the document's sections array doubles past this many
// slots, so that huge documents stay linear; trim_slots then gives it the
// capacity growth by 10 would have reached.
constexpr std::size_t kDoublingFrom = 1000;

std::size_t slots_size(std::size_t capacity) { return sizeof(IniEntry*) * capacity; }

// The entries of the section being read, gathered in one growing heap
// array, so that each section's own array is made once, at its final size.
struct Pending {
  IniEntry** slots = nullptr;
  std::size_t count = 0;
  std::size_t capacity = 0;

  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    for (std::size_t i = 0; i < count; ++i)
      ini_free_entry(slots[i]);
    ini_give_back_block(slots);
  }

  bool add(IniEntry* entry) {
    if (count == capacity) {
      if (capacity >= static_cast<std::size_t>(kMostSlots)) return false;
      std::size_t grown = capacity < kGrowthStep ? kGrowthStep : capacity * 2;
      if (grown > static_cast<std::size_t>(kMostSlots)) grown = kMostSlots;
      void* moved = slots == nullptr ? ini_take_block(nullptr, slots_size(grown))
                                     : ini_regrow_block(slots, slots_size(capacity), slots_size(grown));
      if (moved == nullptr) return false;
      slots = static_cast<IniEntry**>(moved);
      capacity = grown;
    }
    slots[count++] = entry;
    return true;
  }

  // Gives the entries to `section` in an array of the capacity growth by
  // 10 reaches: a small one from the arena, a large one by handing over the
  // gathering array itself.
  bool settle(Arena& arena, IniSection& section) {
    if (count == 0) return true;
    const std::size_t exact = capacity_for(count);
    if (slots_size(exact) <= kLargestArenaBlock) {
      void* block = ini_take_block(&arena, slots_size(exact));
      if (block == nullptr) return false;
      std::memcpy(block, slots, slots_size(count));
      section.entries = static_cast<IniEntry**>(block);
    } else {
      // Should the trim fail, the block is merely larger.
      if (void* trimmed = ini_regrow_block(slots, slots_size(count), slots_size(exact)))
        slots = static_cast<IniEntry**>(trimmed);
      section.entries = slots;
      slots = nullptr;
      capacity = 0;
    }
    section.entry_count = static_cast<std::int32_t>(count);
    section.entry_capacity = static_cast<std::int32_t>(exact);
    count = 0;
    return true;
  }
};

enum class Added { Yes, OutOfPlace, OutOfMemory };

// Adds one logical line to the document: an entry to those pending for the
// last section, which a header settles.
Added add_line(IniDocument& document, Pending& pending, const LineView& line) {
  Arena& arena = *ini_arena_of(&document);
  if (document.section_count > 0 && is_entry(line)) {
    IniEntry* entry = entry_of(arena, line);
    if (entry != nullptr && pending.add(entry)) return Added::Yes;
    ini_free_entry(entry);
  } else if (is_header(line)) {
    if (document.section_count > 0 && !pending.settle(arena, *document.sections[document.section_count - 1]))
      return Added::OutOfMemory;
    IniSection* section = ini_new_section_of(&arena, line.text + 1, line.length - 2);
    if (section != nullptr && append_slot(document.sections, document.section_count,
                                          document.section_capacity, section, kDoublingFrom))
      return Added::Yes;
    ini_free_section(section);
  } else {
    return Added::OutOfPlace;
  }
  return Added::OutOfMemory;
}

// Reads the whole input of `source` into a new document.
IniDocument* load(LineSource& source, IniLoadReport* report) {
  IniDocument* document = ini_new_document();
  if (document == nullptr) {
    set_report(report, INI_LOAD_OUT_OF_MEMORY, 0, "out of memory", 0);
    return nullptr;
  }
  Pending pending;
  LineView line;
  while (next_line(source, line)) {
    const Added added = add_line(*document, pending, line);
    if (added == Added::OutOfPlace) {
      const bool first = document->section_count == 0;
      set_report(report, INI_LOAD_MALFORMED, source.input.line, refusal_reason(line, first), 0);
      ini_free_document(document);
      return nullptr;
    }
    if (added == Added::OutOfMemory) {
      source.out_of_memory = true;
      break;
    }
  }
  if (!source.out_of_memory && document->section_count > 0 &&
      !pending.settle(*ini_arena_of(document), *document->sections[document->section_count - 1]))
    source.out_of_memory = true;
  if (stopped_short(source, report)) {
    ini_free_document(document);
    return nullptr;
  }
  trim_slots(document->sections, document->section_count, document->section_capacity);
  set_report(report, INI_LOAD_OK, 0, "", 0);
  return document;
}

}  // namespace

IniDocument* ini_load_file_report(const char* path, IniLoadReport* report) {
  PlatformFile file = kInvalidFile;
  const PlatformError error = path == nullptr ? invalid_argument() : plat_open_read(path, file);
  if (error != 0) {
    set_report(report, INI_LOAD_CANNOT_OPEN, 0, "cannot open the file", error);
    return nullptr;
  }
  LineSource source;
  IniDocument* document = nullptr;
  if (read_file(source, file))
    document = load(source, report);
  else
    set_report(report, INI_LOAD_OUT_OF_MEMORY, 0, "out of memory", 0);
  plat_close(file);
  return document;
}

IniDocument* ini_load_file(const char* path) { return ini_load_file_report(path, nullptr); }

IniDocument* ini_load_text_report(const char* text, std::size_t size, IniLoadReport* report) {
  if (text == nullptr && size > 0) {
    set_report(report, INI_LOAD_CANNOT_OPEN, 0, "no text", invalid_argument());
    return nullptr;
  }
  LineSource source;
  read_text(source, text, size);
  return load(source, report);
}

IniDocument* ini_load_text(const char* text, std::size_t size) {
  return ini_load_text_report(text, size, nullptr);
}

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

// "[name]", read into an allocation with room for an entry in front,
// becomes "name" at the allocation's start.
char* take_section_name(char* allocation) {
  const char* line = allocation + kIniEntryHead;
  const std::size_t length = std::strlen(line);
  std::memmove(allocation, line + 1, length - 2);
  allocation[length - 2] = '\0';
  return allocation;
}

// "key  =  value", read into an allocation with room for the entry in
// front, is cut in place into "key" and "value".
IniEntry* take_entry(char* allocation) {
  char* line = allocation + kIniEntryHead;
  char* equals = std::strchr(line, '=');
  *equals = '\0';
  for (char* before = equals - 1; before > line && *before == ' '; --before)
    *before = '\0';
  char* value = equals + 1;
  while (*value == ' ')
    ++value;
  return ini_entry_at_head(allocation, value);
}

// While loading, arrays double past this many slots, so that huge sections
// and documents stay linear; trim_slots then gives each the capacity growth
// by 10 would have reached.
constexpr std::size_t kDoublingFrom = 1000;

enum class Added { Yes, OutOfPlace, OutOfMemory };

// Adds one logical line, read kIniEntryHead bytes into `allocation`, to the
// document, which takes the allocation. Out of memory it is released; a
// line out of place stays the caller's.
Added add_line(IniDocument& document, char* allocation) {
  const char* line = allocation + kIniEntryHead;
  IniSection* current = document.section_count > 0 ? document.sections[document.section_count - 1] : nullptr;
  if (current != nullptr && is_entry(line)) {
    IniEntry* entry = take_entry(allocation);
    if (append_slot(current->entries, current->entry_count, current->entry_capacity, entry, kDoublingFrom))
      return Added::Yes;
  } else if (is_header(line)) {
    if (current != nullptr) trim_slots(current->entries, current->entry_count, current->entry_capacity);
    IniSection* section = ini_new_section_on_name(take_section_name(allocation));
    if (section != nullptr && append_slot(document.sections, document.section_count,
                                          document.section_capacity, section, kDoublingFrom))
      return Added::Yes;
    if (section != nullptr) {
      section->name = nullptr;  // the allocation is released below, once
      ini_free_section(section);
    }
  } else {
    return Added::OutOfPlace;
  }
  ini_release(allocation);
  return Added::OutOfMemory;
}

// Reads the whole input of `reader` into a new document.
IniDocument* load(IniLineReader& reader, IniLoadReport* report) {
  IniDocument* document = ini_new_document();
  if (document == nullptr) {
    set_report(report, INI_LOAD_OUT_OF_MEMORY, 0, "out of memory", 0);
    return nullptr;
  }
  LineOutcome outcome;
  for (;;) {
    char* allocation = next_line(reader, kIniEntryHead, outcome);
    if (allocation == nullptr) break;
    const Added added = add_line(*document, allocation);
    if (added == Added::OutOfPlace) {
      const bool first = document->section_count == 0;
      set_report(report, INI_LOAD_MALFORMED, reader.line, refusal_reason(allocation + kIniEntryHead, first),
                 0);
      ini_release(allocation);
      ini_free_document(document);
      return nullptr;
    }
    outcome.out_of_memory = outcome.out_of_memory || added == Added::OutOfMemory;
    if (outcome.out_of_memory) break;
  }
  if (stopped_short(reader, outcome, report)) {
    ini_free_document(document);
    return nullptr;
  }
  if (document->section_count > 0) {
    IniSection* last = document->sections[document->section_count - 1];
    trim_slots(last->entries, last->entry_count, last->entry_capacity);
  }
  trim_slots(document->sections, document->section_count, document->section_capacity);
  set_report(report, INI_LOAD_OK, 0, "", 0);
  return document;
}

}  // namespace

IniDocument* ini_load_file_report(const char* path, IniLoadReport* report) {
  IniLineReader reader{};
  const PlatformError error = path == nullptr ? invalid_argument() : plat_open_read(path, reader.file);
  if (error != 0) {
    set_report(report, INI_LOAD_CANNOT_OPEN, 0, "cannot open the file", error);
    return nullptr;
  }
  IniDocument* document = load(reader, report);
  plat_close(reader.file);
  return document;
}

IniDocument* ini_load_file(const char* path) { return ini_load_file_report(path, nullptr); }

IniDocument* ini_load_text_report(const char* text, std::size_t size, IniLoadReport* report) {
  if (text == nullptr && size > 0) {
    set_report(report, INI_LOAD_CANNOT_OPEN, 0, "no text", invalid_argument());
    return nullptr;
  }
  IniLineReader reader{};
  reader.file = INI_NO_FILE;
  reader.text = text;
  reader.text_left = size;
  return load(reader, report);
}

IniDocument* ini_load_text(const char* text, std::size_t size) {
  return ini_load_text_report(text, size, nullptr);
}

// The writer: a document as text that the reader reads back.
//
// The text goes to a new file beside the target, reaches the disk, and
// only then takes the target's place, so a failure part-way never costs
// the previous contents. Where no file can be created beside the target
// (a directory we may not write in, holding a file we may), the target is
// truncated and written directly instead.
#include <cstdio>
#include <cstring>

#include "document_internal.h"
#include "initfile.h"
#include "memory.h"

namespace {

constexpr int kStored = 0;
constexpr int kCannotCreate = -1;
constexpr int kWriteFailed = -2;

// Each entry is composed here, then written in one piece.
struct Scratch {
  char* bytes = nullptr;
  std::size_t length = 0;
  std::size_t capacity = 0;

  bool put(char byte) {
    if (length == capacity) {
      const std::size_t grown = capacity + kIniGrowthStep;
      void* moved = ini_reallocate(bytes, grown);
      if (moved == nullptr) return false;
      bytes = static_cast<char*>(moved);
      capacity = grown;
    }
    bytes[length++] = byte;
    return true;
  }

  bool put_escaped(const char* text) {
    for (; *text != '\0'; ++text) {
      if ((*text == ';' || *text == '\\') && !put('\\')) return false;
      if (!put(*text)) return false;
    }
    return true;
  }

  ~Scratch() { ini_release(bytes); }
};

bool write_all(PlatformFile file, const char* bytes, std::size_t count) {
  // A single write takes at most 4 GiB; longer texts go in pieces.
  constexpr std::size_t kLargestWrite = 0x40000000;
  while (count > kLargestWrite) {
    if (!plat_write(file, bytes, kLargestWrite)) return false;
    bytes += kLargestWrite;
    count -= kLargestWrite;
  }
  return count == 0 || plat_write(file, bytes, static_cast<std::uint32_t>(count));
}

bool write_entry(PlatformFile file, Scratch& scratch, const IniEntry& entry) {
  scratch.length = 0;
  return scratch.put_escaped(entry.key) && scratch.put('=') && scratch.put_escaped(entry.value) &&
         scratch.put('\n') && write_all(file, scratch.bytes, scratch.length);
}

// Section header pieces, then one composed write per entry.
bool write_document(PlatformFile file, const IniDocument& document) {
  Scratch scratch;
  for (std::int32_t s = 0; s < document.section_count; ++s) {
    const IniSection& section = *document.sections[s];
    if (!write_all(file, "[", 1) || !write_all(file, section.name, std::strlen(section.name)) ||
        !write_all(file, "]\n", 2))
      return false;
    for (std::int32_t e = 0; e < section.entry_count; ++e)
      if (!write_entry(file, scratch, *section.entries[e])) return false;
  }
  return true;
}

// Creates a new, unique file beside `path`, named in `temporary`.
PlatformFile create_temporary_beside(const char* path, char (&temporary)[kPathLimit]) {
  static unsigned long attempt = 0;
  for (int tries = 0; tries < 16; ++tries) {
    const int length = std::snprintf(temporary, sizeof temporary, "%s.%lu-%lu.tmp", path,
                                     static_cast<unsigned long>(plat_process_id()), ++attempt);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporary) return kInvalidFile;
    const PlatformFile file = plat_create_new(temporary);
    if (file != kInvalidFile) return file;
    if (!plat_exists(temporary)) return kInvalidFile;  // not a name clash: give up
  }
  return kInvalidFile;
}

int store_in_place(const IniDocument& document, const char* path) {
  const PlatformFile file = plat_create_always(path);
  if (file == kInvalidFile) return kCannotCreate;
  const bool written = write_document(file, document) && plat_flush(file);
  return plat_close(file) && written ? kStored : kWriteFailed;
}

}  // namespace

int ini_store_file(const IniDocument* document, const char* path) {
  if (document == nullptr || path == nullptr) return kCannotCreate;
  char temporary[kPathLimit];
  const PlatformFile file = create_temporary_beside(path, temporary);
  if (file == kInvalidFile) return store_in_place(*document, path);

  bool stored = write_document(file, *document) && plat_flush(file);
  stored = plat_close(file) && stored;
  stored = stored && plat_replace_file(temporary, path);
  if (!stored) {
    plat_remove_file(temporary);
    return kWriteFailed;
  }
  return kStored;
}

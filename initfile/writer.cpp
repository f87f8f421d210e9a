// The writer: a document as text that the reader reads back.
//
// The text goes to a new file beside the target, reaches the disk, and
// only then takes the target's place, so a failure part-way never costs
// the previous contents. Where no file can be created beside the target
// (a directory we may not write in, holding a file we may), the target is
// truncated and written directly instead.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "document_internal.h"
#include "initfile.h"
#include "memory.h"

namespace {

constexpr int kStored = 0;
constexpr int kCannotCreate = -1;
constexpr int kWriteFailed = -2;

// The text is composed in one buffer and written whenever it fills, so a
// document costs a few large writes rather than several per entry.
class Output {
 public:
  explicit Output(PlatformFile file)
      : file_(file), bytes_(static_cast<char*>(ini_allocate(kIniWriteBufferSize))) {}
  ~Output() { ini_release(bytes_); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool ready() const { return bytes_ != nullptr; }

  bool put(const char* text, std::size_t count) {
    while (count > 0) {
      if (length_ == kIniWriteBufferSize && !drain()) return false;
      const std::size_t room = kIniWriteBufferSize - length_;
      const std::size_t taken = count < room ? count : room;
      std::memcpy(bytes_ + length_, text, taken);
      length_ += taken;
      text += taken;
      count -= taken;
    }
    return true;
  }

  // `text` with each `;` and `\` preceded by a backslash.
  bool put_escaped(const char* text) {
    for (;;) {
      const std::size_t plain = std::strcspn(text, ";\\");
      if (!put(text, plain)) return false;
      if (text[plain] == '\0') return true;
      const char escaped[2] = {'\\', text[plain]};
      if (!put(escaped, 2)) return false;
      text += plain + 1;
    }
  }

  // Writes out what the buffer holds.
  bool drain() {
    const bool written = length_ == 0 || plat_write(file_, bytes_, static_cast<std::uint32_t>(length_));
    length_ = 0;
    return written;
  }

 private:
  PlatformFile file_;
  char* bytes_;
  std::size_t length_ = 0;
};

// For each section "[name]", then its entries "key=value", escaped, each
// line ended by a line feed.
bool write_document(PlatformFile file, const IniDocument& document) {
  Output output(file);
  if (!output.ready()) return false;
  for (std::int32_t s = 0; s < document.section_count; ++s) {
    const IniSection& section = *document.sections[s];
    if (!output.put("[", 1) || !output.put(section.name, std::strlen(section.name)) || !output.put("]\n", 2))
      return false;
    for (std::int32_t e = 0; e < section.entry_count; ++e) {
      const IniEntry& entry = *section.entries[e];
      if (!output.put_escaped(entry.key) || !output.put("=", 1) || !output.put_escaped(entry.value) ||
          !output.put("\n", 1))
        return false;
    }
  }
  return output.drain();
}

// Creates a new, unique file beside `path`, named in `temporary`.
PlatformFile create_temporary_beside(const char* path, char (&temporary)[kPathLimit]) {
  static std::atomic<unsigned long> attempts{0};  // shared by threads that store at once
  for (int tries = 0; tries < 16; ++tries) {
    const int length = std::snprintf(temporary, sizeof temporary, "%s.%lu-%lu.tmp", path,
                                     static_cast<unsigned long>(plat_process_id()), ++attempts);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporary) return kInvalidFile;
    const PlatformFile file = plat_create_new(temporary);
    if (file != kInvalidFile) return file;
    if (!plat_exists(temporary)) return kInvalidFile;  // not a name clash: give up
  }
  return kInvalidFile;
}

// Devices and pipes hold nothing to force to a disk: `to_disk` is false.
int store_in_place(const IniDocument& document, const char* path, bool to_disk) {
  const PlatformFile file = plat_create_always(path);
  if (file == kInvalidFile) return kCannotCreate;
  const bool written = write_document(file, document) && (!to_disk || plat_flush(file));
  return plat_close(file) && written ? kStored : kWriteFailed;
}

}  // namespace

int ini_store_file(const IniDocument* document, const char* path) {
  if (document == nullptr || path == nullptr) return kCannotCreate;
  // What stands at `path`, a link followed, decides how the text gets there.
  char target[kPathLimit];
  switch (plat_write_target(path, target)) {
    case PlatformWriteTarget::Refused:
      return kCannotCreate;
    case PlatformWriteTarget::Existing:
      return store_in_place(*document, target, false);
    case PlatformWriteTarget::NewFile:
      break;
  }
  char temporary[kPathLimit];
  const PlatformFile file = create_temporary_beside(target, temporary);
  if (file == kInvalidFile) return store_in_place(*document, target, true);

  bool stored = write_document(file, *document) && plat_flush(file);
  stored = plat_close(file) && stored;
  stored = stored && plat_replace_file(temporary, target);
  if (!stored) {
    plat_remove_file(temporary);
    return kWriteFailed;
  }
  return kStored;
}

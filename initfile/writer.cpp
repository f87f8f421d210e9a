// The writer: a document as text that the reader reads back.
//
// The text goes to a new file beside the target, reaches the disk, and
// only then takes the target's place, so a failure part-way never costs
// the previous contents. Only where the directory refuses new files (it
// holds a file we may write, but we may not add one) is the target
// truncated and written directly instead.
#include <cstring>

#include "document_internal.h"
#include "initfile.h"
#include "memory.h"
#include "platform/platform.h"

using namespace initfile::detail;
using namespace initfile::platform;

namespace {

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
      if (length_ == kIniWriteBufferSize && drain() != 0) return false;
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

  // Writes out what the buffer holds; the error of the first failed write,
  // which every later call returns too.
  PlatformError drain() {
    if (error_ == 0 && length_ > 0) error_ = plat_write(file_, bytes_, static_cast<std::uint32_t>(length_));
    length_ = 0;
    return error_;
  }

 private:
  PlatformFile file_;
  PlatformError error_ = 0;
  char* bytes_;
  std::size_t length_ = 0;
};

// For each section "[name]", then its entries "key=value", escaped, each
// line ended by a line feed.
PlatformError write_document(PlatformFile file, const IniDocument& document) {
  Output output(file);
  if (!output.ready()) return plat_error_of_kind(PlatformErrorKind::OutOfMemory);
  for (std::int32_t s = 0; s < document.section_count; ++s) {
    const IniSection& section = *document.sections[s];
    if (!output.put("[", 1) || !output.put(section.name, std::strlen(section.name)) || !output.put("]\n", 2))
      return output.drain();
    for (std::int32_t e = 0; e < section.entry_count; ++e) {
      const IniEntry& entry = *section.entries[e];
      if (!output.put_escaped(entry.key) || !output.put("=", 1) || !output.put_escaped(entry.value) ||
          !output.put("\n", 1))
        return output.drain();
    }
  }
  return output.drain();
}

// Devices and pipes hold nothing to force to a disk: `to_disk` is false.
int store_in_place(const IniDocument& document, const char* path, bool to_disk) {
  PlatformFile file = kInvalidFile;
  if (const PlatformError error = plat_create_always(path, file))
    return fail_with(INI_STORE_CANNOT_CREATE, error);
  PlatformError error = write_document(file, document);
  if (error == 0 && to_disk) error = plat_flush(file);
  const PlatformError closed = plat_close(file);
  if (error == 0) error = closed;
  return error == 0 ? INI_STORED : fail_with(INI_STORE_WRITE_FAILED, error);
}

int store_through_replacement(const IniDocument& document, const char* target) {
  PlatformReplacement replacement;
  if (const PlatformError error = plat_begin_replacement(target, replacement)) {
    // The one reason to risk the old text: there is no other way to write.
    if (plat_error_kind(error) == PlatformErrorKind::AccessDenied)
      return store_in_place(document, target, true);
    return fail_with(INI_STORE_CANNOT_CREATE, error);
  }
  if (const PlatformError error = write_document(replacement.file, document)) {
    plat_abandon_replacement(replacement);
    return fail_with(INI_STORE_WRITE_FAILED, error);
  }
  const PlatformError error = plat_commit_replacement(replacement, target, PlatformFlush::ToDisk);
  return error == 0 ? INI_STORED : fail_with(INI_STORE_WRITE_FAILED, error);
}

}  // namespace

int ini_store_file(const IniDocument* document, const char* path) {
  if (document == nullptr || path == nullptr) return fail_with(INI_STORE_CANNOT_CREATE, invalid_argument());
  // What stands at `path`, a link followed, decides how the text gets there.
  char target[kPathLimit];
  PlatformWriteTarget where = PlatformWriteTarget::NewFile;
  if (const PlatformError error = plat_write_target(path, target, where))
    return fail_with(INI_STORE_CANNOT_CREATE, error);
  if (where == PlatformWriteTarget::Existing) return store_in_place(*document, target, false);
  return store_through_replacement(*document, target);
}

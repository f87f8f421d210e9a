// The writer: a document as text that the reader reads back as the same
// document. A document the text cannot carry is refused before anything
// is written.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "document_internal.h"
#include "initfile.h"
#include "memory.h"
#include "platform/platform.h"
#include "representable.h"
#include "store.h"

using namespace initfile::detail;
using namespace initfile::platform;

namespace {

// ---- What the text can carry ------------------------------------------------------

// What the writer needs to know of one name, key or value.
struct Scan {
  std::size_t length = 0;
  std::size_t escaped = 0;  // `;` and `\`, each written with a backslash in front
  bool line_break = false;  // a carriage return or line feed
  bool equals = false;
};

void note_special(Scan& scan, char c) {
  scan.escaped += c == ';' || c == '\\';
  scan.line_break = scan.line_break || c == '\n' || c == '\r';
  scan.equals = scan.equals || c == '=';
}

#if defined(__SSE2__)
// Keys and values are mostly short and plain: sixteen bytes are tested at
// once, for the terminator and the special bytes together, in one pass.
// The loads are aligned, so they never cross into a page the string does
// not reach; they may read past the terminator within its sixteen bytes,
// which is why the address sanitizer is told to leave them alone.
__attribute__((no_sanitize_address)) Scan scan(const char* text) {
  Scan result;
  const auto misalignment = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(text) & 15);
  const char* block = text - misalignment;
  unsigned wanted = 0xFFFFu << misalignment;  // the bytes of this block that belong to `text`
  const __m128i zero = _mm_setzero_si128();
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i equals = _mm_set1_epi8('=');
  const __m128i semicolon = _mm_set1_epi8(';');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (;; block += 16, wanted = 0xFFFFu) {
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) & wanted;
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, feed), _mm_cmpeq_epi8(bytes, carriage_return)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, equals),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, semicolon), _mm_cmpeq_epi8(bytes, backslash))));
    unsigned found = static_cast<unsigned>(_mm_movemask_epi8(special)) & wanted;
    if (ends != 0) found &= (ends & -ends) - 1;  // the bytes before the terminator
    for (; found != 0; found &= found - 1)
      note_special(result, block[__builtin_ctz(found)]);
    if (ends != 0) {
      result.length = static_cast<std::size_t>(block + __builtin_ctz(ends) - text);
      return result;
    }
  }
}
#else
Scan scan(const char* text) {
  Scan result;
  for (; text[result.length] != '\0'; ++result.length)
    note_special(result, text[result.length]);
  return result;
}
#endif

// The size of the document's text, or false when the reader would not read
// it back as the same document (spaces at the ends of keys and values
// aside).
bool text_size(const IniDocument& document, std::size_t& size) {
  size = 0;
  for (std::int32_t s = 0; s < document.section_count; ++s) {
    const IniSection& section = *document.sections[s];
    const Scan name = scan(section.name);
    if (!name_representable(name.length, name.escaped > 0, name.line_break, name.equals, s == 0))
      return false;
    size += name.length + 3;  // "[name]" and a line feed
    for (std::int32_t e = 0; e < section.entry_count; ++e) {
      const IniEntry& entry = *section.entries[e];
      const Scan key = scan(entry.key);
      const Scan value = scan(entry.value);
      if (!key_representable(entry.key, key.line_break, key.equals) || value.line_break) return false;
      size += key.length + key.escaped + value.length + value.escaped + 2;  // "=" and a line feed
    }
  }
  return true;
}

// For each section "[name]", then its entries "key=value", escaped, each
// line ended by a line feed.
PlatformError compose_document(Output& output, const void* context) {
  const IniDocument& document = *static_cast<const IniDocument*>(context);
  for (std::int32_t s = 0; s < document.section_count; ++s) {
    const IniSection& section = *document.sections[s];
    if (!output.put("[", 1) || !output.put(section.name) || !output.put("]\n", 2)) return output.finish();
    for (std::int32_t e = 0; e < section.entry_count; ++e) {
      const IniEntry& entry = *section.entries[e];
      if (!output.put_escaped(entry.key) || !output.put("=", 1) || !output.put_escaped(entry.value) ||
          !output.put("\n", 1))
        return output.finish();
    }
  }
  return output.finish();
}

}  // namespace

int ini_store_file(const IniDocument* document, const char* path) {
  return ini_store_file_with(document, path, 0);
}

int ini_store_file_with(const IniDocument* document, const char* path, unsigned flags) {
  if (document == nullptr || path == nullptr) return fail_with(INI_STORE_CANNOT_CREATE, invalid_argument());
  std::size_t size = 0;
  if (!text_size(*document, size)) return fail_with(INI_STORE_UNREPRESENTABLE, unrepresentable());
  const Composer composer{compose_document, document, size};
  // Whatever stands at `path` is replaced: nothing is written through a
  // link or into a pipe or a device. The replacement refuses a directory.
  if (flags & INI_STORE_REPLACE) {
    if (path[0] == '\0')
      return fail_with(INI_STORE_CANNOT_CREATE, plat_error_of_kind(PlatformErrorKind::NotFound));
    return store_replacing(path, composer);
  }
  // What stands at `path`, a link followed, decides how the text gets there.
  char target[kPathLimit];
  PlatformWriteTarget where = PlatformWriteTarget::NewFile;
  if (const int result = resolve_target(path, target, where)) return result;
  return store_at(target, where, composer);
}

int ini_store_text(const IniDocument* document, char** text, std::size_t* size) {
  if (text != nullptr) *text = nullptr;
  if (size != nullptr) *size = 0;
  if (document == nullptr || text == nullptr || size == nullptr)
    return fail_with(INI_STORE_OUT_OF_MEMORY, invalid_argument());
  std::size_t expected = 0;
  if (!text_size(*document, expected)) return fail_with(INI_STORE_UNREPRESENTABLE, unrepresentable());
  Output output(expected);
  if (const PlatformError error = compose_document(output, document))
    return fail_with(INI_STORE_OUT_OF_MEMORY, error);
  *text = output.take(*size);
  return INI_STORED;
}

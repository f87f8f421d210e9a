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

// ---- The text, checked as it is composed -------------------------------------------

// `run` up to `at`, and the byte at `at` escaped, into `output`; the byte
// after it.
const char* put_escaped_at(Output& output, const char* run, const char* at, bool& put) {
  const char escaped[2] = {'\\', *at};
  put = put && output.put(run, static_cast<std::size_t>(at - run)) && output.put(escaped, 2);
  return at + 1;
}

#if defined(__SSE2__)
// Puts `text`, a string of `part`, into `output`, or only checks it when
// `output` is null: false when the text cannot carry it, or the output
// failed. Runs of plain bytes go out whole. Sixteen bytes are tested at
// once, for the terminator and the special bytes together. The loads are
// aligned, so they never cross into a page the string does not reach;
// they may read past the terminator within its sixteen bytes, which is why
// the address sanitizer is told to leave them alone.
__attribute__((no_sanitize_address)) bool put_string(Output* output, const char* text, Part part) {
  const auto misalignment = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(text) & 15);
  const char* block = text - misalignment;
  unsigned wanted = 0xFFFFu << misalignment;  // the bytes of this block that belong to `text`
  const __m128i zero = _mm_setzero_si128();
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i equals = _mm_set1_epi8('=');
  const __m128i semicolon = _mm_set1_epi8(';');
  const __m128i backslash = _mm_set1_epi8('\\');
  const char* run = text;
  bool put = true;
  for (;; block += 16, wanted = 0xFFFFu) {
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) & wanted;
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, feed), _mm_cmpeq_epi8(bytes, carriage_return)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, equals),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, semicolon), _mm_cmpeq_epi8(bytes, backslash))));
    unsigned found = static_cast<unsigned>(_mm_movemask_epi8(special)) & wanted;
    if (ends != 0) found &= (ends & -ends) - 1;  // the bytes before the terminator
    for (; found != 0; found &= found - 1) {
      const char* at = block + __builtin_ctz(found);
      if (!can_write(*at, part)) return false;
      if (*at != '=' && output != nullptr) run = put_escaped_at(*output, run, at, put);
    }
    if (ends != 0) {
      const char* end = block + __builtin_ctz(ends);
      return put && (output == nullptr || output->put(run, static_cast<std::size_t>(end - run)));
    }
  }
}
#else
bool put_string(Output* output, const char* text, Part part) {
  const char* run = text;
  bool put = true;
  const char* at = text;
  for (; *at != '\0'; ++at) {
    if (std::strchr(kSpecialBytes, *at) == nullptr) continue;
    if (!can_write(*at, part)) return false;
    if (*at != '=' && output != nullptr) run = put_escaped_at(*output, run, at, put);
  }
  return put && (output == nullptr || output->put(run, static_cast<std::size_t>(at - run)));
}
#endif

// For each section "[name]", then its entries "key=value", escaped, each
// line ended by a line feed; or, with `output` null, only the check. False
// as soon as a string cannot be written so that the reader reads it back
// as the same document (spaces at the ends of keys and values aside), or
// the output fails.
bool put_document(Output* output, const IniDocument& document) {
  const auto put = [output](const char* text, std::size_t count) {
    return output == nullptr || output->put(text, count);
  };
  for (std::int32_t s = 0; s < document.section_count; ++s) {
    const IniSection& section = *document.sections[s];
    const Part name = s == 0 ? Part::FirstName : Part::Name;
    if (!whole_can_be_written(section.name, name) || !put("[", 1) ||
        !put_string(output, section.name, name) || !put("]\n", 2))
      return false;
    for (std::int32_t e = 0; e < section.entry_count; ++e) {
      const IniEntry& entry = *section.entries[e];
      if (!whole_can_be_written(entry.key, Part::Key) || !put_string(output, entry.key, Part::Key) ||
          !put("=", 1) || !put_string(output, entry.value, Part::Value) || !put("\n", 1))
        return false;
    }
  }
  return true;
}

bool representable(const IniDocument& document) { return put_document(nullptr, document); }

PlatformError compose_document(Output& output, const void* context) {
  if (!put_document(&output, *static_cast<const IniDocument*>(context))) output.fail(unrepresentable());
  return output.finish();
}

// The text is checked as it is composed, so a store can fail part-way on
// a document the text cannot carry, or fail for another reason first;
// either way nothing was put in place. Such a store gives
// INI_STORE_UNREPRESENTABLE, whatever else failed.
int settled(const IniDocument& document, int result) {
  if (result == INI_STORED || result == INI_STORE_UNREPRESENTABLE || representable(document)) return result;
  return fail_with(INI_STORE_UNREPRESENTABLE, unrepresentable());
}

// A first guess at the size of a document's text in memory, which grows
// from there.
constexpr std::size_t kFirstTextSize = 64 * 1024;

}  // namespace

int ini_store_file(const IniDocument* document, const char* path) {
  return ini_store_file_with(document, path, 0);
}

int ini_store_file_with(const IniDocument* document, const char* path, unsigned flags) {
  if (document == nullptr || path == nullptr) return fail_with(INI_STORE_CANNOT_CREATE, invalid_argument());
  const Composer composer{compose_document, document, kFirstTextSize};
  // Whatever stands at `path` is replaced: nothing is written through a
  // link or into a pipe or a device. The replacement refuses a directory.
  if (flags & INI_STORE_REPLACE) {
    if (path[0] == '\0')
      return settled(*document,
                     fail_with(INI_STORE_CANNOT_CREATE, plat_error_of_kind(PlatformErrorKind::NotFound)));
    return settled(*document, store_replacing(path, composer));
  }
  // What stands at `path`, a link followed, decides how the text gets there.
  char target[kPathLimit];
  PlatformWriteTarget where = PlatformWriteTarget::NewFile;
  if (const int result = resolve_target(path, target, where)) return settled(*document, result);
  // A device or a pipe takes the text as it is composed: it is checked first.
  if (where == PlatformWriteTarget::Existing && !representable(*document))
    return fail_with(INI_STORE_UNREPRESENTABLE, unrepresentable());
  return settled(*document, store_at(target, where, composer));
}

int ini_store_text(const IniDocument* document, char** text, std::size_t* size) {
  if (text != nullptr) *text = nullptr;
  if (size != nullptr) *size = 0;
  if (document == nullptr || text == nullptr || size == nullptr)
    return fail_with(INI_STORE_OUT_OF_MEMORY, invalid_argument());
  Output output(kFirstTextSize);
  if (const PlatformError error = compose_document(output, document))
    return settled(*document, fail_with(INI_STORE_OUT_OF_MEMORY, error));
  *text = output.take(*size);
  // The block is cut to the text; should that fail, it is merely larger.
  if (void* trimmed = ini_reallocate(*text, *size + 1)) *text = static_cast<char*>(trimmed);
  return INI_STORED;
}

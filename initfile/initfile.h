// initfile: reads, edits and writes init files, sectioned key=value text
// files with `;` comments, backslash escapes and line continuation.
//
// Ownership. Every operation that returns a new IniDocument, IniSection or
// line string hands it to the caller, who releases it with
// ini_free_document, ini_free_section or free() respectively. A document
// owns its sections, a section its entries and name, an entry its one
// block of key and value. An entry the library builds shares a single
// allocation with that block, its key starting right after it, so entries
// and their blocks are released through this library only, never with
// free(). ini_free_entry also releases an entry that a caller put together
// from two malloc() blocks, as long as malloc() never places the key's
// block right after the entry (glibc's and the Windows C runtime's keep a
// header between any two blocks).
// Names, keys and values returned by look-ups point into the document and
// stay valid only until that item is replaced, removed or released.
// Arguments are copied, never kept by reference, except the section given
// to ini_put_section, which the document takes.
//
// Memory. When memory cannot be obtained an operation fails and leaves
// every document and section exactly as it was: the creating operations,
// ini_copy_section and ini_load_file return null, ini_set_value and
// ini_put_section return -1 (the caller then still owns the section it
// tried to put), ini_store_file returns -2.
//
// The library never prints.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct IniEntry {
  char* key;    // start of the entry's block
  char* value;  // inside the same block, after the key's terminator
};

struct IniSection {
  std::int32_t entry_count;
  std::int32_t entry_capacity;  // starts at 10, grows by 10
  char* name;
  IniEntry** entries;
};

struct IniDocument {
  std::int32_t section_count;
  std::int32_t section_capacity;  // starts at 10, grows by 10
  IniSection** sections;
};

// ---- Creation and release --------------------------------------------------

IniDocument* ini_new_document();
// A section holding a copy of `name`, not attached to any document.
// Null when `name` is null.
IniSection* ini_new_section(const char* name);
void ini_free_document(IniDocument* document);
void ini_free_section(IniSection* section);
void ini_free_entry(IniEntry* entry);

// ---- Sections of a document ------------------------------------------------
// Names are compared byte for byte, case-sensitively; look-ups find the
// first match.

// Index of the first section named `name`, or -1.
int ini_find_section(const IniDocument* document, const char* name);
IniSection* ini_get_section(const IniDocument* document, const char* name);
// The document takes `section`: 1 when appended, 0 when it replaced (and
// released) the first section of the same name in that section's slot.
// Putting a section object that already stands in the document changes
// nothing and returns 0. -1 when memory runs out.
int ini_put_section(IniDocument* document, IniSection* section);
// 0 when removed (the last section moves into its slot), 1 when absent.
int ini_remove_section(IniDocument* document, const char* name);
// Null when index is negative or not below section_count.
const char* ini_section_name_at(const IniDocument* document, int index);

// ---- Entries of a section --------------------------------------------------

int ini_find_entry(const IniSection* section, const char* key);
const char* ini_get_value(const IniSection* section, const char* key);
// 1 when a new entry was appended, 0 when the first entry with `key` got
// the new value in place. -1 for a null key or value, or when memory runs
// out; nothing changes then.
int ini_set_value(IniSection* section, const char* key, const char* value);
// 0 when removed (the last entry moves into its slot), 1 when absent.
int ini_remove_entry(IniSection* section, const char* key);
// Null when index is negative or not below entry_count.
const char* ini_entry_key_at(const IniSection* section, int index);
// A new, unattached section named `new_name` with the entries of `section`;
// entries sharing a key become one, with the first one's position and value.
IniSection* ini_copy_section(const IniSection* section, const char* new_name);

// ---- Reading ---------------------------------------------------------------

inline constexpr std::uint32_t kIniChunkSize = 1024;

// The state of one pass over one open file. Start it as
// IniLineReader{file}: at_end clear, nothing filled.
struct IniLineReader {
  PlatformFile file = kInvalidFile;
  std::int32_t at_end = 0;    // set once a read gave no data or failed
  std::uint32_t filled = 0;   // bytes held in buffer
  std::int32_t position = 0;  // next byte of buffer to take
  char buffer[kIniChunkSize] = {};
};

// The next logical line (comments removed, escapes resolved, continued
// lines joined, outer spaces dropped) in a new block the caller frees with
// free(); null when the file holds no further line, or when memory runs out.
char* ini_read_line(IniLineReader* reader);

// The init file at `path` as a new document, or null when it cannot be
// opened, is not a well-formed init file, or memory runs out.
IniDocument* ini_load_file(const char* path);

// ---- Writing ---------------------------------------------------------------

// Writes `document` to `path`, escaping `;` and `\` in keys and values.
// The text goes to a new file beside `path`, reaches the disk and then
// replaces `path` in one step, so a failure leaves whatever stood there
// untouched. Only where no file can be created beside it (a directory we
// may not write in) is `path` truncated and written directly, as a device
// or pipe at `path` always is. A symbolic link at `path` is written
// through. 0 when written, -1 when the file cannot be created (nothing to
// name, a directory, a file we may not write), -2 when writing it fails.
int ini_store_file(const IniDocument* document, const char* path);

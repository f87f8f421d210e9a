/* initfile: reads, edits and writes init files, sectioned key=value text
 * files with `;` comments, backslash escapes and line continuation. The
 * format, with examples of what each input reads as, is described in
 * docs/format.md.
 *
 * Usable from C (C99 and later) and C++ (C++11 and later); initfile.hpp
 * puts a C++17 layer over it, under the ownership rules given here.
 *
 * Ownership. Every operation that returns a new IniDocument, IniSection or
 * line string hands it to the caller, who releases it with
 * ini_free_document, ini_free_section or free() respectively. A document
 * owns its sections, a section its entries and name, an entry its one
 * block of key and value. An entry the library builds shares a single
 * allocation with that block, its key starting right after it, so entries
 * and their blocks are released through this library only, never with
 * free(). ini_free_entry also releases an entry that a caller put together
 * from two malloc() blocks, as long as malloc() never places the key's
 * block right after the entry (glibc's and the Windows C runtime's keep a
 * header between any two blocks). Names, keys and values returned by
 * look-ups point into the document and stay valid only until that item is
 * replaced, removed or released. Arguments are copied, never kept by
 * reference, except the section given to ini_put_section, which the
 * document takes. A report's reason is static text.
 *
 * Memory. When memory cannot be obtained an operation fails and leaves
 * every document and section exactly as it was: the creating operations,
 * ini_copy_section and the loaders return null, ini_set_value and
 * ini_put_section return INI_OUT_OF_MEMORY (the caller then still owns the
 * section it tried to put), ini_store_text returns INI_STORE_OUT_OF_MEMORY, and
 * ini_store_file and ini_update_file return INI_STORE_WRITE_FAILED.
 *
 * Errors. Results say what happened. Only the functions that store
 * (ini_store_file, ini_store_file_with, ini_store_text, ini_update_file)
 * also leave the system's reason for a failure in errno (GetLastError() on
 * Windows), and a load report carries it in system_error. A null argument
 * where an object is needed fails the call as its result says; where a
 * system reason is given, it is then EINVAL (ERROR_INVALID_PARAMETER).
 *
 * Encoding. Names, keys and values are bytes, never converted. Paths go
 * to the system's narrow calls as they are: on Windows they are taken in
 * the process's ANSI code page. A program gets UTF-8 paths there by
 * setting activeCodePage to UTF-8 in its application manifest (Windows 10
 * version 1903 and later), as initfile.exe does; its arguments then come
 * in UTF-8 as well.
 *
 * Threads. Threads that each work on documents of their own share nothing.
 *
 * The library never prints. */
#ifndef INITFILE_INITFILE_H
#define INITFILE_INITFILE_H

#include <stddef.h>
#include <stdint.h>

/* A program using the library as a Windows DLL defines INI_USING_DLL (the
 * CMake package's targets of the DLL do so). */
#if defined(INI_BUILDING_DLL)
#define INI_API __declspec(dllexport)
#elif defined(INI_USING_DLL) && defined(_WIN32)
#define INI_API __declspec(dllimport)
#elif defined(INI_BUILDING) && defined(__GNUC__)
#define INI_API __attribute__((visibility("default")))
#else
#define INI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IniEntry {
  char* key;   /* start of the entry's block */
  char* value; /* inside the same block, after the key's terminator */
} IniEntry;

typedef struct IniSection {
  int32_t entry_count;
  int32_t entry_capacity; /* starts at 10, grows by 10 */
  char* name;
  IniEntry** entries; /* null until the section's first entry is added:
                         a section without entries costs no array */
} IniSection;

typedef struct IniDocument {
  int32_t section_count;
  int32_t section_capacity; /* starts at 10, grows by 10 */
  IniSection** sections;
} IniDocument;

/* ---- Results ------------------------------------------------------------- */

/* Of ini_set_value and ini_put_section, besides INI_OUT_OF_MEMORY. */
typedef enum IniSetResult { INI_SET_REPLACED = 0, INI_SET_APPENDED = 1 } IniSetResult;
typedef enum IniPutResult { INI_PUT_REPLACED = 0, INI_PUT_APPENDED = 1 } IniPutResult;
enum { INI_OUT_OF_MEMORY = -1 };

/* Of ini_remove_section and ini_remove_entry; INI_ABSENT also of
 * ini_update_file_with with INI_UPDATE_EXISTING. */
typedef enum IniRemoveResult { INI_REMOVED = 0, INI_ABSENT = 1 } IniRemoveResult;

/* Of ini_store_file, ini_store_text and ini_update_file. */
typedef enum IniStoreResult {
  INI_STORED = 0,
  INI_STORE_CANNOT_CREATE = -1,
  INI_STORE_WRITE_FAILED = -2,
  INI_STORE_UNREPRESENTABLE = -3, /* the text would not read back as written */
  INI_STORE_MALFORMED = -4,       /* ini_update_file: not a well-formed init file */
  INI_STORE_OUT_OF_MEMORY = -5,   /* ini_store_text: memory ran out, or a null argument */
  INI_STORE_BUSY = -6,            /* another edit of the file held it for about ten seconds */
  INI_STORE_NOT_DURABLE = -7      /* the new content is in place, but it may not survive a power loss */
} IniStoreResult;

/* ---- Creation and release -------------------------------------------------- */

INI_API IniDocument* ini_new_document(void);
/* A section holding a copy of `name`, not attached to any document. Null
 * when `name` is null. */
INI_API IniSection* ini_new_section(const char* name);
INI_API void ini_free_document(IniDocument* document);
INI_API void ini_free_section(IniSection* section);
INI_API void ini_free_entry(IniEntry* entry);

/* ---- Sections of a document -------------------------------------------------
 * Names are compared byte for byte, case-sensitively; look-ups find the
 * first match. */

/* Index of the first section named `name`, or -1. */
INI_API int ini_find_section(const IniDocument* document, const char* name);
INI_API IniSection* ini_get_section(const IniDocument* document, const char* name);
/* The document takes `section`: INI_PUT_APPENDED, or INI_PUT_REPLACED when
 * it replaced (and released) the first section of the same name in that
 * section's slot. Putting a section object that already stands in the
 * document changes nothing and gives INI_PUT_REPLACED. */
INI_API int ini_put_section(IniDocument* document, IniSection* section);
/* INI_REMOVED (the last section moves into its slot) or INI_ABSENT. */
INI_API int ini_remove_section(IniDocument* document, const char* name);
/* Null when index is negative or not below section_count. */
INI_API const char* ini_section_name_at(const IniDocument* document, int index);
/* The section at `index` (still the document's), or null as above. */
INI_API IniSection* ini_section_at(const IniDocument* document, int index);

/* ---- Entries of a section ---------------------------------------------------- */

INI_API int ini_find_entry(const IniSection* section, const char* key);
INI_API const char* ini_get_value(const IniSection* section, const char* key);
/* INI_SET_APPENDED for a new entry, INI_SET_REPLACED when the first entry
 * with `key` got the new value in place. INI_OUT_OF_MEMORY also for a null
 * key or value; nothing changes then. */
INI_API int ini_set_value(IniSection* section, const char* key, const char* value);
/* INI_REMOVED (the last entry moves into its slot) or INI_ABSENT. */
INI_API int ini_remove_entry(IniSection* section, const char* key);
/* Null when index is negative or not below entry_count. */
INI_API const char* ini_entry_key_at(const IniSection* section, int index);
/* The value of the entry at `index`, or null as above. */
INI_API const char* ini_entry_value_at(const IniSection* section, int index);
/* A new, unattached section named `new_name` with the entries of
 * `section`; entries sharing a key become one, with the first one's
 * position and value. */
INI_API IniSection* ini_copy_section(const IniSection* section, const char* new_name);

/* ---- Reading ------------------------------------------------------------------ */

/* An open file: a POSIX file descriptor, or a Win32 HANDLE, as an integer. */
typedef intptr_t IniFileHandle;
#define INI_NO_FILE ((IniFileHandle)-1)

#define INI_CHUNK_SIZE 1024

/* The state of one pass over one open file, or over text in memory. Start
 * it with every field zero but `file`, the file to read (in C,
 * `IniLineReader reader = {.file = fd};`), or with `file` INI_NO_FILE and
 * `text` and `text_left` the bytes to read. */
typedef struct IniLineReader {
  IniFileHandle file;
  int32_t at_end;   /* set once the input gave no data or a read failed */
  uint32_t filled;  /* bytes held in buffer */
  int32_t position; /* next byte of buffer to take */
  char buffer[INI_CHUNK_SIZE];
  int32_t read_error;  /* 0 at the end of the input; after a failed read,
                          the system's error code (errno, GetLastError()) */
  int32_t line;        /* the line where the last logical line returned
                          starts, counting from 1 */
  uint32_t line_feeds; /* line feeds taken so far */
  const char* text;    /* with file INI_NO_FILE: the bytes not read yet */
  size_t text_left;
} IniLineReader;

/* The next logical line (comments removed, escapes resolved, continued
 * lines joined, outer spaces dropped) in a new block the caller frees with
 * free(); null when the input holds no further line, when a read failed
 * (read_error tells), when memory runs out or when `reader` is null. A
 * UTF-8 byte order mark opening the input is skipped. */
INI_API char* ini_read_line(IniLineReader* reader);

/* Why a load gave no document. */
typedef enum IniLoadFailure {
  INI_LOAD_OK = 0,
  INI_LOAD_CANNOT_OPEN,
  INI_LOAD_READ_ERROR,
  INI_LOAD_MALFORMED,
  INI_LOAD_OUT_OF_MEMORY
} IniLoadFailure;

typedef struct IniLoadReport {
  IniLoadFailure failure;
  int line;           /* 1-based line where the offending logical line
                         starts; 0 if none */
  const char* reason; /* static text: "text before the first section
                         header", "neither a section header nor a
                         key=value entry", ...; "" when OK */
  int system_error;   /* errno, or GetLastError() on Windows, for
                         CANNOT_OPEN and READ_ERROR; else 0 */
} IniLoadReport;

/* The init file at `path` as a new document, or null when it cannot be
 * opened or read, is not a well-formed init file, or memory runs out; a
 * read error anywhere fails the load. `report`, unless null, says which. */
INI_API IniDocument* ini_load_file_report(const char* path, IniLoadReport* report);
INI_API IniDocument* ini_load_file(const char* path);

/* The same for the `size` bytes at `text`, read exactly as a file is. */
INI_API IniDocument* ini_load_text_report(const char* text, size_t size, IniLoadReport* report);
INI_API IniDocument* ini_load_text(const char* text, size_t size);

/* ---- Writing ------------------------------------------------------------------ */

/* Writes `document` to `path`, escaping `;` and `\` in keys and values
 * (docs/format.md gives the exact text).
 *
 * Only a document whose text reads back as the same document is written
 * (spaces at the ends of keys and values aside, which the reader drops):
 * no carriage return or line feed anywhere, no `=` in a key nor a key of
 * nothing but spaces, and section names that are not empty, hold no `;` or
 * `\`, and no `=` unless first. Any other document gives
 * INI_STORE_UNREPRESENTABLE with errno EINVAL (ERROR_INVALID_DATA) before
 * the file is touched.
 *
 * The text goes to a new file beside `path`, reaches the disk and then
 * replaces `path` in one step, so a failure leaves whatever stood there
 * untouched. Only where the directory refuses new files (access denied) is
 * the file at `path` rewritten where it stands: its old content is read
 * first, space for the longer of the two texts is reserved before the first
 * byte changes, the file is cut to the new size once the new text is
 * complete, and after a failed write the old content is written back. A
 * device or pipe at `path` is written as it stands; a symbolic link at
 * `path` is written through.
 * Signals wait while a file is rewritten in place, until the rewrite or its
 * rollback is complete: only a power loss or SIGKILL during it can leave a
 * file part old and part new, and nothing else can.
 *
 * A replaced file keeps its permission bits, taken only from a regular
 * file at `path` (never through a link there) and never with setuid,
 * setgid or sticky bits, and its owner and group where the process may set
 * them. Edits of one file wait for each other (see ini_update_file).
 * Before it writes, a store removes the new files of earlier stores beside
 * its target that nothing holds any more (left by a process that died).
 * INI_STORED, INI_STORE_UNREPRESENTABLE, INI_STORE_CANNOT_CREATE (no
 * document or path, nothing to name, a directory, a file we may not write,
 * no new file can be made beside it), INI_STORE_WRITE_FAILED,
 * INI_STORE_BUSY (another edit held the file for about ten seconds; it is
 * untouched) or INI_STORE_NOT_DURABLE (the new content is in place, but
 * forcing its directory to the disk failed, so it may not survive a power
 * loss); after a failure errno (GetLastError() on Windows) tells why. The
 * library installs no signal handlers; see ini_set_temporary_hook. */
INI_API int ini_store_file(const IniDocument* document, const char* path);

/* The bytes ini_store_file would write, in a new block the caller frees
 * with free(), followed by a zero byte that `size` does not count:
 *
 *   char* text; size_t size;
 *   if (ini_store_text(document, &text, &size) == INI_STORED) {
 *     fwrite(text, 1, size, stdout);
 *     free(text);
 *   }
 *
 * INI_STORED, INI_STORE_UNREPRESENTABLE (as for ini_store_file) or
 * INI_STORE_OUT_OF_MEMORY, also for a null argument; on failure `*text` is null
 * and nothing was allocated. */
INI_API int ini_store_text(const IniDocument* document, char** text, size_t* size);

/* Changes one entry of the init file at `path`, keeping every other byte
 * (comments, blank lines, spacing, line ends, order), as the Windows
 * profile functions do; no document is built:
 *
 *   ini_update_file("kiv.ini", "kivorn", "Bindir", "C:\\kiv");  set or add
 *   ini_update_file("kiv.ini", "kivorn", "Bindir", NULL);        remove the entry
 *   ini_update_file("kiv.ini", "kivorn", NULL, NULL);            remove the section
 *
 * `key` is taken as the file's reader reads a key: its leading and
 * trailing spaces are dropped before it is matched and written, so " k "
 * changes or removes the entry k.
 *
 * Set: the first entry with `key` in the first section named `section`
 * gets `value`; where it stands on one line, the text before the value and
 * a comment after it stay, else its lines become one. A missing key is added
 * after the section's last entry (after its header when it has none), a
 * missing section at the end of the file, a missing file is created. New
 * lines end as the file's first line does (CR LF or LF).
 * Remove (`value` null): the entry's lines go. Remove (`key` null, `value`
 * ignored): the header and everything up to the next header go. Removing
 * what is not there leaves the file as it is, unwritten, and succeeds.
 *
 * The file then loads as ini_set_value, ini_remove_entry or
 * ini_remove_section on its loaded document would make it (removals keep
 * the file's order). It is replaced as ini_store_file replaces a file.
 *
 * Edits of one file, by threads or processes, never lose each other's
 * changes: an edit holds the file from before it reads it until the new
 * content is in place, through its new file, created exclusively under a
 * fixed name beside the file and kept locked (docs/format.md gives the
 * name, so that other programs can take part), or, where the directory
 * refuses new files, through a lock on the file itself, which an edit
 * through a new file takes as well, so that the two kinds wait for each
 * other too. Another edit waits for it up to about ten seconds, then gives
 * INI_STORE_BUSY and leaves the file untouched. A name left by an edit
 * that died is removed.
 * INI_STORED; INI_STORE_UNREPRESENTABLE for a key, value or new section
 * name ini_store_file could not store; INI_STORE_MALFORMED for a file that
 * does not load (both with errno EINVAL, ERROR_INVALID_DATA, and the file
 * untouched); INI_STORE_CANNOT_CREATE for a null `path` or `section`
 * (EINVAL, ERROR_INVALID_PARAMETER), a file that cannot be opened or a
 * device or pipe at `path`; INI_STORE_WRITE_FAILED when a read or a write
 * fails or memory runs out; INI_STORE_BUSY and INI_STORE_NOT_DURABLE as for
 * ini_store_file. docs/format.md has a worked example. */
INI_API int ini_update_file(const char* path, const char* section, const char* key, const char* value);
/* The same; `report`, unless null, is filled on every return with what a
 * load of the file would report: for INI_STORE_MALFORMED the line and the
 * reason, INI_LOAD_OK where the failure was not the file's reading (a
 * directory or a device at `path`, a failed write). */
INI_API int ini_update_file_report(const char* path, const char* section, const char* key, const char* value,
                                   IniLoadReport* report);

/* ---- Errors --------------------------------------------------------------------- */

/* The reason a store, an update or a load left: the thread's last system
 * error, errno, or GetLastError() on Windows (where it is also the code
 * behind a failed read of a C stream, whose errno is only a mapping). */
INI_API int ini_last_error(void);
/* The system's own text for `error` (a last error, or a load report's
 * system_error), without a line end, in `text` of `size` bytes. */
INI_API void ini_error_text(int error, char* text, size_t size);
/* Why a load failed, as a person reads it, in `text` of `size` bytes: the
 * system's text for a file that could not be opened or read, else the
 * report's reason (for INI_LOAD_MALFORMED without its line, which the
 * caller places as it likes). */
INI_API void ini_load_report_text(const IniLoadReport* report, char* text, size_t size);

/* Options of ini_update_file_with, to be combined with |. */
enum {
  /* Only what is there is changed or removed: an entry (a section, with a
   * null key) that is missing gives INI_ABSENT, and the file is untouched. */
  INI_UPDATE_EXISTING = 1,
  /* With a null key: the section is added, without entries, at the end of
   * the file where it is missing, instead of being removed. */
  INI_UPDATE_ADD_SECTION = 2
};

/* ini_update_file_report with options: `flags` 0 or a combination of the
 * above; the same results, and INI_ABSENT (1) with INI_UPDATE_EXISTING. */
INI_API int ini_update_file_with(const char* path, const char* section, const char* key, const char* value,
                                 unsigned flags, IniLoadReport* report);

/* ---- Interrupts ----------------------------------------------------------------
 * The library installs no signal handlers. A program that removes the file
 * a store is writing when it is interrupted installs this hook (the
 * initfile command and the installer do): every store calls it with the
 * path of its new file beside the target once that file exists, and with
 * null once the file has taken the target's place or is gone. On POSIX
 * systems each call comes with the catchable signals held off in the
 * calling thread, from before the file is created or renamed until the
 * hook returns, so that a handler that removes the path last given never
 * meets a file it was not told of, nor one already in place. The hook must
 * copy the path. Null, the default, is no hook. Meant for programs that
 * store from one thread. */
typedef void (*IniTemporaryHook)(const char* path);
INI_API void ini_set_temporary_hook(IniTemporaryHook hook);

/* Options of ini_store_file_with, to be combined with |. */
enum {
  /* Whatever stands at `path`, unless it is a directory, is replaced by a
   * new regular file: a symbolic link is replaced, not written through, a
   * pipe or a device is not written into, and a file's own permission bits
   * or read-only attribute do not stop the store; only the directory's
   * permissions count. Nothing is ever written in place: where the
   * directory refuses new files, the store fails (INI_STORE_CANNOT_CREATE).
   * A directory at `path` gives INI_STORE_WRITE_FAILED. */
  INI_STORE_REPLACE = 1
};

/* ini_store_file with options: `flags` 0 or INI_STORE_REPLACE; the same
 * results. On Windows either way, a file another program holds open
 * (sharing deletion) gets a few tries within about two seconds, then it is
 * renamed to a hidden name beside it ("~kiv", six letters and digits,
 * ".tmp"), the new file takes its
 * place, and the old one is deleted: it goes as soon as the last program
 * closes it, or stays where it cannot be deleted (a running program). */
INI_API int ini_store_file_with(const IniDocument* document, const char* path, unsigned flags);

#ifdef __cplusplus
} /* extern "C" */

#include <memory>

namespace initfile {
/* A document that releases itself: initfile::DocumentPtr doc(ini_load_file(path)); */
struct DocumentDeleter {
  void operator()(IniDocument* document) const { ini_free_document(document); }
};
typedef std::unique_ptr<IniDocument, DocumentDeleter> DocumentPtr;
}  // namespace initfile
#endif

#endif /* INITFILE_INITFILE_H */
